// The application object in real processes: single instance, start-up lines,
// last-resort exception report and closing.
#include "ClosedPort.h"
#include "FileAccessOverride.h"
#include "FirmwareImage.h"
#include "TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <iostream>

#include <csignal>
#include <functional>

#include <sys/stat.h>

namespace {

// One run of the test host. Waits are for the host's own answers; the
// generous limit only guards against a hung host (an instrumented host on a
// loaded machine takes seconds for a step).
constexpr int kHostLimitMs = 60000;

class Host {
public:
    explicit Host(const QStringList& env = {}, const std::function<void()>& childModifier = {})
    {
        if (childModifier)
            mProcess.setChildProcessModifier(childModifier);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The opening asks the service for news and updates: here it meets a
        // port that refuses at once.
        environment.insert(QStringLiteral("VOREL_SERVICE_URL"),
                           QStringLiteral("https://127.0.0.1:%1").arg(vtest::closedPort()));
        for (const QString& entry : env)
            environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
        mProcess.setProcessEnvironment(environment);
        mProcess.setProcessChannelMode(QProcess::SeparateChannels);
        mProcess.start(QStringLiteral(VOREL_APP_HOST), QStringList());
        EXPECT_TRUE(mProcess.waitForStarted(kHostLimitMs));
    }
    ~Host()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(kHostLimitMs);
        }
    }

    // Waits until the opening has shown the main window; the run's log file.
    QString waitOpened() { return waitFor(QStringLiteral("Opened")).value(1); }

    void send(const char* command) { mProcess.write(QByteArray(command) + '\n'); }

    // The fields of the first line (from the current position on) that
    // starts with kind; empty when the host ended without one.
    QStringList waitFor(const QString& kind)
    {
        for (;;) {
            while (mRead < mLines.size()) {
                const QStringList fields = mLines[mRead++].split(QLatin1Char('\t'));
                if (fields.first() == kind)
                    return fields;
            }
            if (!readMore())
                return {};
        }
    }

    // Waits for the end of the process; its exit code.
    int finish()
    {
        mProcess.closeWriteChannel();
        EXPECT_TRUE(mProcess.waitForFinished(kHostLimitMs));
        while (readMore()) {
        }
        const int code = mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1;
        if (code != 0) // what the host said on its way out (a sanitizer's report, for one)
            std::cerr << mProcess.readAllStandardError().toStdString();
        return code;
    }

    static QStringList fieldsOf(const QString& line) { return line.split(QLatin1Char('\t')); }

    int count(const QString& kind) const
    {
        int n = 0;
        for (const QString& line : mLines)
            n += line.section(QLatin1Char('\t'), 0, 0) == kind;
        return n;
    }
    const QStringList& lines() const { return mLines; }
    void killHard() { ::kill(pid_t(mProcess.processId()), SIGKILL), mProcess.waitForFinished(kHostLimitMs); }

private:
    bool readMore()
    {
        if (mProcess.canReadLine() || mProcess.waitForReadyRead(kHostLimitMs) || mProcess.bytesAvailable() > 0) {
            while (mProcess.canReadLine())
                mLines << QString::fromUtf8(mProcess.readLine()).chopped(1);
            if (mProcess.state() == QProcess::NotRunning && mProcess.bytesAvailable() > 0)
                mLines << QString::fromUtf8(mProcess.readAll());
            return true;
        }
        return false;
    }

    QProcess mProcess;
    QStringList mLines;
    qsizetype mRead = 0;
};

struct LogRow {
    QString message, origin, location, level;
};

// The log file: tab-separated, a header line first; the date and message
// fields are quoted and may hold line ends and doubled quotes.
QList<LogRow> readLog(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    QList<QStringList> records{{QString()}};
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        QString& field = records.last().last();
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += c, ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\t') {
            records.last() << QString();
        } else if (c == '\n') {
            records << QStringList{QString()};
        } else {
            field += c;
        }
    }
    QList<LogRow> rows;
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList& f = records[i];
        if (f.size() >= 5)
            rows.append({f[1], f[2], f[3], f[4]});
    }
    return rows;
}

QStringList logFiles(const vtest::TempDataDir& temp)
{
    QDir logs(QDir(temp.appDataPath()).filePath(QStringLiteral("Logs")));
    return logs.entryList(QDir::Files, QDir::Name);
}

// A new copy gets the lock, opens and quits normally.
void expectNewCopyStarts()
{
    Host next;
    EXPECT_FALSE(next.waitOpened().isEmpty());
    next.send("quit");
    EXPECT_EQ(next.finish(), 0);
}

// The host's failure was shown in a message box and the host still answers.
void expectHostFailureReportedAndRunning(Host& host)
{
    EXPECT_EQ(host.waitFor("MessageBox").value(1),
              "An exception of type HostFailure with errorcode 0 has occured at App.UnhandledException.");
    host.send("ping");
    EXPECT_FALSE(host.waitFor("Pong").isEmpty());
}

} // namespace

TEST(AppProcess, SecondCopyShowsOneMessageAndQuitsWhileTheFirstRunsOn)
{
    vtest::TempDataDir temp;
    Host first;
    ASSERT_FALSE(first.waitOpened().isEmpty());
    const QStringList logsBefore = logFiles(temp);
    ASSERT_EQ(logsBefore.size(), 1);

    Host second;
    EXPECT_EQ(second.finish(), 0);
    EXPECT_EQ(second.count("RunModal"), 1);
    EXPECT_EQ(second.lines().filter("RunModal").value(0),
              "RunModal\tAnother instance of this application is already running.\tThe application must quit now.");
    EXPECT_EQ(second.count("Opened"), 0);
    EXPECT_EQ(second.count("StartDetached"), 0);
    EXPECT_EQ(logFiles(temp), logsBefore) << "the refused copy neither makes nor removes log files";

    // The first copy is untouched: it still answers and still holds the lock.
    first.send("use-keys");
    EXPECT_FALSE(first.waitFor("KeysUsed").isEmpty());

    // A hard kill frees the lock: the next start gets it.
    first.killHard();
    expectNewCopyStarts();
}

// The opening's show and hide of the log window waits for the main window's
// first paint and a second more, and never reaches the screen; the log
// itself is open from the start.
TEST(AppProcess, TheLogWindowIsShownAndHiddenUnseenOnceTheMainWindowIsPainted)
{
    vtest::TempDataDir temp;
    Host host;
    const QString logFile = host.waitOpened();
    EXPECT_TRUE(QFileInfo(logFile).isFile()) << logFile.toStdString();
    while (!host.lines().contains("Window\tExposed\tMainWindow"))
        ASSERT_FALSE(host.waitFor("Window").isEmpty()) << host.lines().join(", ").toStdString();
    host.send("ping");
    ASSERT_FALSE(host.waitFor("Pong").isEmpty());
    host.send("advance 999");
    host.send("ping");
    ASSERT_FALSE(host.waitFor("Pong").isEmpty());
    EXPECT_FALSE(host.lines().contains("Window\tShow\tLogWindowView")) << "shown before its second had passed";
    host.send("advance 1");
    // Every window event up to the log window's hide, and what follows it
    // until the host answers.
    while (!host.lines().contains("Window\tHide\tLogWindowView"))
        ASSERT_FALSE(host.waitFor("Window").isEmpty()) << host.lines().join(", ").toStdString();
    host.send("ping");
    ASSERT_FALSE(host.waitFor("Pong").isEmpty());
    QStringList events;
    for (const QString& line : host.lines())
        if (line.startsWith("Window\t"))
            events << line.section('\t', 1).replace('\t', ' ');
    const std::string all = events.join(", ").toStdString();
    EXPECT_FALSE(events.contains("Exposed LogWindowView")) << "the log window reached the screen: " << all;
    const auto at = [&](const char* event) { return events.indexOf(QString::fromLatin1(event)); };
    ASSERT_GE(at("Show MainWindow"), 0) << all;
    EXPECT_LT(at("Show MainWindow"), at("Exposed MainWindow")) << all;
    EXPECT_LT(at("Exposed MainWindow"), at("Show LogWindowView")) << all;
    EXPECT_EQ(at("Show LogWindowView") + 1, at("Hide LogWindowView")) << all;
    EXPECT_EQ(events.count("Show LogWindowView"), 1) << all;
    host.send("quit");
    EXPECT_EQ(host.finish(), 0);
}

TEST(AppProcess, LogsTheNineStartupLinesFirstAndNoKeyMaterial)
{
    vtest::TempDataDir temp;
    Host host;
    const QString logFile = host.waitOpened();
    ASSERT_FALSE(logFile.isEmpty());
    host.send("use-keys");
    host.send("quit");
    ASSERT_EQ(host.finish(), 0);

    const QList<LogRow> rows = readLog(logFile);
    ASSERT_GE(rows.size(), 9);
    const QStringList expected[] = {
        {"app", "1.3.1 (255)"},      {"System", "Architecture"},  {"System", "OS"},
        {"System", "CPUs"},          {"System", "CPU manufacturer"}, {"System", "Available RAM"},
        {"System", "Physical RAM"},  {"App", "Used RAM"},         {"App", "Objects"},
    };
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rows[i].origin, expected[i][0]) << i;
        EXPECT_EQ(rows[i].location, expected[i][1]) << i;
        EXPECT_EQ(rows[i].level, "Debug") << i;
    }
    EXPECT_EQ(rows[0].message, "App Start");
    EXPECT_TRUE(rows[1].message.startsWith("Linux "));
    EXPECT_TRUE(QRegularExpression("^[0-9]+ cores$").match(rows[3].message).hasMatch()) << rows[3].message.toStdString();
    for (int i : {5, 6, 7})
        EXPECT_TRUE(QRegularExpression("^[0-9]+ MB$").match(rows[i].message).hasMatch()) << rows[i].message.toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9]+$").match(rows[8].message).hasMatch());
    bool shutdown = false;
    for (const LogRow& row : rows)
        shutdown |= row.message == "App Shutdown" && row.origin == "LogWindow" && row.location == "1.3.1 (255)";
    EXPECT_TRUE(shutdown) << "the run's log is closed at the end";

    // The keys were built and used in this run; none of them reached the log.
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    for (const char* base64 : {EXPECTED_UPDATER_USERNAME_B64, EXPECTED_UPDATER_PASSWORD_B64, EXPECTED_AES_KEY_B64,
                               EXPECTED_AES_IV_B64, EXPECTED_DB_KEY_B64, EXPECTED_UPDATER_RSA_KEY_B64}) {
        EXPECT_FALSE(log.contains(base64)) << base64;
        EXPECT_FALSE(log.contains(QByteArray::fromBase64(base64))) << base64;
    }
    EXPECT_FALSE(log.contains("ygi423:"));
}

TEST(AppProcess, ExceptionFromATimerIsLoggedWithItsStackShownOnceAndTheProgramGoesOn)
{
    vtest::TempDataDir temp;
    Host host;
    const QString logFile = host.waitOpened();
    ASSERT_FALSE(logFile.isEmpty());
    host.send("throw-timer");
    const QStringList box = host.waitFor("MessageBox");
    ASSERT_EQ(box.size(), 2);
    EXPECT_EQ(box[1], "An exception of type HostFailure with errorcode 0 has occured at App.UnhandledException.");
    EXPECT_FALSE(host.waitFor("Alive").isEmpty());
    host.send("quit");
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.count("MessageBox"), 1);

    const QList<LogRow> rows = readLog(logFile);
    qsizetype first = -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].level == "Failure" && rows[i].message == "thrown from a timer") {
            first = i;
            break;
        }
    }
    ASSERT_GE(first, 0);
    EXPECT_EQ(rows[first].origin, "HostFailure");
    EXPECT_EQ(rows[first].location, "0");
    ASSERT_LT(first + 1, rows.size());
    const LogRow& stack = rows[first + 1];
    EXPECT_EQ(stack.origin, "app");
    EXPECT_EQ(stack.location, "ExceptionHandler");
    EXPECT_EQ(stack.level, "Failure");
    EXPECT_TRUE(stack.message.startsWith("HostTimerHandler()")) << stack.message.toStdString();
}

TEST(AppProcess, ClosingReleasesTheInstallationLeavesTheLockAndRelaunchesOnlyWhenAsked)
{
    struct Case {
        const char* name;
        QList<const char*> commands;
        bool relauncherPresent;
        int relaunches;
        const char* lockAfterClosing;
        int installations;
    } cases[] = {
        {"normal quit", {"pending"}, true, 0, "free", 1},
        {"restart", {"restart"}, true, 1, "free", 0},
        {"restart without relauncher", {"restart"}, false, 0, "free", 0},
        // The main window's closing releases the installation; its failure is
        // reported there and the application's own closing goes on as usual.
        {"failed installation", {"pending-fail", "restart"}, true, 1, "free", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDataDir temp;
        const QString relauncher = temp.filePath("vorelRestarter");
        if (c.relauncherPresent) {
            QFile file(relauncher);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        Host host({QStringLiteral("VOREL_HOST_RELAUNCHER=") + relauncher});
        ASSERT_FALSE(host.waitOpened().isEmpty());
        for (const char* command : c.commands)
            host.send(command);
        host.send("quit");
        ASSERT_EQ(host.finish(), 0);

        EXPECT_EQ(host.count("RunScript"), c.installations);
        EXPECT_EQ(host.count("StartDetached"), c.relaunches);
        if (c.relaunches) {
            EXPECT_EQ(host.lines().filter("StartDetached").value(0), "StartDetached\t" + relauncher + "\t")
                << "started without arguments";
        }
        const QStringList closed = Host::fieldsOf(host.lines().filter("Closed").value(0));
        ASSERT_EQ(closed.size(), 3);
        EXPECT_EQ(closed[1], c.lockAfterClosing);
        EXPECT_GE(closed[2].toInt(), c.relaunches ? 166 : 0) << "a short wait follows the relaunch";
        if (!c.relaunches) {
            EXPECT_EQ(closed[2], "0");
        }

        // Whatever closing did, the lock is free once the process has ended.
        expectNewCopyStarts();
    }
}

TEST(AppProcess, DamagedUpdaterPreferencesAreSetAsideAndStartUpGoesOn)
{
    vtest::TempDataDir temp;
    QDir().mkpath(temp.appDataPath());
    QFile damaged(QDir(temp.appDataPath()).filePath("Vude_Preferences"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{ not json");
    damaged.close();

    Host host;
    const QString logFile = host.waitOpened();
    ASSERT_FALSE(logFile.isEmpty());
    host.send("quit");
    ASSERT_EQ(host.finish(), 0);

    const QStringList aside = QDir(temp.appDataPath()).entryList({"Vude_Preferences.damaged-*"}, QDir::Files);
    EXPECT_EQ(aside.size(), 1);
    bool warned = false;
    for (const LogRow& row : readLog(logFile))
        warned |= row.level == "Warning" && row.message.contains("updater's preferences") &&
                  row.message.contains(aside.value(0));
    EXPECT_TRUE(warned);
}

namespace {

enum class Hostile { Zero, Fifo, Sparse, Unreadable, Folder };

// One run of the program with that thing in the place of that settings file.
void startWithHostileSettings(const QString& name, Hostile kind)
{
    using enum Hostile;
    vtest::TempDataDir temp;
    const QDir folder(temp.appDataPath());
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    const QString path = folder.filePath(name);
    switch (kind) {
    case Zero:
        ASSERT_TRUE(QFile::link("/dev/zero", path));
        break;
    case Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Sparse: {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(2) << 30));
        break;
    }
    case Unreadable: {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name == "vorelPrefs" ? "<settings/>" : "{}");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::Permissions()));
        break;
    }
    case Folder:
        ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        break;
    }

    Host host({}, vtest::dropFileAccessOverrideForChild);
    const QString logFile = host.waitOpened();
    ASSERT_FALSE(logFile.isEmpty()) << "the program did not open";
    host.send("quit");
    ASSERT_EQ(host.finish(), 0);

    const QStringList aside = folder.entryList({name + ".damaged-*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
    const QList<LogRow> log = readLog(logFile);
    const auto logged = [&](const QString& level, const QString& text) {
        int n = 0;
        for (const LogRow& row : log)
            n += row.level == level && row.message.contains(text);
        return n;
    };
    if (kind == Folder) {
        EXPECT_TRUE(QFileInfo(path + "/inside").isDir()) << "the folder is left alone";
        EXPECT_TRUE(aside.isEmpty());
        if (name == "vorelPrefs") {
            EXPECT_EQ(host.count("Notice"), 1);
            EXPECT_EQ(logged("Failure", "The preferences could not be saved to " + path), 1);
        } else {
            EXPECT_EQ(host.count("Notice"), 0);
            EXPECT_EQ(logged("Warning", "The updater's preferences cannot be read: " + path + " is a folder"), 1);
        }
        return;
    }
    ASSERT_EQ(aside.size(), 1);
    const QFileInfo kept(folder.filePath(aside.first()));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(kept.filePath()).constData(), &st), 0);
    switch (kind) {
    case Zero:
        EXPECT_EQ(kept.symLinkTarget(), "/dev/zero");
        break;
    case Fifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        break;
    case Sparse:
        EXPECT_EQ(qint64(st.st_size), qint64(2) << 30);
        break;
    default:
        EXPECT_TRUE(S_ISREG(st.st_mode));
        break;
    }
    EXPECT_EQ(host.count("Notice"), 0);
    EXPECT_EQ(logged("Warning", kept.filePath()), 1) << "one warning naming where it was kept";
    // A fresh file in its place (the updater's is written when it closes).
    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    EXPECT_LT(QFileInfo(path).size(), 4096);
}

} // namespace

// Something other than a settings file in the place of either settings file:
// a link to /dev/zero, a named pipe, a 2 GB sparse file, an unreadable file or
// a folder. The start neither hangs nor reads it whole. Anything but a folder
// is set aside unread, as a damaged file is, with a warning in the log, and a
// fresh file takes its place; a folder stays, and what cannot be saved there
// is told once.
TEST(AppProcess, HostileSettingsFilesAreSetAsideUnread)
{
    const char* const kinds[] = {"link to /dev/zero", "named pipe", "sparse file", "unreadable file", "folder"};
    for (const QString name : {QStringLiteral("vorelPrefs"), QStringLiteral("Vude_Preferences")}) {
        for (const Hostile kind : {Hostile::Zero, Hostile::Fifo, Hostile::Sparse, Hostile::Unreadable, Hostile::Folder}) {
            SCOPED_TRACE(qPrintable(name + ": " + kinds[int(kind)]));
            startWithHostileSettings(name, kind);
        }
    }
}

// Preferences that cannot be stored ("vorelPrefs" is a folder): the first
// failing store of the run is told once as a notice over the main window,
// naming the file and why, and logged; the run goes on.
TEST(AppProcess, PreferencesThatCannotBeStoredAreToldOnceAndTheRunGoesOn)
{
    vtest::TempDataDir temp;
    const QString prefs = QDir(temp.appDataPath()).filePath("vorelPrefs");
    ASSERT_TRUE(QDir().mkpath(prefs));
    Host host;
    const QString logFile = host.waitOpened();
    ASSERT_FALSE(logFile.isEmpty());
    const QStringList notice = host.waitFor("Notice");
    ASSERT_EQ(notice.size(), 4);
    EXPECT_EQ(notice[1], "Problem with the data folder");
    EXPECT_TRUE(notice[2].startsWith("The preferences could not be saved to " + prefs + " (")) << qPrintable(notice[2]);
    EXPECT_EQ(notice[3], "yes");
    host.send("ping");
    EXPECT_EQ(host.waitFor("Pong").size(), 1);
    host.send("quit");
    ASSERT_EQ(host.finish(), 0);
    EXPECT_EQ(host.count("Notice"), 1);
    bool logged = false;
    for (const LogRow& row : readLog(logFile))
        logged |= row.level == "Failure" && row.message.startsWith("The preferences could not be saved to " + prefs);
    EXPECT_TRUE(logged);
}

TEST(AppProcess, AnUnusableLockIsReportedAndTheRunEnds)
{
    vtest::TempDataDir temp;
    // A link planted where the lock file belongs is never followed.
    ASSERT_TRUE(QFile::link(temp.filePath("elsewhere"), QDir(temp.filePath("runtime")).filePath("vorel_app_host.lock")));
    Host host;
    EXPECT_EQ(host.finish(), 1);
    EXPECT_EQ(host.count("Opened"), 0);
    EXPECT_EQ(host.count("Aborted"), 1);
    EXPECT_EQ(host.lines().filter("MessageBox").value(0),
              "MessageBox\tAn exception of type std.runtime_error with errorcode 0 has occured at App.UnhandledException.");
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("elsewhere")));
}

// The application object installs the program's style (its menu bar reads no
// image before it is painted).
TEST(AppProcess, RunsOnTheProgramsStyle)
{
    Host host;
    ASSERT_FALSE(host.waitOpened().isEmpty());
    host.send("style");
    EXPECT_EQ(host.waitFor("Style"), QStringList({"Style", "ProgramStyle"}));
    host.send("quit");
    EXPECT_EQ(host.finish(), 0);
}

TEST(AppProcess, MenuItemsOfTheApplication)
{
    vtest::TempDataDir temp;
    const auto makeFile = [&](const char* name, const QByteArray& content) {
        QFile file(temp.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName().toUtf8();
    };
    const QByteArray textFile = makeFile("notes.txt", "just text");
    const QByteArray failing = makeFile("throw.bin", "AB");
    const QByteArray image = makeFile("firmware.bin", testimage::build(testimage::firmwareData(2)));

    Host host;
    ASSERT_FALSE(host.waitOpened().isEmpty());

    host.send("menu AboutMenuitem");
    EXPECT_EQ(host.waitFor("About"), QStringList({"About", "kiv vorel 1.3.1", "1.3.1.255"}));

    // Cancelled dialog and a file that is gone: nothing is shown.
    host.send("open-file");
    host.send("app-menu menuCheckFirmware");
    host.send(("open-file " + temp.filePath("gone.bin")).toUtf8().constData());
    host.send("app-menu menuCheckFirmware");
    host.send("ping");
    ASSERT_FALSE(host.waitFor("Pong").isEmpty());
    EXPECT_EQ(host.count("MessageBox"), 0);

    host.send(("open-file " + textFile).constData());
    host.send("app-menu menuCheckFirmware");
    EXPECT_EQ(host.waitFor("MessageBox"), QStringList({"MessageBox", "Firmware check: False"}));
    host.send(("open-file " + image).constData());
    host.send("app-menu menuCheckFirmware");
    EXPECT_EQ(host.waitFor("MessageBox"), QStringList({"MessageBox", "Firmware check: True"}));

    // A failure inside a menu action is reported and the program goes on.
    host.send(("open-file " + failing).constData());
    host.send("app-menu menuCheckFirmware");
    expectHostFailureReportedAndRunning(host);
    host.send("quit");
    EXPECT_EQ(host.finish(), 0);
}

TEST(AppProcess, AnExceptionInAnotherThreadsEventIsReportedOnTheMainThread)
{
    vtest::TempDataDir temp;
    Host host;
    ASSERT_FALSE(host.waitOpened().isEmpty());
    host.send("throw-thread");
    expectHostFailureReportedAndRunning(host);
    host.send("quit");
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.count("MessageBox"), 1);
}
