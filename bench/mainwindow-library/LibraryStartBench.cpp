// The opening of the main window with a large stored library, in process
// (offscreen unless QT_QPA_PLATFORM says otherwise), on synthetic libraries
// of 1,000, 5,000, 20,000 and 50,000 programs (20 frequencies each, 60
// categories). Per round, from the window's construction (its opening opens,
// keys and checks the library) until 2.5 s after the wall's tiles are
// painted (so the wall's refresh 2 s after the last tile fill is inside):
//   the window's construction (its opening: the library opened, keyed and
//     checked, the controls made), before anything is on the screen;
//   longest main-thread stall from the window shown on: the longest gap
//     between two turns of the event loop, with the main thread's own
//     processor time in it;
//   build -> first frame: to the turn after the window's first paint;
//   build -> tiles painted: to the turn after a tile first paints (the wall
//     holds its painting until its deferred layout, 250 ms after the last
//     tile was added: that wait is inside the figure and named apart);
//   memory: the resident set at the round's end.
// Goals: longest stall < 50 ms at every size; the growth of "tiles painted"
// <= 4 ms per 1,000 programs (from the smallest to the largest size).
//
//   bench_library_start [rounds [size ...]]     (default 7 rounds)
#include "bench/common/BenchProbes.h"
#include "bench/common/BenchStats.h"
#include "bench/common/SyntheticLibrary.h"
#include "core/AppProperties.h"
#include "core/LogWindow.h"
#include "library/LibraryDatabase.h"
#include "ui/library/DazurevoWall.h"
#include "ui/library/VorelProgramControl.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "ui/mainwindow/service/ServiceEvents.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

const QByteArray kKey = "bench-library-start-key";
constexpr int kWallLayoutMs = 250;   // the wall's deferred layout
constexpr int kAfterTilesMs = 2500;  // past the wall's refresh 2 s after the last fill

// Notes the turn after the first paint of the main window and of a tile.
class PaintWatch : public QObject {
public:
    QWidget* window = nullptr;
    QElapsedTimer* clock = nullptr;
    std::optional<double> firstFrame, tilesPainted;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            if (!firstFrame && object == window)
                QTimer::singleShot(0, this, [this] {
                    if (!firstFrame)
                        firstFrame = clock->nsecsElapsed() / 1e6;
                });
            if (!tilesPainted && qobject_cast<VorelProgramControl*>(object))
                QTimer::singleShot(0, this, [this] {
                    if (!tilesPainted)
                        tilesPainted = clock->nsecsElapsed() / 1e6;
                });
        }
        return false;
    }
};

struct Round {
    double build = 0, stall = 0, busy = 0, firstFrame = 0, tiles = 0, rss = 0;
};

Round oneRound(int programs)
{
    LibraryDatabase::ResetRunStateForTesting();
    MainWindowTestSeam::ResetRunState();
    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
    services.DatabaseKey = [] { return kKey; };

    Round round;
    QElapsedTimer clock;
    PaintWatch watch;
    watch.clock = &clock;
    qApp->installEventFilter(&watch);
    bench::StallProbe probe;
    clock.start();
    {
        MainWindow window(services);
        round.build = clock.nsecsElapsed() / 1e6;
        watch.window = &window;
        // Offline: the news request and the update check are not part of the opening's time.
        window.Service()->SetOfflineMode(true);
        window.resize(1200, 900);
        probe.start();
        window.show();
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        std::optional<double> doneAt;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (watch.tilesPainted && MainWindowTestSeam(window).LibraryBuilt() && !doneAt)
                doneAt = clock.nsecsElapsed() / 1e6;
            if (doneAt && clock.nsecsElapsed() / 1e6 > *doneAt + kAfterTilesMs)
                loop.quit();
            if (clock.elapsed() > 60000)
                loop.quit();
        });
        poll.start();
        loop.exec();
        probe.stop();
        round.rss = bench::statusMiB("VmRSS:");
        qint64 rows = 0;
        for (qint64 i = 0; i < window.Controls().ProgramWall->ItemCount(); ++i)
            rows += qobject_cast<VorelProgramControl*>(window.Controls().ProgramWall->Item(i))->ProgramCount();
        if (rows != programs) {
            std::fprintf(stderr, "bench_library_start: %lld of %d programs on the wall\n", static_cast<long long>(rows),
                         programs);
            std::exit(1);
        }
        watch.window = nullptr;
    }
    qApp->removeEventFilter(&watch);
    QCoreApplication::processEvents();
    round.stall = probe.longestMs();
    round.busy = probe.busyMs();
    round.firstFrame = watch.firstFrame.value_or(-1);
    round.tiles = watch.tilesPainted.value_or(-1);
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_library_start");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    LogWindow::SetCapture([](const QVLog&) {});
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 5000, 20000, 50000};

    struct Size {
        int programs;
        bench::Summary build, stall, busy, firstFrame, tiles, rss;
    };
    std::vector<Size> results;
    for (const int programs : sizes) {
        AppProperties::Reset();
        bench::writeLibrary(LibraryDatabase::LibraryFilePath(), LibraryDatabase::kKeyPrefix + kKey,
                            {60, programs, 20, 167});
        std::vector<double> build, stall, busy, frame, tiles, rss;
        oneRound(programs); // warm-up: the file in the page cache, fonts and icons loaded
        for (int r = 0; r < rounds; ++r) {
            const Round round = oneRound(programs);
            build.push_back(round.build);
            stall.push_back(round.stall);
            busy.push_back(round.busy);
            frame.push_back(round.firstFrame);
            tiles.push_back(round.tiles);
            rss.push_back(round.rss);
        }
        results.push_back({programs, bench::summarize(build), bench::summarize(stall), bench::summarize(busy), bench::summarize(frame),
                           bench::summarize(tiles), bench::summarize(rss)});
        const Size& s = results.back();
        std::printf("%6d programs:\n", programs);
        std::printf("  the window's construction      %s\n", bench::describe(s.build, "ms", 1).c_str());
        std::printf("  longest main-thread stall      %s, of it busy %s  (goal < 50 ms) %s\n",
                    bench::describe(s.stall, "ms", 1).c_str(), bench::describe(s.busy, "ms", 1).c_str(),
                    bench::verdict(bench::medianInterval(stall), 50));
        std::printf("  build -> first frame           %s\n", bench::describe(s.firstFrame, "ms", 1).c_str());
        std::printf("  build -> tiles painted         %s (of it the wall's deferred layout of %d ms)\n",
                    bench::describe(s.tiles, "ms", 1).c_str(), kWallLayoutMs);
        std::printf("  memory at the end              %s\n", bench::describe(s.rss, "MiB", 1).c_str());
    }
    if (results.size() >= 2) {
        const Size& a = results.front();
        const Size& b = results.back();
        const double perThousand = (b.tiles.median - a.tiles.median) / ((b.programs - a.programs) / 1000.0);
        const double low = (b.tiles.low - a.tiles.high) / ((b.programs - a.programs) / 1000.0);
        const double high = (b.tiles.high - a.tiles.low) / ((b.programs - a.programs) / 1000.0);
        std::printf("tiles painted grows %.2f ms per 1,000 programs (%.2f–%.2f from the rounds' extremes) from %d to "
                    "%d (goal <= 4) %s\n",
                    perThousand, low, high, a.programs, b.programs, high <= 4 ? "ok" : (low > 4 ? "MISSED" : "undecided"));
    }
    LogWindow::SetCapture(nullptr);
    return 0;
}
