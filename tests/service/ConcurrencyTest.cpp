// Many requests at once never hold the main thread up.
#include "ServiceTestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace vtest;
using namespace std::chrono_literals;

namespace {

class ConcurrencyTest : public ServiceTest {
protected:
    struct Run {
        qint64 total = 0;      // ms until the last answer's events
        qint64 longestGap = 0; // ms between two ticks of a 5 ms probe timer
    };

    Run twentyRequests()
    {
        // A probe timer measures the longest time the event loop did not run.
        QElapsedTimer sinceTick;
        Run run;
        const auto tick = [&] { run.longestGap = std::max(run.longestGap, sinceTick.restart()); };
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, tick);

        const int before = log.count("TransferFinished");
        QElapsedTimer elapsed;
        elapsed.start();
        sinceTick.start();
        probe.start();
        for (int i = 0; i < 20; ++i)
            api.GetNews();
        tick();
        waitForFinished(before + 20);
        tick();
        run.total = elapsed.elapsed();
        return run;
    }
};

TEST_F(ConcurrencyTest, TwentyRequestsFinishInAboutTheLatencyWithoutStallingTheMainThread)
{
    fake.setLatency(200ms);
    // Warm up: the first connection loads the trust store once.
    api.GetNoticeList();
    waitForFinished();

    // A loaded machine can delay any thread for a while; a stall of our own
    // making shows in every run, so the best of three runs is judged.
    Run best{1 << 30, 1 << 30};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Run run = twentyRequests();
        std::printf("20 requests: %lld ms, longest main-thread gap %lld ms\n", static_cast<long long>(run.total),
                    static_cast<long long>(run.longestGap));
        if (run.longestGap < best.longestGap)
            best = run;
        if (run.longestGap < 50 && run.total < 800)
            break;
    }
    EXPECT_EQ(log.count("GotNews"), int(fake.requests("news").size()));
    EXPECT_EQ(log.count("Error"), 0);
    EXPECT_GE(best.total, 200);
    EXPECT_LT(best.total, 800) << "the requests ran one after another";
    EXPECT_LT(best.longestGap, 50) << "the main thread stalled";
}

} // namespace
