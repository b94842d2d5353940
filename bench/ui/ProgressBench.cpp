// Progress window benchmark: a download's progress fed at curl's rate, 10,000
// SetProgress calls from 0 to 100 percent with an empty message, each one
// repainting the bar at once (and only the bar), on a shown window offscreen.
// Reports the median total over the runs and the time per call, and how often
// the card behind the bar was painted and over which area. Runs once with the
// build's resources and once with stand-in pictures in a temporary resource
// folder (a missing picture is looked for again at every paint).
//
//   bench_progress [runs]
#include "bench/common/BenchStats.h"
#include "core/ResourcePaths.h"
#include "ui/controls/RoundButton.h"
#include "ui/dialogs/VorelProgress.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kCalls = 10000;

class PaintCounter : public QObject {
public:
    int paints = 0;
    QRect area;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            area |= static_cast<QPaintEvent*>(event)->rect();
        }
        return false;
    }
};

void runFeeds(QWidget& parent, int runs, const char* label)
{
    auto* window = new VorelProgress(QStringLiteral("Firmware Installation"), QStringLiteral("Downloading"), &parent);
    if (!QTest::qWaitForWindowExposed(window))
        std::exit(1);
    QApplication::processEvents();

    PaintCounter counter;
    window->MessageCanvas()->installEventFilter(&counter);
    std::vector<double> totals;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            window->SetProgress(100.0 * i / (kCalls - 1), QString());
        totals.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(totals.begin(), totals.end());
    const double median = totals[totals.size() / 2];
    std::printf("%s: %d SetProgress calls in %.1f ms (median of %d runs), %.1f us per call\n", label, kCalls, median,
                runs, 1000.0 * median / kCalls);
    const RoundButton* bar = window->ProgressButton();
    std::printf("  card paints: %d over %d x %d at %d,%d (the bar: %d x %d at %d,%d)\n", counter.paints,
                counter.area.width(), counter.area.height(), counter.area.x(), counter.area.y(), bar->width(),
                bar->height(), bar->x(), bar->y());
    window->CloseWin();
    QApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_progress");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QWidget parent;
    parent.resize(1000, 600);
    parent.show();
    runFeeds(parent, runs, "build resources");

    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("pictures"));
    for (const QString& name : {QStringLiteral("VorelLogoWhite"), QStringLiteral("AlertBackground"),
                               QStringLiteral("AlertBackgroundDM")}) {
        QImage picture(name == QLatin1String("VorelLogoWhite") ? QSize(120, 40) : QSize(600, 400),
                       QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(255, 255, 255, 40));
        picture.save(QDir(folder.path()).filePath(QStringLiteral("pictures/") + name + QStringLiteral(".png")));
    }
    ResourcePaths::SetRoot(folder.path());
    runFeeds(parent, runs, "pictures present");
    return 0;
}
