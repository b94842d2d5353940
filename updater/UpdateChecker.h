#pragma once
// The application's update checker. The web-service client fetches the signed
// update packet and hands the finished transfer to HandleCurlFinished; the
// checker verifies the packet's RSA signature, reads the manifest, keeps the
// entries for this build that are newer than the running version, of an
// allowed stage and not skipped, and offers them in the update window or
// reports that there is none. The outcome is Result(); the end of every check
// is ExecuteAsyncComplete.
//
// Nothing of the manifest is read, built or shown before the signature has
// verified.
#include "appbase/AppUpdater.h"
#include "core/OwnedThreads.h"
#include "updater/HTTPSocketAsync.h"
#include "service/UpdateCheckLink.h"
#include "updater/VudeInformation.h"

#include <QByteArray>
#include <QImage>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CurlServerComm;
class CurlServerTransfer;

namespace Vude {

class UpdateChecker;

// What the checker needs of windows and of the application. The layers above
// install the real ones; the defaults ask nothing and show nothing.
struct UpdaterEnvironment {
    // The modal message over the main window; answers the pressed caption,
    // "" when none was pressed.
    std::function<QString(const QString& title, const QString& message, const QStringList& buttons)> RunModal;
    // The non-modal message window over the main window.
    std::function<void(const QString& title, const QString& text)> ShowMessage;
    // Puts the sidebar selection back to what it was before the last press.
    std::function<void()> RestoreMenuSelection;
    // Whether the user asked for the running check (App.InformOnUpdateResult).
    std::function<bool()> InformOnUpdateResult;
    // The user's language identifier.
    std::function<QString()> UserLocale;
    // Whether an update window is open.
    std::function<bool()> UpdateWindowIsOpen;
    // Whether this copy may replace its installed tree; unset: the
    // installed tree is checked (InstallationIsReplaceable).
    std::function<bool()> InstallationIsReplaceable;
    // Opens the update window (once) and offers the entries in it.
    std::function<void(UpdateChecker& checker, const QList<std::shared_ptr<UpdateInformation>>& entries)> ChooseUpdate;
    // Queues a new check through the web-service client.
    std::function<void(bool inform)> CheckForUpdate;
    // The application's report of an exception that ends a check.
    std::function<void(const RuntimeException& error)> ReportException;
};

class UpdateChecker : public AppUpdateChecker {
    Q_OBJECT
public:
    // Interactions that may be started (bits of AllowedInteraction).
    static constexpr quint32 kAllowErrorDialog = 8;
    static constexpr quint32 kAllowUpdateWindow = 128;

    // prefsFileName inside prefsFolder keeps the skipped versions. Throws
    // when an existing file cannot be read or is not a JSON object with an
    // array "IgnoreVersionsPref".
    UpdateChecker(const QString& prefsFolder, const QString& prefsFileName);
    ~UpdateChecker() override;

    UpdaterEnvironment Environment;

    // ---- settings
    bool Allow32bitTo64bitUpdates = true;
    quint32 AllowedInteraction = 65535;
    qint64 AllowedStage = 0;
    bool AllowRedirection = false;
    QImage DefaultImage;
    bool DefaultUseTransparency = true;
    bool HonorIgnored = true;
    bool QuitOnCancelIfRequired = true;
    QString ServerPublicRSAKey;
    QString UpdateURL;
    QString username;
    QString password;
    std::shared_ptr<RuntimeException> LastError;

    int Result() const override { return mResult; }
    bool DryRun() const { return mDryRun; }
    bool UpdateWindowIsOpen() const;
    bool IsAllowed(qint64 flags) const;

    // ---- the check through the web-service client
    // The end of a check: status 400-499 -> 404, 300-399 -> 302, anything
    // else goes to ProcessRaw from the first "VUDE" (any case) on.
    void HandleCurlFinished(CurlServerComm& queue, const std::shared_ptr<CurlServerTransfer>& transfer, qint64 result,
                            qint64 remaining);
    // Verifies and processes one packet; true when the user asked to try
    // again after an error.
    bool ProcessRaw(const QByteArray& raw);
    // What verifying a packet gives, before anything is asked or shown.
    struct CheckedPacket {
        enum class Outcome { Empty, BadMarker, BadSignature, Verified };
        Outcome outcome = Outcome::Empty;
        QByteArray body;
        // Verified: the body read as JSON, or why it is not JSON.
        QJsonDocument document;
        QString parseError;
        // The key or the verification routine itself failed.
        ExceptionRef failure;
    };
    // The heavy part of ProcessRaw: the marker, the signature over the forms
    // of the body and the body read as JSON. Safe on any thread: it makes no
    // object and asks, shows and logs nothing, so the check runs it off the
    // main thread.
    static CheckedPacket CheckPacket(const QByteArray& raw, const QString& publicKey);
    // The rest of ProcessRaw, on the main thread: the entries are built
    // there.
    bool ProcessChecked(const CheckedPacket& packet);
    // The first line and the body of a packet.
    static void SeparatePacket(const QByteArray& packet, QByteArray& firstLine, QByteArray& body);
    // Reads the manifest, selects the entries, sets the result and offers
    // them (or says there is none). False when the user asked to try again.
    bool ProcessUpdateData(const QByteArray& json);
    // Shows the error with the offer to try again; true for "Try Again".
    bool HandleError(const QString& message);

    // ---- skipped versions (saved at once)
    void IgnoreVersion(const QString& version);
    void ResetIgnored();
    QStringList IgnoredVersions() const { return IgnoreVersionsPref; }

    // ---- the older roads, which the program does not use
    bool Precheck();
    void Execute();
    void ExecuteAsync();
    // true: over the checker's own socket; false: through the client.
    void FetchAsync(bool ownSocket);
    // A dry run of the selection on a given manifest body (no signature).
    void TestUpdate(const QByteArray& json);
    bool HandleAuthentication(HTTPSocketAsync* socket, const QString& realm, QString& name, QString& pw);
    static bool OSIsSupported() { return true; }
    static int AsyncCheckerCount();

private:
    // The selection of ProcessUpdateData on an already parsed body.
    bool ProcessUpdateDocument(const QJsonDocument& document, const QString& parseError);
    // The end of a check whose packet was verified off the main thread.
    void continueCheck(const CheckedPacket& packet);
    void setResult(int result) { mResult = result; }
    bool endedByOpenWindow();
    void finishCheck(bool retry);
    void LoadPrefs();
    void SavePrefs();
    void FetchAndProcess();
    void AsyncHTTP_ContentReceived(const QString& url, int status, const QByteArray& content);
    void AsyncHTTP_Error(const RuntimeException& error);
    void TeardownAsyncHTTP();
    static void StoreInstance(UpdateChecker* checker);
    static void RemoveInstance(UpdateChecker* checker);
    QString locale() const;

    struct PrefProperty {
        QString Name;
        std::function<QJsonValue()> Get;
        std::function<void(const QJsonValue&)> Set;
    };
    QList<PrefProperty> PrefProperties();

    QStringList IgnoreVersionsPref;
    QString PrefFile;
    bool mDryRun = false;
    int mResult = NoCheckYet;
    std::unique_ptr<HTTPSocketAsync> AsyncHTTP;
    // Verifies packets off the main thread; waited for when the checker goes.
    OwnedThreads mVerifier;
};

// The web-service client's view of the application and its checker: the
// keys and credentials come from the application's getters, everything else
// goes to the checker.
class CheckerLink : public UpdateCheckLink {
public:
    struct Keys {
        std::function<QString()> RSAKey;
        std::function<QString()> UserName;
        std::function<QString()> Password;
        std::function<void(bool)> SetInform;
    };
    CheckerLink(UpdateChecker& checker, Keys keys) : mChecker(checker), mKeys(std::move(keys)) {}

    QString UpdaterRSAKey() override { return mKeys.RSAKey(); }
    QString UpdateruserName() override { return mKeys.UserName(); }
    QString UpdaterPW() override { return mKeys.Password(); }
    void SetInformOnUpdateResult(bool inform) override { mKeys.SetInform(inform); }
    void SetServerPublicRSAKey(const QString& key) override { mChecker.ServerPublicRSAKey = key; }
    void SetUpdateURL(const QString& url) override { mChecker.UpdateURL = url; }
    void SetUserName(const QString& user) override { mChecker.username = user; }
    void SetPassword(const QString& pw) override { mChecker.password = pw; }
    QString UpdateURL() override { return mChecker.UpdateURL; }
    void HandleCurlFinished(CurlServerComm& client, const std::shared_ptr<CurlServerTransfer>& transfer, int,
                            int running) override;

private:
    UpdateChecker& mChecker;
    Keys mKeys;
};

} // namespace Vude
