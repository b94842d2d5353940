/*
 * Prepares web transfers, hands them to the CurlMulti base and passes their events on as signals
 * and callbacks. AddTransfer() finds the proxy for the URL in a cache shared by all instances,
 * sets the transfer up and adds it; Perform() feeds the buffered transfers through the same path,
 * so the two call each other until the buffer is empty. The handlers put on a transfer point back
 * to this object, so they are taken off when the transfer finishes or this object is destroyed.
 */
#include "service/CurlServerComm.h"

#include "core/LogWindow.h"
#include "service/ServiceEnvironment.h"
#include "platform/SystemProxy.h"

#include <QFile>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// Reads the certificates of a PEM file and lets them go: the first reading
// of a certificate sets up the TLS library's decoders, which every
// connection's verification then finds ready.
void readCertificatesOnce(const QString& path)
{
    if (path.isEmpty())
        return;
    BIO* bio = BIO_new_file(QFile::encodeName(path).constData(), "r");
    if (!bio)
        return;
    // Reading stops at the end of the file or at the first certificate that cannot be read; those
    // before it have been handled by then.
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The key is only borrowed from the certificate and must not be freed separately.
        X509_get0_pubkey(certificate);
        X509_free(certificate);
    }
    BIO_free(bio);
    ERR_clear_error(); // the end of the file is queued as an error on this thread
}

} // namespace

CurlServerComm::CurlServerComm(QObject* parent) : CurlMulti(parent)
{
    setExtraCaFile(ServiceEnvironment::extraCaFile());
    // Whatever escapes a handler run from the event loop ends here: logged,
    // never thrown through the loop.
    setUnhandledExceptionHandler([](std::exception_ptr e) {
        QString text;
        try {
            // An exception_ptr cannot be inspected directly, so it is thrown again here to sort it
            // by type.
            std::rethrow_exception(e);
        } catch (const RuntimeException& ex) {
            text = QStringLiteral("%1 %2: %3").arg(ex.className()).arg(ex.errorNumber()).arg(ex.message());
        } catch (const std::exception& ex) {
            text = QString::fromUtf8(ex.what());
        } catch (...) {
            text = QStringLiteral("unknown exception");
        }
        LogWindow::Log(QStringLiteral("Unhandled exception in a web transfer: ") + text, QStringLiteral("curl"),
                       QStringLiteral("CurlServerComm"), QVLog::Failure);
    });
}

void CurlServerComm::PrepareAhead(std::function<void()> more)
{
    // The CA path and URL are copied into the lambda, which does not capture this object, so later
    // changes to HostURL do not reach it.
    CurlMulti::PrepareAhead([extra = extraCaFile(), url = HostURL, more = std::move(more)] {
        readCertificatesOnce(extra);
        if (!url.isEmpty())
            SystemProxy::PrepareAhead(url);
        if (more)
            more();
    });
}

CurlServerComm::ProxyCache& CurlServerComm::ProxyDict()
{
    // Keyed by the whole URL and kept until the process ends. An entry with an empty value means
    // that the URL is known to need no proxy.
    static ProxyCache cache;
    return cache;
}

void CurlServerComm::Perform()
{
    if (HostURL.isEmpty())
        throw RuntimeException(QStringLiteral("No Host URL defined."));
    setAutoPerform(true);
    // The transfer leaves the buffer before AddTransfer() runs, because that calls Perform() again
    // and must find a shorter list. The last one buffered goes first: with A, B and C waiting, C
    // is added, then B and A from the nested calls, and the outer loops find nothing left.
    while (!BufferedTransfers.isEmpty())
        AddTransfer(BufferedTransfers.takeLast());
}

bool CurlServerComm::AddTransfer(const CurlServerTransferPtr& transfer)
{
    const QString url = transfer->url();
    // Tests for the key, not for a proxy, so a stored empty value also spares the lookup.
    if (!ProxyDict().contains(url))
        getProxyConfig(url);
    if (const auto proxy = ProxyDict().value(url))
        transfer->setProxy(proxy->host, proxy->port, proxy->kind);

    transfer->setCollectOutput(true);
    transfer->setPost(true);
    // The response headers are collected apart from the body; they are never
    // written in front of it.
    transfer->setCollectHeaders(true);
    // No answer may grow without bound: a limit is checked while it arrives.
    if (transfer->maxReceiveBytes() == 0)
        transfer->setMaxReceiveBytes(AnswerLimit(transfer->tag().toString()));
    AttachHandlers(transfer);

    // Emitted before the transfer is added, so directly connected receivers can still change its
    // settings, including those made above.
    emit ConfigureTransfer(transfer);
    const bool accepted = addCurl(transfer);
    setAutoPerform(true);
    if (accepted) {
        emit AddedTransfer(transfer);
        Perform();
    } else {
        // A refusal is told twice, by the Error signal and by the false result; AddedTransfer is
        // not emitted then.
        RaiseError(transfer, RuntimeException(QStringLiteral("Could not add Transfer to Curl."), -1024));
    }
    return accepted;
}

bool CurlServerComm::AddSoapTransfer(const CurlServerTransferPtr& transfer, const QString& body,
                                     const QString& soapAction)
{
    const QString trimmed = body.trimmed();
    QStringList lines = {QStringLiteral("Content-type: text/xml;charset=\"utf-8\""), QStringLiteral("Accept: text/xml"),
                         QStringLiteral("Expect: 100-continue"),  QStringLiteral("Cache-Control: no-cache"),
                         QStringLiteral("Pragma: no-cache"),      QStringLiteral("Connection: close")};
    if (!soapAction.isEmpty())
        lines << QStringLiteral("SOAPAction: \"%1\"").arg(soapAction);
    // The length counts UTF-8 bytes, not characters: a body of 10 characters, one of them "é",
    // gives 11.
    if (!trimmed.isEmpty())
        lines << QStringLiteral("Content-length: %1").arg(trimmed.toUtf8().size());
    transfer->setHttpHeaders(lines);
    return AddTransfer(transfer);
}

void CurlServerComm::CheckPerform(QTimer* timer)
{
    if (curls().isEmpty()) {
        // The stopped timer keeps the zero interval, so a plain start() later makes its first step
        // without delay; that step then sets the pace to 25 ms while transfers remain.
        timer->setInterval(0);
        timer->stop();
    } else {
        performStep();
        timer->setInterval(25);
    }
}

QList<CurlServerTransferPtr> CurlServerComm::ConnectionsWithTag(const QString& tag)
{
    return ConnectionsWithTags({tag});
}

QList<CurlServerTransferPtr> CurlServerComm::ConnectionsWithTags(const QStringList& tags)
{
    QList<CurlServerTransferPtr> result;
    const auto all = curls();
    // Relies on the running transfers standing at the front of the list: with 5 listed and 3
    // running, only indexes 0 to 2 are examined.
    for (int i = 0; i < runningTransfers(); ++i) {
        if (i >= all.size())
            throw RuntimeException(QStringLiteral("Running count beyond the list of transfers"));
        auto transfer = std::dynamic_pointer_cast<CurlServerTransfer>(all[i]);
        if (!transfer)
            throw RuntimeException(QStringLiteral("A transfer of another kind is running"));
        // The whole tag must match, apart from case: "Login" finds "login" but not "login2".
        if (tags.contains(transfer->tag().toString(), Qt::CaseInsensitive))
            result << transfer;
    }
    return result;
}

void CurlServerComm::RaiseError(const CurlServerTransferPtr& transfer, const RuntimeException& error)
{
    emit Error(transfer, error);
}

qint64 CurlServerComm::AnswerLimit(const QString&) const
{
    // The tag makes no difference here; each transfer without its own limit gets the same one.
    return kDefaultAnswerLimit;
}

void CurlServerComm::OnCurlDebug(const CurlServerTransferPtr& transfer, int infoType, const QByteArray& data, qint64)
{
    QString kind;
    switch (infoType) {
    case 0: kind = QStringLiteral("Text"); break;
    case 1: kind = QStringLiteral("Header received"); break;
    case 2: kind = QStringLiteral("Header sent"); break;
    case 3: kind = QStringLiteral("Protocol data in"); break;
    case 4: kind = QStringLiteral("Protocol data out"); break;
    // The numbers match libcurl's curl_infotype, in which 5 and 6 are raw TLS data; those and
    // unknown values emit no signal.
    default: return;
    }
    emit CurlDebug(transfer, kind, QString::fromUtf8(data).trimmed());
}

bool CurlServerComm::OnCurlProgress(const CurlServerTransferPtr& transfer, qint64 downloadTotal, qint64 downloadNow,
                                    qint64 uploadTotal, qint64 uploadNow, double percent)
{
    // Without a CurlProgress callback the answer is false.
    return CurlProgress ? CurlProgress(transfer, downloadTotal, downloadNow, uploadTotal, uploadNow, percent) : false;
}

int CurlServerComm::OnCurlSeek(const CurlServerTransferPtr&, qint64 offset, int origin)
{
    QString text;
    switch (origin) {
    case SEEK_SET: text = QStringLiteral("Origin Set"); break;
    case SEEK_CUR: text = QStringLiteral("Origin Current"); break;
    case SEEK_END: text = QStringLiteral("Origin End"); break;
    default: text = QStringLiteral("Origin Unknown"); break;
    }
    return CurlSeek ? CurlSeek(text, offset) : 0;
}

void CurlServerComm::AttachHandlers(const CurlServerTransferPtr& transfer)
{
    // The transfer stores these handlers, so a shared pointer captured in them would keep the
    // transfer alive forever. The captured this is not guarded in that way, hence
    // DetachHandlers().
    const std::weak_ptr<CurlServerTransfer> weak = transfer;
    transfer->setProgressHandler([this, weak](qint64 dt, qint64 dn, qint64 ut, qint64 un, double percent) {
        return OnCurlProgress(weak.lock(), dt, dn, ut, un, percent);
    });
    transfer->setDebugHandler(
        [this, weak](int type, const QByteArray& data) { OnCurlDebug(weak.lock(), type, data, data.size()); });
    transfer->setSeekHandler([this, weak](qint64 offset, int origin) { return OnCurlSeek(weak.lock(), offset, origin); });
}

CurlServerComm::~CurlServerComm()
{
    // The base class removes the running transfers after this, and libcurl
    // reports their progress once more as it does; the handlers reach into
    // this object, which is gone by then (and a transfer held elsewhere
    // would keep them).
    for (const auto& curl : curls())
        DetachHandlers(std::dynamic_pointer_cast<CurlServerTransfer>(curl));
}

void CurlServerComm::DetachHandlers(const CurlServerTransferPtr& transfer)
{
    // Callers pass the result of a dynamic cast, which is null for a transfer of another class.
    if (!transfer)
        return;
    transfer->setProgressHandler(nullptr);
    transfer->setDebugHandler(nullptr);
    transfer->setSeekHandler(nullptr);
}

void CurlServerComm::Event_TransferFinished(const CurlServerTransferPtr& transfer, int result, int remaining)
{
    // Detached before the signal, so a receiver that keeps the transfer holds no handlers leading
    // back here.
    DetachHandlers(transfer);
    emit TransferFinished(transfer, result, remaining);
}

void CurlServerComm::Event_TransfersFinished()
{
    // Switched off before the signal: a receiver that adds a transfer turns it on again, and that
    // must be the last word.
    if (runningTransfers() == 0)
        setAutoPerform(false);
    emit TransfersFinished();
}

void CurlServerComm::getProxyConfig(const QString& url)
{
    const SystemProxy::Answer answer = SystemProxy::proxiesForUrl(url);
    // Nothing is cached in this case, so the next transfer to the URL asks the system again.
    if (!answer || answer->isEmpty())
        return;
    ProxyCache& cache = ProxyDict();
    for (const ProxyEntry& entry : *answer) {
        if (entry.type == ProxyEntry::Type::None || entry.type == ProxyEntry::Type::AutoConfigurationUrl) {
            // A direct entry never replaces a proxy already found: an HTTP entry for port 8080
            // followed by None leaves the HTTP proxy in the cache.
            if (!cache.contains(url))
                cache.insert(url, std::nullopt);
            continue;
        }
        if (entry.host.isEmpty() || entry.port == 0)
            continue;
        // A SOCKS proxy is spoken to as SOCKS; every other kind as HTTP.
        const auto kind = entry.type == ProxyEntry::Type::Socks ? CurlEasy::ProxyKind::Socks5 : CurlEasy::ProxyKind::Http;
        cache.insert(url, ProxySetting{entry.host, entry.port, kind});
        emit GotProxy(url, entry.host, entry.port);
    }
}

void CurlServerComm::transferFinished(const std::shared_ptr<CurlEasy>& transfer, int result, int remaining)
{
    Event_TransferFinished(std::dynamic_pointer_cast<CurlServerTransfer>(transfer), result, remaining);
}

void CurlServerComm::transfersFinished()
{
    Event_TransfersFinished();
}
