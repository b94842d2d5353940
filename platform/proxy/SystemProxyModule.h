#pragma once
// The system proxy lookup's module (proxy/SystemProxyQuery.cpp): Qt Network,
// and what it stands on (Kerberos, libproxy), load with it when the program
// first looks up a proxy, instead of with the program. The program and the
// module share this header.
#include "platform/SystemProxy.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtPlugin>

class SystemProxyModule {
public:
    virtual ~SystemProxyModule() = default;
    // The system's proxies for `url`, in the order to try; false when the
    // system names none. Any thread.
    virtual bool Query(const QString& url, QList<ProxyEntry>* entries) = 0;
};

#define VorelSystemProxyModule_iid "com.morv.kivVorel.SystemProxyModule/1"
Q_DECLARE_INTERFACE(SystemProxyModule, VorelSystemProxyModule_iid)
