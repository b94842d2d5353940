#pragma once
// The updater's HTTP connections on our libcurl multi layer.
//
// Every request is prepared the same way before it leaves: the server's
// certificate is checked, nothing may come from a cache, and the URL asked
// for is remembered without any user name and password. Credentials never
// travel in a URL: when one carries them they are taken out and sent as
// HTTP authentication, which libcurl gives to the requested host only, over
// https only. Redirects are followed over https only.
//
// A request gets a connect time-out and a low-speed limit of 60 seconds
// each. An answer that announces its length has the deadline that follows
// from it (the layer's own, see CurlEasy::setSizeDeadline), so a download
// that trickles ends; one that moves at a useful pace is never cut off.
#include "platform/Clock.h"
#include "platform/RuntimeException.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class CurlEasy;

namespace Vude {

class HTTPSocketAsync : public QObject {
    Q_OBJECT
public:
    explicit HTTPSocketAsync(QObject* parent = nullptr);
    ~HTTPSocketAsync() override;

    // When false, content that arrives from another URL than RequestedURL
    // is reported as a redirection (status 302, no content).
    bool AllowRedirection = false;
    // Given to a server that asks for credentials when the owner's
    // AuthenticationRequested does not answer. Every Get empties them.
    QString Username;
    QString Password;
    // The URL of the latest request, without credentials.
    QString RequestedURL;

    // The owner's answer to a server that asks for credentials: true when
    // it has filled name and password.
    std::function<bool(const QString& realm, QString& name, QString& password)> AuthenticationRequested;

    // GET, answer as ContentReceived.
    virtual void Get(const QString& url, bool allowRedirect);
    // GET with the body written into file, answer as FileReceived.
    virtual void Get(const QString& url, const QString& file, bool allowRedirect);
    // The same, waiting at most timeout seconds (runs a local event loop).
    virtual void GetSync(const QString& url, const QString& file, int timeoutSeconds);
    virtual QByteArray GetSync(const QString& url, int timeoutSeconds);
    // Other methods, as prepared by the last SetSecure.
    void Send(const QString& method, const QString& url);
    void Send(const QString& method, const QString& url, const QString& file);
    void SendSync(const QString& method, const QString& url, const QString& file, int timeoutSeconds);
    QByteArray SendSync(const QString& method, const QString& url, int timeoutSeconds);

    // Prepares the next request for url (see the class comment) and gives
    // back the URL the request goes to.
    void SetSecure(QString& url);
    // Drops the request under way, if any; no event follows for it.
    void Disconnect();

    void ClearRequestHeaders() { mHeaders.clear(); }
    void SetRequestHeader(const QString& name, const QString& value);
    QString RequestHeader(const QString& name) const;
    QString ResponseHeader(const QString& name) const;
    // Status of the last answer (0 before one).
    int HTTPStatusCode() const { return mStatus; }
    bool IsRunning() const;

    // Whether the connection follows redirects by itself (on by default).
    void SetFollowRedirects(bool on) { mFollow = on; }

    // Tests: an extra CA file to trust (default: the service's setting) and
    // the clock of the low-speed limit and the progress pacing.
    static void SetExtraCaFile(const QString& path);
    static void SetClock(Clock* clock);
    // The clock of this connection's time-outs, deadline and progress
    // pacing, in place of the one above.
    void SetConnectionClock(Clock& clock) { mClock = &clock; }

    // Progress events come at most this often (the last one always comes).
    static constexpr std::chrono::milliseconds kProgressInterval{100};
    static constexpr std::chrono::seconds kTimeout{60};
    // The most an answer may bring: into memory (notes, pictures, the update
    // information) and into a file (an update archive). Beyond it the
    // request ends with an error and nothing of the answer is kept.
    static constexpr qint64 kMaxContentBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxFileBytes = 1024LL * 1024 * 1024;

signals:
    // An answer of Get(url, allowRedirect): the URL that answered (without
    // credentials), its status and body. encoding: the body's character set
    // as the server declared it, "UTF-8" for undeclared valid UTF-8, else
    // empty.
    void ContentReceived(Vude::HTTPSocketAsync* socket, const QString& url, int status, const QByteArray& content,
                         const QByteArray& encoding);
    void FileReceived(Vude::HTTPSocketAsync* socket, const QString& url, int status, const QString& file);
    void ReceivingProgressed(Vude::HTTPSocketAsync* socket, qint64 received, qint64 total, const QByteArray& data);
    // A request that ended without an answer (no connection, time-out,
    // refused certificate or protocol).
    void Error(Vude::HTTPSocketAsync* socket, const RuntimeException& error);

private:
    class Multi;
    struct Request;
    void start(const QString& method, const QString& file);
    void finished(const std::shared_ptr<CurlEasy>& transfer, int result);
    void deliver(const std::shared_ptr<CurlEasy>& transfer, int result);
    QByteArray waitFor(int timeoutSeconds);
    void handleContent(const QString& url, int status, const QByteArray& content, const QByteArray& declared);

    std::unique_ptr<Multi> mMulti;
    std::shared_ptr<CurlEasy> mTransfer;
    // The transfer that has ended and whose end deliver() has yet to report:
    // its progress posted before the end still counts.
    std::weak_ptr<CurlEasy> mEnding;
    std::unique_ptr<Request> mRequest;
    QStringList mHeaders;
    QByteArray mResponseHeaders;
    QString mUrl;          // where the prepared request goes (no credentials)
    QString mUrlUser;      // credentials taken out of the URL
    QString mUrlPassword;
    bool mFollow = true;
    int mStatus = 0;
    Clock* mClock = nullptr;
};

// The synchronous HTTP socket of the older check road. Nothing in the
// program uses it; it is kept thin: TLS is chosen from the URL's scheme
// (or forced), credentials are taken out of the URL.
class HTTPSSocket : public QObject {
    Q_OBJECT
public:
    explicit HTTPSSocket(QObject* parent = nullptr);
    ~HTTPSSocket() override;

    bool ForceSecure = false;
    QString Username;
    QString Password;
    bool Secure() const { return mSecure; }
    int Port() const { return mSecure ? 443 : 80; }

    // Chooses TLS and the port and takes credentials out of url.
    void SetSecure(QString& url);
    // GET waiting at most timeout seconds; the body. Plain http is refused.
    QByteArray Get(const QString& url, int timeoutSeconds);
    int HTTPStatusCode() const;

private:
    std::unique_ptr<HTTPSocketAsync> mSocket;
    bool mSecure = false;
};

} // namespace Vude
