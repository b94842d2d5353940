#include "platform/SystemProxy.h"

#include <QMutex>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

namespace {
QMutex& resolverMutex()
{
    static QMutex mutex;
    return mutex;
}

SystemProxy::Resolver& installedResolver()
{
    static SystemProxy::Resolver resolver;
    return resolver;
}
} // namespace

SystemProxy::Answer SystemProxy::proxiesForUrl(const QString& url)
{
    Resolver resolver;
    {
        QMutexLocker lock(&resolverMutex());
        resolver = installedResolver();
    }
    return resolver ? resolver(url) : systemProxiesForUrl(url);
}

void SystemProxy::setResolver(Resolver resolver)
{
    QMutexLocker lock(&resolverMutex());
    installedResolver() = std::move(resolver);
}

SystemProxy::Answer SystemProxy::systemProxiesForUrl(const QString& url)
{
    const QUrl parsed(url);
    if (url.isEmpty() || !parsed.isValid() || parsed.scheme().isEmpty())
        return std::nullopt;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(parsed));
    if (proxies.isEmpty())
        return std::nullopt;
    QList<ProxyEntry> entries;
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
        entries << e;
    }
    return entries;
}
