// The installed program timed from outside, as the end-to-end suite drives it
// (its harness, its installed prefix, the X server of $DISPLAY):
//   start to tiles painted: a first start that copies the seed library (the
//     disclaimer answered in an earlier run; the fake service's version check
//     answers with the seed's own version, so the tiles timed are the seed's,
//     not those of a newer library fetched at start), from the process start to the
//     first sample of the screen from which the wall's first tile stays
//     painted (bench/common/ScreenProbe.h; the wall lays its tiles out 250 ms
//     after the last was added, inside the figure);        goal <= 2 s
//   start to first painted frame: to the first sample in which the main
//     window shows its own pixels (no goal of its own here)
//   closing with nothing pending: Ctrl+Q to the process end; goal <= 1 s
//   plug-in to 30 slots listed: the simulator's port handed over to the
//     device list holding 30 slots;          goal <= the reads' wire time + 0.5 s
//     (after the second the program waits once a device arrives)
// Run after the suite's install fixture, under an X server:
//   ctest -R test_e2e.InstallPrefix && xvfb-run -a -s "-screen 0 1600x1200x24" bench/bench_e2e
#include "bench/common/BenchStats.h"
#include "bench/common/E2eBenchRun.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "bench/common/ScreenProbe.h"

namespace {

constexpr int kRuns = 5;
// A plug-in is cheap: enough rounds that one slow round does not decide
// where the median lies.
constexpr int kPlugInRuns = 9;
constexpr e2e::Bound kBound = 30000;

using benchrun::Run;

// A figure's rounds: the median with its range, and against a goal where
// the median lies with 95 % confidence (undecided when that range spans it).
struct Figures {
    QList<qint64> values;
    void print(const char* what, qint64 goal) const
    {
        if (values.isEmpty()) {
            std::printf("%-34s not measured\n", what);
            return;
        }
        const std::vector<double> rounds(values.begin(), values.end());
        const bench::Interval in = bench::medianInterval(rounds);
        std::printf("%-34s %s, median within %.0f–%.0f ms (95 %%)  (goal <= %lld ms) %s\n", what,
                    bench::describe(bench::summarize(rounds), "ms", 0).c_str(), in.low, in.high,
                    static_cast<long long>(goal), bench::verdict(in, double(goal)));
    }
};

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_e2e");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!QFileInfo::exists(e2e::prefix() + "/bin/kivVorel")) {
        std::fprintf(stderr, "bench_e2e: no installed program in %s; run ctest -R test_e2e.InstallPrefix first\n",
                     qPrintable(e2e::prefix()));
        return 1;
    }
    Figures start, frame, closing;
    bench::ScreenProbe screen;
    for (int i = 0; i < kRuns; ++i) {
        Run run;
        if (!run.x().valid()) {
            std::fprintf(stderr, "bench_e2e: no X server with XTest: %s\n", qPrintable(run.x().error()));
            return 1;
        }
        run.writePrefs({{"DontShowDisclaimer", "True"}});
        if (!run.fake.commandWithFile("answer check_program_library",
                                      Run::libraryVersionAnswer(run.libraryVersion(Run::seedLibrary())))) {
            std::fprintf(stderr, "bench_e2e: the fake service took no version answer\n");
            return 1;
        }
        e2e::Program program(run);
        QElapsedTimer clock;
        screen.begin();
        clock.start();
        if (!program.start())
            return 1;
        std::optional<e2e::ScreenWindow> shown;
        while (!screen.done() && clock.elapsed() < kBound) {
            if (!shown)
                shown = program.mainWindow();
            if (shown)
                screen.sample(shown->id);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        if (!screen.done()) {
            std::fprintf(stderr, "bench_e2e: the library's tiles were not painted\n");
            return 1;
        }
        start.values << qint64(*screen.tilesPainted);
        frame.values << qint64(*screen.firstFrame);

        // Nothing pending: the program idles once its start-up requests (news,
        // the update check and the library check after it) are over.
        if (!run.waitFor([&] { return run.logHas("Local db up to date"); }, kBound, "the start-up's requests"))
            return 1;
        const e2e::ScreenWindow main = *program.mainWindow();
        run.x().focus(main);
        clock.restart();
        run.x().key("q", "Control_L");
        if (program.process().waitForExit(kBound) != 0) {
            std::fprintf(stderr, "bench_e2e: the program did not end cleanly\n");
            return 1;
        }
        closing.values << clock.elapsed();
    }
    Figures plugIn, afterDelay;
    for (int i = 0; i < kPlugInRuns; ++i) {
        Run run;
        e2e::Simulator simulator(run);
        if (!simulator.start({"--programs", "2"}))
            return 1;
        run.extraEnvironment.insert("VOREL_SIM_PORT", simulator.port());
        run.writePrefs({{"DontShowDisclaimer", "True"}});
        e2e::Program program(run);
        if (!program.start())
            return 1;
        // From the port handed to the program to the last slot listed, by
        // the times of the program's own log lines.
        const auto timeOf = [&](const QString& prefix) -> std::optional<QTime> {
            for (const e2e::LogLine& l : run.log())
                if (l.message.startsWith(prefix))
                    return QTime::fromString(l.time.right(12), QStringLiteral("hh:mm:ss.zzz"));
            return std::nullopt;
        };
        if (!run.waitFor([&] { return timeOf("Program 29 at slot 30").has_value(); }, kBound, "30 slots listed"))
            return 1;
        const auto handed = timeOf("Simulated device on ");
        const auto listed = timeOf("Program 29 at slot 30");
        if (!handed || !listed || !handed->isValid() || !listed->isValid())
            return 1;
        plugIn.values << handed->msecsTo(*listed);
        if (const auto tried = timeOf("Trying connection to "); tried && tried->isValid())
            afterDelay.values << tried->msecsTo(*listed);
        program.process().kill();
    }
    start.print("start to tiles painted", 2000);
    frame.print("start to first painted frame", 2000);
    closing.print("closing with nothing pending", 1000);
    // The simulator answers at the pseudo-terminal's speed: the reads' wire
    // time is close to nothing, so the goal is about half a second beyond the
    // second the program waits after a device's arrival before it looks at
    // the ports.
    plugIn.print("plug-in to 30 slots listed", 1500);
    afterDelay.print("  of which after the arrival wait", 500);
    return 0;
}
