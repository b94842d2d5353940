/*
 * Passes log lines to one replaceable function shared by the whole process.
 */
#include "base/LogSink.h"

#include <QtGlobal>

#include <atomic>

namespace {
std::atomic<LogSink::Sink>& installed()
{
    static std::atomic<LogSink::Sink> sink{nullptr};
    return sink;
}
} // namespace

void LogSink::Install(Sink sink)
{
    installed().store(sink);
}

void LogSink::Write(const QString& message, const QString& origin, const QString& location, Level level)
{
    // Loaded once into a local, so an Install(nullptr) on another thread cannot clear it between
    // test and call.
    if (const Sink sink = installed().load()) {
        sink(message, origin, location, level);
        return;
    }
    qWarning("%s: %s (%s)", qUtf8Printable(origin), qUtf8Printable(message), qUtf8Printable(location));
}
