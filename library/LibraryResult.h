#pragma once
// The library's expected failures as Result values: a caught exception turned
// into the error it carries, and the one road of a write — a transaction that
// is committed whole or rolled back whole.
#include "core/Result.h"

#include <exception>
#include <type_traits>
#include <utility>

class SQLConnection;

// The error of a caught exception: a RuntimeException's number, message and
// class name; any other exception's text, number 0 and its type's name.
ResultError FailureOf(const std::exception& e);

// Runs `work` and gives what it returns, or the error of what it throws.
template <typename F>
auto Attempt(F&& work) -> Result<std::invoke_result_t<F>>
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::forward<F>(work)();
            return {};
        } else {
            return std::forward<F>(work)();
        }
    } catch (const std::exception& e) {
        return FailureOf(e);
    }
}

namespace LibraryTransaction {
void begin(SQLConnection& db);
void commit(SQLConnection& db);
// Ends a failed transaction and turns auto-commit back on; a failure of the
// rollback itself is logged, the error that led here is what counts.
void rollBack(SQLConnection& db);
} // namespace LibraryTransaction

// Runs `work` (given the connection) in one transaction: committed when it
// returns, rolled back when it throws, auto-commit on again either way.
template <typename F>
auto InTransaction(SQLConnection& db, F&& work) -> Result<std::invoke_result_t<F, SQLConnection&>>
{
    using T = std::invoke_result_t<F, SQLConnection&>;
    try {
        LibraryTransaction::begin(db);
        if constexpr (std::is_void_v<T>) {
            std::forward<F>(work)(db);
            LibraryTransaction::commit(db);
            return {};
        } else {
            T value = std::forward<F>(work)(db);
            LibraryTransaction::commit(db);
            return value;
        }
    } catch (const std::exception& e) {
        ResultError error = FailureOf(e);
        LibraryTransaction::rollBack(db);
        return error;
    }
}
