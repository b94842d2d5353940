#include "updater/UpdateChecker.h"

#include "core/AppProperties.h"
#include "core/DataFiles.h"
#include "service/CurlServerComm.h"
#include "core/ExtensionModule.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "updater/Vude.h"
#include "updater/VudeLocale.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>

namespace Vude {

namespace {

QList<UpdateChecker*>& asyncCheckers()
{
    static QList<UpdateChecker*> list;
    return list;
}

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PublicKey readPublicKey(const QString& pem)
{
    const QByteArray bytes = pem.toUtf8();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
    PublicKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key)
        throw VudeException(QStringLiteral("The public key of the update packet cannot be read."),
                            QStringLiteral("Vude.UpdateChecker.ProcessRaw"));
    return key;
}

// RSA PKCS#1 v1.5 with SHA-1, as the update server signs.
bool verifies(EVP_PKEY* key, const QByteArray& data, const QByteArray& signature)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha1(), nullptr, key) != 1)
        throw VudeException(QStringLiteral("The signature of the update packet cannot be checked."),
                            QStringLiteral("Vude.UpdateChecker.ProcessRaw"));
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                            size_t(data.size())) == 1;
}

// Every line ending (CR LF, CR or LF) replaced by ending.
QByteArray withLineEndings(const QByteArray& text, const QByteArray& ending)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += ending;
        } else if (c == '\n') {
            out += ending;
        } else {
            out += c;
        }
    }
    return out;
}

// Hex digits two per byte; anything else gives no signature (which then
// fails to verify).
QByteArray decodeSignature(const QByteArray& hex)
{
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return QByteArray();
    for (const char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return QByteArray();
    }
    return QByteArray::fromHex(hex);
}

} // namespace

UpdateChecker::UpdateChecker(const QString& prefsFolder, const QString& prefsFileName)
{
    if (prefsFolder.isEmpty())
        throw NilObjectException(QStringLiteral("The preferences folder is missing"), -1);
    PrefFile = QDir(prefsFolder).filePath(prefsFileName);
    LoadPrefs();
}

UpdateChecker::~UpdateChecker()
{
    mVerifier.WaitForAll();
    try {
        SavePrefs();
    } catch (...) {
        // The list was saved when it last changed.
    }
    TeardownAsyncHTTP();
    RemoveInstance(this);
}

QString UpdateChecker::locale() const
{
    return Environment.UserLocale ? Environment.UserLocale() : AppProperties::UserLocale().identifier();
}

bool UpdateChecker::UpdateWindowIsOpen() const
{
    return Environment.UpdateWindowIsOpen && Environment.UpdateWindowIsOpen();
}

// While the update window is open a check ends at once with that result:
// the open window is never touched by another check.
bool UpdateChecker::endedByOpenWindow()
{
    if (!UpdateWindowIsOpen())
        return false;
    setResult(UpdateWindowOpen);
    return true;
}

bool UpdateChecker::IsAllowed(qint64 flags) const
{
    if (flags == 0)
        return AllowedInteraction == 0;
    return (quint64(flags) & AllowedInteraction) == quint64(flags);
}

// ---------------------------------------------------------------- the check

void UpdateChecker::HandleCurlFinished(CurlServerComm&, const std::shared_ptr<CurlServerTransfer>& transfer, qint64,
                                       qint64)
{
    // A check started before the update window opened (the one at start-up
    // and one the user asked for meanwhile) leaves the open window alone.
    if (endedByOpenWindow()) {
        emit ExecuteAsyncComplete(this);
        return;
    }
    QByteArray text = transfer->outputData();
    const qsizetype marker = text.toLower().indexOf("vude");
    if (marker > 0)
        text = text.mid(marker);
    const long status = transfer->responseCode();
    if (status >= 400 && status <= 499) {
        setResult(NotFound);
        emit ExecuteAsyncComplete(this);
        return;
    }
    if (status >= 300 && status <= 399) {
        setResult(Redirected);
        emit ExecuteAsyncComplete(this);
        return;
    }
    // The signature over a large packet and its JSON are worked out off the
    // main thread; the rest of the check continues here when they are. Only
    // data comes back: the entries are built here, for each owns the
    // connections that fetch its notes and picture, whose timers and
    // transfers run on this thread's event loop.
    auto packet = std::make_shared<CheckedPacket>();
    mVerifier.Start([packet, text, key = ServerPublicRSAKey] { *packet = CheckPacket(text, key); },
                    [this, packet] { continueCheck(*packet); });
}

void UpdateChecker::continueCheck(const CheckedPacket& packet)
{
    if (endedByOpenWindow()) {
        emit ExecuteAsyncComplete(this);
        return;
    }
    bool retry = false;
    try {
        retry = ProcessChecked(packet);
    } catch (const RuntimeException& error) {
        // A packet that cannot even be checked (the built-in key is unusable)
        // ends the check without an outcome; the application reports it.
        if (Environment.ReportException)
            Environment.ReportException(error);
        else
            LogWindow::Log(error.message(), error.className(), QStringLiteral("Vude.UpdateChecker.ProcessRaw"),
                           QVLog::Failure);
        return;
    }
    finishCheck(retry);
}

void UpdateChecker::finishCheck(bool retry)
{
    if (retry && Environment.CheckForUpdate) {
        // A new check through the client; its answer ends this check.
        const bool inform = Environment.InformOnUpdateResult && Environment.InformOnUpdateResult();
        QTimer::singleShot(0, this, [this, inform] { Environment.CheckForUpdate(inform); });
        return;
    }
    if (retry)
        setResult(Error);
    emit ExecuteAsyncComplete(this);
}

void UpdateChecker::SeparatePacket(const QByteArray& packet, QByteArray& firstLine, QByteArray& body)
{
    qsizetype end = 0;
    while (end < packet.size() && packet[end] != '\r' && packet[end] != '\n')
        ++end;
    if (end == packet.size()) {
        firstLine = packet;
        body.clear();
        return;
    }
    firstLine = packet.left(end);
    const qsizetype breakLength = packet[end] == '\r' && end + 1 < packet.size() && packet[end + 1] == '\n' ? 2 : 1;
    body = packet.mid(end + breakLength);
}

bool UpdateChecker::ProcessRaw(const QByteArray& raw)
{
    return ProcessChecked(CheckPacket(raw, ServerPublicRSAKey));
}

UpdateChecker::CheckedPacket UpdateChecker::CheckPacket(const QByteArray& raw, const QString& publicKey)
{
    CheckedPacket packet;
    if (raw.isEmpty())
        return packet;
    QByteArray firstLine;
    SeparatePacket(raw, firstLine, packet.body);
    if (!firstLine.startsWith("VUDE ")) {
        packet.outcome = CheckedPacket::Outcome::BadMarker;
        return packet;
    }
    packet.outcome = CheckedPacket::Outcome::BadSignature;
    try {
        const QByteArray signature = decodeSignature(firstLine.mid(5).trimmed());
        const PublicKey key = readPublicKey(publicKey);
        if (signature.isEmpty())
            return packet;
        for (const QByteArray& ending : {QByteArray(), QByteArray("\n"), QByteArray("\r"), QByteArray("\r\n")}) {
            const QByteArray form = ending.isNull() ? packet.body : withLineEndings(packet.body, ending);
            if (verifies(key.get(), form, signature) || verifies(key.get(), form.trimmed(), signature)) {
                packet.outcome = CheckedPacket::Outcome::Verified;
                break;
            }
        }
    } catch (const RuntimeException&) {
        packet.failure = RuntimeException::current();
        return packet;
    }
    if (packet.outcome == CheckedPacket::Outcome::Verified) {
        QJsonParseError parseError{};
        packet.document = QJsonDocument::fromJson(packet.body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            packet.parseError = parseError.errorString();
    }
    return packet;
}

bool UpdateChecker::ProcessChecked(const CheckedPacket& packet)
{
    if (packet.failure)
        packet.failure->raise();
    switch (packet.outcome) {
    case CheckedPacket::Outcome::Empty:
        return HandleError(VudeLocale::kErrorNoUpdateData(QString()));
    case CheckedPacket::Outcome::BadMarker:
        return HandleError(VudeLocale::kErrorIncorrectPacketMarker(QString()));
    case CheckedPacket::Outcome::BadSignature:
        return HandleError(VudeLocale::kErrorIncorrectPacketSignature(QString()));
    case CheckedPacket::Outcome::Verified:
        break;
    }
    return !ProcessUpdateDocument(packet.document, packet.parseError);
}

bool UpdateChecker::ProcessUpdateData(const QByteArray& json)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    return ProcessUpdateDocument(document,
                                 parseError.error == QJsonParseError::NoError ? QString() : parseError.errorString());
}

bool UpdateChecker::ProcessUpdateDocument(const QJsonDocument& document, const QString& parseError)
{
    setResult(NoUpdate);
    try {
        if (!parseError.isEmpty())
            throw VudeException(parseError, QStringLiteral("Vude.UpdateChecker.ProcessUpdateData"));
        if (!document.isArray())
            throw VudeException(QStringLiteral("The update data is not a list"),
                                QStringLiteral("Vude.UpdateChecker.ProcessUpdateData"));
        const double running = DryRun() ? -1.0 : VersionToDouble(AppVersionString());

        QList<UpdateInformationPtr> offered;
        bool required = false;
        for (const QJsonValue& element : document.array()) {
            if (!element.isObject())
                throw VudeException(QStringLiteral("An update entry is not an object"),
                                    QStringLiteral("Vude.UpdateChecker.ProcessUpdateData"));
            auto entry = std::make_shared<UpdateInformation>(element.toObject());
            if (!entry->PlatformBinarySameBitness())
                continue;
            if (entry->StageCode() < AllowedStage)
                continue;
            // Only strictly newer versions: never a downgrade.
            if (running >= entry->VersionAsDouble())
                continue;
            const bool isRequired =
                !entry->MinimumRequiredVersion.isEmpty() && VersionToDouble(entry->MinimumRequiredVersion) > running;
            if (isRequired)
                required = true;
            if (!isRequired && HonorIgnored && IgnoreVersionsPref.contains(entry->Version)) {
                setResult(OnlyIgnoredUpdates);
                continue;
            }
            offered << entry;
        }

        if (offered.isEmpty()) {
            if (Environment.InformOnUpdateResult && Environment.InformOnUpdateResult()) {
                const QString loc = locale();
                if (Environment.ShowMessage)
                    Environment.ShowMessage(LocalizedStrings::kcap_NoUpdates(loc), LocalizedStrings::ktxt_NoUpdates(loc));
                if (Environment.RestoreMenuSelection)
                    Environment.RestoreMenuSelection();
            }
            return true;
        }
        // A tree this user cannot change (a system install, updated by its
        // own installer) is found before anything is downloaded.
        const bool replaceable = Environment.InstallationIsReplaceable ? Environment.InstallationIsReplaceable()
                                                                         : InstallationIsReplaceable();
        if (!replaceable) {
            setResult(NoWritePermission);
            if (Environment.InformOnUpdateResult && Environment.InformOnUpdateResult()) {
                const QString loc = locale();
                if (Environment.ShowMessage)
                    Environment.ShowMessage(VudeLocale::kWindowTitle(loc), VudeLocale::kInstallFolderReadOnlyMessage(loc));
                if (Environment.RestoreMenuSelection)
                    Environment.RestoreMenuSelection();
            }
            return true;
        }
        setResult(required ? RequiredUpdateAvailable : UpdateAvailable);
        if (IsAllowed(kAllowUpdateWindow) && Environment.ChooseUpdate)
            Environment.ChooseUpdate(*this, offered);
        return true;
    } catch (const std::exception& error) {
        const RuntimeException* runtime = dynamic_cast<const RuntimeException*>(&error);
        const QString message = runtime ? runtime->message() : QString::fromUtf8(error.what());
        LogWindow::Log(message, ExtensionModule::Type(error), QStringLiteral("Vude.UpdateChecker.ProcessUpdateData"),
                       QVLog::Failure);
        QString text = VudeLocale::kErrorBadUpdateData(QString());
        if (!message.isEmpty())
            text += QStringLiteral(" - ") + message;
        return !HandleError(text);
    }
}

bool UpdateChecker::HandleError(const QString& message)
{
    bool retry = false;
    if (IsAllowed(kAllowErrorDialog) && Environment.RunModal) {
        const QString loc = locale();
        const QString tryAgain = VudeLocale::kTryAgainButton(loc);
        const QString pressed = Environment.RunModal(VudeLocale::kErrorOccurredMessage(loc),
                                                     message + u'\n' + VudeLocale::kErrorTryAgain(loc),
                                                     {tryAgain, VudeLocale::kLaterButton(loc)});
        retry = pressed == tryAgain;
    }
    if (!retry)
        setResult(Error);
    return retry;
}

// ---------------------------------------------------------------- preferences

QList<UpdateChecker::PrefProperty> UpdateChecker::PrefProperties()
{
    // Every stored preference is a member whose name ends in "Pref".
    QList<PrefProperty> all;
    all << PrefProperty{QStringLiteral("IgnoreVersionsPref"),
                        [this] { return QJsonValue(QJsonArray::fromStringList(IgnoreVersionsPref)); },
                        [this](const QJsonValue& value) {
                            if (!value.isArray())
                                throw VudeException(QStringLiteral("\"IgnoreVersionsPref\" is not a list"),
                                                    QStringLiteral("Vude.UpdateChecker.LoadPrefs"));
                            QStringList list;
                            for (const QJsonValue& v : value.toArray())
                                list << (v.isString() ? v.toString() : v.toVariant().toString());
                            IgnoreVersionsPref = list;
                        }};
    all.removeIf([](const PrefProperty& p) { return !p.Name.endsWith(QLatin1String("Pref")); });
    return all;
}

void UpdateChecker::LoadPrefs()
{
    // Only a regular file of settings' size is read; a pipe, a device or a
    // huge file in its place is refused without reading it (and set aside
    // by the caller). A folder there holds nothing to read: the defaults
    // stay, and saving fails where it is asked for.
    const DataFiles::ReadResult file = DataFiles::ReadSmall(PrefFile, DataFiles::kSettingsBound);
    if (file.status == DataFiles::ReadResult::Missing)
        return;
    if (file.status == DataFiles::ReadResult::Folder) {
        LogWindow::Log(QStringLiteral("The updater's preferences cannot be read: ") + QDir::toNativeSeparators(PrefFile) +
                           QLatin1Char(' ') + file.reason + QStringLiteral("; defaults are used."),
                       QStringLiteral("vude"), QStringLiteral("Vude.UpdateChecker.LoadPrefs"), QVLog::Warning);
        return;
    }
    if (file.status != DataFiles::ReadResult::Read)
        throw IOException(QStringLiteral("The updater's preferences cannot be read: ") + file.reason, -1);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw VudeException(QStringLiteral("The updater's preferences are not a JSON object: ") + error.errorString(),
                            QStringLiteral("Vude.UpdateChecker.LoadPrefs"));
    const QJsonObject object = document.object();
    for (const PrefProperty& p : PrefProperties()) {
        if (object.contains(p.Name))
            p.Set(object.value(p.Name));
    }
}

void UpdateChecker::SavePrefs()
{
    QJsonObject object;
    for (const PrefProperty& p : PrefProperties())
        object.insert(p.Name, p.Get());
    // Written beside the file and renamed over it: a failed write (a full
    // disk) or a kill leaves the old file whole.
    const DataFiles::WriteResult written =
        DataFiles::WriteAtomically(PrefFile, QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!written)
        throw IOException(QStringLiteral("The updater's preferences cannot be written: ") + written.reason, -1);
}

void UpdateChecker::IgnoreVersion(const QString& version)
{
    if (version.isEmpty() || IgnoreVersionsPref.contains(version))
        return;
    IgnoreVersionsPref << version;
    SavePrefs();
}

void UpdateChecker::ResetIgnored()
{
    IgnoreVersionsPref.clear();
    SavePrefs();
}

// ---------------------------------------------------------------- older roads

bool UpdateChecker::Precheck()
{
    if (endedByOpenWindow())
        return false;
    LastError.reset();
    if (!OSIsSupported()) {
        setResult(UnsupportedSystem);
        return false;
    }
    if (!InstallationIsReplaceable(TrueExecutableFile())) {
        setResult(NoWritePermission);
        return false;
    }
    mDryRun = false;
    if (UpdateURL.trimmed().isEmpty())
        throw VudeException(VudeException::kErrorMissingUpdateURL(QString()), QStringLiteral("Vude.UpdateChecker.Precheck"));
    return true;
}

void UpdateChecker::Execute()
{
    if (Precheck())
        FetchAndProcess();
}

void UpdateChecker::ExecuteAsync()
{
    if (Precheck())
        FetchAsync(false);
}

void UpdateChecker::FetchAsync(bool ownSocket)
{
    TeardownAsyncHTTP();
    AsyncHTTP = std::make_unique<HTTPSocketAsync>();
    connect(AsyncHTTP.get(), &HTTPSocketAsync::ContentReceived, this,
            [this](HTTPSocketAsync*, const QString& url, int status, const QByteArray& content, const QByteArray&) {
                AsyncHTTP_ContentReceived(url, status, content);
            });
    connect(AsyncHTTP.get(), &HTTPSocketAsync::Error, this,
            [this](HTTPSocketAsync*, const RuntimeException& error) { AsyncHTTP_Error(error); });
    setResult(Fetching);
    StoreInstance(this);
    if (ownSocket)
        AsyncHTTP->Get(UpdateURL, AllowRedirection);
    else if (Environment.CheckForUpdate)
        Environment.CheckForUpdate(false);
}

void UpdateChecker::AsyncHTTP_ContentReceived(const QString&, int status, const QByteArray& content)
{
    RemoveInstance(this);
    LogWindow::Log(QStringLiteral("Updater finished with result ") + QString::number(status), QStringLiteral("vude"),
                   QStringLiteral("Vude.UpdateChecker.AsyncHTTP_ContentReceived"),
                   status >= 300 && status <= 499 ? QVLog::Failure : QVLog::Success);
    if (status >= 400 && status <= 499) {
        setResult(NotFound);
        emit ExecuteAsyncComplete(this);
    } else if (status >= 300 && status <= 399) {
        setResult(Redirected);
        emit ExecuteAsyncComplete(this);
    } else if (ProcessRaw(content)) {
        FetchAsync(true);
    } else {
        emit ExecuteAsyncComplete(this);
    }
}

void UpdateChecker::AsyncHTTP_Error(const RuntimeException& error)
{
    RemoveInstance(this);
    const QString message = error.message();
    LastError = std::make_shared<RuntimeException>(
        message.isEmpty() ? QStringLiteral("An exception of type ") + error.className() + QStringLiteral(" has occurred")
                          : message,
        error.errorNumber());
    if (HandleError(message))
        FetchAsync(true);
    else
        emit ExecuteAsyncComplete(this);
}

void UpdateChecker::TeardownAsyncHTTP()
{
    if (AsyncHTTP) {
        AsyncHTTP->disconnect(this);
        AsyncHTTP->Disconnect();
        AsyncHTTP.reset();
    }
}

void UpdateChecker::FetchAndProcess()
{
    for (;;) {
        HTTPSocketAsync socket;
        socket.AuthenticationRequested = [this](const QString& realm, QString& name, QString& pw) {
            return HandleAuthentication(nullptr, realm, name, pw);
        };
        const QByteArray text = socket.GetSync(UpdateURL, 5);
        const int status = socket.HTTPStatusCode();
        if (status == 404) {
            setResult(NotFound);
            return;
        }
        if (status >= 300 && status <= 399) {
            setResult(Redirected);
            return;
        }
        if (!ProcessRaw(text))
            return;
    }
}

void UpdateChecker::TestUpdate(const QByteArray& json)
{
    if (endedByOpenWindow())
        return;
    mDryRun = true;
    while (!ProcessUpdateData(json))
        QCoreApplication::processEvents();
}

bool UpdateChecker::HandleAuthentication(HTTPSocketAsync*, const QString&, QString& name, QString& pw)
{
    if (username.isEmpty())
        return false;
    name = username;
    pw = password;
    return true;
}

void UpdateChecker::StoreInstance(UpdateChecker* checker)
{
    if (!asyncCheckers().contains(checker))
        asyncCheckers() << checker;
}

void UpdateChecker::RemoveInstance(UpdateChecker* checker)
{
    asyncCheckers().removeOne(checker);
}

int UpdateChecker::AsyncCheckerCount()
{
    return int(asyncCheckers().size());
}

// ---------------------------------------------------------------- link

void CheckerLink::HandleCurlFinished(CurlServerComm& client, const std::shared_ptr<CurlServerTransfer>& transfer, int,
                                     int running)
{
    mChecker.HandleCurlFinished(client, transfer, 0, running);
}

} // namespace Vude
