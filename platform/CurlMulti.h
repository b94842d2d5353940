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
#include "Clock.h"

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

#include <curl/curl.h>

class QFile;
class QSocketNotifier;
class CurlMulti;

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

    CURL* handle() const { return m_curl; }

    QVariant tag() const { return m_tag; }
    void setTag(const QVariant& tag) { m_tag = tag; }

    void setUrl(const QString& url);
    QString url() const { return m_url; }

    // POST; without input data the body is explicitly empty.
    void setPost(bool on);
    bool post() const { return m_post; }
    // The request body; its size is sent as the content length.
    void setInputData(const QByteArray& body);
    QByteArray inputData() const { return m_input; }

    void setVerbose(bool on);
    bool verbose() const { return m_verbose; }
    // Debug messages also carry received data (sent data is always masked).
    void setDebugWithData(bool on) { m_debugWithData = on; }
    void setCollectDebugMessages(bool on) { m_collectDebug = on; }
    QStringList debugMessages() const { return m_debugMessages; }

    // Request header lines, each "Name: value". CR, LF and NUL are replaced
    // by blanks (a CR LF pair by one blank). A line with an empty value is
    // sent empty, except on a line libcurl writes itself ("Expect:"), which
    // it then leaves out.
    void setHttpHeaders(const QStringList& lines);
    QStringList httpHeaders() const { return m_headerLines; }
    static QString cleanHeaderLine(const QString& line);

    void setUserName(const QString& user);
    QString userName() const { return m_user; }
    void setPassword(const QString& password);

    void setProxy(const QString& host, int port, ProxyKind kind);
    std::optional<QString> proxyHost() const { return m_proxyHost; }
    int proxyPort() const { return m_proxyPort; }
    ProxyKind proxyKind() const { return m_proxyKind; }

    void setFreshConnect(bool on);
    // Limit the transfer (and redirects) to https; on by default.
    void setHttpsOnly(bool on);
    bool httpsOnly() const { return m_httpsOnly; }
    void setFollowRedirects(bool on);

    // PEM file with CA certificates trusted besides the system's store.
    void setExtraCaFile(const QString& path) { m_extraCaFile = path; }
    QString extraCaFile() const { return m_extraCaFile; }

    void setConnectTimeout(std::chrono::milliseconds t);
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    // A transfer that moves no byte for this long is ended with
    // CURLE_OPERATION_TIMEDOUT.
    void setStallTimeout(std::chrono::milliseconds t) { m_stallTimeout = t; }
    std::chrono::milliseconds stallTimeout() const { return m_stallTimeout; }

    void setCollectOutput(bool on) { m_collectOutput = on; }
    bool collectOutput() const { return m_collectOutput; }
    void setCollectHeaders(bool on) { m_collectHeaders = on; }
    bool collectHeaders() const { return m_collectHeaders; }
    // The body goes into this file instead of memory. The file is created
    // new (an existing one is an error when exclusive) and closed when the
    // transfer ends. False when it cannot be created.
    bool createOutputFile(const QString& path, bool exclusive = true);
    QString outputFile() const { return m_outputPath; }

    QByteArray outputData() const { return m_output; }
    QByteArray headerData() const { return m_headers; }
    long responseCode() const;

    void setProgressHandler(ProgressHandler h) { m_progress = std::move(h); }
    void setDebugHandler(DebugHandler h) { m_debug = std::move(h); }
    void setSeekHandler(SeekHandler h) { m_seek = std::move(h); }
    bool hasProgressHandler() const { return bool(m_progress); }

    // Debug text as handlers see it: values of signing and credential
    // header lines, user names and uploaded bodies are masked.
    static QByteArray maskDebugData(int infoType, const QByteArray& data);

private:
    friend class CurlMulti;
    friend struct CurlCallbacks;

    void prepare(const QString& defaultCaFile, Clock& clock);
    void finishOutput();
    void noteActivity(qint64 down, qint64 up);
    void keepError(std::exception_ptr e);

    CURL* m_curl = nullptr;
    curl_slist* m_slist = nullptr;
    QVariant m_tag;
    QString m_url;
    bool m_post = false;
    QByteArray m_input;
    bool m_hasInput = false;
    bool m_verbose = false;
    bool m_debugWithData = false;
    bool m_collectDebug = false;
    QStringList m_debugMessages;
    QStringList m_headerLines;
    QString m_user;
    std::optional<QString> m_proxyHost;
    int m_proxyPort = 0;
    ProxyKind m_proxyKind = ProxyKind::Http;
    bool m_httpsOnly = true;
    QString m_extraCaFile;
    std::chrono::milliseconds m_connectTimeout{30000};
    std::chrono::milliseconds m_stallTimeout{60000};
    bool m_collectOutput = false;
    bool m_collectHeaders = false;
    QByteArray m_output;
    QByteArray m_headers;
    std::unique_ptr<QFile> m_file;
    QString m_outputPath;
    ProgressHandler m_progress;
    DebugHandler m_debug;
    QList<QPair<int, QByteArray>> m_pendingDebug;
    SeekHandler m_seek;

    Clock* m_clock = nullptr;
    Clock::time_point m_lastActivity{};
    qint64 m_seenDown = 0;
    qint64 m_seenUp = 0;
    std::exception_ptr m_callbackError;
};

class CurlMulti : public QObject {
    Q_OBJECT
public:
    explicit CurlMulti(QObject* parent = nullptr);
    ~CurlMulti() override;

    // Time source of the stall check (tests install a manual clock).
    void setClock(Clock& clock) { m_clock = &clock; }
    Clock& clock() const { return *m_clock; }

    // Offers a transfer; false when libcurl refuses it (for instance one
    // that is already running).
    virtual bool addCurl(const std::shared_ptr<CurlEasy>& transfer);
    // The multi interface's code of the last refused offer (0: none refused).
    int Lasterror() const { return m_lastError; }
    // Takes a transfer out without a finish notification.
    virtual bool removeCurl(const std::shared_ptr<CurlEasy>& transfer);
    virtual void removeAll();
    // Transfers held, in the order they were added.
    QList<std::shared_ptr<CurlEasy>> curls() const { return m_transfers; }
    int runningTransfers() const { return int(m_transfers.size()); }

    // While on, the transfers run from the event loop by themselves.
    void setAutoPerform(bool on);
    bool autoPerform() const { return m_autoPerform; }
    // One step of the multi interface: runs whatever is due now.
    void performStep();
    // Ends transfers that have moved no byte for their stall time-out
    // (called by a one-second timer while transfers run).
    void checkStalls();

    // CA file added to every transfer that has none of its own.
    void setExtraCaFile(const QString& path) { m_extraCaFile = path; }
    QString extraCaFile() const { return m_extraCaFile; }

    // Receives exceptions that escaped a handler run from the event loop;
    // by default they are written to the Qt warning log.
    void setUnhandledExceptionHandler(std::function<void(std::exception_ptr)> h) { m_unhandled = std::move(h); }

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
    void finish(CURL* easy, int result);
    void reportErrors();
    void deliverDebug();
    void deliverDebug(CurlEasy& transfer);
    void reportUnhandled(std::exception_ptr e);
    void updateWatchdog();

    CURLM* m_multi = nullptr;
    QList<std::shared_ptr<CurlEasy>> m_transfers;
    QHash<curl_socket_t, Watch> m_watches;
    QTimer m_timer;
    QTimer m_watchdog;
    bool m_autoPerform = false;
    int m_lastError = 0;
    bool m_timerDue = false;
    Clock* m_clock = &Clock::system();
    QString m_extraCaFile;
    std::function<void(std::exception_ptr)> m_unhandled;
};
