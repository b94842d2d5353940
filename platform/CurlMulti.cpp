#include "platform/CurlMulti.h"


#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

CurlTrust::Sources CurlTrust::Choose(const QString& extra, const QString& systemBundle, const QString& systemFolder)
{
    if (!systemFolder.isEmpty())
        return {extra, systemFolder, false};
    if (extra.isEmpty())
        return {systemBundle, QString(), false};
    return {extra, QString(), true};
}

bool CurlTrust::HasHashedNames(const QString& folder)
{
    // OpenSSL looks an issuer up as <hash of its name>.<n>.
    static const QRegularExpression hashed(QStringLiteral("^[0-9a-f]{8}\\.[0-9]+$"));
    QDirIterator entries(folder, QDir::Files);
    while (entries.hasNext())
        if (hashed.match(entries.next().section(QLatin1Char('/'), -1)).hasMatch())
            return true;
    return false;
}

namespace {

// The system's trusted certificates, as libcurl was built to find them: its
// bundle file and its folder of certificates under their hashed names.
struct SystemTrust {
    QString bundle;
    QString folder; // empty: no folder, or one without hashed names
};

const SystemTrust& systemTrust()
{
    static const SystemTrust trust = [] {
        SystemTrust t;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        // libcurl's own bundle, or Debian's where that one cannot be read.
        t.bundle = info && info->cainfo ? QString::fromLocal8Bit(info->cainfo) : QString();
        if (!QFileInfo(t.bundle).isReadable())
            t.bundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
        const QString folder = info && info->capath ? QString::fromLocal8Bit(info->capath) : QString();
        if (!folder.isEmpty() && CurlTrust::HasHashedNames(folder))
            t.folder = folder;
        return t;
    }();
    return trust;
}

// A file that joins the system's bundle and the extra certificates, for a
// system without the hashed folder: libcurl then keeps the parsed store of
// that one file in the multi handle.
QString combinedCaFile(const QString& extra, const QString& systemBundle)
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
    QFile bundle(systemBundle);
    if (bundle.open(QIODevice::ReadOnly))
        pem = bundle.readAll() + "\n" + pem;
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
            e->mReceived += qint64(len);
            if (e->mMaxReceive > 0 && e->mBodyReceived + qint64(len) > e->mMaxReceive) {
                // Past the limit: stopped here, before the bytes are kept
                // (CURLE_WRITE_ERROR, reported as the limit when it ends).
                e->mOverLimit = true;
                e->mBodyReceived += qint64(len);
                return 0;
            }
            e->mBodyReceived += qint64(len);
            if (e->mFile) {
                if (e->mFile->write(ptr, qint64(len)) != qint64(len))
                    return 0;
            } else if (e->mCollectOutput) {
                if (e->mOutput.isEmpty())
                    e->reserveOutput();
                if (e->mPagesAhead && e->mOutput.size() + qsizetype(len) > e->mOutput.capacity())
                    e->mPagesAhead.reset(); // the buffer moves: its pages are no longer ahead of anything
                e->mOutput.append(ptr, qsizetype(len));
                if (e->mPagesAhead)
                    e->mPagesAhead->Written(e->mOutput.constData() + e->mOutput.size());
                if (e->mBodyHandler)
                    e->mBodyHandler(e->mOutput, qsizetype(len));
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
            e->mReceived += qint64(len);
            e->noteHeaderLine(ptr, len);
            if (e->mCollectHeaders)
                e->mHeaders.append(ptr, qsizetype(len));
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
            if (!e->mProgress)
                return 0;
            double percent = 0;
            if (dlTotal > 0)
                percent = double(dlNow) * 100.0 / double(dlTotal);
            else if (ulTotal > 0)
                percent = double(ulNow) * 100.0 / double(ulTotal);
            return e->mProgress(dlTotal, dlNow, ulTotal, ulNow, percent) ? 1 : 0;
        } catch (...) {
            e->keepError(std::current_exception());
            return 1;
        }
    }

    static int debug(CURL*, curl_infotype type, char* data, size_t size, void* userdata)
    {
        auto* e = static_cast<CurlEasy*>(userdata);
        try {
            if ((type == CURLINFO_DATA_IN || type == CURLINFO_DATA_OUT) && !e->mDebugWithData)
                return 0;
            const QByteArray text = CurlEasy::maskDebugData(int(type), QByteArray(data, qsizetype(size)));
            if (e->mCollectDebug && type <= CURLINFO_DATA_OUT)
                e->mDebugMessages << QString::fromUtf8(text);
            // Handed to the handler once libcurl has returned, so a handler
            // may use the multi interface.
            if (e->mDebug)
                e->mPendingDebug.append({int(type), text});
        } catch (...) {
            e->keepError(std::current_exception());
        }
        return 0;
    }

    static int seek(void* userdata, curl_off_t offset, int origin)
    {
        auto* e = static_cast<CurlEasy*>(userdata);
        try {
            return e->mSeek ? e->mSeek(offset, origin) : CURL_SEEKFUNC_CANTSEEK;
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
                m->mTimer.stop();
                m->mTimerDue = false;
            } else {
                m->mTimerDue = true;
                if (m->mAutoPerform)
                    m->mTimer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
            }
        } catch (...) {
            return -1;
        }
        return 0;
    }
};

// ---------------------------------------------------------------------------

namespace {
// libcurl's one-time set-up (TLS back end, random source), done by the first
// transfer rather than at start, once, whichever thread comes first.
void setUpCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

CurlEasy::CurlEasy()
{
    setUpCurl();
    mCurl = curl_easy_init();
    curl_easy_setopt(mCurl, CURLOPT_PRIVATE, this);
    curl_easy_setopt(mCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(mCurl, CURLOPT_WRITEFUNCTION, &CurlCallbacks::write);
    curl_easy_setopt(mCurl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(mCurl, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
    curl_easy_setopt(mCurl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(mCurl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(mCurl, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
    curl_easy_setopt(mCurl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(mCurl, CURLOPT_DEBUGFUNCTION, &CurlCallbacks::debug);
    curl_easy_setopt(mCurl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(mCurl, CURLOPT_SEEKFUNCTION, &CurlCallbacks::seek);
    curl_easy_setopt(mCurl, CURLOPT_SEEKDATA, this);
    // The body never carries headers; they arrive through the header callback.
    curl_easy_setopt(mCurl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(mCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(mCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Proxies come only from the system lookup, not from libcurl reading the
    // environment on its own.
    curl_easy_setopt(mCurl, CURLOPT_PROXY, "");
    curl_easy_setopt(mCurl, CURLOPT_CONNECTTIMEOUT_MS, long(mConnectTimeout.count()));
    setHttpsOnly(true);
}

CurlEasy::~CurlEasy()
{
    curl_easy_cleanup(mCurl);
    curl_slist_free_all(mSlist);
    if (mFile)
        mFile->close();
}

void CurlEasy::setUrl(const QString& url)
{
    mUrl = url;
    curl_easy_setopt(mCurl, CURLOPT_URL, url.toUtf8().constData());
}

void CurlEasy::setPost(bool on)
{
    mPost = on;
}

void CurlEasy::setInputData(const QByteArray& body)
{
    mInput = body;
    mHasInput = true;
}

void CurlEasy::setVerbose(bool on)
{
    mVerbose = on;
    curl_easy_setopt(mCurl, CURLOPT_VERBOSE, on ? 1L : 0L);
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
    mHeaderLines.clear();
    for (const QString& line : lines)
        mHeaderLines << cleanHeaderLine(line);
}

void CurlEasy::setUserName(const QString& user)
{
    mUser = user;
    curl_easy_setopt(mCurl, CURLOPT_USERNAME, user.toUtf8().constData());
}

void CurlEasy::setPassword(const QString& password)
{
    QByteArray bytes = password.toUtf8();
    curl_easy_setopt(mCurl, CURLOPT_PASSWORD, bytes.constData());
    bytes.fill('\0');
}

void CurlEasy::setProxy(const QString& host, int port, ProxyKind kind)
{
    mProxyHost = host;
    mProxyPort = port;
    mProxyKind = kind;
    curl_easy_setopt(mCurl, CURLOPT_PROXY, host.toUtf8().constData());
    curl_easy_setopt(mCurl, CURLOPT_PROXYPORT, long(port));
    curl_easy_setopt(mCurl, CURLOPT_PROXYTYPE,
                     long(kind == ProxyKind::Socks5 ? CURLPROXY_SOCKS5_HOSTNAME : CURLPROXY_HTTP));
}

void CurlEasy::setFreshConnect(bool on)
{
    curl_easy_setopt(mCurl, CURLOPT_FRESH_CONNECT, on ? 1L : 0L);
}

void CurlEasy::setHttpsOnly(bool on)
{
    mHttpsOnly = on;
    const char* protocols = on ? "https" : "http,https";
    curl_easy_setopt(mCurl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(mCurl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
}

void CurlEasy::setFollowRedirects(bool on)
{
    curl_easy_setopt(mCurl, CURLOPT_FOLLOWLOCATION, on ? 1L : 0L);
    curl_easy_setopt(mCurl, CURLOPT_MAXREDIRS, 5L);
}

void CurlEasy::setConnectTimeout(std::chrono::milliseconds t)
{
    mConnectTimeout = t;
    curl_easy_setopt(mCurl, CURLOPT_CONNECTTIMEOUT_MS, long(t.count()));
}

void CurlEasy::setMaxReceiveBytes(qint64 bytes)
{
    mMaxReceive = std::max<qint64>(0, bytes);
    // An announced length beyond the limit ends the transfer before its body.
    curl_easy_setopt(mCurl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(mMaxReceive));
}

bool CurlEasy::createOutputFile(const QString& path, bool exclusive)
{
    auto file = std::make_unique<QFile>(path);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (exclusive ? QIODevice::NewOnly : QIODevice::Truncate);
    if (!file->open(mode))
        return false;
    mFile = std::move(file);
    mOutputPath = path;
    return true;
}

long CurlEasy::responseCode() const
{
    long code = 0;
    curl_easy_getinfo(mCurl, CURLINFO_RESPONSE_CODE, &code);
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
    mClock = &clock;
    mLastActivity = clock.now();
    mSeenDown = mSeenUp = 0;
    mReceived = 0;
    mBodyReceived = 0;
    mOverLimit = false;
    mSpeedCheckStart = mLastActivity;
    mSpeedCheckMoved = 0;
    mAnnounced = -1;
    mBlockStatus = 0;
    mDeadline.reset();
    mCallbackError = nullptr;
    mPagesAhead.reset();
    mOutput.clear();
    mHeaders.clear();
    mDebugMessages.clear();

    curl_slist_free_all(mSlist);
    mSlist = nullptr;
    for (const QString& line : std::as_const(mHeaderLines))
        mSlist = curl_slist_append(mSlist, requestLine(line).constData());
    curl_easy_setopt(mCurl, CURLOPT_HTTPHEADER, mSlist);

    if (mPost || mHasInput) {
        curl_easy_setopt(mCurl, CURLOPT_POST, 1L);
        curl_easy_setopt(mCurl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(mInput.size()));
        curl_easy_setopt(mCurl, CURLOPT_POSTFIELDS, mInput.constData());
    } else {
        curl_easy_setopt(mCurl, CURLOPT_HTTPGET, 1L);
    }

    // The first connection of a run must not parse the system's whole bundle
    // (about 140 certificates, tens of milliseconds on this thread): from the
    // hashed folder OpenSSL reads only the issuers a verification needs.
    const SystemTrust& system = systemTrust();
    const CurlTrust::Sources trust =
        CurlTrust::Choose(mExtraCaFile.isEmpty() ? defaultCaFile : mExtraCaFile, system.bundle, system.folder);
    const QByteArray bundle =
        QFile::encodeName(trust.joinSystemBundle ? combinedCaFile(trust.bundle, system.bundle) : trust.bundle);
    const QByteArray folder = QFile::encodeName(trust.folder);
    curl_easy_setopt(mCurl, CURLOPT_CAINFO, bundle.isEmpty() ? nullptr : bundle.constData());
    curl_easy_setopt(mCurl, CURLOPT_CAPATH, folder.isEmpty() ? nullptr : folder.constData());
}

void CurlEasy::finishOutput()
{
    mPagesAhead.reset();
    if (mFile) {
        mFile->flush();
        mFile->close();
        mFile.reset();
    }
}

void CurlEasy::dropOutput()
{
    mPagesAhead.reset();
    mOutput = QByteArray();
    finishOutput();
    if (!mOutputPath.isEmpty())
        QFile::remove(mOutputPath);
}

void CurlEasy::noteActivity(qint64 down, qint64 up)
{
    if (!mClock)
        return;
    if (down < 0 || down != mSeenDown || up != mSeenUp) {
        if (down >= 0) {
            mSeenDown = down;
            mSeenUp = up;
        }
        mLastActivity = mClock->now();
    }
}

bool CurlEasy::tooSlow(Clock::time_point now)
{
    if (mLowSpeedLimit <= 0 || now - mSpeedCheckStart < mLowSpeedTime)
        return false;
    const qint64 moved = mReceived + mSeenUp;
    if (moved - mSpeedCheckMoved < mLowSpeedLimit * qint64(mLowSpeedTime.count()))
        return true;
    mSpeedCheckStart = now;
    mSpeedCheckMoved = moved;
    return false;
}

// A body of announced length gets its whole buffer before its first bytes:
// grown step by step, every doubling of a large answer would copy all that
// came before it on the thread that runs the transfers. The announcement is
// trusted only up to the transfer's limit (an answer that announces more is
// refused before its body comes).
void CurlEasy::reserveOutput()
{
    constexpr qint64 kUnlimitedReserve = 16 * 1024 * 1024;
    if (mAnnounced <= 0 || mBlockStatus < 200)
        return;
    const qint64 bound = mMaxReceive > 0 ? mMaxReceive : kUnlimitedReserve;
    mOutput.reserve(qsizetype(std::min(mAnnounced, bound)));
    // A large body's fresh pages would each fault on this thread as the
    // bytes first reach them: a thread of its own gives them their memory
    // just ahead of the writes.
    constexpr qsizetype kPagesAheadFrom = 2 * 1024 * 1024;
    mPagesAhead.reset();
    if (mOutput.capacity() >= kPagesAheadFrom)
        mPagesAhead = std::make_unique<PagesAhead>(mOutput.constData(), mOutput.constData() + mOutput.capacity());
}

void CurlEasy::noteHeaderLine(const char* line, size_t length)
{
    const QByteArray text = QByteArray(line, qsizetype(length)).trimmed();
    if (text.isEmpty()) {
        // The end of a header block. An interim answer (1xx) and a redirect
        // that is followed are headed by blocks of their own; the last block
        // names the body that comes.
        if (mDeadlineRate > 0 && mAnnounced >= 0 && mBlockStatus >= 200 && mClock) {
            const qint64 seconds = (mAnnounced + mDeadlineRate - 1) / mDeadlineRate;
            mDeadline = mClock->now() + mDeadlineGrace + std::chrono::seconds(seconds);
        }
        return;
    }
    if (text.startsWith("HTTP/")) {
        // A new answer: what the one before announced no longer counts.
        mAnnounced = -1;
        mDeadline.reset();
        const QList<QByteArray> parts = text.split(' ');
        mBlockStatus = parts.size() > 1 ? parts[1].toInt() : 0;
        return;
    }
    const qsizetype colon = text.indexOf(':');
    if (colon > 0 && text.left(colon).trimmed().toLower() == "content-length") {
        bool ok = false;
        const qint64 value = text.mid(colon + 1).trimmed().toLongLong(&ok);
        mAnnounced = ok && value >= 0 ? value : -1;
    }
}

void CurlEasy::keepError(std::exception_ptr e)
{
    if (!mCallbackError)
        mCallbackError = e;
}

// ---------------------------------------------------------------------------

CurlMulti::CurlMulti(QObject* parent) : QObject(parent)
{
    // The multi handle is made with the first transfer.
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, [this] {
        mTimerDue = false;
        socketAction(CURL_SOCKET_TIMEOUT, 0);
    });
    mWatchdog.setInterval(1000);
    connect(&mWatchdog, &QTimer::timeout, this, &CurlMulti::checkStalls);
}

void CurlMulti::PrepareAhead(std::function<void()> more)
{
    if (mPrepare.joinable())
        return;
    try {
        mPrepare = std::thread([more = std::move(more)] {
            // Both are once per process and wait for each other: a transfer
            // made meanwhile on this object's thread takes them as they are.
            setUpCurl();
            systemTrust();
            if (more)
                more();
        });
    } catch (const std::system_error&) {
        // No thread: the first transfer sets it all up.
    }
}

CurlMulti::~CurlMulti()
{
    if (mPrepare.joinable())
        mPrepare.join();
    if (!mMulti)
        return;
    for (const auto& t : std::as_const(mTransfers))
        curl_multi_remove_handle(mMulti, t->handle());
    curl_multi_setopt(mMulti, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(mMulti, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(mMulti);
    for (auto& w : mWatches) {
        delete w.read;
        delete w.write;
    }
}

bool CurlMulti::addCurl(const std::shared_ptr<CurlEasy>& transfer)
{
    if (!transfer)
        return false;
    const bool held = mTransfers.contains(transfer);
    if (!held)
        transfer->prepare(mExtraCaFile, *mClock);
    if (!mMulti) {
        mMulti = curl_multi_init();
        if (!mMulti) {
            mLastError = int(CURLM_INTERNAL_ERROR); // libcurl is not available
            return false;
        }
        curl_multi_setopt(mMulti, CURLMOPT_SOCKETFUNCTION, &CurlCallbacks::socket);
        curl_multi_setopt(mMulti, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(mMulti, CURLMOPT_TIMERFUNCTION, &CurlCallbacks::timer);
        curl_multi_setopt(mMulti, CURLMOPT_TIMERDATA, this);
    }
    const CURLMcode rc = curl_multi_add_handle(mMulti, transfer->handle());
    if (rc != CURLM_OK) {
        mLastError = int(rc);
        return false;
    }
    mTransfers.append(transfer);
    updateWatchdog();
    return true;
}

bool CurlMulti::removeCurl(const std::shared_ptr<CurlEasy>& transfer)
{
    if (!transfer || !mTransfers.contains(transfer))
        return false;
    curl_multi_remove_handle(mMulti, transfer->handle());
    transfer->finishOutput();
    mTransfers.removeOne(transfer);
    if (mTransfers.isEmpty())
        mEndedSinceIdle = false; // the last one was taken away, it did not end
    updateWatchdog();
    return true;
}

void CurlMulti::removeAll()
{
    const auto all = mTransfers;
    for (const auto& t : all)
        removeCurl(t);
}

void CurlMulti::setAutoPerform(bool on)
{
    if (mAutoPerform == on)
        return;
    mAutoPerform = on;
    for (auto it = mWatches.begin(); it != mWatches.end(); ++it) {
        if (it->read)
            it->read->setEnabled(on);
        if (it->write)
            it->write->setEnabled(on);
    }
    if (on && mTimerDue)
        mTimer.start(0);
    if (!on)
        mTimer.stop();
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
    Watch& w = mWatches[s];
    if (what == CURL_POLL_REMOVE) {
        dropNotifier(w.read);
        dropNotifier(w.write);
        mWatches.remove(s);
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
        n->setEnabled(mAutoPerform);
    };
    follow(w.read, what & CURL_POLL_IN, QSocketNotifier::Read, CURL_CSELECT_IN);
    follow(w.write, what & CURL_POLL_OUT, QSocketNotifier::Write, CURL_CSELECT_OUT);
}

void CurlMulti::socketAction(curl_socket_t s, int events)
{
    if (!mMulti || (s != CURL_SOCKET_TIMEOUT && !mAutoPerform))
        return;
    int running = 0;
    curl_multi_socket_action(mMulti, s, events, &running);
    reportErrors();
    deliverDebug();
    drain();
}

void CurlMulti::drain()
{
    if (!mMulti)
        return;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(mMulti, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL* easy = msg->easy_handle;
        const int result = int(msg->data.result);
        // Transfers that ended together wait behind this one. A handler that
        // turns the event loop (a question to the user) meets them there;
        // otherwise this loop has taken them when the call comes.
        if (left > 0)
            QMetaObject::invokeMethod(this, &CurlMulti::drain, Qt::QueuedConnection);
        finish(easy, result);
    }
    announceIdle();
}

void CurlMulti::announceIdle()
{
    if (!mEndedSinceIdle || !mTransfers.isEmpty())
        return;
    mEndedSinceIdle = false;
    try {
        transfersFinished();
    } catch (...) {
        reportUnhandled(std::current_exception());
    }
}

void CurlMulti::finish(CURL* easy, int result)
{
    std::shared_ptr<CurlEasy> transfer;
    for (const auto& t : std::as_const(mTransfers)) {
        if (t->handle() == easy) {
            transfer = t;
            break;
        }
    }
    if (!transfer)
        return;
    curl_multi_remove_handle(mMulti, easy);
    if (result == CURLE_FILESIZE_EXCEEDED || transfer->mOverLimit) {
        transfer->mOverLimit = true;
        result = CURLE_FILESIZE_EXCEEDED;
        transfer->dropOutput();
    }
    transfer->finishOutput();
    deliverDebug(*transfer);
    mTransfers.removeOne(transfer);
    mEndedSinceIdle = true;
    updateWatchdog();
    try {
        transferFinished(transfer, result, runningTransfers());
    } catch (...) {
        reportUnhandled(std::current_exception());
    }
}

void CurlMulti::checkStalls()
{
    const auto now = mClock->now();
    QList<std::shared_ptr<CurlEasy>> stalled;
    for (const auto& t : std::as_const(mTransfers)) {
        if (now - t->mLastActivity > t->mStallTimeout || t->tooSlow(now) || t->pastDeadline(now))
            stalled << t;
    }
    for (const auto& t : stalled)
        finish(t->handle(), CURLE_OPERATION_TIMEDOUT);
    announceIdle();
}

void CurlMulti::deliverDebug()
{
    const auto all = mTransfers;
    for (const auto& t : all)
        deliverDebug(*t);
}

void CurlMulti::deliverDebug(CurlEasy& transfer)
{
    const auto pending = std::exchange(transfer.mPendingDebug, {});
    for (const auto& [type, text] : pending) {
        if (!transfer.mDebug)
            break;
        try {
            transfer.mDebug(type, text);
        } catch (...) {
            reportUnhandled(std::current_exception());
        }
    }
}

void CurlMulti::reportErrors()
{
    for (const auto& t : std::as_const(mTransfers)) {
        if (t->mCallbackError) {
            std::exception_ptr e = t->mCallbackError;
            t->mCallbackError = nullptr;
            reportUnhandled(e);
        }
    }
}

void CurlMulti::reportUnhandled(std::exception_ptr e)
{
    if (mUnhandled) {
        try {
            mUnhandled(e);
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
    if (mTransfers.isEmpty())
        mWatchdog.stop();
    else if (!mWatchdog.isActive())
        mWatchdog.start();
}

void CurlMulti::transferFinished(const std::shared_ptr<CurlEasy>&, int, int)
{
}

void CurlMulti::transfersFinished()
{
}
