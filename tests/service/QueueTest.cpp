// The transfer queue: refusals, the buffered list, proxies, handlers, tags.
#include "ServiceTestSupport.h"

#include "platform/SystemProxy.h"

#include <QTimer>

using namespace vtest;
using quentafake::Fault;

namespace {

// Drives the client's transfer queue, api, against the local server fake and reads the outcome
// from log, which holds the signals and the transfers added. Where a transfer has to be still
// running, a fault makes the server answer slowly; where only its options matter, api.refuse keeps
// it from being sent. The proxy resolver and the proxy cache are static, so they outlive a test
// and have to be put back after it.
class QueueTest : public ServiceTest {
protected:
    ~QueueTest() override
    {
        // The proxy tests install lambdas that refer to their locals, so the resolver must not
        // survive the test; cached answers would reach later tests too.
        SystemProxy::setResolver({});
        CurlServerComm::ProxyDict().clear();
    }

    CurlServerTransferPtr transfer(const QString& tag, const QString& path = "/admin/common/news")
    {
        auto t = std::make_shared<CurlServerTransfer>(tag);
        t->setUrl(fake.baseUrl() + path);
        return t;
    }
};

TEST_F(QueueTest, ARefusedTransferIsReportedByTheQueueAndThenByTheRequest)
{
    api.refuse = true;
    api.GetNews();
    // One refusal yields two events in this order: the queue's own with -1024, then that of the
    // request that wanted to send with -1.
    EXPECT_EQ(log.events, (QStringList{"Error RuntimeException -1024 Could not add Transfer to Curl.",
                                       "Error RuntimeException -1 Could not send curl to server"}));
    EXPECT_TRUE(log.added.isEmpty());
    EXPECT_TRUE(api.autoPerform());
    settle();
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(QueueTest, TheMultiInterfaceRefusesATransferThatAlreadyRuns)
{
    // The delay keeps the first transfer running while the same object is added again; a finished
    // one would not put the refusal to the test.
    fake.setFault("news", Fault::Slow);
    fake.setSlowDelay(std::chrono::milliseconds(100));
    auto t = transfer("news");
    EXPECT_TRUE(api.AddTransfer(t));
    EXPECT_FALSE(api.AddTransfer(t));
    EXPECT_EQ(log.events, QStringList{"Error RuntimeException -1024 Could not add Transfer to Curl."});
    EXPECT_EQ(log.added.size(), 1);
    waitForFinished();
}

// A queue that goes away with a transfer still running: removing it makes
// libcurl report once more, and nothing of the queue may be reached then,
// nor later through a transfer that someone else still holds.
TEST_F(QueueTest, AQueueDestroyedWhileATransferRunsLeavesTheTransferNoHandlers)
{
    fake.setFault("news", Fault::Slow);
    fake.setSlowDelay(std::chrono::milliseconds(100));
    auto queue = std::make_unique<CurlServerComm>();
    queue->HostURL = fake.baseUrl();
    int progress = 0;
    queue->CurlProgress = [&](const CurlServerTransferPtr&, qint64, qint64, qint64, qint64, double) {
        ++progress;
        return false;
    };
    auto t = transfer("news");
    ASSERT_TRUE(queue->AddTransfer(t));
    ASSERT_TRUE(quentafake::waitUntil([&] { return progress > 0; }));
    // t still holds the transfer, so only the queue dies here. The wait above made sure that its
    // progress handler was in use; one left attached would reach a queue that no longer exists.
    queue.reset();
    EXPECT_FALSE(t->hasProgressHandler());
}

TEST_F(QueueTest, WithoutHostUrlTheTransferRunsButTheCallerHearsOfIt)
{
    api.HostURL.clear();
    auto t = transfer("news");
    try {
        // The transfer has its full URL already and is added before the exception is thrown, so
        // the caller gets an error for a transfer that does run: one is added and one request
        // arrives.
        api.AddTransfer(t);
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_EQ(e.message(), "No Host URL defined.");
        EXPECT_EQ(e.errorNumber(), 0);
    }
    EXPECT_EQ(log.added.size(), 1);
    waitForFinished();
    EXPECT_EQ(fake.requests().size(), 1);
}

TEST_F(QueueTest, PerformAddsBufferedTransfersLastFirst)
{
    api.BufferedTransfers = {transfer("A"), transfer("B"), transfer("C")};
    // Takes from the back of the list until it is empty: A, B, C are added as C, B, A.
    api.Perform();
    EXPECT_TRUE(api.BufferedTransfers.isEmpty());
    ASSERT_EQ(log.added.size(), 3);
    EXPECT_EQ(log.added[0]->tag().toString(), "C");
    EXPECT_EQ(log.added[1]->tag().toString(), "B");
    EXPECT_EQ(log.added[2]->tag().toString(), "A");
    waitForFinished(3);
}

TEST_F(QueueTest, AutomaticPerformStopsOnlyWhenNothingRuns)
{
    fake.setFault("news", Fault::Slow);
    fake.setSlowDelay(std::chrono::milliseconds(100));
    int finished = 0;
    QObject::connect(&api, &CurlServerComm::TransfersFinished, [&] { ++finished; });
    api.AddTransfer(transfer("news"));
    // Calling the event by hand while the transfer runs still emits the signal, but leaves
    // automatic performing on. Only the real end, with the second signal, switches it off.
    api.Event_TransfersFinished();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(api.autoPerform());
    waitForFinished();
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(api.autoPerform());
}

TEST_F(QueueTest, TimerDrivenPollingRunsOnlyWhileTransfersAreHeld)
{
    QTimer timer;
    // Started with 1000 ms so that both outcomes show: with nothing held the timer is stopped and
    // its interval set to 0, with a transfer held it runs on at 25 ms.
    timer.start(1000);
    api.CheckPerform(&timer);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 0);

    api.AddTransfer(transfer("news"));
    timer.start(1000);
    api.CheckPerform(&timer);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 25);
    waitForFinished();
}

TEST_F(QueueTest, RunningTransfersAreFoundByTagIgnoringCase)
{
    fake.setFault("news", Fault::Slow);
    fake.setSlowDelay(std::chrono::milliseconds(100));
    api.AddTransfer(transfer("news"));
    api.AddTransfer(transfer("notice_list"));
    EXPECT_EQ(api.ConnectionsWithTag("NEWS").size(), 1);
    EXPECT_EQ(api.ConnectionsWithTags({"News", "NOTICE_LIST", "other"}).size(), 2);
    // The whole tag has to match; one that merely begins with a running tag finds nothing.
    EXPECT_TRUE(api.ConnectionsWithTag("news 1").isEmpty());
    waitForFinished(2);
}

TEST_F(QueueTest, ProxiesOfTheSystemAreAskedOncePerUrlAndApplied)
{
    using T = ProxyEntry::Type;
    // There are three outcomes. A usable proxy is stored and applied; an answer that amounts to no
    // proxy is stored as an entry without a setting; an unusable or missing answer is not stored,
    // so the next transfer asks again. gotProxy counts one signal for each usable entry: two http
    // entries give 2, and the last, B:8080, wins.
    const struct {
        const char* name;
        SystemProxy::Answer answer;
        std::optional<CurlServerComm::ProxySetting> cached; // nullopt with stored false: no entry
        bool stored;
        int gotProxy;
    } cases[] = {
        {"none", QList<ProxyEntry>{{T::None, "", 0}}, std::nullopt, true, 0},
        {"auto-configuration URL", QList<ProxyEntry>{{T::AutoConfigurationUrl, "", 0}}, std::nullopt, true, 0},
        {"entry without type", QList<ProxyEntry>{ProxyEntry{}}, std::nullopt, true, 0},
        {"https", QList<ProxyEntry>{{T::Https, "H", 8080}}, CurlServerComm::ProxySetting{"H", 8080}, true, 1},
        {"two http", QList<ProxyEntry>{{T::Http, "A", 3128}, {T::Http, "B", 8080}},
         CurlServerComm::ProxySetting{"B", 8080}, true, 2},
        {"http then none", QList<ProxyEntry>{{T::Http, "A", 3128}, {T::None, "", 0}},
         CurlServerComm::ProxySetting{"A", 3128}, true, 1},
        {"none then http", QList<ProxyEntry>{{T::None, "", 0}, {T::Http, "A", 3128}},
         CurlServerComm::ProxySetting{"A", 3128}, true, 1},
        {"socks", QList<ProxyEntry>{{T::Socks, "A", 1080}},
         CurlServerComm::ProxySetting{"A", 1080, CurlEasy::ProxyKind::Socks5}, true, 1},
        {"empty host", QList<ProxyEntry>{{T::Http, "", 3128}}, std::nullopt, false, 0},
        {"port 0", QList<ProxyEntry>{{T::Http, "A", 0}}, std::nullopt, false, 0},
        {"empty answer", QList<ProxyEntry>{}, std::nullopt, false, 0},
        {"no answer", std::nullopt, std::nullopt, false, 0},
    };
    api.refuse = true; // the options are set before the queue is asked
    for (const auto& c : cases) {
        // The cases share one URL, so without this the entry stored by an earlier case would
        // answer for a later one.
        CurlServerComm::ProxyDict().clear();
        int asked = 0;
        SystemProxy::setResolver([&](const QString&) {
            ++asked;
            return c.answer;
        });
        int got = 0;
        // The connection is kept so that it can be cut after the two transfers: got ends with this
        // round of the loop, and the lambda refers to it.
        auto connection = QObject::connect(&api, &CurlServerComm::GotProxy, [&](const QString&, const QString&, int) { ++got; });
        auto first = transfer("news");
        api.AddTransfer(first);
        auto second = transfer("news");
        api.AddTransfer(second);
        QObject::disconnect(connection);

        const QString url = first->url();
        EXPECT_EQ(CurlServerComm::ProxyDict().contains(url), c.stored) << c.name;
        EXPECT_EQ(asked, c.stored ? 1 : 2) << c.name;
        EXPECT_EQ(got, c.gotProxy) << c.name;
        if (c.cached) {
            EXPECT_EQ(second->proxyHost(), c.cached->host) << c.name;
            EXPECT_EQ(second->proxyPort(), c.cached->port) << c.name;
            EXPECT_EQ(second->proxyKind(), c.cached->kind) << c.name;
        } else {
            EXPECT_FALSE(second->proxyHost().has_value()) << c.name;
        }
    }
}

TEST_F(QueueTest, TheTransferGoesThroughTheProxy)
{
    // Nothing listens on this port, so a transfer that honours the proxy fails with 7, libcurl's
    // code for a failed connection, while one that bypassed it would get its news from the fake
    // server.
    const quint16 port = closedPort();
    SystemProxy::setResolver([&](const QString&) {
        return SystemProxy::Answer(QList<ProxyEntry>{{ProxyEntry::Type::Http, "127.0.0.1", port}});
    });
    api.GetNews();
    waitForFinished();
    EXPECT_EQ(log.events, (QStringList{"Error IOException 7 Server Error", "TransferFinished 7"}));
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(QueueTest, HandlersMapDebugKindsSeekOriginsAndDefaultAnswers)
{
    QStringList debug;
    QObject::connect(&api, &CurlServerComm::CurlDebug,
                     [&](const CurlServerTransferPtr&, const QString& kind, const QString& text) { debug << kind + "|" + text; });
    auto t = transfer("news");
    // The numbers are libcurl's curl_infotype values. The text is trimmed, and kinds 5 and 6, raw
    // TLS data, are dropped, so seven calls give five events.
    api.OnCurlDebug(t, 0, "  abc\n", 6);
    api.OnCurlDebug(t, 1, "h1", 2);
    api.OnCurlDebug(t, 2, "h2", 2);
    api.OnCurlDebug(t, 3, "d3", 2);
    api.OnCurlDebug(t, 4, "d4", 2);
    api.OnCurlDebug(t, 5, "tls", 3);
    api.OnCurlDebug(t, 6, "tls", 3);
    EXPECT_EQ(debug, (QStringList{"Text|abc", "Header received|h1", "Header sent|h2", "Protocol data in|d3",
                                  "Protocol data out|d4"}));

    // Without a handler the queue answers for itself: false lets the transfer go on, and 0 reports
    // the seek as done.
    EXPECT_FALSE(api.OnCurlProgress(t, 1, 2, 3, 4, 50.0));
    EXPECT_EQ(api.OnCurlSeek(t, 10, 7), 0);
    QStringList origins;
    api.CurlSeek = [&](const QString& origin, qint64 offset) {
        origins << QStringLiteral("%1 %2").arg(origin).arg(offset);
        return 1;
    };
    // 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END; 7 is an origin that does not exist. The
    // offset is ten times the origin, so a swap of the two arguments would show.
    for (int origin : {0, 1, 2, 7})
        EXPECT_EQ(api.OnCurlSeek(t, origin * 10, origin), 1);
    EXPECT_EQ(origins, (QStringList{"Origin Set 0", "Origin Current 10", "Origin End 20", "Origin Unknown 70"}));
    api.CurlProgress = [](const CurlServerTransferPtr&, qint64, qint64, qint64, qint64, double percent) {
        return percent > 40;
    };
    EXPECT_TRUE(api.OnCurlProgress(t, 1, 2, 3, 4, 50.0));
}

TEST_F(QueueTest, ProgressAndDebugReachTheOwnerWhileATransferRuns)
{
    int progress = 0;
    QStringList kinds;
    api.CurlProgress = [&](const CurlServerTransferPtr& t, qint64, qint64, qint64, qint64, double) {
        EXPECT_EQ(t->tag().toString(), "add_search_logs");
        ++progress;
        return false;
    };
    QObject::connect(&api, &CurlServerComm::CurlDebug,
                     [&](const CurlServerTransferPtr&, const QString& kind, const QString& text) {
                         kinds << kind;
                         // Debug text goes on to the owner, so neither of these two values may
                         // appear in it, whatever the kind.
                         EXPECT_FALSE(text.contains("8703107093d41b16740be12ae31b322d"));
                         EXPECT_FALSE(text.contains("2024-03-05 07:08:09"));
                     });
    api.AddSearchLog("SN1", {"a"}); // a verbose request
    waitForFinished();
    EXPECT_GT(progress, 0);
    EXPECT_TRUE(kinds.contains("Header sent"));
    EXPECT_TRUE(kinds.contains("Header received"));
    EXPECT_FALSE(log.added[0]->hasProgressHandler()); // detached at the end
}

TEST_F(QueueTest, SoapTransfersCarryTheirFixedLines)
{
    api.refuse = true;
    auto t = transfer("soap");
    api.AddSoapTransfer(t, "", "");
    const QStringList fixed = {"Content-type: text/xml;charset=\"utf-8\"", "Accept: text/xml", "Expect: 100-continue",
                               "Cache-Control: no-cache", "Pragma: no-cache", "Connection: close"};
    EXPECT_EQ(t->httpHeaders(), fixed);
    auto u = transfer("soap");
    // The body is trimmed to one character, é, which takes two bytes in UTF-8; the length counts
    // those bytes, giving 2 and not 1 or 6.
    api.AddSoapTransfer(u, QString::fromUtf8("  \xC3\xA9  "), "urn:act");
    EXPECT_EQ(u->httpHeaders(), QStringList(fixed) << "SOAPAction: \"urn:act\"" << "Content-length: 2");
}

TEST_F(QueueTest, ReleasingATransferLogsItsTag)
{
    for (const QString& tag : {QStringLiteral("news"), QString()}) {
        // The transfer in the inner block is destroyed at its closing brace, so its line is there
        // for the check. An empty tag still leaves the space before the word.
        logs.clear();
        { CurlServerTransfer t(tag); }
        ASSERT_EQ(logs.size(), 1);
        EXPECT_EQ(logs[0].TextValue, tag + " Destructed");
        EXPECT_EQ(logs[0].Device, "curl");
        EXPECT_EQ(logs[0].DeviceID, "curl");
        EXPECT_EQ(logs[0].Level, QVLog::Info);
    }
}

TEST_F(QueueTest, AFailedTransferWhoseErrorHandlerThrowsIsLoggedNotThrownThroughTheLoop)
{
    api.HostURL = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
    // Qt calls slots in the order they were connected, so log has counted the error before this
    // one throws.
    QObject::connect(&api, &CurlServerComm::Error,
                     [](const CurlServerTransferPtr&, const RuntimeException&) { throw IOException("handler", 3); });
    api.GetNews();
    EXPECT_TRUE(quentafake::waitUntil([&] { return log.count("Error") == 1 && api.runningTransfers() == 0; }));
    settle();
    // The throw cuts the reporting short: the signal that normally follows the error is missing,
    // and the thrown exception appears in the failure log instead.
    EXPECT_EQ(log.count("TransferFinished"), 0);
    EXPECT_TRUE(logged(QVLog::Failure).join('\n').contains("IOException 3: handler"));
}

} // namespace

// A server that answers a byte now and then fails the request as a time-out
// through the client's error road, on the queue's clock.
TEST_F(QueueTest, ATricklingAnswerFailsAsATimeOutThroughTheErrorRoad)
{
    ManualClock clock;
    api.setClock(clock);
    fake.setFault("news", Fault::Trickle);
    fake.setTrickleInterval(std::chrono::milliseconds(50));
    api.GetNews();
    // Each round moves the clock by 3 seconds, for at most 11 rounds or 33 seconds, and the loop
    // ends early once the error is there.
    for (int second = 0; second <= 30 && log.count("Error") == 0; second += 3) {
        const qint64 before = fake.trickledBytes();
        // At least one new byte must arrive before time moves on; otherwise the test would show a
        // silent server timing out, not a trickling one.
        ASSERT_TRUE(quentafake::waitUntil([&] { return fake.trickledBytes() > before; }));
        settle();
        clock.advance(std::chrono::seconds(3));
        api.checkStalls();
        settle();
    }
    // 28 is libcurl's code for a time-out, so the owner sees a stall found by the queue under the
    // same number.
    ASSERT_EQ(log.count("Error IOException 28"), 1) << log.events.join("\n").toStdString();
    EXPECT_TRUE(log.news.isEmpty());
    EXPECT_EQ(api.runningTransfers(), 0);
}
