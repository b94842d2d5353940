// Prints: digest throughput of a 200 MB archive, the longest main-loop stall
// while the digest and the unpacking run on their worker threads, and the
// time from releasing a prepared installation to the new program holding its
// lock (the fake tree's stub program). Goals: >= 400 MB/s, < 50 ms, <= 3 s.
#include "tools/quenta-fake/FakeFiles.h"
#include "updater/InstallStaging.h"
#include "updater/UpdateInitiater.h"
#include "updater/Vude.h"
#include "updater/ZipShell.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <random>
#include <thread>

namespace {

// QFile::open does not create folders, so the parents are made first and callers can name paths
// such as root + "/share/kivVorel/x" directly. The owner's execute bit is added to the existing
// permissions only for programs.
void write(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner);
}

// Runs work on a thread of its own while the main loop ticks every 2 ms;
// returns the longest gap between ticks.
qint64 longestStall(const std::function<void(std::function<void()> done)>& start)
{
    QElapsedTimer clock;
    clock.start();
    // last begins at 0, the clock's start, so time that start itself blocks this thread counts in
    // the first gap. Ticks at 2, 4 and 31 ms give gaps of 2, 2 and 27, and the result is 27.
    qint64 last = 0, worst = 0;
    bool finished = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start(2);
    // finished is a plain bool on this stack, so done must run on this thread and before this
    // function returns.
    start([&] { finished = true; });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // 200 MB of hardly compressible content in a handful of files.
    std::mt19937_64 random(7);
    QList<quentafake::ArchiveEntry> entries{{"kivVorel-2.0/", {}, false, 040755}};
    for (int i = 0; i < 8; ++i) {
        // 25,000,000 bytes are exactly 3,125,000 words of 8 bytes, so the loop overwrites the
        // whole uninitialized buffer; a size not divisible by 8 would leave a tail unset. Eight
        // such files make the 200 MB.
        QByteArray data(25 * 1000 * 1000, Qt::Uninitialized);
        auto* words = reinterpret_cast<quint64*>(data.data());
        for (qsizetype w = 0; w < data.size() / 8; ++w)
            words[w] = random();
        entries << quentafake::ArchiveEntry{"kivVorel-2.0/share/kivVorel/data" + QByteArray::number(i), data, false,
                                            0100644};
    }
    const QString archive = dir.filePath("update.zip");
    write(archive, quentafake::makeArchive(entries));
    // Counted in units of 1,000,000 bytes of the archive on disk; both the digest and the unpack
    // rate divide this figure.
    const double megabytes = QFileInfo(archive).size() / 1e6;

    QElapsedTimer timer;
    timer.start();
    QString digest;
    const qint64 digestStall = longestStall([&](std::function<void()> done) {
        // done is copied because the parameter is gone once this lambda returns, while the
        // detached thread still needs it. The locals taken by reference stay alive, as
        // longestStall returns only after done has run.
        std::thread([&, done] {
            digest = Vude::HashOfFile(archive);
            // Queued to the application object, done runs on the main thread after digest is
            // written, so digest is read only once it is complete.
            QMetaObject::invokeMethod(&app, done, Qt::QueuedConnection);
        }).detach();
    });
    const double digestSeconds = timer.nsecsElapsed() / 1e9;

    Vude::ZipShell shell;
    shell.ExecuteMode = Vude::ZipShell::Mode::Asynchronous;
    timer.restart();
    const qint64 unpackStall = longestStall([&](std::function<void()> done) {
        // Both outcomes end the wait, since a failed unpacking would otherwise keep longestStall
        // looping. They are connected before Decompress so that neither signal is missed.
        QObject::connect(&shell, &Vude::ZipShell::DecompressCompleted, done);
        QObject::connect(&shell, &Vude::ZipShell::Error, done);
        shell.Decompress(archive, dir.filePath("out"));
    });
    const double unpackSeconds = timer.nsecsElapsed() / 1e9;

    // The swap on a fake tree.
    const QString root = dir.filePath("opt/kivVorel");
    write(root + "/bin/kivVorel", quentafake::update::stubProgram("1.3.1"), true);
    write(root + "/share/kivVorel/x", "old");
    const QString staging = Vude::MakeStagingFolder(root);
    write(dir.filePath("small.zip"), quentafake::update::archive(quentafake::update::ArchiveKind::Valid, "1.3.2"));
    Vude::ZipShell::Extract(dir.filePath("small.zip"), staging, {});
    const QString record = dir.filePath("record.txt");
    // Child processes inherit the environment, so these are set before RunScript.
    qputenv("VUDE_STUB_RECORD", record.toLocal8Bit());
    qputenv("VUDE_STUB_LOCK", dir.filePath("kivVorel.lock").toLocal8Bit());
    qputenv("VUDE_STUB_HOLD", "1");
    QProcess ended;
    ended.start("/bin/true");
    ended.waitForStarted();
    // The id is read while QProcess still holds it, as processId returns 0 after the end. The
    // initiater thus gets the id of a process that has already ended, not that of this running
    // bench.
    const qint64 endedPid = ended.processId();
    ended.waitForFinished();
    Vude::UpdateInitiater initiater;
    initiater.ReplacementAppFolder = staging + "/kivVorel-1.3.2";
    initiater.ReplacementExecutableName = "kivVorel";
    initiater.InstalledRoot = root;
    initiater.LockFile = dir.filePath("kivVorel.lock");
    initiater.StagingFolder = staging;
    initiater.ExchangeTool = VOREL_RESTARTER;
    initiater.ProcessId = endedPid;
    timer.restart();
    initiater.RunScript();
    // The script folder's disappearance marks the end of the swap, seen to within about 5 ms;
    // after 20 s the wait gives up and the log left in that folder is printed.
    while (QFileInfo::exists(initiater.ScriptFolder()) && timer.elapsed() < 20000)
        QThread::msleep(5);
    const double swapSeconds = timer.nsecsElapsed() / 1e9;
    if (QFileInfo::exists(initiater.ScriptFolder())) {
        QFile log(initiater.ScriptFolder() + "/vude_updater.log");
        log.open(QIODevice::ReadOnly);
        std::printf("the swap did not finish:\n%s\n", log.readAll().constData());
    }

    std::printf("archive            %8.1f MB\n", megabytes);
    std::printf("digest             %8.1f MB/s  (%s)\n", megabytes / digestSeconds, qPrintable(digest.left(8)));
    std::printf("digest stall       %8lld ms\n", static_cast<long long>(digestStall));
    std::printf("unpack             %8.1f MB/s  (status %d)\n", megabytes / unpackSeconds, shell.ExitCode());
    std::printf("unpack stall       %8lld ms\n", static_cast<long long>(unpackStall));
    std::printf("release to swapped %8.2f s\n", swapSeconds);
    // The wait comes before the return because dir's destructor deletes the folder holding the
    // lock file and the installed tree.
    QThread::sleep(1); // the stub lets its lock go
    return 0;
}
