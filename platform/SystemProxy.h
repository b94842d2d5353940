#pragma once
// The proxies that the system's network settings name for a URL, in the
// system's order of preference. The lookup can be replaced (tests install a
// fixed answer), so the code that applies the answer is testable without
// touching the machine's settings.
#include "platform/proxy/SystemProxyModule.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class SystemProxy {
public:
    // No list: the URL is empty or unusable, or the system gave nothing.
    using Answer = std::optional<QList<ProxyEntry>>;
    using Resolver = std::function<Answer(const QString& url)>;

    // Asks the installed resolver, or the system when none is installed.
    static Answer proxiesForUrl(const QString& url);
    // An empty resolver restores the system lookup.
    static void setResolver(Resolver resolver);
    // The system's answer through Qt's proxy query, which a module of its
    // own makes, loaded with the first lookup.
    static Answer systemProxiesForUrl(const QString& url);
    // Loads the module and asks it once for the URL, answer unused, so
    // that the first lookup finds Qt Network and the system's proxy
    // settings read; for a thread other than the one that will look up.
    static void PrepareAhead(const QString& url);
    // Why the module is not usable (empty when it is); loads it first.
    static QString ModuleError();
};
