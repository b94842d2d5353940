#include "service/kivQuentaAPI.h"

#include "core/AppProperties.h"
#include "platform/KeyPieces.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "service/ServiceEnvironment.h"
#include "service/JsonListScan.h"
#include "service/ServiceJson.h"
#include "ServiceKeyPieces.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <system_error>

using namespace ServiceJson;

namespace {

// The members of the library content that are parsed apart.
const QList<QByteArray> kLibraryLists = {QByteArrayLiteral("group_program"), QByteArrayLiteral("program")};
// Elements of a run of those lists, by the answer's announced length: a
// small answer comes in kFewRuns runs of few elements, so that the import's
// readers share even a small delivery and its writer soon has the first
// run; a larger one in one run more for every kElementsPerRun elements, up
// to runs of kMost (runs of few elements keep more memory while they are
// read). Each run costs its hand-offs between the threads at a price of its
// own: with a count of runs that grows as the answer does, that cost grows
// with the answer too, instead of weighing on some sizes and not on others.
qsizetype libraryRun(qint64 announced)
{
    constexpr qint64 kElementBytes = 1200; // a program of 100 frequencies
    constexpr qint64 kFewRuns = 16, kElementsPerRun = 600;
    constexpr qsizetype kFewest = 64, kMost = 500;
    if (announced <= 0)
        return kMost;
    const qint64 elements = announced / kElementBytes;
    const qint64 runs = kFewRuns + elements / kElementsPerRun;
    return qsizetype(std::clamp<qint64>((elements + runs - 1) / runs, kFewest, kMost));
}

bool startsWith(const QString& tag, const QString& prefix)
{
    return tag.startsWith(prefix, Qt::CaseInsensitive);
}

bool equals(const QString& tag, const QString& text)
{
    return tag.compare(text, Qt::CaseInsensitive) == 0;
}

} // namespace

kivQuentaAPI::kivQuentaAPI(QObject* parent) : CurlServerComm(parent)
{
    HostURL = ServiceEnvironment::serviceUrl();
    UpdateInformationURL = ServiceEnvironment::updateInformationUrl();
}

// An answer still being parsed is waited for and dropped.
kivQuentaAPI::~kivQuentaAPI()
{
    mParseThreads.WaitForAll(); // their answers are dropped with this object
}

// ---------------------------------------------------------------------------
// Request frame and signing

QString kivQuentaAPI::makeCallURL(const QString& action) const
{
    return HostURL + QStringLiteral("/admin/common/") + action;
}

QString kivQuentaAPI::SqlDateTime(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

SecureText kivQuentaAPI::EncryptString() const
{
    if (mSecret)
        return mSecret();
    // Built anew from its pieces at every use, into locked memory.
    return KeyPieces::BuildSecret(vorel_key_pieces::kRequestSigningPick, vorel_key_pieces::kRequestSigningPositions);
}

void kivQuentaAPI::PrepareAhead()
{
    CurlServerComm::PrepareAhead([] {
        // The first digest fetches its implementation from the TLS
        // library's provider; later ones find it.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest("", 0, digest, &length, EVP_md5(), nullptr);
    });
}

SecureText kivQuentaAPI::EncryptionKey(const QDateTime& time) const
{
    const SecureText secret = EncryptString();
    const QByteArray timeText = SqlDateTime(time).toLatin1();

    // MD5 of the secret immediately followed by the time text.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1
        || EVP_DigestUpdate(md.get(), secret.data(), secret.size()) != 1
        || EVP_DigestUpdate(md.get(), timeText.constData(), std::size_t(timeText.size())) != 1
        || EVP_DigestFinal_ex(md.get(), digest, &length) != 1)
        throw RuntimeException(QStringLiteral("MD5 failed"), -1);
    static const char hex[] = "0123456789abcdef";
    char text[2 * EVP_MAX_MD_SIZE];
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    SecureText key(text, 2 * std::size_t(length));
    explicit_bzero(digest, sizeof digest);
    explicit_bzero(text, sizeof text);
    return key;
}

void kivQuentaAPI::addHeaders(const CurlServerTransferPtr& transfer, const QDateTime& time, const SecureText& key,
                              const QStringList& lines)
{
    transfer->setCollectHeaders(true);
    QStringList all = {QStringLiteral("times: ") + SqlDateTime(time), QStringLiteral("secret_key: ") + QString::fromLatin1(key.text())};
    all << lines;
    transfer->setHttpHeaders(all);
}

bool kivQuentaAPI::SendRequest(const QString& action, const QString& tag, const QStringList& lines, bool verbose)
{
    const QString url = makeCallURL(action);
    const QDateTime time = mNow ? mNow() : QDateTime::currentDateTime();
    const SecureText key = EncryptionKey(time);
    auto transfer = std::make_shared<CurlServerTransfer>(tag);
    transfer->setUrl(url);
    transfer->setPost(true);
    if (verbose)
        transfer->setVerbose(true);
    addHeaders(transfer, time, key, lines);
    if (ParsedOffMainThread(tag)) {
        // Parsed while it arrives: its lists' elements on a few threads, in
        // runs sized by the length the answer announces before its body.
        // The program list's runs are read by the library's readers there,
        // made (and keyed) here, as far as their budget goes.
        // Their threads are made now, not while the answer comes in on this
        // thread.
        auto reading = std::make_shared<ListReading>();
        if (mListReaders)
            *reading = mListReaders(JsonListParse::DefaultThreads());
        try {
            mListThreads->Keep(JsonListParse::DefaultThreads());
        } catch (const std::system_error&) {
            // Fewer kept: the parse asks for the others as it needs them.
        }
        const std::weak_ptr<CurlServerTransfer> weak = transfer;
        transfer->setBodyHandler([weak, reading, arriving = mLibraryAnswerArriving,
                                  threads = mListThreads](QByteArray& body, qsizetype added) {
            const CurlServerTransferPtr received = weak.lock();
            if (!received)
                return;
            if (!received->ListParse) {
                const qint64 announced = received->announcedLength();
                if (arriving && !received->AnswerAhead)
                    received->AnswerAhead = arriving(announced, std::exchange(reading->shared, nullptr));
                std::vector<JsonRunReader>* readers = &reading->readers;
                const qsizetype run = libraryRun(announced);
                // The reads may hold about twice the answer, and never more
                // than their budget (the announced length is the server's
                // word: the budget is halved to be compared with it, and the
                // length is not doubled).
                const qsizetype budget = announced > 0
                                             ? qsizetype(std::min<qint64>(announced, kLibraryReadAhead / 2) * 2)
                                             : kLibraryReadAhead;
                received->ListParse =
                    readers->empty()
                        ? std::make_shared<JsonListParse>(QByteArrayLiteral("data"), kLibraryLists, run, 0, threads)
                        : std::make_shared<JsonListParse>(
                              QByteArrayLiteral("data"), kLibraryLists, run,
                              JsonListParse::Readers{QByteArrayLiteral("program"), std::exchange(*readers, {}),
                                                     budget},
                              threads);
                if (announced > 0)
                    received->ListParse->ExpectLength(qsizetype(announced));
            }
            received->ListParse->Feed(body, added);
        });
    }
    if (AddTransfer(transfer))
        return true;
    ReportRefused(transfer);
    return false;
}

void kivQuentaAPI::ReportRefused(const CurlServerTransferPtr& transfer)
{
    RaiseError(transfer, RuntimeException(QStringLiteral("Could not send curl to server"), -1));
}

// ---------------------------------------------------------------------------
// Service queries

void kivQuentaAPI::GetNews()
{
    SendRequest(QStringLiteral("news"), QStringLiteral("news"), {}, false);
}

void kivQuentaAPI::GetNoticeList()
{
    SendRequest(QStringLiteral("notice_list"), QStringLiteral("notice_list"), {}, false);
}

void kivQuentaAPI::GetProgramLibrary(const QString&)
{
    // The channel is not sent: the service answers this action alike for all.
    SendRequest(QStringLiteral("program_library"), QStringLiteral("program_library"), {}, false);
}

void kivQuentaAPI::CheckProgramLibrary(const QString& kind)
{
    SendRequest(QStringLiteral("check_program_library"), QStringLiteral("check_program_library"),
                {QStringLiteral("kind: ") + kind}, false);
}

void kivQuentaAPI::IncreaseQuickPackInstallCount(const QString& user)
{
    // The second line's separator is the full-width colon U+FF1A.
    SendRequest(QStringLiteral("add_install_quick_pack"), QStringLiteral("add_install_quick_pack"),
                {QStringLiteral("userid_sequence: ") + user, QStringLiteral("quick_pack\uFF1A1")}, true);
}

void kivQuentaAPI::CheckLocalization(const QString& action, qint64 version, const QString& kind)
{
    SendRequest(QStringLiteral("checkLocalizations"), QStringLiteral("checkLocalizations ") + action,
                {QStringLiteral("action: ") + action, QStringLiteral("kind: ") + kind,
                 QStringLiteral("localization_version: ") + QString::number(version)},
                false);
}

void kivQuentaAPI::CheckLocalizations(const QString&, qint64, qint64, qint64)
{
}

void kivQuentaAPI::AddCategoryToAPIDatabase(const QString& title, qint64 reference)
{
    SendRequest(QStringLiteral("edit_categories"), QStringLiteral("edit_categories ") + QString::number(reference),
                {QStringLiteral("action: add"), QStringLiteral("Title: ") + title}, true);
}

void kivQuentaAPI::EditCategoryInAPIDatabase(const QString& title, qint64 reference, qint64 categoryId)
{
    SendRequest(QStringLiteral("edit_categories"), QStringLiteral("edit_categories ") + QString::number(reference),
                {QStringLiteral("action: edit"), QStringLiteral("Title: ") + title,
                 QStringLiteral("CategorylD: ") + QString::number(categoryId)},
                true);
}

void kivQuentaAPI::AddProgramToAPIDatabase(const QString& name, const QString& description, qint64 reference,
                                           qint64 categoryId, const QString& frequencies)
{
    SendRequest(QStringLiteral("edit_programs"), QStringLiteral("edit_programs ") + QString::number(reference),
                {QStringLiteral("action: add"), QStringLiteral("CategorylD: ") + QString::number(categoryId),
                 QStringLiteral("Name: ") + name, QStringLiteral("Description: ") + description,
                 QStringLiteral("Frequencies: ") + frequencies},
                true);
}

void kivQuentaAPI::AddSearchLog(const QString& user, const QStringList& keywords)
{
    SendRequest(QStringLiteral("add_search_logs"), QStringLiteral("add_search_logs"),
                {QStringLiteral("keywords: ") + keywords.join(u','), QStringLiteral("userid_sequence: ") + user},
                true);
}

void kivQuentaAPI::CheckForUpdate(bool inform)
{
    if (!mUpdateLink)
        throw RuntimeException(QStringLiteral("No update checker"), -1);
    UpdateCheckLink& link = *mUpdateLink;
    link.SetServerPublicRSAKey(link.UpdaterRSAKey());
    link.SetUpdateURL(UpdateInformationURL);
    link.SetUserName(link.UpdateruserName());
    link.SetPassword(link.UpdaterPW());
    LogWindow::Log(QStringLiteral("Checking for Updates"), QStringLiteral("vude"), QStringLiteral("QuentyAPI"),
                   QVLog::Debug);
    auto transfer = std::make_shared<CurlServerTransfer>(QStringLiteral("UpdateCheck"));
    transfer->setUrl(link.UpdateURL());
    transfer->setUserName(link.UpdateruserName());
    link.SetInformOnUpdateResult(inform);
    transfer->setPassword(link.UpdaterPW());
    if (!AddTransfer(transfer))
        ReportRefused(transfer);
}

// ---------------------------------------------------------------------------
// Answers

qint64 kivQuentaAPI::AnswerLimit(const QString& tag) const
{
    if (equals(tag, QStringLiteral("program_library")))
        return kLibraryAnswerLimit;
    if (startsWith(tag, QStringLiteral("firmware_download")))
        return kMaxFirmwareDownload;
    return CurlServerComm::AnswerLimit(tag);
}

QString kivQuentaAPI::AnswerSummary(const CurlServerTransferPtr& transfer)
{
    if (!transfer)
        return QString();
    return QStringLiteral("HTTP status %1, %2 bytes").arg(transfer->responseCode()).arg(transfer->receivedBytes());
}

void kivQuentaAPI::Event_TransferFinished(const CurlServerTransferPtr& transfer, int result, int remaining)
{
    DetachHandlers(transfer);
    std::shared_ptr<JsonListParse> parse;
    std::shared_ptr<void> ahead; // a failed answer lets it go here
    if (transfer) {
        transfer->setBodyHandler(nullptr);
        parse = std::exchange(transfer->ListParse, nullptr);
        ahead = std::exchange(transfer->AnswerAhead, nullptr);
    }
    if (result == 0 && transfer && ParsedOffMainThread(transfer->tag().toString())) {
        ParseInBackground(transfer, remaining, std::move(parse), std::move(ahead));
        return;
    }
    const QString serverError = LocalizedStrings::ktit_serverError(AppProperties::UserLocale());
    if (result == 0) {
        ProcessReceivedTransfer(transfer);
    } else if (transfer && transfer->receiveLimitExceeded()) {
        // The service's fault, not the connection's: said as such, without
        // the advice to check the connection.
        const qint64 limit = transfer->maxReceiveBytes();
        const QString size = limit % (1024 * 1024) == 0 ? QStringLiteral("%1 MB").arg(limit / (1024 * 1024))
                                                        : QStringLiteral("%1 bytes").arg(limit);
        RaiseError(transfer,
                   QuentaAPIException(serverError + QStringLiteral(": the answer is larger than %1 and was refused")
                                                        .arg(size),
                                      result));
    } else {
        RaiseError(transfer, IOException(serverError, result));
    }
    ahead.reset();
    emit TransferFinished(transfer, result, remaining);
}

void kivQuentaAPI::ProcessReceivedTransfer(const CurlServerTransferPtr& transfer)
{
    if (!transfer)
        return;
    const QString tag = transfer->tag().toString();
    const bool download = startsWith(tag, QStringLiteral("firmware_download"));
    if (!download && !equals(tag, QStringLiteral("UpdateCheck"))) {
        // The response headers are kept apart from the body, so the
        // collected output is the answer itself.
        ProcessAnswer(transfer, tag, transfer->outputData());
        return;
    }
    try {
        if (download) {
            ProcessFirmwareDownload(transfer, tag);
        } else {
            if (!mUpdateLink)
                throw RuntimeException(QStringLiteral("No update checker"), -1);
            mUpdateLink->HandleCurlFinished(*this, transfer, int(transfer->responseCode()), runningTransfers());
        }
    } catch (const RuntimeException& e) {
        RaiseError(transfer, e);
    } catch (const std::exception& e) {
        RaiseError(transfer, RuntimeException(QString::fromUtf8(e.what())));
    }
}

bool kivQuentaAPI::ParsedOffMainThread(const QString& tag)
{
    return equals(tag, QStringLiteral("program_library"));
}

kivQuentaAPI::ParsedAnswer kivQuentaAPI::ParseAnswer(const QByteArray& body)
{
    ParsedAnswer parsed;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body.trimmed(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        parsed.error = parseError.errorString();
    else if (!document.isObject())
        parsed.error = QStringLiteral("The answer is not a JSON object");
    else
        parsed.answer = document.object();
    return parsed;
}

// The library content is mostly two long lists: checked in slices on a few
// threads and kept as text; whenever that cannot be done for certain, the
// text is parsed whole (and the parser says what is wrong with it).
kivQuentaAPI::ParsedAnswer kivQuentaAPI::ParseListedAnswer(QByteArray body)
{
    JsonListParse parse(QByteArrayLiteral("data"), kLibraryLists);
    parse.Feed(body, body.size());
    return ListedOrWhole(parse, body);
}

kivQuentaAPI::ParsedAnswer kivQuentaAPI::ListedOrWhole(JsonListParse& parse, QByteArray& body)
{
    std::optional<JsonListParse::Listed> listed = parse.Finish(body);
    if (!listed && parse.TextLost()) {
        ParsedAnswer lost;
        lost.error = QStringLiteral("The answer's structure is unclear and its lists, read as they arrived, cannot "
                                    "be read again");
        return lost;
    }
    if (!listed)
        return ParseAnswer(body); // the parser says what is wrong with it
    ParsedAnswer parsed;
    parsed.answer = std::move(listed->answer);
    parsed.listKeys = std::move(listed->keys);
    parsed.listRuns = std::move(listed->runs);
    return parsed;
}

void kivQuentaAPI::ProcessAnswer(const CurlServerTransferPtr& transfer, const QString& tag, const QByteArray& body)
{
    ProcessParsedAnswer(transfer, tag, ParseAnswer(body));
}

// The body is parsed on a worker; the answer is dispatched here when it is
// done, and only then is the transfer's end raised, as for any answer.
void kivQuentaAPI::ParseInBackground(const CurlServerTransferPtr& transfer, int remaining,
                                     std::shared_ptr<JsonListParse> parse, std::shared_ptr<void> ahead)
{
    auto parsed = std::make_shared<ParsedAnswer>();
    ++mParsing;
    mParseThreads.Start([parsed, parse = std::move(parse), body = transfer->takeOutputData()]() mutable {
        *parsed = parse ? ListedOrWhole(*parse, body) : ParseListedAnswer(std::move(body));
        parse.reset();
        body = QByteArray();
    }, [this, parsed, transfer, remaining, ahead = std::move(ahead)]() mutable {
        --mParsing;
        // The answer's last reference goes with the dispatch: a handler that
        // keeps its data (the library import) then holds it alone and lets
        // it go piece by piece.
        ProcessParsedAnswer(transfer, transfer->tag().toString(), std::exchange(*parsed, ParsedAnswer()));
        ahead.reset(); // dispatched: what it readied has been taken, or is not wanted
        emit TransferFinished(transfer, 0, remaining);
    });
}

void kivQuentaAPI::ProcessParsedAnswer(const CurlServerTransferPtr& transfer, const QString& tag, ParsedAnswer parsed)
{
    try {
        if (!parsed.error.isEmpty())
            throw JSONException(parsed.error, -1);
        const QJsonObject answer = std::exchange(parsed.answer, QJsonObject());

        const qint64 code = readInteger(answer, QStringLiteral("code"), -1);
        const QString message = readText(answer, QStringLiteral("message"));
        const QJsonValue data = readNode(answer, QStringLiteral("data"));
        if (code != 200) {
            RaiseError(transfer, QuentaAPIException(message, code));
            return;
        }
        readText(answer, QStringLiteral("str"));
        // The answer is told by its status and size; its data can be large
        // and is the service's, not the log's.
        if (!data.isUndefined())
            LogWindow::Log(QStringLiteral("Answer with data: ") + AnswerSummary(transfer), QStringLiteral("curl"), tag,
                           QVLog::Debug);
        if (parsed.listKeys.isEmpty())
            DispatchAnswer(transfer, tag, answer, data);
        else
            DispatchAnswer(transfer, tag, answer,
                           JsonNode(data, std::move(parsed.listKeys), std::move(parsed.listRuns)));
    } catch (const RuntimeException& e) {
        RaiseError(transfer, e);
    } catch (const std::exception& e) {
        RaiseError(transfer, RuntimeException(QString::fromUtf8(e.what())));
    }
}

void kivQuentaAPI::DispatchAnswer(const CurlServerTransferPtr& transfer, const QString& tag,
                                  const QJsonObject& answer, const JsonNode& content)
{
    const QJsonValue& data = content.Value();
    static const QString editCategories = QStringLiteral("edit_categories");
    static const QString editPrograms = QStringLiteral("edit_programs");
    static const QString localizations = QStringLiteral("checkLocalizations");

    if (startsWith(tag, editCategories)) {
        const qint64 reference = integerFromText(tag.mid(editCategories.size()));
        const qint64 categoryId = integerFromText(readText(answer, QStringLiteral("CategorylD")));
        emit CategoryEdit(reference, categoryId);
    } else if (startsWith(tag, editPrograms)) {
        const qint64 reference = integerFromText(tag.mid(editPrograms.size()));
        const qint64 programId = integerFromText(readText(answer, QStringLiteral("program_id")));
        emit ProgramEdit(reference, programId);
    } else if (startsWith(tag, localizations)) {
        const QString kind = tag.mid(localizations.size()).trimmed();
        const qint64 version = readInteger(answer, QStringLiteral("localization_version"), 0);
        if (equals(kind, QStringLiteral("category")))
            emit TranslatedCategories(version, data);
        else if (equals(kind, QStringLiteral("program")))
            emit TranslatedPrograms(version, data);
        else if (equals(kind, QStringLiteral("news")))
            emit TranslatedNews(version, data);
    } else if (equals(tag, QStringLiteral("program_library"))) {
        if (data.isUndefined())
            RaiseError(transfer, QuentaAPIException(QStringLiteral("Data is Nil"), -1));
        else
            emit NewDatabaseContent(content);
    } else if (equals(tag, QStringLiteral("check_program_library"))) {
        const QString dbVersion = readText(answer, QStringLiteral("db_version"));
        const QString programs = readText(answer, QStringLiteral("programs"));
        const QString categories = readText(answer, QStringLiteral("categories"));
        const QString quickPack = readText(answer, QStringLiteral("quick_pack"));
        const QString description = readText(answer, QStringLiteral("description"));
        const bool isLive = readBoolean(answer, QStringLiteral("isLive"), false);
        const bool isLiveForBeta = readBoolean(answer, QStringLiteral("isLiveForBeta"), false);
        QJsonObject node;
        node.insert(QStringLiteral("DBVersion"), dbVersion);
        node.insert(QStringLiteral("Programs"), integerListFromText(programs));
        node.insert(QStringLiteral("Categories"), integerListFromText(categories));
        node.insert(QStringLiteral("QuickPack"), integerListFromText(quickPack));
        node.insert(QStringLiteral("Description"), description);
        node.insert(QStringLiteral("IsLive"), isLive);
        node.insert(QStringLiteral("IsLiveForBeta"), isLiveForBeta);
        QTimer::singleShot(0, this, [this, node] { RaiseProgramVersion(node); });
    } else if (equals(tag, QStringLiteral("check_firmware True")) || equals(tag, QStringLiteral("check_firmware False"))) {
        ProcessFirmwareCheck(tag, answer);
    } else if (equals(tag, QStringLiteral("add_favorites"))) {
        LogWindow::Log(QStringLiteral("Favorites sent"), QStringLiteral("QuentaAPI"), QString(), QVLog::Info);
    } else if (equals(tag, QStringLiteral("news"))) {
        if (!data.isArray())
            throw RuntimeException(QStringLiteral("The news answer holds no list"), -1);
        QList<vorelNews> items;
        for (const QJsonValue& element : data.toArray()) {
            const QJsonObject item = element.toObject();
            const QString text = readText(item, QStringLiteral("newstext"));
            const bool deleted = readBoolean(item, QStringLiteral("delete"), false);
            if (!item.contains(QStringLiteral("valid_from")))
                throw RuntimeException(QStringLiteral("A news item without \"valid_from\""), -1);
            const std::optional<QDateTime> begin = dateFromText(readText(item, QStringLiteral("valid_from")));
            if (!item.contains(QStringLiteral("valid_until")))
                throw RuntimeException(QStringLiteral("A news item without \"valid_until\""), -1);
            const std::optional<QDateTime> end = dateFromText(readText(item, QStringLiteral("valid_until")));
            const QString locale = readText(item, QStringLiteral("localeIdentifier"));
            items << vorelNews(text, begin, end, locale, deleted);
        }
        QTimer::singleShot(0, this, [this, items] { RaiseNews(items); });
    } else if (equals(tag, QStringLiteral("add_run_counter"))) {
        QTimer::singleShot(0, this, [this] { RaiseSentRuntimes(); });
    } else if (equals(tag, QStringLiteral("add_install_quick_pack"))) {
        LogWindow::Log(QStringLiteral("QuickPack installation count sent"), QStringLiteral("QuentaAPI"), QString(),
                       QVLog::Info);
    } else if (equals(tag, QStringLiteral("error_feedback"))) {
        QTimer::singleShot(0, this, [this] { RaiseFeedbackSent(); });
    }
}

void kivQuentaAPI::HandleException(const RuntimeException& error, const QString& location)
{
    emit ExceptionOccurred(error, location);
}

void kivQuentaAPI::RaiseNews(const QList<vorelNews>& news)
{
    emit GotNews(news);
}

void kivQuentaAPI::RaiseProgramVersion(const QJsonObject& version)
{
    emit DatabaseVersion(version);
}

void kivQuentaAPI::RaiseSentRuntimes()
{
    emit SentRuntimes();
}

void kivQuentaAPI::RaiseFeedbackSent()
{
    emit SentLog();
}
