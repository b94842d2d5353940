// Faults a user can meet: each ends with a clear message, the program usable
// or cleanly closed, and nothing lost.
#include "Journey.h"

#include "E2eConfig.h"
#include "library/SQLConnection.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <iostream>
#include <unistd.h>

namespace e2e {
namespace {

using Faults = Journey;

// A library file that does not open under the library key (damaged, or
// keyed with another key) is set aside, kept byte for byte, and the seed
// takes its place; the user sees one message and goes on working.
TEST_F(Faults, UnreadableLibraryIsSetAsideAndTheSeedRestored)
{
    const auto damaged = [](const QString& path) {
        QByteArray junk(96 * 1024, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(junk) == junk.size();
    };
    const auto foreignKey = [](const QString& path) {
        SQLConnection db;
        db.Connect(path);
        if (db.SQLiteSetKey("ygi423:a key of someone else") != 0)
            return false;
        db.SQLExecute("CREATE TABLE Programs (ProgramName varchar)");
        db.SQLExecute("INSERT INTO Programs VALUES ('Foreign')");
        return true;
    };
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {{"damaged", damaged}, {"foreign key", foreignKey}};

    const auto seed = libraryPrograms(prefix() + "/share/kivVorel/kivVorel.sqlite");
    ASSERT_TRUE(seed.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dataFolder()).removeRecursively();
        writePrefs({{"DontShowDisclaimer", "True"}});
        ASSERT_TRUE(c.make(libraryFile()));
        const QByteArray before = digest(libraryFile());

        Program program(*this);
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(answerMessage(program, "Return", QString("the message about the %1 library").arg(c.name)));
        ASSERT_TRUE(waitForStartUpRequests());

        // Kept under another name in the data folder, never deleted.
        QStringList kept;
        for (const QFileInfo& f : QDir(dataFolder()).entryInfoList(QDir::Files))
            if (f.absoluteFilePath() != libraryFile() && digest(f.absoluteFilePath()) == before)
                kept << f.fileName();
        ASSERT_EQ(kept.size(), 1) << "the unreadable library is kept";
        EXPECT_TRUE(logHas("The library file could not be read and was moved to " + dataFolder() + "/" + kept[0]));
        EXPECT_EQ(libraryPrograms(), seed) << "the seed took its place";

        EXPECT_TRUE(program.mainWindow().has_value());
        EXPECT_FALSE(program.messageWindow().has_value()) << "one message only";
        quitProgram(program);
        EXPECT_EQ(logCount("The library file could not be read and was moved to " + dataFolder() + "/" + kept[0]), 1);
    }
}

// The service drops the connection while the library content downloads:
// the failure is logged and Retry offered; nothing is left half written
// (no new file in the data folder or the temporary folder, the library
// still opens with all its programs); Retry once the service answers again
// completes the sync.
TEST_F(Faults, ServiceLostDuringTheDownloadLeavesNoPartialFile)
{
    const qint64 seedVersion = libraryVersion(seedLibrary());
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    const auto files = [this](const QString& folder) {
        QStringList names;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // The program's trusted-authority bundle for the test service lives
        // in the temporary folder for the run (checked to be gone below).
        while (it.hasNext())
            if (const QString name = it.next();
                !QFileInfo(name).fileName().startsWith("kiv vorel Log ") && !name.contains("/vorel-ca-"))
                names << name;
        names.sort();
        return names;
    };
    const QStringList dataBefore = files(dataFolder());
    const QStringList tempBefore = files(tmpDir());
    const auto programsBefore = libraryPrograms();

    ASSERT_TRUE(fake.command("fault program_library drop"));
    ASSERT_TRUE(fake.commandWithFile("answer check_program_library", libraryVersionAnswer(seedVersion + 1)));
    pressUpdateButton(program, 3);
    std::optional<ScreenWindow> question;
    ASSERT_TRUE(waitFor([&] { return (question = program.messageWindow()).has_value(); }, kStep,
                        "the question about the failed download"));
    EXPECT_TRUE(screenshotPainted("download-failed", *question));
    EXPECT_TRUE(logHasRequestFailure("program_library"));
    EXPECT_GE(fake.requests("program_library"), 1);
    EXPECT_EQ(files(dataFolder()).join('\n').toStdString(), dataBefore.join('\n').toStdString());
    EXPECT_EQ(files(tmpDir()).join('\n').toStdString(), tempBefore.join('\n').toStdString());
    EXPECT_EQ(libraryPrograms(), programsBefore);

    ASSERT_TRUE(fake.command("fault * none"));
    keyInto(*question, "Return");
    ASSERT_TRUE(waitForLog("New Database contents saved", kStep));
    ASSERT_TRUE(answerSyncMessages(program));
    const auto programs = libraryPrograms();
    ASSERT_TRUE(programs.has_value());
    for (const QString& name : serviceProgramNames() + *programsBefore)
        EXPECT_TRUE(programs->contains(name)) << name.toStdString();
    quitProgram(program);
    EXPECT_EQ(files(tmpDir()).join('\n').toStdString(), tempBefore.join('\n').toStdString());
    EXPECT_FALSE(QDirIterator(tmpDir(), {"vorel-ca-*"}, QDir::Dirs).hasNext()) << "the CA bundle goes with the run";
}

// The service is down when the program starts: the start-up requests fail
// with the question, the program stays usable, and Retry once the service
// is back issues them again.
TEST_F(Faults, ServiceDownAtStartIsReportedAndRetried)
{
    ASSERT_TRUE(fake.command("listen off"));
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    std::optional<ScreenWindow> question;
    ASSERT_TRUE(waitFor([&] { return (question = program.messageWindow()).has_value(); }, kStart,
                        "the question about the unreachable service"));
    EXPECT_TRUE(screenshotPainted("service-down", *question));
    EXPECT_TRUE(logHasRequestFailure("news"));
    ASSERT_TRUE(fake.command("listen on"));
    keyInto(*question, "Return");
    ASSERT_TRUE(waitFor([&] { return fake.requests("news") >= 1; }, kStep, "the news asked again"));
    quitProgram(program);
}

// A full disk under the data folder: the program starts and closes, the
// library and the preferences stay as they were, and the next start with
// space reads them. Where no small file system can be mounted for the run,
// a preload makes every write below the data folder fail with ENOSPC.
TEST_F(Faults, FullDiskKeepsLibraryAndPreferences)
{
    Program first(*this);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(answerMessage(first, "Return", "the disclaimer"));
    ASSERT_TRUE(waitFor([&] { return logHas("Database Version") && !first.messageWindow(); }, kStart,
                        "the library check"));
    quitProgram(first);
    const QByteArray library = digest(libraryFile());
    const QByteArray preferences = digest(prefsFile());
    const auto programs = libraryPrograms();
    ASSERT_TRUE(programs.has_value());

    extraEnvironment.insert("LD_PRELOAD", QString::fromUtf8(e2econfig::kWriteFailLibrary));
    extraEnvironment.insert("VOREL_E2E_FULL_DIR", dataFolder());
#if defined(__SANITIZE_ADDRESS__)
    // The preload comes before the AddressSanitizer runtime, which would
    // otherwise refuse to start the program.
    const QString asanOptions = qEnvironmentVariable("ASAN_OPTIONS");
    extraEnvironment.insert("ASAN_OPTIONS", asanOptions + (asanOptions.isEmpty() ? "" : ":") +
                                                "verify_asan_link_order=0");
#endif
    Program full(*this);
    ASSERT_TRUE(full.start());
    ASSERT_TRUE(waitFor([&] { return full.mainWindow().has_value(); }, kStart, "the main window on a full disk"));
    screenshot("full-disk");
    // Whatever the program has to say about the disk is answered, then the
    // user quits.
    while (const auto message = full.messageWindow()) {
        keyInto(*message, "Return");
        ASSERT_TRUE(waitFor([&] { return full.messageWindow().value_or(ScreenWindow{}).id != message->id; }, kStep,
                            "the message to close"));
    }
    quitProgram(full);
    EXPECT_EQ(digest(libraryFile()), library);
    EXPECT_EQ(digest(prefsFile()), preferences);

    extraEnvironment.remove("LD_PRELOAD");
    extraEnvironment.remove("VOREL_E2E_FULL_DIR");
    extraEnvironment.remove("ASAN_OPTIONS");
    Program next(*this);
    ASSERT_TRUE(startProgram(next));
    EXPECT_FALSE(next.messageWindow().has_value()) << "the preferences were read: no disclaimer";
    EXPECT_EQ(libraryPrograms(), programs);
    EXPECT_EQ(logCount("The library file could not be read and was moved to ", true), 0);
    quitProgram(next);
}

// Where the web engine cannot start (as root with its sandbox on, which
// would end the whole program, or its module missing from the installed
// tree), the web pages fail as a page that cannot load does, the user is
// told why once, and the program goes on and closes cleanly. Without the
// picture module the icons stay empty and the user is told that once too.
TEST_F(Faults, WithoutAWorkingWebEngineThePagesFailAndTheUserIsToldOnce)
{
    const QString stripped = scratch() + "/stripped";
    ASSERT_EQ(QProcess::execute("cp", {"-a", prefix(), stripped}), 0);
    int removed = 0;
    for (QDirIterator it(stripped, {"libVorelWebEngine.so", "libVorelSvg.so"}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        removed += QFile::remove(it.next());
    ASSERT_EQ(removed, 2);
    const struct {
        const char* name;
        QString tree;
        bool sandboxOn;
    } cases[] = {{"as root with the sandbox on", prefix(), true}, {"without the modules", stripped, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sandboxOn && ::geteuid() != 0) {
            std::cout << "skipped (not root): " << c.name << std::endl;
            continue;
        }
        removedEnvironment = c.sandboxOn ? QStringList{"QTWEBENGINE_DISABLE_SANDBOX"} : QStringList{};
        writePrefs({{"DontShowDisclaimer", "True"}});
        Program program(*this);
        ASSERT_TRUE(program.start({}, c.tree));
        ASSERT_TRUE(waitFor([&] { return program.mainWindow().has_value(); }, kStart, "the main window"));
        if (!c.sandboxOn) {
            ASSERT_TRUE(answerMessage(program, "Return", QString("the notice about the pictures %1").arg(c.name)));
        }
        ASSERT_TRUE(waitForStartUpRequests());

        pressSidebarButton(program, 2);
        ASSERT_TRUE(answerMessage(program, "Return", QString("the notice about the web pages %1").arg(c.name)));
        EXPECT_EQ(logCount("Web engine unavailable: ", true), 1);
        pressSidebarButton(program, 4);
        ASSERT_TRUE(waitFor([&] { return logCount("RuntimeException -1: The web view is not available", true) == 2; },
                            kStep, "the second page failing"));
        EXPECT_FALSE(program.messageWindow().has_value()) << "told once per run";
        EXPECT_TRUE(program.process().running());
        const auto main = program.mainWindow();
        ASSERT_TRUE(main.has_value());
        EXPECT_TRUE(screenshotPainted(QString("no-web-engine-%1").arg(c.name).replace(' ', '-'), *main));
        quitProgram(program);
        EXPECT_TRUE(logHas("App Shutdown"));
    }
    removedEnvironment.clear();
}

} // namespace
} // namespace e2e
