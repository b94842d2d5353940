#pragma once
// vorelRestarter: ends the running kivVorel of its own installed tree and
// starts it again. The target is a process of this user whose executable is
// <tree>/bin/kivVorel, where <tree> is the tree the relauncher itself lives
// in (<tree>/libexec/kivVorel/vorelRestarter). Only the first one found is
// asked to quit (SIGTERM); the relauncher then waits until none is left, for
// a bounded time, pauses, starts the program detached, pauses again and ends.
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace Relauncher {

struct Options {
    QString Target;                                   // the program file to end and start again
    std::chrono::milliseconds QuitWait{10000};        // how long to wait for the end
    std::chrono::milliseconds PollInterval{20};       // pause between scans
    std::chrono::milliseconds PauseBeforeStart{100};
    std::chrono::milliseconds PauseAfterStart{1000};
    // Time source (tests pass a manual one).
    std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> Sleep;
    // Starts the program detached; false when it cannot be started.
    std::function<bool(const QString& program)> Start;
};

enum ExitCode { Relaunched = 0, TargetDidNotQuit = 2, StartFailed = 3 };

// The process ids of this user's processes whose executable is target.
QList<qint64> FindTargets(const QString& target);
// The target program of the relauncher at relauncherPath.
QString TargetFor(const QString& relauncherPath);
int Run(const Options& options);

} // namespace Relauncher
