// A library that cannot serve as it is: set aside and kept, the seed in its
// place, one notice, the reason in the log; a damaged page met later in a
// run is told once and sets the library aside at the next start.
#include "LibraryTestSupport.h"

#include "core/LocalizedStrings.h"
#include "WaitUntil.h"

#include <QCryptographicHash>
#include <QDirIterator>

using namespace libtest;

namespace {

constexpr qint64 kPageSize = 4096;

QByteArray sha(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

// Garbles the head of every page from `firstPage` (0-based) on, where its
// b-tree header lies (the codec's stream cipher keeps damage in place).
void damagePages(const QString& path, qint64 firstPage)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    for (qint64 page = firstPage; page * kPageSize < f.size(); ++page) {
        f.seek(page * kPageSize);
        f.write(QByteArray(64, '\x5a'));
    }
}

class LibraryRecoveryTest : public SeededLibraryTest {
protected:
    QString dataFolder() const { return env.dir.appDataPath(); }
    QStringList aside() const
    {
        return QDir(dataFolder()).entryList({"kivVorel.sqlite.unreadable-*"}, QDir::AllEntries | QDir::System);
    }
    int programs(LibraryDatabase& lib) { return lib.SQLDB()->SQLSelect("Select count(*) from Programs").toInt(); }
    int seedPrograms()
    {
        SQLConnection db;
        openRaw(db, env.seedPath(), keyText(kBuildKey));
        return db.SQLSelect("Select count(*) from Programs").toInt();
    }
};

TEST_F(LibraryRecoveryTest, AnUnusableLibraryIsKeptAsideAndTheSeedTakesItsPlace)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        const char* reason; // in the log line
    };
    const Case cases[] = {
        {"empty file", [](const QString& p) { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }, "is empty"},
        {"folder",
         [](const QString& p) {
             ASSERT_TRUE(QDir().mkpath(p));
             QFile f(p + "/inside");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("kept");
         },
         "is not a regular file"},
        {"truncated to half",
         [](const QString& p) {
             ASSERT_TRUE(QFile::copy(libtestconfig::kSeedLibrary, p));
             QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
             QFile f(p);
             ASSERT_TRUE(f.resize(f.size() / 2));
         },
         "is damaged"},
        {"damaged page",
         [](const QString& p) {
             ASSERT_TRUE(QFile::copy(libtestconfig::kSeedLibrary, p));
             QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
             damagePages(p, 5);
         },
         "is damaged"},
        {"marked in an earlier run",
         [](const QString& p) {
             ASSERT_TRUE(QFile::copy(libtestconfig::kSeedLibrary, p));
             QFile marker(p + ".damaged");
             ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
             marker.write("database disk image is malformed");
         },
         "had a damaged page in an earlier run (database disk image is malformed)"},
    };
    const int expected = seedPrograms();
    ASSERT_GT(expected, 0);
    // The opening and its first load (the window's runs on a worker): a file
    // that passes its key but not its page check is found by the load.
    for (const bool background : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(background ? ", loaded in the background" : ", loaded here"));
        LibraryEnv scoped;
        installSeed(scoped);
        QDir().mkpath(scoped.dir.appDataPath());
        c.make(scoped.libraryPath());
        const QFileInfo before(scoped.libraryPath());
        const QByteArray content = before.isFile() ? sha(scoped.libraryPath()) : QByteArray();

        LibraryDatabase::ResetRunStateForTesting();
        LibraryDatabase lib(scoped.host(kBuildKey));
        ASSERT_TRUE(lib.InitDB());
        // Nothing of the library is shown before the user has heard of it,
        // and only the seed's library is shown.
        std::vector<qsizetype> noticesAtLoad;
        QObject::connect(&lib, &LibraryDatabase::LibraryLoaded, [&] { noticesAtLoad.push_back(scoped.notices.size()); });
        if (background) {
            lib.LoadDBDataInBackground();
            ASSERT_TRUE(vtest::waitUntil([&] { return !lib.LoadPending(); }));
        } else {
            lib.LoadDBData();
        }
        EXPECT_EQ(noticesAtLoad, std::vector<qsizetype>{1});
        ASSERT_TRUE(lib.DBVersionTree());
        EXPECT_TRUE(scoped.reported.empty()) << scoped.reported.front().what.toStdString();
        EXPECT_EQ(programs(lib), expected);
        EXPECT_FALSE(QFileInfo::exists(LibraryDatabase::DamageMarkerPath()));

        const QStringList kept =
            QDir(scoped.dir.appDataPath()).entryList({"kivVorel.sqlite.unreadable-*"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(kept.size(), 1);
        const QString keptPath = QDir(scoped.dir.appDataPath()).filePath(kept[0]);
        if (before.isDir())
            EXPECT_TRUE(QFileInfo::exists(keptPath + "/inside"));
        else
            EXPECT_EQ(sha(keptPath), content);
        ASSERT_EQ(scoped.notices.size(), 1);
        EXPECT_TRUE(scoped.notices[0].startsWith(LocalizedStrings::ktit_LibraryReplaced(QString())));
        EXPECT_TRUE(scoped.notices[0].contains(kept[0]));
        const QVLog* why = scoped.findLog("The library file ");
        ASSERT_TRUE(why);
        EXPECT_TRUE(why->TextValue.startsWith(QStringLiteral("The library file ") + c.reason))
            << why->TextValue.toStdString();
        EXPECT_EQ(scoped.countLogs("The library file could not be read and was moved to " + keptPath), 1);
    }
}

TEST_F(LibraryRecoveryTest, ADamagedPageMetLaterIsToldOnceAndSetAsideAtTheNextStart)
{
    auto lib = start();
    ASSERT_TRUE(lib->SQLDB()->isConnected());
    lib->LoadDBData(); // the first load, with the opening's check
    ASSERT_TRUE(env.notices.isEmpty());
    const int expected = programs(*lib);
    // The file is damaged under the running program; the cached pages go.
    damagePages(env.libraryPath(), 2);
    lib->SQLDB()->SQLExecute("PRAGMA shrink_memory");

    lib->LoadDBData();
    EXPECT_THROW(lib->SQLDB()->SQLSelect("Select group_concat(ProgramName) from Programs"), SQLException);
    ASSERT_EQ(env.reported.size(), 1u);
    EXPECT_EQ(env.reported[0].number, 11);
    ASSERT_EQ(env.notices.size(), 1);
    EXPECT_TRUE(env.notices[0].startsWith(LocalizedStrings::ktit_LibraryDamaged(QString())));
    EXPECT_TRUE(QFileInfo::exists(LibraryDatabase::DamageMarkerPath()));
    EXPECT_TRUE(env.findLog("A damaged page of the library was met"));

    // The next start.
    lib.reset();
    LibraryDatabase::ResetRunStateForTesting();
    env.notices.clear();
    lib = start();
    EXPECT_EQ(programs(*lib), expected);
    EXPECT_EQ(aside().size(), 1);
    ASSERT_EQ(env.notices.size(), 1);
    EXPECT_TRUE(env.notices[0].startsWith(LocalizedStrings::ktit_LibraryReplaced(QString())));
    EXPECT_FALSE(QFileInfo::exists(LibraryDatabase::DamageMarkerPath()));
}

} // namespace
