// The real kivVorel killed while it writes its files: right before the first
// start's copy of the seed library takes its place, and right before the
// updater's preferences take theirs on the closing road. Each kill leaves
// the temporary file; the next start removes it, logs it, and leaves alone a
// temporary file whose writer still runs.
#include "ClosedPort.h"
#include "TempDataDir.h"
#include "tools/vorel-sim/VorelSimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The texts of every log file of the data folder, in one.
QByteArray logs(const QString& folder)
{
    QByteArray all;
    QDirIterator it(folder, {"kiv vorel Log *.csv"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        all += readFile(it.next());
    return all;
}

const QByteArray kOpened = "Calling RenderIcons";

// Waits until one log file holds both the run's own line and the line of an
// opened main window (runs started within one second share a log file name,
// and the later one starts the file afresh).
bool waitForOpening(const QString& folder, const QByteArray& ownLine, QProcess& program)
{
    const auto found = [&] {
        QDirIterator it(folder, {"kiv vorel Log *.csv"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QByteArray text = readFile(it.next());
            if (text.contains(ownLine) && text.contains(kOpened))
                return true;
        }
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    while (!found()) {
        if (waited.elapsed() > 30000 || program.state() == QProcess::NotRunning)
            return found();
        QThread::msleep(20);
    }
    return true;
}

QByteArray removedLine(qint64 pid)
{
    return "left by a run that ended while writing it (process " + QByteArray::number(pid) + ")";
}

class Leftovers : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
    }

    // Starts the program; with `killAt`, it is killed right before it
    // renames a file whose name holds that text.
    void start(QProcess& program, const QString& killAt = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VOREL_SIM_PORT", sim.portPath());
        env.insert("VOREL_SERVICE_URL", QStringLiteral("https://127.0.0.1:%1").arg(vtest::closedPort()));
        if (!killAt.isEmpty()) {
            env.insert("LD_PRELOAD", QStringLiteral(VOREL_KILL_AT_RENAME_LIBRARY));
            env.insert("VOREL_KILL_AT_RENAME", killAt);
#if defined(__SANITIZE_ADDRESS__)
            // The preload comes before the AddressSanitizer runtime.
            const QString options = env.value("ASAN_OPTIONS");
            env.insert("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
#endif
        }
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VOREL_KIVVOREL), QStringList());
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    QString folder() const { return temp.appDataPath(); }

    vtest::TempDataDir temp;
    VorelSimulator sim;
};

TEST_F(Leftovers, TemporaryFilesOfKilledRunsAreRemovedAndLoggedAtTheNextStart)
{
    // A temporary file of a writer that still runs (this test) is not ours
    // to remove, whichever start meets it.
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString live = QDir(folder()).filePath(
        QStringLiteral("vorelPrefs.part-%1").arg(QCoreApplication::applicationPid()));
    {
        QFile file(live);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<settings/>");
    }

    // The first start, killed with its copy of the seed whole but not yet
    // in place.
    QProcess first;
    start(first, "kivVorel.sqlite.part-");
    const qint64 firstPid = first.processId();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit) << "not killed";
    const QStringList seedParts = QDir(folder()).entryList({"kivVorel.sqlite.part-*"}, QDir::Files);
    ASSERT_EQ(seedParts, QStringList{QStringLiteral("kivVorel.sqlite.part-%1").arg(firstPid)})
        << "the kill left the copy behind";
    const qint64 seedWriter = firstPid;
    EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath("kivVorel.sqlite")));

    // The second start removes it (and copies the seed anew); killed on its
    // closing road right before the updater's preferences take their place.
    QProcess second;
    start(second, "Vude_Preferences.part-");
    ASSERT_TRUE(waitForOpening(folder(), removedLine(seedWriter), second))
        << "the program did not open, or did not remove and log the copy";
    EXPECT_TRUE(QDir(folder()).entryList({"kivVorel.sqlite.part-*"}, QDir::Files).isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(folder()).filePath("kivVorel.sqlite")).isFile());
    const qint64 secondPid = second.processId();
    ::kill(pid_t(secondPid), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::CrashExit) << "not killed while closing";
    const QString prefsPart = QDir(folder()).filePath(QStringLiteral("Vude_Preferences.part-%1").arg(secondPid));
    ASSERT_TRUE(QFileInfo(prefsPart).isFile()) << "the kill left the preferences' temporary file behind";

    // The third start removes that one too.
    QProcess third;
    start(third);
    ASSERT_TRUE(waitForOpening(folder(), removedLine(secondPid), third))
        << "the program did not open, or did not remove and log the preferences' file";
    EXPECT_FALSE(QFileInfo::exists(prefsPart));
    ::kill(pid_t(third.processId()), SIGTERM);
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo(QDir(folder()).filePath("Vude_Preferences")).isFile())
        << qPrintable(QDir(folder()).entryList(QDir::AllEntries | QDir::System).join(", "));

    EXPECT_EQ(readFile(live), "<settings/>") << "the live writer's file was touched";
    EXPECT_FALSE(logs(folder()).contains(removedLine(QCoreApplication::applicationPid())));
}

} // namespace
