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
#include "library/LibraryImport.h"
#include "platform/SecureText.h"
#include "core/LocalizedStrings.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/controls/NewsPane.h"
#include "ui/library/PackPanel.h"
#include "ui/web/QVWebView.h"
#include "ui/controls/RoundButton.h"
#include "ui/library/VirtualPagePanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/library/VorelProgramControl.h"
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
    // The frame has to be set here, before the caller runs anchor(), because anchor() reads the
    // control's current geometry and stores it as the design frame.
    control->setGeometry(frame);
    // For a child this is only a wish: Qt shows it once its parent is shown too. The controls
    // placed as visible on the hidden background canvas therefore appear together with the canvas.
    control->setVisible(visible);
    control->setToolTip(QString());
    // Neither a click nor the Tab key moves the keyboard focus to a control placed here.
    control->setFocusPolicy(Qt::NoFocus);
    return control;
}

// Splits a 0xRRGGBB number into an opaque colour. 0x8671E8 gives red 0x86 = 134, green 0x71 = 113
// and blue 0xE8 = 232; the masks drop bits above the lowest 24.
QColor rgb(unsigned value)
{
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

// Gives the Load and Delete buttons their common look. Caption and fonts are provisional:
// LoadButton_Opening() and DeleteButton_Opening() set them again from the user's locale and the
// application's fonts, so a lasting change to them belongs there.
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

// Builds parents before children and leaves the connecting to the end. mContent must already
// exist, and the method is meant to run once: a second run would append a second set of entries to
// mAnchors and replace the member pointers.
void MainWindow::CreateControls()
{
    // Remembers a control with its present geometry and its edge locks. Call it after place(),
    // since a later move is not noticed here; a control that moves itself in its opening corrects
    // the entry through keepDesignFrame().
    const auto anchor = [this](QWidget* control, Locks locks) {
        mAnchors.append({control, control->geometry(), locks});
    };

    // Parent of most controls below, so their frames are relative to its corner, and hiding it
    // hides them.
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

    // The x of 701 holds only until DeleteButton_Opening() centres the button under the slot list.
    mDeleteButton = place(new RoundButton(mBackgroundCanvas), QStringLiteral("DeleteButton"), {701, 649, 118, 30}, true);
    setUpRoundButton(mDeleteButton, LocalizedStrings::kcap_delete(QString()), QString());
    anchor(mDeleteButton, Right | Bottom);

    mVorelControlLabel = place(new DesktopCanvas(mBackgroundCanvas), QStringLiteral("VorelControlLabel"),
                               {609, 263, 271, 36}, true);
    anchor(mVorelControlLabel, Top | Right);

    mLibraryLabel = place(new DesktopCanvas(mBackgroundCanvas), QStringLiteral("LibraryLabel"), {162, 263, 417, 36}, true);
    anchor(mLibraryLabel, Left | Top | Right);

    // The objects without a frame, such as this one, skip place() and anchor() and get just their
    // name; the window is their QObject parent and deletes them.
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
    // Set to true by Vorel_DeviceIsOff() when the user answers the question about a switched-off
    // device with Retry.
    mVorel->Retry = false;
    mVorel->setFMod(0);
    mVorel->setBacklightBrightness(0);

    LibraryHost host;
    host.DatabaseKey = mServices.DatabaseKey;
    // The library reports errors and notices through these callbacks, which lead to the window's
    // own handling and messages.
    host.HandleException = [this](const std::exception& error, const QString& where) { HandleException(error, where); };
    host.Notify = [this](const QString& title, const QString& message) { showMessage(title, message); };
    // Fetches key and IV anew at each call and captures nothing, so copies of it can be kept by
    // the library host and by the list readers below without holding the key themselves.
    const auto contentKey = [] {
        return LibraryImport::ContentKey{AppKeys::AESDecryptKey().text(), AppKeys::AESDecryptIV().text()};
    };
    host.ContentKey = contentKey;
    // Must come before the arrival callback is set on mQuentaAPI: that callback copies the
    // mLibrary pointer at the moment it is made, and would keep a null one if the library were
    // created later. After the move, host is not to be used again.
    mLibrary = new LibraryDatabase(std::move(host), this);
    mLibrary->setObjectName(QStringLiteral("SQLDB"));

    mVPagePanel = new VirtualPagePanel(mClock, this);
    mVPagePanel->setObjectName(QStringLiteral("VPagePanel"));
    mVPagePanel->SetPanelIndex(0);

    // A child of mContent, not of the background canvas: its frame counts from the content area,
    // and showing or hiding the canvas does not affect it.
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
    // The library content's programs are read and deciphered while the
    // answer arrives, by readers keyed when it is asked for.
    // The runs they read are handed to the import's writer too, which may
    // write them while the rest arrives.
    mQuentaAPI->SetLibraryListReaders([contentKey](unsigned threads) {
        LibraryImport::ContentKey key = contentKey();
        // One object with two holders: the readers fill it, and the reading carries it along so
        // that the import's writer can be given the same one.
        auto arrived = std::make_shared<LibraryImport::Arrived>();
        kivQuentaAPI::ListReading reading{LibraryImport::RunReaders(key, threads, arrived), arrived};
        // The key is needed only to make the readers, so both wipes have to stay below the
        // RunReaders() call.
        SecureText::wipe(key.key);
        SecureText::wipe(key.iv);
        return reading;
    });
    // The import's writer is readied while the answer arrives.
    mQuentaAPI->SetLibraryAnswerArriving([library = QPointer<LibraryDatabase>(mLibrary)](
                                             qint64 announced, const std::shared_ptr<void>& shared) -> std::shared_ptr<void> {
        // The QPointer turns null when the library is destroyed, and an answer arriving after that
        // gets no writer. The cast back from void is unchecked: shared must be the Arrived object
        // that the list readers' callback put into its reading, and a change of type there has to
        // be made here too.
        return library ? library->ReadyImportWriter(announced,
                                                    std::static_pointer_cast<LibraryImport::Arrived>(shared))
                       : nullptr;
    });

    mNoVorelFoundTimer = new ClockTimer(mClock, this);
    mNoVorelFoundTimer->setObjectName(QStringLiteral("NoVorelFoundTimer"));
    // Thirty seconds for a search; then NoVorelFoundTimer_Action() stops the worker and forgets
    // the candidate ports. restartNoVorelFoundTimer() begins the count afresh by switching the
    // mode to Off and back to Single.
    mNoVorelFoundTimer->setPeriod(std::chrono::milliseconds(30000));
    mNoVorelFoundTimer->setRunMode(ClockTimer::RunModes::Single);

    // Placed wholly outside the content area: the right edge is at -467 + 402 = -65 and the bottom
    // at -152 + 112 = -40. Although set visible, it is not seen until something moves it in.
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
    // Unlike the no-device timer, this one is created switched off.
    mRefreshBGTimer->setRunMode(ClockTimer::RunModes::Off);

    mNotificationProvider = new VorelNotifier(this);
    mNotificationProvider->setClock(&mClock);

    createLibraryView();
    // Has to follow the settings above, or the events they raise would reach handlers while later
    // controls are still null.
    connectControls();
    // The roads take their controls' events; each object connects itself.
    createServiceEvents();
    createProgramTransfer();
    createDeviceConnection();
    // Needs mVorel and mQuentaAPI, whose signals it connects at once. closeEvent() uses mClosing
    // without a null check, so the window must not be closed before this has run.
    createClosingSequence();
}

// Every handler, bound to this window; the control comes first.
void MainWindow::connectControls()
{
    // The lambdas capture this local pointer by value, so each handler is passed the control that
    // raised the event. Naming the window as context ends the connections when it is destroyed.
    DesktopCanvas* bc = mBackgroundCanvas;
    connect(bc, &DesktopCanvas::Paint, this, [this, bc](QPainter& g) { BackgroundCanvas_Paint(bc, g); });
    connect(bc, &DesktopCanvas::MouseMove, this, [this, bc](int x, int y) { BackgroundCanvas_MouseMove(bc, x, y); });
    connect(bc, &DesktopCanvas::MouseUp, this, [this, bc](int x, int y) { BackgroundCanvas_MouseUp(bc, x, y); });
    connect(bc, &DesktopCanvas::MouseExit, this, [this, bc] { BackgroundCanvas_MouseExit(bc); });
    // An assigned callback, not a signal, because the canvas takes back the handler's return
    // value. It holds a single handler: another assignment replaces this one.
    bc->MouseDown = [this, bc](int x, int y) { return BackgroundCanvas_MouseDown(bc, x, y); };

    connect(mViewer, &QVWebView::Error, this, [this](const ExceptionRef& e) { Viewer_Error(mViewer, e); });

    PackPanel* pp = mPackPanel1;
    // The panel's other backgrounds, and the transfer buttons' corners, show
    // the window's background as it is: nothing is painted for them.
    connect(pp, &PackPanel::PaintButtonBackground, this,
            [this, pp](QPainter& g) { PackPanel1_PaintButtonBackground(pp, g); });
    connect(pp, &PackPanel::ItemSelectionChanged, this,
            [this, pp](int item, bool selected) { PackPanel1_ItemSelectionChanged(pp, item, selected); });
    connect(pp, &PackPanel::Opening, this, [this, pp] { PackPanel1_Opening(pp); });

    VorelHeadlessProgramControl* pc = mVorelProgramControl1;
    connect(pc, &VorelHeadlessProgramControl::Opening, this, [this, pc] { VorelProgramControl1_Opening(pc); });

    DesktopCanvas* ll = mLibraryLabel;
    connect(ll, &DesktopCanvas::Paint, this, [this, ll](QPainter& g) { LibraryLabel_Paint(ll, g); });

    connect(mVPagePanel, &VirtualPagePanel::Opening, this, [this] { VPagePanel_Opening(mVPagePanel); });
}

// The controls' Opening events, which come before the window's own.
void MainWindow::raiseControlOpenings()
{
    // Works only after connectControls(): the panel's and the list's openings travel as signals,
    // while the two buttons' handlers are called directly. The Delete button comes after the list
    // because it is centred on the list's frame.
    mPackPanel1->open();
    mVorelProgramControl1->open();
    LoadButton_Opening(mLoadButton);
    DeleteButton_Opening(mDeleteButton);
}

// ---------------------------------------------------------------- the transfer controls' openings

QList<VorelProgramControl*> MainWindow::libraryTiles() const
{
    QList<VorelProgramControl*> tiles;
    // Keeps the wall's order and skips items that are not program controls, for which qobject_cast
    // gives null. An empty wall gives an empty list; the tiles still belong to the wall.
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        if (auto* tile = qobject_cast<VorelProgramControl*>(mProgramWall->Item(i)))
            tiles.append(tile);
    return tiles;
}

void MainWindow::LoadButton_Opening(RoundButton* button)
{
    const QString loc = AppProperties::UserLocale().identifier();
    button->SetFontName(AppProperties::BoldFont());
    button->SetFontNameProgress(AppProperties::StandardFont());
    button->SetCaption(LocalizedStrings::kcap_Load(loc));
    button->SetProgressCaption(LocalizedStrings::kcap_Installing(loc));
    // The order counts: the new fonts and captions first, then the button's size, then the layout,
    // and last keepDesignFrame(), which records the frame that results.
    button->Resize();
    RepositionControls();
    keepDesignFrame(button);
}

void MainWindow::VorelProgramControl1_Opening(VorelHeadlessProgramControl* list)
{
    SlotListDesign::Opening(*list);
}

void MainWindow::DeleteButton_Opening(RoundButton* button)
{
    button->SetFontName(AppProperties::BoldFont());
    button->SetCaption(LocalizedStrings::kcap_delete(AppProperties::UserLocale().identifier()));
    button->SetProgressCaption(QStringLiteral(" "));
    button->SetFontNameProgress(AppProperties::StandardFont());
    // Resized before the move, because the centring below reads the button's width.
    button->Resize();
    const QWidget* list = mVorelProgramControl1;
    // Centres the button under the slot list and leaves its height in the window alone. With the
    // list at x 615 and 240 wide and a button 118 wide, x becomes 615 + 120 - 59 = 676. The halves
    // are computed as doubles and the result is cut to a whole pixel: a width of 119 gives 675.5,
    // hence 675.
    button->move(int(list->x() + list->width() / 2.0 - button->width() / 2.0), button->y());
    keepDesignFrame(button);
}


// A control placed by its own opening keeps that frame when the window
// lays its controls out again.
void MainWindow::keepDesignFrame(QWidget* control)
{
    // How far the content area is from the design size; negative when it is smaller.
    const int dW = mContent->width() - kDesignWidth;
    const int dH = mContent->height() - kDesignHeight;
    // Entries are found by control pointer; a control that was never anchored changes nothing.
    for (Anchor& a : mAnchors) {
        if (a.control != control)
            continue;
        const QRect now = control->geometry();
        const QRect grown = MainWindowLayout::anchored(a.design, a.locks, dW, dH);
        // Shifts the design frame by the gap between where the control stands and where the layout
        // would put it. The present frame cannot be stored as it is, since it belongs to the
        // present window size, not the design size. If the layout gives y 699 for a design y of
        // 649 and the control stands at 690, the design y becomes 649 + (690 - 699) = 640. The
        // size is corrected in the same way.
        a.design = QRect(a.design.topLeft() + (now.topLeft() - grown.topLeft()),
                         a.design.size() + (now.size() - grown.size()));
    }
}
