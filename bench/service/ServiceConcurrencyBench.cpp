// Web-service concurrency benchmark.
//
// Twenty news requests at once against the fake service on 127.0.0.1, every
// answer 200 ms late. Measured per round: the time until the last answer's
// events, and the longest time the main thread's event loop did not run (a
// 5 ms probe timer).
// Goal: all twenty in < 800 ms (side by side, not one after another), and no
// gap of the event loop >= 50 ms.
//
//   bench_service_concurrency [rounds]       (default 5; the medians are judged with their 95 % range)
#include "bench/common/BenchStats.h"
#include "bench/service/FakeClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Round {
    qint64 total = 0;
    qint64 longestGap = 0;
};

Round twentyRequests(kivQuentaAPI& api, int& finished)
{
    QElapsedTimer sinceTick;
    Round round;
    const auto tick = [&] { round.longestGap = std::max(round.longestGap, sinceTick.restart()); };
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, tick);

    const int before = finished;
    QElapsedTimer elapsed;
    elapsed.start();
    sinceTick.start();
    probe.start();
    for (int i = 0; i < 20; ++i)
        api.GetNews();
    tick();
    if (!quentafake::waitUntil([&] { return finished >= before + 20; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the answers did not all come\n");
        std::exit(1);
    }
    tick();
    round.total = elapsed.elapsed();
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_service_concurrency");
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    const QByteArray secret = "bench-secret";
    quentafake::QuentaFake fake({secret, "updater", "update-pass", false, 0});
    kivQuentaAPI api;
    bench::connectToFake(api, fake, secret);
    int finished = 0, errors = 0;
    QObject::connect(&api, &CurlServerComm::TransferFinished, [&](const CurlServerTransferPtr&, int, int) { ++finished; });
    QObject::connect(&api, &CurlServerComm::Error, [&](const CurlServerTransferPtr&, const RuntimeException&) { ++errors; });

    fake.setLatency(std::chrono::milliseconds(200));

    std::vector<qint64> totals, gaps;
    for (int r = 0; r < rounds; ++r) {
        const Round round = twentyRequests(api, finished);
        std::printf("round %d: 20 requests in %lld ms, longest main-thread gap %lld ms\n", r + 1,
                    static_cast<long long>(round.total), static_cast<long long>(round.longestGap));
        totals.push_back(round.total);
        gaps.push_back(round.longestGap);
    }
    const std::vector<double> totalRounds(totals.begin(), totals.end()), gapRounds(gaps.begin(), gaps.end());
    std::printf("20 requests: %s\n", bench::againstGoal(totalRounds, "ms", 800, 0).c_str());
    std::printf("longest main-thread gap: %s\n", bench::againstGoal(gapRounds, "ms", 50, 0).c_str());
    std::printf("%d errors\n", errors);
    return errors == 0 ? 0 : 1;
}
