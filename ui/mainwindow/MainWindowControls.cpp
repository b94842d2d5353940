// The main window's twenty controls: created in order with their design
// frames, edge locks and settings, then connected to the window's handlers.
// A control's events raised while its settings are applied reach no handler.
#include "ui/mainwindow/MainWindow.h"

#include "appbase/AppKeys.h"
#include "core/AppProperties.h"
#include "device/link/BrenkoUSBWatcher.h"
#include "library/CSVParser.h"
#include "platform/ClockTimer.h"
#include "ui/library/DazurevoWall.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/library/InfoControl.h"
#include "library/LibraryDatabase.h"
#include "core/LocalizedStrings.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/controls/NewsPane.h"
#include "ui/library/PackPanel.h"
#include "ui/web/QVWebView.h"
#include "ui/controls/RoundButton.h"
#include "ui/library/VirtualPagePanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/web/VorelNotifier.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QColor>

namespace {

using namespace MainWindowLayout;

// A visible control's design frame and settings shared by all of them.
template <typename W> W* place(W* control, const QString& name, const QRect& frame, bool visible)
{
    control->setObjectName(name);
    control->setGeometry(frame);
    control->setVisible(visible);
    control->setToolTip(QString());
    control->setFocusPolicy(Qt::NoFocus);
    return control;
}

QColor rgb(unsigned value)
{
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

void setUpRoundButton(RoundButton* button, const QString& caption, const QString& progressFont)
{
    button->SetCaption(caption);
    button->SetLeftColor(rgb(0x8671E8));
    button->SetRightColor(rgb(0xE06CE0));
    button->SetBorderWidth(1);
    button->SetFontName(QStringLiteral("Open Sans Bold"));
    button->SetFontSize(18);
    button->SetTextColor(rgb(0xFFFFFF));
    button->SetMode(RoundButton::ModeButton);
    button->SetPercentage(50);
    button->SetIsHovered(false);
    button->SetDefault(false);
    button->SetLeftColorDM(rgb(0x6332A5));
    button->SetRightColorDM(rgb(0x8C318B));
    button->SetTextColorDM(rgb(0xE6E6E6));
    button->TextIndent = 20;
    button->ReactAfterAnimation = false;
    button->SetProgressCaption(QString());
    button->SetFontNameProgress(progressFont);
    // Disabled until the device and selection handlers enable it.
    button->SetEnabled(false);
}

} // namespace

void MainWindow::CreateControls0()
{
    const auto anchor = [this](QWidget* control, Locks locks) {
        mAnchors.append({control, control->geometry(), locks});
    };

    mBackgroundCanvas = place(new DesktopCanvas(mContent), QStringLiteral("BackgroundCanvas"), {0, 0, 927, 700}, false);
    anchor(mBackgroundCanvas, Left | Top | Right | Bottom);

    // Made enabled: a disabled web view takes no input at all.
    mViewer = place(new QVWebView(mBackgroundCanvas), QStringLiteral("Viewer"), {125, 0, 775, 700}, false);
    mViewer->setURL(QString());
    anchor(mViewer, Left | Top | Right | Bottom);

    mNews = place(new NewsPane(mBackgroundCanvas, mClock), QStringLiteral("News"), {169, 20, 713, 35}, true);
    mNews->MessageString = QString();
    anchor(mNews, Left | Top | Right);

    mPackPanel1 = place(new PackPanel(mBackgroundCanvas, mClock), QStringLiteral("PackPanel1"), {125, 66, 775, 192}, false);
    mPackPanel1->MaxValue = 0;
    mPackPanel1->SetCurrentValue(0);
    anchor(mPackPanel1, Left | Top | Right);

    mVorelProgramControl1 = place(new VorelHeadlessProgramControl(mBackgroundCanvas),
                                  QStringLiteral("VorelProgramControl1"), {615, 314, 240, 305}, false);
    SlotListDesign::ApplyDesignColours(*mVorelProgramControl1);
    anchor(mVorelProgramControl1, Top | Right | Bottom);

    mLoadButton = place(new RoundButton(mBackgroundCanvas), QStringLiteral("LoadButton"), {290, 649, 145, 30}, true);
    setUpRoundButton(mLoadButton, LocalizedStrings::kcap_Load(QString()), QStringLiteral("Open Sans"));
    anchor(mLoadButton, Left | Bottom);

    mDeleteButton = place(new RoundButton(mBackgroundCanvas), QStringLiteral("DeleteButton"), {701, 649, 118, 30}, true);
    setUpRoundButton(mDeleteButton, LocalizedStrings::kcap_delete(QString()), QString());
    anchor(mDeleteButton, Right | Bottom);

    mVorelControlLabel = place(new DesktopCanvas(mBackgroundCanvas), QStringLiteral("VorelControlLabel"),
                               {609, 263, 271, 36}, true);
    anchor(mVorelControlLabel, Top | Right);

    mLibraryLabel = place(new DesktopCanvas(mBackgroundCanvas), QStringLiteral("LibraryLabel"), {162, 263, 417, 36}, true);
    anchor(mLibraryLabel, Left | Top | Right);

    mUSBWatcher = new BrenkoUSBWatcher(this);
    mUSBWatcher->setObjectName(QStringLiteral("USBWatcher"));
    mUSBWatcher->LinuxDeviceAddress = QString();

    mVorel = new kivVorel(this, mClock);
    mVorel->setObjectName(QStringLiteral("Vorel"));
    mVorel->setBusy(false);
    mVorel->IgnoreDict = true;
    mVorel->setSerialConnected(false);
    mVorel->ThreadPriority = 3;
    mVorel->Debug = true;
    mVorel->PeriodicActionPeriod_ms = 60000;
    mVorel->SleepPeriod = 200;
    mVorel->setDelimiter(QString());
    mVorel->isOff = false;
    mVorel->Retry = false;
    mVorel->setFMod(0);
    mVorel->setBacklightBrightness(0);

    LibraryHost host;
    host.DatabaseKey = mServices.DatabaseKey;
    host.HandleException = [this](const std::exception& error, const QString& where) { HandleException(error, where); };
    host.Notify = [this](const QString& title, const QString& message) { showMessage(title, message); };
    host.ContentKey = [] {
        return LibraryImport::ContentKey{AppKeys::AESDecryptKey().text(), AppKeys::AESDecryptIV().text()};
    };
    mLibrary = new LibraryDatabase(std::move(host), this);
    mLibrary->setObjectName(QStringLiteral("SQLDB"));

    mVPagePanel = new VirtualPagePanel(mClock, this);
    mVPagePanel->setObjectName(QStringLiteral("VPagePanel"));
    mVPagePanel->SetPanelIndex(0);

    mProgramWall = place(new DazurevoWall(mContent), QStringLiteral("ProgramWall"), {156, 306, 424, 319}, false);
    mProgramWall->SetColumnCount(-1);
    mProgramWall->SetGutterHeight(8);
    mProgramWall->SetGutterWidth(8);
    mProgramWall->SetMinColumns(1);
    mProgramWall->Animated = false;
    anchor(mProgramWall, Left | Top | Right | Bottom);

    mQuentaAPI = new kivQuentaAPI(this);
    mQuentaAPI->setObjectName(QStringLiteral("QuentaAPI"));
    // The transfers' time-outs and deadlines run on the window's clock.
    mQuentaAPI->setClock(mClock);
    // A downloaded firmware image is checked by the device object.
    mQuentaAPI->SetFirmwareImageCheck([this](const QByteArray& image) { return mVorel->CheckFirmware(image); });

    mNoVorelFoundTimer = new ClockTimer(mClock, this);
    mNoVorelFoundTimer->setObjectName(QStringLiteral("NoVorelFoundTimer"));
    mNoVorelFoundTimer->setPeriod(std::chrono::milliseconds(30000));
    mNoVorelFoundTimer->setRunMode(ClockTimer::RunModes::Single);

    mProgInfo = place(new InfoControl(mContent), QStringLiteral("ProgInfo"), {-467, -152, 402, 112}, true);
    anchor(mProgInfo, Left | Top);

    mCSVParser1 = new CSVParser(this);
    mCSVParser1->setObjectName(QStringLiteral("CSVParser1"));
    mCSVParser1->fieldseparator = ",";
    mCSVParser1->fieldenclosure = "\"\"";
    mCSVParser1->treatFirstLineAsHeaders = false;
    mCSVParser1->FieldsEscapedBy = QByteArray();

    mRefreshBGTimer = new ClockTimer(mClock, this);
    mRefreshBGTimer->setObjectName(QStringLiteral("RefreshBGTimer"));
    mRefreshBGTimer->setPeriod(std::chrono::milliseconds(5000));
    mRefreshBGTimer->setRunMode(ClockTimer::RunModes::Off);

    mNotificationProvider = new VorelNotifier(this);
    mNotificationProvider->setClock(&mClock);

    createLibraryView();
    connectControls();
    createClosingSequence();
}

// Every handler, bound to this window; the control comes first.
void MainWindow::connectControls()
{
    DesktopCanvas* bc = mBackgroundCanvas;
    connect(bc, &DesktopCanvas::Paint, this, [this, bc](QPainter& g) { BackgroundCanvas_Paint(bc, g); });
    connect(bc, &DesktopCanvas::MouseMove, this, [this, bc](int x, int y) { BackgroundCanvas_MouseMove(bc, x, y); });
    connect(bc, &DesktopCanvas::MouseUp, this, [this, bc](int x, int y) { BackgroundCanvas_MouseUp(bc, x, y); });
    connect(bc, &DesktopCanvas::MouseExit, this, [this, bc] { BackgroundCanvas_MouseExit(bc); });
    bc->MouseDown = [this, bc](int x, int y) { return BackgroundCanvas_MouseDown(bc, x, y); };

    connect(mViewer, &QVWebView::Error, this, [this](const ExceptionRef& e) { Viewer_Error(mViewer, e); });

    PackPanel* pp = mPackPanel1;
    connect(pp, &PackPanel::PackDefaultsToVorel, this, [this, pp] { PackPanel1_PackDefaultsToVorel(pp); });
    connect(pp, &PackPanel::PaintBackground, this, [this, pp](QPainter& g) { PackPanel1_PaintBackground(pp, g); });
    connect(pp, &PackPanel::PaintPackControlBackground, this,
            [this, pp](QPainter& g) { PackPanel1_PaintPackControlBackground(pp, g); });
    connect(pp, &PackPanel::PaintButtonBackground, this,
            [this, pp](QPainter& g) { PackPanel1_PaintButtonBackground(pp, g); });
    connect(pp, &PackPanel::PaintLabelBackground, this,
            [this, pp](QPainter& g) { PackPanel1_PaintLabelBackground(pp, g); });
    connect(pp, &PackPanel::ItemSelectionChanged, this,
            [this, pp](int item, bool selected) { PackPanel1_ItemSelectionChanged(pp, item, selected); });
    connect(pp, &PackPanel::Opening, this, [this, pp] { PackPanel1_Opening(pp); });

    VorelHeadlessProgramControl* pc = mVorelProgramControl1;
    using PC = VorelHeadlessProgramControl;
    connect(pc, &PC::Opening, this, [this, pc] { VorelProgramControl1_Opening(pc); });
    connect(pc, &PC::ProgSelectionChanged, this,
            [this, pc](const VorelProgramPtr& p) { VorelProgramControl1_ProgSelectionChanged(pc, p); });
    connect(pc, &PC::SelectionChanged, this, [this, pc](qint64 row) { VorelProgramControl1_SelectionChanged(pc, row); });
    connect(pc, &PC::ProgFavoriteChanged, this,
            [this, pc](const VorelProgramPtr& p) { VorelProgramControl1_ProgFavoriteChanged(pc, p); });

    RoundButton* load = mLoadButton;
    load->Pressed = [this, load] { return LoadButton_Pressed(load); };
    connect(load, &RoundButton::PaintBackground, this, [this, load](QPainter& g) { LoadButton_PaintBackground(load, g); });
    RoundButton* del = mDeleteButton;
    del->Pressed = [this, del] { return DeleteButton_Pressed(del); };
    connect(del, &RoundButton::PaintBackground, this, [this, del](QPainter& g) { DeleteButton_PaintBackground(del, g); });

    DesktopCanvas* vl = mVorelControlLabel;
    connect(vl, &DesktopCanvas::Paint, this, [this, vl](QPainter& g) { VorelControlLabel_Paint(vl, g); });
    vl->MouseDown = [this, vl](int x, int y) { return VorelControlLabel_MouseDown(vl, x, y); };
    DesktopCanvas* ll = mLibraryLabel;
    connect(ll, &DesktopCanvas::Paint, this, [this, ll](QPainter& g) { LibraryLabel_Paint(ll, g); });

    BrenkoUSBWatcher* usb = mUSBWatcher;
    connect(usb, &BrenkoUSBWatcher::WinLinuxDeviceAdded, this,
            [this, usb](const QString& name) { USBWatcher_WinLinuxDeviceAdded(usb, name); });
    connect(usb, &BrenkoUSBWatcher::WinLinuxDeviceRemoved, this,
            [this, usb](const QString& name) { USBWatcher_WinLinuxDeviceRemoved(usb, name); });
    connect(usb, &BrenkoUSBWatcher::MacDeviceAdded, this,
            [this, usb](const QVariantMap& p, bool n, const QString& c, const QString& d, qint64 h) {
                USBWatcher_MacDeviceAdded(usb, p, n, c, d, h);
            });
    connect(usb, &BrenkoUSBWatcher::MacDeviceRemoved, this,
            [this, usb](const QVariantMap& p, bool n, const QString& c, const QString& d, qint64 h) {
                USBWatcher_MacDeviceRemoved(usb, p, n, c, d, h);
            });
    connect(usb, &BrenkoUSBWatcher::LinuxShellCompleted, this, [this, usb] { USBWatcher_LinuxShellCompleted(usb); });

    kivVorel* v = mVorel;
    connect(v, &kivVorel::PortList, this, [this, v](const QList<SerialPortInfo>& ports) { Vorel_PortList(v, ports); });
    connect(v, &kivVorel::Log, this, [this, v](const QString& text, qint64 level) { Vorel_Log(v, text, level); });
    connect(v, &kivVorel::DeviceConnected, this, [this, v] { Vorel_DeviceConnected(v); });
    connect(v, qOverload<bool>(&kivVorel::isVorel), this, [this, v](bool ok) { Vorel_isVorel(v, ok); });
    connect(v, &kivVorel::TaskStopped, this, [this, v] { Vorel_TaskStopped(v); });
    connect(v, qOverload<bool>(&kivVorel::VorelHandshake), this, [this, v](bool ok) { Vorel_VorelHandshake(v, ok); });
    connect(v, &kivVorel::ExceptionOccurred, this,
            [this, v](const ExceptionRef& e, const QString& where) { Vorel_ExceptionOccurred(v, e, where); });
    connect(v, &kivVorel::TimeoutOccurred, this, [this, v] { Vorel_TimeoutOccurred(v); });
    connect(v, &kivVorel::GotPrograms, this, [this, v](const QList<VorelProgramPtr>& p) { Vorel_GotPrograms(v, p); });
    connect(v, &kivVorel::DeviceIsOff, this, [this, v](const QString& where) { Vorel_DeviceIsOff(v, where); });
    connect(v, &kivVorel::DeviceDisconnected, this, [this, v](bool expected) { Vorel_DeviceDisconnected(v, expected); });
    connect(v, &kivVorel::ConnectionLost, this, [this, v] { Vorel_ConnectionLost(v); });
    connect(v, &kivVorel::NotIdentified, this, [this, v] { Vorel_NotIdentified(v); });
    connect(v, &kivVorel::ProgramsNotLoaded, this,
            [this, v](const QStringList& names) { Vorel_ProgramsNotLoaded(v, names); });
    connect(v, &kivVorel::WriteResult, this, [this, v](const QString& reply) { Vorel_WriteResult(v, reply); });
    connect(v, &kivVorel::SendProgress, this, [this, v](double percent) { Vorel_SendProgress(v, percent); });
    connect(v, &kivVorel::ProgramWritten, this,
            [this, v](const VorelProgramPtr& p, qint64 slot) { Vorel_ProgramWritten(v, p, slot); });
    connect(v, &kivVorel::ClearedProgram, this, [this, v](qint64 slot) { Vorel_ClearedProgram(v, slot); });
    connect(v, &kivVorel::Progress, this,
            [this, v](const QString& caption, double percent) { Vorel_Progress(v, caption, percent); });
    connect(v, &kivVorel::ClearedProgramRuntimes, this, [this, v] { Vorel_ClearedProgramRuntimes(v); });
    connect(v, &kivVorel::FirmwareInstalled, this, [this, v](bool ok) { Vorel_FirmwareInstalled(v, ok); });
    connect(v, &kivVorel::FirmwareInstalling, this, [this, v] { Vorel_FirmwareInstalling(v); });
    connect(v, &kivVorel::GotFirmware, this, [this, v](const QString& version) { Vorel_GotFirmware(v, version); });
    connect(v, &kivVorel::PeriodicAction, this, [this, v] { Vorel_PeriodicAction(v); });
    connect(v, &kivVorel::DeviceBusy, this, [this, v](bool busy) { Vorel_DeviceBusy(v, busy); });
    connect(v, &kivVorel::Opening, this, [this, v] { Vorel_Opening(v); });

    connect(mVPagePanel, &VirtualPagePanel::Opening, this, [this] { VPagePanel_Opening(mVPagePanel); });

    kivQuentaAPI* q = mQuentaAPI;
    connect(q, &kivQuentaAPI::CurlDebug, this,
            [this, q](const CurlServerTransferPtr& t, const QString& kind, const QString& text) {
                QuentaAPI_CurlDebug(q, t, kind, text);
            });
    connect(q, &kivQuentaAPI::Error, this,
            [this, q](const CurlServerTransferPtr& t, const RuntimeException& e) { QuentaAPI_Error(q, t, e); });
    connect(q, &kivQuentaAPI::TransferFinished, this, [this, q](const CurlServerTransferPtr& t, int result, int remaining) {
        QuentaAPI_TransferFinished(q, t, result, remaining);
    });
    connect(q, &kivQuentaAPI::AddedTransfer, this, [this, q](const CurlServerTransferPtr& t) { QuentaAPI_AddedTransfer(q, t); });
    q->CurlProgress = [this, q](const CurlServerTransferPtr& t, qint64 dt, qint64 dn, qint64 ut, qint64 un, double pct) {
        return QuentaAPI_CurlProgress(q, t, dt, dn, ut, un, pct);
    };
    connect(q, &kivQuentaAPI::FirmwareCheck, this, [this, q](const QVariantMap& a) { QuentaAPI_FirmwareCheck(q, a); });
    connect(q, &kivQuentaAPI::DatabaseVersion, this, [this, q](const QJsonObject& i) { QuentaAPI_DatabaseVersion(q, i); });
    connect(q, &kivQuentaAPI::GotNews, this, [this, q](const QList<vorelNews>& n) { QuentaAPI_GotNews(q, n); });
    connect(q, &kivQuentaAPI::NewDatabaseContent, this,
            [this, q](const QJsonValue& d) { QuentaAPI_NewDatabaseContent(q, d); });
    connect(q, &kivQuentaAPI::TransfersFinished, this, [this, q] { QuentaAPI_TransfersFinished(q); });
    connect(q, &kivQuentaAPI::SentRuntimes, this, [this, q] { QuentaAPI_SentRuntimes(q); });
    connect(q, &kivQuentaAPI::FirmwareVerified, this,
            [this, q](const QByteArray& image, bool ok) { QuentaAPI_FirmwareVerified(q, image, ok); });
    connect(q, &kivQuentaAPI::SentLog, this, [this, q] { QuentaAPI_SentLog(q); });
    connect(q, &kivQuentaAPI::ExceptionOccurred, this,
            [this, q](const RuntimeException& e, const QString& where) { QuentaAPI_ExceptionOccurred(q, e, where); });
    connect(q, &kivQuentaAPI::TranslatedCategories, this,
            [this, q](qint64 version, const QJsonValue& d) { QuentaAPI_TranslatedCategories(q, version, d); });
    connect(q, &kivQuentaAPI::TranslatedNews, this,
            [this, q](qint64 version, const QJsonValue& d) { QuentaAPI_TranslatedNews(q, version, d); });
    connect(q, &kivQuentaAPI::TranslatedPrograms, this,
            [this, q](qint64 version, const QJsonValue& d) { QuentaAPI_TranslatedPrograms(q, version, d); });

    connect(mNoVorelFoundTimer, &ClockTimer::Action, this, [this](ClockTimer* t) { NoVorelFoundTimer_Action(t); });

    connect(mRefreshBGTimer, &ClockTimer::Action, this, [this](ClockTimer* t) { RefreshBGTimer_Action(t); });
}

// The controls' Opening events, which come before the window's own.
void MainWindow::raiseControlOpenings()
{
    BackgroundCanvas_Opening(mBackgroundCanvas);
    mPackPanel1->open();
    mVorelProgramControl1->open();
    LoadButton_Opening(mLoadButton);
    DeleteButton_Opening(mDeleteButton);
}
