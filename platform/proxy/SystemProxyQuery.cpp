// The module that asks Qt Network for the system's proxies (SystemProxy.cpp
// loads it with the first lookup).
#include "platform/proxy/SystemProxyModule.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

class SystemProxyPlugin : public QObject, public SystemProxyModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VorelSystemProxyModule_iid)
    Q_INTERFACES(SystemProxyModule)
public:
    // Appends to entries without clearing it, so whatever the caller left in the list stays in
    // front. True means that Qt gave at least one answer, not that a proxy is among them.
    bool Query(const QString& url, QList<ProxyEntry>* entries) override
    {
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(url)));
        if (proxies.isEmpty())
            return false;
        for (const QNetworkProxy& p : proxies) {
            ProxyEntry e;
            switch (p.type()) {
            case QNetworkProxy::Socks5Proxy:
                e.type = ProxyEntry::Type::Socks;
                break;
            case QNetworkProxy::HttpProxy:
            // Tunnelling and caching HTTP proxies differ only inside Qt; the caller gets one kind
            // for both.
            case QNetworkProxy::HttpCachingProxy:
                e.type = ProxyEntry::Type::Http;
                break;
            case QNetworkProxy::FtpCachingProxy:
                e.type = ProxyEntry::Type::Ftp;
                break;
            default:
                // Qt's NoProxy, a direct connection, ends here. The entry is still appended, with
                // an empty host and port 0, so it keeps its place in the order.
                e.type = ProxyEntry::Type::None;
                break;
            }
            if (e.type != ProxyEntry::Type::None) {
                e.host = p.hostName();
                e.port = p.port();
            }
            *entries << e;
        }
        return true;
    }
};

#include "SystemProxyQuery.moc"
