// The module that asks Qt Network for the system's proxies. Qt Network and
// what it stands on (Kerberos, libproxy) load with it, when the program first
// looks up a proxy, instead of with the program (SystemProxy.cpp).
#include "platform/SystemProxy.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

extern "C" __attribute__((visibility("default"))) bool vorelSystemProxies(const QString& url,
                                                                           QList<ProxyEntry>* entries)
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
        case QNetworkProxy::HttpCachingProxy:
            e.type = ProxyEntry::Type::Http;
            break;
        case QNetworkProxy::FtpCachingProxy:
            e.type = ProxyEntry::Type::Ftp;
            break;
        default:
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
