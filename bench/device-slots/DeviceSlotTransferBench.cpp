// Slot transfers through the device object kivVorel against the simulated
// Vorel with its link throttled to 115200 baud 8N1: the device's own line
// transport on its worker thread, commands queued from the main thread, the
// worker's pauses taking their real time.
//
// For each run: the elapsed time against the wire time of the bytes both
// ways and the fixed pauses of the slot operations (120 ms after each program
// written, 40 ms after each slot cleared), and the CPU time of each thread
// of the process while it ran (the worker should not spin while it waits).
//
// Goal: elapsed <= fixed pauses + 1.2 x wire time, met when the whole 95 %
// range of the median round is within it; the runs take turns, round after
// round, as in bench_device_slots.
//
//   bench_device_slots_device [rounds]
#include "bench/common/BenchStats.h"
#include "device/protocol/kivVorel.h"

#include "DeviceTestSupport.h"

#include "tools/vorel-sim/VorelSimulator.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// CPU seconds of each thread of this process, by thread id, with its name.
std::map<int, std::pair<QString, double>> threadTimes()
{
    std::map<int, std::pair<QString, double>> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        const qsizetype open = line.indexOf(QLatin1Char('(')), close = line.lastIndexOf(QLatin1Char(')'));
        const QStringList fields = line.mid(close + 2).split(QLatin1Char(' '));
        // utime and stime are fields 14 and 15 of the line (11 and 12 after the name).
        out[tid.toInt()] = {line.mid(open + 1, close - open - 1),
                            (fields.value(11).toDouble() + fields.value(12).toDouble()) / tick};
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_device_slots_device");
    BenchDataFolder data;
    QCoreApplication app(argc, argv);
    VorelSimulator sim;
    if (!startSimulator(sim))
        return 1;
    kivVorel device;
    int lists = 0;
    bool busy = false;
    QObject::connect(&device, &kivVorel::GotPrograms, [&](const QList<VorelProgramPtr>& table) {
        ++lists;
        for (qsizetype i = 0; i < table.size(); ++i)
            if (table[i])
                table[i]->Slot = i + 1;
    });
    QObject::connect(&device, &kivVorel::DeviceBusy, [&](bool b) { busy = b; });
    device.Start();
    device.SetDevice({sim.portPath(), sim.portPath()}, true);
    if (!dtest::waitUntil([&] { return lists > 0 && !busy; }, 120000)) {
        std::fprintf(stderr, "the device was not identified\n");
        return 1;
    }
    sim.setSlowLink(true);

    struct Run {
        const char* name;
        double pauses;
        std::function<void()> start;
        bool large = false;
        SlotRounds rounds = {};
        std::map<QString, std::vector<double>> cpu = {};
    };
    const auto deleteAll = [&] {
        QList<qint64> all;
        for (qint64 s = 1; s <= 30; ++s)
            all << s;
        device.ClearPrograms(all, false);
    };
    Run runs[] = {
        {"(a) install 30 x 30 frequencies", 30 * 0.120,
         [&] { device.AddPrograms(benchPrograms(30, 30), QStringLiteral("AddWifi"), false); }},
        {"(c) read 30 slots of 30", 0, [&] { device.GetProgramDetails(); }},
        {"    delete all 30", 30 * 0.040, deleteAll},
        {"(b) install 30 x 999 frequencies", 30 * 0.120,
         [&] { device.AddPrograms(benchPrograms(30, 999), QStringLiteral("AddWifi"), false); }, true},
        {"(c) read 30 slots of 999", 0, [&] { device.GetProgramDetails(); }, true},
    };
    const auto runOnce = [&](const std::function<void()>& start, const char* name) {
        const int before = lists;
        start();
        if (!dtest::waitUntil([&] { return lists > before && !busy; }, 120000)) {
            std::fprintf(stderr, "%s did not end\n", name);
            return false;
        }
        return true;
    };
    const int rounds = slotBenchRounds(argc, argv);
    for (int round = 0; round < rounds; ++round) {
        const bool large = round < std::max(1, rounds / 3);
        for (Run& run : runs) {
            if (run.large && !large)
                continue;
            sim.clearReceivedLines();
            sim.resetByteCounts();
            const auto cpu0 = threadTimes();
            QElapsedTimer t;
            t.start();
            if (!runOnce(run.start, run.name))
                return 1;
            run.rounds.elapsed.push_back(double(t.nsecsElapsed()) / 1e9);
            const auto cpu1 = threadTimes();
            run.rounds.wire.push_back(double(sim.bytesReceived() + sim.bytesSent()) / VorelSimulator::LinkBytesPerSecond);
            std::map<QString, double> byRole;
            for (const auto& [tid, entry] : cpu1) {
                const double before = cpu0.count(tid) ? cpu0.at(tid).second : 0.0;
                // The main thread has the process's id; the device's worker is
                // a Qt thread; the simulator's thread carries the program's name.
                const QString role = tid == int(getpid())               ? QStringLiteral("main thread")
                                   : entry.first == QLatin1String("QThread") ? QStringLiteral("device worker")
                                                                              : QStringLiteral("simulator");
                byRole[role] += entry.second - before;
            }
            for (const auto& [role, seconds] : byRole)
                run.cpu[role].push_back(seconds);
        }
        if (large && !runOnce(deleteAll, "emptying the slots"))
            return 1; // the next round installs into empty slots again
    }
    std::printf("%d rounds (%d of the 999-frequency runs); goal: pauses + 1.2 x wire (the pauses are the longest\n"
                "the operations make: a quarter of them while updates wait for the main thread)\n",
                rounds, std::max(1, rounds / 3));
    for (const Run& run : runs) {
        run.rounds.print(run.name, run.pauses);
        for (const auto& [role, seconds] : run.cpu)
            if (bench::median(seconds) >= 0.01)
                std::printf("      %-14s CPU %6.2f s\n", qPrintable(role), bench::median(seconds));
    }
    return 0;
}
