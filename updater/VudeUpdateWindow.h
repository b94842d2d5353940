#pragma once
// The self-updater's window. The update checker offers its entries through
// ChooseUpdate; the user reads the release notes, picks a version and
// installs it, postpones it or skips it. Installing downloads the archive
// (https only, no redirects) into a private folder, checks its MD5 digest,
// unpacks it into a fresh folder beside the installed tree and, once the new
// tree is complete, offers Quit & Install, which hands the prepared
// installation to the application and quits.
//
// There is at most one window: it is reached through Instance(). Everything
// runs on the main thread; the digest and the unpacking run on worker
// threads and report back through the event loop.
#include "platform/Clock.h"
#include "platform/ClockTimer.h"
#include "updater/HTTPSocketAsync.h"
#include "updater/UpdateInitiater.h"
#include "updater/VudeInformation.h"
#include "updater/VudeNotesView.h"
#include "updater/ZipShell.h"

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace Vude {

class UpdateChecker;

// What the window needs of the application; the application installs the
// real entries, tests their own. Unset entries fall back to harmless
// defaults (quit the application, no library check, a plain message box).
struct UpdateWindowEnvironment {
    std::function<QString()> UserLocale;
    std::function<qint64()> StageCode;
    // The program-library check of the main window ("Beta" or "Live").
    std::function<void(const QString& kind)> CheckProgramLibs;
    // Asks the program to quit.
    std::function<void()> Quit;
    // The plain modal message box.
    std::function<void(const QString& text)> MessageBox;
    // The payment question: true unless the user cancelled.
    std::function<bool(const QString& message, const QString& proceedCaption)> ConfirmPayment;
    std::function<void(const QUrl& url)> OpenInBrowser;
    std::function<NotesView*(QWidget* parent)> MakeNotesView;
    // The installed tree the update replaces (default: the running one).
    std::function<QString()> InstalledRoot;
    // Clock of the download's inactivity timer and of its connection's
    // time-outs and deadline.
    Clock* Time = nullptr;
    // The window the update window belongs to (the main window); the window
    // opens in front of it. None: it opens on its own.
    std::function<QWidget*()> Owner;
};

class VudeUpdateWindow : public QWidget {
    Q_OBJECT
public:
    enum class Stage : qint64 { Offering = 0, Downloading = 1, ReadyToInstall = 2, ErrorShown = 3, Cancelled = 4 };

    static UpdateWindowEnvironment& Environment();
    // The open window, made (and shown) when there is none.
    static VudeUpdateWindow* Instance();
    // Whether an update window is open.
    static bool IsOpen();

    ~VudeUpdateWindow() override;

    Stage CurrentStage = Stage::Offering;

    void ChooseUpdate(UpdateChecker& checker, QList<UpdateInformationPtr> updates);
    void Cancel();

    QString AppName();
    void SetAppName(const QString& name) { mAppName = name; }
    QImage BackgroundImage() const { return mBackgroundImage; }
    void SetBackgroundImage(const QImage& image);
    UpdateInformation* CurrentUpdate() const { return mCurrentUpdate.get(); }
    UpdateInformationPtr SelectedUpdate() const { return mSelectedUpdate; }
    std::shared_ptr<UpdateInitiater> Initiater() const { return mInitiater; }
    QString DownloadFile() const { return mDownloadFile; }
    QStringList DeleteOnCancel() const { return mDeleteOnCancel; }
    QStringList DeleteOnClose() const { return mDeleteOnClose; }

    // The progress bar's scaling: totals above 1000 are divided down to
    // between 1000 and 1999, the received count with them.
    static std::pair<qint64, qint64> ScaleProgress(qint64 received, qint64 total);

    // The controls, for the application's tests.
    QPushButton* btnOK() const { return mOK; }
    QPushButton* btnCancel() const { return mCancel; }
    QPushButton* btnSkipVersion() const { return mSkip; }
    QLabel* lblMain() const { return mMain; }
    QLabel* lblSecondary() const { return mSecondary; }
    QLabel* Label1() const { return mNotesLabel; }
    QLabel* lblInstallMessage() const { return mInstallMessage; }
    QProgressBar* pbProgress() const { return mProgress; }
    ZipShell* shZipper() const { return mZipper; }
    QLabel* lblVersions() const { return mVersionsLabel; }
    QComboBox* pumUpdates() const { return mUpdates; }
    ClockTimer* tmrTimeout() const { return mTimeout; }
    HTTPSocketAsync* hsSocket() const { return mSocket; }
    NotesView* hvNotes() const { return mNotes; }

    // Event handlers (public so the stages can be driven directly).
    void hsSocket_ReceivingProgressed(qint64 received, qint64 total);
    void hsSocket_FileReceived(const QString& url, int status, const QString& file);
    void hsSocket_Error(const RuntimeException& error);
    void tmrTimeout_Action();
    void shZipper_DecompressCompleted(const QString& archive, const QString& folder);
    void shZipper_Error();
    void HandleOKButton();

signals:
    // The digest of the download has been compared (tests, benchmark).
    void DigestChecked(bool matches);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    explicit VudeUpdateWindow(QWidget* owner);
    void Layout();
    void CreateControls();
    void applyLabelColors();
    void Event_Opening();
    void Event_Closing();
    void pumUpdates_SelectionChanged();
    void btnCancel_Pressed();
    void btnSkipVersion_Pressed();
    bool hvNotes_CancelLoad(const QUrl& url);
    void DisplayVersionInfo(UpdateInformation* update);
    void ChangeBackgroudImage(UpdateInformation* update);
    void SetCurrentUpdate(UpdateInformationPtr update);
    void ShowError(const QString& message);
    bool UserConfirmsRequiredPayment(const UpdateInformation& update);
    BinaryInformationPtr UserSelectsBinary(const UpdateInformation& update);
    void digestComputed(const QString& digest);
    void libraryCheck();
    void closeWindow();
    QString userLocale() const;
    UpdateInformationPtr selectedEntry() const;

    QPointer<UpdateChecker> mChecker;
    QList<UpdateInformationPtr> mEntries; // rows of pumUpdates, in order
    UpdateInformationPtr mCurrentUpdate;
    UpdateInformationPtr mSelectedUpdate;
    BinaryInformationPtr mSelectedBinary;
    std::shared_ptr<UpdateInitiater> mInitiater;
    QStringList mDeleteOnCancel;
    QStringList mDeleteOnClose;
    QString mDownloadFile;
    QString mStagingFolder;
    QString mAppName;
    QImage mBackgroundImage;
    bool mLoading = false;
    bool mOpened = false;
    bool mClosing = false;
    bool mClosed = false;
    quint64 mDigestRun = 0;

    QPushButton* mOK = nullptr;
    QPushButton* mCancel = nullptr;
    QPushButton* mSkip = nullptr;
    QLabel* mMain = nullptr;
    QLabel* mSecondary = nullptr;
    QLabel* mNotesLabel = nullptr;
    QLabel* mInstallMessage = nullptr;
    QProgressBar* mProgress = nullptr;
    ZipShell* mZipper = nullptr;
    OwnedThreads* mDigestThreads = nullptr; // the archive's digest is computed off the main thread
    QLabel* mVersionsLabel = nullptr;
    QComboBox* mUpdates = nullptr;
    ClockTimer* mTimeout = nullptr;
    HTTPSocketAsync* mSocket = nullptr;
    NotesView* mNotes = nullptr;
};

} // namespace Vude
