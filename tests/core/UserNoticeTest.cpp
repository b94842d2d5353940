// Notices of failures the program survives: once per subject and run, in
// order, through the presenter the windows' layer installs.
#include "QtPrinters.h"
#include "core/UserNotice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using UserNotice::Subject;

// Subjects are remembered across calls, so each test starts and ends with a Reset.
class UserNoticeTest : public ::testing::Test {
protected:
    void SetUp() override { UserNotice::Reset(); }
    void TearDown() override
    {
        // The presenter captures this fixture, so it must be gone before the fixture is destroyed.
        UserNotice::SetPresenter({});
        UserNotice::Reset();
    }
    // Wraps a fixed text as a maker and ignores the argument a real maker could build its text
    // from.
    static UserNotice::TextMaker text(const QString& t)
    {
        return [t](const QString&) { return t; };
    }
    QStringList shown;
    void present()
    {
        UserNotice::SetPresenter([this](const QString& title, const QString& t) { shown << title + ": " + t; });
    }
};

} // namespace

TEST_F(UserNoticeTest, EachSubjectIsToldOnceAfterTheCurrentEventInOrder)
{
    present();
    EXPECT_TRUE(UserNotice::TellOnce(Subject::Preferences, text("prefs")));
    EXPECT_FALSE(UserNotice::TellOnce(Subject::Preferences, text("prefs again")));
    bool fromThread = false;
    // The worker learns at once whether its notice was taken; showing it waits for the event loop
    // of the test's thread.
    QThread* worker = QThread::create([&] { fromThread = UserNotice::TellOnce(Subject::LogFile, text("log")); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_TRUE(fromThread);
    EXPECT_TRUE(shown.isEmpty()) << "never inside the failing operation";
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, (QStringList{"Problem with the data folder: prefs", "Problem with the data folder: log"}));
    // Once shown, notices leave the queue.
    EXPECT_TRUE(UserNotice::Pending().isEmpty());
}

TEST_F(UserNoticeTest, NoticesWaitForThePresenterAndTheDataFolderOneStandsForItsFiles)
{
    EXPECT_TRUE(UserNotice::TellOnce(Subject::DataFolder, text("folder")));
    // The folder's notice already covers the preferences and the log file, so both are refused.
    // The library path is a subject of its own and is still taken.
    EXPECT_FALSE(UserNotice::TellOnce(Subject::Preferences, text("prefs")));
    EXPECT_FALSE(UserNotice::TellOnce(Subject::LogFile, text("log")));
    EXPECT_TRUE(UserNotice::TellOnce(Subject::LibraryPath, text("path")));
    // Without a presenter, turning the event loop must not lose the waiting notices.
    QCoreApplication::processEvents();
    EXPECT_EQ(UserNotice::Pending(), (QStringList{"folder", "path"}));
    present();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, (QStringList{"Problem with the data folder: folder", "Problem with the data folder: path"}));
}

TEST_F(UserNoticeTest, CreateFolderPathMakesEveryLevelOrSaysWhyNot)
{
    QTemporaryDir dir;
    EXPECT_EQ(UserNotice::CreateFolderPath(dir.filePath("a/b/c")), "");
    EXPECT_TRUE(QFileInfo(dir.filePath("a/b/c")).isDir());
    EXPECT_EQ(UserNotice::CreateFolderPath(dir.filePath("a/b/c")), ""); // already there
    QFile file(dir.filePath("a/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A file is refused both as the last level and, in the next check, as a level on the way.
    EXPECT_EQ(UserNotice::CreateFolderPath(dir.filePath("a/file")), "Not a directory");
    EXPECT_EQ(UserNotice::CreateFolderPath(dir.filePath("a/file/below")), "Not a directory");
    // Common Linux file systems allow 255 bytes in one name, so 300 letters fail.
    EXPECT_EQ(UserNotice::CreateFolderPath(dir.filePath(QString(300, 'x'))), "File name too long");
}
