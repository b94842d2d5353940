// The installed program timed from outside, as the end-to-end suite drives it
// (its harness, its installed prefix, the X server of $DISPLAY):
//   start to library shown: a first start that copies the seed library (the
//     disclaimer answered in an earlier run), from the process start to the
//     main window on the screen with the library read;      goal <= 2 s
//   closing with nothing pending: Ctrl+Q to the process end; goal <= 1 s
//   plug-in to 30 slots listed: the simulator's port handed over to the
//     device list holding 30 slots;          goal <= the reads' wire time + 0.5 s
// Run after the suite's install fixture, under an X server:
//   ctest -R test_e2e.InstallPrefix && xvfb-run -a -s "-screen 0 1600x1200x24" bench/bench_e2e
#include "E2e.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 5;
constexpr e2e::Bound kBound = 30000;

// One user's folders with the fake service beside the program.
class Run : public e2e::Session {
public:
    Run()
    {
        if (fake.start()) {
            extraEnvironment.insert("VOREL_SERVICE_URL", fake.url());
            extraEnvironment.insert("VOREL_EXTRA_CA_FILE", fake.caFile());
        }
    }
    void TestBody() override {}
    e2e::Fake fake{*this};
};

struct Figures {
    QList<qint64> values;
    void print(const char* what, qint64 goal) const
    {
        QList<qint64> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.isEmpty()) {
            std::printf("%-34s not measured\n", what);
            return;
        }
        std::printf("%-34s median %5lld ms  max %5lld ms  (goal <= %lld ms, %lld runs)\n", what,
                    static_cast<long long>(sorted[sorted.size() / 2]), static_cast<long long>(sorted.last()),
                    static_cast<long long>(goal), static_cast<long long>(sorted.size()));
    }
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!QFileInfo::exists(e2e::prefix() + "/bin/kivVorel")) {
        std::fprintf(stderr, "bench_e2e: no installed program in %s; run ctest -R test_e2e.InstallPrefix first\n",
                     qPrintable(e2e::prefix()));
        return 1;
    }
    Figures start, closing;
    for (int i = 0; i < kRuns; ++i) {
        Run run;
        if (!run.x().valid()) {
            std::fprintf(stderr, "bench_e2e: no X server with XTest: %s\n", qPrintable(run.x().error()));
            return 1;
        }
        run.writePrefs({{"DontShowDisclaimer", "True"}});
        e2e::Program program(run);
        QElapsedTimer clock;
        clock.start();
        if (!program.start() ||
            !run.waitFor([&] { return program.mainWindow().has_value() && run.logHas("Loading Database Data"); },
                         kBound, "the library shown"))
            return 1;
        start.values << clock.elapsed();

        // Nothing pending: the program idles once its start-up is over.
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
    start.print("start to library shown", 2000);
    closing.print("closing with nothing pending", 1000);
    Figures plugIn; // the main window does not take devices yet
    plugIn.print("plug-in to 30 slots listed", 0);
    return 0;
}
