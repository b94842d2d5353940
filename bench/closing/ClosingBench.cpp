// The installed program quit while the service trickles an answer, timed
// from outside as the end-to-end suite drives it:
//   Ctrl+Q to the process end, with the start-up's news answer arriving one
//   byte every 5 s (a server that would hold the quit for ever);  goal <= 6 s
// Run after the suite's install fixture, under an X server:
//   ctest -R test_e2e.InstallPrefix && xvfb-run -a -s "-screen 0 1600x1200x24" bench/bench_closing
#include "bench/common/BenchStats.h"
#include "bench/common/E2eBenchRun.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "bench/common/ScreenProbe.h"

namespace {

constexpr int kRuns = 3;
constexpr e2e::Bound kBound = 30000;
constexpr qint64 kGoalMs = 6000;

using benchrun::Run;

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_closing");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!QFileInfo::exists(e2e::prefix() + "/bin/kivVorel")) {
        std::fprintf(stderr, "bench_closing: no installed program in %s; run ctest -R test_e2e.InstallPrefix first\n",
                     qPrintable(e2e::prefix()));
        return 1;
    }
    QList<qint64> quits;
    bench::ScreenProbe screen;
    for (int i = 0; i < kRuns; ++i) {
        Run run;
        if (!run.x().valid()) {
            std::fprintf(stderr, "bench_closing: no X server with XTest: %s\n", qPrintable(run.x().error()));
            return 1;
        }
        if (!run.fake.command("trickle 5000") || !run.fake.command("fault news trickle"))
            return 1;
        run.writePrefs({{"DontShowDisclaimer", "True"}});
        e2e::Program program(run);
        screen.begin();
        if (!program.start())
            return 1;
        // The library is shown when the wall's tiles are painted on the screen.
        std::optional<e2e::ScreenWindow> shown;
        if (!run.waitFor([&] {
                if (!shown)
                    shown = program.mainWindow();
                if (shown)
                    screen.sample(shown->id);
                return screen.tilesPainted.has_value();
            }, kBound, "the library's tiles painted") ||
            !run.waitFor([&] { return run.fake.requests("news") >= 1; }, kBound, "the news asked for"))
            return 1;
        run.x().focus(*program.mainWindow());
        QElapsedTimer clock;
        clock.start();
        run.x().key("q", "Control_L");
        if (program.process().waitForExit(kBound) != 0) {
            std::fprintf(stderr, "bench_closing: the program did not end cleanly\n");
            return 1;
        }
        quits << clock.elapsed();
        if (run.logCount("Transfers still running at closing were ended", true) != 1)
            std::fprintf(stderr, "bench_closing: run %d ended without ending a transfer\n", i + 1);
    }
    const std::vector<double> rounds(quits.begin(), quits.end());
    const bench::Interval in = bench::medianInterval(rounds);
    std::printf("%-40s %s, median within %.0f–%.0f ms (95 %%)  (goal <= %lld ms) %s\n",
                "quit with a trickling transfer open", bench::describe(bench::summarize(rounds), "ms", 0).c_str(), in.low,
                in.high, static_cast<long long>(kGoalMs), bench::verdict(in, double(kGoalMs)));
    return 0;
}
