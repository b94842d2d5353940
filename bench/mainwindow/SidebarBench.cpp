// The sidebar's paint at 1920 × 1080 points and ratio 2: the first paint
// after a change (the background layer is made) and the median of later full
// paints; and the region a pointer movement over the band repaints.
// Goals: full paint ≤ 4 ms; a movement repaints only (0, 0, 175, h).
#include "core/AppProperties.h"
#include "ui/controls/DazurevoSVG.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "library/LibraryDatabase.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainWindow.h"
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    window.QuentaAPI()->removeAll();
    window.OfflineMode = true;
    window.show();
    window.Content()->setMinimumSize(1920, 1080);
    window.resize(1920, 1080 + window.menuBar()->height());
    while (!DazurevoSVG::IsInitialized())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    DesktopCanvas* canvas = window.BackgroundCanvas();
    const qreal ratio = 2;
    QImage target(canvas->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    const auto paintOnce = [&](QRect clip = QRect()) {
        QElapsedTimer timer;
        timer.start();
        QPainter g(&target);
        if (!clip.isNull())
            g.setClipRect(clip);
        window.BackgroundCanvas_Paint(canvas, g);
        g.end();
        return timer.nsecsElapsed() / 1e6;
    };
    const double first = paintOnce();
    std::vector<double> full;
    for (int i = 0; i < 200; ++i)
        full.push_back(paintOnce());
    std::vector<double> band;
    for (int i = 0; i < 200; ++i)
        band.push_back(paintOnce(QRect(0, 0, 175, canvas->height())));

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
    std::printf("full sidebar paint: median %.3f ms over %zu paints (goal 4 ms)\n", median(full), full.size());
    std::printf("band repaint (0, 0, 175, h): median %.3f ms\n", median(band));
    std::printf("without movement: (%d, %d, %d, %d)\n", idle.x(), idle.y(), idle.width(), idle.height());
    std::printf("pointer movements repaint (%d, %d, %d, %d) (goal 0, 0, 175, %d)\n", moved.x(), moved.y(),
                moved.width(), moved.height(), canvas->height());
    LogWindow::SetCapture(nullptr);
    return 0;
}
