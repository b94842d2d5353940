#include "ui/mainwindow/MainWindow.h"

#include "appbase/AppKeys.h"
#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "platform/ClockTimer.h"
#include "platform/FreedMemory.h"
#include "ui/controls/DazurevoSVG.h"
#include "core/DazurevoSettings.h"
#include "ui/library/DazurevoWall.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/common/ExtensionModuleWindows.h"
#include "ui/library/InfoControl.h"
#include "library/LibraryDatabase.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainMenuBar.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VirtualPagePanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/controls/NewsPane.h"
#include "ui/web/QVWebView.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/controls/RoundButton.h"
#include "ui/windows/SmallWindowHost.h"
#include "ui/windows/VorelPopover.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QAction>
#include <QBackingStore>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include <stdexcept>

QPointer<MainWindow> MainWindow::sInstance;
bool MainWindow::sMenusLocalized = false;

MainWindow::MainWindow(MainWindowServices services, Clock& clock)
    : QMainWindow(nullptr), mServices(std::move(services)), mClock(clock)
{
    if (sInstance)
        throw std::logic_error("A main window exists already");
    ReadLayerPicturesAhead();
    RenderIconsAhead();
    if (!mServices.ShowMessage)
        mServices.ShowMessage = [](const QString& title, const QString& message, QWidget* parent) {
            new VorelMessage(title, message, parent, true);
        };
    if (!mServices.ShowLastingMessage)
        mServices.ShowLastingMessage = [](const QString& title, const QString& message, QWidget* parent,
                                          std::function<void()> confirmed) {
            auto* notice = new VorelMessage(title, message, parent, true);
            notice->UserCloses = true;
            if (confirmed)
                notice->ActionDel = [confirmed = std::move(confirmed)](const QVariantMap&) { confirmed(); };
        };
    if (!mServices.OpenUrl)
        mServices.OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!mServices.DatabaseKey)
        mServices.DatabaseKey = [] { return AppKeys::DBEncrpytionKey(); };
    if (!mServices.KeyboardModifiers)
        mServices.KeyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    if (!mServices.SetInformOnUpdateResult)
        mServices.SetInformOnUpdateResult = [](bool) {};
    if (!mServices.LoadInViewer)
        mServices.LoadInViewer = [](QVWebView* viewer, const QString& url) { viewer->LoadURL(url); };
    if (!mServices.UpdateWindowStage)
        mServices.UpdateWindowStage = [] { return std::optional<int>(); };
    if (!mServices.ReleasePreparedUpdate)
        mServices.ReleasePreparedUpdate = [] {};
    if (!mServices.QuitApplication)
        mServices.QuitApplication = [] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        };

    // The web view's file dialogs belong to the main window, whichever
    // window holds the view.
    QVWebView::SetMainWindowLocator([] { return static_cast<QWidget*>(MainWindow::instance()); });

    // The library's first copy is written while the window is built.
    LibraryDatabase::CopySeedInBackground();
    setObjectName(QStringLiteral("MainWindow"));
    Layout();
    CreateControls();
    mContent->installEventFilter(this);
    // Every painted part chooses its colours at each repaint.
    connect(&Appearance::instance(), &Appearance::Changed, this, [this] { mContent->update(); });
    AddMenuHandlers(this);
    sInstance = this;
    // The window is visible by its settings: it appears with its frame as
    // soon as its controls exist, and their openings and its own run while
    // the display maps it (nothing of it is painted before they are done).
    showInFrame();
    raiseControlOpenings();
    Event_Opening();
    // Each control shown on the way asked for a repaint of itself later,
    // which would come after the first expose had painted the whole window
    // and paint it all a second time: taken now, those requests fall into
    // the first frame.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
}

MainWindow::~MainWindow()
{
    // A report still being made is abandoned before the parts it would
    // reach go.
    delete std::exchange(mServiceEvents, nullptr);
    closeSmallWindows();
}

std::unique_ptr<AppMainWindow> OpenMainWindow(MainWindowServices services)
{
    return std::make_unique<MainWindow>(std::move(services));
}

MainWindow* MainWindow::instance()
{
    return sInstance.data();
}

void MainWindow::Show()
{
    show();
}

void MainWindow::CheckProgramLibs(const QString& kind)
{
    mServiceEvents->CheckProgramLibs(kind);
}

MainWindow::ControlSet MainWindow::Controls() const
{
    return {mBackgroundCanvas, mNews,       mPackPanel1,        mVorelProgramControl1, mLoadButton,
            mDeleteButton,     mVorelControlLabel, mLibraryLabel, mUSBWatcher,           mVorel,
            mLibrary,          mVPagePanel, mProgramWall,       mQuentaAPI,            mNoVorelFoundTimer,
            mProgInfo,         mCSVParser1, mRefreshBGTimer,    mNotificationProvider, mContent,
            mMenuBar,          mRefreshWallTimer};
}

SQLConnection* MainWindow::SQLDB() const
{
    return mLibrary->SQLDB();
}

QAction* MainWindow::MenuItem(const QString& name) const
{
    return mMenuBar ? mMenuBar->Item(name) : nullptr;
}

// The window's own settings: the shared menu bar, size limits of the content
// area, an empty title, no full-screen button.
void MainWindow::Layout()
{
    mMenuBar = MainMenuBar::instance();
    setMenuBar(mMenuBar);

    mContent = new QWidget(this);
    mContent->setObjectName(QStringLiteral("Content"));
    mContent->setMinimumSize(kMinimumWidth, kMinimumHeight);
    mContent->setMaximumSize(kMaximumSize, kMaximumSize);
    setCentralWidget(mContent);
    setWindowTitle(QString());
    setWindowFlag(Qt::WindowFullscreenButtonHint, false);
    resize(kDesignWidth, kDesignHeight + mMenuBar->sizeHint().height());
    mContent->resize(kDesignWidth, kDesignHeight);

    mResizedTimer = new ClockTimer(mClock, this);
    mResizedTimer->setPeriod(std::chrono::milliseconds(kResizedDelayMs));
    connect(mResizedTimer, &ClockTimer::Action, this, [this] { Guarded([this] { Event_Resized(); }); });
}

// ---------------------------------------------------------------- opening

void MainWindow::showInFrame()
{
    // Frame choice: a failure anywhere in it keeps the window where it is.
    try {
        QScreen* screen = nullptr;
        const QList<QScreen*> screens = ExtensionModule::Screens(this);
        screen = screens.isEmpty() ? this->screen() : screens.first();
        const int menuHeight = mMenuBar->sizeHint().height();
        std::optional<QRectF> stored;
        DazurevoSettings& prefs = AppProperties::Prefs();
        if (prefs.HasKey(Pref::MainWinFrame))
            stored = QRectF(prefs.Get(Pref::MainWinX), prefs.Get(Pref::MainWinY), prefs.Get(Pref::MainWinW),
                            prefs.Get(Pref::MainWinH));
        // The frame is the content area; the menu bar sits above it.
        const QRectF available = QRectF(screen->availableGeometry()).adjusted(0, 0, 0, -menuHeight);
        const QRectF frame = MainWindowLayout::chooseFrame(stored, QRectF(screen->geometry()), available,
                                                           QSizeF(kMinimumWidth, kMinimumHeight));
        mFrameChosen = true;
        applyFrame(frame);
    } catch (...) {
    }
    // The sidebar's background is painted on a thread while the window is
    // shown and its openings run, at the size it is shown at: its first frame
    // copies it. Begun before the show, which takes a few milliseconds of
    // round trips to the display, so that the first frame need not wait for
    // it.
    PaintBackgroundLayerAhead();
    show();
    FaultInWindowBufferAhead();
}

// The first frame fills the whole window buffer, whose memory the system
// hands out page by page as it is first written: some 10 ms of faults at the
// window's usual size, all of them before anything shows. The buffer is made
// now instead, at the size the window is shown at (the first frame finds it
// made), and a thread asks the system for all of its pages at once while the
// window's openings run. That leaves the buffer's contents alone: it needs no
// waiting for, and a buffer made again meanwhile (the window resized) merely
// gets its pages as it is painted.
void MainWindow::FaultInWindowBufferAhead()
{
    QBackingStore* store = backingStore();
    if (!store || size().isEmpty())
        return;
    store->resize(size());
    const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
    if (!image || image->isNull())
        return;
    const uchar* bits = image->constBits();
    const uchar* end = bits + image->sizeInBytes();
    try {
        mBufferFaultedIn = std::async(std::launch::async, [bits, end] {
            FaultInPages(bits, end);
        });
    } catch (const std::system_error&) {
        // The first frame takes the faults.
    }
}

void MainWindow::Event_Opening()
{
    // The title bar and the Window menu are the desktop's own here; the
    // Window menu fills itself when it opens.
    if (QAction* windowMenu = MenuItem(QStringLiteral("WindowMenu")))
        ExtensionModule::AddMacOSWindowMenu(windowMenu->menu());

    // The window has its frame since it was shown (the controls' openings
    // place their controls in it); the hidden parts of the library page
    // appear in it now, unless the frame could not be chosen.
    if (mFrameChosen) {
        mPackPanel1->setVisible(true);
        mBackgroundCanvas->setVisible(true);
        mVorelProgramControl1->setVisible(true);
        mProgramWall->setVisible(true);
    }
    DazurevoSettings& prefs = AppProperties::Prefs();
    if (!prefs.Get(Pref::DontShowDisclaimer)) {
        // Read once the user has closed it with its button or key; until
        // then it shows again at every opening.
        const QString locale = AppProperties::UserLocale().identifier();
        showLastingMessage(LocalizedStrings::kcap_Disclaimer(locale), LocalizedStrings::ktxt_Disclaimer(locale),
                           [] { AppProperties::Prefs().Set(Pref::DontShowDisclaimer, true); });
    }

    // The first requests to the service follow the library's first build:
    // what they set up once is made ready meanwhile.
    mQuentaAPI->PrepareAhead();
    mLibrary->InitDB();
    mLibrary->ReadAhead();
    InitControls();

    QScrollBar* vert = mProgramWall->Vert();
    vert->setSingleStep(30);
    vert->setPageStep(mProgramWall->height());
}

void MainWindow::applyFrame(const QRectF& frame)
{
    const int menuHeight = mMenuBar->sizeHint().height();
    const QRect content = frame.toRect();
    setGeometry(content.x(), content.y(), content.width(), content.height() + menuHeight);
    mContent->resize(content.size());
    applyAnchors();
}

void MainWindow::InitControls()
{
    LogWindow::Log(QStringLiteral("Calling RenderIcons"), QStringLiteral("MainWindow"),
                   QStringLiteral("MainWindow.InitControls"), QVLog::Debug, false);
    QPointer<MainWindow> self = this;
    DazurevoSVG::Initialize([self] {
        if (self)
            self->Guarded([self] { self->RenderIcons(); });
    });
}

void MainWindow::VPagePanel_Opening(VirtualPagePanel* panel)
{
    panel->AddControls(0, {mNews, mLoadButton, mDeleteButton, mVorelControlLabel, mLibraryLabel});
    panel->AddContainer(0, {mProgramWall, mVorelProgramControl1, mPackPanel1, mProgInfo});
    panel->AddContainer(1, {mViewer});
}

void MainWindow::showMessage(const QString& title, const QString& message)
{
    mServices.ShowMessage(title, message, this);
}

void MainWindow::showLastingMessage(const QString& title, const QString& message, std::function<void()> confirmed)
{
    mServices.ShowLastingMessage(title, message, this, std::move(confirmed));
}

// ---------------------------------------------------------------- layout

void MainWindow::applyAnchors()
{
    const int dW = mContent->width() - kDesignWidth;
    const int dH = mContent->height() - kDesignHeight;
    for (const Anchor& a : mAnchors)
        if (a.control)
            a.control->setGeometry(MainWindowLayout::anchored(a.design, a.locks, dW, dH));
}

void MainWindow::RepositionControls()
{
    mLoadButton->move(MainWindowLayout::loadButtonLeft(mContent->width(), mLoadButton->width()), mLoadButton->y());
}

void MainWindow::Event_Resizing()
{
    mProgramWall->Vert()->setValue(0);
    mProgramWall->Scroll();
    ExtensionModule::AllowRedraw(this, false);
    RepositionControls();
}

void MainWindow::Event_Resized()
{
    ExtensionModule::AllowRedraw(this, true);
    mProgramWall->Vert()->setValue(0);
    RepositionControls();
    LocalizeMenu();
    mVorelProgramControl1->Refresh(false);
    mProgramWall->Update();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The first expose paints the whole window: the icons are rendered just
    // before it, so that first frame already shows them; the library has
    // been read since the opening. The window's handle exists once the
    // content is shown, before the first expose.
    if (!mFirstFramePainted) {
        if (watched == mContent && event->type() == QEvent::Show) {
            if (QWindow* window = windowHandle())
                window->installEventFilter(this);
        } else if (event->type() == QEvent::Expose && watched == windowHandle()) {
            DazurevoSVG::CompleteStart();
        }
    }
    if (watched == mContent) {
        if (event->type() == QEvent::Resize) {
            // Every step of a live resize: the anchored controls follow, the
            // handler runs; the quiet time after the last step ends it.
            applyAnchors();
            Guarded([this] { Event_Resizing(); });
            mResizedTimer->setRunMode(ClockTimer::RunModes::Single);
            mResizedTimer->setPeriod(std::chrono::milliseconds(kResizedDelayMs));
        } else if (event->type() == QEvent::Paint && !mFirstFramePainted) {
            mFirstFramePainted = true;
            QMetaObject::invokeMethod(this, &MainWindow::FirstFramePainted, Qt::QueuedConnection);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- keys

bool MainWindow::Event_KeyDown(int key)
{
    if (key != Qt::Key_Escape)
        return false;
    if (isFullScreen())
        showNormal();
    return true;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    bool taken = false;
    Guarded([&] { taken = Event_KeyDown(event->key()); });
    if (taken)
        event->accept();
    else
        QMainWindow::keyPressEvent(event);
}

void MainWindow::Guarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (...) {
        if (mServices.ReportUnhandledException) {
            mServices.ReportUnhandledException();
        } else {
            const ExceptionRef error = RuntimeException::current();
            LogWindow::Log(error->message(), error->className(), QStringLiteral("MainWindow"), QVLog::Failure);
        }
    }
}
