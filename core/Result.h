#pragma once
// The outcome of an operation whose failure is an expected case: its value,
// or an error with a number and a message. Exceptions stay for broken
// contracts; asking a failed result for its value (or a good one for its
// error) is such a breach and throws std::logic_error.
//
//   Result<QList<qint64>> ids = favourites.Indices();
//   if (!ids)
//       log(ids.error().message);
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

template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, ResultError>, "a Result holds a value or an error");

public:
    Result(const T& value) : mState(std::in_place_index<0>, value) {}
    Result(T&& value) : mState(std::in_place_index<0>, std::move(value)) {}
    Result(ResultError error) : mState(std::in_place_index<1>, std::move(error)) {}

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

    const ResultError& error() const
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

    std::variant<T, ResultError> mState;
};

// A result without a value: done, or the error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(ResultError error) : mError(std::move(error)), mFailed(true) {}

    bool ok() const noexcept { return !mFailed; }
    explicit operator bool() const noexcept { return ok(); }

    const ResultError& error() const
    {
        if (ok())
            throw std::logic_error("Result::error() asked of a result that succeeded");
        return mError;
    }

private:
    ResultError mError;
    bool mFailed = false;
};
