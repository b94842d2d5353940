/*
 * Runs an HTTPS service on a loopback port, on a thread of its own, that answers requests, records
 * them with the problems found in them, and misbehaves on demand. The fake object is used from the
 * caller's thread, the nested Server lives on the service thread, and both share one State guarded
 * by its mutex. A request goes from its socket through process(), which cuts it out of the
 * connection's buffer, to answer(), which picks a redirect, a file or a JSON answer; the reply
 * then goes out at once, late, in pieces or not at all. Work on the server object itself is passed
 * over by runOnServerThread(). start() must run before the base URL carries the real port.
 */
#include "tools/quenta-fake/QuentaFake.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tools/quenta-fake/FakeFiles.h"
#include "tools/quenta-fake/TestCertificates.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quentafake {

namespace {

// What follows this prefix is the action: "/admin/common/news" gives "news". A path that is
// neither a redirect nor a file and lacks the prefix gets a 404.
const QByteArray kServicePrefix = "/admin/common/";

// Runs fn on the server's thread and returns once it has run. Qt's event
// only wakes the server thread; the call itself (fn and the caller's values)
// is handed over through a standard mutex, both ways, so a thread checker
// sees the caller's writes happen before fn runs and fn's before the caller
// goes on. The event's function captures nothing for the same reason.
struct ServerCall {
    // The queue below is shared by every fake in the process, so an entry names the thread that
    // has to run it.
    QThread* thread;
    // Borrowed from the caller, who stays blocked in runOnServerThread() until done is set; the
    // pointer is not valid beyond that.
    const std::function<void()>* fn;
    // Read and written under gCallsMutex.
    bool done = false;
};
std::mutex gCallsMutex;
std::condition_variable gCallRan;
std::deque<ServerCall*> gCalls;

// Must be called from a thread other than the server's, while the server thread's event loop runs:
// the caller blocks until the queued event has been handled, so a call from the server thread
// would wait for itself. Because of that wait, fn may capture the caller's locals by reference.
void runOnServerThread(QObject* server, const std::function<void()>& fn)
{
    ServerCall call{server->thread(), &fn};
    {
        // The entry has to be in the queue before the event is posted, or the event could run
        // first and find nothing to do.
        std::lock_guard lock(gCallsMutex);
        gCalls.push_back(&call);
    }
    QMetaObject::invokeMethod(
        server,
        [] {
            ServerCall* mine = nullptr;
            {
                std::lock_guard lock(gCallsMutex);
                // Takes the oldest entry for this thread. Entries and events come in equal
                // numbers, so with two callers at once an event may run the other caller's
                // function, but both get run.
                const auto it = std::find_if(gCalls.begin(), gCalls.end(),
                                             [](ServerCall* c) { return c->thread == QThread::currentThread(); });
                if (it == gCalls.end())
                    return;
                mine = *it;
                gCalls.erase(it);
            }
            (*mine->fn)();
            // The lock was free while fn ran, so other threads could queue calls meanwhile. Once
            // done is set and this lock is released the caller may return and its ServerCall is
            // gone: nothing may touch mine after this block.
            std::lock_guard lock(gCallsMutex);
            mine->done = true;
            gCallRan.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(gCallsMutex);
    // The condition variable is shared by all callers, so a wake-up may be meant for another one;
    // the predicate sends this caller back to waiting until its own call has run.
    gCallRan.wait(lock, [&] { return call.done; });
}

// Lines libcurl writes by itself; everything else the program added.
bool isTransportHeader(const QByteArray& name)
{
    // Kept in lower case because the name looked up is lowered first; an entry with a capital
    // letter would not match.
    static const QList<QByteArray> names = {"host", "accept", "content-length", "content-type", "expect",
                                            "user-agent", "authorization", "proxy-authorization",
                                            "transfer-encoding", "connection", "accept-encoding"};
    return names.contains(name.trimmed().toLower());
}

// An action missing from this list is answered with code 404 even when setAnswer() holds an answer
// for it, so a new action has to be entered here first.
const QStringList& knownActions()
{
    static const QStringList actions = {
        "news", "notice_list", "program_library", "check_program_library", "check_firmware",
        "add_favorites", "add_run_counter", "add_install_quick_pack", "error_feedback",
        "checkLocalizations", "edit_categories", "edit_programs", "add_search_logs", "add_program_name"};
    return actions;
}

QByteArray reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    // setFile() accepts other statuses too; they go out with this neutral phrase.
    default: return "Status";
    }
}

} // namespace

// Compares names without regard to case and returns the first match when a header is repeated. An
// absent header and one with an empty value both give an empty array; hasHeader() tells them
// apart.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Keeps the lines in the order they arrived and unchanged, since checkSigning() judges both the
// order and the exact spelling.
QList<QByteArray> RecordedRequest::ownHeaderLines() const
{
    QList<QByteArray> out;
    for (const QByteArray& line : headerLines) {
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or starting with one, has no name to look up and is kept, so
        // that the checks get to see it.
        if (colon > 0 && isTransportHeader(line.left(colon)))
            continue;
        out << line;
    }
    return out;
}

// ---------------------------------------------------------------------------

struct QuentaFake::State {
    // Held for every access once the service thread runs. It is not recursive: code that holds it
    // must not call a method that takes it again.
    mutable QMutex mutex;
    QByteArray secret;
    QString user, password;
    // Filled in by start(), when the port is known; answers with "{{BASE}}" get it put in as they
    // are made.
    QString baseUrl;
    std::chrono::milliseconds latency{0};
    std::chrono::milliseconds slowDelay{30000};
    std::chrono::milliseconds trickleInterval{5000};
    // Counts the timer ticks of trickled replies, one byte per tick.
    qint64 trickled = 0;
    qint64 oversizeBytes = 8 * 1024 * 1024;
    qint64 oversizePiece = 16 * 1024;
    std::chrono::milliseconds oversizePause{1};
    // Keyed by action. The entry under the null string is the general fault: it applies to files,
    // and to actions that have no fault of their own.
    QHash<QString, Fault> faults;
    QHash<QString, QByteArray> answers;
    struct File {
        QByteArray content;
        // These defaults are what the short setFile() relies on: it gives just the content and
        // needsAuth.
        bool needsAuth = true;
        int status = 200;
        QByteArray contentType = "application/octet-stream";
    };
    QHash<QString, File> files;
    QHash<QString, QString> redirects;
    QSet<QString> streamed; // files sent in chunks, without a length
    QHash<QString, std::function<QStringList(const RecordedRequest&)>> checks;
    // A request is recorded when its answer is made, not when it is sent, so one whose answer is
    // delayed or held back is already in the list.
    QList<RecordedRequest> requests;
    int connections = 0;
    bool holding = false;
    // The number of answers waiting in Server::mHeld, kept here so that heldAnswers() can read it
    // without going to the server thread.
    int held = 0;
};

namespace {

// A body made while it is sent: a JSON answer of exactly `total` bytes
// (head, blanks, tail), written as the socket takes it, in pieces with a
// pause after each when it streams without a length.
struct StreamedBody {
    // 0 means that the reply has no streamed body and goes out whole from Reply::body.
    qint64 total = 0;
    qint64 piece = 64 * 1024;
    std::chrono::milliseconds pause{0};
    // A body already made, sent in pieces as the socket takes them (in place
    // of the JSON filler): a large answer is not copied whole into the socket.
    QByteArray source;
};

// Bodies larger than this go out in pieces, as a server sends a large file.
constexpr qsizetype kPumpedBodyFrom = 1024 * 1024;

// What answer() decides and process() carries out. When several fields are set, silent comes
// first, then the delay, then drop, then a streamed body, then the trickle, and last the plain
// write of everything.
struct Reply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QByteArray> extraHeaders;
    bool drop = false;
    bool chunked = false;
    StreamedBody stream;
    bool silent = false;
    std::optional<std::chrono::milliseconds> trickle; // the time between two bytes
    bool trickleBodyOnly = false;                     // the head goes out at once
    std::chrono::milliseconds delay{0};
};

// Writes a streamed body into its socket. Lives as the socket's child, so it
// ends with the connection; calls done once the whole body has gone.
class BodyPump : public QObject {
public:
    // Both signals are needed because pump() counts plain and encrypted bytes still waiting: a
    // fall in either may make room for the next piece. With this object as their context, the
    // connections end when it is deleted.
    BodyPump(QSslSocket* socket, StreamedBody body, bool chunked, std::function<void()> done)
        : QObject(socket), mSocket(socket), mBody(body), mChunked(chunked), mDone(std::move(done))
    {
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] { pump(); });
        connect(socket, &QSslSocket::bytesWritten, this, [this] { pump(); });
    }

    void pump()
    {
        static const QByteArray head = R"({"code":200,"message":"success","data":[)";
        static const QByteArray tail = "]}";
        // Little is buffered at a time: the body is never held whole.
        constexpr qint64 kBuffered = 256 * 1024;
        if (mSocket->state() != QAbstractSocket::ConnectedState)
            return; // the client went away: the rest is never made
        // Stops at 256 KiB waiting in the socket and goes on when a signal reports progress. The
        // limit is tested before a piece is added, so the buffer may pass it by one piece.
        while (!mWaiting && mSent < mBody.total
               && mSocket->bytesToWrite() + mSocket->encryptedBytesToWrite() < kBuffered) {
            const qint64 n = std::min(mBody.piece, mBody.total - mSent);
            // A made body's piece is read in place: the socket copies what
            // it is given before write() returns.
            QByteArray bytes = mBody.source.isEmpty()
                                   ? QByteArray(n, ' ')
                                   : QByteArray::fromRawData(mBody.source.constData() + mSent, n);
            // Skipped for a made body: changing a byte there would detach the raw view and copy
            // the piece.
            for (qint64 i = 0; mBody.source.isEmpty() && i < n; ++i) {
                // The position in the whole body decides the byte, so head and tail come out right
                // however the pieces are cut. For a total of 64, bytes 0 to 39 are the head, 40 to
                // 61 blanks and 62 to 63 the tail.
                const qint64 at = mSent + i;
                if (at < head.size())
                    bytes[i] = head[at];
                else if (at >= mBody.total - tail.size())
                    bytes[i] = tail[at - (mBody.total - tail.size())];
            }
            mSent += n;
            // A chunk carries its size in hexadecimal: 16 KiB goes out as "4000", line break,
            // data, line break.
            mSocket->write(mChunked ? QByteArray::number(n, 16) + "\r\n" + bytes + "\r\n" : bytes);
            if (mBody.pause.count() > 0) {
                // Ends the loop and makes pump() calls from the socket's signals do nothing until
                // the pause is over; otherwise a fast client would cancel the pause.
                mWaiting = true;
                QTimer::singleShot(mBody.pause, this, [this] {
                    mWaiting = false;
                    pump();
                });
            }
        }
        // With a pause set, the end too waits for the pause after the last piece. mFinished is
        // needed because deleteLater() takes effect later: the closing chunk raises further write
        // signals, and pump() would otherwise finish twice.
        if (mSent == mBody.total && !mWaiting && !mFinished) {
            mFinished = true;
            if (mChunked)
                mSocket->write("0\r\n\r\n");
            // The body has been handed to the socket by now but may still be in its buffer; a
            // following answer queues up behind it.
            mDone();
            deleteLater();
        }
    }

private:
    QSslSocket* mSocket;
    StreamedBody mBody;
    bool mChunked;
    std::function<void()> mDone;
    qint64 mSent = 0;
    bool mWaiting = false;
    bool mFinished = false;
};

// Needs the two signing lines to be the first ones the program added, in this order. Without them
// it returns at once, as the steps below index both lines; otherwise it reports a bad time and a
// wrong key independently.
QStringList checkSigning(const RecordedRequest& r, const QByteArray& secret)
{
    QStringList problems;
    const QList<QByteArray> own = r.ownHeaderLines();
    if (own.size() < 2 || !own[0].startsWith("times: ") || !own[1].startsWith("secret_key: ")) {
        problems << QStringLiteral("the first two own header lines are not \"times\" and \"secret_key\"");
        return problems;
    }
    // 7 and 12 are the lengths of "times: " and "secret_key: ".
    const QByteArray times = own[0].mid(7);
    const QByteArray key = own[1].mid(12);
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    // The pattern fixes the shape, the conversion rejects dates that do not exist: "2024-02-30
    // 10:00:00" passes the first and fails the second.
    if (!form.match(QString::fromLatin1(times)).hasMatch()
        || !QDateTime::fromString(QString::fromLatin1(times), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
        problems << QStringLiteral("\"times\" is not a date and time: %1").arg(QString::fromLatin1(times));
    // signingKey() gives lower-case hexadecimal, so the same digest in capitals counts as wrong.
    if (key != QuentaFake::signingKey(secret, times))
        problems << QStringLiteral("\"secret_key\" does not match \"times\"");
    return problems;
}

// Compares the whole header value, including the spelling of "Basic"; a missing header reads as
// empty and does not match.
bool authorised(const RecordedRequest& r, const QString& user, const QString& password)
{
    const QByteArray expected = "Basic " + (user + u':' + password).toUtf8().toBase64();
    return r.header("Authorization") == expected;
}

} // namespace

// The server side: lives on the fake's thread.
class QuentaFake::Server : public QTcpServer {
public:
    Server(std::shared_ptr<State> state, QSslConfiguration tls) : mState(std::move(state)), mTls(std::move(tls)) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // A child of the server, which is how stopListening() finds the open connections. It is
        // not handed to QTcpServer's pending list; the server reads it itself.
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        {
            QMutexLocker lock(&mState->mutex);
            // Counted before the TLS handshake, so a client that refuses the certificate counts as
            // a connection too.
            ++mState->connections;
        }
        socket->setSslConfiguration(mTls);
        // The state of one connection: bytes not yet used, whether a request is being answered,
        // and whether "100 Continue" has gone out for the current one. Shared pointers, because
        // delayed and held answers keep them beyond this call.
        auto buffer = std::make_shared<QByteArray>();
        auto busy = std::make_shared<bool>(false);
        auto continued = std::make_shared<bool>(false);
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Covers failed handshakes as well, where no request is ever read.
        QObject::connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            socket->abort();
            socket->deleteLater();
        });
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer, busy, continued] {
            buffer->append(socket->readAll());
            process(socket, buffer, busy, continued);
        });
        socket->startServerEncryption();
    }

public:
    // Sends the answers held back so far (on the server's thread).
    void releaseHeld()
    {
        // The list is emptied before anything is sent, because sending can process the
        // connection's next request and so reach sendOrHold() again while this loop runs. mHeld
        // needs no lock: it is used on the server's thread alone.
        const QList<std::function<void()>> held = std::exchange(mHeld, {});
        {
            QMutexLocker lock(&mState->mutex);
            mState->held = 0;
        }
        for (const auto& send : held)
            send();
    }

private:
    // Sends now, or keeps the answer while answers are held back.
    void sendOrHold(const std::function<void()>& send)
    {
        {
            QMutexLocker lock(&mState->mutex);
            if (mState->holding) {
                ++mState->held;
                mHeld << send;
                return;
            }
        }
        // Outside the lock: send() may go on to process() and answer(), which takes the same
        // mutex.
        send();
    }

    // Takes requests from the buffer one at a time. busy stays set from the moment a request is
    // cut out until its answer is written, so requests sent ahead wait in the buffer and are
    // answered in order. It is called for new data and again after an answer.
    void process(QSslSocket* socket, const std::shared_ptr<QByteArray>& buffer, const std::shared_ptr<bool>& busy,
                 const std::shared_ptr<bool>& continued)
    {
        while (!*busy) {
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The blank line that ends the head is not included, so the last element is the last
            // header line.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            RecordedRequest r;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.target = first.value(1);
            // "/admin/common/news?x=1" gives the path "/admin/common/news"; target keeps the
            // query.
            r.path = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
            qint64 length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                QByteArray line = lines[i];
                if (line.endsWith('\r'))
                    line.chop(1);
                // headerLines keeps the line as sent, for checks of spelling and order; headers
                // holds the trimmed name and value for lookups.
                r.headerLines << line;
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            // A missing or unreadable length gives 0, that is, a request without a body.
            length = r.header("Content-Length").toLongLong();
            // Nothing has been removed from the buffer yet, so the head is parsed again when more
            // data arrive.
            if (buffer->size() < end + 4 + length) {
                // A client that announces "Expect: 100-continue" may hold back its body until told
                // to go on. The flag limits the line to one per request, although this point is
                // reached again with each part of the body.
                if (!*continued && r.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
                    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                    *continued = true;
                }
                return;
            }
            r.body = buffer->mid(end + 4, length);
            // Removes this request alone; what follows belongs to the next one.
            buffer->remove(0, end + 4 + length);
            *continued = false;
            *busy = true;
            Reply reply = answer(r);
            // A large body is moved, not copied, into the stream, and BodyPump sends it in pieces.
            // Chunked and trickled replies are left out, since they have their own way of being
            // written.
            if (!reply.chunked && !reply.trickle && reply.stream.total == 0 && reply.body.size() > kPumpedBodyFrom) {
                reply.stream.total = reply.body.size();
                reply.stream.source = std::exchange(reply.body, QByteArray());
            }
            // The answer may go out long after this call, when the client has left and the socket
            // is deleted; the guard then reads as null and the answer is dropped.
            QPointer<QSslSocket> guard(socket);
            auto send = [this, guard, reply, buffer, busy, continued] {
                if (!guard)
                    return;
                if (reply.drop) {
                    // busy stays set here, so the loop in process() ends instead of reading on
                    // from a socket that is going away.
                    guard->abort();
                    guard->deleteLater();
                    return;
                }
                const QByteArray wire = wireBytes(reply);
                if (reply.stream.total > 0) {
                    // The head only: the body is made while it is sent.
                    guard->write(wire);
                    // busy is cleared before process() is called, otherwise its loop would not
                    // start on the next request.
                    auto* pump = new BodyPump(guard, reply.stream, reply.chunked, [this, guard, buffer, busy, continued] {
                        *busy = false;
                        if (guard)
                            process(guard, buffer, busy, continued);
                    });
                    pump->pump();
                    return;
                }
                if (reply.trickle) {
                    qsizetype head = 0;
                    if (reply.trickleBodyOnly) {
                        // The head includes its blank line; what is left for trickle() is the
                        // body.
                        head = wire.indexOf("\r\n\r\n") + 4;
                        guard->write(wire.left(head));
                    }
                    trickle(guard, wire.mid(head), *reply.trickle, [this, guard, buffer, busy, continued] {
                        *busy = false;
                        process(guard, buffer, busy, continued);
                    });
                    return;
                }
                guard->write(wire);
                *busy = false;
                process(guard, buffer, busy, continued);
            };
            if (reply.silent)
                return; // busy for good: the connection stays open without an answer
            // The delay comes before the question whether answers are held, so a delayed answer
            // counts as held once its delay has passed. The socket is the timer's context: if it
            // goes, the answer goes with it.
            if (reply.delay.count() > 0)
                QTimer::singleShot(reply.delay, socket, [this, send] { sendOrHold(send); });
            else
                sendOrHold(send);
        }
    }

    // The answer as it goes on the wire: status line, headers, body.
    static QByteArray wireBytes(const Reply& reply)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        const qint64 length = reply.stream.total > 0 ? reply.stream.total : reply.body.size();
        // Either a length or chunks, as HTTP/1.1 needs one of them to find the end of the body on
        // a connection that stays open.
        if (reply.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        for (const QByteArray& h : reply.extraHeaders)
            head += h + "\r\n";
        head += "\r\n";
        if (reply.stream.total > 0)
            return head; // a streamed body follows by itself
        if (!reply.chunked)
            return head + reply.body;
        // Splits a made body into chunks of 64 KiB with sizes in hexadecimal: 150,000 bytes become
        // chunks of "10000", "10000" and "49f0", and the zero chunk after them ends the body.
        for (qsizetype at = 0; at < reply.body.size(); at += 65536) {
            const QByteArray chunk = reply.body.mid(at, 65536);
            head += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        return head + "0\r\n\r\n";
    }

    // Writes the bytes one at a time, `interval` apart, then runs done;
    // stops with the connection.
    void trickle(QSslSocket* socket, const QByteArray& bytes, std::chrono::milliseconds interval,
                 std::function<void()> done)
    {
        // A child of the socket, so the timer ends with it. The first byte goes out after one
        // interval, not at once.
        auto* timer = new QTimer(socket);
        auto at = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer, bytes, at, done] {
            socket->write(bytes.mid(*at, 1));
            {
                QMutexLocker lock(&mState->mutex);
                ++mState->trickled;
            }
            if (++*at < bytes.size())
                return;
            timer->deleteLater();
            done();
        });
        timer->start(interval);
    }

    // Tries redirects first, then files, then the service's actions, so a redirect hides a file of
    // the same path. The lock is held throughout; the functions called from here, including checks
    // set by setRequestCheck(), must not call methods that lock it.
    Reply answer(RecordedRequest& r)
    {
        QMutexLocker lock(&mState->mutex);
        Reply reply;
        reply.delay = mState->latency;
        const QString path = QString::fromUtf8(r.path);

        if (auto it = mState->redirects.constFind(path); it != mState->redirects.constEnd()) {
            reply.status = 302;
            reply.contentType = "text/plain";
            // "{{HTTPBASE}}": the same host and port with the scheme http.
            QString location = *it;
            location.replace(QStringLiteral("{{HTTPBASE}}"), QStringLiteral("http") + mState->baseUrl.mid(5));
            location.replace(QStringLiteral("{{BASE}}"), mState->baseUrl);
            reply.extraHeaders << "Location: " + location.toUtf8();
            // Redirects ask for no credentials and take no fault; the general latency still
            // applies.
            mState->requests << r;
            return reply;
        }

        if (auto it = mState->files.constFind(path); it != mState->files.constEnd()) {
            if (it->needsAuth && !authorised(r, mState->user, mState->password)) {
                r.problems << QStringLiteral("missing or wrong credentials");
                reply.status = 401;
                reply.extraHeaders << "WWW-Authenticate: Basic realm=\"vorel\"";
                reply.contentType = "text/plain";
                reply.body = "Unauthorized";
            } else {
                reply.status = it->status;
                reply.contentType = it->contentType;
                reply.body = it->content;
                reply.chunked = mState->streamed.contains(path);
            }
            // Only the general fault reaches files, and false keeps faults that replace a JSON
            // body from touching their content. Delays, drops, trickles, silence and oversize do
            // apply.
            applyFault(reply, mState->faults.value(QString(), Fault::None), QString(), false);
            mState->requests << r;
            return reply;
        }

        if (!r.path.startsWith(kServicePrefix)) {
            r.problems << QStringLiteral("unknown path %1").arg(path);
            reply.status = 404;
            reply.contentType = "text/plain";
            reply.body = "Not Found";
            mState->requests << r;
            return reply;
        }

        r.action = QString::fromUtf8(r.path.mid(kServicePrefix.size()));
        if (r.method != "POST")
            r.problems << QStringLiteral("method %1 instead of POST").arg(QString::fromLatin1(r.method));
        // Problems are gathered, not answered one by one, so a record shows everything wrong with
        // a request.
        r.problems << checkSigning(r, mState->secret);
        if (auto check = mState->checks.value(r.action))
            r.problems << check(r);

        // An unknown action is told so even when its signing is wrong too. Both refusals travel
        // with HTTP status 200; the code is in the JSON.
        if (!knownActions().contains(r.action)) {
            r.problems << QStringLiteral("unknown action %1").arg(r.action);
            reply.body = R"({"code":404,"message":"Unknown action"})";
        } else if (!r.problems.isEmpty()) {
            reply.body = R"({"code":403,"message":"Request check failed"})";
        } else {
            // An answer set by the caller wins over the built-in ones, including the comparison of
            // firmware versions.
            if (mState->answers.contains(r.action))
                reply.body = mState->answers.value(r.action);
            else if (r.action == u"check_firmware")
                reply.body = firmwareCheckAnswer(r.header("firmware_version"));
            else
                reply.body = defaultAnswer(r.action);
        }
        if (reply.body.contains("{{BASE}}")) // else not copied: an answer may be large
            reply.body.replace("{{BASE}}", mState->baseUrl.toUtf8());
        // None for an action counts as no entry, so it falls back to the general fault: setting
        // None does not exempt an action from it.
        Fault fault = mState->faults.value(r.action, Fault::None);
        if (fault == Fault::None)
            fault = mState->faults.value(QString(), Fault::None);
        // Applied last, so a fault also replaces an answer set by the caller or a refusal.
        applyFault(reply, fault, r.action, true);
        mState->requests << r;
        return reply;
    }

    void applyFault(Reply& reply, Fault fault, const QString& action, bool service)
    {
        switch (fault) {
        case Fault::None:
            break;
        case Fault::Slow:
            // Added to the latency, not put in its place.
            reply.delay += mState->slowDelay;
            break;
        case Fault::Drop:
            reply.drop = true;
            break;
        case Fault::Trickle:
        case Fault::TrickleBody:
            reply.trickle = mState->trickleInterval;
            reply.trickleBodyOnly = fault == Fault::TrickleBody;
            break;
        case Fault::Silence:
            reply.silent = true;
            break;
        case Fault::Oversize:
        case Fault::OversizeStream:
            // Resets what answer() chose, so the large body goes out as a plain success even where
            // a 401 was due.
            reply.status = 200;
            reply.contentType = "application/json";
            reply.body.clear();
            // The filler's head and tail take 42 bytes; a smaller total would cut into them, so 64
            // is the least.
            reply.stream.total = std::max<qint64>(mState->oversizeBytes, 64);
            reply.chunked = fault == Fault::OversizeStream;
            if (reply.chunked) {
                reply.stream.piece = std::max<qint64>(1, mState->oversizePiece);
                reply.stream.pause = mState->oversizePause;
            }
            break;
        default:
            // The remaining faults differ in the JSON alone, so they mean nothing for a file.
            if (service)
                reply.body = faultAnswer(fault, action);
            break;
        }
    }

    std::shared_ptr<State> mState;
    QSslConfiguration mTls;
    // Answers held back, in the order they became ready; releaseHeld() sends them in that order.
    QList<std::function<void()>> mHeld;
};

// ---------------------------------------------------------------------------

QuentaFake::QuentaFake(Options options) : mOptions(std::move(options)), mState(std::make_shared<State>())
{
    // No lock is needed in the constructor, as the service thread starts at its end.
    mState->secret = mOptions.secret;
    mState->user = mOptions.updateUser;
    mState->password = mOptions.updatePassword;
    mState->files.insert(QString::fromLatin1(kUpdateInformationPath),
                          {QByteArray("VUDE 00\n[]\n"), true});
    const auto& downloads = firmware::downloads();
    for (auto it = downloads.constBegin(); it != downloads.constEnd(); ++it)
        mState->files.insert(it.key(), {it.value(), true});
    // Listing the path here makes answer() send that file in chunks; its content was stored with
    // the other downloads above.
    mState->streamed.insert(QString::fromLatin1(firmware::kOversizeStreamPath));
    for (const website::Page& page : website::kPages)
        mState->files.insert(QString::fromLatin1(page.path), {website::page(page), false, 200, "text/html; charset=utf-8"});
    mState->redirects.insert(QString::fromLatin1(firmware::kRedirectHttpsPath),
                              QStringLiteral("{{BASE}}") + QLatin1String(firmware::kPlainPath));
    mState->redirects.insert(QString::fromLatin1(firmware::kRedirectHttpPath),
                              QStringLiteral("{{HTTPBASE}}") + QLatin1String(firmware::kPlainPath));

    const CertificateSet trusted = makeCertificateSet(QStringLiteral("kivVorel test authority"));
    // caPem() and caFile() give out this authority in both cases. With untrustedCertificate the
    // server's certificate comes from the other set, so a client that trusts this authority alone
    // refuses the connection.
    mCaPem = trusted.caCertPem;
    const CertificateSet served = mOptions.untrustedCertificate
                                      ? makeCertificateSet(QStringLiteral("kivVorel untrusted authority"))
                                      : trusted;

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain({QSslCertificate(served.serverCertPem, QSsl::Pem)});
    tls.setPrivateKey(QSslKey(served.serverKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
    // The server does not ask the client for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);

    mDir = std::make_unique<QTemporaryDir>();
    writeCaFile(caFile());

    mThread = std::make_unique<QThread>();
    mThread->setObjectName(QStringLiteral("quenta-fake"));
    mServer = new Server(mState, tls);
    // A server without a parent may be moved; its sockets and timers are created later, on the new
    // thread. It does not listen until start().
    mServer->moveToThread(mThread.get());
    mThread->start();
}

QuentaFake::~QuentaFake()
{
    Server* server = mServer;
    // The server goes on its own thread, where its sockets and timers live, and before quit(),
    // because the call needs the event loop to be running.
    runOnServerThread(server, [server] { delete server; });
    mThread->quit();
    mThread->wait();
}

// Returns false when the port cannot be opened. With port 0 the system picks a free one, so the
// real number is read back after listen().
bool QuentaFake::start()
{
    bool ok = false;
    quint16 port = 0;
    Server* server = mServer;
    const quint16 wanted = mOptions.port;
    runOnServerThread(server, [server, wanted, &ok, &port] {
        ok = server->listen(QHostAddress::LocalHost, wanted);
        port = server->serverPort();
    });
    mPort = port;
    QMutexLocker lock(&mState->mutex);
    // baseUrl() reads mPort without locking, so it can be called under the lock.
    mState->baseUrl = baseUrl();
    return ok;
}

void QuentaFake::stopListening()
{
    Server* server = mServer;
    runOnServerThread(server, [server] {
        // close() ends listening but leaves accepted connections open, hence the loop below.
        server->close();
        // A service that goes down takes its open connections with it.
        for (QSslSocket* socket : server->findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly)) {
            socket->abort();
            socket->deleteLater();
        }
    });
}

bool QuentaFake::resumeListening()
{
    bool ok = false;
    Server* server = mServer;
    const quint16 port = mPort;
    runOnServerThread(server, [server, port, &ok] {
        // Takes the port of the first start, so URLs given out earlier work again. A server that
        // is already listening counts as success.
        ok = server->isListening() || server->listen(QHostAddress::LocalHost, port);
    });
    return ok;
}

bool QuentaFake::isListening() const
{
    bool listening = false;
    Server* server = mServer;
    runOnServerThread(server, [server, &listening] { listening = server->isListening(); });
    return listening;
}

quint16 QuentaFake::port() const
{
    return mPort;
}

QString QuentaFake::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(mPort);
}

QByteArray QuentaFake::caPem() const
{
    return mCaPem;
}

QString QuentaFake::caFile() const
{
    // Lies in the fake's temporary directory, which is removed with the fake: the path is of no
    // use after that.
    return mDir->filePath(QStringLiteral("quenta-fake-ca.pem"));
}

bool QuentaFake::writeCaFile(const QString& path) const
{
    QFile f(path);
    // A short write counts as failure too, not just a file that cannot be opened.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(mCaPem) == mCaPem.size();
}

void QuentaFake::setLatency(std::chrono::milliseconds latency)
{
    QMutexLocker lock(&mState->mutex);
    mState->latency = latency;
}

void QuentaFake::holdAnswers()
{
    QMutexLocker lock(&mState->mutex);
    mState->holding = true;
}

void QuentaFake::releaseAnswers()
{
    {
        QMutexLocker lock(&mState->mutex);
        // Cleared before the held answers are sent. The other way round, an answer that became
        // ready in between would be kept with nobody left to release it.
        mState->holding = false;
    }
    Server* server = mServer;
    runOnServerThread(server, [server] { server->releaseHeld(); });
}

int QuentaFake::heldAnswers() const
{
    QMutexLocker lock(&mState->mutex);
    // Answers still in their delay are not counted, nor are silenced ones.
    return mState->held;
}

void QuentaFake::setSlowDelay(std::chrono::milliseconds delay)
{
    QMutexLocker lock(&mState->mutex);
    mState->slowDelay = delay;
}

void QuentaFake::setTrickleInterval(std::chrono::milliseconds interval)
{
    QMutexLocker lock(&mState->mutex);
    mState->trickleInterval = interval;
}

qint64 QuentaFake::trickledBytes() const
{
    QMutexLocker lock(&mState->mutex);
    return mState->trickled;
}

void QuentaFake::setOversize(qint64 bytes, qint64 piece, std::chrono::milliseconds pause)
{
    QMutexLocker lock(&mState->mutex);
    mState->oversizeBytes = bytes;
    mState->oversizePiece = piece;
    mState->oversizePause = pause;
}

void QuentaFake::setFault(const QString& action, Fault fault)
{
    QMutexLocker lock(&mState->mutex);
    mState->faults.insert(action, fault);
}

void QuentaFake::clearFaults()
{
    QMutexLocker lock(&mState->mutex);
    mState->faults.clear();
}

void QuentaFake::setAnswer(const QString& action, const QByteArray& json)
{
    QMutexLocker lock(&mState->mutex);
    mState->answers.insert(action, json);
}

void QuentaFake::setFile(const QString& path, const QByteArray& content, bool needsAuth)
{
    QMutexLocker lock(&mState->mutex);
    mState->files.insert(path, {content, needsAuth});
}

void QuentaFake::setFile(const QString& path, const QByteArray& content, int status, const QByteArray& contentType,
                         bool needsAuth)
{
    QMutexLocker lock(&mState->mutex);
    mState->files.insert(path, {content, needsAuth, status, contentType});
}

// Builds "VUDE ", the signature in hexadecimal, a line break and the body. The faults spoil one
// part each; the signature matches the body as passed in, except for BadSignature.
QByteArray QuentaFake::updatePacket(const QByteArray& body, ManifestFault fault) const
{
    QByteArray signedBody = body;
    if (fault == ManifestFault::BadSignature)
        signedBody += ' ';
    QByteArray sent = body;
    if (fault == ManifestFault::CrLfBody) {
        // Existing CRLF pairs are first reduced to LF, or the second step would turn them into CR
        // CR LF: "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n". The signature still covers the
        // body without this change.
        sent.replace("\r\n", "\n");
        sent.replace("\n", "\r\n");
    }
    const QByteArray signature = signManifest(signedBody, mSigningKey).toHex();
    switch (fault) {
    case ManifestFault::LowerCaseMarker:
        return "vude " + signature + '\n' + sent;
    case ManifestFault::TextBeforeMarker:
        return "<!-- served by the fake -->\nVUDE " + signature + '\n' + sent;
    case ManifestFault::NoLineBreak:
        return "VUDE " + signature;
    case ManifestFault::Empty:
        return QByteArray();
    default:
        return "VUDE " + signature + '\n' + sent;
    }
}

void QuentaFake::setSignedManifest(const QByteArray& body, ManifestFault fault, int status)
{
    setFile(QString::fromLatin1(kUpdateInformationPath), updatePacket(body, fault), status, "text/plain", true);
}

// Returns the raw signature, or an empty array when the key cannot be read or signing fails; a
// packet made from that has nothing after its marker.
QByteArray QuentaFake::signManifest(const QByteArray& body, const QByteArray& privateKeyPem)
{
    // The BIO reads the PEM text in place, so privateKeyPem has to outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key)
        return QByteArray();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    // The first EVP_DigestSign call, without an output buffer, just reports the largest size a
    // signature can have.
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(body.constData()),
                       size_t(body.size())) != 1)
        return QByteArray();
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(body.constData()), size_t(body.size())) != 1)
        return QByteArray();
    // The second call sets length to the bytes really written, which for some key types is less
    // than the size reported before.
    signature.truncate(qsizetype(length));
    return signature;
}

// location may contain "{{BASE}}" or "{{HTTPBASE}}". They are filled in when the redirect is
// answered, so it can be set before start() has fixed the port.
void QuentaFake::setRedirect(const QString& path, const QString& location)
{
    QMutexLocker lock(&mState->mutex);
    mState->redirects.insert(path, location);
}

void QuentaFake::checkReports()
{
    for (const char* action : {"error_feedback", "add_run_counter", "add_favorites", "add_program_name"})
        setRequestCheck(QString::fromLatin1(action), checkReport);
}

// The check runs on the server's thread with the state locked: it must not call methods of the
// fake that lock, and what it shares with the caller needs its own protection. One check is kept
// per action; a later one replaces it.
void QuentaFake::setRequestCheck(const QString& action, std::function<QStringList(const RecordedRequest&)> check)
{
    QMutexLocker lock(&mState->mutex);
    mState->checks.insert(action, std::move(check));
}

QList<RecordedRequest> QuentaFake::requests() const
{
    // A list of the caller's own: a copy sharing the recorded list's data
    // would be detached on the caller's thread while the service's thread
    // appends to it.
    QMutexLocker lock(&mState->mutex);
    return QList<RecordedRequest>(mState->requests.cbegin(), mState->requests.cend());
}

// Requests for files, redirects and unknown paths have no action set, so they do not turn up under
// an action's name.
QList<RecordedRequest> QuentaFake::requests(const QString& action) const
{
    QMutexLocker lock(&mState->mutex);
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : std::as_const(mState->requests)) {
        if (r.action == action)
            out << r;
    }
    return out;
}

void QuentaFake::clearRequests()
{
    QMutexLocker lock(&mState->mutex);
    mState->requests.clear();
}

int QuentaFake::connectionCount() const
{
    QMutexLocker lock(&mState->mutex);
    return mState->connections;
}

// The lower-case hexadecimal MD5 of the secret followed directly by the time text, 32 characters;
// checkSigning() compares against it.
QByteArray QuentaFake::signingKey(const QByteArray& secret, const QByteArray& times)
{
    return QCryptographicHash::hash(secret + times, QCryptographicHash::Md5).toHex();
}

QByteArray QuentaFake::firmwareCheckAnswer(const QByteArray& deviceVersion)
{
    // Versions are decimal numbers ("2.14" is newer than "2.1"); a device at
    // or past the offered version is told it is up to date.
    bool readable = false;
    const double device = deviceVersion.toDouble(&readable);
    // A request without a "firmware_version" header arrives here as an empty array, which is no
    // number, so it is offered the firmware like an old device.
    if (!readable || device < kOfferedFirmware)
        return defaultAnswer(QStringLiteral("check_firmware"));
    return R"({"code":200,"message":"success","status":"error","firmware_version":")" + deviceVersion
           + R"(","description":"","firmware_url":""})";
}

QByteArray QuentaFake::defaultAnswer(const QString& action)
{
    if (action == u"news")
        return R"({"code":200,"message":"success","data":[)"
               R"({"newstext":"Firmware 2.1 is available","delete":false,"valid_from":"2024-01-01 00:00:00",)"
               R"("valid_until":"2030-12-31 23:59:59","localeIdentifier":"en_US"},)"
               R"({"newstext":"Willkommen","delete":false,"valid_from":"","valid_until":null,"localeIdentifier":"de_DE"}]})";
    if (action == u"notice_list")
        return R"({"code":200,"message":"success","data":[{"notice":"Maintenance on Sunday"}]})";
    if (action == u"check_program_library")
        return R"({"code":200,"message":"success","str":"","db_version":"13","programs":"3,5,8",)"
               R"("categories":"1,2","quick_pack":"8,3","description":"Spring library","isLive":true,"isLiveForBeta":false})";
    if (action == u"program_library")
        return R"({"code":200,"message":"success","data":{"version":"13","categories":[],"programs":[],"quick_packs":[]}})";
    if (action == u"check_firmware")
        return R"({"code":200,"message":"success","status":"success","firmware_version":"2.1",)"
               R"("description":"Faster start","firmware_url":"{{BASE}}/files/firmware/vorel-2.1.bin","firmware_info":null})";
    if (action == u"checkLocalizations")
        return R"({"code":200,"message":"success","localization_version":3,"data":[{"id":1,"text":"Schlaf"}]})";
    if (action == u"edit_categories")
        return R"({"code":200,"message":"success","CategorylD":"17"})";
    if (action == u"edit_programs")
        return R"({"code":200,"message":"success","program_id":"42"})";
    // Known actions without a case above get a bare success.
    if (knownActions().contains(action))
        return R"({"code":200,"message":"success"})";
    return R"({"code":404,"message":"Unknown action"})";
}

void QuentaFake::serveSampleLibrary(const QByteArray& key, const QByteArray& iv)
{
    // Replaces the answer set for "program_library" before; the key and iv must be the ones the
    // program deciphers with.
    setAnswer(QStringLiteral("program_library"), libraryAnswer(sampleLibrary(), key, iv));
}

QuentaFake::LibraryContent QuentaFake::sampleLibrary()
{
    LibraryContent c;
    c.categories = {{1, QStringLiteral("Sleep")}, {2, QStringLiteral("Energy")}};
    // The fields are id, category id, name and frequencies: programs 3 and 5 belong to "Sleep", 8
    // and 9 to "Energy". The list of program 8 ends with a comma, so a reader meets an empty last
    // item.
    c.programs = {{3, 1, QStringLiteral("Deep Sleep"), "1.5,2.25,3"},
                  {5, 1, QStringLiteral("Nap"), "7.83,10"},
                  {8, 2, QStringLiteral("Morning"), "432,528,"},
                  {9, 2, QStringLiteral("Focus"), "14,40"}};
    return c;
}

// AES-256 in CBC mode with OpenSSL's default padding, then Base64. A key that is not 32 bytes or
// an iv that is not 16 gives an empty result.
QByteArray QuentaFake::encipherFrequencies(const QByteArray& plain, const QByteArray& key, const QByteArray& iv)
{
    if (key.size() != 32 || iv.size() != 16)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so 16 more is enough: "1.5,2.25,3" has 10 bytes, becomes 16 and
    // then 24 Base64 characters.
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int n = 0, last = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.constData());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData()))
               != 1
        || EVP_EncryptUpdate(ctx.get(), o, &n, in, int(plain.size())) != 1 || EVP_EncryptFinal_ex(ctx.get(), o + n, &last) != 1)
        return {};
    // The first call writes the full blocks and the final one the padded rest behind them; their
    // sum is the real size.
    out.truncate(n + last);
    return out.toBase64();
}

// A program's frequencies go into "program" enciphered; with a wrong key or iv size that field is
// an empty text while the rest of the answer stays intact.
QByteArray QuentaFake::libraryAnswer(const LibraryContent& content, const QByteArray& key, const QByteArray& iv)
{
    QJsonArray groups, programs;
    for (const auto& [id, name] : content.categories)
        groups.append(QJsonObject{{"id", id}, {"programs_classify_name", name}});
    for (const LibraryProgram& p : content.programs)
        programs.append(QJsonObject{{"id", p.id},
                                    {"program_name", p.name},
                                    {"des", p.name + QStringLiteral(" description")},
                                    {"group_id", p.groupId},
                                    {"dwell", 40},
                                    {"OriginalName", p.name},
                                    {"program", QString::fromLatin1(encipherFrequencies(p.frequencies, key, iv))}});
    const QJsonObject answer{{"code", 200},
                             {"message", "success"},
                             {"data", QJsonObject{{"group_program", groups}, {"program", programs}}}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QByteArray QuentaFake::libraryVersionAnswer(qint64 version, const QString& description, const QList<qint64>& programs,
                                            bool isLive, bool isLiveForBeta)
{
    QStringList ids;
    // The ids travel as one text: 3, 5 and 8 become "3,5,8", and an empty list becomes an empty
    // text. The version is sent as text too.
    for (qint64 id : programs)
        ids << QString::number(id);
    const QJsonObject answer{{"code", 200},
                             {"message", "success"},
                             {"db_version", QString::number(version)},
                             {"programs", ids.join(QLatin1Char(','))},
                             {"categories", ""},
                             {"quick_pack", ""},
                             {"description", description},
                             {"isLive", isLive},
                             {"isLiveForBeta", isLiveForBeta}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QByteArray QuentaFake::faultAnswer(Fault fault, const QString& action)
{
    switch (fault) {
    case Fault::Code500:
        return R"({"code":500,"message":"Internal failure of the service"})";
    case Fault::NoCode:
        return R"({"message":"no code in this answer","data":{}})";
    case Fault::NotJson:
        return "<html><body>502 Bad Gateway</body></html>";
    case Fault::WrongTypes:
        // Keeps the shape of a normal answer but puts "x" among the ids and a text where a truth
        // value belongs, so a reader gets past the code before it meets the wrong types.
        if (action == u"check_program_library")
            return R"({"code":200,"db_version":"13","programs":"3,x,8","isLive":"maybe"})";
        return R"({"code":200,"message":"success","data":"a text where a node belongs"})";
    default:
        // Faults that act on the sending and not on the content leave the usual answer as it is.
        return defaultAnswer(action);
    }
}

} // namespace quentafake
