#pragma once
// The transfer queue of the web-service client: prepares each transfer it is
// given (system proxy, answer collection, POST, its progress, debug and seek
// handlers), runs it on the multi interface from the event loop and turns
// the layer's callbacks into events of its own. Main thread only.
#include "platform/CurlMulti.h"
#include "service/CurlServerTransfer.h"
#include "platform/RuntimeException.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

using CurlServerTransferPtr = std::shared_ptr<CurlServerTransfer>;

class CurlServerComm : public CurlMulti {
    Q_OBJECT
public:
    // A proxy as the cache keeps it.
    struct ProxySetting {
        QString host;
        int port = 0;
        CurlEasy::ProxyKind kind = CurlEasy::ProxyKind::Http;
    };
    // URL -> proxy; an entry without a value: the system named no proxy.
    using ProxyCache = QHash<QString, std::optional<ProxySetting>>;

    explicit CurlServerComm(QObject* parent = nullptr);
    ~CurlServerComm() override;

    // Base URL of the web service (scheme and host, no path).
    QString HostURL;
    // Transfers held back until the next Perform, which adds them last first.
    QList<CurlServerTransferPtr> BufferedTransfers;

    // The proxy cache shared by every instance; it lasts until the process ends.
    static ProxyCache& ProxyDict();

    // Readies the first transfer's set-up on a thread (see CurlMulti): with
    // it the extra CA file is read once, and the system's proxy lookup for
    // HostURL made ready; then `more` runs on that thread.
    void PrepareAhead(std::function<void()> more = {});

    // Checks HostURL (throws "No Host URL defined." without it), switches
    // automatic perform on and adds the buffered transfers.
    virtual void Perform();
    // Prepares and offers a transfer (its URL already set); false when the
    // multi interface refused it (then Error has been raised with -1024).
    virtual bool AddTransfer(const CurlServerTransferPtr& transfer);
    // Sets the SOAP header lines, then adds the transfer.
    virtual bool AddSoapTransfer(const CurlServerTransferPtr& transfer, const QString& body, const QString& soapAction);
    // One polling step of a timer-driven mode.
    virtual void CheckPerform(QTimer* timer);
    // Running transfers whose tag equals the text (case ignored).
    virtual QList<CurlServerTransferPtr> ConnectionsWithTag(const QString& tag);
    virtual QList<CurlServerTransferPtr> ConnectionsWithTags(const QStringList& tags);
    // Raises Error with both arguments unchanged.
    virtual void RaiseError(const CurlServerTransferPtr& transfer, const RuntimeException& error);

    // The most bytes an answer may bring, by the transfer's tag. AddTransfer
    // gives it to every transfer that has no limit of its own; an answer
    // beyond it ends the transfer with CURLE_FILESIZE_EXCEEDED and nothing
    // of it is kept.
    virtual qint64 AnswerLimit(const QString& tag) const;
    static constexpr qint64 kDefaultAnswerLimit = 4 * 1024 * 1024;

    // Events that answer a value. Without a handler progress answers false
    // (go on) and seek answers 0.
    std::function<bool(const CurlServerTransferPtr&, qint64 downloadTotal, qint64 downloadNow, qint64 uploadTotal,
                       qint64 uploadNow, double percent)>
        CurlProgress;
    std::function<int(const QString& origin, qint64 offset)> CurlSeek;

    // The handlers attached to every transfer (the layer calls them).
    void OnCurlDebug(const CurlServerTransferPtr& transfer, int infoType, const QByteArray& data, qint64 size);
    bool OnCurlProgress(const CurlServerTransferPtr& transfer, qint64 downloadTotal, qint64 downloadNow,
                        qint64 uploadTotal, qint64 uploadNow, double percent);
    int OnCurlSeek(const CurlServerTransferPtr& transfer, qint64 offset, int origin);

signals:
    void AddedTransfer(const CurlServerTransferPtr& transfer);
    void ConfigureTransfer(const CurlServerTransferPtr& transfer);
    void CurlDebug(const CurlServerTransferPtr& transfer, const QString& kind, const QString& text);
    void Error(const CurlServerTransferPtr& transfer, const RuntimeException& error);
    void GotProxy(const QString& url, const QString& host, int port);
    void TransferFinished(const CurlServerTransferPtr& transfer, int result, int remaining);
    void TransfersFinished();

protected:
    // A transfer has ended: detach its handlers and raise TransferFinished.
    virtual void Event_TransferFinished(const CurlServerTransferPtr& transfer, int result, int remaining);
    // The multi interface's transfers have ended.
    virtual void Event_TransfersFinished();
    // Asks the system for the proxies of a URL and fills the cache.
    void getProxyConfig(const QString& url);
    void AttachHandlers(const CurlServerTransferPtr& transfer);
    void DetachHandlers(const CurlServerTransferPtr& transfer);

    void transferFinished(const std::shared_ptr<CurlEasy>& transfer, int result, int remaining) override;
    void transfersFinished() override;
};
