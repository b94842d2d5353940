// A user's journeys through the installed program, from the first start to
// closing, against the simulated device and the fake service.
#include "Journey.h"

#include "tools/quenta-fake/FakeFiles.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>
#include <sys/stat.h>

namespace e2e {
namespace {

// The sidebar's web pages lie on the service, so pointed at the fake service
// the program shows the fake's pages: the website in the embedded view, and
// every other web button its page there, none of them failing.
TEST_F(Journey, SidebarWebPagesAreTheServicesPages)
{
#if defined(__SANITIZE_ADDRESS__)
    // The program starts the web engine here. Two checks are off for it, both
    // for the engine's own (uninstrumented) code, as for the web-view tests:
    // Chromium frees some of its objects through a base class of another
    // size, and keeps its browser-process singletons to the end on purpose.
    const QString asanOptions = qEnvironmentVariable("ASAN_OPTIONS");
    extraEnvironment.insert("ASAN_OPTIONS", asanOptions + (asanOptions.isEmpty() ? "" : ":") +
                                                "new_delete_type_mismatch=0:detect_leaks=0");
#endif
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    pressSidebarButton(program, 2);
    ASSERT_TRUE(waitFor([&] { return fake.requests("/") >= 1; }, kStep, "the website asked for"));
    const auto main = program.mainWindow();
    ASSERT_TRUE(main.has_value());
    // The page: a white sheet with its dark heading at the top left of the view.
    const QPoint view = contentOrigin(*main) + QPoint(125, 0);
    const auto pageShown = [&] {
        const QImage screen = x().screenshot();
        const auto lightness = [&](int dx, int dy) { return screen.pixelColor(view + QPoint(dx, dy)).lightness(); };
        int dark = 0;
        for (int dy = 20; dy < 80; ++dy)
            for (int dx = 20; dx < 200; ++dx)
                dark += lightness(dx, dy) < 100;
        return lightness(600, 500) > 240 && lightness(10, 300) > 240 && dark > 50;
    };
    ASSERT_TRUE(waitFor(pageShown, kStep, "the website shown"));
    screenshot("website");
    for (const auto& [button, path] : {std::pair{3, "/videos/"}, std::pair{4, "/faq/"}, std::pair{6, "/suggestions/"},
                                       std::pair{7, "/contact-us/"}, std::pair{8, "/forum/"}}) {
        pressSidebarButton(program, button);
        ASSERT_TRUE(waitFor([&, path = path] { return fake.requests(path) >= 1; }, kStep,
                            QString("the page %1 asked for").arg(path)));
    }
    ASSERT_TRUE(waitFor(pageShown, kStep, "the last page shown"));
    for (const LogLine& line : log())
        EXPECT_NE(line.location, "MainWindow.Viewer.Error") << line.message.toStdString();
    EXPECT_FALSE(program.messageWindow().has_value());
    quitProgram(program);
}

// First start: the seed library is copied and opens under the library key,
// the disclaimer is shown once and answered with Return, a second start shows
// none.
TEST_F(Journey, FirstStartCopiesTheSeedAndShowsTheDisclaimerOnce)
{
    Program first(*this);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(answerMessage(first, "Return", "the disclaimer"));
    EXPECT_EQ(prefs().value("DontShowDisclaimer"), "True");

    ASSERT_TRUE(waitFor([&] { return logHas("Database Version"); }, kStart, "the library check"));
    ASSERT_TRUE(waitForStartUpRequests());
    const auto seed = libraryPrograms(prefix() + "/share/kivVorel/kivVorel.sqlite");
    const auto copied = libraryPrograms();
    ASSERT_TRUE(seed.has_value() && !seed->isEmpty());
    ASSERT_TRUE(copied.has_value()) << "the library file opens under the library key";
    EXPECT_EQ(*copied, *seed);

    quitProgram(first);

    Program second(*this);
    ASSERT_TRUE(startProgram(second));
    EXPECT_FALSE(second.messageWindow().has_value()) << "the disclaimer comes only once";
    EXPECT_EQ(logCount("The library file could not be read and was moved to ", true), 0);
    quitProgram(second);
}

// The library's tiles are on the window after the first start.
TEST_F(Journey, FirstStartShowsTheLibraryTiles)
{
    writePrefs({{"DontShowDisclaimer", "True"}});
    Program program(*this);
    ASSERT_TRUE(startProgram(program));
    EXPECT_TRUE(waitForLog("Loading Database Data", kStart)) << "the library is read for the tiles";
    EXPECT_TRUE(waitForFirstTile(program).has_value());
    screenshot("library");
    quitProgram(program);
}

// The library is kept current: the service offers a newer library, its
// programs are stored in the library file beside the seed's and the user is
// told. The check is the Update button's right click (all channels).
TEST_F(Journey, NewerLibraryFromTheServiceIsStored)
{
    const qint64 seedVersion = libraryVersion(seedLibrary());
    ASSERT_GT(seedVersion, 0);
    const auto seedPrograms = libraryPrograms(seedLibrary());
    // Up to date at the start: whatever the program checks by itself
    // changes nothing.
    Program program(*this);
    ASSERT_TRUE(startReturning(program));

    ASSERT_TRUE(fake.commandWithFile("answer check_program_library", libraryVersionAnswer(seedVersion + 1)));
    pressUpdateButton(program, 3);
    ASSERT_TRUE(waitForLog("New Database contents saved", kStep));
    ASSERT_TRUE(answerSyncMessages(program));

    EXPECT_EQ(libraryVersion(), seedVersion + 1);
    const auto programs = libraryPrograms();
    ASSERT_TRUE(programs.has_value());
    for (const QString& name : serviceProgramNames() + *seedPrograms)
        EXPECT_TRUE(programs->contains(name)) << name.toStdString();
    // Once more after the reload: the check of every channel, once asked
    // for, fetches the library again when the next check finds it current.
    EXPECT_GE(fake.requests("program_library"), 1);
    quitProgram(program);
}

// The service cannot be reached: the request's failure is logged and one
// question offers Retry or Continue Offline; once the service is back,
// Retry (Return) issues the held request again and the sync completes.
TEST_F(Journey, OfflineServiceIsReportedAndRetryWorksOnceItIsBack)
{
    const qint64 seedVersion = libraryVersion(seedLibrary());
    Program program(*this);
    ASSERT_TRUE(startReturning(program));

    ASSERT_TRUE(fake.command("listen off"));
    ASSERT_TRUE(fake.commandWithFile("answer check_program_library", libraryVersionAnswer(seedVersion + 1)));
    const int checks = fake.requests("check_program_library");
    pressUpdateButton(program, 3);
    std::optional<ScreenWindow> question;
    ASSERT_TRUE(waitFor([&] { return (question = program.messageWindow()).has_value(); }, kStep,
                        "the question about the unreachable service"));
    EXPECT_TRUE(logHasRequestFailure("check_program_library"));
    EXPECT_TRUE(screenshotPainted("offline", *question));

    ASSERT_TRUE(fake.command("listen on"));
    keyInto(*question, "Return");
    ASSERT_TRUE(waitForLog("New Database contents saved", kStep));
    ASSERT_TRUE(answerSyncMessages(program));
    EXPECT_GT(fake.requests("check_program_library"), checks);
    EXPECT_EQ(libraryVersion(), seedVersion + 1);
    const auto programs = libraryPrograms();
    ASSERT_TRUE(programs.has_value());
    for (const QString& name : serviceProgramNames())
        EXPECT_TRUE(programs->contains(name)) << name.toStdString();
    quitProgram(program);
}

// A ZIP archive of a tree under the top folder top/, with extra files.
QByteArray archiveOf(const QString& root, const QByteArray& top, const QList<quentafake::ArchiveEntry>& extra)
{
    QList<quentafake::ArchiveEntry> entries{{top, {}, false, quint32(S_IFDIR | 0755)}};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode))
            return {}; // the installed tree holds no links
        const QByteArray name = top + QDir(root).relativeFilePath(path).toUtf8();
        if (S_ISDIR(st.st_mode)) {
            entries << quentafake::ArchiveEntry{name + '/', {}, false, quint32(st.st_mode)};
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return {};
            entries << quentafake::ArchiveEntry{name, file.readAll(), false, quint32(st.st_mode)};
        }
    }
    for (quentafake::ArchiveEntry entry : extra) {
        entry.name.prepend(top);
        entries << entry;
    }
    return quentafake::makeArchive(entries);
}

// Whether a process runs (a zombie has ended).
bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// The processes descended from pid (its children, theirs, ...).
QList<qint64> descendants(qint64 pid)
{
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        children.insert(fields.value(1).toLongLong(), entry.toLongLong());
    }
    QList<qint64> found;
    QList<qint64> open{pid};
    while (!open.isEmpty())
        for (const qint64 child : children.values(open.takeFirst())) {
            found << child;
            open << child;
        }
    return found;
}

// Update: a newer signed version is offered, the user installs it (Return
// on Install, then on Quit & Install), the program quits, the installation
// script puts the new tree in place of the old one and starts it; the old
// tree goes once the new program runs. The program runs from a copy of the
// installed tree of its own, which the update replaces.
TEST_F(Journey, UpdateIsInstalledAndTheNewProgramStarts)
{
    const QString apps = scratch() + "/apps";
    const QString root = apps + "/kivVorel";
    ASSERT_TRUE(QDir().mkpath(apps));
    ASSERT_EQ(QProcess::execute("cp", {"-a", prefix(), root}), 0);

    // The new version: the installed tree with a marker file, as the last
    // entry, so that the marker is there once the whole tree is unpacked.
    const QByteArray marker = "installed by the update to 1.3.2\n";
    const QByteArray zip = archiveOf(root, "kivVorel-1.3.2/",
                                     {{"share/kivVorel/update-marker.txt", marker, false, quint32(S_IFREG | 0644)}});
    ASSERT_FALSE(zip.isEmpty());
    const QString path = "/files/update/kivVorel-1.3.2.zip";
    // The archive is fetched without the service's credentials; the signed
    // manifest's digest vouches for it.
    ASSERT_TRUE(fake.commandWithFile("file " + path, zip, "open"));
    const QByteArray md5 = QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex();
    // Its release notes are named by an address, and fetched from there.
    const QString notes = "/notes/1.3.2.html";
    ASSERT_TRUE(fake.commandWithFile("file " + notes, "<p>What 1.3.2 brings</p>", "open"));
    ASSERT_TRUE(fake.commandWithFile(
        "manifest", QStringLiteral(R"([{"AppName":"kivVorel","Version":"1.3.2",)"
                                   R"("ReleaseNotes":"%3\n<p>Release notes are loading ...</p>","LinuxBinary64bit":)"
                                   R"({"URL":"%1","Hash":"%2","ExecutableName":"kivVorel"}}])")
                        .arg(fake.url() + path, QString::fromLatin1(md5), fake.url() + notes)
                        .toUtf8()));

    // What an earlier installation killed after its swap leaves: its staging
    // folder, marked by the program, holding the old tree. A folder of the
    // same kind of name without the mark is not the program's.
    const QString leftover = apps + "/.kivVorel-update-k1LLed";
    ASSERT_TRUE(QDir().mkpath(leftover));
    ASSERT_EQ(QProcess::execute("cp", {"-a", prefix(), leftover + "/kivVorel-1.3.0"}), 0);
    QFile mark(leftover + "/.kivVorel-staging");
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.write("kivVorel update staging folder of\n" + QFile::encodeName(QFileInfo(root).canonicalFilePath()) + "\n");
    mark.close();
    const QString unmarked = apps + "/.kivVorel-update-notOurs";
    ASSERT_TRUE(QDir().mkpath(unmarked));

    writePrefs({{"DontShowDisclaimer", "True"}});
    Program program(*this);
    ASSERT_TRUE(program.start({}, root));
    ASSERT_TRUE(waitFor([&] { return program.mainWindow().has_value(); }, kStart, "the main window"));
    ASSERT_TRUE(waitForLog("Database Version", kStart));
    // The start has removed its own leftover, and logged it, and only that.
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(logHas("Removed the leftover of an interrupted update: " + QFileInfo(apps).canonicalFilePath() +
                       "/.kivVorel-update-k1LLed"));
    EXPECT_TRUE(QFileInfo(unmarked).isDir());
    ASSERT_TRUE(QDir(unmarked).removeRecursively());

    // The program looks for a new version by itself once its library is on
    // the window.
    // The window as it is on the screen now (its native window may be made
    // anew meanwhile, so it is looked up again before each use).
    std::optional<ScreenWindow> updateWindow;
    const auto updateWindowShown = [&](Bound bound) {
        return waitFor([&] { return (updateWindow = x().window("Update Available", int(program.pid()))).has_value(); },
                       bound, "the update window");
    };
    ASSERT_TRUE(updateWindowShown(kStart));
    EXPECT_TRUE(waitFor([&] { return fake.requests(notes) == 1; }, kStep, "the release notes' request"));
    EXPECT_TRUE(screenshotPainted("update-offered", *updateWindow));
    ASSERT_TRUE(updateWindowShown(kStep));
    keyInto(*updateWindow, "Return"); // Install Update

    // Ready to install: the new tree unpacked beside the installed one and
    // the downloaded archive gone.
    const auto unpackedMarker = [&] {
        for (const QFileInfo& f : QDir(apps).entryInfoList({".kivVorel-update-*"}, QDir::Dirs | QDir::Hidden))
            if (QFileInfo::exists(f.filePath() + "/kivVorel-1.3.2/share/kivVorel/update-marker.txt"))
                return true;
        return false;
    };
    const auto archiveGone = [&] {
        QDirIterator it(tmpDir(), {"kivVorel-1.3.2.zip"}, QDir::Files, QDirIterator::Subdirectories);
        return !it.hasNext();
    };
    ASSERT_TRUE(waitFor([&] { return unpackedMarker() && archiveGone(); }, kStart, "the new version unpacked"));
    EXPECT_GE(fake.requests(path), 1);
    // The new tree holds this build's binary under the new version's name:
    // the service offers it no more, as it would not offer a program its own
    // version.
    ASSERT_TRUE(fake.commandWithFile("manifest", "[]\n"));
    ASSERT_TRUE(updateWindowShown(kStep));
    EXPECT_TRUE(screenshotPainted("update-ready", *updateWindow));
    ASSERT_TRUE(updateWindowShown(kStep));
    // The old program's own processes (the web engine's helpers, which the
    // update window's notes have started): they must end with it.
    const QList<qint64> helpers = descendants(program.pid());
    keyInto(*updateWindow, "Return"); // Quit & Install

    const int status = program.process().waitForExit(kClose);
    ASSERT_EQ(status, 0) << "the program quits for the installation";
    // The installation starts the new program, which may have begun (and
    // for now ended) its own log by this time: no new run is marked here, so
    // its file stays the newest one of this run rather than one written
    // before the mark.
    EXPECT_TRUE(anyLogHas("App Shutdown"));

    // The new tree in place and its program running; the old tree and the
    // unpacking folder gone.
    qint64 newPid = 0;
    const auto newProgramWindow = [&]() -> std::optional<ScreenWindow> {
        for (const ScreenWindow& w : x().windows())
            if (w.pid > 0 && w.frame.width() >= 800 &&
                QFileInfo(QStringLiteral("/proc/%1/exe").arg(w.pid)).canonicalFilePath() ==
                    QFileInfo(root + "/bin/kivVorel").canonicalFilePath())
                return w;
        return std::nullopt;
    };
    std::optional<ScreenWindow> newWindow;
    ASSERT_TRUE(waitFor([&] { return (newWindow = newProgramWindow()).has_value(); }, kStart,
                        "the new program's window"));
    newPid = newWindow->pid;
    const auto stopStray = qScopeGuard([&] {
        if (processRuns(newPid))
            ::kill(pid_t(newPid), SIGKILL);
    });
    QFile installedMarker(root + "/share/kivVorel/update-marker.txt");
    ASSERT_TRUE(installedMarker.open(QIODevice::ReadOnly));
    EXPECT_EQ(installedMarker.readAll(), marker);
    EXPECT_TRUE(waitFor([&] { return QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
                                     QStringList{"kivVorel"}; },
                        kStart, "the old tree to go"));
    ASSERT_TRUE(waitForLog("Database Version", kStart));
    // While the new program runs, nothing of the old one is left.
    const auto oldProcessesLeft = [&] {
        QList<qint64> left;
        for (const qint64 pid : helpers)
            if (processRuns(pid))
                left << pid;
        return left;
    };
    EXPECT_TRUE(waitFor([&] { return oldProcessesLeft().isEmpty(); }, kStep, "the old program's processes to end"))
        << "of " << helpers.size() << " still running: " << oldProcessesLeft().size();

    // The new program closes as any other.
    ASSERT_TRUE(waitFor([&] { return (newWindow = newProgramWindow()).has_value(); }, kStep,
                        "the new program's window"));
    x().focus(*newWindow);
    x().key("q", "Control_L");
    EXPECT_TRUE(waitFor([&] { return !processRuns(newPid); }, kClose, "the new program to end"));
    EXPECT_TRUE(logHas("App Shutdown"));
    EXPECT_TRUE(lockIsFree());
}

// Closing: "App Shutdown" is logged, the exit status is 0 and the
// single-instance lock is free again.
TEST_F(Journey, ClosingEndsCleanlyAndFreesTheLock)
{
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    EXPECT_FALSE(lockIsFree()) << "the running program holds the lock";
    quitProgram(program);
    EXPECT_TRUE(logHas("App Shutdown"));
    EXPECT_TRUE(lockIsFree());
}

// Closing stores the window's frame.
TEST_F(Journey, ClosingStoresTheFrame)
{
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    const QRect frame = program.mainWindow()->frame;
    quitProgram(program);
    const auto stored = prefs();
    EXPECT_EQ(stored.value("MainWinFrame"), "True");
    EXPECT_EQ(stored.value("w").toDouble(), frame.width());
    EXPECT_GT(stored.value("h").toDouble(), 0);
}

// Closing sends the user's favourites to the service once.
TEST_F(Journey, ClosingSendsTheFavouritesOnce)
{
    // A returning user whose device the program met before (its serial
    // number names the user to the service).
    writePrefs({{"DontShowDisclaimer", "True"}, {"Serial", "SIM0042"}});
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    // Once the library is on the wall the user clicks the star of the first
    // tile's first row.
    const auto header = waitForFirstTile(program);
    ASSERT_TRUE(header.has_value());
    x().click(*header + QPoint(265, 28));
    ASSERT_TRUE(waitFor([&] { return logCount("Favorite Change ", true) == 1; }, kStep, "the favourite stored"));
    const auto favourites = librarySelect("SELECT count(*) FROM Programs WHERE isFavorite");
    ASSERT_TRUE(favourites.has_value());
    EXPECT_EQ(favourites->value(0), "1");
    screenshot("favourite-marked");

    quitProgram(program);
    EXPECT_EQ(fake.requests("add_favorites"), 1);

    // The next run sends them again, once.
    Program again(*this);
    ASSERT_TRUE(startReturning(again));
    quitProgram(again);
    EXPECT_EQ(fake.requests("add_favorites"), 2);
}

} // namespace
} // namespace e2e
