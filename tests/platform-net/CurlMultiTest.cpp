// The libcurl layer against the fake service over real HTTPS on 127.0.0.1.
#include "ClosedPort.h"
#include "platform/CurlMulti.h"
#include "tools/quenta-fake/EventWait.h"
#include "tools/quenta-fake/QuentaFake.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <future>

using namespace std::chrono_literals;
using quentafake::Fault;
using quentafake::QuentaFake;
using quentafake::waitUntil;

namespace {

// What one transferFinished call delivered. The shared pointer keeps the transfer alive, so a test
// can still read its output after the end. The defaults of -1 stand for "nothing delivered":
// CURLE_OK is 0 and libcurl's error codes are positive.
struct Finished {
    std::shared_ptr<CurlEasy> transfer;
    int result = -1;
    int remaining = -1;
};

// Records the two end notifications instead of acting on them, so that tests can wait for them and
// compare what they carried.
class RecordingMulti : public CurlMulti {
public:
    // Kept in the order the transfers ended. Tests wait for this list to grow, and take entries by
    // their place in it.
    QList<Finished> finished;
    int allFinished = 0;

protected:
    void transferFinished(const std::shared_ptr<CurlEasy>& t, int result, int remaining) override
    {
        finished << Finished{t, result, remaining};
    }
    void transfersFinished() override { ++allFinished; }
};

class CurlMultiTest : public ::testing::Test {
protected:
    // The checks are EXPECT, since an ASSERT contains a return statement and cannot stand in a
    // constructor.
    CurlMultiTest()
    {
        EXPECT_TRUE(fake.start());
        fake.setFile("/files/plain.txt", "plain file body\n", false);
        // The fake's certificate comes from its own authority. Adding that authority lets the
        // transfers pass with verification still on.
        multi.setExtraCaFile(fake.caFile());
        multi.setAutoPerform(true);
    }

    // Builds a transfer without starting it, so that a test can still change its method, headers
    // or limits before addCurl. Body and response headers are collected apart from each other.
    std::shared_ptr<CurlEasy> transfer(const QString& path)
    {
        auto t = std::make_shared<CurlEasy>();
        t->setUrl(fake.baseUrl() + path);
        t->setCollectOutput(true);
        t->setCollectHeaders(true);
        return t;
    }

    // Starts the transfer and waits until one more has ended than before. Counting from the
    // present size lets a test call it repeatedly on the same multi. If the wait runs out, value()
    // yields a default Finished with result -1 rather than reading past the list.
    Finished run(const std::shared_ptr<CurlEasy>& t)
    {
        const qsizetype before = multi.finished.size();
        EXPECT_TRUE(multi.addCurl(t));
        EXPECT_TRUE(waitUntil([&] { return multi.finished.size() > before; }));
        return multi.finished.value(before);
    }

    // Declared before multi, and so destroyed after it: the server is still there while the multi
    // shuts down.
    QuentaFake fake{{"secret", "user", "password", false, 0}};
    RecordingMulti multi;
};

TEST_F(CurlMultiTest, PostsHeaderLinesAndKeepsResponseHeadersOutOfTheBody)
{
    auto t = transfer("/files/plain.txt");
    t->setPost(true);
    // The third value would add a header of its own if its breaks reached the wire. The "\r\n" and
    // the "\n" each turn into one space, so the server must see a single Title line.
    t->setHttpHeaders({"times: 2024-01-02 03:04:05", "kind: Live", "Title: two\r\nInjected: yes\nthree"});
    const Finished f = run(t);

    EXPECT_EQ(f.result, CURLE_OK);
    EXPECT_EQ(f.remaining, 0);
    EXPECT_EQ(multi.allFinished, 1);
    EXPECT_EQ(t->responseCode(), 200);
    EXPECT_EQ(t->outputData(), "plain file body\n");
    EXPECT_TRUE(t->headerData().startsWith("HTTP/1.1 200 OK\r\n"));

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    // A POST without input data still announces a length of zero.
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.ownHeaderLines(),
              (QList<QByteArray>{"times: 2024-01-02 03:04:05", "kind: Live", "Title: two Injected: yes three"}));
    EXPECT_FALSE(r.hasHeader("Injected"));
}

// The set-up readied ahead runs on its own thread: a transfer started while
// it is still under way is verified and ends as usual, a second request to
// ready it runs nothing more, and the multi's end waits for it.
TEST_F(CurlMultiTest, ATransferRunsWhileTheSetUpIsReadiedAheadAndTheEndWaitsForIt)
{
    // These four are declared outside the block, because the work handed to PrepareAhead uses them
    // until the multi's end has waited for it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> extraRuns{0};
    std::atomic<bool> extraDone{false};
    {
        RecordingMulti ahead;
        ahead.setExtraCaFile(fake.caFile());
        ahead.setAutoPerform(true);
        // The extra work blocks on the future, which holds the set-up open for as long as the test
        // needs.
        ahead.PrepareAhead([&, released] {
            ++extraRuns;
            released.wait();
            extraDone = true;
        });
        // Asked for while the first is under way, this work must be dropped: extraRuns stays at 1.
        ahead.PrepareAhead([&] { ++extraRuns; });

        auto t = transfer("/files/plain.txt");
        ASSERT_TRUE(ahead.addCurl(t));
        ASSERT_TRUE(waitUntil([&] { return !ahead.finished.isEmpty(); }));
        EXPECT_EQ(ahead.finished[0].result, CURLE_OK);
        EXPECT_EQ(t->outputData(), "plain file body\n");
        // Still false, which shows that the transfer ended without waiting for the set-up.
        EXPECT_FALSE(extraDone);
        // Must come before the closing brace: the multi's end waits for the extra work, which
        // itself waits for this.
        release.set_value();
    }
    EXPECT_TRUE(extraDone);
    EXPECT_EQ(extraRuns, 1);
}

TEST_F(CurlMultiTest, EmptyValuesAreSentEmptyExceptOnLinesLibcurlWritesItself)
{
    auto t = transfer("/files/plain.txt");
    t->setInputData(QByteArray(2 << 20, 'x')); // large enough for libcurl to ask for "100 Continue"
    // libcurl reads a line with nothing after its colon as an order to leave that header out. For
    // Expect, which libcurl adds itself, this is wanted; the other two are the program's own
    // headers and must arrive with an empty value, with or without a blank after the colon.
    t->setHttpHeaders({"keywords: ", "Expect:", "favorites_list:"});
    EXPECT_EQ(run(t).result, CURLE_OK);
    const auto r = fake.requests().value(0);
    EXPECT_EQ(r.ownHeaderLines(), (QList<QByteArray>{"keywords:", "favorites_list:"}));
    EXPECT_FALSE(r.hasHeader("Expect"));
    EXPECT_EQ(r.body.size(), 2 << 20);
}

// A "\r\n" pair counts as one break and becomes one space, as do a lone "\r", a lone "\n" and a
// NUL. In the last case the blank after the colon and two pairs make three spaces.
TEST(CurlEasyHeaders, HeaderLinesNeverCarryLineBreaksOrNul)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"a: b", "a: b"},
        {"a: b\r\nc: d", "a: b c: d"},
        {"a: b\nc", "a: b c"},
        {"a: b\rc", "a: b c"},
        {QString("a: b") + QChar(0) + "c", "a: b c"},
        {"a: \r\n\r\n", "a:   "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurlEasy::cleanHeaderLine(c.in), c.out) << qPrintable(c.in);
}

TEST_F(CurlMultiTest, SendsTheBodyWithItsLength)
{
    auto t = transfer("/files/plain.txt");
    t->setPost(true);
    // The length is given because a plain C string would end at the NUL: 4 bytes, the NUL and 8
    // more make 13.
    t->setInputData(QByteArray("body\0with nul", 13));
    EXPECT_EQ(run(t).result, CURLE_OK);
    const auto r = fake.requests().value(0);
    EXPECT_EQ(r.body, QByteArray("body\0with nul", 13));
    EXPECT_EQ(r.header("Content-Length"), "13");
}

// The limit is inclusive: 100000 bytes pass a limit of 100000 and fail one of 99999. This is tried
// with and without an announced length, and for answers kept in memory or written to a file.
TEST_F(CurlMultiTest, AnAnswerBeyondItsLimitIsRefusedAndNothingOfItIsKept)
{
    QTemporaryDir dir;
    constexpr qint64 kBody = 100000;
    constexpr qint64 kPiece = 4096;
    fake.setOversize(kBody, kPiece, 0ms);
    const struct {
        Fault fault; // Oversize announces its length, OversizeStream does not
        qint64 limit;
        bool toFile;
    } cases[] = {
        {Fault::Oversize, kBody, false}, {Fault::Oversize, kBody - 1, false}, {Fault::Oversize, kBody - 1, true},
        {Fault::OversizeStream, kBody, false},  {Fault::OversizeStream, kBody - 1, false},
        {Fault::OversizeStream, kBody, true},   {Fault::OversizeStream, kBody - 1, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        fake.setFault(QString(), c.fault);
        auto t = transfer("/files/plain.txt");
        t->setMaxReceiveBytes(c.limit);
        // A name of its own for each case, since createOutputFile refuses a file that exists
        // already.
        const QString path = dir.filePath(QStringLiteral("answer-%1").arg(n++));
        if (c.toFile) {
            ASSERT_TRUE(t->createOutputFile(path));
        }
        const bool fits = c.limit >= kBody;
        EXPECT_EQ(run(t).result, fits ? CURLE_OK : CURLE_FILESIZE_EXCEEDED);
        EXPECT_EQ(t->receiveLimitExceeded(), !fits);
        if (fits) {
            // The body is in one place or the other: a transfer with an output file leaves
            // outputData empty.
            EXPECT_EQ(c.toFile ? QFileInfo(path).size() : t->outputData().size(), kBody);
            continue;
        }
        EXPECT_TRUE(t->outputData().isEmpty());
        // For the cases with a file this shows that the refused answer's file was removed again,
        // though createOutputFile had succeeded.
        EXPECT_FALSE(QFileInfo::exists(path));
        // An announced length is refused before the body; one that is not
        // announced is stopped once past the limit, with the piece that
        // passed it.
        if (c.fault == Fault::Oversize) {
            EXPECT_EQ(t->receivedBytes(), 0);
        } else {
            // The slack is one piece as libcurl hands it over, at most 16 KiB by default: the
            // limit can be noticed only once such a piece has arrived.
            EXPECT_LE(t->receivedBytes(), c.limit + 16 * 1024);
        }
    }
    fake.clearFaults();
}

TEST_F(CurlMultiTest, WritesOnlyTheBodyIntoAnOutputFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("download.bin");
    auto t = transfer("/files/plain.txt");
    ASSERT_TRUE(t->createOutputFile(path));
    EXPECT_EQ(run(t).result, CURLE_OK);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "plain file body\n");
    // The output file takes precedence over setCollectOutput(true), which transfer() had set; the
    // headers are collected all the same.
    EXPECT_TRUE(t->outputData().isEmpty());
    EXPECT_FALSE(t->headerData().isEmpty());

    // An existing file is not taken over when the file must be new.
    auto again = transfer("/files/plain.txt");
    EXPECT_FALSE(again->createOutputFile(path));
}

TEST_F(CurlMultiTest, FailuresEndWithTheirLibcurlResult)
{
    struct Case {
        const char* name;
        // A function rather than a finished transfer, so that each case is set up on its turn. The
        // last one puts a fault on the shared server, which would spoil the earlier cases if it
        // were set while the table is built.
        std::function<std::shared_ptr<CurlEasy>()> make;
        int result;
    };
    const Case cases[] = {
        {"refused connection",
         [&] {
             auto t = std::make_shared<CurlEasy>();
             t->setUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(vtest::closedPort()));
             return t;
         },
         CURLE_COULDNT_CONNECT},
        {"plain http", [&] {
             auto t = std::make_shared<CurlEasy>();
             // The port is the fake's real one, where something listens, so the failure comes from
             // the scheme and not from the connection.
             t->setUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(fake.port()));
             return t;
         },
         CURLE_UNSUPPORTED_PROTOCOL},
        {"file url", [&] {
             auto t = std::make_shared<CurlEasy>();
             t->setUrl(QStringLiteral("file:///etc/hostname"));
             return t;
         },
         CURLE_UNSUPPORTED_PROTOCOL},
        {"dropped connection", [&] {
             // The server closes the connection without a byte of answer, which libcurl reports as
             // its own kind of failure.
             fake.setFault(QString(), Fault::Drop);
             return transfer("/files/plain.txt");
         },
         CURLE_GOT_NOTHING},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.make()).result, c.result) << c.name;
        // Faults stay on the server until cleared, and would reach the next case.
        fake.clearFaults();
    }
}

// Transfers that end together each reach their handler, even while the
// first handler waits in the event loop (as a question to the user does),
// and the end of all of them is told once.
TEST(CurlMultiEnds, TransfersEndingTogetherReachAHandlerThatTurnsTheEventLoop)
{
    // Its first handler call does not return until all three ends are recorded. That can happen
    // only if the other two are delivered from the event loop turning inside that call.
    class AskingMulti : public RecordingMulti {
    public:
        bool allSeenWhileAsking = false;

    protected:
        void transferFinished(const std::shared_ptr<CurlEasy>& t, int result, int remaining) override
        {
            // Recorded before the wait, since both the check for the first call and the wait's
            // condition count this entry.
            RecordingMulti::transferFinished(t, result, remaining);
            // Only the first call waits; the nested ones see a size of 2 or 3 and return at once,
            // which lets the first one finish.
            if (finished.size() == 1)
                allSeenWhileAsking = waitUntil([&] { return finished.size() == 3; });
        }
    };
    AskingMulti multi;
    multi.setAutoPerform(true);
    // Refused before any connection: all three end in the same turn.
    for (int i = 0; i < 3; ++i) {
        auto t = std::make_shared<CurlEasy>();
        t->setUrl(QStringLiteral("file:///etc/hostname"));
        ASSERT_TRUE(multi.addCurl(t));
    }
    ASSERT_TRUE(waitUntil([&] { return multi.finished.size() == 3; }));
    EXPECT_TRUE(multi.allSeenWhileAsking);
    for (const Finished& f : multi.finished)
        EXPECT_EQ(f.result, CURLE_UNSUPPORTED_PROTOCOL);
    // Gives a surplus notification the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(multi.allFinished, 1);
}

// The fake is made with its fourth setting true, unlike in the fixture, and its certificate must
// be refused whether or not its authority file is added to the system's trust.
TEST(CurlMultiTls, RefusesACertificateThatNoTrustedAuthoritySigned)
{
    QuentaFake untrusted({"secret", "user", "password", true, 0});
    ASSERT_TRUE(untrusted.start());
    untrusted.setFile("/x", "never seen", false);
    for (bool withExtraCa : {true, false}) {
        RecordingMulti multi;
        if (withExtraCa)
            multi.setExtraCaFile(untrusted.caFile());
        multi.setAutoPerform(true);
        auto t = std::make_shared<CurlEasy>();
        t->setUrl(untrusted.baseUrl() + "/x");
        t->setCollectOutput(true);
        ASSERT_TRUE(multi.addCurl(t));
        ASSERT_TRUE(waitUntil([&] { return !multi.finished.isEmpty(); }));
        EXPECT_EQ(multi.finished[0].result, CURLE_PEER_FAILED_VERIFICATION) << withExtraCa;
        EXPECT_TRUE(t->outputData().isEmpty());
    }
    // Verification fails during the TLS handshake, before an HTTP request is sent, so the server
    // has recorded none.
    EXPECT_TRUE(untrusted.requests().isEmpty());
}

TEST_F(CurlMultiTest, RefusesATransferThatIsAlreadyRunning)
{
    // The delay keeps the first run going while the same transfer is added again. The refusal must
    // leave that run untouched: the count stays at 1 and it ends well.
    fake.setFault(QString(), Fault::Slow);
    fake.setSlowDelay(200ms);
    auto t = transfer("/files/plain.txt");
    ASSERT_TRUE(multi.addCurl(t));
    EXPECT_FALSE(multi.addCurl(t));
    EXPECT_EQ(multi.runningTransfers(), 1);
    ASSERT_TRUE(waitUntil([&] { return !multi.finished.isEmpty(); }));
    EXPECT_EQ(multi.finished[0].result, CURLE_OK);
}

TEST_F(CurlMultiTest, EndsAStalledTransferByTheInjectedClock)
{
    ManualClock clock;
    multi.setClock(clock);
    fake.setFault(QString(), Fault::Silence);
    auto t = transfer("/files/plain.txt");
    t->setStallTimeout(20s);
    t->setLowSpeedLimit(0, 30s); // off: the stall alone ends it
    ASSERT_TRUE(multi.addCurl(t));
    // The request must have reached the server before the clock moves, so that the silence
    // measured is that of a running transfer.
    ASSERT_TRUE(waitUntil([&] { return fake.requests().size() == 1; }));

    // 19 s is short of the 20 s allowed; the next step makes it 21 s. checkStalls reports the end
    // itself, so the checks after it need no turn of the event loop.
    clock.advance(19s);
    multi.checkStalls();
    EXPECT_TRUE(multi.finished.isEmpty());
    clock.advance(2s);
    multi.checkStalls();
    ASSERT_EQ(multi.finished.size(), 1);
    EXPECT_EQ(multi.finished[0].result, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(multi.runningTransfers(), 0);
    EXPECT_EQ(multi.allFinished, 1);
}

// Below one byte a second for 30 s a transfer fails as a time-out, however
// its bytes trickle in: each byte would restart a stall time-out, the
// low-speed check counts them. A silent server is ended the same way.
TEST_F(CurlMultiTest, ATransferBelowOneBytePerSecondFor30sTimesOutWhateverArrives)
{
    ManualClock clock;
    multi.setClock(clock);
    for (const Fault fault : {Fault::Trickle, Fault::Silence}) {
        SCOPED_TRACE(int(fault));
        // Both rounds share one multi, and an entry left from the first would end the second
        // round's loop before it began.
        multi.finished.clear();
        fake.setFault(QString(), fault);
        fake.setTrickleInterval(50ms);
        auto t = transfer("/files/plain.txt");
        ASSERT_TRUE(multi.addCurl(t));
        ASSERT_TRUE(waitUntil([&] { return multi.runningTransfers() == 1 && !fake.requests().isEmpty(); }));
        // Otherwise the next round's wait for a request would be met at once by this one.
        fake.clearRequests();

        // A byte about every 3 s of the queue's clock: a third of the limit.
        qint64 received = 0;
        // Twelve steps of 3 s reach 36 s, which leaves room past the 30 s limit. No step before 30
        // s may end the transfer.
        for (int second = 3; second <= 36 && multi.finished.isEmpty(); second += 3) {
            if (fault == Fault::Trickle) {
                // Waits in real time for the server to send something new; the events processed
                // below let libcurl read it before the test's clock moves on.
                const qint64 before = fake.trickledBytes();
                ASSERT_TRUE(waitUntil([&] { return fake.trickledBytes() > before; }));
                ++received;
            }
            QCoreApplication::processEvents();
            clock.advance(3s);
            multi.checkStalls();
            if (second < 30) {
                EXPECT_TRUE(multi.finished.isEmpty()) << "ended at " << second << " s";
            }
        }
        ASSERT_EQ(multi.finished.size(), 1);
        EXPECT_EQ(multi.finished[0].result, CURLE_OPERATION_TIMEDOUT);
        // Counts the steps that brought bytes. An end at 30 s or later takes at least 30 / 3 = 10
        // steps, so the trickling round was ended although something kept arriving.
        EXPECT_TRUE(fault == Fault::Silence || received >= 10) << received;
    }
}

// Bytes at or above the limit keep a slow transfer going. (Header bytes
// count once their line is whole, so each step brings more than the
// longest header line.)
TEST_F(CurlMultiTest, ATransferAtTheLowSpeedLimitGoesOn)
{
    ManualClock clock;
    multi.setClock(clock);
    fake.setFault(QString(), Fault::Trickle);
    fake.setTrickleInterval(2ms);
    auto t = transfer("/files/plain.txt");
    t->setLowSpeedLimit(1, 10s);
    ASSERT_TRUE(multi.addCurl(t));
    qint64 seen = 0;
    while (multi.finished.isEmpty()) {
        // 50 bytes for every 10 s of the clock make 5 a second, above the limit of 1. The second
        // condition ends the wait when the answer is complete and no further bytes will come.
        ASSERT_TRUE(waitUntil([&] { return fake.trickledBytes() >= seen + 50 || !multi.finished.isEmpty(); }));
        seen = fake.trickledBytes();
        QCoreApplication::processEvents();
        clock.advance(10s);
        multi.checkStalls();
    }
    EXPECT_EQ(multi.finished[0].result, CURLE_OK);
    EXPECT_EQ(t->outputData(), "plain file body\n");
}

// An answer of announced length that trickles in fast enough for the
// low-speed check still ends at the deadline its length gives, counted from
// its headers; the bytes it brought are not taken as the answer.
TEST_F(CurlMultiTest, AnAnswerOfAnnouncedLengthEndsAtItsDeadlineHoweverItTrickles)
{
    ManualClock clock;
    multi.setClock(clock);
    fake.setFile("/files/slow.bin", QByteArray(2000, 'x'), false);
    fake.setFault(QString(), Fault::TrickleBody);
    fake.setTrickleInterval(2ms);
    auto t = transfer("/files/slow.bin");
    t->setSizeDeadline(100, 5s); // 2000 bytes at 100 a second: 20 s, and 5 s more
    ASSERT_TRUE(multi.addCurl(t));
    // The deadline exists only once the headers have told the length. The clock has not moved by
    // then, so it lies exactly 20 + 5 = 25 s from now.
    ASSERT_TRUE(waitUntil([&] { return t->deadline().has_value(); }));
    EXPECT_EQ(*t->deadline(), clock.now() + 25s);

    int seconds = 0;
    // Bounded at 40, so that a missing deadline fails the checks below instead of looping on.
    while (multi.finished.isEmpty() && seconds < 40) {
        // Two bytes or more a second: the low-speed check passes.
        const qint64 before = fake.trickledBytes();
        ASSERT_TRUE(waitUntil([&] { return fake.trickledBytes() >= before + 2; }));
        QCoreApplication::processEvents();
        clock.advance(1s);
        ++seconds;
        multi.checkStalls();
    }
    ASSERT_EQ(multi.finished.size(), 1);
    // The check at 25 s meets the deadline exactly and does not end the transfer; the one at 26 s
    // is the first beyond it.
    EXPECT_EQ(seconds, 26) << "ends the first check past the deadline";
    EXPECT_EQ(multi.finished[0].result, CURLE_OPERATION_TIMEDOUT);
    EXPECT_LT(t->receivedBytes(), 2000);
}

TEST(CurlEasyDefaults, TimeOutsAndHttpsOnlyAreSetByDefault)
{
    CurlEasy t;
    EXPECT_EQ(t.connectTimeout(), 30s);
    EXPECT_EQ(t.stallTimeout(), 60s);
    EXPECT_EQ(t.lowSpeedLimit(), 1);
    EXPECT_EQ(t.lowSpeedTime(), 30s);
    EXPECT_TRUE(t.httpsOnly());
    // A 4 MiB firmware file has about two and a half minutes.
    EXPECT_EQ(t.sizeDeadlineRate(), 32 * 1024);
    // 4 MiB at 32 KiB a second take 128 s, and the grace makes that 158 s.
    EXPECT_EQ(t.sizeDeadlineGrace(), 30s);
    // Unset until an answer announces its length.
    EXPECT_FALSE(t.deadline().has_value());
}

// An exception must not pass through libcurl's C code. It is therefore held back in the callback,
// the transfer is aborted, and the exception reaches the handler set here as an exception_ptr.
TEST_F(CurlMultiTest, AnExceptionInAHandlerAbortsTheTransferAndIsReported)
{
    QStringList reported;
    multi.setUnhandledExceptionHandler([&](std::exception_ptr e) {
        try {
            // Throwing it again is the way to get at the type and text of an exception_ptr.
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            reported << ex.what();
        }
    });
    auto t = transfer("/files/plain.txt");
    // The return type is spelled out because a body that only throws would be deduced as void.
    t->setProgressHandler([](qint64, qint64, qint64, qint64, double) -> bool { throw std::runtime_error("boom"); });
    EXPECT_EQ(run(t).result, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(reported, QStringList{"boom"});
}

TEST_F(CurlMultiTest, VerboseDebugMessagesAreMasked)
{
    auto t = transfer("/files/plain.txt");
    t->setPost(true);
    t->setVerbose(true);
    t->setDebugWithData(true);
    t->setCollectDebugMessages(true);
    t->setUserName("someone");
    t->setPassword("hunter2");
    t->setInputData("the uploaded secret body");
    t->setHttpHeaders({"times: 2024-01-02 03:04:05", "secret_key: 0123456789abcdef", "kind: Live"});
    QList<QPair<int, QByteArray>> seen;
    // Collects what the handler is given; debugMessages() is a second way out of the same data and
    // is checked separately at the end.
    t->setDebugHandler([&](int type, const QByteArray& data) { seen.append({type, data}); });
    EXPECT_EQ(run(t).result, CURLE_OK);

    const QByteArray all = [&] {
        QByteArray a;
        // The line break keeps the end of one message from running into the start of the next.
        for (const auto& [type, data] : seen)
            a += data + '\n';
        return a;
    }();
    EXPECT_TRUE(all.contains("secret_key: ****")) << all.constData();
    EXPECT_TRUE(all.contains("times: ****"));
    EXPECT_TRUE(all.contains("kind: Live"));
    // Basic authentication merely encodes the name and password, so the whole value has to be
    // masked.
    EXPECT_TRUE(all.contains("Authorization: ****"));
    for (const char* hidden : {"0123456789abcdef", "2024-01-02 03:04:05", "someone", "hunter2",
                               "the uploaded secret body", "c21gFK5cELjabH89LFFm"})
        EXPECT_FALSE(all.contains(hidden)) << hidden;
    EXPECT_TRUE(all.contains("plain file body")); // received data is shown
    EXPECT_FALSE(t->debugMessages().isEmpty());
    EXPECT_FALSE(t->debugMessages().join('\n').contains("0123456789abcdef"));
}

TEST_F(CurlMultiTest, DebugHandlersRunOutsideLibcurlAndMayStartTransfers)
{
    auto first = transfer("/files/plain.txt");
    auto second = transfer("/files/plain.txt");
    first->setVerbose(true);
    bool added = false;
    // libcurl refuses to have transfers added from inside its own callbacks, so a successful
    // addCurl shows that the handler runs after libcurl has returned. The flag stops later
    // messages from adding the second transfer again.
    first->setDebugHandler([&](int, const QByteArray&) {
        if (!added)
            added = multi.addCurl(second);
    });
    ASSERT_TRUE(multi.addCurl(first));
    ASSERT_TRUE(waitUntil([&] { return multi.finished.size() == 2; }));
    EXPECT_TRUE(added);
    EXPECT_EQ(multi.finished[0].result, CURLE_OK);
    EXPECT_EQ(multi.finished[1].result, CURLE_OK);
}

// Header names are matched whatever their case and printed as they came, and line ends stay in
// place. Outgoing bodies and raw TLS data shrink to their length, so "private body" becomes "[12
// bytes]", while received data is left as it is.
TEST(CurlEasyMask, MasksSecretsAndKeepsTheLineShape)
{
    const struct {
        int type;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {CURLINFO_HEADER_OUT, "POST /x HTTP/1.1\r\nsecret_key: abc\r\nTimes: 2024\r\nkind: Live\r\n\r\n",
         "POST /x HTTP/1.1\r\nsecret_key: ****\r\nTimes: ****\r\nkind: Live\r\n\r\n"},
        {CURLINFO_HEADER_OUT, "Authorization: Basic dXNlcjpwdw==\r\n", "Authorization: ****\r\n"},
        {CURLINFO_HEADER_IN, "Set-Cookie: id=1\r\n", "Set-Cookie: ****\r\n"},
        {CURLINFO_TEXT, "Server auth using Basic with user 'me'\n", "Server auth using Basic with user '****'\n"},
        {CURLINFO_DATA_OUT, "private body", "[12 bytes]"},
        {CURLINFO_SSL_DATA_IN, "\x16\x03", "[2 bytes]"},
        {CURLINFO_DATA_IN, "answer", "answer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurlEasy::maskDebugData(c.type, c.in), c.out) << c.in.constData();
}

} // namespace

// Where a connection's trust comes from: the system's hashed folder where it
// has one, so that no connection parses the whole bundle; the bundle, or the
// extra file joined with it, where it has none.
TEST(CurlTrust, TakesTheHashedFolderWhereTheSystemHasOne)
{
    QTemporaryDir hashed, plain;
    ASSERT_TRUE(hashed.isValid() && plain.isValid());
    // The files stay empty: the answer depends on their names alone.
    for (const auto& [dir, name] : {std::pair{&hashed, "0a1b2c3d.0"}, std::pair{&plain, "ca-certificates.crt"}}) {
        QFile file(dir->filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(CurlTrust::HasHashedNames(hashed.path()));
    EXPECT_FALSE(CurlTrust::HasHashedNames(plain.path()));
    EXPECT_FALSE(CurlTrust::HasHashedNames(hashed.filePath("missing")));

    const QString bundle = "/etc/ssl/certs/ca-certificates.crt", folder = "/etc/ssl/certs", extra = "/tmp/extra.pem";
    struct Case {
        QString extra, folder;
        CurlTrust::Sources expected;
    };
    // A folder is used whenever there is one, with the extra file beside it if given. Joining is
    // asked for only in the last case, where the extra file would otherwise take the place of the
    // system's bundle.
    const Case cases[] = {
        {"", folder, {"", folder, false}},
        {extra, folder, {extra, folder, false}},
        {"", "", {bundle, "", false}},
        {extra, "", {extra, "", true}},
    };
    for (const Case& c : cases) {
        const CurlTrust::Sources s = CurlTrust::Choose(c.extra, bundle, c.folder);
        EXPECT_EQ(s.bundle, c.expected.bundle) << c.extra.toStdString() << " " << c.folder.toStdString();
        EXPECT_EQ(s.folder, c.expected.folder) << c.extra.toStdString() << " " << c.folder.toStdString();
        EXPECT_EQ(s.joinSystemBundle, c.expected.joinSystemBundle) << c.extra.toStdString();
    }
}

// What the connections rely on where the system has the folder: libcurl
// given no bundle and a folder of certificates under their hashed names
// trusts an authority found there and no other.
TEST(CurlTrust, AFolderOfHashedNamesAloneVouchesForItsAuthorities)
{
    QuentaFake fake({"secret", "user", "password", false, 0});
    ASSERT_TRUE(fake.start());
    fake.setFile("/x", "vouched for", false);

    X509* ca = nullptr;
    // The authority is read only to learn the name its file must have in the folder.
    if (FILE* pem = std::fopen(QFile::encodeName(fake.caFile()).constData(), "r")) {
        ca = PEM_read_X509(pem, nullptr, nullptr, nullptr);
        std::fclose(pem);
    }
    ASSERT_TRUE(ca);
    // OpenSSL looks an authority up by the hash of its subject, as eight hexadecimal digits; the
    // number after the dot tells apart certificates that share a hash, starting at 0.
    const QString hashedName = QString::asprintf("%08lx.0", X509_subject_name_hash(ca));
    X509_free(ca);

    // A blocking transfer (the fake serves from a thread of its own).
    const auto collect = +[](char* data, size_t size, size_t count, void* sink) {
        static_cast<QByteArray*>(sink)->append(data, qsizetype(size * count));
        // Any other count would make libcurl end the transfer with a write error.
        return size * count;
    };
    for (const bool hashed : {true, false}) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        // Both rounds hold the same certificate and differ only in its file name, so the name
        // alone decides the result.
        ASSERT_TRUE(QFile::copy(fake.caFile(), folder.filePath(hashed ? hashedName : QStringLiteral("ca.pem"))));
        CURL* curl = curl_easy_init();
        ASSERT_TRUE(curl);
        QByteArray body;
        const QByteArray url = (fake.baseUrl() + "/x").toUtf8(), path = QFile::encodeName(folder.path());
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        // Clears the bundle libcurl may have built in as its default, which leaves the folder as
        // the source under test.
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, path.constData());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        EXPECT_EQ(curl_easy_perform(curl), hashed ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION) << hashed;
        EXPECT_EQ(body, hashed ? QByteArray("vouched for") : QByteArray()) << hashed;
        curl_easy_cleanup(curl);
    }
}
