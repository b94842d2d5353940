// Program transfer benchmarks, offscreen, on a real encrypted library in a
// throw-away data folder.
//
// match: the device list of 30 occupied slots matched against a library of
//   5,000 programs with 100 frequencies each (lookups, deciphering, runtime
//   updates, the list rebuilt), as the device object raises it after a full
//   read. Three shapes: every slot found by its index, by its name (device
//   index unknown), and not found at all (three lookups each).
//   Goal: <= 50 ms on the main thread.
// load: 30 programs of 999 frequencies marked on a tile and loaded through
//   the window into the simulated device on a link throttled to 115200 baud;
//   the longest gap between two turns of the main thread's event loop while
//   progress arrives. Goal: < 50 ms.
//
//   bench_transfer [match|load|all] [runs]
#include "bench/common/BenchProbes.h"
#include "bench/common/BenchStats.h"
#include "ui/library/DazurevoWall.h"
#include "library/FrequencyCipher.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/transfer/ProgramTransfer.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "service/kivQuentaAPI.h"
#include "ui/controls/RoundButton.h"
#include "library/SQLConnection.h"
#include "ui/library/VorelProgramControl.h"
#include "tools/vorel-sim/VorelSimulator.h"
#include "device/slots/VorelSlotSide.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kPrograms = 5000;
constexpr int kFrequencies = 100;
constexpr int kSlots = 30;

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

void fillLibrary(SQLConnection& db)
{
    db.setAutoCommit(false);
    for (int p = 1; p <= kPrograms; ++p) {
        QByteArray list;
        for (int f = 0; f < kFrequencies; ++f)
            list += QByteArray::number(100.0 + p * 0.25 + f * 3.125, 'f', 3) + ',';
        db.SQLExecute(QStringLiteral("Insert into Programs (ProgramName, ProgramDescription, CategoryID, Frequencies, "
                                     "isFavorite, DBIndex, AccumulatedRuntimes) values (?, ?, 1, ?, 0, ?, ?)"),
                      {QStringLiteral("Program %1").arg(p), QStringLiteral("About program %1").arg(p),
                       FrequencyCipher::EncryptFrequencies(list), qint64(100000 + p), qint64(p % 3)});
    }
    db.Commit();
    db.setAutoCommit(true);
}

enum class Shape { ByIndex, ByName, NotFound };

// Fresh slot records as a full read makes them.
QList<VorelProgramPtr> slotRecords(Shape shape)
{
    QList<VorelProgramPtr> records;
    for (int s = 1; s <= kSlots; ++s) {
        const int p = 1 + (s * 163) % kPrograms;
        const QString name = shape == Shape::NotFound ? QStringLiteral("Unknown %1").arg(s) : QStringLiteral("Program %1").arg(p);
        auto record = VorelProgram::Create(name, QString(), 8, nullptr, false, false, -1, 0, -1);
        record->SetFrequencyCount(kFrequencies);
        record->SetRuntimeInHours(2);
        record->SetDatabaseIndex(shape == Shape::ByIndex ? 100000 + p : 7);
        records.append(record);
    }
    return records;
}

void benchMatch(MainWindow& window, int runs)
{
    std::printf("match: %d occupied slots against %d programs x %d frequencies\n", kSlots, kPrograms,
                kFrequencies);
    const struct {
        Shape shape;
        const char* name;
    } shapes[] = {{Shape::ByIndex, "by index"}, {Shape::ByName, "by name"}, {Shape::NotFound, "not found"}};
    for (const auto& s : shapes) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            const QList<VorelProgramPtr> records = slotRecords(s.shape);
            const auto start = SteadyClock::now();
            emit window.Controls().Vorel->GotPrograms(records);
            times.push_back(msSince(start));
        }
        std::printf("  %-10s %s\n", s.name, bench::againstGoal(times, "ms", 50, 1).c_str());
    }
}

int benchLoad(MainWindow& window)
{
    VorelSimulator sim;
    QString error;
    if (!sim.start(&error)) {
        std::printf("load: no simulator: %s\n", qPrintable(error));
        return 1;
    }
    sim.setFirmwareNumber(214);
    sim.setSerialNumber(QStringLiteral("BENCH01"));
    kivVorel* vorel = window.Controls().Vorel;
    vorel->Start();
    vorel->SetDevice({sim.portPath(), sim.portPath()}, true);
    int reads = 0;
    QObject::connect(vorel, &kivVorel::GotPrograms, [&] { ++reads; });
    QElapsedTimer wait;
    wait.start();
    while ((reads == 0 || vorel->isBusy()) && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (reads == 0) {
        std::printf("load: the simulated device was not identified\n");
        return 1;
    }

    auto* tile = new VorelProgramControl(QStringLiteral("Bench"), 0, 20);
    window.Controls().ProgramWall->AddItem(tile, true);
    for (int p = 1; p <= kSlots; ++p) {
        auto list = std::make_shared<QList<double>>();
        for (int f = 0; f < 999; ++f)
            list->append(100.0 + p + f * 1.5);
        tile->AddProgram(VorelProgram::Create(QStringLiteral("Long %1").arg(p), QString(), 8, list, false, true, 1, 0,
                                              200000 + p),
                         0);
    }
    sim.setSlowLink(true);

    // The event loop's turns: a zero timer notes the gap since the last turn,
    // and the main thread's own processor time within it (on a busy machine
    // a gap can be mostly the thread waiting for a processor).
    double longest = 0, longestBusy = 0;
    double cpuAtTurn = bench::threadCpuMs();
    int events = 0;
    QElapsedTimer turn;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = turn.nsecsElapsed() / 1e6;
        const double cpu = bench::threadCpuMs();
        if (gap > longest) {
            longest = gap;
            longestBusy = cpu - cpuAtTurn;
        }
        cpuAtTurn = cpu;
        turn.restart();
    });
    QObject::connect(vorel, &kivVorel::Progress, [&] { ++events; });
    const int before = reads;
    window.Transfer()->LoadButton_Pressed(window.Controls().LoadButton);
    const auto start = SteadyClock::now();
    turn.start();
    ticker.start();
    while (!(reads > before + kSlots && !vorel->isBusy()) && msSince(start) < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    ticker.stop();
    std::printf("load: %d programs x 999 frequencies at 115200 baud: %.1f s, %d progress events, longest main-thread "
                "stall %.1f ms, of it %.1f ms the main thread's own work (goal < 50 ms)\n",
                kSlots, msSince(start) / 1000.0, events, longest, longestBusy);
    vorel->Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_transfer");
    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* what = argc > 1 ? argv[1] : "all";
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
    MainWindow window(std::move(services));
    // Offline: the opening's requests would go to the build's service.
    window.Controls().QuentaAPI->removeAll();
    window.Service()->SetOfflineMode(true);
    QCoreApplication::processEvents();

    int rc = 0;
    if (!std::strcmp(what, "match") || !std::strcmp(what, "all")) {
        fillLibrary(*window.SQLDB());
        benchMatch(window, runs);
    }
    if (!std::strcmp(what, "load") || !std::strcmp(what, "all"))
        rc = benchLoad(window);
    return rc;
}
