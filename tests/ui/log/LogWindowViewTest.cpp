/*
 * Drives the log through LogWindow's static calls and its window through LogWindowView, and checks
 * titling, colours, the stored frame, hiding against final closing, and when showing and layout
 * really happen. Settings, log and appearance override are shared by the whole process, so the
 * fixture resets them around each test. Lines go in through LogWindow::Log and are read back from
 * the list's model, newest at row 0. A test that needs a remembered frame stores it before it
 * first asks for the window.
 */
#include "ui/log/LogWindowView.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "core/DazurevoSettings.h"
#include "TempDataDir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QScrollBar>
#include <QTreeView>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

class LogWindowViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What an earlier test left in the settings and the log is dropped before the view is
        // attached.
        AppProperties::Reset();
        LogWindow::Reset();
        LogWindowView::Attach();
    }
    void TearDown() override
    {
        LogWindow::Reset();
        // The hooks are static as well; left in place, they would reach into whatever runs next in
        // this process.
        LogWindow::SetViewMaker(nullptr);
        LogWindow::SetDarkModeProvider(nullptr);
        LogWindow::SetObjectCounter(nullptr);
        AppProperties::Reset();
        // The colour test ends with the override set to dark; an empty value takes it away again.
        Appearance::setOverride(std::nullopt);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so both resets run while
    // the directory still exists.
    vtest::TempDataDir data;
};

// A frame of the log window stored by an earlier run.
void storeFrame()
{
    // Goes in before the window is first requested, because the tests expect a new window to open
    // at position (33, 44) with size 500 by 400.
    DazurevoSettings& prefs = AppProperties::Prefs();
    prefs.SetValue("LogWinx", 33);
    prefs.SetValue("LogWiny", 44);
    prefs.SetValue("LogWinw", 500);
    prefs.SetValue("LogWinh", 400);
    prefs.SetValue("LogWinFrame", true);
}

// Counts the windows the platform is asked to show, and the widget's own
// show and hide events.
class ShowCounter : public QObject {
public:
    // A filter on the application sees the events of all objects in its thread, so it also catches
    // the native window, which may be created after the counter.
    explicit ShowCounter(QWidget* widget) : mWidget(widget) { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }
    int platformShows = 0, widgetShows = 0, widgetHides = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // A widget and its native QWindow each get a Show event of their own; the cast picks out
        // the native one, whichever widget it belongs to.
        if (event->type() == QEvent::Show && qobject_cast<QWindow*>(object))
            ++platformShows;
        if (object == mWidget && event->type() == QEvent::Show)
            ++widgetShows;
        if (object == mWidget && event->type() == QEvent::Hide)
            ++widgetHides;
        // False passes the event on to its receiver, so counting changes nothing in what is
        // counted.
        return false;
    }

private:
    // Compared with the receiver's address but not dereferenced or owned.
    QWidget* mWidget;
};

TEST_F(LogWindowViewTest, ShowsTheListTitledByTheLogFileWithLevelColoursOfTheAppearance)
{
    LogWindow::Log("first", "T", "", QVLog::Success);
    LogWindow::Log("second", "T", "", QVLog::Failure);
    LogWindowView* window = LogWindowView::Instance();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QFileInfo(LogWindow::LogFile()).fileName());
    QAbstractItemModel* model = window->LogList()->model();
    ASSERT_EQ(model->rowCount(), 2);
    // The line logged last is at row 0, which puts "first", the success line, at row 1. Column 3
    // holds the text.
    EXPECT_EQ(model->index(0, 3).data().toString(), "second");
    // The same cell is asked under both appearances with no new line in between, so its colour has
    // to follow the appearance at the time of the request.
    Appearance::setOverride(false);
    EXPECT_EQ(model->index(1, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(0x3C, 0xB3, 0x71));
    Appearance::setOverride(true);
    EXPECT_EQ(model->index(1, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(0x00, 0xFF, 0x00));
}

// Opened without its window, the log keeps its list and file; the window
// comes with the first request, titled and framed as an opened one.
TEST_F(LogWindowViewTest, OpenedWithoutItsWindowMakesItOnTheFirstRequest)
{
    storeFrame();
    // Other top-level widgets may be alive in the process, so the test compares with this count
    // rather than with zero.
    const int windowsBefore = int(QApplication::topLevelWidgets().size());
    LogWindow::OpenWithoutWindow();
    LogWindow::Log("before the window", "T", "", QVLog::Info);
    EXPECT_TRUE(QFileInfo(LogWindow::LogFile()).isFile());
    ASSERT_NE(LogWindow::Model(), nullptr);
    EXPECT_EQ(LogWindow::Model()->rowCount(), 1);
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windowsBefore) << "no window yet";

    LogWindowView* window = LogWindowView::Instance();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QFileInfo(LogWindow::LogFile()).fileName());
    EXPECT_EQ(window->pos(), QPoint(33, 44));
    EXPECT_EQ(window->size(), QSize(500, 400));
    EXPECT_EQ(window->LogList()->model()->index(0, 3).data().toString(), "before the window");
}

TEST_F(LogWindowViewTest, OpensAtTheStoredFrameAndUserClosingOnlyHidesIt)
{
    storeFrame();
    DazurevoSettings& prefs = AppProperties::Prefs();
    LogWindowView* window = LogWindowView::Instance();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->pos(), QPoint(33, 44));
    EXPECT_EQ(window->size(), QSize(500, 400));

    window->show();
    window->move(60, 70);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(LogWindowView::Instance(), window);
    // Closing stores the frame the user left: x was 33 in the settings and is 60 after the move.
    EXPECT_EQ(prefs.GetValue("LogWinx").toInt(), 60);
    LogWindow::Log("still logging", "T", "", QVLog::Info);
    EXPECT_EQ(window->Model()->Entry(0).TextValue, "still logging");

    // The end of the run closes the window for good.
    QPointer<LogWindowView> watch(window);
    LogWindow::Close();
    ASSERT_FALSE(watch.isNull()) << "deleted later, never under a handler that may still run";
    EXPECT_FALSE(watch->isVisible());
    // A deferred delete waits for control to return to an event loop, which does not happen inside
    // this test; asking for that event type by name delivers it now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(LogWindowView::Instance(), nullptr);
}

} // namespace

TEST_F(LogWindowViewTest, TheOpeningsShowAndHideNeverReachTheScreenWhileALaterShowDoes)
{
    LogWindowView* window = LogWindowView::Instance();
    ASSERT_NE(window, nullptr);
    ShowCounter counter(window);
    window->ShowAndHideUnseen();
    // The widget goes through one full show and hide, while its native window gets no Show event
    // at all.
    EXPECT_EQ(counter.widgetShows, 1);
    EXPECT_EQ(counter.widgetHides, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(counter.platformShows, 0);

    window->show();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(counter.platformShows, 1);
    // A widget has no window handle until its native window is created, so this check stops the
    // test before a null pointer is used.
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_TRUE(window->windowHandle()->isVisible());
    // Once the user has it on the screen, the opening's step leaves it there.
    window->ShowAndHideUnseen();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowHandle()->isVisible());
    window->hide();
}

// Lines that come while the window is hidden cost no layout of the list;
// once the window is shown the list covers every line.
TEST_F(LogWindowViewTest, AHiddenListLaysOutTheLinesThatCameOnlyWhenShown)
{
    LogWindowView* window = LogWindowView::Instance();
    ASSERT_NE(window, nullptr);
    window->ShowAndHideUnseen();
    QScrollBar* bar = window->LogList()->verticalScrollBar();
    // Taken after the unseen show and hide, so any range that step set up is already included.
    const int before = bar->maximum();
    for (int i = 0; i < 300; ++i)
        LogWindow::Log(QStringLiteral("line %1").arg(i), QStringLiteral("test"), QStringLiteral("here"), QVLog::Info);
    QCoreApplication::processEvents();
    // A second round gives work queued during the first its chance to run, so a late layout would
    // still be noticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->maximum(), before) << "the hidden list was laid out";

    window->show();
    QCoreApplication::processEvents();
    // Fatal, because scrolling to the end proves nothing if the range has not grown.
    ASSERT_GT(bar->maximum(), before);
    bar->setValue(bar->maximum());
    const QModelIndex last = window->LogList()->model()->index(window->LogList()->model()->rowCount() - 1, 0);
    // visualRect is in viewport coordinates, so the last row, the oldest line, meets the viewport
    // only if the scroll range really reaches it.
    EXPECT_TRUE(window->LogList()->viewport()->rect().intersects(window->LogList()->visualRect(last)))
        << "the last line cannot be scrolled to";
    window->hide();
}
