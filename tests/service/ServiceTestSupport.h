#pragma once
// The web-service client against the fake service, with every event it
// raises written down in order.
#include "ClosedPort.h"
#include "tools/quenta-fake/EventWait.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "service/kivQuentaAPI.h"

#include "core/LogWindow.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace vtest {

// The client with its inner steps reachable, and a queue that can refuse.
class TestAPI : public kivQuentaAPI {
public:
    using kivQuentaAPI::kivQuentaAPI;
    using CurlServerComm::Event_TransfersFinished;
    using CurlServerComm::getProxyConfig;
    using kivQuentaAPI::EncryptionKey;
    using kivQuentaAPI::makeCallURL;
    using kivQuentaAPI::SendRequest;
    using kivQuentaAPI::SqlDateTime;

    bool refuse = false;
    bool addCurl(const std::shared_ptr<CurlEasy>& transfer) override
    {
        return refuse ? false : kivQuentaAPI::addCurl(transfer);
    }
};

QString describe(const RuntimeException& e);

// Writes down the client's events as texts, in the order they come.
struct EventLog {
    explicit EventLog(kivQuentaAPI& api);
    QStringList events;
    QList<CurlServerTransferPtr> added;
    QList<vorelNews> news;
    QJsonObject version;
    QJsonValue data;
    int count(const QString& prefix) const;
};

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest();
    ~ServiceTest() override;

    // Waits for n finished transfers, then lets deferred events run.
    void waitForFinished(int n = 1);
    // Runs the event loop once more, for deferred calls.
    static void settle();
    // The lines the fake received for the only request of an action.
    QList<QByteArray> receivedLines(const QString& action) const;
    QStringList logged(QVLog::LogLevel level) const;

    static const QByteArray kSecret;
    static QDateTime fixedTime() { return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)); }

    quentafake::QuentaFake fake{{kSecret, "updater", "update-pass", false, 0}};
    TestAPI api;
    EventLog log{api};
    QList<QVLog> logs;
};

} // namespace vtest
