// Slot transfers against the simulated Vorel with its link throttled to
// 115200 baud 8N1 (11,520 bytes a second each way), answering at once, and
// the worker's pauses taking their real time.
//
// The worker's side of each operation runs here directly (this thread plays
// the device worker). For each run: the elapsed time; the wire time of the bytes both ways (the
// exchange is strictly one line, then its reply, so the two add up); the
// fixed pauses the slot operations make (120 ms after each program written,
// 40 ms after each slot cleared); and the worker thread's CPU time, which
// shows whether it spins while it waits for a reply.
//
// Goal: elapsed <= fixed pauses + 1.2 x wire time, met when the whole 95 %
// range of the median round is within it. The runs take turns, round after
// round (install, read, delete, and a third as many rounds of 999
// frequencies).
//
//   bench_device_slots [rounds]
#include "bench/common/BenchStats.h"
#include "SlotTestDevice.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}


struct Run {
    const char* name;
    double pausesSeconds;
    std::function<void(SlotTestDevice&)> work;
    bool large = false;
    SlotRounds rounds = {};
};

void measure(SlotTestDevice& dev, Run& run)
{
    dev.bytesSent = dev.bytesReceived = 0;
    const double cpu0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    run.work(dev);
    run.rounds.elapsed.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    run.rounds.cpu.push_back(threadCpuSeconds() - cpu0);
    run.rounds.wire.push_back(double(dev.bytesSent + dev.bytesReceived) / VorelSimulator::LinkBytesPerSecond);
    if (!dev.reports().isEmpty())
        std::printf("  %s: %lld failures reported\n", run.name, qlonglong(dev.reports().size()));
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_device_slots");
    BenchDataFolder data;
    QCoreApplication app(argc, argv);
    VorelSimulator sim;
    if (!startSimulator(sim))
        return 1;
    SlotTestDevice dev(sim);
    dev.sleepClock = &Clock::system();
    dev.ReadAllSlots(); // the empty device, before the link is slowed down
    sim.setSlowLink(true);

    const int rounds = slotBenchRounds(argc, argv);
    const auto deleteAll = [](SlotTestDevice& d) {
        QList<qint64> all;
        for (qint64 s = 1; s <= 30; ++s)
            all << s;
        d.RunClearPrograms(all, false);
    };
    Run runs[] = {
        {"(a) install 30 x 30 frequencies", 30 * 0.120,
         [](SlotTestDevice& d) { d.RunAddPrograms(benchPrograms(30, 30), QStringLiteral("AddWifi"), false); }},
        {"(c) read 30 slots of 30", 0, [](SlotTestDevice& d) { d.ReadAllSlots(); }},
        {"    delete all 30", 30 * 0.040, deleteAll},
        {"(b) install 30 x 999 frequencies", 30 * 0.120,
         [](SlotTestDevice& d) { d.RunAddPrograms(benchPrograms(30, 999), QStringLiteral("AddWifi"), false); }, true},
        {"(c) read 30 slots of 999", 0, [](SlotTestDevice& d) { d.ReadAllSlots(); }, true},
    };
    // The runs in turn, round after round, so a busy moment of the machine
    // falls on all of them alike.
    for (int round = 0; round < rounds; ++round) {
        const bool large = round < std::max(1, rounds / 3);
        for (Run& run : runs) {
            if (run.large && !large)
                continue;
            dev.clearRecords();
            measure(dev, run);
        }
        if (large)
            deleteAll(dev); // the next round installs into empty slots again
    }
    std::printf("%d rounds (%d of the 999-frequency runs); goal: pauses + 1.2 x wire\n", rounds,
                std::max(1, rounds / 3));
    for (const Run& run : runs) {
        char cpu[64];
        std::snprintf(cpu, sizeof cpu, "  worker CPU %.2f s", bench::median(run.rounds.cpu));
        run.rounds.print(run.name, run.pausesSeconds, cpu);
    }
    return 0;
}
