#pragma once
// The client of the Quenta web service. Every request is an HTTPS POST to
// HostURL + "/admin/common/" + an action word, its parameters travel as
// header lines after the two signing lines "times" and "secret_key", and the
// service answers with JSON that is dispatched by the transfer's tag into the
// events below. Everything runs on the main thread.
#include "core/OwnedThreads.h"
#include "service/CurlServerComm.h"
#include "service/QuentaAPIException.h"
#include "platform/JsonNode.h"
#include "platform/KeptThreads.h"
#include "platform/SecureText.h"
#include "service/ServiceFiles.h"
#include "service/UpdateCheckLink.h"
#include "core/VorelProgram.h"
#include "service/vorelNews.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>

#include "service/OrderedJson.h"
#include <QJsonValue>
#include <QList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A feedback report made ready to send: the user's texts taken out, the
// rest written as JSON into the temporary folder, zipped and encoded as
// the request's body.
struct PreparedErrorLog {
    // What remains of the report: everything but the user's texts.
    OrderedJson report;
    QString title, description, email;
    QByteArray body;
    // The log lines and failures of the preparation, in order, for the
    // main thread to log and report.
    struct Note {
        QString logLine;
        ExceptionRef error;
        QString location;
    };
    QList<Note> notes;
    // False when a failure ended the preparation: nothing is sent.
    bool ready = false;
};

class kivQuentaAPI : public CurlServerComm {
    Q_OBJECT
public:
    // HostURL starts as the build's service address (or its override from
    // the environment, see ServiceEnvironment).
    explicit kivQuentaAPI(QObject* parent = nullptr);
    ~kivQuentaAPI() override;

    // Readies the first request on a thread while the window opens: the
    // transfer layer's set-up (CurlServerComm::PrepareAhead) and the
    // signing digest.
    void PrepareAhead();

    // Address of the update information: the build's (or its override from
    // the environment), on the service's host.
    QString UpdateInformationURL;

    // Service queries. Each queues one transfer, or reports a refused one
    // through Error; the answer comes later as an event.
    virtual void AddCategoryToAPIDatabase(const QString& title, qint64 reference);
    virtual void AddProgramToAPIDatabase(const QString& name, const QString& description, qint64 reference,
                                         qint64 categoryId, const QString& frequencies);
    virtual void AddSearchLog(const QString& user, const QStringList& keywords);
    // Fetches the update information for the application's update checker.
    virtual void CheckForUpdate(bool inform);
    virtual void CheckLocalization(const QString& action, qint64 version, const QString& kind);
    // Kept for its callers; asks for nothing (the single kinds are requested
    // with CheckLocalization).
    virtual void CheckLocalizations(const QString& kind, qint64 programsVersion, qint64 categoriesVersion,
                                    qint64 third);
    virtual void CheckProgramLibrary(const QString& kind);
    virtual void EditCategoryInAPIDatabase(const QString& title, qint64 reference, qint64 categoryId);
    virtual void GetNews();
    virtual void GetNoticeList();
    virtual void GetProgramLibrary(const QString& kind);
    // Raises ExceptionOccurred at once.
    virtual void HandleException(const RuntimeException& error, const QString& location);
    virtual void IncreaseQuickPackInstallCount(const QString& user);
    virtual void RaiseFeedbackSent();
    virtual void RaiseSentRuntimes();

    // Answers are limited while they arrive: the library content to
    // kLibraryAnswerLimit, a firmware download to kMaxFirmwareDownload, every
    // other answer to kDefaultAnswerLimit. An answer beyond its limit is
    // reported through Error (CURLE_FILESIZE_EXCEEDED) and nothing of it is
    // kept.
    static constexpr qint64 kLibraryAnswerLimit = 256 * 1024 * 1024;
    // The most that the readers of the library content's program list may
    // hold while the answer arrives; they hold no more than about twice the
    // answer's announced size either. A program read takes about one and a
    // half times its part of the answer (its enciphered list until it is
    // written, its numbers and texts for the library after it), so an
    // answer of up to about 80 MB can be read whole as it arrives, and the
    // writing that follows it has little left to wait for. Of a larger one,
    // the runs beyond are read beside the writing, as far as it has come.
    static constexpr qsizetype kLibraryReadAhead = kLibraryAnswerLimit / 2;
    // Makes the readers of that list for a request, one for each of the
    // given number of threads; without them the list is only checked while
    // it arrives and read once it is handed over.
    // `shared` is what the readers share with the answer's arrival (below).
    struct ListReading {
        std::vector<JsonRunReader> readers;
        std::shared_ptr<void> shared;
    };
    using ListReaders = std::function<ListReading(unsigned threads)>;
    void SetLibraryListReaders(ListReaders readers) { mListReaders = std::move(readers); }
    // Called on the first bytes of the library content's answer, with the
    // length it announces (-1: none) and what its readers share: what it
    // gives is held until that answer has been dispatched (its content
    // handed to NewDatabaseContent) or has failed, then let go.
    using AnswerArriving = std::function<std::shared_ptr<void>(qint64 announced, const std::shared_ptr<void>& shared)>;
    void SetLibraryAnswerArriving(AnswerArriving arriving) { mLibraryAnswerArriving = std::move(arriving); }
    qint64 AnswerLimit(const QString& tag) const override;
    // What a log line tells of an answer: its HTTP status and size, never
    // the body itself.
    static QString AnswerSummary(const CurlServerTransferPtr& transfer);

    // Firmware. A firmware file is the firmware data followed by "R0Av"; its
    // packet image is what the device's loader takes (FirmwarePacket.h).
    static constexpr qint64 kMaxFirmwareData = 256 * 2048;    // 256 packets
    static constexpr qint64 kMaxFirmwareFile = kMaxFirmwareData + 4;
    // Largest download accepted (a zipped firmware file with some room).
    static constexpr qint64 kMaxFirmwareDownload = 4 * 1024 * 1024;

    // Asks the service for a newer firmware than version; the answer comes
    // as FirmwareCheck. A version that reads as 0 sends nothing.
    virtual void CheckFirmware(const QString& version, const QString& kind, bool inform);
    // Checks a packet image; a failed test raises ExceptionOccurred and gives
    // false. An image too short for the packets it announces throws.
    virtual bool CheckFirmware(const QByteArray& image);
    // Downloads a firmware file into a private folder, over https only: an
    // https address, or one without a scheme ("host/path"); any other is
    // refused with -3. The outcome comes as FirmwareVerified (an empty image
    // when the download holds no firmware file) or Error.
    virtual void DownloadFirmware(const QString& url);
    // The packet image of a firmware file; nothing when the file cannot be
    // read, lacks the "R0Av" tag or holds more than 256 packets of data.
    virtual std::optional<QByteArray> ExtendFirmware(const QString& file);
    // Firmware delivered with a check answer ("firmwarename", "firmwaredata"):
    // written into a new private folder under its (made safe) name and, when
    // the name ends with ".zip", its firmware file unpacked beside it: the
    // entry named like the archive without ".zip", else that name without its
    // first four characters. Returns the firmware file, or an empty text when
    // the archive holds neither; throws when a file cannot be written or the
    // archive is refused.
    virtual QString StoreFirmwareFile(const QString& name, const QByteArray& data);
    void RaiseFirmwareCheck(const QVariantMap& info);
    void RaiseFirmwareVerified(const QByteArray& image, bool verified);

    // The device object's check of a downloaded firmware's image, installed by
    // the window that owns the device. Without one the client's own check
    // (the same tests) is used.
    void SetFirmwareImageCheck(std::function<bool(const QByteArray&)> check) { mImageCheck = std::move(check); }

    // Reports. Each answers whether it queued a transfer.
    virtual bool SendActivePrograms(const QString& user, const QList<VorelProgramPtr>& programs);
    // Takes "description", "title" and "email" out of the report. The same as
    // PrepareErrorLog followed by SendPreparedErrorLog.
    virtual bool SendErrorLog(const QString& user, OrderedJson& report);

    // The heavy part of sending a feedback report (JSON text, file, zip,
    // Base64), safe on any thread: it raises no event and logs nothing, so a
    // large report can be made off the main thread. folder: the client's
    // TemporaryFolder().
    static PreparedErrorLog PrepareErrorLog(OrderedJson report, const QString& folder);
    // Main thread: logs and reports what the preparation noted, then queues
    // the request when it is ready. Answers whether a transfer was queued.
    bool SendPreparedErrorLog(const QString& user, const PreparedErrorLog& prepared);
    // Favourites and runtimes are sent only for a user that names a device
    // (not blank, not the feedback report's "Unknown").
    virtual bool SendFavorites(const QString& user, const QList<qint64>& ids);
    virtual bool SendRuntimes(const QString& user, const QList<VorelProgramPtr>& programs);
    // Writes the text (UTF-8) into the private temporary folder, under a
    // random "vorelTemp-<n>.txt" name or the given one (made safe; an existing
    // file is replaced). Returns the file, or an empty text after reporting
    // the failure through ExceptionOccurred.
    virtual QString WriteToTempFile(const QString& text);
    virtual QString WriteToTempFile(const QString& text, const QString& name);

    // The client's private temporary folder (0700), made on first use and
    // removed with the client.
    QString TemporaryFolder() { return mTempFolder.path(); }

    // The application object and update checker, installed by the application.
    void SetUpdateCheckLink(std::shared_ptr<UpdateCheckLink> link) { mUpdateLink = std::move(link); }

    // Tests: the clock of the request time and the source of the shared
    // secret. Production uses the local time and the build's secret.
    void SetCurrentTimeSource(std::function<QDateTime()> now) { mNow = std::move(now); }
    void SetSharedSecretSource(std::function<SecureText()> secret) { mSecret = std::move(secret); }

signals:
    void CategoryEdit(qint64 reference, qint64 categoryId);
    void DatabaseVersion(const QJsonObject& version);
    void ExceptionOccurred(const RuntimeException& error, const QString& location);
    // Keys "status", "version", "description", "inform", "url", and with
    // delivered firmware "firmwarename" and "firmwaredata".
    void FirmwareCheck(const QVariantMap& info);
    void FirmwareVerified(const QByteArray& image, bool verified);
    void GotNews(const QList<vorelNews>& news);
    void NewDatabaseContent(const JsonNode& data);
    void ProgramEdit(qint64 reference, qint64 programId);
    void SentLog();
    void SentRuntimes();
    void TranslatedCategories(qint64 version, const QJsonValue& data);
    void TranslatedNews(qint64 version, const QJsonValue& data);
    void TranslatedPrograms(qint64 version, const QJsonValue& data);

protected:
    // The end of every transfer: failures become Error, answers are
    // dispatched; then TransferFinished.
    void Event_TransferFinished(const CurlServerTransferPtr& transfer, int result, int remaining) override;
    void ProcessReceivedTransfer(const CurlServerTransferPtr& transfer);
    // A JSON answer of the service (every tag but the download's and the
    // update check's): checked, then dispatched by its tag.
    void ProcessAnswer(const CurlServerTransferPtr& transfer, const QString& tag, const QByteArray& body);

    // The answer body read as JSON, on any thread; `error` says why it could
    // not be (empty when it could).
    struct ParsedAnswer {
        QJsonObject answer;
        QString error;
        // The library content's long lists, kept as text in runs known to
        // parse (their arrays in `answer` are empty): members of "data".
        QList<QString> listKeys;
        QList<JsonRuns> listRuns;
    };
    static ParsedAnswer ParseAnswer(const QByteArray& body);
    // The same for the library content, its long lists checked on a few
    // threads and kept as text.
    static ParsedAnswer ParseListedAnswer(QByteArray body);
    // The end of such a parse: the listed answer, or the whole parse of `body`.
    static ParsedAnswer ListedOrWhole(JsonListParse& parse, QByteArray& body);
    void ProcessParsedAnswer(const CurlServerTransferPtr& transfer, const QString& tag, ParsedAnswer parsed);
    // Answers large enough to be parsed on a worker thread (the library
    // content): their dispatch and their TransferFinished come when the
    // parse is done. Every other answer is handled when its transfer ends.
    static bool ParsedOffMainThread(const QString& tag);
    void ParseInBackground(const CurlServerTransferPtr& transfer, int remaining,
                           std::shared_ptr<JsonListParse> parse = nullptr, std::shared_ptr<void> ahead = nullptr);

public:
    // Answers whose transfer has ended and that are still being parsed: they
    // have neither been dispatched nor raised their TransferFinished yet.
    bool AnswersBeingParsed() const { return mParsing > 0; }

protected:
    void RaiseNews(const QList<vorelNews>& news);
    void RaiseProgramVersion(const QJsonObject& version);

    QString makeCallURL(const QString& action) const;
    void addHeaders(const CurlServerTransferPtr& transfer, const QDateTime& time, const SecureText& key,
                    const QStringList& lines);
    SecureText EncryptionKey(const QDateTime& time) const;
    SecureText EncryptString() const;

    // The steps every service request shares: address, request time and its
    // key, a transfer with the tag, POST (and verbose), the header lines, the
    // queue; a refused transfer is reported as "Could not send curl to server".
    // Answers whether the queue took the transfer.
    bool SendRequest(const QString& action, const QString& tag, const QStringList& lines, bool verbose);
    void ReportRefused(const CurlServerTransferPtr& transfer);

    // The request time as the service reads it: "YYYY-MM-DD HH:MM:SS".
    static QString SqlDateTime(const QDateTime& time);

    // Answers of the firmware check and of a finished download.
    void ProcessFirmwareCheck(const QString& tag, const QJsonObject& answer);
    void ProcessFirmwareDownload(const CurlServerTransferPtr& transfer, const QString& tag);

private:
    void DispatchAnswer(const CurlServerTransferPtr& transfer, const QString& tag, const QJsonObject& answer,
                        const JsonNode& data);
    QString WriteTempFile(const QString& text, const QString& name);
    // Writes the text (UTF-8) into folder under the name (made safe); throws.
    static QString WriteTextFile(const QString& folder, const QByteArray& utf8, const QString& name);

    OwnedThreads mParseThreads; // large answers are parsed on these
    int mParsing = 0;
    // The threads that read the library answer's lists while it arrives:
    // made before the first is asked for, and kept for the next.
    std::shared_ptr<KeptThreads> mListThreads = std::make_shared<KeptThreads>("library lists");

    std::shared_ptr<UpdateCheckLink> mUpdateLink;
    std::function<QDateTime()> mNow;
    std::function<SecureText()> mSecret;
    std::function<bool(const QByteArray&)> mImageCheck;
    ListReaders mListReaders;
    AnswerArriving mLibraryAnswerArriving;
    ServiceFiles::PrivateFolder mTempFolder{QStringLiteral("kivVorel")};
};
