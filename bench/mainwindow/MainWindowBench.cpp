// Median time from making the main window to its first painted frame, on a
// fresh data folder each run (the seed library is copied and opened, the
// disclaimer shown), and the median time of one Event_Resizing.
// Goals: first frame ≤ 1.0 s, Event_Resizing ≤ 2 ms.
#include "bench/common/BenchStats.h"
#include "core/AppProperties.h"
#include "library/LibraryDatabase.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "service/kivQuentaAPI.h"

#include <QApplication>
#include <QElapsedTimer>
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

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_mainwindow");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LogWindow::SetCapture([](const QVLog&) {});
    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};

    std::vector<double> opening;
    std::vector<double> resizing;
    for (int run = 0; run < 9; ++run) {
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        AppProperties::Reset();
        LibraryDatabase::ResetRunStateForTesting();

        QElapsedTimer timer;
        timer.start();
        bool painted = false;
        auto window = std::make_unique<MainWindow>(services);
        // The opening's news and update requests would go to the build's
        // service: the window opens offline, as the window tests do.
        window->Controls().QuentaAPI->removeAll();
        window->Service()->SetOfflineMode(true);
        QObject::connect(window.get(), &MainWindow::FirstFramePainted, [&] { painted = true; });
        window->show();
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        opening.push_back(timer.nsecsElapsed() / 1e6);

        for (int i = 0; i < 200; ++i) {
            QElapsedTimer step;
            step.start();
            window->Event_Resizing();
            resizing.push_back(step.nsecsElapsed() / 1e6);
        }
        window.reset();
        QCoreApplication::processEvents();
    }
    std::printf("main window to first frame: median %.1f ms over %zu runs (goal 1000 ms)\n", median(opening),
                opening.size());
    std::printf("Event_Resizing: median %.3f ms over %zu calls (goal 2 ms)\n", median(resizing), resizing.size());
    LogWindow::SetCapture(nullptr);
    return 0;
}
