#include "CurlMulti.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <mutex>
#include <utility>

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl keeps its verification store per CA file; a file that joins the
// system's bundle and the extra certificates keeps both trusted and lets
// libcurl cache the parsed store.
QString combinedCaFile(const QString& extra)
{
    static QMutex mutex;
    static std::unique_ptr<QTemporaryDir> dir;
    static QHash<QString, QString> made;
    QMutexLocker lock(&mutex);
    if (auto it = made.constFind(extra); it != made.constEnd())
        return *it;

    QFile extraFile(extra);
    if (!extraFile.open(QIODevice::ReadOnly))
        return extra; // libcurl reports the unreadable file itself
    QByteArray pem = extraFile.readAll();

    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    QStringList bundles;
    if (info && info->cainfo)
        bundles << QString::fromLocal8Bit(info->cainfo);
    bundles << QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    for (const QString& path : bundles) {
        QFile bundle(path);
        if (bundle.open(QIODevice::ReadOnly)) {
            pem = bundle.readAll() + "\n" + pem;
            break;
        }
    }
    if (!dir)
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vorel-ca-XXXXXX"));
    if (!dir->isValid())
        return extra;
    const QString path = dir->filePath(QStringLiteral("ca-%1.pem").arg(made.size()));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(pem) != pem.size())
        return extra;
    out.close();
    made.insert(extra, path);
    return path;
}

// An empty value on one of the lines libcurl writes itself ("Expect:")
// removes that line; any other line with an empty value is sent empty, which
// libcurl spells "Name;".
QByteArray requestLine(const QString& line)
{
    static const QStringList ownLines = {"host", "accept", "expect", "content-type", "content-length",
                                         "transfer-encoding", "user-agent", "authorization",
                                         "proxy-authorization", "referer", "cookie", "accept-encoding",
                                         "connection", "te"};
    const qsizetype colon = line.indexOf(u':');
    if (colon > 0 && line.mid(colon + 1).trimmed().isEmpty()) {
        const QString name = line.left(colon).trimmed();
        if (!ownLines.contains(name.toLower()))
            return name.toUtf8() + ';';
    }
    return line.toUtf8();
}

QByteArray maskHeaderBlock(const QByteArray& block)
{
    static const QList<QByteArray> secret = {"secret_key", "times", "authorization", "proxy-authorization",
                                             "cookie", "set-cookie"};
    QList<QByteArray> lines = block.split('\n');
    for (QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (!secret.contains(line.left(colon).trimmed().toLower()))
            continue;
        const bool cr = line.endsWith('\r');
        line = line.left(colon + 1) + " ****" + (cr ? "\r" : "");
    }
    return lines.join('\n');
}

} // namespace

// ---------------------------------------------------------------------------
// libcurl's C callbacks. Each one catches everything: an exception is kept on
// its transfer, the transfer is aborted, and the multi reports it once
// libcurl has returned.
struct CurlCallbacks {
    static size_t write(char* ptr, size_t size, size_t count, void* userdata)
    {
        auto* e = static_cast<CurlEasy*>(userdata);
        const size_t len = size * count;
        try {
            e->noteActivity(-1, -1);
            if (e->m_file) {
                if (e->m_file->write(ptr, qint64(len)) != qint64(len))
                    return 0;
            } else if (e->m_collectOutput) {
                e->m_output.append(ptr, qsizetype(len));
            }
            return len;
        } catch (...) {
            e->keepError(std::current_exception());
            return 0;
        }
    }

    static size_t header(char* ptr, size_t size, size_t count, void* userdata)
    {
        auto* e = static_cast<CurlEasy*>(userdata);
        const size_t len = size * count;
        try {
            e->noteActivity(-1, -1);
            if (e->m_collectHeaders)
                e->m_headers.append(ptr, qsizetype(len));
            return len;
        } catch (...) {
            e->keepError(std::current_exception());
            return 0;
        }
    }

    static int progress(void* userdata, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
    {
        auto* e = static_cast<CurlEasy*>(userdata);
        try {
            e->noteActivity(dlNow, ulNow);
            if (!e->m_progress)
                return 0;
            double percent = 0;
            if (dlTotal > 0)
                percent = double(dlNow) * 100.0 / double(dlTotal);
            else if (ulTotal > 0)
                percent = double(ulNow) * 100.0 / double(ulTotal);
            return e->m_progress(dlTotal, dlNow, ulTotal, ulNow, percent) ? 1 : 0;
        } catch (...) {
            e->keepError(std::current_exception());
            return 1;
        }
    }

    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* userdata)
    {
        auto* e = static_cast<CurlEasy*>(userdata);
        try {
            if ((type == CURLINFO_DATA_IN || type == CURLINFO_DATA_OUT) && !e->m_debugWithData)
                return 0;
            const QByteArray text = CurlEasy::maskDebugData(int(type), QByteArray(data, qsizetype(size)));
            if (e->m_collectDebug && type <= CURLINFO_DATA_OUT)
                e->m_debugMessages << QString::fromUtf8(text);
            // Handed to the handler once libcurl has returned, so a handler
            // may use the multi interface.
            if (e->m_debug)
                e->m_pendingDebug.append({int(type), text});
        } catch (...) {
            e->keepError(std::current_exception());
        }
        return 0;
    }

    static int seek(void* userdata, curl_off_t offset, int origin)
    {
        auto* e = static_cast<CurlEasy*>(userdata);
        try {
            return e->m_seek ? e->m_seek(offset, origin) : CURL_SEEKFUNC_CANTSEEK;
        } catch (...) {
            e->keepError(std::current_exception());
            return CURL_SEEKFUNC_FAIL;
        }
    }

    static int socket(CURL*, curl_socket_t s, int what, void* userp, void*)
    {
        try {
            static_cast<CurlMulti*>(userp)->watchSocket(s, what);
        } catch (...) {
            return -1;
        }
        return 0;
    }

    static int timer(CURLM*, long timeoutMs, void* userp)
    {
        auto* m = static_cast<CurlMulti*>(userp);
        try {
            if (timeoutMs < 0) {
                m->m_timer.stop();
                m->m_timerDue = false;
            } else {
                m->m_timerDue = true;
                if (m->m_autoPerform)
                    m->m_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
            }
        } catch (...) {
            return -1;
        }
        return 0;
    }
};

// ---------------------------------------------------------------------------

CurlEasy::CurlEasy()
{
    globalInit();
    m_curl = curl_easy_init();
    curl_easy_setopt(m_curl, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CurlCallbacks::write);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, &CurlCallbacks::debug);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_SEEKFUNCTION, &CurlCallbacks::seek);
    curl_easy_setopt(m_curl, CURLOPT_SEEKDATA, this);
    // The body never carries headers; they arrive through the header callback.
    curl_easy_setopt(m_curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Proxies come only from the system lookup, not from libcurl reading the
    // environment on its own.
    curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeout.count()));
    setHttpsOnly(true);
}

CurlEasy::~CurlEasy()
{
    curl_easy_cleanup(m_curl);
    curl_slist_free_all(m_slist);
    if (m_file)
        m_file->close();
}

void CurlEasy::setUrl(const QString& url)
{
    m_url = url;
    curl_easy_setopt(m_curl, CURLOPT_URL, url.toUtf8().constData());
}

void CurlEasy::setPost(bool on)
{
    m_post = on;
}

void CurlEasy::setInputData(const QByteArray& body)
{
    m_input = body;
    m_hasInput = true;
}

void CurlEasy::setVerbose(bool on)
{
    m_verbose = on;
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, on ? 1L : 0L);
}

QString CurlEasy::cleanHeaderLine(const QString& line)
{
    QString out = line;
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : out) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    }
    return out;
}

void CurlEasy::setHttpHeaders(const QStringList& lines)
{
    m_headerLines.clear();
    for (const QString& line : lines)
        m_headerLines << cleanHeaderLine(line);
}

void CurlEasy::setUserName(const QString& user)
{
    m_user = user;
    curl_easy_setopt(m_curl, CURLOPT_USERNAME, user.toUtf8().constData());
}

void CurlEasy::setPassword(const QString& password)
{
    QByteArray bytes = password.toUtf8();
    curl_easy_setopt(m_curl, CURLOPT_PASSWORD, bytes.constData());
    bytes.fill('\0');
}

void CurlEasy::setProxy(const QString& host, int port, ProxyKind kind)
{
    m_proxyHost = host;
    m_proxyPort = port;
    m_proxyKind = kind;
    curl_easy_setopt(m_curl, CURLOPT_PROXY, host.toUtf8().constData());
    curl_easy_setopt(m_curl, CURLOPT_PROXYPORT, long(port));
    curl_easy_setopt(m_curl, CURLOPT_PROXYTYPE,
                     long(kind == ProxyKind::Socks5 ? CURLPROXY_SOCKS5_HOSTNAME : CURLPROXY_HTTP));
}

void CurlEasy::setFreshConnect(bool on)
{
    curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, on ? 1L : 0L);
}

void CurlEasy::setHttpsOnly(bool on)
{
    m_httpsOnly = on;
    const char* protocols = on ? "https" : "http,https";
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
}

void CurlEasy::setFollowRedirects(bool on)
{
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, on ? 1L : 0L);
    curl_easy_setopt(m_curl, CURLOPT_MAXREDIRS, 5L);
}

void CurlEasy::setConnectTimeout(std::chrono::milliseconds t)
{
    m_connectTimeout = t;
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, long(t.count()));
}

bool CurlEasy::createOutputFile(const QString& path, bool exclusive)
{
    auto file = std::make_unique<QFile>(path);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (exclusive ? QIODevice::NewOnly : QIODevice::Truncate);
    if (!file->open(mode))
        return false;
    m_file = std::move(file);
    m_outputPath = path;
    return true;
}

long CurlEasy::responseCode() const
{
    long code = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

QByteArray CurlEasy::maskDebugData(int infoType, const QByteArray& data)
{
    switch (infoType) {
    case CURLINFO_TEXT: {
        static const QRegularExpression user(QStringLiteral("user '[^']*'"));
        QString text = QString::fromUtf8(data);
        text.replace(user, QStringLiteral("user '****'"));
        return text.toUtf8();
    }
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
        return maskHeaderBlock(data);
    case CURLINFO_DATA_IN:
        return data;
    default: // sent bodies and TLS records
        return "[" + QByteArray::number(data.size()) + " bytes]";
    }
}

void CurlEasy::prepare(const QString& defaultCaFile, Clock& clock)
{
    m_clock = &clock;
    m_lastActivity = clock.now();
    m_seenDown = m_seenUp = 0;
    m_callbackError = nullptr;
    m_output.clear();
    m_headers.clear();
    m_debugMessages.clear();

    curl_slist_free_all(m_slist);
    m_slist = nullptr;
    for (const QString& line : std::as_const(m_headerLines))
        m_slist = curl_slist_append(m_slist, requestLine(line).constData());
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_slist);

    if (m_post || m_hasInput) {
        curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_input.size()));
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_input.constData());
    } else {
        curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    }

    // Trust comes from one bundle file, without the hashed certificate folder:
    // then libcurl keeps the parsed store in the multi handle instead of
    // parsing the whole bundle again for every connection.
    curl_easy_setopt(m_curl, CURLOPT_CAPATH, nullptr);
    const QString ca = m_extraCaFile.isEmpty() ? defaultCaFile : m_extraCaFile;
    if (!ca.isEmpty())
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, combinedCaFile(ca).toLocal8Bit().constData());
}

void CurlEasy::finishOutput()
{
    if (m_file) {
        m_file->flush();
        m_file->close();
        m_file.reset();
    }
}

void CurlEasy::noteActivity(qint64 down, qint64 up)
{
    if (!m_clock)
        return;
    if (down < 0 || down != m_seenDown || up != m_seenUp) {
        if (down >= 0) {
            m_seenDown = down;
            m_seenUp = up;
        }
        m_lastActivity = m_clock->now();
    }
}

void CurlEasy::keepError(std::exception_ptr e)
{
    if (!m_callbackError)
        m_callbackError = e;
}

// ---------------------------------------------------------------------------

CurlMulti::CurlMulti(QObject* parent) : QObject(parent)
{
    globalInit();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlCallbacks::socket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlCallbacks::timer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_timerDue = false;
        socketAction(CURL_SOCKET_TIMEOUT, 0);
    });
    m_watchdog.setInterval(1000);
    connect(&m_watchdog, &QTimer::timeout, this, &CurlMulti::checkStalls);
}

CurlMulti::~CurlMulti()
{
    for (const auto& t : std::as_const(m_transfers))
        curl_multi_remove_handle(m_multi, t->handle());
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(m_multi);
    for (auto& w : m_watches) {
        delete w.read;
        delete w.write;
    }
}

bool CurlMulti::addCurl(const std::shared_ptr<CurlEasy>& transfer)
{
    if (!transfer)
        return false;
    const bool held = m_transfers.contains(transfer);
    if (!held)
        transfer->prepare(m_extraCaFile, *m_clock);
    const CURLMcode rc = curl_multi_add_handle(m_multi, transfer->handle());
    if (rc != CURLM_OK) {
        m_lastError = int(rc);
        return false;
    }
    m_transfers.append(transfer);
    updateWatchdog();
    return true;
}

bool CurlMulti::removeCurl(const std::shared_ptr<CurlEasy>& transfer)
{
    if (!transfer || !m_transfers.contains(transfer))
        return false;
    curl_multi_remove_handle(m_multi, transfer->handle());
    transfer->finishOutput();
    m_transfers.removeOne(transfer);
    updateWatchdog();
    return true;
}

void CurlMulti::removeAll()
{
    const auto all = m_transfers;
    for (const auto& t : all)
        removeCurl(t);
}

void CurlMulti::setAutoPerform(bool on)
{
    if (m_autoPerform == on)
        return;
    m_autoPerform = on;
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        if (it->read)
            it->read->setEnabled(on);
        if (it->write)
            it->write->setEnabled(on);
    }
    if (on && m_timerDue)
        m_timer.start(0);
    if (!on)
        m_timer.stop();
}

void CurlMulti::performStep()
{
    socketAction(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMulti::dropNotifier(QSocketNotifier*& n)
{
    if (!n)
        return;
    n->setEnabled(false);
    n->deleteLater();
    n = nullptr;
}

void CurlMulti::watchSocket(curl_socket_t s, int what)
{
    Watch& w = m_watches[s];
    if (what == CURL_POLL_REMOVE) {
        dropNotifier(w.read);
        dropNotifier(w.write);
        m_watches.remove(s);
        return;
    }
    // One notifier per direction libcurl waits for, enabled while the multi
    // performs on its own.
    const auto follow = [&](QSocketNotifier*& n, bool wanted, QSocketNotifier::Type type, int action) {
        if (!wanted) {
            dropNotifier(n);
            return;
        }
        if (!n) {
            n = new QSocketNotifier(s, type, this);
            connect(n, &QSocketNotifier::activated, this, [this, s, action] { socketAction(s, action); });
        }
        n->setEnabled(m_autoPerform);
    };
    follow(w.read, what & CURL_POLL_IN, QSocketNotifier::Read, CURL_CSELECT_IN);
    follow(w.write, what & CURL_POLL_OUT, QSocketNotifier::Write, CURL_CSELECT_OUT);
}

void CurlMulti::socketAction(curl_socket_t s, int events)
{
    if (s != CURL_SOCKET_TIMEOUT && !m_autoPerform)
        return;
    int running = 0;
    curl_multi_socket_action(m_multi, s, events, &running);
    reportErrors();
    deliverDebug();
    drain();
}

void CurlMulti::drain()
{
    bool finished = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL* easy = msg->easy_handle;
        const int result = int(msg->data.result);
        finish(easy, result);
        finished = true;
    }
    if (finished && m_transfers.isEmpty()) {
        try {
            transfersFinished();
        } catch (...) {
            reportUnhandled(std::current_exception());
        }
    }
}

void CurlMulti::finish(CURL* easy, int result)
{
    std::shared_ptr<CurlEasy> transfer;
    for (const auto& t : std::as_const(m_transfers)) {
        if (t->handle() == easy) {
            transfer = t;
            break;
        }
    }
    if (!transfer)
        return;
    curl_multi_remove_handle(m_multi, easy);
    transfer->finishOutput();
    deliverDebug(*transfer);
    m_transfers.removeOne(transfer);
    updateWatchdog();
    try {
        transferFinished(transfer, result, runningTransfers());
    } catch (...) {
        reportUnhandled(std::current_exception());
    }
}

void CurlMulti::checkStalls()
{
    const auto now = m_clock->now();
    QList<std::shared_ptr<CurlEasy>> stalled;
    for (const auto& t : std::as_const(m_transfers)) {
        if (now - t->m_lastActivity > t->m_stallTimeout)
            stalled << t;
    }
    for (const auto& t : stalled)
        finish(t->handle(), CURLE_OPERATION_TIMEDOUT);
    if (!stalled.isEmpty() && m_transfers.isEmpty()) {
        try {
            transfersFinished();
        } catch (...) {
            reportUnhandled(std::current_exception());
        }
    }
}

void CurlMulti::deliverDebug()
{
    const auto all = m_transfers;
    for (const auto& t : all)
        deliverDebug(*t);
}

void CurlMulti::deliverDebug(CurlEasy& transfer)
{
    const auto pending = std::exchange(transfer.m_pendingDebug, {});
    for (const auto& [type, text] : pending) {
        if (!transfer.m_debug)
            break;
        try {
            transfer.m_debug(type, text);
        } catch (...) {
            reportUnhandled(std::current_exception());
        }
    }
}

void CurlMulti::reportErrors()
{
    for (const auto& t : std::as_const(m_transfers)) {
        if (t->m_callbackError) {
            std::exception_ptr e = t->m_callbackError;
            t->m_callbackError = nullptr;
            reportUnhandled(e);
        }
    }
}

void CurlMulti::reportUnhandled(std::exception_ptr e)
{
    if (m_unhandled) {
        try {
            m_unhandled(e);
            return;
        } catch (...) {
            e = std::current_exception();
        }
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        qWarning("Unhandled exception in a web transfer handler: %s", ex.what());
    } catch (...) {
        qWarning("Unhandled exception in a web transfer handler");
    }
}

void CurlMulti::updateWatchdog()
{
    if (m_transfers.isEmpty())
        m_watchdog.stop();
    else if (!m_watchdog.isActive())
        m_watchdog.start();
}

void CurlMulti::transferFinished(const std::shared_ptr<CurlEasy>&, int, int)
{
}

void CurlMulti::transfersFinished()
{
}
