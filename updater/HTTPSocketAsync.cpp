/*
 * Runs one HTTP request at a time on a libcurl multi handle and reports its end through Qt
 * signals. SetSecure prepares URL, headers and credentials, start turns them into a transfer,
 * finished takes note of its end, and deliver, run later from the event loop, emits the answer or
 * starts the request once more with credentials. The member mTransfer tells the current transfer
 * from dropped ones, while mRequest holds what belongs to the request itself. The waiting forms
 * run the same path inside a local event loop until the request is marked done. HTTPSSocket is a
 * blocking wrapper around one such socket.
 */
#include "updater/HTTPSocketAsync.h"

#include "platform/CurlMulti.h"
#include "service/ServiceEnvironment.h"
#include "updater/Vude.h"

#include <QEventLoop>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

namespace Vude {

namespace {

QString gExtraCaFile;
// Kept apart from the path so that an empty path, once set, also replaces the service's setting.
bool gExtraCaFileSet = false;
Clock* gClock = nullptr;

QString extraCaFile()
{
    return gExtraCaFileSet ? gExtraCaFile : ServiceEnvironment::extraCaFile();
}

// The header block of the last response (after redirects and interim answers).
QList<QPair<QByteArray, QByteArray>> lastHeaderBlock(const QByteArray& headers)
{
    QList<QPair<QByteArray, QByteArray>> block;
    // Each status line starts a new block, so for a 302 followed by a 200 only the headers after
    // the 200 remain.
    for (const QByteArray& raw : headers.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("HTTP/")) {
            block.clear();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            block.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return block;
}

// The first header of that name wins. A missing header and an empty one both give an empty result.
QByteArray headerValue(const QByteArray& headers, const QByteArray& name)
{
    for (const auto& [key, value] : lastHeaderBlock(headers)) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

QByteArray declaredCharset(const QByteArray& contentType)
{
    // The capture stops at a quote, semicolon or space, so both charset=utf-8 and charset="utf-8";
    // x=1 give utf-8.
    static const QRegularExpression charset(QStringLiteral(R"(charset\s*=\s*"?([^";\s]+))"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = charset.match(QString::fromLatin1(contentType));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The text itself is not needed; decoding is what sets the decoder's error state. Empty input
    // has no error and counts as valid.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

// State of a single request. The function start replaces the whole object, so a reference to it
// must not be used after anything that may start another request.
struct HTTPSocketAsync::Request {
    QString method = QStringLiteral("GET");
    QString file;
    QString user;         // credentials in use for this request
    QString password;
    bool askedForCredentials = false;
    Clock::time_point lastProgress{};
    // Set by deliver and Disconnect and polled by waitFor. While it is still false, start can tell
    // a credentials retry from a fresh request.
    bool done = false;    // for the waiting forms
    QByteArray body;
};

class HTTPSocketAsync::Multi : public CurlMulti {
public:
    explicit Multi(HTTPSocketAsync* owner) : mOwner(owner) {}

protected:
    void transferFinished(const std::shared_ptr<CurlEasy>& transfer, int result, int) override
    {
        mOwner->finished(transfer, result);
    }

private:
    // A plain pointer is enough because the owner holds this object in mMulti and so outlives it.
    HTTPSocketAsync* mOwner;
};

HTTPSocketAsync::HTTPSocketAsync(QObject* parent) : QObject(parent), mMulti(std::make_unique<Multi>(this))
{
    mMulti->setUnhandledExceptionHandler([](std::exception_ptr) {});
}

// Defined here because the header only declares Multi and Request, and their unique_ptr members
// need the complete types to be destroyed.
HTTPSocketAsync::~HTTPSocketAsync()
{
    Disconnect();
}

void HTTPSocketAsync::SetExtraCaFile(const QString& path)
{
    gExtraCaFile = path;
    gExtraCaFileSet = true;
}

void HTTPSocketAsync::SetClock(Clock* clock)
{
    gClock = clock;
}

void HTTPSocketAsync::SetRequestHeader(const QString& name, const QString& value)
{
    // With the colon in the prefix, setting "Accept" replaces an earlier "Accept" line but leaves
    // "Accept-Language" alone.
    const QString prefix = name + u':';
    mHeaders.removeIf([&](const QString& line) { return line.startsWith(prefix, Qt::CaseInsensitive); });
    mHeaders << prefix + u' ' + value;
}

QString HTTPSocketAsync::RequestHeader(const QString& name) const
{
    const QString prefix = name + u':';
    for (const QString& line : mHeaders) {
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size()).trimmed();
    }
    return QString();
}

QString HTTPSocketAsync::ResponseHeader(const QString& name) const
{
    // start empties the stored headers, so this gives an empty string until the new answer has
    // been delivered.
    return QString::fromUtf8(headerValue(mResponseHeaders, name.toUtf8()));
}

bool HTTPSocketAsync::IsRunning() const
{
    // Turns false as soon as finished lets go of the transfer, which is slightly before deliver
    // emits the result.
    return mTransfer != nullptr;
}

void HTTPSocketAsync::SetSecure(QString& url)
{
    // Nothing of the previous request may leak into the next one. Every Get comes through here, so
    // headers or a Username set before Get are lost; for Send they have to be set after SetSecure.
    Username.clear();
    Password.clear();
    mHeaders.clear();
    SetRequestHeader(QStringLiteral("Cache-Control"), QStringLiteral("private, no-cache, max-age=0"));
    SetRequestHeader(QStringLiteral("Pragma"), QStringLiteral("no-cache"));

    // Credentials written into the URL leave it here and travel as HTTP
    // authentication instead; the request goes to the URL without them.
    const QUrl parsed(url.trimmed());
    mUrlUser = parsed.userName(QUrl::FullyDecoded);
    mUrlPassword = parsed.password(QUrl::FullyDecoded);
    QString target = url.trimmed();
    if (!mUrlUser.isEmpty() || !mUrlPassword.isEmpty())
        target = QString::fromUtf8(parsed.adjusted(QUrl::RemoveUserInfo).toEncoded());
    mUrl = QString::fromUtf8(target.toUtf8());
    url = mUrl;
    // handleContent compares the answering URL with this one to notice a redirect.
    RequestedURL = StripURLCredentials(mUrl);
}

void HTTPSocketAsync::Disconnect()
{
    if (mTransfer) {
        // mTransfer is emptied before the removal, so an end reported for this transfer from then
        // on fails the comparison in finished and is ignored.
        std::shared_ptr<CurlEasy> transfer = std::move(mTransfer);
        mMulti->removeCurl(transfer);
    }
    if (mRequest)
        mRequest->done = true;
}

void HTTPSocketAsync::Get(const QString& url, bool allowRedirect)
{
    // This only decides how handleContent reports an answer from another URL; whether libcurl
    // follows redirects depends on mFollow.
    AllowRedirection = allowRedirect;
    Disconnect();
    QString prepared = url;
    // SetSecure rewrites its argument, hence the copy. It must run before start, which reads mUrl,
    // mHeaders and the credentials it leaves behind.
    SetSecure(prepared);
    start(QStringLiteral("GET"), QString());
}

void HTTPSocketAsync::Get(const QString& url, const QString& file, bool allowRedirect)
{
    AllowRedirection = allowRedirect;
    Disconnect();
    QString prepared = url;
    SetSecure(prepared);
    start(QStringLiteral("GET"), file);
}

void HTTPSocketAsync::GetSync(const QString& url, const QString& file, int timeoutSeconds)
{
    // Redirects are accepted here, as the waiting caller would otherwise see a followed redirect
    // reported as a 302 without content.
    AllowRedirection = true;
    Disconnect();
    QString prepared = url;
    SetSecure(prepared);
    start(QStringLiteral("GET"), file);
    waitFor(timeoutSeconds);
}

QByteArray HTTPSocketAsync::GetSync(const QString& url, int timeoutSeconds)
{
    AllowRedirection = true;
    Disconnect();
    QString prepared = url;
    SetSecure(prepared);
    start(QStringLiteral("GET"), QString());
    return waitFor(timeoutSeconds);
}

void HTTPSocketAsync::Send(const QString& method, const QString& url)
{
    // Credentials written in this URL are dropped, not used. Those sent, like the headers, come
    // from the last SetSecure, which therefore has to run first.
    mUrl = StripURLCredentials(url);
    start(method, QString());
}

void HTTPSocketAsync::Send(const QString& method, const QString& url, const QString& file)
{
    mUrl = StripURLCredentials(url);
    start(method, file);
}

void HTTPSocketAsync::SendSync(const QString& method, const QString& url, const QString& file, int timeoutSeconds)
{
    Send(method, url, file);
    waitFor(timeoutSeconds);
}

QByteArray HTTPSocketAsync::SendSync(const QString& method, const QString& url, int timeoutSeconds)
{
    Send(method, url);
    return waitFor(timeoutSeconds);
}

void HTTPSocketAsync::start(const QString& method, const QString& file)
{
    // Built beside the old object because the old one's askedForCredentials flag is still read
    // below.
    auto request = std::make_unique<Request>();
    request->method = method;
    request->file = file;
    request->user = mUrlUser;
    request->password = mUrlPassword;
    // A retry with credentials keeps the fact that the server asked once.
    if (mRequest && mRequest->askedForCredentials && !mRequest->done && mRequest->file == file)
        request->askedForCredentials = true;
    mRequest = std::move(request);
    // Cleared so that a request which fails or times out does not show the status of the one
    // before; 0 means no answer yet.
    mStatus = 0;
    mResponseHeaders.clear();

    auto transfer = std::make_shared<CurlEasy>();
    transfer->setUrl(mUrl);
    transfer->setHttpsOnly(true);
    transfer->setFollowRedirects(mFollow);
    transfer->setHttpHeaders(mHeaders);
    transfer->setConnectTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
    transfer->setStallTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout));
    transfer->setCollectHeaders(true);
    // Changes only the method word; no request body is set up. libcurl copies the string, so the
    // temporary may go away.
    if (method != u"GET")
        curl_easy_setopt(transfer->handle(), CURLOPT_CUSTOMREQUEST, method.toUtf8().constData());
    // Credentials known beforehand go out with the first request, without waiting for a 401.
    if (!mRequest->user.isEmpty() || !mRequest->password.isEmpty()) {
        curl_easy_setopt(transfer->handle(), CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        transfer->setUserName(mRequest->user);
        transfer->setPassword(mRequest->password);
    }
    // An empty file name means the body is collected in memory. deliver makes the same test to
    // choose between ContentReceived and FileReceived, so the two must agree.
    if (file.isEmpty()) {
        transfer->setCollectOutput(true);
        transfer->setMaxReceiveBytes(kMaxContentBytes);
    } else if (!transfer->createOutputFile(file, false)) {
        throw IOException(QStringLiteral("The file cannot be written: ") + file, -1);
    } else {
        transfer->setMaxReceiveBytes(kMaxFileBytes);
    }

    // The connection's own clock comes first, then the process-wide one, then the system's. The
    // progress handler keeps a reference, so the chosen clock must outlive the transfer.
    Clock& clock = mClock ? *mClock : gClock ? *gClock : Clock::system();
    QPointer<HTTPSocketAsync> self(this);
    // The transfer owns the handler; a shared pointer captured in it would form a cycle and keep
    // the transfer alive for good.
    std::weak_ptr<CurlEasy> weak = transfer;
    transfer->setProgressHandler([self, weak, &clock](qint64 total, qint64 now, qint64, qint64, double) {
        if (!self || !self->mRequest || now <= 0)
            return false;
        const Clock::time_point t = clock.now();
        // An unknown length arrives as a total of 0, and then no call counts as the last. With the
        // 100 ms interval, after an event at 0 ms a call at 40 ms is dropped and one at 120 ms
        // passes; a call that completes a known total passes at any time.
        const bool last = total > 0 && now >= total;
        if (!last && t - self->mRequest->lastProgress < kProgressInterval)
            return false;
        self->mRequest->lastProgress = t;
        // Delivered after libcurl has returned, so a handler may stop the
        // transfer; dropped when the transfer is no longer this socket's.
        QMetaObject::invokeMethod(
            self.data(),
            [self, weak, now, total] {
                const auto transfer = weak.lock();
                if (self && transfer && (transfer == self->mTransfer || transfer == self->mEnding.lock()))
                    emit self->ReceivingProgressed(self.data(), now, total, QByteArray());
            },
            Qt::QueuedConnection);
        return false;
    });

    // Clock and CA file are handed over at each start, so a changed setting takes effect with the
    // next request.
    mMulti->setClock(clock);
    mMulti->setExtraCaFile(extraCaFile());
    mMulti->setAutoPerform(true);
    if (!mMulti->addCurl(transfer))
        throw IOException(QStringLiteral("The request cannot be sent"), -1);
    mTransfer = std::move(transfer);
}

void HTTPSocketAsync::finished(const std::shared_ptr<CurlEasy>& transfer, int result)
{
    if (transfer != mTransfer)
        return;
    // The queued call below holds a strong reference, which keeps the weak mEnding valid until
    // deliver runs.
    mEnding = transfer;
    mTransfer.reset();
    // Delivered from the event loop, never from inside libcurl's call.
    QPointer<HTTPSocketAsync> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, transfer, result] {
            if (self)
                self->deliver(transfer, result);
        },
        Qt::QueuedConnection);
}

void HTTPSocketAsync::deliver(const std::shared_ptr<CurlEasy>& transfer, int result)
{
    mEnding.reset();
    if (mTransfer || !mRequest)
        return; // a newer request has started meanwhile
    Request& request = *mRequest;
    if (result != CURLE_OK) {
        // Set before the signal because a slot may start another request, which destroys the
        // object behind this reference.
        request.done = true;
        emit Error(this, IOException(QString::fromUtf8(curl_easy_strerror(CURLcode(result))), result));
        return;
    }
    // Stored before anything is emitted, so slots can read HTTPStatusCode and ResponseHeader.
    mStatus = int(transfer->responseCode());
    mResponseHeaders = transfer->headerData();

    // A server that asks for credentials gets them once: from the owner, else
    // from Username and Password.
    if (mStatus == 401 && !request.askedForCredentials && request.user.isEmpty()) {
        // Set before start, which carries the flag into the retry; a second 401 is then delivered
        // as an ordinary answer instead of causing a loop.
        request.askedForCredentials = true;
        QString realm = QString::fromUtf8(headerValue(mResponseHeaders, "WWW-Authenticate"));
        static const QRegularExpression realmPattern(QStringLiteral(R"re(realm\s*=\s*"([^"]*)")re"),
                                                     QRegularExpression::CaseInsensitiveOption);
        // Basic realm="Updates" gives Updates; without a quoted realm the owner gets the whole
        // header value.
        if (const QRegularExpressionMatch m = realmPattern.match(realm); m.hasMatch())
            realm = m.captured(1);
        QString name, password;
        bool answered = AuthenticationRequested && AuthenticationRequested(realm, name, password);
        // The owner's callback comes first, Username second. If neither answers, control falls
        // through and the 401 itself is delivered.
        if (!answered && !Username.isEmpty()) {
            name = Username;
            password = Password;
            answered = true;
        }
        if (answered) {
            // Copies are needed since start replaces mRequest and with it the strings request
            // refers to.
            const QString method = request.method, file = request.file;
            // start takes credentials from these members and sends the retry to mUrl, the URL
            // first asked for. The new request is not done, so a waitFor under way keeps waiting
            // within its original limit.
            mUrlUser = name;
            mUrlPassword = password;
            start(method, file);
            // The answered credentials live on in the new Request only; a later Send does not pick
            // them up from here.
            mUrlUser.clear();
            mUrlPassword.clear();
            return;
        }
    }

    // The string belongs to the curl handle, so it is copied at once. After redirects it is the
    // last URL.
    char* effective = nullptr;
    curl_easy_getinfo(transfer->handle(), CURLINFO_EFFECTIVE_URL, &effective);
    const QString answered = effective ? QString::fromUtf8(effective) : mUrl;
    request.done = true;
    // Emitted whatever the status, and without regard to AllowRedirection, so receivers have to
    // check the status themselves.
    if (!request.file.isEmpty()) {
        emit FileReceived(this, answered, mStatus, request.file);
        return;
    }
    // Kept in the request because waitFor returns it from there.
    request.body = transfer->outputData();
    handleContent(answered, mStatus, request.body, declaredCharset(headerValue(mResponseHeaders, "Content-Type")));
}

void HTTPSocketAsync::handleContent(const QString& url, int status, const QByteArray& content,
                                    const QByteArray& declared)
{
    const QString stripped = StripURLCredentials(url);
    // libcurl may already have followed the redirect. If /a was asked for and /b answered, the
    // receiver gets the URL of /b with status 302 and no body, whatever the real status was.
    if (!AllowRedirection && stripped.compare(RequestedURL, Qt::CaseInsensitive) != 0) {
        emit ContentReceived(this, stripped, 302, QByteArray(), QByteArray());
        return;
    }
    // A declared character set is passed on unchecked; only an undeclared one is tested against
    // the bytes.
    QByteArray encoding = declared;
    if (encoding.isEmpty() && isValidUtf8(content))
        encoding = "UTF-8";
    emit ContentReceived(this, stripped, status, content, encoding);
}

// Blocks the caller but keeps the event loop turning, which deliver needs as it is a queued call.
// Other events are handled too, so the caller's object can be entered again meanwhile.
QByteArray HTTPSocketAsync::waitFor(int timeoutSeconds)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Zero or a negative limit waits one second.
    limit.start(std::chrono::seconds(std::max(1, timeoutSeconds)));
    QTimer poll;
    // Reads mRequest afresh at every tick, because a credentials retry swaps in a new object while
    // the loop runs.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!mRequest || mRequest->done)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    // A transfer still present means the limit was reached. The result is then empty, as after an
    // error; a status of 0 tells both from an empty answer.
    if (mTransfer)
        Disconnect();
    return mRequest ? mRequest->body : QByteArray();
}

// ---------------------------------------------------------------------------

HTTPSSocket::HTTPSSocket(QObject* parent) : QObject(parent), mSocket(std::make_unique<HTTPSocketAsync>()) {}

HTTPSSocket::~HTTPSSocket() = default;

void HTTPSSocket::SetSecure(QString& url)
{
    mSecure = ForceSecure || url.trimmed().left(8).compare(QStringLiteral("https://"), Qt::CaseInsensitive) == 0;
    static const QRegularExpression credentials(QStringLiteral(R"(^(https?://)([^:/\x20@]+):([^:/\x20@]*)@(.*))"));
    const QRegularExpressionMatch m = credentials.match(url);
    if (m.hasMatch()) {
        Username = QUrl::fromPercentEncoding(m.captured(2).toUtf8());
        Password = QUrl::fromPercentEncoding(m.captured(3).toUtf8());
        url = m.captured(1) + m.captured(4);
    } else {
        Username.clear();
        Password.clear();
    }
}

QByteArray HTTPSSocket::Get(const QString& url, int timeoutSeconds)
{
    QString prepared = url;
    SetSecure(prepared);
    const QString user = Username, password = Password;
    // GetSync empties the socket's Username and Password but leaves this callback in place, so the
    // credentials go this way and are sent only after a 401. They are captured by value,
    // independent of later changes to the members.
    mSocket->AuthenticationRequested = [user, password](const QString&, QString& name, QString& pw) {
        if (user.isEmpty())
            return false;
        name = user;
        pw = password;
        return true;
    };
    return mSocket->GetSync(prepared, timeoutSeconds);
}

int HTTPSSocket::HTTPStatusCode() const
{
    return mSocket->HTTPStatusCode();
}

} // namespace Vude
