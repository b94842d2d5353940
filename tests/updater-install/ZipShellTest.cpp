// The archive shell on real libzip: what it unpacks, what it refuses, and
// how it reports the end of a run.
#include "InstallTestSupport.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include <QSignalSpy>

#include <sys/stat.h>

namespace {

using quentafake::ArchiveEntry;
using quentafake::makeArchive;
using Vude::ZipShell;

// Puts the bytes into the test's temporary folder as they are, valid archive or not, and returns
// the path. A second call with the same name overwrites the first file, so tests that need several
// archives pass names.
QString writeArchive(const QTemporaryDir& dir, const QByteArray& bytes, const QString& name = "a.zip")
{
    const QString path = dir.filePath(name);
    vtest::writeFile(path, bytes);
    return path;
}

// Type and permission bits of the path itself: lstat does not follow a link, so S_ISLNK can be
// asked of the result. st starts zeroed, so a missing path gives 0 and fails the mode checks
// instead of yielding garbage.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

TEST(ZipShell, UnpacksATreeKeepingExecutableBitsAndDroppingSetuid)
{
    QTemporaryDir dir;
    // The last field is the Unix mode to store. For a link entry the content is the link's target,
    // here libx.so in the same folder.
    const QString archive = writeArchive(dir, makeArchive({
        {"app/", {}, false, S_IFDIR | 0755},
        {"app/bin/tool", "#!/bin/sh\n", true, S_IFREG | 04755},
        {"app/share/readme.txt", "hello", false, S_IFREG | 0644},
        {"app/lib/libx.so", "lib", false, S_IFREG | 0755},
        {"app/lib/libx.so.1", "libx.so", false, S_IFLNK | 0777},
    }));
    const QString out = dir.filePath("out");
    ASSERT_EQ(ZipShell::Extract(archive, out, {}), ZipShell::Ok);
    EXPECT_EQ(vtest::readFile(out + "/app/share/readme.txt"), "hello");
    // The mask 07777 keeps the setuid bit in the comparison: an unpacked 04755 would show up as
    // unequal to 0755, while a mask of 0777 would hide it.
    EXPECT_EQ(modeOf(out + "/app/bin/tool") & 07777, mode_t(0755));
    EXPECT_EQ(modeOf(out + "/app/share/readme.txt") & 0777, mode_t(0644));
    EXPECT_TRUE(S_ISLNK(modeOf(out + "/app/lib/libx.so.1")));
    EXPECT_EQ(QFileInfo(out + "/app/lib/libx.so.1").symLinkTarget(), out + "/app/lib/libx.so");
}

// Each case puts the harmless ok.txt ahead of the bad entry. If entries were checked one at a time
// while unpacking, ok.txt would already be on disk at the refusal, so its absence shows that the
// whole list is checked first. The link "d" points inside the folder and is still refused, because
// d/x.txt would be written through it.
TEST(ZipShell, RefusesEntriesThatLeaveTheFolderBeforeWritingAnything)
{
    struct Case {
        const char* what;
        QList<ArchiveEntry> entries;
        int status;
    } cases[] = {
        {"absolute name", {{"ok.txt", "1"}, {"/tmp/evil.txt", "x"}}, ZipShell::UnsafeEntry},
        {"climbing name", {{"ok.txt", "1"}, {"a/../../evil.txt", "x"}}, ZipShell::UnsafeEntry},
        {"absolute link", {{"ok.txt", "1"}, {"etc", "/etc", false, S_IFLNK | 0777}}, ZipShell::UnsafeEntry},
        {"climbing link", {{"ok.txt", "1"}, {"a/up", "../..", false, S_IFLNK | 0777}}, ZipShell::UnsafeEntry},
        {"entry below a link", {{"ok.txt", "1"}, {"d", "sub", false, S_IFLNK | 0777}, {"d/x.txt", "x"}},
         ZipShell::UnsafeEntry},
        {"device file", {{"ok.txt", "1"}, {"dev", "", false, S_IFCHR | 0644}}, ZipShell::UnsafeEntry},
        {"pipe", {{"ok.txt", "1"}, {"fifo", "", false, S_IFIFO | 0644}}, ZipShell::UnsafeEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString archive = writeArchive(dir, makeArchive(c.entries));
        // Two levels deep, so that an escape would land where the test can see it:
        // a/../../evil.txt below out/inner resolves to out/evil.txt, still inside the temporary
        // folder.
        const QString out = dir.filePath("out/inner");
        EXPECT_EQ(ZipShell::Extract(archive, out, {}), c.status);
        EXPECT_FALSE(QFileInfo::exists(out + "/ok.txt"));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("out/evil.txt")));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("evil.txt")));
    }
}

TEST(ZipShell, CapsEntriesAndBytesAndRejectsDamagedArchives)
{
    QTemporaryDir dir;
    const QByteArray big(300000, 'a'); // deflates to almost nothing
    const QString bomb = writeArchive(dir, makeArchive({{"big.bin", big, true}, {"b2.bin", big, true}}), "bomb.zip");
    ZipShell::Limits small;
    // Each file of 300000 bytes fits under this cap, but together they make 600000, so the refusal
    // shows that the sizes are added up over the archive.
    small.MaxTotalBytes = 400000;
    EXPECT_EQ(ZipShell::Extract(bomb, dir.filePath("o1"), small), ZipShell::LimitExceeded);
    // Back to the defaults, so that the entry cap alone can cause the next refusal: two entries
    // against one allowed.
    small = {};
    small.MaxEntries = 1;
    EXPECT_EQ(ZipShell::Extract(bomb, dir.filePath("o2"), small), ZipShell::LimitExceeded);

    QByteArray damaged = makeArchive({{"a.txt", QByteArray(5000, 'x'), true}});
    // The cut removes the end of the file, where a zip keeps its directory of entries.
    damaged.chop(damaged.size() / 3);
    EXPECT_EQ(ZipShell::Extract(writeArchive(dir, damaged, "d.zip"), dir.filePath("o3"), {}), ZipShell::DamagedArchive);
    EXPECT_EQ(ZipShell::Extract(dir.filePath("missing.zip"), dir.filePath("o4"), {}), ZipShell::DamagedArchive);
}

TEST(ZipShell, AsynchronousRunsReportOnTheMainThreadAndResetTheShell)
{
    vtest::LogCapture log;
    QTemporaryDir dir;
    const QString good = writeArchive(dir, makeArchive({{"kivVorel.app/", {}}, {"kivVorel.app/x", "1"}}), "with blank.zip");
    const QString bad = writeArchive(dir, "not a zip", "bad.zip");
    ZipShell shell;
    // The results now arrive through signals, so the test has to let events run before it looks at
    // the spies.
    shell.ExecuteMode = ZipShell::Mode::Asynchronous;
    QSignalSpy done(&shell, &ZipShell::DecompressCompleted);
    QSignalSpy failed(&shell, &ZipShell::Error);

    shell.Decompress(good, QString()); // next to the archive
    EXPECT_EQ(shell.CurrentOperation(), ZipShell::Operation::Decompressing);
    // Waits for either signal, so a failed run ends the wait at once and the next line tells which
    // one came.
    ASSERT_TRUE(vtest::waitUntil([&] { return done.size() + failed.size() > 0; }));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0][0].toString(), good);
    // With no target folder given, the signal names the folder that was really used, the archive's
    // own.
    EXPECT_EQ(done[0][1].toString(), dir.path());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("kivVorel.app/x")));
    // By the time the signal has been seen the shell is idle and its paths are cleared, which lets
    // the same object take the next run below.
    EXPECT_EQ(shell.CurrentOperation(), ZipShell::Operation::Idle);
    EXPECT_TRUE(shell.ResultFolderItem.isEmpty());
    EXPECT_TRUE(shell.ZipFile.isEmpty());
    EXPECT_EQ(log.count("Error code: 0", QVLog::Info), 1);

    shell.Decompress(bad, dir.filePath("o"));
    ASSERT_TRUE(vtest::waitUntil([&] { return failed.size() == 1; }));
    // The spies keep counting over all runs of this test, so an unchanged 1 means that the bad
    // archive did not also report a completion.
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(log.count("Error code: 1", QVLog::Info), 1);
    EXPECT_EQ(ZipShell::ContentsOf(good), "kivVorel.app");

    // A closed run reports nothing.
    shell.Decompress(good, dir.filePath("closed"));
    shell.Close();
    // Gives a late report the chance to be delivered; without these passes the unchanged counts
    // would prove nothing.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(failed.size(), 1);
}

TEST(ZipShell, AShellThatGoesAwayEndsItsWorkFirst)
{
    // Packing watches no cancel flag: the shell's end waits for it, so the
    // archive is whole once the shell is gone and nothing is reported.
    QTemporaryDir dir;
    // 400 files of 16 KiB, about 6.5 MB in all, give the packing enough work to be still under way
    // when the shell goes out of scope.
    for (int i = 0; i < 400; ++i)
        vtest::writeFile(dir.filePath(QString("src/%1").arg(i)), QByteArray(16384, char('a' + i % 26)));
    const QString archive = dir.filePath("src.zip");
    // Declared outside the inner block because the handlers hold a reference to it and may be
    // called until the shell is destroyed.
    bool reported = false;
    {
        ZipShell shell;
        shell.ExecuteMode = ZipShell::Mode::Asynchronous;
        QObject::connect(&shell, &ZipShell::CompressCompleted, [&] { reported = true; });
        QObject::connect(&shell, &ZipShell::Error, [&] { reported = true; });
        shell.Compress(dir.filePath("src"), QString());
        EXPECT_TRUE(shell.IsRunning());
    }
    // Unpacking is the proof that the archive was finished: a file cut short would be refused, and
    // the count below would miss any source file left out.
    ASSERT_EQ(ZipShell::Extract(archive, dir.filePath("check"), ZipShell::Limits{}), ZipShell::Ok);
    EXPECT_EQ(QDir(dir.filePath("check/src")).entryList(QDir::Files).size(), 400);
    // Delivers what may still be queued, so that a late report would be noticed by the check that
    // follows.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
}

TEST(ZipShell, PackedFoldersUnpackTheSame)
{
    QTemporaryDir dir;
    vtest::writeFile(dir.filePath("Updates/bin/run"), "x", vtest::kExecutable);
    vtest::writeFile(dir.filePath("Updates/notes.txt"), "notes");
    QDir().mkpath(dir.filePath("Out"));
    ZipShell shell;
    // This shell keeps its default mode, in which the call returns with the work done, so ExitCode
    // can be read straight away. The archive takes the folder's name, Updates.zip, and the folder
    // itself becomes its top entry.
    shell.Compress(dir.filePath("Updates"), dir.filePath("Out"));
    ASSERT_EQ(shell.ExitCode(), 0);
    const QString archive = dir.filePath("Out/Updates.zip");
    EXPECT_EQ(ZipShell::ContentsOf(archive), "Updates");
    ASSERT_EQ(ZipShell::Extract(archive, dir.filePath("back"), {}), ZipShell::Ok);
    EXPECT_EQ(vtest::readFile(dir.filePath("back/Updates/notes.txt")), "notes");
    EXPECT_TRUE(QFileInfo(dir.filePath("back/Updates/bin/run")).isExecutable());
}

} // namespace
