#pragma once
// The outcome of an operation whose failure is expected (a missing row, a
// damaged library, a refused answer): a value, or the error that stands in
// its place. Broken contracts still throw; this carries the failures a
// caller handles as a matter of course.
#include <utility>
#include <variant>

template <typename T, typename E>
class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return mState.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const { return std::get<0>(mState); }
    T& value() { return std::get<0>(mState); }
    // Only when !ok().
    const E& error() const { return std::get<1>(mState); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> at, V&& v) : mState(at, std::forward<V>(v))
    {
    }
    std::variant<T, E> mState;
};
