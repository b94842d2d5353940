// Many requests at once never hold the main thread up.
#include "ServiceTestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace vtest;
using namespace std::chrono_literals;

namespace {

class ConcurrencyTest : public ServiceTest {};

TEST_F(ConcurrencyTest, TwentyRequestsFinishInAboutTheLatencyWithoutStallingTheMainThread)
{
    constexpr auto latency = 200ms;
    fake.setLatency(latency);
    // Warm up: the first connection loads the trust store once.
    api.GetNoticeList();
    waitForFinished();

    // A probe timer measures the longest gap between its ticks.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });

    QElapsedTimer elapsed;
    elapsed.start();
    sinceTick.start();
    probe.start();
    for (int i = 0; i < 20; ++i)
        api.GetNews();
    longestGap = std::max(longestGap, sinceTick.restart());
    waitForFinished(21);
    const qint64 total = elapsed.elapsed();
    probe.stop();

    EXPECT_EQ(log.count("GotNews"), 20);
    EXPECT_EQ(log.count("Error"), 0);
    EXPECT_GE(total, 200);
    EXPECT_LT(total, 200 + 600) << "the requests ran one after another";
    EXPECT_LT(longestGap, 50) << "the main thread stalled";
    RecordProperty("total_ms", int(total));
    RecordProperty("longest_gap_ms", int(longestGap));
    std::printf("20 requests: %lld ms, longest main-thread gap %lld ms\n", static_cast<long long>(total),
                static_cast<long long>(longestGap));
}

} // namespace
