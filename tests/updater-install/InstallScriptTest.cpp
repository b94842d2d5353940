// The installation script against a fake installed tree whose program is a
// stub that records how it was started and takes the single-instance lock,
// and the prepared installation that starts the script.
#include "InstallTestSupport.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "updater/UpdateInitiater.h"
#include "updater/Vude.h"
#include "WaitUntil.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSet>

#include <fcntl.h>
#include <sys/socket.h>

#include <unistd.h>

namespace {

using vtest::FakeInstall;

const QString kVersionArg = "1.3.1 (255)_64-bit";

struct ScriptRun {
    QTemporaryDir scriptDir;
    QString script() const { return scriptDir.filePath("vude_updater.sh"); }
    QProcess process;
    QString output;
    QList<std::pair<QString, QString>> environment; // added to the script's

    ScriptRun() { vtest::writeFile(script(), Vude::UpdateInitiater::ScriptText().toUtf8(), vtest::kExecutable); }

    // Runs the script to its end; its exit status.
    int run(const FakeInstall& install, const QString& newTree, qint64 pid, int quitWait = 10,
            const QStringList& prefix = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VUDE_STUB_RECORD", install.record());
        env.insert("VUDE_STUB_LOCK", install.lock());
        env.insert("VUDE_STUB_HOLD", "1");
        for (const auto& [name, value] : environment)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        const QStringList args{script(), install.root(), newTree, "kivVorel", kVersionArg, QString::number(pid),
                               install.lock(), scriptDir.path(), install.staging, QString::number(quitWait), "10",
                               VOREL_RESTARTER};
        if (prefix.isEmpty())
            process.start("/bin/bash", args);
        else
            process.start(prefix.first(), prefix.mid(1) + QStringList{"/bin/bash"} + args);
        process.waitForFinished(30000);
        output = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

// A process that has already ended: the script goes on at once.
qint64 endedProcess()
{
    QProcess p;
    p.start("/bin/true");
    p.waitForStarted();
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

TEST(InstallScript, SwapsTheTreesStartsTheNewProgramAndRemovesTheOldTree)
{
    FakeInstall install;
    const QString newTree = install.stageNewTree();
    // The script waits for the running program to end first.
    QProcess program;
    program.start("/bin/sleep", {"0.5"});
    ASSERT_TRUE(program.waitForStarted());
    ScriptRun script;
    EXPECT_EQ(script.run(install, newTree, program.processId()), 0) << qPrintable(script.output);
    EXPECT_TRUE(program.waitForFinished(0) || program.state() == QProcess::NotRunning);
    EXPECT_EQ(install.records(), QStringList{"1.3.2 --vude-success " + kVersionArg});
    EXPECT_EQ(install.installedStrings(), "kivVorel 1.3.2\n");
    EXPECT_EQ(install.parentEntries(), QStringList{"kivVorel"}); // old tree and staging folder gone
    EXPECT_FALSE(QFileInfo::exists(script.scriptDir.path()));
    script.scriptDir.setAutoRemove(false);
}

// The script killed (SIGKILL) before each of its steps in turn, up to a run
// that ends by itself: at every point the installed path holds a whole tree,
// the old or the new, and the next start's clean-up leaves nothing beside it.
// A trap of bash's own (read through BASH_ENV) counts the steps and kills.
TEST(InstallScript, KilledAtAnyStepLeavesAWholeTreeAndLeftoversTheNextStartRemoves)
{
    QTemporaryDir hooks;
    const QString killer = hooks.filePath("kill-at.sh");
    vtest::writeFile(killer, "unset BASH_ENV\n"
                             "vude_step=0\n"
                             "trap 'vude_step=$((vude_step + 1)); "
                             "[ \"$vude_step\" -eq \"$VUDE_KILL_AT\" ] && kill -KILL $$' DEBUG\n");
    QSet<QString> installed;
    int killedBeforeEnd = 0;
    bool ranToItsEnd = false;
    for (int step = 1; step <= 400 && !ranToItsEnd; ++step) {
        SCOPED_TRACE(step);
        FakeInstall install;
        const QString newTree = install.stageNewTree();
        ScriptRun script;
        script.environment = {{"BASH_ENV", killer}, {"VUDE_KILL_AT", QString::number(step)}};
        ranToItsEnd = script.run(install, newTree, endedProcess()) == 0;
        if (!ranToItsEnd) {
            ASSERT_EQ(script.process.exitStatus(), QProcess::CrashExit) << qPrintable(script.output);
            ++killedBeforeEnd;
        }
        const QString version = FakeInstall::wholeTreeVersion(install.root());
        ASSERT_FALSE(version.isEmpty()) << "no whole tree at the installed path";
        installed << version;
        Vude::RemoveInstallLeftovers(install.root());
        EXPECT_EQ(install.parentEntries(), QStringList{"kivVorel"});
        EXPECT_EQ(FakeInstall::wholeTreeVersion(install.root()), version);
    }
    EXPECT_TRUE(ranToItsEnd);
    EXPECT_GE(killedBeforeEnd, 20);
    EXPECT_EQ(installed, (QSet<QString>{"1.3.1", "1.3.2"}));
}

TEST(InstallScript, ANewProgramThatDoesNotTakeItsLockIsRolledBack)
{
    FakeInstall install;
    const QString newTree = install.stageNewTree("1.3.2", true);
    ScriptRun script;
    EXPECT_EQ(script.run(install, newTree, endedProcess()), 1) << qPrintable(script.output);
    ASSERT_TRUE(vtest::waitUntil([&] { return install.records().size() == 2; }));
    EXPECT_EQ(install.records(), (QStringList{"1.3.2 --vude-success " + kVersionArg, "1.3.1 --vude-fail"}));
    EXPECT_EQ(install.installedStrings(), "kivVorel 1.3.1\n");
    EXPECT_TRUE(QFileInfo::exists(newTree + "/bin/kivVorel"));
    EXPECT_EQ(install.parentEntries(), (QStringList{install.stagingName(), "kivVorel"}));
}

TEST(InstallScript, AProgramThatNeverEndsChangesNothing)
{
    FakeInstall install;
    const QString newTree = install.stageNewTree();
    ScriptRun script;
    EXPECT_EQ(script.run(install, newTree, qint64(::getpid()), 0), 1);
    EXPECT_TRUE(script.output.contains("it never quit"));
    EXPECT_TRUE(install.records().isEmpty());
    EXPECT_EQ(install.installedStrings(), "kivVorel 1.3.1\n");
}

// As an unprivileged user (the tests run as root in CI): the installed tree
// may be moved, but the new one cannot be moved out of a folder the user may
// not write, so the exchange fails and changes nothing. The old tree starts
// with --vude-fail.
TEST(InstallScript, AFailedExchangeLeavesTheOldTreeAndStartsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Every folder on the way must be open to that user: not the test's
    // private temporary folder.
    FakeInstall install("/tmp/vorel-install-XXXXXX");
    const QString newTree = install.stageNewTree();
    const QString shared = install.base.filePath("shared");
    QDir().mkpath(shared);
    const QString script = shared + "/vude_updater.sh";
    vtest::writeFile(script, Vude::UpdateInitiater::ScriptText().toUtf8(), vtest::kExecutable);
    const QString tool = shared + "/vorelRestarter"; // as the program copies it
    ASSERT_TRUE(QFile::copy(VOREL_RESTARTER, tool));
    QFile::setPermissions(tool, vtest::kExecutable);
    const auto sh = [](const QString& command) { return QProcess::execute("/bin/sh", {"-c", command}); };
    // The staging folder may be read by that user, not written.
    ASSERT_EQ(sh(QString("chmod 0755 '%1' '%5' && chmod 1777 '%2' '%3' && chown -R 65534:65534 '%4'")
                     .arg(install.base.path(), install.parent(), shared, install.root(), install.staging)),
              0);
    const QString record = shared + "/record.txt";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VUDE_STUB_RECORD", record);
    env.insert("VUDE_STUB_LOCK", shared + "/kivVorel.lock");
    env.insert("VUDE_STUB_HOLD", "1");
    process.setProcessEnvironment(env);
    process.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", script,
                              install.root(), newTree, "kivVorel", kVersionArg, QString::number(endedProcess()),
                              shared + "/kivVorel.lock", shared, install.staging, "10", "10", tool});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 1) << qPrintable(output);
    EXPECT_TRUE(output.contains("Could not move in new application")) << qPrintable(output);
    ASSERT_TRUE(vtest::waitUntil([&] { return !vtest::readFile(record).isEmpty(); }));
    EXPECT_EQ(QString::fromUtf8(vtest::readFile(record)), "1.3.1 --vude-fail\n");
    EXPECT_EQ(install.installedStrings(), "kivVorel 1.3.1\n");
    EXPECT_EQ(install.parentEntries(), (QStringList{install.stagingName(), "kivVorel"}));
}

TEST(UpdateInitiater, StartsTheFixedScriptWithItsValuesAsArguments)
{
    FakeInstall install;
    const QString newTree = install.stageNewTree();
    Vude::UpdateInitiater initiater;
    initiater.ReplacementAppFolder = newTree;
    initiater.ReplacementExecutableName = "kivVorel";
    initiater.InstalledRoot = install.root();
    initiater.LockFile = install.lock();
    initiater.StagingFolder = install.staging;
    QString program;
    QStringList arguments;
    initiater.StartDetached = [&](const QString& p, const QStringList& a, const QString&) {
        program = p;
        arguments = a;
        return true;
    };
    initiater.RunScript();
    ASSERT_EQ(program, "/bin/bash");
    const QString folder = initiater.ScriptFolder();
    EXPECT_EQ(arguments, (QStringList{folder + "/vude_updater.sh", install.root(), newTree, "kivVorel", kVersionArg,
                                      QString::number(::getpid()), install.lock(), folder, install.staging, "60",
                                      "30", folder + "/vorelRestarter"}));
    // The swapping program is the installed tree's, copied out of both trees.
    EXPECT_EQ(vtest::readFile(arguments.last()), vtest::readFile(install.restarter()));
    EXPECT_TRUE(QFileInfo(arguments.last()).isExecutable());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFileInfo(folder).permissions() & others); // a private folder
    EXPECT_EQ(vtest::readFile(arguments[0]), Vude::UpdateInitiater::ScriptText().toUtf8());
    Vude::DeleteRecursive(folder);
}

// The script, as the program starts it, holds the standard descriptors and
// its own file alone, none that the program held without close-on-exec (a
// socket pair, as the web engine's link to its helpers, and a plain file):
// a copy that lived on in the script and in the new program it starts would
// keep those helpers running. It then installs the new tree as ever.
TEST(UpdateInitiater, TheScriptGetsNoDescriptorOfTheProgramAndInstalls)
{
    FakeInstall install;
    Vude::UpdateInitiater initiater;
    initiater.ReplacementAppFolder = install.stageNewTree();
    initiater.ReplacementExecutableName = "kivVorel";
    initiater.InstalledRoot = install.root();
    initiater.LockFile = install.lock();
    initiater.StagingFolder = install.staging;
    // The program the script waits for.
    QProcess program;
    program.start("/bin/sleep", {"30"});
    ASSERT_TRUE(program.waitForStarted());
    initiater.ProcessId = program.processId();
    qputenv("VUDE_STUB_RECORD", install.record().toLocal8Bit());
    qputenv("VUDE_STUB_LOCK", install.lock().toLocal8Bit());
    qputenv("VUDE_STUB_HOLD", "1");
    const auto unset = qScopeGuard([] {
        qunsetenv("VUDE_STUB_RECORD");
        qunsetenv("VUDE_STUB_LOCK");
        qunsetenv("VUDE_STUB_HOLD");
    });
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = ::open(QFile::encodeName(install.base.filePath("held.txt")).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);

    initiater.RunScript();
    const QString script = initiater.ScriptFolder() + "/vude_updater.sh";
    // The script while it waits for the program: its descriptors. (Its
    // subshells run under its name too; their parent is the script.)
    const auto runsTheScript = [&](const QString& pid) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').value(1) == script.toLocal8Bit();
    };
    const auto parentOf = [](const QString& pid) {
        QFile stat("/proc/" + pid + "/stat");
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        return QString::fromLatin1(text.mid(text.lastIndexOf(')') + 2).split(' ').value(1));
    };
    QString scriptPid;
    ASSERT_TRUE(vtest::waitUntil([&] {
        for (const QString& pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs))
            if (runsTheScript(pid) && !runsTheScript(parentOf(pid)))
                scriptPid = pid;
        return !scriptPid.isEmpty();
    }));
    const auto descriptors = [&] {
        QStringList held;
        const QString fds = "/proc/" + scriptPid + "/fd";
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName(fds + "/" + fd).constData(), target, sizeof target);
            held << fd + " " + QString::fromLocal8Bit(target, length > 0 ? int(length) : 0);
        }
        held.sort();
        return held;
    };
    // Between two looks at the program the script has a pipe of its own
    // open for a moment; what it holds all along is the set below.
    const QStringList expected{"0 /dev/null", "1 /dev/null", "2 " + initiater.ScriptFolder() + "/vude_updater.log",
                               "255 " + script};
    QStringList held;
    EXPECT_TRUE(vtest::waitUntil([&] { return (held = descriptors()) == expected; }, 5000)) << qPrintable(held.join(", "));
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(file);

    program.kill();
    program.waitForFinished();
    ASSERT_TRUE(vtest::waitUntil([&] { return !install.records().isEmpty(); }));
    EXPECT_EQ(install.records(), QStringList{"1.3.2 --vude-success " + kVersionArg});
    EXPECT_TRUE(vtest::waitUntil([&] { return install.parentEntries() == QStringList{"kivVorel"}; }));
    EXPECT_EQ(install.installedStrings(), "kivVorel 1.3.2\n");
}

TEST(UpdateInitiater, WithoutTheSwappingProgramNothingStartsAndTheUserIsTold)
{
    vtest::LogCapture log;
    FakeInstall install;
    Vude::UpdateInitiater initiater;
    initiater.ReplacementAppFolder = install.stageNewTree();
    ASSERT_TRUE(QFile::remove(install.restarter()));
    initiater.InstalledRoot = install.root();
    initiater.LockFile = install.lock();
    bool started = false;
    QString told;
    initiater.StartDetached = [&](const QString&, const QStringList&, const QString&) { return started = true; };
    initiater.MessageBox = [&](const QString& text) { told = text; };
    initiater.RunScript();
    EXPECT_FALSE(started);
    EXPECT_TRUE(told.contains("Could not complete update")) << qPrintable(told);
    EXPECT_FALSE(QFileInfo::exists(initiater.ScriptFolder()));
    EXPECT_EQ(FakeInstall::wholeTreeVersion(install.root()), "1.3.1");
}

TEST(UpdateInitiater, AWithdrawnOrMissingReplacementStartsNothing)
{
    vtest::LogCapture log;
    FakeInstall install;
    for (bool cancelled : {true, false}) {
        Vude::UpdateInitiater initiater;
        initiater.ReplacementAppFolder = cancelled ? install.stageNewTree() : install.base.filePath("gone");
        if (cancelled)
            initiater.Cancel();
        bool started = false;
        initiater.StartDetached = [&](const QString&, const QStringList&, const QString&) { return started = true; };
        initiater.RunScript();
        EXPECT_FALSE(started);
        EXPECT_TRUE(initiater.ReplacementAppFolder.isEmpty());
        EXPECT_TRUE(initiater.ScriptFolder().isEmpty());
    }
    EXPECT_EQ(log.count("No replacementAppFolder", QVLog::Failure), 2);
}

} // namespace
