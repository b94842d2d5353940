/*
 * Runs the update dialog from the choice of a version to the hand-over of an unpacked replacement.
 * CurrentStage steers it: Offering becomes Downloading, then ReadyToInstall, while ErrorShown and
 * Cancelled end the attempt. While downloading, the socket writes the archive, a worker thread
 * computes its digest, the zipper unpacks it into a staging folder and the tree found there is
 * checked, one callback leading to the next. Since results can arrive after a cancellation, the
 * stage and a run number tell late ones apart. Paths to remove are collected in two lists that
 * Event_Closing works through.
 */
#include "updater/VudeUpdateWindow.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "appbase/AppVersion.h"
#include "core/LogWindow.h"
#include "appbase/NamedPictures.h"
#include "core/QVLog.h"
#include "updater/InstallStaging.h"
#include "core/OwnedThreads.h"
#include "updater/UpdateChecker.h"
#include "updater/Vude.h"
#include "updater/VudeLocale.h"
#include "ui/common/ExtensionModuleWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace Vude {

namespace {

// A QPointer turns null by itself when the window is deleted, so Instance and IsOpen never see a
// stale address.
QPointer<VudeUpdateWindow> gInstance;

const QString kOrigin = QStringLiteral("vude");

// A program file name of the new tree: one plain name.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

// lstat looks at the entry itself, so a symbolic link to a folder is refused, as is a path that
// cannot be read. With stat, a link in the archive could stand for a folder elsewhere.
bool isRealFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Wants a regular file with the owner's execute bit: mode 0755 or 0700 passes, 0644 does not. A
// symbolic link fails because lstat reports the link and not its target.
bool isExecutableFile(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

} // namespace

// Created with the first call and shared from then on. Owner, Time and MakeNotesView are read
// while a window is made, so they must be set before Instance is called; the other hooks are
// looked up when they are needed.
UpdateWindowEnvironment& VudeUpdateWindow::Environment()
{
    static UpdateWindowEnvironment environment;
    return environment;
}

VudeUpdateWindow* VudeUpdateWindow::Instance()
{
    // A closed window lives on until Qt carries out its delayed deletion, so the pointer alone is
    // not enough: mClosed tells such a window from a usable one, and a new one takes its place.
    if (!gInstance || gInstance->mClosed) {
        // A window of the window it belongs to: the window manager keeps it
        // in front of that one.
        QWidget* owner = Environment().Owner ? Environment().Owner() : nullptr;
        auto* window = new VudeUpdateWindow(owner);
        // Stored before the window is shown, so a call to Instance made during the showing finds
        // this window instead of building a second one.
        gInstance = window;
        ExtensionModule::ShowInFront(window, owner);
    }
    return gInstance;
}

bool VudeUpdateWindow::IsOpen()
{
    return gInstance && !gInstance->mClosed && gInstance->isVisible();
}

VudeUpdateWindow::VudeUpdateWindow(QWidget* owner) : QWidget(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    Layout();
    CreateControls();
}

VudeUpdateWindow::~VudeUpdateWindow()
{
    // Deleted with the window it belongs to, without a close: it leaves
    // nothing behind either.
    if (!mClosed) {
        // Qt deletes the child objects only after this destructor's body, so Event_Closing can
        // still use the socket and the zipper. Exceptions are swallowed because one that left a
        // destructor would end the program.
        try {
            Event_Closing();
        } catch (...) {
        }
    }
    // The update is held by a shared pointer and may outlive the window, so its signals are cut
    // off before the members they use are destroyed.
    if (mCurrentUpdate)
        mCurrentUpdate->disconnect(this);
}

QString VudeUpdateWindow::userLocale() const
{
    const UpdateWindowEnvironment& env = Environment();
    return env.UserLocale ? env.UserLocale() : AppProperties::UserLocale().identifier();
}

// ---------------------------------------------------------------- frame

void VudeUpdateWindow::Layout()
{
    setWindowTitle(VudeLocale::kWindowTitle(QString()));
    // A tool window floats above the program's other windows; its frame has
    // a title bar and no minimise or maximise button. A window manager that
    // shows a close button anyway (openbox does) gets one that acts as the
    // window's Later: with the close button asked for, it offers no others.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(800, 600);
    // Centres the window in the area left free by panels. On a free area of 1920 by 1080 at the
    // origin the centres are (959, 539) and (399, 299), which puts the window at (560, 240).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void VudeUpdateWindow::CreateControls()
{
    const auto label = [this](const QString& text, const QRect& frame, bool bold, bool wrap) {
        auto* l = new QLabel(text, this);
        l->setGeometry(frame);
        l->setWordWrap(wrap);
        QFont f = l->font();
        f.setBold(bold);
        l->setFont(f);
        l->setAttribute(Qt::WA_TranslucentBackground);
        return l;
    };
    const auto button = [this](const QString& caption, const QRect& frame) {
        auto* b = new QPushButton(caption, this);
        b->setGeometry(frame);
        b->setAutoDefault(false);
        return b;
    };

    // The captions made here use the system's language; Event_Opening replaces them with the
    // user's when the window is first shown.
    mOK = button(VudeLocale::kInstallButton(QString()), {630, 555, 150, 20});
    mOK->setObjectName(QStringLiteral("btnOK"));
    mOK->setDefault(true);
    mCancel = button(VudeLocale::kRemindMeLaterButton(QString()), {468, 555, 150, 20});
    mCancel->setObjectName(QStringLiteral("btnCancel"));
    mSkip = button(VudeLocale::kSkipVersionButton(QString()), {149, 555, 150, 20});
    mSkip->setObjectName(QStringLiteral("btnSkipVersion"));
    mMain = label(QStringLiteral("Untitled"), {149, 14, 631, 20}, true, false);
    mMain->setObjectName(QStringLiteral("lblMain"));
    mSecondary = label(QStringLiteral("Untitled"), {149, 39, 631, 25}, false, true);
    mSecondary->setObjectName(QStringLiteral("lblSecondary"));
    mNotesLabel = label(VudeLocale::kReleaseNotesLabel(QString()), {149, 64, 631, 20}, true, false);
    mNotesLabel->setObjectName(QStringLiteral("Label1"));
    mInstallMessage = label(VudeLocale::kDownloadingMessage(QString()), {149, 555, 294, 30}, false, true);
    mInstallMessage->setObjectName(QStringLiteral("lblInstallMessage"));
    mInstallMessage->hide();
    mProgress = new QProgressBar(this);
    mProgress->setObjectName(QStringLiteral("pbProgress"));
    mProgress->setGeometry(20, 555, 117, 20);
    mProgress->setRange(0, 100);
    mProgress->setValue(0);
    mProgress->setTextVisible(false);
    mProgress->hide();
    mZipper = new ZipShell(this);
    mDigestThreads = new OwnedThreads(this);
    mVersionsLabel = label(VudeLocale::kVersionsLabel(QString()), {10, 64, 127, 20}, true, false);
    mVersionsLabel->setObjectName(QStringLiteral("lblVersions"));
    mUpdates = new QComboBox(this);
    mUpdates->setObjectName(QStringLiteral("pumUpdates"));
    mUpdates->setGeometry(10, 87, 127, 20);
    // A placeholder row. It is added before the selection signal is connected, so it starts
    // nothing, and ChooseUpdate clears it.
    mUpdates->addItem(QStringLiteral("updates"));
    mUpdates->setCurrentIndex(0);
    const UpdateWindowEnvironment& env = Environment();
    mTimeout = new ClockTimer(env.Time ? *env.Time : Clock::system(), this);
    // 30 seconds. The timer is armed again with each progress report, so this limits a pause in
    // the transfer and not its whole length.
    mTimeout->setPeriod(std::chrono::milliseconds(30000));
    mSocket = new HTTPSocketAsync(this);
    if (env.Time)
        mSocket->SetConnectionClock(*env.Time);
    // The archive comes from the address the signed manifest names and no
    // other: redirects are not followed.
    mSocket->SetFollowRedirects(false);
    mNotes = env.MakeNotesView ? env.MakeNotesView(this) : NotesView::Make(this);
    mNotes->setParent(this);
    mNotes->setObjectName(QStringLiteral("hvNotes"));
    mNotes->setGeometry(149, 84, 631, 445);

    // Keyboard order: notes, OK, Cancel, Skip, then the version popup.
    setTabOrder(mNotes, mOK);
    setTabOrder(mOK, mCancel);
    setTabOrder(mCancel, mSkip);
    setTabOrder(mSkip, mUpdates);

    connect(mOK, &QPushButton::clicked, this, [this] { HandleOKButton(); });
    connect(mCancel, &QPushButton::clicked, this, [this] { btnCancel_Pressed(); });
    connect(mSkip, &QPushButton::clicked, this, [this] { btnSkipVersion_Pressed(); });
    connect(mZipper, &ZipShell::DecompressCompleted, this, &VudeUpdateWindow::shZipper_DecompressCompleted);
    connect(mZipper, &ZipShell::Error, this, &VudeUpdateWindow::shZipper_Error);
    connect(mUpdates, &QComboBox::currentIndexChanged, this, [this] { pumUpdates_SelectionChanged(); });
    connect(mTimeout, &ClockTimer::Action, this, [this] { tmrTimeout_Action(); });
    connect(mSocket, &HTTPSocketAsync::Error, this,
            [this](HTTPSocketAsync*, const RuntimeException& error) { hsSocket_Error(error); });
    connect(mSocket, &HTTPSocketAsync::FileReceived, this,
            [this](HTTPSocketAsync*, const QString& url, int status, const QString& file) {
                hsSocket_FileReceived(url, status, file);
            });
    connect(mSocket, &HTTPSocketAsync::ReceivingProgressed, this,
            [this](HTTPSocketAsync*, qint64 received, qint64 total, const QByteArray&) {
                hsSocket_ReceivingProgressed(received, total);
            });
    mNotes->CancelLoad = [this](const QUrl& url) { return hvNotes_CancelLoad(url); };
    mNotes->OpenInBrowser = [](const QUrl& url) {
        const UpdateWindowEnvironment& e = Environment();
        if (e.OpenInBrowser)
            e.OpenInBrowser(url);
        else
            QDesktopServices::openUrl(url);
    };
    applyLabelColors();
    connect(&Appearance::instance(), &Appearance::Changed, this, [this](bool) {
        applyLabelColors();
        update();
    });
}

// The labels lie on the window's gradient: black on the light one, near
// white on the dark one, where black would not be read.
void VudeUpdateWindow::applyLabelColors()
{
    const QColor text = Appearance::isDark() ? QColor(0xF2, 0xF2, 0xF2) : QColor(Qt::black);
    for (QLabel* l : {mMain, mSecondary, mNotesLabel, mInstallMessage, mVersionsLabel}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, text);
        l->setPalette(p);
    }
}

void VudeUpdateWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing sets the texts. By a later one the buttons may carry the captions of
    // a running or finished download, which Event_Opening would overwrite.
    if (!mOpened) {
        mOpened = true;
        Event_Opening();
    }
}

void VudeUpdateWindow::Event_Opening()
{
    const QString loc = userLocale();
    mOK->setText(VudeLocale::kInstallButton(loc));
    mCancel->setText(VudeLocale::kRemindMeLaterButton(loc));
    mSkip->setText(VudeLocale::kSkipVersionButton(loc));
    mNotesLabel->setText(VudeLocale::kReleaseNotesLabel(loc));
    mInstallMessage->setText(VudeLocale::kDownloadingMessage(loc));
    mVersionsLabel->setText(VudeLocale::kVersionsLabel(loc));
    setWindowTitle(VudeLocale::kWindowTitle(loc));
}

// Return and Escape act as the OK and Cancel buttons, but only while the button is visible and
// enabled; otherwise the key is swallowed. During a download OK is disabled, so Return does
// nothing while Escape stops the download.
void VudeUpdateWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mOK->isEnabled() && mOK->isVisible())
            mOK->click();
        return;
    case Qt::Key_Escape:
        if (mCancel->isEnabled() && mCancel->isVisible())
            mCancel->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void VudeUpdateWindow::changeEvent(QEvent* event)
{
    // The gradient is painted by hand from the current appearance, so a change of palette or style
    // needs a repaint.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

void VudeUpdateWindow::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    const bool dark = Appearance::isDark();
    QLinearGradient gradient(width() / 2.0, 0, width() / 2.0, height());
    gradient.setColorAt(0, dark ? QColor(0x23, 0x17, 0x4D) : QColor(0x87, 0x71, 0xE2));
    gradient.setColorAt(1, dark ? QColor(0x3F, 0x13, 0x39) : QColor(0xD7, 0x64, 0xD4));
    g.fillRect(rect(), gradient);

    const QImage logo = VorelLogoColor();
    if (!logo.isNull()) {
        const QRect versions = mVersionsLabel->geometry();
        const QRect main = mMain->geometry();
        const QRect secondary = mSecondary->geometry();
        // Fits the logo into the space above the versions label without distorting it. With the
        // geometry from CreateControls that space is 127 wide and 39 + 25 - 14 - 10 = 40 high, so
        // a logo of 254 by 160 gets min(0.5, 0.25) = 0.25 and is drawn 63.5 by 40. The label keeps
        // its geometry while hidden, so this also works with a single update.
        const double s = std::min(double(versions.width()) / logo.width(),
                                  double(secondary.top() + secondary.height() - main.top() - 10) / logo.height());
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        g.drawImage(QRectF(versions.left(), main.top(), logo.width() * s, logo.height() * s), logo);
    }
    // A hairline frame around the release notes.
    g.setPen(QColor(0, 0, 0));
    // drawRect paints its right and bottom lines one pixel beyond the rectangle's size. The notes
    // cover x from 149 to 779, and the adjusted rectangle puts the lines at 148 and 780, just
    // outside the view, which would otherwise cover them.
    g.drawRect(mNotes->geometry().adjusted(-1, -1, 0, 0));
}

// ---------------------------------------------------------------- offering

QString VudeUpdateWindow::AppName()
{
    // An empty name is replaced by the default text at first use and stored, so later calls return
    // the same text until mAppName changes.
    if (mAppName.isEmpty())
        mAppName = VudeLocale::kThisApplication(QString());
    return mAppName;
}

void VudeUpdateWindow::SetBackgroundImage(const QImage& image)
{
    mBackgroundImage = image;
    update();
}

// Moves the window's signal connections from the old update to the new one. disconnect(this) drops
// all connections from that update to this window, so choosing an entry again does not leave two
// sets. Null just lets go of the old one.
void VudeUpdateWindow::SetCurrentUpdate(UpdateInformationPtr update)
{
    if (mCurrentUpdate)
        mCurrentUpdate->disconnect(this);
    mCurrentUpdate = std::move(update);
    if (!mCurrentUpdate)
        return;
    connect(mCurrentUpdate.get(), &UpdateInformation::ImageReceived, this, [this](UpdateInformation* sender) {
        // The sender is compared again, so a late signal of an update that is no longer current
        // changes nothing.
        if (mCurrentUpdate && sender == mCurrentUpdate.get())
            ChangeBackgroudImage(sender);
    });
    connect(mCurrentUpdate.get(), &UpdateInformation::ReleaseNotesReceived, this, [this](UpdateInformation* sender) {
        if (mCurrentUpdate && sender == mCurrentUpdate.get())
            DisplayVersionInfo(sender);
    });
}

void VudeUpdateWindow::ChooseUpdate(UpdateChecker& checker, QList<UpdateInformationPtr> updates)
{
    mChecker = &checker;
    CurrentStage = Stage::Offering;
    // Newest first; equal versions end in the reverse of the order given.
    std::stable_sort(updates.begin(), updates.end(),
                     [](const UpdateInformationPtr& a, const UpdateInformationPtr& b) {
                         return a->VersionAsDouble() < b->VersionAsDouble();
                     });
    std::reverse(updates.begin(), updates.end());
    {
        // Signals are blocked while list and popup are rebuilt, since a selection change in
        // between would be handled with only some of the rows in place. Leaving the index at -1
        // makes the following setCurrentIndex(0) a real change, so the first entry is displayed
        // through pumUpdates_SelectionChanged.
        const QSignalBlocker block(mUpdates);
        mUpdates->clear();
        mEntries = updates;
        for (const UpdateInformationPtr& entry : std::as_const(mEntries))
            mUpdates->addItem(entry->Version);
        mUpdates->setCurrentIndex(-1);
    }
    mUpdates->setCurrentIndex(0);
    if (mEntries.size() == 1) {
        mVersionsLabel->hide();
        mUpdates->hide();
    }
}

UpdateInformationPtr VudeUpdateWindow::selectedEntry() const
{
    // Row n of the popup stands for mEntries[n], so both must be changed together. No selection,
    // or a row beyond the list, gives null.
    const int row = mUpdates->currentIndex();
    return row >= 0 && row < mEntries.size() ? mEntries[row] : nullptr;
}

void VudeUpdateWindow::pumUpdates_SelectionChanged()
{
    SetCurrentUpdate(nullptr);
    if (mUpdates->currentIndex() < 0) {
        // Selecting row 0 emits the change signal and enters this method again, where the entry is
        // displayed; hence the return right after it.
        if (mUpdates->count() > 0)
            mUpdates->setCurrentIndex(0);
        return;
    }
    const UpdateInformationPtr entry = selectedEntry();
    if (!entry)
        return;
    // The entry's signals are connected only after it has been displayed, so one sent during the
    // display does not start a second one.
    DisplayVersionInfo(entry.get());
    SetCurrentUpdate(entry);
}

void VudeUpdateWindow::DisplayVersionInfo(UpdateInformation* update)
{
    // Grants the notes view one load, which the first call of hvNotes_CancelLoad uses up. It must
    // be set before LoadHTML, or the page itself would be cancelled.
    mLoading = true;
    SetAppName(update->AppName);
    const QString loc = userLocale();
    // The number of rows picks the text, so the notice for one version also appears once skipping
    // has left a single entry.
    if (mUpdates->count() == 1)
        mSecondary->setText(VudeLocale::kSecondaryNoticeOne(loc).replace(QStringLiteral("<<NewVersion>>"), update->Version));
    else
        mSecondary->setText(VudeLocale::kSecondaryNoticeMultiple(QString()));
    mMain->setText(VudeLocale::kMainNotice(loc).replace(QStringLiteral("<<AppName>>"), AppName()));
    mSecondary->setText(mSecondary->text().replace(QStringLiteral("<<ThisVersion>>"), AppVersionString()));
    ChangeBackgroudImage(update);
    mNotes->LoadHTML(update->DisplayReleaseNotes());
}

// The update's own picture comes first, with its own transparency flag; without one, the checker's
// default picture is taken together with the default flag. A transparent picture is redrawn at
// opacity 0.5 on an empty canvas, so a pixel of alpha 255 ends near 128. With no picture at all, a
// null image is passed on.
void VudeUpdateWindow::ChangeBackgroudImage(UpdateInformation* update)
{
    QImage picture = update->Image();
    bool transparent = update->UseTransparency;
    if (picture.isNull() && mChecker) {
        picture = mChecker->DefaultImage;
        transparent = mChecker->DefaultUseTransparency;
    }
    if (!picture.isNull() && transparent) {
        QImage half(picture.size(), QImage::Format_ARGB32_Premultiplied);
        half.fill(Qt::transparent);
        QPainter p(&half);
        p.setOpacity(0.5);
        p.drawImage(0, 0, picture);
        p.end();
        picture = half;
    }
    SetBackgroundImage(picture);
}

// Works as a one-time permit. After DisplayVersionInfo sets mLoading, the first call returns false
// and clears it; the next call, such as for a clicked link, returns true whatever the address is.
bool VudeUpdateWindow::hvNotes_CancelLoad(const QUrl&)
{
    const bool cancel = !mLoading;
    mLoading = false;
    return cancel;
}

// ---------------------------------------------------------------- acting

void VudeUpdateWindow::HandleOKButton()
{
    if (CurrentStage == Stage::ReadyToInstall) {
        // The application holds the installation from here; this window
        // lets go of its own reference and closes before the program quits,
        // so the application's reference is the last one at closing.
        StartUpdate(mInitiater);
        mInitiater.reset();
        lower();
        closeWindow();
        const UpdateWindowEnvironment& env = Environment();
        if (env.Quit)
            env.Quit();
        else
            QCoreApplication::quit();
        return;
    }
    if (CurrentStage != Stage::Offering)
        return;

    // Both selections are cleared first and set again only after a binary was found and a payment
    // confirmed. A refused attempt therefore leaves the window in the Offering stage, and a new
    // click can start over.
    mSelectedUpdate.reset();
    mSelectedBinary.reset();
    const UpdateInformationPtr entry = selectedEntry();
    if (!entry)
        return;
    const BinaryInformationPtr binary = UserSelectsBinary(*entry);
    if (!binary)
        return;
    if (!UserConfirmsRequiredPayment(*entry))
        return;
    mSelectedUpdate = entry;
    mSelectedBinary = binary;

    const QString loc = userLocale();
    mOK->setEnabled(false);
    mCancel->setText(VudeLocale::kStopButton(loc));
    mSkip->hide();
    mProgress->show();
    mInstallMessage->show();
    mUpdates->setEnabled(false);
    CurrentStage = Stage::Downloading;

    // A dry run ends here in the Downloading stage without any request, so its message stays until
    // the window is cancelled or closed.
    if (mChecker && mChecker->DryRun()) {
        mInstallMessage->setText(VudeLocale::kDryRunMessage(loc));
        return;
    }
    mInstallMessage->setText(VudeLocale::kDownloadingMessage(loc));

    // Only an https address of the signed manifest is fetched.
    const QUrl url(binary->URL);
    // The scheme is compared without regard to case, and an address without a host is refused too.
    // The empty text makes ShowError use its generic message.
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        ShowError(QString());
        return;
    }
    // fileName() drops leading folders, so the file lands directly in the temporary folder:
    // "a/b.zip" gives "b.zip", while "a/" gives an empty name and becomes "update.zip".
    QString name = QFileInfo(binary->FileName()).fileName();
    if (name.isEmpty() || name == u"." || name == u"..")
        name = QStringLiteral("update.zip");
    try {
        const QString folder = GetTemporaryFolder();
        // Each path is noted as soon as it is known and before the request starts, so closing
        // after a failure in Get still removes the folder and a partial file.
        mDeleteOnCancel << folder;
        mDownloadFile = QDir(folder).filePath(name);
        mDeleteOnClose << mDownloadFile;
        mSocket->Get(binary->URL, mDownloadFile, true);
    } catch (const RuntimeException& error) {
        ShowError(error.message());
        return;
    }
    mTimeout->setRunMode(ClockTimer::RunModes::Off);
    mTimeout->setRunMode(ClockTimer::RunModes::Single);
}

BinaryInformationPtr VudeUpdateWindow::UserSelectsBinary(const UpdateInformation& update)
{
    return update.PlatformBinarySameBitness();
}

bool VudeUpdateWindow::UserConfirmsRequiredPayment(const UpdateInformation& update)
{
    if (!update.RequiresPayment)
        return true;
    const QString message = VudeLocale::kPaymentRequiredMessage(QString());
    const QString proceed = VudeLocale::kProceedButton(QString());
    const UpdateWindowEnvironment& env = Environment();
    if (env.ConfirmPayment)
        return env.ConfirmPayment(message, proceed);
    QMessageBox box(this);
    box.setText(message);
    box.addButton(proceed, QMessageBox::AcceptRole);
    QAbstractButton* cancel = box.addButton(QMessageBox::Cancel);
    box.exec();
    // Pressing Escape or closing the box counts as Cancel, the box's escape button, so only the
    // proceed button gives consent.
    return box.clickedButton() != cancel;
}

// Brings byte counts down to numbers that fit the progress bar's int range. A total of 5,000,000
// gives d = 5000, so 1,250,000 received become 250 of 1000. Integer division can leave a larger
// maximum: 1999 gives d = 1 and stays 1999, the highest that a total over 1000 can yield. Smaller
// and unknown totals pass unchanged.
std::pair<qint64, qint64> VudeUpdateWindow::ScaleProgress(qint64 received, qint64 total)
{
    if (total > 1000) {
        const qint64 d = total / 1000;
        return {received / d, total / d};
    }
    return {received, total};
}

void VudeUpdateWindow::hsSocket_ReceivingProgressed(qint64 received, qint64 total)
{
    if (CurrentStage == Stage::Cancelled)
        return;
    const auto [value, maximum] = ScaleProgress(received, total);
    // A total that is not known (0 or less) shows the busy bar.
    mProgress->setRange(0, int(std::max<qint64>(maximum, 0)));
    // std::clamp needs an upper bound that is not below the lower one, so the maximum is raised to
    // 0 first. A total of -1 thus gives the range 0 to 0 and the value 0, and a count above the
    // total stops at the maximum.
    mProgress->setValue(int(std::clamp<qint64>(value, 0, std::max<qint64>(maximum, 0))));
    // Switching the timer off and on again starts the wait anew, so only a transfer without
    // progress runs into the timeout.
    mTimeout->setRunMode(ClockTimer::RunModes::Off);
    mTimeout->setRunMode(ClockTimer::RunModes::Single);
}

void VudeUpdateWindow::hsSocket_FileReceived(const QString&, int status, const QString& file)
{
    if (CurrentStage == Stage::Cancelled)
        return;
    mProgress->setRange(0, 0);
    mProgress->setValue(0);
    // The transfer is over; the time taken by the digest and the unpacking is not limited by this
    // timer.
    mTimeout->setRunMode(ClockTimer::RunModes::Off);
    // Any status but 200 is an error, including a redirect such as 302, since the socket was told
    // not to follow it.
    if (status != 200) {
        ShowError(QString());
        return;
    }
    mInstallMessage->setText(VudeLocale::kProcessingFileMessage(userLocale()));
    // The digest of a large archive takes a while: off the main thread.
    const quint64 run = ++mDigestRun;
    // The worker writes this string and the callback reads it afterwards; shared ownership keeps
    // it alive for both. The callback also compares its run number with mDigestRun: if run 1 is
    // cancelled, the counter becomes 2 and the late result is dropped.
    auto digest = std::make_shared<QString>();
    mDigestThreads->Start([digest, file] { *digest = HashOfFile(file); },
                          [this, run, digest] {
                              if (mDigestRun == run)
                                  digestComputed(*digest);
                          });
}

void VudeUpdateWindow::digestComputed(const QString& digest)
{
    if (CurrentStage != Stage::Downloading || !mSelectedBinary)
        return;
    // Nothing of the archive is read before its digest matches; an empty
    // digest on either side never does.
    const QString expected = mSelectedBinary->Hash.trimmed();
    // The manifest's value is trimmed and letter case is ignored, so " AB12" there fits a computed
    // "ab12".
    const bool matches = !digest.isEmpty() && !expected.isEmpty() && digest.compare(expected, Qt::CaseInsensitive) == 0;
    emit DigestChecked(matches);
    if (!matches) {
        ShowError(VudeLocale::kBadDownloadMessage(QString()));
        return;
    }
    try {
        const QString root = Environment().InstalledRoot ? Environment().InstalledRoot() : TrueExecutableFile();
        mStagingFolder = MakeStagingFolder(root);
    } catch (const RuntimeException& error) {
        LogWindow::Log(error.message(), kOrigin, QStringLiteral("VudeUpdateWindow.hsSocket_FileReceived"), QVLog::Warning);
        ShowError(QString());
        return;
    }
    // Noted before the unpacking begins, so closing after a stopped or failed unpacking removes
    // the partial tree.
    mDeleteOnCancel << mStagingFolder;
    mZipper->ExecuteMode = ZipShell::Mode::Asynchronous;
    mZipper->Decompress(mDownloadFile, mStagingFolder);
}

void VudeUpdateWindow::shZipper_DecompressCompleted(const QString& archive, const QString& folder)
{
    // Once unpacked the archive is of no more use, so it goes even when the update was cancelled
    // in the meantime.
    QFile::remove(archive);
    if (CurrentStage == Stage::Cancelled)
        return;
    const QDir dir(folder);
    const QStringList items =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (items.isEmpty() || !mSelectedUpdate || !mSelectedBinary) {
        ShowError(QString());
        return;
    }
    QString app;
    // The items are sorted by name and the first real folder is taken. Of ".cache", "_info" and
    // "kivVorel", the first two are passed over for their leading character and the third is
    // chosen. Plain files and links are no candidates.
    for (const QString& name : items) {
        if (name.startsWith(u'.') || name.startsWith(u'_'))
            continue;
        if (isRealFolder(dir.filePath(name))) {
            app = dir.filePath(name);
            break;
        }
    }
    // The new tree must be a complete installation: its program in bin/ and
    // its resources.
    const QString exe = mSelectedBinary->ExecutableName;
    // isPlainName is tested before the name is joined to "bin/", so a value such as "../tool"
    // cannot lead to a file outside that folder.
    if (app.isEmpty() || !isPlainName(exe) || !isExecutableFile(QDir(app).filePath(QStringLiteral("bin/") + exe)) ||
        !isRealFolder(QDir(app).filePath(QStringLiteral("share/kivVorel")))) {
        ShowError(QString());
        return;
    }
    // Made only after the tree has passed the checks. HandleOKButton hands it on through
    // StartUpdate, while Cancel withdraws it.
    mInitiater = std::make_shared<UpdateInitiater>();
    mInitiater->ReplacementAppFolder = app;
    mInitiater->ReplacementExecutableName = exe;
    mInitiater->StagingFolder = mStagingFolder;
    if (Environment().InstalledRoot)
        mInitiater->InstalledRoot = Environment().InstalledRoot();

    const QString loc = userLocale();
    mOK->setEnabled(true);
    mOK->setText(VudeLocale::kQuitButton(loc));
    mCancel->show();
    mCancel->setText(VudeLocale::kCancelButton(loc));
    mProgress->hide();
    mInstallMessage->show();
    mInstallMessage->setText(VudeLocale::kReadyMessage(loc));
    // From here HandleOKButton takes its install branch, and closing leaves the staging folder in
    // place unless Cancel comes first.
    CurrentStage = Stage::ReadyToInstall;
}

void VudeUpdateWindow::shZipper_Error()
{
    // Cancel closes a running zipper, so an error reported afterwards belongs to an attempt
    // already given up and is not shown.
    if (CurrentStage != Stage::Cancelled)
        ShowError(QString());
}

void VudeUpdateWindow::tmrTimeout_Action()
{
    // The socket is stopped first, so the transfer does not go on behind the message.
    mSocket->Disconnect();
    ShowError(VudeLocale::kTimedOutMessage(QString()));
}

void VudeUpdateWindow::hsSocket_Error(const RuntimeException& error)
{
    mTimeout->setRunMode(ClockTimer::RunModes::Off);
    QString text = error.message();
    if (text.isEmpty())
        text = VudeLocale::kGenericErrorMessage(QString());
    // The error number follows the text in brackets: "Refused" with number 61 becomes "Refused
    // (61)".
    ShowError(text + QStringLiteral("  (") + QString::number(error.errorNumber()) + u')');
}

// Ends the current attempt: OK is disabled, and the Cancel button with its new caption is the way
// out. A blank message is replaced by the generic one. The ErrorShown stage makes Event_Closing
// clean up as after a cancellation.
void VudeUpdateWindow::ShowError(const QString& message)
{
    QString text = message;
    if (text.trimmed().isEmpty())
        text = VudeLocale::kGenericErrorMessage(userLocale());
    mInstallMessage->show();
    mInstallMessage->setText(text);
    mProgress->hide();
    LogWindow::Log(QStringLiteral("Error ") + text, kOrigin, QStringLiteral("VudeUpdateWindow.ShowError"), QVLog::Debug);
    mOK->setEnabled(false);
    mCancel->setText(VudeLocale::kTryLaterButton(userLocale()));
    mSkip->hide();
    CurrentStage = Stage::ErrorShown;
}

void VudeUpdateWindow::Cancel()
{
    // Set before anything is stopped, because the callbacks for progress, a received file and
    // unpacking check this stage and go no further once they see it.
    CurrentStage = Stage::Cancelled;
    mSelectedUpdate.reset();
    if (mInitiater) {
        mInitiater->Cancel();
        mInitiater.reset();
    }
    CancelUpdate();
    mSocket->Disconnect();
    if (mZipper->IsRunning())
        mZipper->Close();
    // A digest already being computed is left to finish; the raised number makes its result stale.
    ++mDigestRun;
    mTimeout->setRunMode(ClockTimer::RunModes::Off);
    // Giving up a required update quits the program if the checker asks for that, though not in a
    // dry run. The cleaning up then falls to the close during the quit or to the destructor.
    if (mChecker && mChecker->QuitOnCancelIfRequired && !mChecker->DryRun() &&
        mChecker->Result() == AppUpdateChecker::RequiredUpdateAvailable) {
        const UpdateWindowEnvironment& env = Environment();
        if (env.Quit)
            env.Quit();
        else
            QCoreApplication::quit();
        return;
    }
    closeWindow();
}

void VudeUpdateWindow::libraryCheck()
{
    const UpdateWindowEnvironment& env = Environment();
    // Stage codes below 3 count as beta: 2 gives "Beta", 3 gives "Live".
    const qint64 stage = env.StageCode ? env.StageCode() : AppVersionData::current().StageCode;
    if (env.CheckProgramLibs)
        env.CheckProgramLibs(stage < 3 ? QStringLiteral("Beta") : QStringLiteral("Live"));
}

void VudeUpdateWindow::btnCancel_Pressed()
{
    // Closing only schedules the window's deletion, so the object still exists when libraryCheck
    // runs.
    Cancel();
    libraryCheck();
}

void VudeUpdateWindow::btnSkipVersion_Pressed()
{
    const UpdateInformationPtr entry = selectedEntry();
    if (entry) {
        const double running = VersionToDouble(AppVersionString());
        // A version can be skipped only if the running program meets the entry's minimum. Equal
        // versions pass: with 2.0 running, a minimum of 2.0 does not prevent skipping.
        if (!entry->MinimumRequiredVersion.isEmpty() && VersionToDouble(entry->MinimumRequiredVersion) > running) {
            const QString text = VudeLocale::kCannotSkipVersionsMessage(QString())
                                     .replace(QStringLiteral("<<Version>>"), entry->MinimumRequiredVersion);
            const UpdateWindowEnvironment& env = Environment();
            if (env.MessageBox) {
                env.MessageBox(text);
            } else {
                QMessageBox box(QMessageBox::NoIcon, QStringLiteral("kiv vorel"), text, QMessageBox::Ok, this);
                box.exec();
            }
        } else {
            if (mChecker)
                mChecker->IgnoreVersion(entry->Version);
            if (mUpdates->count() == 1) {
                mSelectedUpdate.reset();
                CancelUpdate();
                closeWindow();
            } else {
                const int row = mUpdates->currentIndex();
                {
                    // List and popup lose the same row while signals are blocked, so their rows
                    // keep matching. The index goes to -1 so that selecting row 0 afterwards
                    // counts as a change: skipping 2.0 out of 3.0, 2.0 and 1.0 leaves 3.0 and 1.0
                    // and displays 3.0.
                    const QSignalBlocker block(mUpdates);
                    mEntries.removeAt(row);
                    mUpdates->removeItem(row);
                    mUpdates->setCurrentIndex(-1);
                }
                mUpdates->setCurrentIndex(0);
            }
        }
    }
    libraryCheck();
}

// ---------------------------------------------------------------- closing

void VudeUpdateWindow::closeWindow()
{
    // Tells closeEvent that the window itself wants to close, so the event is let through.
    mClosing = true;
    close();
}

void VudeUpdateWindow::closeEvent(QCloseEvent* event)
{
    // The frame's close button acts as the window's Later (or Stop) button
    // and is refused while that button is not offered. The window's own
    // buttons and the program's quit close it.
    if (!mClosing && event->spontaneous()) {
        // This event is refused because the click does the closing: it runs Cancel, whose
        // closeWindow sends a second close event with mClosing set.
        event->ignore();
        if (mCancel->isEnabled() && mCancel->isVisible())
            mCancel->click();
        return;
    }
    Event_Closing();
    // Keeps the destructor from cleaning up a second time and makes Instance build a new window.
    mClosed = true;
    event->accept();
}

void VudeUpdateWindow::Event_Closing()
{
    // A quit of the program in the middle of a download or after an error
    // drops the download like a cancellation: nothing is left behind.
    if (CurrentStage == Stage::Downloading || CurrentStage == Stage::ErrorShown) {
        mSocket->Disconnect();
        if (mZipper->IsRunning())
            mZipper->Close();
        ++mDigestRun;
        mTimeout->setRunMode(ClockTimer::RunModes::Off);
        CurrentStage = Stage::Cancelled;
    }
    // Passed over in the ReadyToInstall stage, since the staging folder then holds the tree to be
    // installed. The list mDeleteOnClose below is worked off in every stage.
    if (CurrentStage == Stage::Cancelled) {
        for (const QString& item : std::as_const(mDeleteOnCancel))
            DeleteRecursive(item);
    }
    for (const QString& item : std::as_const(mDeleteOnClose))
        DeleteRecursive(item);
    // Cuts the update's signals, so none reaches a window that only waits for its deletion.
    SetCurrentUpdate(nullptr);
}

} // namespace Vude
