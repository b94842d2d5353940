#pragma once
// The end-to-end harness: the installed program started as a user starts it,
// with a home of its own, the simulated device and the fake service as
// processes beside it, input through the X server and every outcome read
// from outside (log file, library file, preferences, the fakes' records,
// windows and pictures of the screen).
//
// Every wait ends at the event it waits for; a bound that is hit fails the
// test with the log's tail and a screenshot.
#include "X11Driver.h"

#include <QDateTime>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace e2e {

using Bound = int; // milliseconds

// Where the fixture installed the program, and the build's own tools.
QString prefix();
QString toolsDir();
// The library key text for reading library files from outside.
QByteArray libraryKeyText();

// A child process with line-wise output and a command input.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               const QString& logFile = {});
    bool running() const;
    qint64 pid() const;
    void send(const QString& line);
    // Every output line so far.
    QStringList lines();
    // Index of the first line at or after `from` for which pred holds, -1 when none yet.
    qsizetype find(const std::function<bool(const QString&)>& pred, qsizetype from = 0);
    // Waits for the process to end; its exit code, -1 when it did not end
    // (or crashed).
    int waitForExit(Bound bound);
    QProcess::ExitStatus exitStatus() const { return mProcess ? mProcess->exitStatus() : QProcess::NormalExit; }
    void kill();

private:
    void pump();
    std::unique_ptr<QProcess> mProcess;
    QStringList mLines;
    QByteArray mPartial;
};

// Runs the event loop until pred holds or the bound passes.
bool eventually(const std::function<bool()>& pred, Bound bound);

// One log line of the program: the five tab-separated columns.
struct LogLine {
    QString time, message, origin, location, level;
};

class Session;

// The simulated Vorel as a process on a pseudo-terminal.
class Simulator {
public:
    explicit Simulator(Session& session) : mSession(session) {}
    // Starts it (slots kept in a state file of the session between runs).
    bool start(const QStringList& extraArgs = {});
    QString port() const { return mPort; }
    // Runs a command and returns the lines it printed before "ok".
    QStringList command(const QString& text);
    struct SlotView {
        bool empty = true;
        QString name;
        int dwell = 0;
        int count = 0;
        QString pages;
    };
    // The slots by number: slot N is at N - 1.
    QList<SlotView> slotList();
    QStringList receivedLines() { return command("lines"); }
    // Pulls the plug; the simulator ends and keeps its slots for the next start.
    void unplug();
    Child& process() { return mChild; }

private:
    Session& mSession;
    Child mChild;
    QString mPort;
};

// The fake web service as a process.
class Fake {
public:
    explicit Fake(Session& session) : mSession(session) {}
    bool start();
    QString url() const { return mUrl; }
    QString caFile() const { return mCa; }
    // Runs a command; true on "ok".
    bool command(const QString& text);
    // Writes content into a file of the session and hands it to a command
    // ("answer ACTION", "file PATH", "manifest").
    bool commandWithFile(const QString& verbAndArgs, const QByteArray& content, const QString& trailing = {});
    // Requests received for an action ("news", "add_favorites") or a path.
    int requests(const QString& actionOrPath);
    Child& process() { return mChild; }

private:
    Session& mSession;
    Child mChild;
    QString mUrl, mCa;
    int mFiles = 0;
};

// One run of the installed program.
class Program {
public:
    explicit Program(Session& session) : mSession(session) {}
    bool start(const QStringList& args = {}, const QString& prefixDir = {});
    Child& process() { return mChild; }
    qint64 pid() const { return mChild.pid(); }
    // The main window (the program's largest window), once shown.
    std::optional<ScreenWindow> mainWindow();
    // Windows of the program other than the main window, topmost last.
    QList<ScreenWindow> otherWindows();
    // A message window of the program (a fixed-size box with an empty title
    // bar), topmost.
    std::optional<ScreenWindow> messageWindow();
    // The progress window of a device read or a firmware installation, while
    // it is on screen. It is application-modal: until it goes, the program's
    // other windows take neither clicks nor keys.
    std::optional<ScreenWindow> progressWindow();
    // The user quits: Ctrl+Q on the main window.
    void quit();

private:
    // The topmost of the program's other windows of that size.
    std::optional<ScreenWindow> otherWindowOfSize(const QSize& size);
    Session& mSession;
    Child mChild;
};

class Session : public ::testing::Test {
protected:
    Session();
    ~Session() override;

public:
    // Folders of this test's user.
    QString home() const { return mRoot.filePath("home"); }
    QString dataHome() const { return mRoot.filePath("data"); }
    QString runtimeDir() const { return mRoot.filePath("runtime"); }
    QString tmpDir() const { return mRoot.filePath("tmp"); }
    QString scratch() const { return mRoot.filePath("scratch"); }
    // The program's data folder and its files.
    QString dataFolder() const { return dataHome() + "/com.morv/kivVorel"; }
    QString libraryFile() const { return dataFolder() + "/kivVorel.sqlite"; }
    QString prefsFile() const { return dataFolder() + "/vorelPrefs"; }

    QProcessEnvironment environment() const;
    // Extra variables for the program's environment, and variables taken out of it.
    QHash<QString, QString> extraEnvironment;
    QStringList removedEnvironment;

    X11Driver& x() { return mX; }

    // ---- outcomes -----------------------------------------------------------
    // The log files of the runs so far, oldest first.
    QStringList logFiles() const;
    // The lines of the current run's log file (the newest one made since the
    // last program start); empty until it exists.
    QList<LogLine> log() const;
    bool logHas(const QString& message, const QString& location = {}) const;
    // Whether any log file written since the last program start holds the
    // message (a program that started another one, which logs to a file of
    // its own, wrote it into its file).
    bool anyLogHas(const QString& message) const;
    // Lines with that message (or, with prefixOnly, starting with it).
    int logCount(const QString& message, bool prefixOnly = false) const;
    // A program starts: its log is a file that is not there yet, or one it
    // writes anew (two runs in the same second share the file name).
    void newRun();
    // Writes "vorelPrefs" as a user's earlier run left it.
    void writePrefs(const QList<QPair<QString, QString>>& settings);
    // "vorelPrefs" as key -> value; empty when the file is missing or unreadable.
    QHash<QString, QString> prefs() const;
    // Program names in the library file, opened with the library key; nullopt
    // when it cannot be opened.
    std::optional<QStringList> libraryPrograms(const QString& path = {}) const;
    // The first column of a query's rows on the library file (opened with
    // the library key); nullopt when it cannot be opened or read.
    std::optional<QStringList> librarySelect(const QString& sql, const QString& path = {}) const;
    // The seed library as installed.
    static QString seedLibrary();
    // The newest library version recorded in a library file, -1 when unreadable.
    qint64 libraryVersion(const QString& path = {}) const;
    // The fake service's answer to the library version check: that version,
    // with the programs of the content the fake serves.
    static QByteArray libraryVersionAnswer(qint64 version);

    // ---- waiting --------------------------------------------------------------
    // Waits for pred; at the bound the test fails with the log's tail and a
    // screenshot, and false is returned.
    bool waitFor(const std::function<bool()>& pred, Bound bound, const QString& what);
    bool waitForLog(const QString& message, Bound bound);
    // Fails the test now with the same report.
    void report(const QString& what);
    // Saves a screenshot under the build's screenshots folder; its path.
    QString screenshot(const QString& name);
    // Waits until the window shows a picture (not one plain colour) that has
    // stopped changing, then saves the screenshot; false (and a failure)
    // when the window stays unpainted.
    bool screenshotPainted(const QString& name, const ScreenWindow& window);

    // Types a key into a window: focus, then the key.
    void keyInto(const ScreenWindow& window, const char* keysym);

private:
    QString nextShotPath(const QString& name);
    QTemporaryDir mRoot;
    X11Driver mX;
    int mShots = 0;
    QStringList logFilesOfThisRun() const;
    QHash<QString, QDateTime> mLogsBefore;
};

} // namespace e2e
