// Median time from making the main window to its first painted frame, on a
// fresh data folder each run (the seed library is copied and opened, the
// disclaimer shown), and the median time of one Event_Resizing.
// Goals: first frame ≤ 1.0 s, Event_Resizing ≤ 2 ms, met when the whole 95 %
// range of the median is within them.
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
    std::printf("main window to first frame: %s\n", bench::againstGoal(opening, "ms", 1000, 1).c_str());
    std::printf("Event_Resizing: %s\n", bench::againstGoal(resizing, "ms", 2, 3).c_str());
    LogWindow::SetCapture(nullptr);
    return 0;
}
