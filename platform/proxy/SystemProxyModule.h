#pragma once
// The system proxy lookup's module (proxy/SystemProxyQuery.cpp): Qt Network,
// and what it stands on (Kerberos, libproxy), load with it when the program
// first looks up a proxy, instead of with the program. The program
// (SystemProxy.h) and the module share this header.
#include <QList>
#include <QObject>
#include <QString>
#include <QtPlugin>

// One proxy the system names, as the module reports it.
struct ProxyEntry {
    enum class Type { None, AutoConfigurationUrl, AutoConfigurationScript, Http, Https, Socks, Ftp };
    Type type = Type::None;
    QString host;
    int port = 0;
};

class SystemProxyModule {
public:
    virtual ~SystemProxyModule() = default;
    // The system's proxies for `url`, in the order to try; false when the
    // system names none. Any thread.
    virtual bool Query(const QString& url, QList<ProxyEntry>* entries) = 0;
};

#define VorelSystemProxyModule_iid "com.morv.kivVorel.SystemProxyModule/1"
Q_DECLARE_INTERFACE(SystemProxyModule, VorelSystemProxyModule_iid)
