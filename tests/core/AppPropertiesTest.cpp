/*
 * Checks how AppProperties makes the data folder, loads and stores the preferences in it, derives
 * locale and fonts, and reports failures. Folder and preferences are set up on first use and then
 * kept, so a test prepares its files or XDG_DATA_HOME before its first call to AppProperties.
 * Failures show up in two places, as a notice held by UserNotice and as a log line caught by
 * LogCapture, and a repeated failure must not add a second one.
 */
#include "QtPrinters.h"
#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "LogCapture.h"
#include "core/UserNotice.h"
#include "TempDataDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class AppPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both classes keep static state, which would otherwise carry over from one test to the
        // next.
        AppProperties::Reset();
        UserNotice::Reset();
    }
    void TearDown() override
    {
        // The data member is destroyed after TearDown(), so this reset still runs while the
        // temporary folder is there.
        AppProperties::Reset();
        UserNotice::Reset();
    }
    vtest::TempDataDir data;
};

void writePrefs(const QString& folder, const QByteArray& xml)
{
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath("vorelPrefs"));
    // A failed ASSERT leaves just this helper; the test that called it goes on, without the file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
}

} // namespace

TEST_F(AppPropertiesTest, DataFolderAndPrefsAreMadeOnFirstUse)
{
    EXPECT_FALSE(QFileInfo::exists(data.appDataPath()));
    DazurevoSettings& prefs = AppProperties::Prefs();
    EXPECT_EQ(AppProperties::DataFolder(), data.appDataPath());
    EXPECT_TRUE(QFileInfo(data.appDataPath()).isDir());
    EXPECT_TRUE(QFileInfo::exists(data.appDataPath() + "/vorelPrefs"));
    EXPECT_EQ(&prefs, &AppProperties::Prefs());
}

TEST_F(AppPropertiesTest, DataFolderIsMadeEvenWhenTheUserDataFolderIsMissing)
{
    const QString missingBase = data.filePath("fresh-account/share");
    // The parent fresh-account is missing too, so the whole path has to be made and not just its
    // last folder.
    qputenv("XDG_DATA_HOME", missingBase.toLocal8Bit());
    EXPECT_EQ(AppProperties::DataFolder(), missingBase + "/com.morv/kivVorel");
    EXPECT_TRUE(QFileInfo(missingBase + "/com.morv/kivVorel").isDir());
}

TEST_F(AppPropertiesTest, WithoutPreferenceTheSystemLocaleIsUsedAndNotStored)
{
    // The suite runs in the C locale on a fresh Debian machine (C.UTF-8):
    // that locale names no language, and the program speaks English there.
    const QString system = QLocale::system().name();
    const AppLocale first = AppProperties::UserLocale();
    EXPECT_EQ(first.identifier(), system == "C" ? QString("en_US") : system);
    EXPECT_FALSE(AppProperties::Prefs().HasKey("UserLocale"));
    EXPECT_EQ(AppProperties::UserLocale(), first);
}

TEST_F(AppPropertiesTest, StoredLocaleDecidesFontsAndTexts)
{
    writePrefs(data.appDataPath(),
               "<settings><setting namestring=\"UserLocale\" valuestring=\"zh_CN\"/></settings>");
    EXPECT_EQ(QString(AppProperties::UserLocale()), "zh_CN");
    EXPECT_EQ(AppProperties::StandardFont(), "Noto Sans SC");
    EXPECT_EQ(AppProperties::BoldFont(), "Noto Sans SC Bold");
    // The language alone picks the font: no region, another region or other letter case gives the
    // same one.
    for (const char* id : {"zh", "zh_TW", "ZH_cn"}) {
        AppProperties::SetUserLocale(id);
        EXPECT_EQ(AppProperties::StandardFont(), "Noto Sans SC") << id;
    }
    AppProperties::SetUserLocale("de_DE");
    EXPECT_EQ(AppProperties::StandardFont(), "Open Sans");
    EXPECT_EQ(AppProperties::BoldFont(), "Open Sans Bold");
    EXPECT_EQ(AppProperties::UserLocale().locale().language(), QLocale::German);

    // Written through at once.
    DazurevoSettings reread{QFileInfo(data.appDataPath() + "/vorelPrefs")};
    // Read from the file by a second object, so the value cannot come from the memory of the
    // first.
    EXPECT_EQ(reread.Values.value("UserLocale").toString(), "de_DE");
}

TEST_F(AppPropertiesTest, WorkerThreadReadsTheSnapshotOnly)
{
    AppProperties::SetUserLocale("he_IL");
    QString seen;
    // The worker writes seen and the test reads it after wait(), which orders the two without a
    // lock.
    QThread* worker = QThread::create([&] { seen = AppProperties::UserLocale(); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(seen, "he_IL");
}

TEST_F(AppPropertiesTest, DamagedPreferencesAreSetAsideWithAWarning)
{
    writePrefs(data.appDataPath(), "<settings><setting namestring=");
    vtest::LogCapture log;
    DazurevoSettings& prefs = AppProperties::Prefs();
    EXPECT_TRUE(prefs.Values.isEmpty());
    // With no value stored, GetValue() answers with the default, here the text False.
    EXPECT_EQ(prefs.GetValue("SortLibrary").toString(), "False");
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.contains("preferences file could not be read", QVLog::Warning));
    const QStringList aside = QDir(data.appDataPath()).entryList({"vorelPrefs.damaged-*"});
    EXPECT_EQ(aside.size(), 1);
}

// "vorelPrefs" replaced by a folder: every store fails; the user is told at
// the first failure of the run, naming the file and why, it is logged, and
// the values stay in memory for the run.
TEST_F(AppPropertiesTest, PreferencesThatCannotBeSavedAreToldOnceAndTheRunGoesOn)
{
    // The subfolder gives the folder in the way some content, so the last check can show that it
    // was not cleared out.
    ASSERT_TRUE(QDir().mkpath(data.appDataPath() + "/vorelPrefs/inside"));
    vtest::LogCapture log;
    DazurevoSettings& prefs = AppProperties::Prefs();
    EXPECT_TRUE(UserNotice::Pending().isEmpty()) << "reading alone stores nothing";
    // Two stores and two failures, but one notice and one log line are expected below.
    prefs.Set(Pref::DontShowDisclaimer, true);
    prefs.Set(Pref::SortLibrary, true);
    const QString path = data.appDataPath() + "/vorelPrefs";
    ASSERT_EQ(UserNotice::Pending().size(), 1);
    EXPECT_TRUE(UserNotice::Pending().first().startsWith("The preferences could not be saved to " + path + " ("))
        << qPrintable(UserNotice::Pending().first());
    EXPECT_TRUE(UserNotice::Pending().first().endsWith(
        "). The program goes on, but changed settings last only until it quits."));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count("The preferences could not be saved to " + path, QVLog::Failure), 1);
    EXPECT_TRUE(prefs.Get(Pref::DontShowDisclaimer));
    EXPECT_TRUE(QFileInfo(path + "/inside").isDir()) << "the folder in the way is left alone";
}

// A data folder that cannot be made (a file where one of its folders
// belongs): one notice naming it and why; the notices of the files inside it
// would only repeat it and are left out.
TEST_F(AppPropertiesTest, ADataFolderThatCannotBeMadeIsToldOnceForEverythingInIt)
{
    // With share a plain file, making a folder beneath it fails with ENOTDIR, which gives the
    // reason text expected below.
    QFile blocker(data.filePath("share"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", data.filePath("share").toLocal8Bit());
    vtest::LogCapture log;
    const QString folder = data.filePath("share/com.morv/kivVorel");
    EXPECT_EQ(AppProperties::DataFolder(), folder);
    // This store fails as well, since its folder could not be made; it must add no notice of its
    // own.
    AppProperties::Prefs().Set(Pref::SortLibrary, true);
    AppProperties::DataFolder();
    EXPECT_EQ(UserNotice::Pending(),
              QStringList{"The data folder " + folder +
                          " could not be created (Not a directory). The program goes on, but it cannot keep "
                          "settings, logs or the program library."});
    // The preferences count as told although the one pending notice is about the folder.
    EXPECT_TRUE(UserNotice::WasTold(UserNotice::Subject::Preferences));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count("could not be created: Not a directory", QVLog::Failure), 1);
}
