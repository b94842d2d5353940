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
// Goal: elapsed <= fixed pauses + 1.2 x wire time.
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
};

void measure(SlotTestDevice& dev, const Run& run)
{
    dev.bytesSent = dev.bytesReceived = 0;
    const double cpu0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    run.work(dev);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = threadCpuSeconds() - cpu0;
    const double wire = double(dev.bytesSent + dev.bytesReceived) / VorelSimulator::LinkBytesPerSecond;
    const double goal = run.pausesSeconds + 1.2 * wire;
    std::printf("%-34s %8lld B out %8lld B in  wire %7.2f s  pauses %5.2f s  elapsed %7.2f s  goal %7.2f s  %s"
                "  worker CPU %.2f s\n",
                run.name, qlonglong(dev.bytesSent), qlonglong(dev.bytesReceived), wire, run.pausesSeconds, elapsed,
                goal, elapsed <= goal ? "met" : "MISSED", cpu);
    if (!dev.reports().isEmpty())
        std::printf("  %lld failures reported\n", qlonglong(dev.reports().size()));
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

    const Run runs[] = {
        {"(a) install 30 x 30 frequencies", 30 * 0.120,
         [](SlotTestDevice& d) { d.RunAddPrograms(benchPrograms(30, 30), QStringLiteral("AddWifi"), false); }},
        {"(c) read 30 slots of 30", 0, [](SlotTestDevice& d) { d.ReadAllSlots(); }},
        {"    delete all 30", 30 * 0.040,
         [](SlotTestDevice& d) {
             QList<qint64> all;
             for (qint64 s = 1; s <= 30; ++s)
                 all << s;
             d.RunClearPrograms(all, false);
         }},
        {"(b) install 30 x 999 frequencies", 30 * 0.120,
         [](SlotTestDevice& d) { d.RunAddPrograms(benchPrograms(30, 999), QStringLiteral("AddWifi"), false); }},
        {"(c) read 30 slots of 999", 0, [](SlotTestDevice& d) { d.ReadAllSlots(); }},
    };
    for (const Run& run : runs) {
        dev.clearRecords();
        measure(dev, run);
    }
    return 0;
}
