// The real main window offscreen: its controls and their frames, opening,
// resizing, exception reporting and progress windows, the library it opens.
#include "MainWindowTestSupport.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "library/CSVParser.h"
#include "platform/ClockTimer.h"
#include "core/DazurevoSettings.h"
#include "ui/library/DazurevoWall.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "library/LibraryDatabase.h"
#include "core/LocalizedStrings.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/library/VirtualPagePanel.h"
#include "ui/controls/NewsPane.h"
#include "ui/library/PackPanel.h"
#include "ui/web/QVWebView.h"
#include "QtPrinters.h"
#include "ui/controls/RoundButton.h"
#include "library/SQLConnection.h"
#include "Screenshot.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/web/NotificationPane.h"
#include "ui/web/VorelNotifier.h"
#include "core/UserNotice.h"
#include "ui/dialogs/VorelProgress.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QFile>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using vtest::MainWindowFixture;

class MainWindowTest : public ::testing::Test, public MainWindowFixture {};

// Tells of every widget shown in the application while it lives.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(std::function<void(QWidget*)> shown) : mShown(std::move(shown)) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            mShown(static_cast<QWidget*>(watched));
        return false;
    }

private:
    std::function<void(QWidget*)> mShown;
};

struct Frame {
    const char* name;
    QRect design;
    QRect widened; // after widening the window by 100
};

// The visible controls at 900 × 700 and at 1000 × 700 (the Load and Delete
// buttons size and place themselves when they open).
const Frame kFrames[] = {
    {"BackgroundCanvas", {0, 0, 927, 700}, {0, 0, 1027, 700}},
    {"Viewer", {125, 0, 775, 700}, {125, 0, 875, 700}},
    {"News", {169, 20, 713, 35}, {169, 20, 813, 35}},
    {"PackPanel1", {125, 66, 775, 192}, {125, 66, 875, 192}},
    {"VorelProgramControl1", {615, 314, 240, 305}, {715, 314, 240, 305}},
    {"VorelControlLabel", {609, 263, 271, 36}, {709, 263, 271, 36}},
    {"LibraryLabel", {162, 263, 417, 36}, {162, 263, 517, 36}},
    {"ProgramWall", {156, 306, 424, 319}, {156, 306, 524, 319}},
    {"ProgInfo", {-467, -152, 402, 112}, {-467, -152, 402, 112}},
};

TEST_F(MainWindowTest, ControlsSitAtTheirFramesAndFollowTheirLocks)
{
    MainWindow& w = open();
    setContentSize(900, 700);
    for (const Frame& f : kFrames) {
        auto* control = w.Controls().Content->findChild<QWidget*>(QLatin1String(f.name));
        ASSERT_TRUE(control) << f.name;
        EXPECT_EQ(control->geometry(), f.design) << f.name;
    }
    setContentSize(1000, 700);
    for (const Frame& f : kFrames)
        EXPECT_EQ(w.Controls().Content->findChild<QWidget*>(QLatin1String(f.name))->geometry(), f.widened) << f.name;
    // Taller: the bottom-locked controls move, the full-height ones grow.
    setContentSize(900, 760);
    EXPECT_EQ(w.Controls().LoadButton->y(), 709);
    EXPECT_EQ(w.Controls().ProgramWall->geometry(), QRect(156, 306, 424, 379));
    EXPECT_EQ(w.Controls().VorelProgramControl1->geometry(), QRect(615, 314, 240, 365));
}

TEST_F(MainWindowTest, NewWindowHasItsControlsStateAndTimers)
{
    MainWindow& w = open();
    EXPECT_EQ(MainWindow::instance(), &w);
    EXPECT_THROW(MainWindow(MainWindowServices{}, clock), std::logic_error);

    // Shared state starts empty.
    EXPECT_FALSE(w.Service()->OfflineMode());
    EXPECT_FALSE(w.Closing());
    EXPECT_FALSE(w.Service()->CheckForAllRequested());
    EXPECT_EQ(MainWindowTestSeam(w).closingState(), ClosingSequence::State::Open);
    EXPECT_EQ(w.Service()->HeldTransfers().size(), 0);
    EXPECT_TRUE(w.Device()->SearchState().PossiblePorts.isEmpty());
    EXPECT_TRUE(w.Device()->SearchState().PossibleMacPorts.isEmpty());
    EXPECT_TRUE(w.Device()->SearchState().UnsuccesfulPortnames.isEmpty());
    EXPECT_EQ(w.SelectedMenuButton(), 0);
    EXPECT_EQ(w.Device()->SearchState().LastVorelException, nullptr);
    w.RestoreMenuSelection(); // the saved selection is Home too
    EXPECT_EQ(w.SelectedMenuButton(), 0);
    EXPECT_EQ(w.SelectedIcon(), 0);
    EXPECT_TRUE(w.windowTitle().isEmpty());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowFullscreenButtonHint);
    EXPECT_EQ(w.Controls().Content->minimumSize(), QSize(800, 680));

    // The opening showed the four hidden controls; the web view waits for its
    // page but is enabled, so its pages take input.
    for (QWidget* c : {static_cast<QWidget*>(w.Controls().BackgroundCanvas), static_cast<QWidget*>(w.Controls().PackPanel1),
                       static_cast<QWidget*>(w.Controls().VorelProgramControl1), static_cast<QWidget*>(w.Controls().ProgramWall)})
        EXPECT_TRUE(c->isVisible()) << c->objectName().toStdString();
    QWidget* viewer = MainWindowTestSeam(w).Viewer();
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_TRUE(viewer->isEnabled());

    // Buttons: English captions, disabled, plain mode.
    EXPECT_EQ(w.Controls().LoadButton->Caption(), "Load");
    EXPECT_EQ(w.Controls().DeleteButton->Caption(), "Delete");
    EXPECT_FALSE(w.Controls().LoadButton->Enabled());
    EXPECT_FALSE(w.Controls().DeleteButton->Enabled());
    EXPECT_EQ(w.Controls().LoadButton->Mode(), RoundButton::ModeButton);
    // Made at 50 percent; the library build's reset of the mode sets 0.
    EXPECT_EQ(w.Controls().LoadButton->Percentage(), 0);
    EXPECT_EQ(w.Controls().LoadButton->FontNameProgress(), "Open Sans");
    EXPECT_EQ(w.Controls().DeleteButton->FontNameProgress(), "Open Sans");

    EXPECT_EQ(w.Controls().NoVorelFoundTimer->runMode(), ClockTimer::RunModes::Single);
    EXPECT_EQ(w.Controls().NoVorelFoundTimer->period(), std::chrono::milliseconds(30000));
    EXPECT_EQ(w.Controls().RefreshBGTimer->runMode(), ClockTimer::RunModes::Off);
    EXPECT_EQ(w.Controls().RefreshBGTimer->period(), std::chrono::milliseconds(5000));

    EXPECT_TRUE(w.Controls().Vorel->IgnoreDict);
    EXPECT_FALSE(w.Controls().Vorel->TaskRunning());
    EXPECT_EQ(w.Controls().ProgramWall->MinColumns(), 1);
    EXPECT_EQ(w.Controls().ProgramWall->GutterWidth(), 8);
    EXPECT_FALSE(w.Controls().ProgramWall->Animated);
    EXPECT_EQ(w.Controls().ProgramWall->Vert()->singleStep(), 30);
    EXPECT_EQ(w.Controls().ProgramWall->Vert()->pageStep(), w.Controls().ProgramWall->height());
    EXPECT_EQ(w.Controls().CSVParser1->fieldenclosure, "\"\"");

    // The library is open on the seed, and the pages register a turn later.
    EXPECT_TRUE(w.SQLDB()->isConnected());
    clock.advance(std::chrono::milliseconds(0));
    EXPECT_TRUE(vtest::waitUntil([&] { return w.Controls().VPagePanel->ControlDict().count(1) == 1; }));
    EXPECT_EQ(w.Controls().VPagePanel->ControlDict().at(0).size(), 9u);
    EXPECT_EQ(w.Controls().VPagePanel->ControlDict().at(1).at(0), viewer);

    // Nothing went to the last-resort report.
    EXPECT_EQ(unhandled, 0);
}

TEST_F(MainWindowTest, DisclaimerShowsUntilConfirmedAndAgainWhenTheStoredAnswerIsFalse)
{
    const auto stored = [] { return AppProperties::Prefs().GetValue("DontShowDisclaimer").toString(); };
    open();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].title, "Disclaimer");
    EXPECT_EQ(messages[0].message, LocalizedStrings::ktxt_Disclaimer(QString()));
    EXPECT_TRUE(messages[0].lasting) << "only the user closes it";
    EXPECT_FALSE(AppProperties::Prefs().HasKey("DontShowDisclaimer")) << "not read yet";

    // Not confirmed: it comes again.
    close();
    open();
    ASSERT_EQ(messages.size(), 2);
    ASSERT_TRUE(messages[1].confirm);
    messages[1].confirm();
    EXPECT_EQ(stored(), "True");

    close();
    open();
    EXPECT_EQ(messages.size(), 2);

    close();
    AppProperties::Prefs().SetValue("DontShowDisclaimer", "False");
    open();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(stored(), "False");
    messages[2].confirm();
    EXPECT_EQ(stored(), "True");
}

TEST_F(MainWindowTest, ResizingScrollsTheWallUpAndTheFirstResizedLocalisesTheMenus)
{
    MainWindow& w = open();
    finishResize();
    QScrollBar* vert = w.Controls().ProgramWall->Vert();
    vert->setRange(0, 500);
    vert->setValue(200);
    const int pageStep = vert->pageStep();

    setContentSize(1000, 720);
    EXPECT_EQ(vert->value(), 0);
    EXPECT_EQ(vert->pageStep(), pageStep);
    EXPECT_EQ(w.Controls().LoadButton->x(), MainWindowLayout::loadButtonLeft(1000, w.Controls().LoadButton->width()));
    EXPECT_EQ(w.MenuItem("AboutMenuitem")->text(), "About kiv vorel");
}

TEST_F(MainWindowTest, EscapeLeavesFullScreenAndIsAlwaysTaken)
{
    MainWindow& w = open();
    EXPECT_TRUE(w.Event_KeyDown(Qt::Key_Escape));
    EXPECT_FALSE(w.Event_KeyDown(Qt::Key_A));
    w.showFullScreen();
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.isFullScreen());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_FALSE(w.isFullScreen());
}

TEST_F(MainWindowTest, HandleExceptionNotifiesAndLogsTitleAndStack)
{
    MainWindow& w = open();
    logs.clear();
    w.HandleException(IOException("Port gone", -10), "MainWindow.HandleFirmwareInstall");
    const QString title = "An exception of type IOException with errorcode -10 has occured at "
                          "MainWindow.HandleFirmwareInstall.";
    ASSERT_EQ(w.Controls().NotificationProvider->Panes().size(), 1);
    const auto& entries = logs.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].TextValue, title + "\nPort gone");
    EXPECT_EQ(entries[0].Device, "MainWindow.HandleException");
    EXPECT_EQ(entries[0].Level, QVLog::Failure);
    EXPECT_EQ(entries[1].Device, "Mainwindow");
    EXPECT_EQ(entries[1].DeviceID, "MainWindow.HandleException");

    // An empty place and a placeholder in an inserted value.
    logs.clear();
    w.HandleException(RuntimeException("x", 5), QString());
    EXPECT_EQ(logs.entries()[0].TextValue,
              "An exception of type RuntimeException with errorcode 5 has occured at .\nx");
}

// Library failures a user can act on are told in words, with the details in
// the log only: a full disk (its write undone as a whole), and the uses of a
// library that could not be opened (its opening told why). Other library
// failures keep the technical notification.
TEST_F(MainWindowTest, LibraryFailuresAUserCanActOnAreToldInWords)
{
    MainWindow& w = open();
    messages.clear();
    const auto panes = [&] { return w.Controls().NotificationProvider->Panes().size(); };
    const auto before = panes();
    const auto logged = [&](const QString& start) {
        for (const auto& entry : logs.entries())
            if (entry.TextValue.startsWith(start))
                return true;
        return false;
    };

    logs.clear();
    w.HandleError({13, "database or disk is full", "SQLException"}, "MainWindow.QuentaAPI.NewDatabaseContent");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].title, "Library not updated");
    EXPECT_EQ(messages[0].message, "There is not enough free space on the disk to store the new library. Your program "
                                   "library is whole and unchanged. Free some disk space, then update the library again.");
    EXPECT_EQ(panes(), before);
    EXPECT_TRUE(logged("An exception of type SQLException with errorcode 13 has occured at "
                       "MainWindow.QuentaAPI.NewDatabaseContent.\ndatabase or disk is full"));

    messages.clear();
    logs.clear();
    w.HandleException(SQLException(21, SQLConnection::kNotConnected), "MainWindow.LoadDBData");
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(panes(), before);
    EXPECT_TRUE(logged("An exception of type SQLException with errorcode 21"));

    w.HandleException(SQLException(11, "database disk image is malformed"), "MainWindow.LoadDBData");
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(panes(), before + 1);
}

// A data folder whose library path is too long for SQLite: the user is told
// once, in words, what happened and what to do; the window's later uses of
// the closed library add no technical notifications.
TEST_F(MainWindowTest, ALibraryPathTooLongIsToldOnceInWords)
{
    QString base = data.filePath("deep");
    while (base.size() < 560)
        base += "/" + QString(100, 'd');
    ASSERT_TRUE(QDir().mkpath(base));
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(base));
    AppProperties::Reset();
    UserNotice::Reset();
    MainWindow& w = open();
    QCoreApplication::processEvents();
    const QStringList told = UserNotice::Pending();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith("The program library cannot be opened: the path of the data folder "));
    EXPECT_TRUE(told[0].endsWith("\nYour program library is unchanged. Start the program with a data folder on a "
                                 "shorter path (the XDG_DATA_HOME setting)."));
    EXPECT_FALSE(w.SQLDB()->isConnected());
    w.RefreshLibrary();
    QCoreApplication::processEvents();
    for (const auto* pane : w.Controls().NotificationProvider->Panes())
        ADD_FAILURE() << "a notification: " << pane->objectName().toStdString();
    close();
    qputenv("XDG_DATA_HOME", saved);
    AppProperties::Reset();
    UserNotice::Reset();
}

TEST_F(MainWindowTest, WebViewFailuresAreLoggedAndOnlyRealOnesReported)
{
    MainWindow& w = open();
    auto* viewer = static_cast<QVWebView*>(MainWindowTestSeam(w).Viewer());
    logs.clear();
    emit viewer->Error(std::make_shared<IOException>("cancelled at https://x", -999));
    ASSERT_EQ(logs.entries().size(), 1u);
    EXPECT_EQ(logs.entries()[0].Device, "Viewer");
    logs.clear();
    emit viewer->Error(std::make_shared<IOException>("no host at https://x", -1003));
    ASSERT_EQ(logs.entries().size(), 3u);
    EXPECT_EQ(logs.entries()[0].Device, "MainWindow.HandleException");
    EXPECT_EQ(logs.entries()[2].TextValue, "IOException -1003: no host at https://x");
}

TEST_F(MainWindowTest, ThereIsAtMostOneProgressWindow)
{
    MainWindow& w = open();
    EXPECT_EQ(MainWindowTestSeam(w).GetProgWindow(false, "T", "M"), nullptr);
    VorelProgress* made = MainWindowTestSeam(w).GetProgWindow(true, "Loading", "first");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(MainWindowTestSeam(w).GetProgWindow(true, "Other", "second"), made);
    EXPECT_EQ(MainWindowTestSeam(w).GetProgWindow(false, "", ""), made);
    EXPECT_EQ(made->Message(), "first");
    made->CloseWin();
    QCoreApplication::processEvents();
    EXPECT_EQ(MainWindowTestSeam(w).GetProgWindow(false, "", ""), nullptr);
}

// A web page's upload field asks for a file in a dialog of the main
// window, whichever window holds the view.
TEST_F(MainWindowTest, WebViewFileDialogsBelongToTheMainWindow)
{
    MainWindow& w = open();
    QWidget elsewhere;
    auto* view = new QVWebView(&elsewhere);
    QWidget* parent = nullptr;
    view->SetFileChooser([&](QWidget* p, const QString&) {
        parent = p;
        return QString();
    });
    view->WKWebView_runOpenPanelWithParameters();
    EXPECT_EQ(parent, &w);
    close();
    view->WKWebView_runOpenPanelWithParameters();
    EXPECT_EQ(parent, &elsewhere) << "without a main window: the view's own";
}

TEST_F(MainWindowTest, FailureInAnEventHandlerGoesToTheLastResortReport)
{
    MainWindow& w = open();
    w.Guarded([] { throw IOException("boom", -1); });
    EXPECT_EQ(unhandled, 1);
    // The window goes on working.
    setContentSize(950, 700);
    EXPECT_EQ(w.Controls().LoadButton->x(), MainWindowLayout::loadButtonLeft(950, w.Controls().LoadButton->width()));
}

TEST_F(MainWindowTest, UnreadableLibraryIsReplacedWithOneLocalizedNotice)
{
    const QString library = QDir(data.appDataPath()).filePath("kivVorel.sqlite");
    QDir().mkpath(data.appDataPath());
    QFile file(library);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, 'x'));
    file.close();

    MainWindow& w = open();
    QStringList titles;
    for (const auto& m : messages)
        titles << m.title;
    EXPECT_EQ(titles.count(LocalizedStrings::ktit_LibraryReplaced(QString())), 1) << titles.join("|").toStdString();
    EXPECT_EQ(titles.count("Program library replaced"), 1);
    EXPECT_TRUE(w.SQLDB()->isConnected());
}

// The library is read from the opening on, while the window is shown and
// painted, and the start keeps its order: the icons, then the library's
// load (told at that point), then its views.
// The window is visible by its settings: it shows itself during its opening
// once its frame is chosen, so the display maps it while the opening goes on
// with the disclaimer, the library and the icon renderer.
TEST_F(MainWindowTest, TheWindowShowsItselfWithItsFrameBeforeTheRestOfItsOpening)
{
    struct AtShow {
        QRect geometry;
        qsizetype messages = -1;
        int renderIconsLines = -1;
    };
    std::optional<AtShow> atShow;
    ShowWatch watch([&](QWidget* shown) {
        if (shown->objectName() == QLatin1String("MainWindow") && !atShow)
            atShow = AtShow{shown->geometry(), messages.size(), logs.count("Calling RenderIcons")};
    });
    MainWindow& w = build();
    ASSERT_TRUE(atShow) << "not shown by its opening";
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(atShow->geometry, w.geometry()) << "shown before its frame was applied";
    EXPECT_EQ(atShow->messages, 0) << "the disclaimer comes after";
    EXPECT_EQ(atShow->renderIconsLines, 0) << "the icon renderer starts after";
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(logs.count("Calling RenderIcons"), 1);
    EXPECT_TRUE(w.Controls().Library->LoadPending()) << "the library is opened and read ahead after";
}

// The window is shown in its frame before its controls open: the transfer
// buttons size and place themselves in that frame (here the screen's default,
// narrower and lower than the design) as they would have in the design one.
TEST_F(MainWindowTest, TheButtonsOpenInTheChosenFrame)
{
    MainWindow& w = open();
    const MainWindow::ControlSet c = w.Controls();
    ASSERT_NE(c.Content->size(), QSize(MainWindow::kDesignWidth, MainWindow::kDesignHeight));
    const int dH = c.Content->height() - MainWindow::kDesignHeight;
    EXPECT_GT(c.LoadButton->width(), 145) << "sized by its caption";
    EXPECT_EQ(c.LoadButton->pos(),
              QPoint(MainWindowLayout::loadButtonLeft(c.Content->width(), c.LoadButton->width()), 649 + dH));
    const QWidget* list = c.VorelProgramControl1;
    EXPECT_EQ(c.DeleteButton->pos(),
              QPoint(int(list->x() + list->width() / 2.0 - c.DeleteButton->width() / 2.0), 649 + dH));
    // And they follow the window from there.
    setContentSize(1000, 720);
    EXPECT_EQ(c.LoadButton->pos(), QPoint(MainWindowLayout::loadButtonLeft(1000, c.LoadButton->width()), 669));
    EXPECT_EQ(c.DeleteButton->pos(),
              QPoint(int(list->x() + list->width() / 2.0 - c.DeleteButton->width() / 2.0), 669));
}

TEST_F(MainWindowTest, TheLibraryIsReadAheadAndTheStartKeepsItsOrder)
{
    MainWindow& w = build();
    EXPECT_TRUE(w.Controls().Library->LoadPending()) << "read ahead by the opening";
    w.show();
    ASSERT_TRUE(vtest::waitUntil([&] {
        const MainWindowTestSeam seam(w);
        return seam.IconsRendered() && seam.LibraryBuilt();
    }));
    QStringList start;
    for (const QVLog& e : logs.entries())
        if (QStringList{"Rendering Icons", "Loading Database Data", "Building GUI Data"}.contains(e.TextValue))
            start << e.TextValue;
    EXPECT_EQ(start, QStringList({"Rendering Icons", "Loading Database Data", "Building GUI Data"}));
    EXPECT_EQ(logs.count("Loading Database Data"), 1);
    EXPECT_GT(w.Controls().ProgramWall->ItemCount(), 0);
}

// The controls shown during the opening each ask for a repaint later. On a
// display whose first expose comes before such requests are taken, they
// would paint the whole window a second time just after its first frame:
// none is left once the opening is over, and the first frame is the only
// whole one.
TEST_F(MainWindowTest, NoRepaintIsLeftForAfterTheFirstFrame)
{
    class Watch : public QObject {
    public:
        Watch() { qApp->installEventFilter(this); }
        bool opened = false;
        int laterAfterOpening = 0;
        int wholePaints = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::UpdateLater && opened)
                ++laterAfterOpening;
            if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("Content") &&
                static_cast<QPaintEvent*>(event)->rect() == static_cast<QWidget*>(watched)->rect())
                ++wholePaints;
            return false;
        }
    } watch;
    MainWindow& w = build();
    watch.opened = true;
    ASSERT_TRUE(vtest::waitUntil([&] {
        const MainWindowTestSeam seam(w);
        return seam.IconsRendered() && seam.LibraryBuilt();
    }));
    EXPECT_EQ(watch.laterAfterOpening, 0);
    EXPECT_EQ(watch.wholePaints, 1);
}

// A library whose key fits but whose pages are damaged further in: the
// opening leaves the page check to the library's first read, on its worker,
// and the damaged library is replaced before anything of it is shown.
TEST_F(MainWindowTest, ALibraryFailingItsPageCheckIsReplacedByItsFirstRead)
{
    const QString library = QDir(data.appDataPath()).filePath("kivVorel.sqlite");
    QDir().mkpath(data.appDataPath());
    ASSERT_TRUE(QFile::copy(LibraryDatabase::SeedFilePath(), library));
    QFile::setPermissions(library, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        QFile file(library);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        for (qint64 page = 5; page * 4096 < file.size(); ++page) {
            file.seek(page * 4096);
            file.write(QByteArray(64, '\x5a'));
        }
    }
    const auto replaced = [this] {
        int n = 0;
        for (const auto& m : messages)
            n += m.title == LocalizedStrings::ktit_LibraryReplaced(QString());
        return n;
    };

    MainWindow& w = build();
    EXPECT_EQ(replaced(), 0) << "the opening does not read every page";
    w.show();
    ASSERT_TRUE(vtest::waitUntil([&] {
        const MainWindowTestSeam seam(w);
        return seam.IconsRendered() && seam.LibraryBuilt();
    }));
    EXPECT_EQ(replaced(), 1);
    EXPECT_GT(w.Controls().ProgramWall->ItemCount(), 0) << "the seed's library is shown";
    EXPECT_EQ(QDir(data.appDataPath()).entryList({"kivVorel.sqlite.unreadable-*"}).size(), 1);
    EXPECT_EQ(unhandled, 0);
}

TEST_F(MainWindowTest, ScreenshotsOfTheWindow)
{
    MainWindow& w = open();
    setContentSize(900, 700);
    // Every shot shows the library, as the user sees the window once the
    // wall has laid it out and paints again.
    ASSERT_TRUE(vtest::waitUntil(
        [&] { return w.Controls().ProgramWall->ItemCount() > 0 && w.Controls().ProgramWall->updatesEnabled(); }));
    const auto shots = vtest::renderShots(w, "mainwindow");
    for (const auto& shot : shots) {
        // The background canvas fills the content in the appearance's colour.
        const QColor c = vtest::probe(shot.image, QPointF(60, w.menuBar()->height() + 300));
        EXPECT_EQ(shot.dark, c.lightness() < 128) << shot.ratio;
        EXPECT_EQ(shot.image.width(), int(w.width() * shot.ratio));
    }
}

} // namespace
