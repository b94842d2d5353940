#pragma once
// Our thin layer over libcurl's multi interface. Transfers run from the Qt
// event loop: libcurl tells us which sockets to watch and when to call it
// back (curl_multi_socket_action with one QSocketNotifier per direction and
// one QTimer), so the main thread never blocks on the network.
//
// Rules kept here for every transfer:
// - TLS peer and host verification are always on; an extra CA file can be
//   trusted in addition to the system's store.
// - Only https is allowed unless a transfer widens it explicitly, for
//   redirects as well.
// - Request header lines never carry CR, LF or NUL.
// - Response headers are kept apart from the body; they never reach the
//   collected output or an output file.
// - Debug text never shows signing lines, credentials or uploaded bodies.
// - No exception unwinds through a libcurl callback.
#include "platform/Clock.h"
#include "platform/PagesAhead.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <curl/curl.h>

class QFile;
class QSocketNotifier;
class CurlMulti;

// Where a connection's trusted certificates come from.
namespace CurlTrust {

struct Sources {
    QString bundle;               // a file of certificates (CURLOPT_CAINFO); empty: none
    QString folder;               // certificates under their hashed names (CURLOPT_CAPATH); empty: none
    bool joinSystemBundle = false; // the bundle is the extra file alone: join it with the system's
};

// The system's hashed folder where it has one (OpenSSL then reads only the
// issuers a verification needs), with the extra file, when there is one, as
// the bundle beside it; without the folder, the system's bundle, or the
// extra file joined with it.
Sources Choose(const QString& extra, const QString& systemBundle, const QString& systemFolder);

// Whether the folder holds a certificate under a hashed name.
bool HasHashedNames(const QString& folder);

} // namespace CurlTrust

class CurlEasy {
public:
    enum class ProxyKind { Http, Socks5 };

    // Progress: download total, download now, upload total, upload now,
    // percent done. Answer true to abort the transfer.
    using ProgressHandler = std::function<bool(qint64, qint64, qint64, qint64, double)>;
    // Debug: libcurl's info type (curl_infotype) and the message text,
    // already masked. Called after libcurl has returned, never from inside
    // it; progress and seek handlers run inside libcurl and must not start
    // or stop transfers.
    using DebugHandler = std::function<void(int, const QByteArray&)>;
    // Seek: offset and origin (SEEK_SET, SEEK_CUR, SEEK_END); answers one of
    // libcurl's CURL_SEEKFUNC_* values.
    using SeekHandler = std::function<int(qint64, int)>;

    CurlEasy();
    virtual ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* handle() const { return mCurl; }

    QVariant tag() const { return mTag; }
    void setTag(const QVariant& tag) { mTag = tag; }

    void setUrl(const QString& url);
    QString url() const { return mUrl; }

    // POST; without input data the body is explicitly empty.
    void setPost(bool on);
    bool post() const { return mPost; }
    // The request body; its size is sent as the content length.
    void setInputData(const QByteArray& body);
    QByteArray inputData() const { return mInput; }

    void setVerbose(bool on);
    bool verbose() const { return mVerbose; }
    // Debug messages also carry received data (sent data is always masked).
    void setDebugWithData(bool on) { mDebugWithData = on; }
    void setCollectDebugMessages(bool on) { mCollectDebug = on; }
    QStringList debugMessages() const { return mDebugMessages; }

    // Request header lines, each "Name: value". CR, LF and NUL are replaced
    // by blanks (a CR LF pair by one blank). A line with an empty value is
    // sent empty, except on a line libcurl writes itself ("Expect:"), which
    // it then leaves out.
    void setHttpHeaders(const QStringList& lines);
    QStringList httpHeaders() const { return mHeaderLines; }
    static QString cleanHeaderLine(const QString& line);

    void setUserName(const QString& user);
    QString userName() const { return mUser; }
    void setPassword(const QString& password);

    void setProxy(const QString& host, int port, ProxyKind kind);
    std::optional<QString> proxyHost() const { return mProxyHost; }
    int proxyPort() const { return mProxyPort; }
    ProxyKind proxyKind() const { return mProxyKind; }

    void setFreshConnect(bool on);
    // Limit the transfer (and redirects) to https; on by default.
    void setHttpsOnly(bool on);
    bool httpsOnly() const { return mHttpsOnly; }
    void setFollowRedirects(bool on);

    // PEM file with CA certificates trusted besides the system's store.
    void setExtraCaFile(const QString& path) { mExtraCaFile = path; }
    QString extraCaFile() const { return mExtraCaFile; }

    void setConnectTimeout(std::chrono::milliseconds t);
    std::chrono::milliseconds connectTimeout() const { return mConnectTimeout; }
    // A transfer that moves no byte for this long is ended with
    // CURLE_OPERATION_TIMEDOUT.
    void setStallTimeout(std::chrono::milliseconds t) { mStallTimeout = t; }
    std::chrono::milliseconds stallTimeout() const { return mStallTimeout; }
    // A transfer that moves fewer than bytesPerSecond × time bytes (sent
    // and received, headers included) in any stretch of `time` is ended
    // with CURLE_OPERATION_TIMEDOUT, however its bytes trickle in. A limit
    // of 0 switches the check off.
    void setLowSpeedLimit(qint64 bytesPerSecond, std::chrono::seconds time)
    {
        mLowSpeedLimit = bytesPerSecond;
        mLowSpeedTime = time;
    }
    qint64 lowSpeedLimit() const { return mLowSpeedLimit; }
    std::chrono::seconds lowSpeedTime() const { return mLowSpeedTime; }
    // An answer that announces its length (Content-Length) must have come
    // whole by a deadline that follows from it: `grace` plus the length at
    // bytesPerSecond, counted from the moment its headers arrived. Past it
    // the transfer ends with CURLE_OPERATION_TIMEDOUT, however its bytes
    // still trickle in. An answer without a length has no deadline (its
    // stall and low-speed checks still hold). A rate of 0 switches it off.
    void setSizeDeadline(qint64 bytesPerSecond, std::chrono::seconds grace)
    {
        mDeadlineRate = bytesPerSecond;
        mDeadlineGrace = grace;
    }
    qint64 sizeDeadlineRate() const { return mDeadlineRate; }
    std::chrono::seconds sizeDeadlineGrace() const { return mDeadlineGrace; }
    // The deadline of the answer under way; none before its headers, or
    // without an announced length.
    std::optional<Clock::time_point> deadline() const { return mDeadline; }
    // The length the answer under way announces; -1 before its headers or
    // without one.
    qint64 announcedLength() const { return mAnnounced; }
    static constexpr qint64 kDeadlineRate = 32 * 1024;
    static constexpr std::chrono::seconds kDeadlineGrace{30};

    void setCollectOutput(bool on) { mCollectOutput = on; }
    bool collectOutput() const { return mCollectOutput; }
    void setCollectHeaders(bool on) { mCollectHeaders = on; }
    bool collectHeaders() const { return mCollectHeaders; }
    // The body goes into this file instead of memory. The file is created
    // new (an existing one is an error when exclusive) and closed when the
    // transfer ends. False when it cannot be created.
    bool createOutputFile(const QString& path, bool exclusive = true);
    QString outputFile() const { return mOutputPath; }

    // The most body bytes the transfer takes (0: no limit). An answer that
    // announces more is refused before its body comes; one that sends more
    // is stopped as soon as it passes the limit. Either way the transfer
    // ends with CURLE_FILESIZE_EXCEEDED and keeps nothing of the body: the
    // collected output is dropped and an output file removed.
    void setMaxReceiveBytes(qint64 bytes);
    qint64 maxReceiveBytes() const { return mMaxReceive; }
    bool receiveLimitExceeded() const { return mOverLimit; }
    // Body bytes received so far (also those of a refused answer).
    qint64 receivedBytes() const { return mBodyReceived; }

    QByteArray outputData() const { return mOutput; }
    // The collected body, which the transfer no longer keeps.
    QByteArray takeOutputData()
    {
        mPagesAhead.reset();
        return std::exchange(mOutput, QByteArray());
    }
    QByteArray headerData() const { return mHeaders; }
    long responseCode() const;

    // Called with the collected body each time bytes are added to it (the
    // last `added` of it), inside libcurl: it must not touch the transfer.
    // It may give back the memory of bytes it is done with (their pages read
    // as zeros then), as long as it puts them back before the body is read.
    using BodyHandler = std::function<void(QByteArray& body, qsizetype added)>;
    void setBodyHandler(BodyHandler h) { mBodyHandler = std::move(h); }
    void setProgressHandler(ProgressHandler h) { mProgress = std::move(h); }
    void setDebugHandler(DebugHandler h) { mDebug = std::move(h); }
    void setSeekHandler(SeekHandler h) { mSeek = std::move(h); }
    bool hasProgressHandler() const { return bool(mProgress); }

    // Debug text as handlers see it: values of signing and credential
    // header lines, user names and uploaded bodies are masked.
    static QByteArray maskDebugData(int infoType, const QByteArray& data);

private:
    friend class CurlMulti;
    friend struct CurlCallbacks;

    void prepare(const QString& defaultCaFile, Clock& clock);
    void finishOutput();
    // Ends the body's storage of a transfer that went over its limit.
    void dropOutput();
    void noteActivity(qint64 down, qint64 up);
    // Whether the transfer moved too few bytes since the speed check last
    // passed; a check that passes starts the next stretch at `now`.
    bool tooSlow(Clock::time_point now);
    // One response header line as libcurl hands it over: notes the length
    // an answer announces and sets its deadline at the end of its headers.
    void reserveOutput();
    void noteHeaderLine(const char* line, size_t length);
    bool pastDeadline(Clock::time_point now) const { return mDeadline && now > *mDeadline; }
    void keepError(std::exception_ptr e);

    CURL* mCurl = nullptr;
    curl_slist* mSlist = nullptr;
    QVariant mTag;
    QString mUrl;
    bool mPost = false;
    QByteArray mInput;
    bool mHasInput = false;
    bool mVerbose = false;
    bool mDebugWithData = false;
    bool mCollectDebug = false;
    QStringList mDebugMessages;
    QStringList mHeaderLines;
    QString mUser;
    std::optional<QString> mProxyHost;
    int mProxyPort = 0;
    ProxyKind mProxyKind = ProxyKind::Http;
    bool mHttpsOnly = true;
    QString mExtraCaFile;
    std::chrono::milliseconds mConnectTimeout{30000};
    std::chrono::milliseconds mStallTimeout{60000};
    qint64 mLowSpeedLimit = 1;
    std::chrono::seconds mLowSpeedTime{30};
    bool mCollectOutput = false;
    bool mCollectHeaders = false;
    QByteArray mOutput;
    // Gives a large reserved body's pages their memory ahead of its writes
    // (after mOutput: ends before the buffer it touches).
    std::unique_ptr<PagesAhead> mPagesAhead;
    QByteArray mHeaders;
    qint64 mMaxReceive = 0;
    qint64 mBodyReceived = 0;
    bool mOverLimit = false;
    std::unique_ptr<QFile> mFile;
    QString mOutputPath;
    ProgressHandler mProgress;
    BodyHandler mBodyHandler;
    DebugHandler mDebug;
    QList<QPair<int, QByteArray>> mPendingDebug;
    SeekHandler mSeek;

    Clock* mClock = nullptr;
    Clock::time_point mLastActivity{};
    qint64 mSeenDown = 0;
    qint64 mSeenUp = 0;
    qint64 mReceived = 0; // bytes of headers and body
    Clock::time_point mSpeedCheckStart{};
    qint64 mSpeedCheckMoved = 0;
    qint64 mDeadlineRate = kDeadlineRate;
    std::chrono::seconds mDeadlineGrace = kDeadlineGrace;
    qint64 mAnnounced = -1; // the length the current header block announces
    int mBlockStatus = 0;   // the status of the current header block
    std::optional<Clock::time_point> mDeadline;
    std::exception_ptr mCallbackError;
};

class CurlMulti : public QObject {
    Q_OBJECT
public:
    explicit CurlMulti(QObject* parent = nullptr);
    ~CurlMulti() override;

    // Time source of the stall check (tests install a manual clock).
    void setClock(Clock& clock) { mClock = &clock; }
    Clock& clock() const { return *mClock; }

    // Offers a transfer; false when libcurl refuses it (for instance one
    // that is already running).
    virtual bool addCurl(const std::shared_ptr<CurlEasy>& transfer);
    // The multi interface's code of the last refused offer (0: none refused).
    int Lasterror() const { return mLastError; }
    // Takes a transfer out without a finish notification.
    virtual bool removeCurl(const std::shared_ptr<CurlEasy>& transfer);
    virtual void removeAll();
    // Transfers held, in the order they were added.
    QList<std::shared_ptr<CurlEasy>> curls() const { return mTransfers; }
    int runningTransfers() const { return int(mTransfers.size()); }

    // While on, the transfers run from the event loop by themselves.
    void setAutoPerform(bool on);
    bool autoPerform() const { return mAutoPerform; }
    // One step of the multi interface: runs whatever is due now.
    void performStep();
    // Ends transfers that have moved no byte for their stall time-out, too
    // few for their low-speed limit, or passed their deadline (called by a
    // one-second timer while transfers run).
    void checkStalls();

    // Readies, on a thread of its own, what the first transfer would
    // otherwise set up on this thread while the window waits: libcurl's and
    // the TLS library's one-time set-up and the system's trust folder; then
    // `more` runs on that thread. Once per object; later calls do nothing.
    // The destructor waits for it. Without a thread, the first transfer
    // does it all itself as before.
    void PrepareAhead(std::function<void()> more = {});

    // CA file added to every transfer that has none of its own.
    void setExtraCaFile(const QString& path) { mExtraCaFile = path; }
    QString extraCaFile() const { return mExtraCaFile; }

    // Receives exceptions that escaped a handler run from the event loop;
    // by default they are written to the Qt warning log.
    void setUnhandledExceptionHandler(std::function<void(std::exception_ptr)> h) { mUnhandled = std::move(h); }

protected:
    // A transfer has ended with libcurl's result code; it is no longer held.
    // remaining: the transfers still held.
    virtual void transferFinished(const std::shared_ptr<CurlEasy>& transfer, int result, int remaining);
    // The last running transfer has ended.
    virtual void transfersFinished();

private:
    friend struct CurlCallbacks;
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    void watchSocket(curl_socket_t s, int what);
    void dropNotifier(QSocketNotifier*& n);
    void socketAction(curl_socket_t s, int events);
    void drain();
    // transfersFinished(), once, when the last held transfer has ended.
    void announceIdle();
    void finish(CURL* easy, int result);
    void reportErrors();
    void deliverDebug();
    void deliverDebug(CurlEasy& transfer);
    void reportUnhandled(std::exception_ptr e);
    void updateWatchdog();

    CURLM* mMulti = nullptr;
    QList<std::shared_ptr<CurlEasy>> mTransfers;
    QHash<curl_socket_t, Watch> mWatches;
    QTimer mTimer;
    QTimer mWatchdog;
    bool mAutoPerform = false;
    bool mEndedSinceIdle = false; // a transfer ended since transfersFinished() was last called
    int mLastError = 0;
    bool mTimerDue = false;
    Clock* mClock = &Clock::system();
    QString mExtraCaFile;
    std::function<void(std::exception_ptr)> mUnhandled;
    std::thread mPrepare;
};
