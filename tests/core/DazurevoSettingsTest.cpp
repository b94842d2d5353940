/*
 * Checks the settings store, which keeps name and value pairs in memory and mirrors them in a
 * small XML file. Tests drive it through its constructor, its typed and untyped getters and
 * setters, Load, Save and Erase, then compare the values in memory with the file as read by an
 * independent XML parser. The constructor already loads, so signal spies attached afterwards see
 * just the later calls. Further tests cover the table of keys and the failure paths: damaged
 * files, a folder that does not exist and a file size limit.
 */
#include "QtPrinters.h"
#include "core/DazurevoSettings.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// A file that cannot be opened reads as empty bytes. Where the result serves as a reference, as in
// the file size test, it is therefore first asserted not to be empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The file's settings as (element name, namestring, valuestring), root first.
QList<QStringList> parse(const QString& path)
{
    QList<QStringList> out;
    QXmlStreamReader xml(readAll(path));
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // The root has depth 1 and its direct children depth 2. Elements nested deeper are
            // counted, so that the depth stays right, but give no row.
            ++depth;
            QStringList row{xml.name().toString()};
            for (const auto& a : xml.attributes())
                row << a.name().toString() + "=" + a.value().toString();
            if (depth <= 2)
                out << row;
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // Reported as a test failure and not through the result, so a malformed file fails the test
    // even where the rows read so far match.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts in its own empty
// directory and no settings file carries over.
class Settings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("vorelPrefs"); }
};

} // namespace

// Defaults come from the one table of keys: a read stores the default only
// for the keys the table marks so; "only when present" keys and keys the
// program does not have are never created by reading them.
TEST_F(Settings, FirstUseCreatesAnEmptyFileAndTheTableDecidesWhatAReadStores)
{
    DazurevoSettings store{QFileInfo(path())};
    EXPECT_TRUE(store.Values.isEmpty());
    // The file exists right after construction, with a root element and no settings.
    EXPECT_EQ(parse(path()), QList<QStringList>({{"settings"}}));

    EXPECT_EQ(store.GetValue("SortLibrary").toString(), "False");
    EXPECT_FALSE(store.Get(Pref::SortVorelPrograms));
    EXPECT_EQ(store.Get(Pref::Serial), "");
    EXPECT_EQ(store.Get(Pref::LogWinW), 0.0); // the empty text, stored
    // This read and the next two use keys of the table whose defaults are not stored, and the
    // fourth a key the table lacks. None of the four may appear in the file below.
    EXPECT_FALSE(store.Get(Pref::DontShowDisclaimer));
    EXPECT_FALSE(store.Get(Pref::MustLoadDatabase));
    EXPECT_EQ(store.Get(Pref::UserLocale), "");
    EXPECT_EQ(store.GetValue("NotAKeyOfTheProgram").toString(), "");
    // Rows come in the order of their names, not of the reads: SortLibrary was read first but is
    // written third. The names are those of the file, so the constant LogWinW appears as
    // "LogWinw".
    EXPECT_EQ(parse(path()), QList<QStringList>({{"settings"},
                                                 {"setting", "namestring=LogWinw", "valuestring="},
                                                 {"setting", "namestring=Serial", "valuestring="},
                                                 {"setting", "namestring=SortLibrary", "valuestring=False"},
                                                 {"setting", "namestring=SortVorelPrograms", "valuestring=False"}}));
}

// Typed values read the same in the run that stores them and after a load.
TEST_F(Settings, TypedKeysReadTheSameBeforeAndAfterALoad)
{
    DazurevoSettings store{QFileInfo(path())};
    store.Set(Pref::DontShowDelete, true);
    store.Set(Pref::MainWinX, -12.5);
    store.Set(Pref::LogWinH, 700);
    store.Set(Pref::Serial, QStringLiteral("V-0042"));
    // Pass 0 reads the values as they were set; the Load at its end replaces them with what the
    // file holds, and pass 1 must read the same from that.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_TRUE(store.Get(Pref::DontShowDelete));
        EXPECT_EQ(store.Get(Pref::MainWinX), -12.5);
        EXPECT_EQ(store.Get(Pref::LogWinH), 700.0);
        EXPECT_EQ(store.Get(Pref::Serial), "V-0042");
        store.Load();
    }
    // Untyped access shows the stored form: a boolean is the text "True" in the file, with a
    // capital letter.
    EXPECT_EQ(store.GetValue("DontShowDelete").toString(), "True");
}

TEST(PreferenceKeys, EveryKeyOnceWithADefaultOfItsType)
{
    QSet<QString> names;
    // Walks the table itself, so a new row is checked without being named here.
    for (const Pref::Row& row : Pref::kTable) {
        const QString name = QString::fromLatin1(row.Name);
        EXPECT_FALSE(names.contains(name)) << row.Name;
        names << name;
        // Compares addresses, not contents: the lookup has to return this very row, which a second
        // row of the same name would prevent.
        EXPECT_EQ(Pref::Find(name), &row);
        const QString def = QString::fromLatin1(row.Default);
        if (row.ValueType == Pref::Type::Boolean) {
            EXPECT_TRUE(def == "True" || def == "False") << row.Name;
        } else if (row.ValueType == Pref::Type::Number) {
            EXPECT_TRUE(def.isEmpty()) << row.Name; // a missing number reads as 0
        }
    }
    // The count has to be changed together with the table when a key is added or dropped.
    EXPECT_EQ(names.size(), 20);
    // The name in the file can differ from that of the constant: MainWinX is stored under "x".
    EXPECT_EQ(Pref::Find("x"), Pref::Find(Pref::MainWinX));
    EXPECT_EQ(Pref::Find("nothing"), nullptr);
}

TEST_F(Settings, RoundTripInTheXmlForm)
{
    {
        // The inner block ends the first store before the file is examined and loaded by a second
        // one.
        DazurevoSettings store{QFileInfo(path())};
        store.SetValue("UserLocale", "de_DE");
        store.SetValue("SortVorelPrograms", true);
        store.SetValue("LogWinx", 120);
        store.SetValue("Ratio", 0.1);
        // Holds the characters that XML must escape in an attribute, a non-ASCII letter and a tab.
        // A tab written raw would come back as a space, because XML readers normalise white space
        // in attributes.
        store.SetValue("Odd", QString::fromUtf8("a<b>&\"c' ü\tx"));
        // In memory the value keeps the type it was set with. After a load it is the text "True",
        // which is why ToBool is tried on the loaded value further down.
        EXPECT_EQ(store.Values.value("SortVorelPrograms").typeId(), QMetaType::Bool);
    }
    EXPECT_EQ(parse(path()),
              QList<QStringList>({{"settings"},
                                  {"setting", "namestring=LogWinx", "valuestring=120"},
                                  {"setting", "namestring=Odd", QString::fromUtf8("valuestring=a<b>&\"c' ü\tx")},
                                  {"setting", "namestring=Ratio", "valuestring=0.1"},
                                  {"setting", "namestring=SortVorelPrograms", "valuestring=True"},
                                  {"setting", "namestring=UserLocale", "valuestring=de_DE"}}));

    DazurevoSettings again{QFileInfo(path())};
    EXPECT_EQ(again.Values.value("SortVorelPrograms").toString(), "True");
    EXPECT_TRUE(DazurevoSettings::ToBool(again.Values.value("SortVorelPrograms")));
    EXPECT_EQ(again.Values.value("Ratio").toDouble(), 0.1);
    EXPECT_EQ(again.Values.value("Odd").toString(), QString::fromUtf8("a<b>&\"c' ü\tx"));
    // Saving what was just loaded must give the same bytes, so the order, the escaping and the
    // number format do not drift from one run to the next.
    const QByteArray before = readAll(path());
    again.Save();
    EXPECT_EQ(readAll(path()), before);
}

TEST_F(Settings, ReadingAcceptsAnyRootAndElementNamesLaterWins)
{
    // Key A comes twice, first as 1 and then as 2. The store ends with two keys, not three
    // entries, and A holds 2.
    writeAll(path(), "<prefs>\n  <setting namestring=\"A\" valuestring=\"1\"/>\n"
                     "  <other namestring=\"B\" valuestring=\"x\"/>\n"
                     "  <setting namestring=\"A\" valuestring=\"2\"/>\n</prefs>\n");
    DazurevoSettings store{QFileInfo(path())};
    EXPECT_EQ(store.Values.size(), 2);
    EXPECT_EQ(store.Values.value("A").toString(), "2");
    EXPECT_EQ(store.Values.value("B").toString(), "x");
}

TEST_F(Settings, DamagedFileIsSetAsideAndTheStoreGoesOnEmpty)
{
    // The root is never closed, so the parser meets the error after one complete setting. That
    // setting must not survive: the values are expected to be empty, not half loaded. The second
    // content is a file of no bytes, which is no XML document either.
    const QByteArray damaged = "<settings><setting namestring=\"UserLocale\" valuestring=\"de_DE\"/>";
    for (const QByteArray& content : {damaged, QByteArray()}) {
        writeAll(path(), content);
        DazurevoSettings store{QFileInfo(path())};
        QSignalSpy errors(&store, &DazurevoSettings::Error);
        QSignalSpy logs(&store, &DazurevoSettings::Log);
        // Reads the fresh file that the constructor left in place of the damaged one, so this load
        // has nothing to complain about.
        store.Load();
        EXPECT_TRUE(errors.isEmpty()) << "the first load already set the file aside";

        // The constructor's load moved the damaged file aside, unchanged.
        const QString aside = store.LastSetAsidePath();
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_TRUE(aside.startsWith(path() + ".damaged-"));
        EXPECT_EQ(readAll(aside), content);
        EXPECT_TRUE(store.Values.isEmpty());
        EXPECT_EQ(parse(path()), QList<QStringList>({{"settings"}}));
        // Clears the copy, so that the next pass starts without an earlier one beside the settings
        // file.
        QFile::remove(aside);
    }
}

TEST_F(Settings, LoadFailureIsReportedToLogThenError)
{
    DazurevoSettings store{QFileInfo(path())};
    QStringList order;
    QObject::connect(&store, &DazurevoSettings::Log, [&](const QString& t) { order << "log:" + t; });
    QObject::connect(&store, &DazurevoSettings::Error, [&](const QString& t) { order << "error:" + t; });
    // The file is spoilt after construction, so that the failing load is the one below, with both
    // signals already connected.
    writeAll(path(), "not xml");
    store.Load();
    const QString failure = "Could Not Load XML File: " + QDir::toNativeSeparators(path()) + "\n\nError: ";
    qsizetype at = -1;
    for (qsizetype i = 0; i < order.size() && at < 0; ++i)
        if (order[i].startsWith("log:Could Not Load"))
            at = i;
    // Guards the indexing that follows; with no failure logged, at would still be -1.
    ASSERT_GE(at, 0);
    EXPECT_TRUE(order[at].startsWith("log:" + failure));
    // The signal for the user must come directly after the log entry and carry the same text;
    // mid(4) cuts off the four characters "log:".
    EXPECT_EQ(order[at + 1], "error:" + order[at].mid(4));
    EXPECT_EQ(order.first(), "log:Locating Settings File");
    // A failed load still runs to its closing message, since the store goes on with empty values.
    EXPECT_EQ(order.last(), "log:Finished Loading Settings from XMLDocument");
}

TEST_F(Settings, SaveFailureKeepsValuesAndReportsError)
{
    // The folder "missing" is never created, so the file cannot be written. The spy is attached
    // after construction and counts just the save that SetValue starts.
    DazurevoSettings store{QFileInfo(dir.filePath("missing/vorelPrefs"))};
    QSignalSpy errors(&store, &DazurevoSettings::Error);
    store.SetValue("Serial", "123");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0][0].toString().startsWith("Could Not Save XML File: "));
    // The new value stays usable in this run although it never reached the disk.
    EXPECT_EQ(store.Values.value("Serial").toString(), "123");
}

TEST_F(Settings, EraseRemoveAndPresets)
{
    DazurevoSettings store{QFileInfo(path())};
    store.SetValue("A", "1");
    store.SetValue("B", "2");
    store.RemoveSetting("A");
    EXPECT_FALSE(store.HasKey("A"));
    // The three rows are the root, A and B: SetValue wrote both to the file, and removing A has so
    // far changed the memory alone.
    EXPECT_EQ(parse(path()).size(), 3) << "RemoveSetting does not save";

    auto preset = std::make_shared<DazurevoSettings::Dictionary>();
    preset->insert("C", "3");
    preset->insert("D", "4");
    // An empty name is ignored, so no preset can be reached under it.
    store.AddPreset("", preset);
    EXPECT_FALSE(store.HasPreset(""));
    store.AddPreset("p", preset);
    preset->insert("E", "5"); // the preset is kept by reference
    // An unknown name has to be harmless. The next call names D as a key to leave out, while E,
    // added after AddPreset, is still taken over.
    store.LoadPreset("none");
    store.LoadPreset("p", {"D"});
    EXPECT_EQ(store.Values.value("C").toString(), "3");
    EXPECT_EQ(store.Values.value("E").toString(), "5");
    EXPECT_FALSE(store.HasKey("D"));

    // With false the file stays as an empty settings file; with true it is deleted.
    store.Erase(false);
    EXPECT_EQ(parse(path()), QList<QStringList>({{"settings"}}));
    store.Erase(true);
    EXPECT_FALSE(QFile::exists(path()));

    // Erase(true) never deletes a folder of that name.
    QDir(dir.path()).mkdir("folder");
    DazurevoSettings onFolder{QFileInfo(dir.filePath("folder"))};
    onFolder.Erase(true);
    EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
}

// A full disk: the write fails only when the buffer is flushed. The old file
// must stay whole and the failure be reported.
TEST_F(Settings, FailedWriteKeepsTheOldFile)
{
    DazurevoSettings store{QFileInfo(path())};
    store.SetValue("DontShowDisclaimer", "True");
    const QByteArray before = readAll(path());
    ASSERT_FALSE(before.isEmpty());

    QSignalSpy errors(&store, &DazurevoSettings::Error);
    // Files may grow to 16 bytes only: every longer write fails (EFBIG, the
    // signal that would end the process ignored).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. While it is ignored, a write past the limit
    // returns an error that the store can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit and leaves the hard one alone, because an unprivileged process may
    // raise the soft limit again only up to the hard one.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    store.SetValue("Serial", "VS-000001");
    // Limit and signal handler are put back before anything is checked, so the output of a failing
    // check and the later tests are not cut off at 16 bytes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(readAll(path()), before);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"vorelPrefs"}) << "no temporary file left";
}
