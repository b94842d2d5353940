// The feedback window and its report, through the real window against the
// fake service (which unzips and checks every report): the chooser, the
// refused blank description, the report without a log, the run's own log,
// damaged, vanished and unreadable files, and two windows at once. A log
// file is read into the report by the real main window's reader and sent by
// its client. The log is the real one, writing this run's log file into a
// private folder.
#include "ui/windows/VorelFeedbackWin.h"

#include "tools/quenta-fake/FakeFiles.h"
#include "core/LogFile.h"
#include "library/CSVParser.h"
#include "library/LibraryDatabase.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "ui/controls/RoundButton.h"
#include "Screenshot.h"
#include "ui/windows/SmallWindowLook.h"
#include "ui/dialogs/VorelMessage.h"
#include "platform/WindowRegistry.h"
#include "WindowsTestSupport.h"
#include "controls/ControlProbes.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

namespace {

using namespace wtest;

class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogWindow::Log("App Start", "app", "1.3.1", QVLog::Debug); // opens this run's log file
        ASSERT_FALSE(LogWindow::LogFile().isEmpty());
        runLog = LogWindow::LogFile();
        folder = QFileInfo(runLog).absoluteDir();
        LibraryDatabase::ResetRunStateForTesting();
        MainWindowTestSeam::ResetRunState();
        MainWindowServices services;
        services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
        services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
        window = std::make_unique<MainWindow>(std::move(services));
        // The opening's own requests went to the build's service, whose
        // failure would ask a question nobody answers here.
        window->Controls().QuentaAPI->removeAll();
        service.use(*window->Controls().QuentaAPI);
        rec.host.QuentaAPI = window->Controls().QuentaAPI;
        rec.host.SendReportWithLog = [this](const QString& path, OrderedJson report) {
            window->Service()->SendReportWithLog(path, std::move(report));
        };
    }

    // An older run's log file: the header line, then the given lines.
    QString olderLog(int day, const QByteArray& lines)
    {
        const QString name = LogFile::FileName(QDateTime(QDate(2020, 1, day), QTime(8, 0, 0)));
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(LogFile::HeaderLine("").toUtf8() + lines);
        return name;
    }
    static QString text(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static QStringList rows(const QComboBox* box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    VorelFeedbackWin* openWith(const QString& description, const QString& chosen = {})
    {
        auto* w = VorelFeedbackWin::Open(rec.host);
        w->TextArea1()->setPlainText(description);
        if (!chosen.isEmpty())
            w->PopupMenu1()->setCurrentIndex(w->PopupMenu1()->findText(chosen));
        return w;
    }
    // The one report the fake received: its own header lines and its JSON.
    QJsonObject received(QList<QByteArray>* lines = nullptr, QByteArray* raw = nullptr)
    {
        const auto requests = service.waitForRequests("error_feedback");
        EXPECT_EQ(requests.size(), 1);
        if (requests.isEmpty())
            return {};
        EXPECT_TRUE(requests[0].problems.isEmpty()) << requests[0].problems.join("; ").toStdString();
        if (lines)
            *lines = requests[0].ownHeaderLines();
        QStringList problems;
        const auto report = quentafake::decodeLogReport(requests[0].body, problems);
        EXPECT_TRUE(report.zipped);
        if (raw)
            *raw = report.json;
        return QJsonDocument::fromJson(report.json).object();
    }
    static QStringList events(const QJsonObject& report)
    {
        QStringList out;
        for (const QJsonValue& row : report.value("data").toArray())
            out << row.toObject().value("Event").toString();
        return out;
    }
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    FreshState state;
    FakeService service;
    RecordingHost rec;
    std::unique_ptr<MainWindow> window;
    QString runLog;
    QDir folder;
};

TEST_F(FeedbackTest, OpensWithTheKindsAndTheLogFilesNewestFirst)
{
    const QString older = olderLog(1, {});
    const QString newer = olderLog(2, {});
    QWidget mainWindow;
    mainWindow.setGeometry(0, 0, 1200, 900);
    rec.host.MainWindow = &mainWindow;
    VorelFeedbackWin* w = VorelFeedbackWin::Open(rec.host);

    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), QSize(784, 400));
    EXPECT_EQ(w->pos(), QPoint(208, 166));
    EXPECT_EQ(rows(w->ComboBox1()), (QStringList{"Bug Report", "Suggestion"}));
    EXPECT_EQ(w->ComboBox1()->currentText(), "Bug Report");
    EXPECT_TRUE(w->ComboBox1()->isEditable());
    EXPECT_TRUE(w->TextArea1()->toPlainText().isEmpty());
    EXPECT_TRUE(w->TextField1()->text().isEmpty());
    EXPECT_EQ(rows(w->PopupMenu1()), (QStringList{"None", QFileInfo(runLog).fileName(), newer, older}));
    EXPECT_EQ(w->PopupMenu1()->currentIndex(), 1);

    // Send ends 40 points before the right edge, Cancel starts at 46.
    EXPECT_EQ(w->OKButton()->Caption(), "Send");
    EXPECT_TRUE(w->OKButton()->Default());
    EXPECT_EQ(w->OKButton()->geometry().right() + 1, 784 - 40);
    EXPECT_EQ(w->OKButton1()->Caption(), "Cancel");
    EXPECT_EQ(w->OKButton1()->geometry().topLeft(), QPoint(46, 348));
    EXPECT_EQ(w->OKButton()->y(), 348);
    EXPECT_EQ(w->OKButton()->height(), 32);

    // The card in the appearance's colour; the text fields white in both.
    for (const vtest::Shot& shot : vtest::renderShots(*w, "feedback-window")) {
        SCOPED_TRACE(shot.dark ? "dark" : "light");
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {300, 330}), cardColor(w->size(), shot.dark, {300, 330}), 6));
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {600, 220}), Qt::white));
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {400, 262}), Qt::white));
    }
    delete w;
}

TEST_F(FeedbackTest, ABlankDescriptionIsRefusedByEveryKeyAndTheWindowKeepsItsEntries)
{
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}, {Qt::Key_Escape, Qt::NoModifier}};
    QPointer<VorelFeedbackWin> w = openWith("  \n\t \n");
    w->TextField1()->setText("me@example.org");
    w->ComboBox1()->setCurrentIndex(1);
    for (const auto& k : keys)
        QTest::keyClick(w, k.key, k.modifiers);
    w->OKButton()->Press();
    flushDeletes();

    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    const QString refusal = "No Description / Please enter a short description what bug you encountered (if you "
                            "found one) and what you did with vorel just before it occurred.";
    EXPECT_EQ(rec.messages, QStringList(4, refusal));
    EXPECT_EQ(rec.messageParents.value(0), w.data());
    EXPECT_EQ(service.added, 0);
    EXPECT_EQ(w->TextField1()->text(), "me@example.org");
    EXPECT_EQ(w->ComboBox1()->currentText(), "Suggestion");
    EXPECT_EQ(w->PopupMenu1()->currentIndex(), 1);
    EXPECT_FALSE(text(runLog).contains("Exporting Log"));

    // Without a message seam the refusal is a notice over the window.
    rec.host.ShowMessage = nullptr;
    QPointer<VorelFeedbackWin> plain = openWith(" ");
    plain->OKButton()->Press();
    VorelMessage* notice = WindowRegistry::FindLast<VorelMessage>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->Title(), "No Description");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(plain->isVisible());
    notice->OKButton()->Press();
    delete plain;

    // Cancel closes it; nothing goes out.
    w->OKButton1()->Press();
    flushDeletes();
    EXPECT_FALSE(w);
    EXPECT_EQ(service.added, 0);
}

TEST_F(FeedbackTest, NoneSendsTheReportWithoutAFileAndTheLogGoesOn)
{
    QPointer<VorelFeedbackWin> w = openWith(" It froze \n after loading ", "None");
    w->ComboBox1()->setEditText("  My own kind ");
    w->TextField1()->setText(" me@example.org ");
    w->OKButton()->Press();
    flushDeletes();
    EXPECT_FALSE(w);

    QList<QByteArray> lines;
    QByteArray raw;
    const QJsonObject report = received(&lines, &raw);
    EXPECT_EQ(raw, R"({"serial":"Unknown","FileName":"","JSONName":" (Unknown).JSON","data":{}})"); // in this order
    EXPECT_TRUE(lines.contains("userid_sequence: Unknown"));
    EXPECT_TRUE(lines.contains("Title: My own kind"));
    EXPECT_TRUE(lines.contains("Description: It froze | after loading"));
    EXPECT_TRUE(lines.contains("Email: me@example.org"));
    EXPECT_EQ(report, (QJsonObject{{"serial", "Unknown"},
                                   {"FileName", ""},
                                   {"JSONName", " (Unknown).JSON"},
                                   {"data", QJsonObject()}}));
    // The report says "Unknown"; the preference itself stays empty, so
    // no later request is made for a device of that name.
    EXPECT_EQ(FreshState::pref("Serial"), "");
    EXPECT_FALSE(LogWindow::Stopped());
    EXPECT_FALSE(text(runLog).contains("Exporting Log"));
    EXPECT_EQ(window->Service()->LastLogReport().kind(), OrderedJson::Kind::Null); // only reports with a file are kept
}

TEST_F(FeedbackTest, TheRunsOwnLogGoesUpToItsExportLineAndTheRunWritesOn)
{
    AppProperties::Prefs().SetValue("Serial", "V-77");
    LogWindow::Log("first line\nsecond line", "Test", "FeedbackTest", QVLog::Info);
    const QString name = QFileInfo(runLog).fileName();
    // The report is made off the main thread: the window closes at once,
    // the run's file pauses while it is read, and nothing is queued yet.
    const int before = service.added;
    openWith("Log attached")->OKButton()->Press();
    EXPECT_TRUE(LogWindow::Stopped());
    EXPECT_EQ(service.added, before);

    QByteArray raw;
    const QJsonObject report = received(nullptr, &raw);
    EXPECT_TRUE(raw.startsWith(R"({"serial":"V-77","FileName":")")) << raw.left(80).toStdString();
    EXPECT_TRUE(raw.contains(R"(","data":[{"Date":")"));
    EXPECT_TRUE(raw.contains(R"(","Event":"App Start","Device":"app","DeviceID":"1.3.1","Level":")"));
    EXPECT_EQ(report.value("serial"), "V-77");
    EXPECT_EQ(report.value("FileName"), name);
    EXPECT_EQ(report.value("JSONName"), name.chopped(4) + " (V-77).JSON");
    const QStringList logged = events(report);
    ASSERT_GE(logged.size(), 3);
    EXPECT_EQ(logged.first(), "App Start");
    EXPECT_TRUE(logged.contains("first line|second line"));
    EXPECT_EQ(logged.last(), "Exporting Log " + name);
    const QJsonObject last = report.value("data").toArray().last().toObject();
    EXPECT_EQ(last.value("Device"), "FeedbackWindow");
    EXPECT_EQ(last.value("DeviceID"), "VorelFeedbackWin.OKButton.Pressed");
    EXPECT_EQ(last.keys(), (QStringList{"Date", "Device", "DeviceID", "Event", "Level"}));

    // The main window keeps the report without the user's texts, and the
    // run's log file goes on in the same file.
    EXPECT_EQ(window->Service()->LastLogReport().keys(), (QStringList{"serial", "FileName", "JSONName", "data"}));
    EXPECT_FALSE(LogWindow::Stopped());
    LogWindow::Log("after the report", "Test", "FeedbackTest", QVLog::Info);
    EXPECT_TRUE(text(runLog).contains("after the report"));
    EXPECT_EQ(window->Controls().CSVParser1->fieldseparator, "\t");
    EXPECT_TRUE(window->Controls().CSVParser1->treatFirstLineAsHeaders);
}

TEST_F(FeedbackTest, LinesOfOtherFieldCountsAreLeftOutAndADamagedFieldResumesLogging)
{
    const struct {
        const char* what;
        QByteArray lines;
        QStringList events;
        bool parseError;
    } cases[] = {
        {"header only", "", {}, false},
        {"four and six fields",
         "\"d1\"\t\"one\"\to\tl\tInfo\n"
         "\"d2\"\t\"four\"\to\tl\n"
         "\"d3\"\t\"six\"\to\tl\tInfo\textra\n"
         "\n"
         "\"d4\"\t\"two\"\to\tl\tInfo\n",
         {"one", "two"},
         false},
        {"quote inside a field",
         "\"d1\"\t\"one\"\to\tl\tInfo\n"
         "\"d2\"\t\"two\"\tor\"igin\tl\tInfo\n"
         "\"d3\"\t\"three\"\to\tl\tInfo\n",
         {"one", "three"}, // the reader skips the damaged field's rest: the line loses its five fields
         true},
    };
    int day = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.fake.clearRequests();
        const QString name = olderLog(day++, c.lines);
        openWith("Damaged log", name)->OKButton()->Press();
        const QJsonObject report = received();
        EXPECT_EQ(events(report), c.events);
        if (c.events.isEmpty()) {
            EXPECT_EQ(report.value("data"), QJsonObject()); // never an empty array
        }
        EXPECT_FALSE(LogWindow::Stopped());
        // The parse error is written to the run's file: logging had resumed.
        EXPECT_EQ(text(runLog).contains("CSV Parse Error An error occured reading field 3 of line 3 in field 3 at line 3."),
                  c.parseError);
    }
}

TEST_F(FeedbackTest, VanishedAndUnreadableFilesKeepTheWindowOpenAndLoggingGoesOn)
{
    // Deleted after the window opened: a message, the folder offered anew.
    const QString gone = olderLog(1, "\"d\"\t\"m\"\to\tl\tInfo\n");
    QPointer<VorelFeedbackWin> w = openWith("Vanished", gone);
    ASSERT_TRUE(QFile::remove(folder.filePath(gone)));
    w->OKButton()->Press();
    flushDeletes();
    ASSERT_TRUE(w);
    EXPECT_EQ(rec.messages, QStringList{gone + " / Please select the file to upload."});
    EXPECT_EQ(rows(w->PopupMenu1()), (QStringList{"None", QFileInfo(runLog).fileName()}));
    EXPECT_EQ(service.added, 0);
    EXPECT_FALSE(LogWindow::Stopped());
    EXPECT_TRUE(text(runLog).contains("Exporting Log " + gone));
    delete w;

    // An item that cannot be read (a folder named like a log file): the
    // failure reaches the caller, nothing is sent, the window stays and the
    // run's log file is written again.
    const QString unreadable = LogFile::FileName(QDateTime(QDate(2020, 1, 2), QTime(8, 0, 0)));
    ASSERT_TRUE(folder.mkdir(unreadable));
    w = openWith("Unreadable", unreadable);
    EXPECT_ANY_THROW(w->OKButton()->Press());
    flushDeletes();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(service.added, 0);
    EXPECT_FALSE(LogWindow::Stopped());
    LogWindow::Log("still writing", "Test", "FeedbackTest", QVLog::Info);
    EXPECT_TRUE(text(runLog).contains("still writing"));
    delete w;
}

TEST_F(FeedbackTest, AReportStillBeingMadeWhenTheMainWindowGoesIsDroppedAndLoggingResumes)
{
    QByteArray lines;
    for (int i = 0; i < 20000; ++i)
        lines += "\"2024-03-05 07:08:09.100\"\t\"Battery read\"\tkiv vorel\tkivVorel.GetBattery\tInfo\n";
    openWith("Large", olderLog(3, lines))->OKButton()->Press();
    EXPECT_TRUE(LogWindow::Stopped());
    window.reset();
    EXPECT_FALSE(LogWindow::Stopped());
    LogWindow::Log("after the window", "Test", "FeedbackTest", QVLog::Info);
    EXPECT_TRUE(text(runLog).contains("after the window"));
    QCoreApplication::processEvents();
    EXPECT_EQ(service.added, 0);
}

TEST_F(FeedbackTest, TwoWindowsAtOnceAreIndependent)
{
    QPointer<VorelFeedbackWin> first = openWith("First", "None");
    QPointer<VorelFeedbackWin> second = openWith("Second", "None");
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->isVisible() && second->isVisible());
    EXPECT_FALSE(first->isModal());

    first->OKButton1()->Press();
    flushDeletes();
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->TextArea1()->toPlainText(), "Second");
    second->OKButton()->Press();
    flushDeletes();
    EXPECT_FALSE(second);
    QList<QByteArray> lines;
    received(&lines);
    EXPECT_TRUE(lines.contains("Description: Second"));
}

} // namespace
