// The relauncher against stand-in targets: copies of a small program placed
// as bin/kivVorel of a tree whose libexec/kivVorel holds the relauncher.
#include "InstallTestSupport.h"
#include "restarter/Relauncher.h"
#include "WaitUntil.h"

#include <QProcess>

#include <csignal>

namespace {

struct Tree {
    QTemporaryDir dir;
    QString target() const { return dir.filePath("bin/kivVorel"); }
    QString record() const { return dir.filePath("record.txt"); }
    Tree()
    {
        QDir().mkpath(dir.filePath("bin"));
        QFile::copy(RELAUNCHER_DUMMY, target());
        QFile::copy(RELAUNCHER_DUMMY, dir.filePath("bin/kivVorelX"));
        QFile::setPermissions(target(), vtest::kExecutable);
        QFile::setPermissions(dir.filePath("bin/kivVorelX"), vtest::kExecutable);
    }
    QProcess* run(const QString& program, bool ignoreTerm = false)
    {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (ignoreTerm) {
            // It outlives any test however slow; the test kills it (and it
            // dies with the test should that end first).
            env.insert("DUMMY_IGNORE_TERM", "1");
            env.insert("DUMMY_LIFE", "3600");
        }
        // Running once it has written its start (its signal setting made).
        const QString ready = dir.filePath(QString("ready-%1").arg(++mStarted));
        env.insert("DUMMY_RECORD", ready);
        p->setProcessEnvironment(env);
        p->start(program, {});
        p->waitForStarted();
        // Keyed to the file; the bound only catches a dummy that never
        // starts (a slow start under load must not let a test go on with a
        // program that has not set its signal handling yet).
        if (!vtest::waitUntil([&] { return QFileInfo::exists(ready); }, 60000))
            ADD_FAILURE() << "the dummy program did not start: " << program.toStdString();
        return p;
    }
    int mStarted = 0;
    Relauncher::Options options(QStringList& started)
    {
        Relauncher::Options o;
        o.Target = target();
        o.PauseBeforeStart = o.PauseAfterStart = std::chrono::milliseconds(0);
        o.PollInterval = std::chrono::milliseconds(5);
        o.Start = [&started](const QString& program) {
            started << program;
            return true;
        };
        return o;
    }
};

TEST(Relauncher, FindsItsTreesProgramFromItsOwnPlace)
{
    EXPECT_EQ(Relauncher::TargetFor("/home/u/.local/opt/kivVorel/libexec/kivVorel/vorelRestarter"),
              "/home/u/.local/opt/kivVorel/bin/kivVorel");
}

TEST(Relauncher, EndsTheRunningProgramsAndStartsItOnce)
{
    struct Case {
        const char* what;
        int running;
    } cases[] = {{"absent", 0}, {"running", 1}, {"two running", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < c.running; ++i)
            processes.emplace_back(tree.run(tree.target()));
        // A program whose name only begins like the target is not touched.
        std::unique_ptr<QProcess> other(tree.run(tree.dir.filePath("bin/kivVorelX")));
        QStringList started;
        Relauncher::Options options = tree.options(started);
        if (c.running == 2) {
            // Only one is asked to quit; the other ends later by itself,
            // and the relauncher waits for both.
            options.Sleep = [&](std::chrono::milliseconds) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                const bool first = processes[0]->state() == QProcess::NotRunning;
                const bool second = processes[1]->state() == QProcess::NotRunning;
                if (first != second)
                    (first ? processes[1] : processes[0])->terminate();
            };
        }
        EXPECT_EQ(Relauncher::Run(options), Relauncher::Relaunched);
        EXPECT_EQ(started, QStringList{tree.target()});
        EXPECT_TRUE(Relauncher::FindTargets(tree.target()).isEmpty());
        for (auto& p : processes) {
            p->waitForFinished(5000);
            EXPECT_EQ(p->exitStatus(), QProcess::CrashExit); // SIGTERM
        }
        EXPECT_EQ(other->state(), QProcess::Running);
        other->kill();
        other->waitForFinished();
    }
}

TEST(Relauncher, GivesUpOnAProgramThatIgnoresTheQuitRequest)
{
    Tree tree;
    std::unique_ptr<QProcess> stubborn(tree.run(tree.target(), true));
    QStringList started;
    Relauncher::Options options = tree.options(started);
    // A manual clock: the bound passes without waiting for it, after a
    // fixed number of scans however fast the machine is.
    auto now = std::chrono::steady_clock::time_point{};
    int scans = 0;
    options.PollInterval = options.QuitWait / 4;
    options.Now = [&] { return now; };
    options.Sleep = [&](std::chrono::milliseconds d) {
        ++scans;
        now += d;
    };
    EXPECT_EQ(Relauncher::Run(options), Relauncher::TargetDidNotQuit);
    EXPECT_EQ(scans, 4);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(stubborn->state(), QProcess::Running);
    stubborn->kill();
    stubborn->waitForFinished();
}

TEST(Relauncher, TheProgramStartsTheTargetOfItsOwnTree)
{
    Tree tree;
    QDir().mkpath(tree.dir.filePath("libexec/kivVorel"));
    const QString relauncher = tree.dir.filePath("libexec/kivVorel/vorelRestarter");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/../libexec/kivVorel/vorelRestarter", relauncher));
    QFile::setPermissions(relauncher, vtest::kExecutable);
    std::unique_ptr<QProcess> running(tree.run(tree.target()));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DUMMY_RECORD", tree.record());
    env.insert("DUMMY_LIFE", "1");
    process.setProcessEnvironment(env);
    process.start(relauncher, {});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(running->waitForFinished(60000));
    EXPECT_EQ(vtest::readFile(tree.record()), "started\n");
}

} // namespace
