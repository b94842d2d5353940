#pragma once
// Where the layers that stand below the program's log (the platform layer)
// write their log lines: the log installs itself here when it is linked in
// (core/LogWindow.cpp), so that those layers need not know it. Without it a
// line goes to Qt's message handler. Any thread.
#include <QString>

namespace LogSink {

// The log's levels, as the log numbers them.
enum class Level { Debug = 0, Info = 1, Success = 2, Warning = 3, Failure = 4 };

using Sink = void (*)(const QString& message, const QString& origin, const QString& location, Level level);

// Replaces the sink (nullptr: back to Qt's message handler).
void Install(Sink sink);

void Write(const QString& message, const QString& origin, const QString& location, Level level);

} // namespace LogSink
