/*
 * Drives the log from its entry point, LogWindow::Log, and reads the outcome back from the list
 * model, the file on disk and a view made by an installed maker. The log, its view maker, the
 * notices and the properties are static state shared by the whole test program, so the fixture
 * resets them around each test. The first entry opens the file, so folders, links, language and
 * maker have to be in place before it. Entries from a worker thread are read only after the worker
 * has ended and Flush has run.
 */
#include "QtPrinters.h"
#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "core/LogFile.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "core/ResourcePaths.h"
#include "core/UserNotice.h"
#include "TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Stands in for the windows' layer's log window.
struct FakeView : LogView {
    QString title;
    // Differs from the frame a test stores, so a restored frame cannot be mistaken for this
    // starting one.
    QRect frame{10, 20, 782, 660};
    bool closed = false;
    // Shared with the test, so a view that outlives the test body (closed
    // by the fixture's reset) still has somewhere to report to.
    std::shared_ptr<bool> gone;
    // Detaches first, so that LogWindow keeps no pointer to a view that is going away.
    ~FakeView() override
    {
        LogWindow::DetachView(this);
        if (gone)
            *gone = true;
    }
    void ShowFileName(const QString& name) override { title = name; }
    void ApplyFrame(const QRect& f) override { frame = f; }
    QRect Frame() const override { return frame; }
    // The view deletes itself here, so it has to come from new, and neither the caller nor this
    // method may touch it afterwards.
    void CloseForRun() override
    {
        closed = true;
        delete this;
    }
};

class LogWindowTest : public ::testing::Test {
protected:
    // Runs after the data member is built, so whatever is opened after these resets finds the
    // temporary folder.
    void SetUp() override
    {
        AppProperties::Reset();
        LogWindow::Reset();
        UserNotice::Reset();
    }
    void TearDown() override
    {
        UserNotice::Reset();
        LogWindow::Reset();
        // Makers capture locals of the test body by reference; one left installed would write
        // through dead references when a later test gets its view.
        LogWindow::SetViewMaker(nullptr);
        AppProperties::Reset();
    }
    // Splits the current log file into lines, header first. The closing newline is required and
    // cut off, because split would otherwise add an empty last line: a header and two entries give
    // 3 lines. The checks are EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    QStringList fileLines()
    {
        QFile f(LogWindow::LogFile());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QString all = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(all.endsWith('\n'));
        all.chop(1);
        return all.split('\n');
    }
    // As a member it is destroyed only after TearDown, so the log is reset while its folder still
    // exists.
    vtest::TempDataDir data;
};

} // namespace

TEST_F(LogWindowTest, ListShowsNewestFirstColouredByLevel)
{
    LogWindow::SetDarkModeProvider([] { return false; });
    // Levels 0 to 4 are the known ones; 9 shows how the list treats a level it does not know.
    for (qint64 level : {0, 1, 2, 3, 4, 9})
        LogWindow::Log(QString("message %1").arg(level), "Origin", "Class.Method", QVLog::LogLevel(level));
    QAbstractItemModel* model = LogWindow::Model();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->rowCount(), 6);
    // Indexed by level, with slot 5 for the unknown one. Row 0 holds level 9 and so expects
    // light[5], black; row 1 holds level 4 and expects light[4], 0xDC143C.
    const QRgb light[] = {0x555555, 0x000000, 0x3CB371, 0xFFA500, 0xDC143C, 0x000000};
    const qint64 levels[] = {9, 4, 3, 2, 1, 0};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(model->index(row, 3).data().toString(), QString("message %1").arg(levels[row]));
        EXPECT_EQ(model->index(row, 1).data().toString(), "Origin");
        EXPECT_EQ(model->index(row, 2).data().toString(), "Class.Method");
        // QColor::rgb() sets the alpha byte to 0xFF, which the mask removes because the tables
        // hold colour only.
        EXPECT_EQ(model->index(row, 0).data(Qt::ForegroundRole).value<QColor>().rgb() & 0xFFFFFF,
                  light[levels[row] == 9 ? 5 : levels[row]]);
    }
    // The entries are not logged again: rows already in the list have to follow the new mode.
    LogWindow::SetDarkModeProvider([] { return true; });
    // Indexed by row, not by level, so it runs from the unknown level 9 down to level 0, whose
    // colour is 0xAAAAAA.
    const QRgb dark[] = {0x000000, 0xFF0000, 0xFF8C00, 0x00FF00, 0xE6E6E6, 0xAAAAAA};
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(model->index(row, 3).data(Qt::ForegroundRole).value<QColor>().rgb() & 0xFFFFFF, dark[row]) << row;
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Date");
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Event");
    // TearDown does not touch this provider, so the test takes it back itself.
    LogWindow::SetDarkModeProvider(nullptr);
}

TEST_F(LogWindowTest, FileHasHeaderAndFiveColumns)
{
    FakeView* view = nullptr;
    // Installed before the first entry, and the test never calls View(): logging alone has to
    // bring the view up and hand it the file name.
    LogWindow::SetViewMaker([&](LogListModel*) { return view = new FakeView; });
    LogWindow::Log("hello \"world\"", "App", "App.Open", QVLog::Success);
    LogWindow::Log("odd", "App", "", QVLog::LogLevel(7));
    const QFileInfo file(LogWindow::LogFile());
    EXPECT_EQ(file.absolutePath(), data.appDataPath() + "/Logs");
    EXPECT_TRUE(LogFile::IsLogFileName(file.fileName()));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->title, file.fileName());
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Date\tEvent\tDevice\tDevice ID\tStage");
    const QStringList fields = lines[1].split('\t');
    ASSERT_EQ(fields.size(), 5);
    // The date is quoted and ends in a dot and three digits of milliseconds.
    EXPECT_TRUE(QRegularExpression("^\".+\\.\\d{3}\"$").match(fields[0]).hasMatch()) << fields[0].toStdString();
    // Quotes inside the text are doubled within the outer pair, so a reader can tell them from the
    // end of the field.
    EXPECT_EQ(fields[1], "\"hello \"\"world\"\"\"");
    EXPECT_EQ(fields[2], "App");
    EXPECT_EQ(fields[3], "App.Open");
    EXPECT_EQ(fields[4], "Success");
    // The device ID is empty as well, so the line ends in two tabs with nothing after either.
    EXPECT_TRUE(lines[2].endsWith("\tApp\t\t")) << "a level outside 0..4 has no caption";
}

TEST_F(LogWindowTest, LogFromOtherThreadsKeepsOrder)
{
    QThread* worker = QThread::create([] {
        for (int i = 0; i < 50; ++i)
            LogWindow::Log(QString::number(i), "Worker", "", QVLog::Debug);
    });
    worker->start();
    // Waiting first makes sure all 50 entries have been handed in before Flush is called.
    worker->wait();
    delete worker;
    LogWindow::Flush();
    const QStringList lines = fileLines();
    // The header plus 50 entries, which is why entry i is looked up in line i + 1.
    ASSERT_EQ(lines.size(), 51);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(lines[i + 1].split('\t')[1], QString("\"%1\"").arg(i));
}

TEST_F(LogWindowTest, StoppedEntriesMissTheFileButReachTheList)
{
    LogWindow::Log("before", "T", "", QVLog::Info);
    LogWindow::StopLogging();
    EXPECT_TRUE(LogWindow::Stopped());
    LogWindow::Log("while stopped", "T", "", QVLog::Info);
    LogWindow::ContinueLogging();
    EXPECT_FALSE(LogWindow::Stopped());
    LogWindow::Log("after", "T", "", QVLog::Info);
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains("\"before\""));
    EXPECT_TRUE(lines[2].contains("\"after\""));
    // The two threes count different things: the file has its header and two entries, the list has
    // three entries and no header.
    EXPECT_EQ(LogWindow::Model()->rowCount(), 3);
}

TEST_F(LogWindowTest, OpeningRemovesOldLogFilesOnly)
{
    const QString logs = data.appDataPath() + "/Logs";
    QDir().mkpath(logs);
    // Names dated 1 to 24 January 2020, all older than the file this test opens.
    for (int day = 0; day < 24; ++day) {
        QFile f(logs + "/" + LogFile::FileName(QDateTime(QDate(2020, 1, 1).addDays(day), QTime(1, 2, 3))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QFile foreign(logs + "/0 readme.txt");
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.close();

    // Old files are cleared when the first entry opens the new file, so they had to be laid out
    // before this call.
    LogWindow::Log("start", "T", "", QVLog::Info);
    QDir folder(logs);
    EXPECT_EQ(folder.entryList(QDir::Files).size(), 21); // 19 kept, the new one, the foreign file
    EXPECT_TRUE(folder.exists("0 readme.txt"));
    // Of 24 old files 19 stay, so the five oldest go: 5 January is the last one removed and 6
    // January the first one kept.
    EXPECT_FALSE(folder.exists(LogFile::FileName(QDateTime(QDate(2020, 1, 5), QTime(1, 2, 3)))));
    EXPECT_TRUE(folder.exists(LogFile::FileName(QDateTime(QDate(2020, 1, 6), QTime(1, 2, 3)))));
}

TEST_F(LogWindowTest, FailureToOpenTheFileIsLoggedAndLoggingGoesOn)
{
    QDir().mkpath(data.appDataPath());
    // With a plain file under that name the folder cannot be made, so opening the log fails.
    QFile blocker(data.appDataPath() + "/Logs"); // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LogWindow::Log("still listed", "T", "", QVLog::Info);
    EXPECT_EQ(LogWindow::LogFile(), "");
    LogListModel* model = LogWindow::Model();
    // The failed opening adds an entry of its own ahead of the one being logged, so a single Log
    // call gives two rows.
    ASSERT_EQ(model->rowCount(), 2);
    const QVLog& failure = model->Entry(1); // logged first
    EXPECT_EQ(failure.Level, QVLog::Failure);
    EXPECT_EQ(failure.Device, "LogWindow.Opening");
    EXPECT_EQ(failure.DeviceID, "LogFileException");
    EXPECT_TRUE(failure.TextValue.startsWith(
        "An exception of type LogFileException with errorcode -1 has occured at LogWindow.Opening.: "));
    EXPECT_EQ(model->Entry(0).TextValue, "still listed");
    LogWindow::StopLogging(); // no stream: nothing happens
    EXPECT_FALSE(LogWindow::Stopped());
    // The user is told once, with the folder and why.
    EXPECT_EQ(UserNotice::Pending(),
              QStringList{"The log could not be written to " + data.appDataPath() +
                          "/Logs (Not a directory). The program goes on without a log file."});
    // Only the log starts afresh. UserNotice still remembers the subject, so the second failed
    // opening adds no further notice.
    LogWindow::Reset();
    LogWindow::Log("another try", "T", "", QVLog::Info);
    EXPECT_EQ(UserNotice::Pending().size(), 1);
}

// A file that takes no more lines (a full disk: the run's file names lead to
// /dev/full) is told to the user once; the list goes on, the file is left.
TEST_F(LogWindowTest, AFailingWriteIsToldOnceAndTheRunGoesOnWithoutTheFile)
{
    const QString folder = data.appDataPath() + "/Logs";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime now = QDateTime::currentDateTime();
    // File names carry the time to the second. Links for a run of coming seconds catch the opening
    // even if the clock moves on between here and the first entry.
    for (int s = 0; s < LogFile::kKeptFiles - 4; ++s) // none of them is an old file to remove
        ASSERT_TRUE(QFile::link("/dev/full", folder + "/" + LogFile::FileName(now.addSecs(s))));

    // /dev/full can be opened but refuses what is written to it, so the failure comes from the
    // write and not, as in the test before, from the opening.
    for (int i = 0; i < 3; ++i)
        LogWindow::Log(QString("entry %1").arg(i), "T", "", QVLog::Info);
    ASSERT_EQ(UserNotice::Pending().size(), 1);
    // LogFile() still gives the name after a failed write, whereas a failed opening leaves it
    // empty.
    EXPECT_EQ(UserNotice::Pending().first(), "The log could not be written to " + LogWindow::LogFile() +
                                                 " (No space left on device). The program goes on without a log file.");
    LogListModel* model = LogWindow::Model();
    ASSERT_EQ(model->rowCount(), 4); // the one failure entry and the three entries
    // Row 3 is the oldest, so the failure was listed ahead of "entry 0".
    EXPECT_EQ(model->Entry(3).Level, QVLog::Failure);
    EXPECT_EQ(model->Entry(0).TextValue, "entry 2");
}

TEST_F(LogWindowTest, CloseWritesClosingEntriesStoresFrameThenSystemLogOnly)
{
    auto gone = std::make_shared<bool>(false);
    // Captures the shared flag by value, so the maker and its views can use it for as long as they
    // live.
    LogWindow::SetViewMaker([gone](LogListModel*) {
        auto* view = new FakeView;
        view->gone = gone;
        return view;
    });
    LogWindow::SetObjectCounter([] { return qint64(17); });
    auto* window = static_cast<FakeView*>(LogWindow::View());
    ASSERT_NE(window, nullptr);
    // Moves the window as a user would; Close has to ask the view for its frame before the view is
    // gone.
    window->frame = QRect(33, 44, 500, 400);
    const QString file = LogWindow::LogFile();
    LogWindow::Close();
    EXPECT_TRUE(*gone);
    // The maker is still installed, yet no second window is made once the log is closed.
    EXPECT_EQ(LogWindow::View(), nullptr);

    LogWindow::Log("after close", "T", "", QVLog::Info);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Reads the path noted before Close. Skipping empty parts drops the piece after the last
    // newline, leaving the header and three closing entries; "after close" is not among them.
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].contains("\"App Shutdown\"\tLogWindow\t1.3.1\tDebug"));
    EXPECT_TRUE(QRegularExpression("\"\\d+ MB\"\tApp\tUsed RAM\tDebug$").match(lines[2]).hasMatch());
    EXPECT_TRUE(lines[3].contains("\"17\"\tApp\tObjects\tDebug"));

    DazurevoSettings& prefs = AppProperties::Prefs();
    EXPECT_TRUE(prefs.HasKey("LogWinFrame"));
    EXPECT_EQ(prefs.GetValue("LogWinx").toInt(), 33);
    EXPECT_EQ(prefs.GetValue("LogWinw").toInt(), 500);

    // The next run's window opens with the stored frame.
    LogWindow::Reset();
    // With the log and the properties both reset, the frame has to come back from what Close
    // stored.
    AppProperties::Reset();
    LogWindow::SetObjectCounter(nullptr);
    auto* next = static_cast<FakeView*>(LogWindow::View());
    ASSERT_NE(next, nullptr);
    // A new FakeView starts at 10, 20, so this match shows that the stored frame was applied to
    // it.
    EXPECT_EQ(next->frame, QRect(33, 44, 500, 400));
}

TEST_F(LogWindowTest, ViewIsMadeOnTheMainThreadOnlyAndMayComeLater)
{
    // Entries logged before the windows' layer started are in the list the
    // view shows once it is made.
    LogWindow::Log("early", "T", "", QVLog::Info);
    EXPECT_EQ(LogWindow::View(), nullptr); // no maker yet
    std::vector<LogListModel*> models;
    // Records the model at each call, so the size of the list tells how often a view was made.
    LogWindow::SetViewMaker([&](LogListModel* model) {
        models.push_back(model);
        return new FakeView;
    });
    QThread* worker = QThread::create([] {
        LogWindow::Log("from a worker", "T", "", QVLog::Info);
        // The maker is installed by now, so it is the calling thread that makes View() return
        // null.
        EXPECT_EQ(LogWindow::View(), nullptr);
    });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_TRUE(models.empty());
    // The first request from the test's own thread makes the view, and the last check of this test
    // gets the same one again.
    auto* view = static_cast<FakeView*>(LogWindow::View());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0], LogWindow::Model());
    EXPECT_EQ(view->title, QFileInfo(LogWindow::LogFile()).fileName());
    // Brings the worker's entry into the list, where it lands above "early".
    LogWindow::Flush();
    EXPECT_EQ(LogWindow::Model()->rowCount(), 2);
    EXPECT_EQ(LogWindow::Model()->Entry(0).TextValue, "from a worker");
    EXPECT_EQ(LogWindow::View(), view);
}

TEST_F(LogWindowTest, LogFolderAndCaptionsFollowTheUserLanguage)
{
    QTemporaryDir resources;
    QDir(resources.path()).mkpath("strings");
    QFile table(resources.filePath("strings/de_DE.json"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // There is no entry for the Event caption, so the header keeps "Event" beside the translated
    // "Datum".
    table.write(R"({"LocalizedStrings.kcap_logs": "../Protokolle", "LocalizedStrings.kcap_info": "Info-DE",
                    "LocalizedStrings.kcap_Date": "Datum"})");
    table.close();
    ResourcePaths::SetRoot(resources.path());
    // Has to follow SetRoot, so that the strings are read from the new folder.
    LocalizedStrings::Reload();
    AppProperties::SetUserLocale("de_DE");

    LogWindow::Log("hallo", "T", "", QVLog::Info);
    // The translated caption becomes a folder name with its slash dropped: "../Protokolle" turns
    // into "..Protokolle", which stays inside the data folder.
    EXPECT_EQ(QFileInfo(LogWindow::LogFile()).absolutePath(), data.appDataPath() + "/..Protokolle");
    const QStringList lines = fileLines();
    EXPECT_TRUE(lines[0].startsWith("Datum\tEvent\t"));
    EXPECT_TRUE(lines[1].endsWith("\tInfo-DE"));

    // Root and strings are not part of the fixture's resets, so they are put back here for the
    // tests that follow.
    ResourcePaths::SetRoot(QString());
    LocalizedStrings::Reload();
}
