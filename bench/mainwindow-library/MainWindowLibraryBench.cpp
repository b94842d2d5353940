// The library on the main window, offscreen, on a synthetic library of 5,000
// programs (20 frequencies each) in 60 categories with a quick pack of 30:
//   build: LoadDBData with buildDataForGUI (the quick pack, 60 tiles, each
//          filled as it opens on the wall), after the old views were cleared;
//   fill:  one HandleProgramInit of a tile of about 83 programs.
// Medians of 15 runs. Goals: build <= 100 ms, fill <= 16 ms.
//
//   bench_mainwindow_library
#include "bench/common/BenchStats.h"
#include "bench/common/SyntheticLibrary.h"
#include "core/AppProperties.h"
#include "ui/library/DazurevoWall.h"
#include "library/LibraryDatabase.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VorelProgramControl.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kCategories = 60;
constexpr int kPrograms = 5000;
constexpr int kFrequencies = 20;
const QByteArray kKey = "bench-window-library-key";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_mainwindow_library");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    LogWindow::SetCapture([](const QVLog&) {});
    AppProperties::Reset();
    LibraryDatabase::ResetRunStateForTesting();
    bench::writeLibrary(LibraryDatabase::LibraryFilePath(), LibraryDatabase::kKeyPrefix + kKey,
                        {kCategories, kPrograms, kFrequencies, 167});

    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
    services.DatabaseKey = [] { return kKey; };
    MainWindow window(services);
    // Offline: the news request and the update check are not part of the build's time.
    window.Service()->SetOfflineMode(true);
    window.resize(1200, 900);
    window.show();
    while (window.Controls().ProgramWall->ItemCount() == 0 || !MainWindowTestSeam(window).LibraryBuilt())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (window.Controls().ProgramWall->ItemCount() != kCategories || window.Controls().PackPanel1->AllPrograms().size() != 29)
        throw std::runtime_error("the synthetic library did not load");

    std::vector<double> builds, fills;
    for (int run = 0; run < 15; ++run) {
        window.Controls().PackPanel1->ClearAll();
        window.Controls().ProgramWall->RemoveAll();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        window.LoadDBData();
        // The tiles are added a slice per turn of the event loop.
        while (!MainWindowTestSeam(window).LibraryBuilt())
            QCoreApplication::processEvents();
        builds.push_back(timer.nsecsElapsed() / 1e6);
        qint64 rows = 0;
        for (qint64 i = 0; i < window.Controls().ProgramWall->ItemCount(); ++i)
            rows += qobject_cast<VorelProgramControl*>(window.Controls().ProgramWall->Item(i))->ProgramCount();
        if (rows != kPrograms)
            throw std::runtime_error("the tiles did not fill while they opened");

        VorelProgramControl tile(QStringLiteral("Category 7"), 6, 14);
        tile.DBIndex = 7;
        tile.resize(300, 400);
        timer.start();
        window.HandleProgramInit(&tile);
        fills.push_back(timer.nsecsElapsed() / 1e6);
        if (tile.ProgramCount() < 80)
            throw std::runtime_error("the tile did not fill");
    }
    std::printf("LoadDBData + buildDataForGUI (5,000 programs, 60 tiles): median %.1f ms over %zu runs (goal 100 ms)\n",
                median(builds), builds.size());
    std::printf("tile fill (about 83 programs): median %.2f ms over %zu runs (goal 16 ms)\n", median(fills),
                fills.size());
    LogWindow::SetCapture(nullptr);
    return 0;
}
