#pragma once
// Qt's warnings about an object used from a thread it does not belong to: a
// timer, a socket notifier, a child or a parent across threads. Each one is
// a fault of the program (the object's work is lost or races), so a test
// fails on it, whether Qt prints it in the test's process or in a program
// the test launched.
#include <QString>
#include <QStringList>

namespace vtest {

inline bool isCrossThreadWarning(const QString& message)
{
    static const char* const kMarks[] = {
        "from another thread",                          // timers, socket notifiers, events, ...
        "in a different thread",                        // children, parents
        "Timers can only be used with threads started with QThread",
        "moveToThread: Current thread",                 // moved by a thread that does not own it
    };
    for (const char* mark : kMarks)
        if (message.contains(QLatin1String(mark)))
            return true;
    return false;
}

// The lines of a program's output that are such warnings.
inline QStringList crossThreadWarnings(const QString& output)
{
    QStringList found;
    for (const QString& line : output.split(u'\n'))
        if (isCrossThreadWarning(line))
            found << line;
    return found;
}

} // namespace vtest
