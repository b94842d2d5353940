// Oversize answers benchmark.
//
// The web-service client asks the fake service on 127.0.0.1 for the news and
// gets an answer far beyond the 4 MB it takes: 100 MB with its length
// announced, 100 MB streamed at full speed without a length, and 200 MB
// trickling in 16 KiB pieces with a 1 ms pause after each. Measured per
// case: the time until the refusal reaches the client's owner, the process's
// peak resident memory above where it stood before the request, and the
// longest time the main thread's event loop did not turn (a 1 ms probe
// timer). The fake makes its bodies while it sends them, so the memory is
// the client's.
// Goal: each refused quickly, memory growth < 64 MB, no gap >= 50 ms.
//
//   bench_service_oversize [rounds]       (default 5; medians are printed)
#include "bench/service/FakeClient.h"
#include "bench/common/BenchProbes.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using quentafake::Fault;
using namespace std::chrono_literals;

struct Round {
    double refusedMs = 0;
    double growthMiB = 0;
    double longestGapMs = 0;
    double busyMs = 0;
};

Round oneRequest(kivQuentaAPI& api)
{
    Round round;
    QString error;
    const auto conn = QObject::connect(&api, &CurlServerComm::Error,
                                       [&](const CurlServerTransferPtr&, const RuntimeException& e) { error = e.message(); });
    bench::StallProbe probe;
    bench::resetPeakMemory();
    const double before = bench::statusMiB("VmRSS:");
    QElapsedTimer elapsed;
    elapsed.start();
    probe.start();
    api.GetNews();
    probe.note();
    if (!quentafake::waitUntil([&] { return !error.isEmpty(); }, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the refusal did not come\n");
        std::exit(1);
    }
    probe.stop();
    round.refusedMs = elapsed.nsecsElapsed() / 1e6;
    round.growthMiB = bench::statusMiB("VmHWM:") - before;
    round.longestGapMs = probe.longestMs();
    round.busyMs = probe.busyMs();
    QObject::disconnect(conn);
    quentafake::waitUntil([&] { return api.runningTransfers() == 0; });
    if (!error.contains(QStringLiteral("larger than"))) {
        std::fprintf(stderr, "unexpected error: %s\n", qPrintable(error));
        std::exit(1);
    }
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    bench::printMachine("bench_service_oversize");

    const QByteArray secret = "bench-secret";
    quentafake::QuentaFake fake({secret, "updater", "update-pass", false, 0});
    kivQuentaAPI api;
    bench::connectToFake(api, fake, secret);

    const struct {
        const char* name;
        Fault fault;
        qint64 bytes;
        qint64 piece;
        std::chrono::milliseconds pause;
    } cases[] = {
        {"100 MB, length announced", Fault::Oversize, 100LL << 20, 64 * 1024, 0ms},
        {"100 MB, no length, full speed", Fault::OversizeStream, 100LL << 20, 64 * 1024, 0ms},
        {"200 MB trickle, 16 KiB per ms", Fault::OversizeStream, 200LL << 20, 16 * 1024, 1ms},
    };
    std::printf("news answers beyond the limit of %lld MB (goal: refused quickly, growth < 64 MiB, gap < 50 ms)\n",
                static_cast<long long>(kivQuentaAPI::kDefaultAnswerLimit >> 20));
    bool met = true;
    for (const auto& c : cases) {
        fake.setOversize(c.bytes, c.piece, c.pause);
        fake.setFault(QStringLiteral("news"), c.fault);
        std::vector<double> refused, growth, gaps, busy;
        for (int r = 0; r < rounds; ++r) {
            const Round round = oneRequest(api);
            refused.push_back(round.refusedMs);
            growth.push_back(round.growthMiB);
            gaps.push_back(round.longestGapMs);
            busy.push_back(round.busyMs);
        }
        const double g = bench::median(growth), gap = bench::median(gaps);
        std::printf("%-32s refused after %7.1f ms, peak memory +%5.1f MiB, longest main-thread gap %5.1f ms "
                    "(%.1f ms own work; medians of %d; worst gap %.1f ms)\n",
                    c.name, bench::median(refused), g, gap, bench::median(busy), rounds,
                    *std::max_element(gaps.begin(), gaps.end()));
        met = met && g < 64 && gap < 50;
    }
    return met ? 0 : 2;
}
