/*
 * Answers which proxies apply to a URL, through an installed resolver or else through a module
 * loaded on first use. Two pieces of state are shared between threads: the resolver, guarded by a
 * mutex, and the module, filled in once. A failed load is logged once and not tried again, so
 * later system lookups give no answer.
 */
#include "platform/SystemProxy.h"

#include "base/LogSink.h"
#include "platform/ProgramModules.h"
#include "platform/proxy/SystemProxyModule.h"

#include <QMutex>
#include <QUrl>

#include <mutex>

namespace {
QMutex& resolverMutex()
{
    static QMutex mutex;
    return mutex;
}

// Callers must hold resolverMutex() while they use the reference.
SystemProxy::Resolver& installedResolver()
{
    static SystemProxy::Resolver resolver;
    return resolver;
}
// The system lookup lives in a module of its own (proxy/SystemProxyQuery.cpp)
// so that Qt Network is not loaded with the program.
struct QueryModule {
    SystemProxyModule* query = nullptr;
    QString error;
};

QueryModule loadQueryModule()
{
    QueryModule module;
    module.query = ProgramModules::Load<SystemProxyModule>(QStringLiteral("libVorelSystemProxy.so"), &module.error);
    if (module.query)
        return module;
    LogSink::Write(QStringLiteral("The system's proxy settings cannot be read, connections go direct: ") + module.error,
                   QStringLiteral("Network"), QStringLiteral("SystemProxy"), LogSink::Level::Warning);
    return module;
}

const QueryModule& queryModule()
{
    static std::once_flag once;
    static QueryModule module;
    // Concurrent first callers wait here until the load is done; after that the module is never
    // written, so it is read without a lock.
    std::call_once(once, [] { module = loadQueryModule(); });
    return module;
}

} // namespace

SystemProxy::Answer SystemProxy::proxiesForUrl(const QString& url)
{
    // Copied under the lock but called outside it, so a slow resolver does not block
    // setResolver(), and one that calls setResolver() itself does not deadlock.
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
    const QueryModule& module = queryModule();
    if (!module.query)
        return std::nullopt;
    QList<ProxyEntry> entries;
    if (!module.query->Query(url, &entries))
        return std::nullopt;
    return entries;
}

void SystemProxy::PrepareAhead(const QString& url)
{
    systemProxiesForUrl(url);
}

QString SystemProxy::ModuleError()
{
    return queryModule().error;
}
