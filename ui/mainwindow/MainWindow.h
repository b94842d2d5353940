#pragma once
// The application's one main window: the hub through which the parts of the
// program meet. It owns its twenty controls (the visible face and the device
// object, library connection, web-service client, USB watcher, timers, log
// parser and notifier) and the state that the library, device, transfer and
// web-service handlers share.
//
// The class is spread over several files by subject: MainWindow.cpp (object,
// opening, layout), MainWindowControls.cpp (the controls and their
// connections), MainWindowMenu.cpp (menu handlers and captions),
// MainWindowExceptions.cpp (exception report, progress and web view errors),
// MainWindowHandlers.cpp (the administration menu's library commands). Each
// further subject has its own MainWindow<Subject>.cpp.
//
// Main thread only.
#include "core/AppMainWindow.h"
#include "core/OwnedThreads.h"
#include "core/VorelProgram.h"
#include "platform/Clock.h"
#include "platform/RuntimeException.h"
#include "service/CurlServerComm.h"
#include "service/OrderedJson.h"
#include "ui/controls/DazurevoFontAwesome.h"
#include "ui/mainwindow/HiDPIPicture.h"
#include "ui/mainwindow/MainWindowServices.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLinearGradient>
#include <QMainWindow>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class BrenkoUSBWatcher;
class ClosingSequence;
class ClockTimer;
class CSVParser;
class DazurevoWall;
class InfoControl;
class DesktopCanvas;
class LibraryDatabase;
struct LibraryTree;
class MainMenuBar;
class NewsPane;
class PackPanel;
class QAction;
class QPainter;
class QVWebView;
struct ResultError;
class RoundButton;
class SQLConnection;
class SQLDatabase;
struct SerialPortInfo;
struct SmallWindowHost;
class VirtualPagePanel;
class VorelHeadlessProgramControl;
class VorelMessage;
class VorelNotifier;
class VorelPopover;
class VorelProgramControl;
class VorelProgress;
class kivQuentaAPI;
struct PreparedErrorLog;
struct LogFileReading;
class kivVorel;
class vorelNews;

class MainWindow : public QMainWindow, public AppMainWindow {
    Q_OBJECT
    // The tests' one way in (MainWindowTestSeam.h).
    friend class MainWindowTestSeam;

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
    // Offline work: no news are requested, service failures are dropped.
    // Set by the continue-offline choice of a service error, cleared by the
    // sidebar's update button and the firmware check; the preferences window
    // switches it through its host.
    bool OfflineMode() const { return mOfflineMode; }
    // A close has been asked for (set at the first attempt, a refused one
    // too, and never cleared).
    bool Closing() const;
    // The sidebar row drawn as selected (0 Home to 8 Language; any other
    // value selects none) and the row under the pointer (-1 none).
    qint64 SelectedMenuButton() const { return mSelectedMenuButton; }
    qint64 SelectedIcon() const { return mSelectedIcon; }
    std::shared_ptr<const LibraryTree> DBVersionTree() const;
    const SQLDatabase* DataBase() const;

    // ---- controls, in creation order --------------------------------------
    DesktopCanvas* BackgroundCanvas() const { return mBackgroundCanvas; }
    NewsPane* News() const { return mNews; }
    PackPanel* PackPanel1() const { return mPackPanel1; }
    VorelHeadlessProgramControl* VorelProgramControl1() const { return mVorelProgramControl1; }
    RoundButton* LoadButton() const { return mLoadButton; }
    RoundButton* DeleteButton() const { return mDeleteButton; }
    DesktopCanvas* VorelControlLabel() const { return mVorelControlLabel; }
    DesktopCanvas* LibraryLabel() const { return mLibraryLabel; }
    BrenkoUSBWatcher* USBWatcher() const { return mUSBWatcher; }
    kivVorel* Vorel() const { return mVorel; }
    SQLConnection* SQLDB() const;
    LibraryDatabase* Library() const { return mLibrary; }
    VirtualPagePanel* VPagePanel() const { return mVPagePanel; }
    DazurevoWall* ProgramWall() const { return mProgramWall; }
    kivQuentaAPI* QuentaAPI() const { return mQuentaAPI; }
    ClockTimer* NoVorelFoundTimer() const { return mNoVorelFoundTimer; }
    InfoControl* ProgInfo() const { return mProgInfo; }
    CSVParser* CSVParser1() const { return mCSVParser1; }
    ClockTimer* RefreshBGTimer() const { return mRefreshBGTimer; }
    VorelNotifier* NotificationProvider() const { return mNotificationProvider; }

    // The content area that holds the controls (the window below its menu bar).
    QWidget* Content() const { return mContent; }

    // ---- menu ---------------------------------------------------------------
    MainMenuBar* Menus() const { return mMenuBar; }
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
    bool AdminTest_Action();
    bool _menuAdminLoadDB_Action();
    bool _menuCheckFirmware_Action();
    bool _menuDecryptDB_Action();
    bool _menuEncrypt_Action();
    bool _menuFileSendLog_Action();
    bool _menuFileShowDisclaimer_Action();
    bool _menuInstallFirmware_Action();
    bool _menuprefsItem_Action();
    bool _menuShowLog_Action();

    // ---- handlers: sidebar ------------------------------------------------------
    void BackgroundCanvas_Paint(DesktopCanvas* canvas, QPainter& g);
    void BackgroundCanvas_MouseMove(DesktopCanvas* canvas, int x, int y);
    void BackgroundCanvas_MouseUp(DesktopCanvas* canvas, int x, int y);
    void BackgroundCanvas_MouseExit(DesktopCanvas* canvas);
    bool BackgroundCanvas_MouseDown(DesktopCanvas* canvas, int x, int y);
    void BackgroundCanvas_Opening(DesktopCanvas* canvas);
    void RefreshBackground();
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
    void PackPanel1_PaintBackground(PackPanel* panel, QPainter& g);
    void PackPanel1_PaintPackControlBackground(PackPanel* panel, QPainter& g);
    void PackPanel1_PaintButtonBackground(PackPanel* panel, QPainter& g);
    void PackPanel1_PaintLabelBackground(PackPanel* panel, QPainter& g);
    void PackPanel1_ItemSelectionChanged(PackPanel* panel, qint64 item, bool selected);
    void PackPanel1_Opening(PackPanel* panel);
    void LibraryLabel_Paint(DesktopCanvas* canvas, QPainter& g);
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
    // The pending wall refresh (single shot, restarted by every tile fill).
    ClockTimer* RefreshWallTimer() const { return mRefreshWallTimer; }
    // The number of marked programs over all tiles.
    qint64 MarkedProgramCount() const;

    // ---- handlers: program transfer ------------------------------------------------
    void PackPanel1_PackDefaultsToVorel(PackPanel* panel);
    void VorelProgramControl1_Opening(VorelHeadlessProgramControl* list);
    void VorelProgramControl1_ProgSelectionChanged(VorelHeadlessProgramControl* list,
                                                   const VorelProgramPtr& program);
    void VorelProgramControl1_SelectionChanged(VorelHeadlessProgramControl* list, qint64 row);
    void VorelProgramControl1_ProgFavoriteChanged(VorelHeadlessProgramControl* list,
                                                  const VorelProgramPtr& program);
    bool LoadButton_Pressed(RoundButton* button);
    void LoadButton_Opening(RoundButton* button);
    void LoadButton_PaintBackground(RoundButton* button, QPainter& g);
    bool DeleteButton_Pressed(RoundButton* button);
    void DeleteButton_Opening(RoundButton* button);
    void DeleteButton_PaintBackground(RoundButton* button, QPainter& g);
    void Vorel_GotPrograms(kivVorel* device, const QList<VorelProgramPtr>& programs);
    void Vorel_WriteResult(kivVorel* device, const QString& reply);
    void Vorel_SendProgress(kivVorel* device, double percent);
    void Vorel_ProgramWritten(kivVorel* device, const VorelProgramPtr& program, qint64 slot);
    void Vorel_ClearedProgram(kivVorel* device, qint64 slot);
    void Vorel_Progress(kivVorel* device, const QString& caption, double percent);
    void Vorel_ClearedProgramRuntimes(kivVorel* device);
    // Deferred 50 or 150 ms after a transfer or deletion reported 100 percent.
    void ResetLoadButton();
    void ResetDeleteButton();
    // Clear every slot / the marked rows' slots; neither asks.
    void deleteAllVorelPrograms();
    void deleteSelectedVorelPrograms();
    // The delete questions' "Do not show this message again" box.
    void DontShowDeleteAgain(bool value);
    void dontshowdeleteAllagain(bool value);

    // ---- handlers: device connection and firmware -------------------------------------
    void VorelControlLabel_Paint(DesktopCanvas* canvas, QPainter& g);
    bool VorelControlLabel_MouseDown(DesktopCanvas* canvas, int x, int y);
    void USBWatcher_WinLinuxDeviceAdded(BrenkoUSBWatcher* watcher, const QString& name);
    void USBWatcher_WinLinuxDeviceRemoved(BrenkoUSBWatcher* watcher, const QString& name);
    void USBWatcher_MacDeviceAdded(BrenkoUSBWatcher* watcher, const QVariantMap& properties, bool newDevice,
                                   const QString& className, const QString& deviceName, qint64 deviceHandle);
    void USBWatcher_MacDeviceRemoved(BrenkoUSBWatcher* watcher, const QVariantMap& properties, bool newDevice,
                                     const QString& className, const QString& deviceName, qint64 deviceHandle);
    void USBWatcher_LinuxShellCompleted(BrenkoUSBWatcher* watcher);
    void Vorel_PortList(kivVorel* device, const QList<SerialPortInfo>& ports);
    void Vorel_Log(kivVorel* device, const QString& text, qint64 level);
    void Vorel_DeviceConnected(kivVorel* device);
    void Vorel_isVorel(kivVorel* device, bool identified);
    void Vorel_TaskStopped(kivVorel* device);
    void Vorel_VorelHandshake(kivVorel* device, bool passed);
    void Vorel_ExceptionOccurred(kivVorel* device, const ExceptionRef& error, const QString& where);
    void Vorel_TimeoutOccurred(kivVorel* device);
    void Vorel_DeviceIsOff(kivVorel* device, const QString& where);
    void Vorel_DeviceDisconnected(kivVorel* device, bool expected);
    void Vorel_ConnectionLost(kivVorel* device);
    void Vorel_NotIdentified(kivVorel* device);
    void Vorel_ProgramsNotLoaded(kivVorel* device, const QStringList& names);
    void Vorel_FirmwareInstalled(kivVorel* device, bool success);
    void Vorel_FirmwareInstalling(kivVorel* device);
    void Vorel_GotFirmware(kivVorel* device, const QString& version);
    void Vorel_PeriodicAction(kivVorel* device);
    void Vorel_DeviceBusy(kivVorel* device, bool busy);
    void Vorel_Opening(kivVorel* device);
    void QuentaAPI_FirmwareCheck(kivQuentaAPI* client, const QVariantMap& answer);
    void QuentaAPI_FirmwareVerified(kivQuentaAPI* client, const QByteArray& image, bool verified);
    void NoVorelFoundTimer_Action(ClockTimer* timer);
    // Deferred calls of the connection road.
    void DelayedPortlist();
    void TryConnection();
    void CheckVorelDisconnection();
    // The open device popover, the last one met; nullptr when none is open.
    VorelPopover* getVorelPopover() const;
    // The firmware road: the offer's second confirmation, the installation
    // from an answer, and the installation from a file the user picks.
    void HandleFirmwareSecurityQ(const QVariantMap& answer);
    // Whether a notice is the offer of new firmware or its confirmation.
    static bool isFirmwareOffer(const VorelMessage& notice);
    void HandleFirmwareInstall(const QVariantMap& answer);
    void InstallFirmwareManually();
    // Firmware that came with a check answer ("firmwarename", "firmwaredata"),
    // stored in the web-service client's private folder: the firmware file,
    // "" when the answer carries none. Throws when it cannot be stored.
    QString StoreDeliveredFirmware(const QVariantMap& answer);

    // ---- handlers: web-service events ------------------------------------------------
    void QuentaAPI_CurlDebug(kivQuentaAPI* client, const CurlServerTransferPtr& transfer, const QString& kind,
                             const QString& text);
    void QuentaAPI_Error(kivQuentaAPI* client, const CurlServerTransferPtr& transfer, const RuntimeException& error);
    void QuentaAPI_TransferFinished(kivQuentaAPI* client, const CurlServerTransferPtr& transfer, int result,
                                    int remaining);
    void QuentaAPI_AddedTransfer(kivQuentaAPI* client, const CurlServerTransferPtr& transfer);
    bool QuentaAPI_CurlProgress(kivQuentaAPI* client, const CurlServerTransferPtr& transfer, qint64 downloadTotal,
                                qint64 downloadNow, qint64 uploadTotal, qint64 uploadNow, double percent);
    void QuentaAPI_DatabaseVersion(kivQuentaAPI* client, const QJsonObject& info);
    void QuentaAPI_GotNews(kivQuentaAPI* client, const QList<vorelNews>& news);
    void QuentaAPI_NewDatabaseContent(kivQuentaAPI* client, const QJsonValue& data);
    void QuentaAPI_TransfersFinished(kivQuentaAPI* client);
    void QuentaAPI_SentRuntimes(kivQuentaAPI* client);
    void QuentaAPI_SentLog(kivQuentaAPI* client);
    void QuentaAPI_ExceptionOccurred(kivQuentaAPI* client, const RuntimeException& error, const QString& where);
    void QuentaAPI_TranslatedCategories(kivQuentaAPI* client, qint64 version, const QJsonValue& data);
    void QuentaAPI_TranslatedNews(kivQuentaAPI* client, qint64 version, const QJsonValue& data);
    void QuentaAPI_TranslatedPrograms(kivQuentaAPI* client, qint64 version, const QJsonValue& data);
    // A damaged field of the log file being read: logging to the run's
    // file resumes and the error is logged.
    void CSVParser1_csvError(CSVParser* parser, int line, int field, const QString& message);
    // The feedback report with the log file at path, read with CSVParser1
    // set to tabs and a header line: the five-field lines become "data" rows
    // and the report is made ready to send (JSON, zip, Base64) off the main
    // thread; then it becomes LogJSON and goes to the client. The run's log
    // file pauses while the file is read. A file that cannot be opened
    // throws IOException (logging resumed, nothing sent).
    void SendReportWithLog(const QString& path, OrderedJson report);

    // ---- handlers: frame -------------------------------------------------------------
    void VPagePanel_Opening(VirtualPagePanel* panel);
    void RefreshBGTimer_Action(ClockTimer* timer);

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
    bool mOfflineMode = false;
    // Request of the "All" library channel: set by the sidebar's update
    // button with Alt held, read and cleared by the library-version answer.
    bool CheckForAll = false;
    // Transfers that failed while online, kept for a retry.
    QList<CurlServerTransferPtr> FailedCurls;
    // The feedback report last sent with a log file, as the client took it
    // (SendReportWithLog); null until then.
    OrderedJson LogJSON;
    // The device search: serial numbers (or location ids) of matching USB
    // devices seen, candidate port names (first one first), and port names
    // tried in vain during this search.
    QStringList PossibleMacPorts;
    QStringList PossiblePorts;
    QStringList UnsuccesfulPortnames;
    // The last exception the device worker reported.
    ExceptionRef LastVorelException;
    // The sidebar selection and its value before the last press.
    qint64 mSelectedMenuButton = 0;
    qint64 MenuselectionBackup = 0;

    // The open progress window, or with create a new one within this window.
    VorelProgress* GetProgWindow(bool create, const QString& title, const QString& message);

    // Feedback reports made off the main thread: the log file's reading
    // has ended (resume the run's log, log its parse errors, report a
    // failure), and the report is ready for the client.
    void logReportRead(const std::shared_ptr<LogFileReading>& reading);
    void logReportPrepared(const std::shared_ptr<PreparedErrorLog>& prepared);
    void pauseLogFile();
    void resumeLogFile();
    int mLogReads = 0;
    std::shared_ptr<std::atomic_bool> mReportsCancelled = std::make_shared<std::atomic_bool>(false);
    OwnedThreads mReportWorkers;

    void Layout();
    void CreateControls();
    void CreateControls0();
    void connectControls();
    void raiseControlOpenings();
    void InitControls();
    bool InitDB();
    void RenderIcons();
    void RepositionControls();
    void LocalizeMenu();
    void applyAnchors();
    void applyFrame(const QRectF& frame);
    void showMessage(const QString& title, const QString& message);
    void showLastingMessage(const QString& title, const QString& message, std::function<void()> confirmed = {});
    void reportFailure(const QString& className, qint64 number, const QString& message, const QString& where,
                       const QStringList& stack);
    // What the preferences, device information and feedback windows are
    // given of this window.
    SmallWindowHost smallWindowHost();
    // Closes those windows: they hold this window's parts.
    void closeSmallWindows();
    // program transfer
    bool startTransfer(bool quickPack);
    QList<VorelProgramControl*> libraryTiles() const;
    bool runtimeCounted(const VorelProgramPtr& program);
    // The library's names in the user's language by library index (those it
    // has), from the library shown; built once per library.
    const QHash<qint64, QString>& libraryLocalizedNames();
    std::shared_ptr<const LibraryTree> mLocalizedNamesOf;
    QHash<qint64, QString> mLocalizedNames;
    void keepDesignFrame(QWidget* control);
    // Slot records whose runtime counter has been added to the library and
    // reported (records of a read live until the next full read).
    QList<std::weak_ptr<VorelProgram>> mCountedRuntimes;

    // device connection and firmware
    bool deviceReady();
    void restartNoVorelFoundTimer();
    void setTransferButtonsEnabled(bool enabled);
    void setPortAside();
    // Hands the image to the device when it is ready, and for firmware the
    // service offered only to the device of that serial number; otherwise
    // the no-device message and false.
    bool installFirmwareImage(const QByteArray& image, const std::optional<QString>& offeredFor);
    void showDeviceMessage(const QString& title, const QString& message);
    // The serial number of the device a running firmware download is for.
    QString mFirmwareDownloadSerial;
    // Between the start and the end of a firmware installation.
    bool mFirmwareInstalling = false;

    // web-service events
    bool informOnUpdateResult() const;
    void retryFailedCurls();
    void closeProgressWindow();
    void storeTranslations(const QJsonValue& data, qint64 version, bool programs);
    QString mRuntimesSerial; // the serial of the last runtimes the service took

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
    void paintBackgroundLayer(QPainter& g);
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
    QWidget* Viewer() const;

    // library view
    ClockTimer* mRefreshWallTimer = nullptr;
    void createLibraryView();
    VorelProgramControl* tileAt(qint64 index) const;
    // A library build whose tiles are still being added, a slice at a time.
    struct TileBuild;
    std::shared_ptr<TileBuild> mTileBuild;
    void addTiles(const std::shared_ptr<TileBuild>& build);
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
    bool mFirstFramePainted = false;
    static bool sMenusLocalized;
    static QPointer<MainWindow> sInstance;
};
