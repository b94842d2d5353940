#pragma once
// The outcome of an operation whose failure is an expected case (a delivery
// that does not fit, a file that cannot be read): either its value or an
// error with a number, a message and the kind of failure that reports name.
// Exceptions stay for broken contracts; asking a failed Result for its value
// (or a good one for its error) is such a breach and throws std::logic_error.
//
//   Result<qint64> r = LocalVersion(db);
//   if (!r)
//       report(r.error());
//   else
//       use(*r);
#include <QString>

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

struct ResultError {
    qint64 number = 0; // negative for the program's own failures, else the peer's or engine's code
    QString message;
    QString kind; // the failure's class as log lines name it ("SQLException", ...)
};

// E is ResultError or a kind of it that tells the caller more.
template <typename T, typename E = ResultError>
class [[nodiscard]] Result {
    static_assert(std::is_base_of_v<ResultError, E>, "the error of a Result is a ResultError");
    static_assert(!std::is_base_of_v<ResultError, std::decay_t<T>>, "a Result holds a value or an error");

public:
    using value_type = T;
    using error_type = E;

    Result(const T& value) : mState(std::in_place_index<0>, value) {}
    Result(T&& value) : mState(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : mState(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return mState.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    const T& value() const&
    {
        requireValue();
        return std::get<0>(mState);
    }
    T& value() &
    {
        requireValue();
        return std::get<0>(mState);
    }
    T&& value() &&
    {
        requireValue();
        return std::get<0>(std::move(mState));
    }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    template <typename U>
    T value_or(U&& fallback) const&
    {
        return ok() ? std::get<0>(mState) : static_cast<T>(std::forward<U>(fallback));
    }

    const E& error() const
    {
        if (ok())
            throw std::logic_error("Result::error() asked of a result that holds a value");
        return std::get<1>(mState);
    }

private:
    void requireValue() const
    {
        if (!ok())
            throw std::logic_error("Result::value() asked of a failed result: " + error().message.toStdString());
    }

    std::variant<T, E> mState;
};

// A Result without a value: done, or the error.
template <typename E>
class [[nodiscard]] Result<void, E> {
    static_assert(std::is_base_of_v<ResultError, E>, "the error of a Result is a ResultError");

public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(E error) : mError(std::move(error)), mFailed(true) {}

    bool ok() const noexcept { return !mFailed; }
    explicit operator bool() const noexcept { return ok(); }

    const E& error() const
    {
        if (ok())
            throw std::logic_error("Result::error() asked of a result that succeeded");
        return mError;
    }

private:
    E mError;
    bool mFailed = false;
};
