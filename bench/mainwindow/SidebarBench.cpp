// The sidebar's paint at 1920 × 1080 points and ratio 2, through the canvas's
// paint handler with the region a paint event gives it: the first paint after
// a change (the background layer is made); the sidebar's full paint (the whole
// band exposed: every row, icon and caption, the version, the layer under
// them); the whole window exposed (reported: the layer copied everywhere);
// and the region a pointer movement over the band repaints. Medians with
// their spread.
// Goals: full sidebar paint ≤ 4 ms; a movement repaints only (0, 0, 175, h).
#include "bench/common/BenchStats.h"
#include "core/AppProperties.h"
#include "ui/controls/DazurevoSVG.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "library/LibraryDatabase.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "service/kivQuentaAPI.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct PaintRegion : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            region += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_sidebar");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LogWindow::SetCapture([](const QVLog&) {});
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    AppProperties::Reset();
    LibraryDatabase::ResetRunStateForTesting();

    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
    MainWindow window(services);
    // Offline: the opening's requests would go to the build's service.
    window.Controls().QuentaAPI->removeAll();
    window.Service()->SetOfflineMode(true);
    window.show();
    window.Controls().Content->setMinimumSize(1920, 1080);
    window.resize(1920, 1080 + window.menuBar()->height());
    while (!DazurevoSVG::IsInitialized())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    DesktopCanvas* canvas = window.Controls().BackgroundCanvas;
    const qreal ratio = 2;
    QImage target(canvas->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    // The region a full repaint of the canvas paints.
    PaintRegion exposed;
    canvas->installEventFilter(&exposed);
    canvas->repaint();
    canvas->removeEventFilter(&exposed);
    const QRegion fullRegion = exposed.region;

    const auto paintOnce = [&](QRegion clip = QRegion()) {
        QElapsedTimer timer;
        timer.start();
        QPainter g(&target);
        if (!clip.isEmpty())
            g.setClipRegion(clip);
        window.BackgroundCanvas_Paint(canvas, g);
        g.end();
        return timer.nsecsElapsed() / 1e6;
    };
    const QRegion sidebar(0, 0, 175, canvas->height());
    const double first = paintOnce(sidebar);
    std::vector<double> full, whole;
    for (int i = 0; i < 200; ++i) {
        full.push_back(paintOnce(sidebar));
        whole.push_back(paintOnce(fullRegion));
    }

    PaintRegion regions;
    canvas->installEventFilter(&regions);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    regions.region = QRegion();
    QCoreApplication::processEvents();
    const QRect idle = regions.region.boundingRect();
    regions.region = QRegion();
    for (int y = 100; y < 600; y += 7)
        window.BackgroundCanvas_MouseMove(canvas, 60, y);
    QCoreApplication::processEvents();
    const QRect moved = regions.region.boundingRect();

    std::printf("canvas %dx%d at ratio %.0f\n", canvas->width(), canvas->height(), ratio);
    std::printf("first paint (background layer made): %.2f ms\n", first);
    const QRect fullBounds = fullRegion.boundingRect();
    std::printf("full sidebar paint (0, 0, 175, h): %s\n", bench::againstGoal(full, "ms", 4, 3).c_str());
    std::printf("whole window exposed, %d rectangles within (%d, %d, %d, %d) (reported): %s\n",
                int(fullRegion.rectCount()), fullBounds.x(), fullBounds.y(), fullBounds.width(), fullBounds.height(),
                bench::describe(bench::summarize(whole), "ms", 3).c_str());
    std::printf("without movement: (%d, %d, %d, %d)\n", idle.x(), idle.y(), idle.width(), idle.height());
    std::printf("pointer movements repaint (%d, %d, %d, %d) (goal 0, 0, 175, %d)\n", moved.x(), moved.y(),
                moved.width(), moved.height(), canvas->height());
    LogWindow::SetCapture(nullptr);
    return 0;
}
