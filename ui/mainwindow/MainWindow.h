#pragma once
// The application's one main window. It owns its twenty controls (the
// visible face and the device object, library connection, web-service
// client, USB watcher, timers, log parser and notifier).
//
// The window is the frame: its controls and their layout, the sidebar and
// the web pages, the menus, the library views, exception reporting and
// closing. The roads that run through it are objects of their own, each
// connected to its controls and given what it needs of the frame through
// its Ports: the web-service client's events (service/ServiceEvents.h), the
// program transfer (transfer/ProgramTransfer.h) and the device connection
// (device/DeviceConnection.h); the closing is ClosingSequence.h.
//
// The class is spread over files by subject: MainWindow.cpp (object,
// opening, layout), MainWindowControls.cpp (the controls and their
// connections), MainWindowRoads.cpp (the road objects), MainWindowMenu.cpp
// (menu handlers and captions), MainWindowExceptions.cpp (exception report,
// progress and web view errors), MainWindowSidebar.cpp, MainWindowLibrary.cpp
// and MainWindowClosing.cpp.
//
// Main thread only.
#include "core/AppMainWindow.h"
#include "core/VorelProgram.h"
#include "platform/Clock.h"
#include "platform/RuntimeException.h"
#include "ui/controls/DazurevoFontAwesome.h"
#include "ui/mainwindow/HiDPIPicture.h"
#include "ui/mainwindow/MainWindowServices.h"

#include <QFont>
#include <QLinearGradient>
#include <QMainWindow>
#include <QImage>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <future>
#include <vector>
#include <memory>
#include <optional>
#include <utility>

class BrenkoUSBWatcher;
class ClosingSequence;
class ClockTimer;
class CSVParser;
class DazurevoWall;
class DeviceConnection;
class InfoControl;
class DesktopCanvas;
class LibraryDatabase;
class MainMenuBar;
class NewsPane;
class OwnedThreads;
class PackPanel;
class ProgramTransfer;
class QAction;
class QPainter;
class QVWebView;
struct ResultError;
class RoundButton;
class ServiceEvents;
class SQLConnection;
struct SmallWindowHost;
class VirtualPagePanel;
class VorelHeadlessProgramControl;
class VorelNotifier;
class VorelProgramControl;
class VorelProgress;
class kivQuentaAPI;
class kivVorel;

class MainWindow : public QMainWindow, public AppMainWindow {
    Q_OBJECT
    // The tests' one way in (MainWindowTestSeam.h).
    friend class MainWindowTestSeam;
    friend struct FirstFramePictures;

public:
    // Design size of the content area (below the menu bar) and its minimum.
    static constexpr int kDesignWidth = 900;
    static constexpr int kDesignHeight = 700;
    static constexpr int kMinimumWidth = 800;
    static constexpr int kMinimumHeight = 680;
    static constexpr int kMaximumSize = 32000;
    // Quiet time after the last resize step before the resize counts as done.
    static constexpr int kResizedDelayMs = 150;

    // Builds the window with its controls and runs its opening; only one may
    // live at a time. `clock` drives its timers and the device object.
    explicit MainWindow(MainWindowServices services = {}, Clock& clock = Clock::system());
    ~MainWindow() override;

    // The live main window; nullptr while there is none.
    static MainWindow* instance();

    // AppMainWindow
    void Show() override;
    void CheckProgramLibs(const QString& kind) override;
    void Quit(bool byUpdateWindow) override { byUpdateWindow ? QuitForUpdateWindow() : QuitApplication(); }
    void CheckForUpdate(bool inform) override;
    // Puts the sidebar selection back to what it was before the last press;
    // the selection shows at the sidebar's next repaint. The answers of the
    // update and firmware checks call it.
    void RestoreMenuSelection() override { mSelectedMenuButton = MenuselectionBackup; }

    // ---- shared state ------------------------------------------------------
    // A close has been asked for (set at the first attempt, a refused one
    // too, and never cleared).
    bool Closing() const;
    // The sidebar row drawn as selected (0 Home to 8 Language; any other
    // value selects none) and the row under the pointer (-1 none).
    qint64 SelectedMenuButton() const { return mSelectedMenuButton; }
    qint64 SelectedIcon() const { return mSelectedIcon; }

    // ---- controls, in creation order --------------------------------------
    // The window's controls and the parts of its frame, as tests and
    // benchmarks reach them; the roads are given theirs through their Ports.
    struct ControlSet {
        DesktopCanvas* BackgroundCanvas;
        NewsPane* News;
        PackPanel* PackPanel1;
        VorelHeadlessProgramControl* VorelProgramControl1;
        RoundButton* LoadButton;
        RoundButton* DeleteButton;
        DesktopCanvas* VorelControlLabel;
        DesktopCanvas* LibraryLabel;
        BrenkoUSBWatcher* USBWatcher;
        kivVorel* Vorel;
        LibraryDatabase* Library;
        VirtualPagePanel* VPagePanel;
        DazurevoWall* ProgramWall;
        kivQuentaAPI* QuentaAPI;
        ClockTimer* NoVorelFoundTimer;
        InfoControl* ProgInfo;
        CSVParser* CSVParser1;
        ClockTimer* RefreshBGTimer;
        VorelNotifier* NotificationProvider;
        // The content area that holds the controls (the window below its menu bar).
        QWidget* Content;
        MainMenuBar* Menus;
        // The pending wall refresh (single shot, restarted by every tile fill).
        ClockTimer* RefreshWallTimer;
    };
    ControlSet Controls() const;
    // The library's open connection.
    SQLConnection* SQLDB() const;

    // ---- menu ---------------------------------------------------------------
    // The menu or item of that name; nullptr when the bar has none.
    QAction* MenuItem(const QString& name) const;
    void AddMenuHandlers(QObject* target);

    // ---- window events ------------------------------------------------------
    void Event_Opening();
    void Event_Resizing();
    void Event_Resized();
    // true: the key was taken.
    bool Event_KeyDown(int key);

    // ---- exception reporting and progress ------------------------------------
    // The last resort for a caught exception: a timed notification and two
    // log lines at Failure.
    void HandleException(const std::exception& error, const QString& where);
    // The same for an expected failure that came back as a result.
    void HandleError(const ResultError& error, const QString& where);
    // The window's catch-all for event handlers: runs fn; what it throws goes
    // to the application's last-resort report.
    void Guarded(const std::function<void()>& fn);

    // ---- menu commands --------------------------------------------------------
    bool _menuFileSendLog_Action();
    bool _menuFileShowDisclaimer_Action();
    bool _menuprefsItem_Action();
    bool _menuShowLog_Action();

    // ---- handlers: sidebar ------------------------------------------------------
    void BackgroundCanvas_Paint(DesktopCanvas* canvas, QPainter& g);
    void BackgroundCanvas_MouseMove(DesktopCanvas* canvas, int x, int y);
    void BackgroundCanvas_MouseUp(DesktopCanvas* canvas, int x, int y);
    void BackgroundCanvas_MouseExit(DesktopCanvas* canvas);
    bool BackgroundCanvas_MouseDown(DesktopCanvas* canvas, int x, int y);
    // The sidebar button under a canvas point: 0 the logo, 1 to 9 the rows,
    // 10 the space below the last row; -1 none.
    static qint64 SidebarButtonAt(int x, int y);
    // The address a web-page button opens (buttons 2, 3, 4, 6, 7 and 8); ""
    // for the other buttons.
    static QString WebPageURL(qint64 button);
    // One icon of the icon set at 1, 2 and 3 times width × height points.
    HiDPIPicture RenderHiDPIPicture(const QString& name, double width, double height,
                                   DazurevoFontAwesome::IconTypes type, const ColorGroup& tint);
    // The sidebar band's and the content background's gradients, made on
    // first use after a change of appearance or size.
    const QLinearGradient& BackgroundBrush();
    const QLinearGradient& CanvasBrush();

    // ---- handlers: web view -------------------------------------------------------
    void Viewer_Error(QVWebView* view, const ExceptionRef& error);

    // ---- handlers: library ----------------------------------------------------------
    void PackPanel1_PaintButtonBackground(PackPanel* panel, QPainter& g);
    void PackPanel1_ItemSelectionChanged(PackPanel* panel, qint64 item, bool selected);
    void PackPanel1_Opening(PackPanel* panel);
    void LibraryLabel_Paint(DesktopCanvas* canvas, QPainter& g);
    // The heading's fonts and where its count starts, for a canvas `width`
    // wide; `count` is the count's text, empty when nothing is marked.
    struct HeadingFit {
        QFont bold, standard;
        double countLeft = 0;
    };
    static HeadingFit FitHeading(const QString& title, const QString& count, double width);
    // Reads the library into a new tree; a published tree builds the views.
    void LoadDBData();
    // The quick pack and one empty tile per category from the library tree,
    // then USB detection and (online) the news and the update check.
    void buildDataForGUI();
    // Fills a tile from the library tree when it opens.
    void HandleProgramInit(VorelProgramControl* tile);
    // Throws the tiles and the quick pack away and loads the library again.
    void RefreshLibrary();
    // Lays the wall out and repaints it; run 2 s after the last tile fill.
    void RefreshWall();
    void HandleListSelectionChange(VorelProgramControl* tile, qint64 row);
    // No tile keeps a highlighted row; the selection marks stay.
    void ClearLibrarySelection();
    // Brings the Load button and the heading up to date; both arguments may
    // be null.
    void HandleProgramSelectionChange(VorelProgramControl* tile, const VorelProgramPtr& program);
    void HandleProgramsFavoriteChange(VorelProgramControl* tile, const VorelProgramPtr& program);
    void HandleListScroll(VorelProgramControl* tile, qint64 deltaX, qint64 deltaY);
    // What the information view shows for a program: the name, a line end,
    // the description with every "|" as a line end.
    static QString ProgramInfoText(const VorelProgram& program);
    // The number of marked programs over all tiles.
    qint64 MarkedProgramCount() const;

    // ---- handlers: the transfer controls' openings -----------------------------------
    void VorelProgramControl1_Opening(VorelHeadlessProgramControl* list);
    void LoadButton_Opening(RoundButton* button);
    void DeleteButton_Opening(RoundButton* button);

    // ---- the roads the window hands its controls to ----------------------------
    // The web-service client's events (ServiceEvents.h).
    ServiceEvents* Service() const { return mServiceEvents; }
    // Loading and deleting programs, the device program list (ProgramTransfer.h).
    ProgramTransfer* Transfer() const { return mTransfer; }
    // Finding, identifying and updating the device (DeviceConnection.h).
    DeviceConnection* Device() const { return mDevice; }

    // ---- handlers: frame -------------------------------------------------------------
    void VPagePanel_Opening(VirtualPagePanel* panel);

    // ---- closing -------------------------------------------------------------------------
    // Whether the close is refused (true) or goes ahead (false); the steps
    // are the closing sequence's (ClosingSequence.h).
    bool Event_CancelClosing(bool appQuitting);
    void Event_Closing();
    // Quits the application through the window's closing steps (the
    // transfers' end, the termination signal).
    void QuitApplication();
    // The update window's own quit (after a required update was cancelled,
    // or to install one): the update window's stage does not hold it.
    void QuitForUpdateWindow();

signals:
    // The first frame of the window has been painted.
    void FirstFramePainted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- shared state (initial values: empty, 0, false) ------------------
    // The sidebar selection and its value before the last press.
    qint64 mSelectedMenuButton = 0;
    qint64 MenuselectionBackup = 0;

    // The open progress window, or with create a new one within this window.
    VorelProgress* GetProgWindow(bool create, const QString& title, const QString& message);

    void Layout();
    void CreateControls();
    void connectControls();
    void raiseControlOpenings();
    void InitControls();
    void RenderIcons();
    void RepositionControls();
    void LocalizeMenu();
    void applyAnchors();
    void applyFrame(const QRectF& frame);
    void showInFrame();
    void showMessage(const QString& title, const QString& message);
    void showLastingMessage(const QString& title, const QString& message, std::function<void()> confirmed = {});
    void reportFailure(const QString& className, qint64 number, const QString& message, const QString& where,
                       const QStringList& stack);
    // What the preferences, device information and feedback windows are
    // given of this window.
    SmallWindowHost smallWindowHost();
    // Closes those windows: they hold this window's parts.
    void closeSmallWindows();
    // The library's tiles, in wall order.
    QList<VorelProgramControl*> libraryTiles() const;
    void keepDesignFrame(QWidget* control);

    // the roads (MainWindowRoads.cpp)
    void createServiceEvents();
    void createProgramTransfer();
    void createDeviceConnection();
    ServiceEvents* mServiceEvents = nullptr;
    ProgramTransfer* mTransfer = nullptr;
    DeviceConnection* mDevice = nullptr;

    MainWindowServices mServices;
    Clock& mClock;

    qint64 mSelectedIcon = 0;
    std::optional<QLinearGradient> mBackgroundBrush, mCanvasBrush;
    HiDPIPicture homeIcon, SelhomeIcon, QuentaIcon, SelQuentaIcon, GuideIcon, SelGuideIcon, FAQIcon, selFAQIcon,
        UpdateIcon, SelUpdateIcon, SuggestIcon, SelSuggestIcon, MailIcon, SelMailIcon, forumIcon, SelForumIcon,
        LanguageIcon, sellanguageIcon;

    // sidebar
    void handleMenuButtonPressed(qint64 index);
    void openWebPage(const QString& url);
    // The language menu; false when the window went away meanwhile.
    bool chooseLanguage();
    bool altHeld() const;
    // The sidebar's painted background (band, logo, content background and,
    // on the library page, ribbon and panes), kept for the key it was made for.
    const QImage& backgroundLayer(qreal ratio);
    void drawBackgroundLayer(QPainter& g, qreal ratio);
    struct LayerScene;
    LayerScene layerScene(bool dark, qreal ratio) const;
    // Painted into `layer` when it is the scene's picture made ahead by
    // layerImage, else into a new one.
    static QImage paintLayer(const LayerScene& scene, const QImage& logo, const QImage& white, const QImage& ribbon,
                             QImage layer = QImage());
    static QImage layerImage(const LayerScene& scene);
    // Begins reading the layer's pictures, and painting the layer of the
    // window's first frame, on threads of their own.
    struct LayerPictures {
        bool dark = false; // the appearance they were chosen for
        QImage logo, white, ribbon;
    };
    static std::future<LayerPictures> StartReadingLayerPictures();
    void ReadLayerPicturesAhead();
    void PaintBackgroundLayerAhead();
    std::future<LayerPictures> mLayerPictures;
    // Begins drawing the icons that RenderIcons makes first (the sidebar's at
    // their first density, the news pane's) on a thread of their own.
    struct IconsAhead {
        bool dark = false;          // the appearance their tints were taken for
        std::vector<QImage> images; // in RenderIcons' order; empty after a failure
    };
    void RenderIconsAhead();
    std::future<IconsAhead> mIconsAhead;
    // Makes the window's buffer at the size it is shown at and has the
    // system give it its memory on a thread, before the first frame fills it.
    void FaultInWindowBufferAhead();
    std::future<void> mBufferFaultedIn;
    std::future<std::pair<QString, QImage>> mLayerAhead; // its key and the layer
    QString mLayerAheadKey; // the key it is painted for
    bool mLayerPaintedAhead = false; // the layer in use was painted on that thread
    bool BrushDark = false;
    double BrushWidth = 0;
    double BrushHeight = 0;
    QImage mLayer;
    QString mLayerKey;

    // closing
    void createClosingSequence();
    // The next close event comes from the application's quit.
    bool mQuitRequested = false;
    ClosingSequence* mClosing = nullptr;

    // controls
    QWidget* mContent = nullptr;
    DesktopCanvas* mBackgroundCanvas = nullptr;
    QVWebView* mViewer = nullptr;
    NewsPane* mNews = nullptr;
    PackPanel* mPackPanel1 = nullptr;
    VorelHeadlessProgramControl* mVorelProgramControl1 = nullptr;
    RoundButton* mLoadButton = nullptr;
    RoundButton* mDeleteButton = nullptr;
    DesktopCanvas* mVorelControlLabel = nullptr;
    DesktopCanvas* mLibraryLabel = nullptr;
    BrenkoUSBWatcher* mUSBWatcher = nullptr;
    kivVorel* mVorel = nullptr;
    LibraryDatabase* mLibrary = nullptr;
    VirtualPagePanel* mVPagePanel = nullptr;
    DazurevoWall* mProgramWall = nullptr;
    kivQuentaAPI* mQuentaAPI = nullptr;
    ClockTimer* mNoVorelFoundTimer = nullptr;
    InfoControl* mProgInfo = nullptr;
    CSVParser* mCSVParser1 = nullptr;
    ClockTimer* mRefreshBGTimer = nullptr;
    VorelNotifier* mNotificationProvider = nullptr;

    // library view
    ClockTimer* mRefreshWallTimer = nullptr;
    // Frees the records the old tiles held, off the main thread.
    OwnedThreads* mTileDisposals = nullptr;
    void disposeTiles();
    void createLibraryView();
    VorelProgramControl* tileAt(qint64 index) const;
    // A library build whose tiles are still being added, a slice at a time.
    struct TileBuild;
    std::shared_ptr<TileBuild> mTileBuild;
    void addTiles(const std::shared_ptr<TileBuild>& build);
    // The tiles of the last build, taken off the wall by a reload: the next
    // build hands them on to its categories and deletes those left over.
    QList<QPointer<VorelProgramControl>> mSpareTiles;
    VorelProgramControl* makeTile(const QString& title, qint64 colourIndex);
    void dropSpareTiles();
    void resetTransferButtons();
    void finishLibraryBuild();

    // Each visible control with its design frame and edge locks.
    struct Anchor {
        QPointer<QWidget> control;
        QRect design;
        unsigned locks;
    };
    QList<Anchor> mAnchors;

    MainMenuBar* mMenuBar = nullptr;
    ClockTimer* mResizedTimer = nullptr;
    bool mFrameChosen = false;
    bool mFirstFramePainted = false;
    static bool sMenusLocalized;
    static QPointer<MainWindow> sInstance;
};
