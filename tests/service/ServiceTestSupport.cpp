/*
 * Runs the web-service client against a fake server and turns its signals into a list of texts. A
 * test calls the client, waits until enough transfers have finished, then compares the texts, the
 * kept payloads and the header lines the server received. The fixture fixes the clock and the
 * secret, so the signing lines can be predicted.
 */
#include "ServiceTestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace vtest {

const QByteArray ServiceTest::kSecret = "test-secret";

QString describe(const RuntimeException& e)
{
    return QStringLiteral("%1 %2 %3").arg(e.className()).arg(e.errorNumber()).arg(e.message());
}

// The lambdas hold this object's address, so a log must not be copied or moved once it is
// connected.
EventLog::EventLog(kivQuentaAPI& api)
{
    auto note = [this](const QString& text) { events << text; };
    // Adds no text, so a comparison of the whole event list sees results and not the sending.
    QObject::connect(&api, &CurlServerComm::AddedTransfer, [this](const CurlServerTransferPtr& t) { added << t; });
    QObject::connect(&api, &CurlServerComm::Error, [note](const CurlServerTransferPtr&, const RuntimeException& e) {
        note("Error " + describe(e));
    });
    QObject::connect(&api, &CurlServerComm::TransferFinished,
                     [note](const CurlServerTransferPtr&, int result, int) { note(QStringLiteral("TransferFinished %1").arg(result)); });
    QObject::connect(&api, &kivQuentaAPI::GotNews, [this, note](const QList<vorelNews>& items) {
        news = items;
        note(QStringLiteral("GotNews %1").arg(items.size()));
    });
    QObject::connect(&api, &kivQuentaAPI::DatabaseVersion, [this, note](const QJsonObject& node) {
        version = node;
        note("DatabaseVersion");
    });
    QObject::connect(&api, &kivQuentaAPI::NewDatabaseContent, [this, note](const JsonNode& d) {
        data = d.Whole();
        note("NewDatabaseContent");
    });
    QObject::connect(&api, &kivQuentaAPI::CategoryEdit,
                     [note](qint64 ref, qint64 id) { note(QStringLiteral("CategoryEdit %1 %2").arg(ref).arg(id)); });
    QObject::connect(&api, &kivQuentaAPI::ProgramEdit,
                     [note](qint64 ref, qint64 id) { note(QStringLiteral("ProgramEdit %1 %2").arg(ref).arg(id)); });
    const auto translated = [this, note](const char* name) {
        return [this, note, name](qint64 v, const QJsonValue& d) {
            data = d;
            note(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(v));
        };
    };
    QObject::connect(&api, &kivQuentaAPI::TranslatedCategories, translated("TranslatedCategories"));
    QObject::connect(&api, &kivQuentaAPI::TranslatedPrograms, translated("TranslatedPrograms"));
    QObject::connect(&api, &kivQuentaAPI::TranslatedNews, translated("TranslatedNews"));
    QObject::connect(&api, &kivQuentaAPI::SentRuntimes, [note] { note("SentRuntimes"); });
    QObject::connect(&api, &kivQuentaAPI::SentLog, [note] { note("SentLog"); });
    QObject::connect(&api, &kivQuentaAPI::ExceptionOccurred, [note](const RuntimeException& e, const QString& where) {
        note("ExceptionOccurred " + describe(e) + " at " + where);
    });
}

// A prefix match: "TransferFinished" counts finished transfers whatever their result code.
int EventLog::count(const QString& prefix) const
{
    int n = 0;
    for (const QString& e : events)
        n += e.startsWith(prefix) ? 1 : 0;
    return n;
}

ServiceTest::ServiceTest()
{
    LogWindow::SetCapture([this](const QVLog& entry) { logs << entry; });
    // Started first, since the client takes its address and certificate file from the running
    // server.
    EXPECT_TRUE(fake.start());
    api.HostURL = fake.baseUrl();
    api.setExtraCaFile(fake.caFile());
    api.SetSharedSecretSource([] { return SecureText(kSecret); });
    api.SetCurrentTimeSource([] { return fixedTime(); });
}

ServiceTest::~ServiceTest()
{
    // The capture writes to this fixture's list, so it must go before the members do.
    LogWindow::SetCapture(nullptr);
}

// n is the total since the fixture was built, not a number of further transfers: a second wait
// passes 2.
void ServiceTest::waitForFinished(int n)
{
    EXPECT_TRUE(quentafake::waitUntil([&] { return log.count("TransferFinished") >= n; }));
    settle();
}

void ServiceTest::settle()
{
    // Calls queued while the first pass runs get their turn in the second.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

QList<QByteArray> ServiceTest::receivedLines(const QString& action) const
{
    const auto requests = fake.requests(action);
    EXPECT_EQ(requests.size(), 1) << qPrintable(action);
    // EXPECT does not stop the function, so the empty case needs its own exit before requests[0].
    if (requests.isEmpty())
        return {};
    EXPECT_TRUE(requests[0].problems.isEmpty()) << qPrintable(requests[0].problems.join("; "));
    return requests[0].ownHeaderLines();
}

QStringList ServiceTest::logged(QVLog::LogLevel level) const
{
    QStringList out;
    for (const QVLog& e : logs) {
        if (e.Level == level)
            out << e.TextValue;
    }
    return out;
}

} // namespace vtest
