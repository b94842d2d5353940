#pragma once
// Failures of library statements as results: the exception's number, message
// and class name.
#include "core/Result.h"
#include "platform/RuntimeException.h"

#include <exception>

inline ResultError ResultErrorOf(const std::exception& error)
{
    if (auto* runtime = dynamic_cast<const RuntimeException*>(&error))
        return {runtime->errorNumber(), runtime->message(), runtime->className()};
    return {-1, QString::fromUtf8(error.what()), QStringLiteral("RuntimeException")};
}
