// Timings of the device's line protocol against the simulated device on a
// pseudo-terminal: how long one acknowledged command line takes (the reply
// must be taken the moment it arrives), on a fast link and on a link
// throttled to 115200 baud, and how long a firmware image takes through the
// loader on the throttled link. The clock of the code under test is a manual
// one, so its pauses (3 s before the loader dialogue, 100 ms between steps)
// are left out and only the time on the line is measured.
#include "bench/common/BenchStats.h"
#include "FirmwareImage.h"
#include "TransportFixture.h"
#include "device/protocol/VorelFirmwareLoader.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace std::chrono;

namespace {

struct Stats {
    double median = 0, p95 = 0, mean = 0;
};

Stats stats(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    Stats s;
    s.median = us[us.size() / 2];
    s.p95 = us[us.size() * 95 / 100];
    for (double v : us)
        s.mean += v;
    s.mean /= double(us.size());
    return s;
}

bool exchanges(bool slow, int count)
{
    VorelSimulator sim;
    if (!sim.start())
        return false;
    sim.setSlowLink(slow);
    ptest::TestHost host;
    host.open(sim.portPath());
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        const auto start = steady_clock::now();
        const QString reply = host.transport.WriteToSerialWithAck(QStringLiteral(":r09=0,"), 180, false);
        us.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
        if (reply != QLatin1String(":r09=0,"))
            return false;
    }
    const Stats s = stats(us);
    // ":r09=0," CR LF out and ":r09=0," LF back: 18 bytes of 10 bits.
    std::printf("line exchange, %-14s %5d lines: median %8.0f us, p95 %8.0f us, mean %8.0f us%s\n",
                slow ? "115200 baud," : "fast link,", count, s.median, s.p95, s.mean,
                slow ? "  (18 bytes on the wire: 1563 us)" : "");
    return true;
}

bool install(int packets)
{
    VorelSimulator sim;
    if (!sim.start())
        return false;
    sim.setSlowLink(true);
    ptest::TestHost host;
    host.open(sim.portPath());
    const QByteArray image = testimage::build(testimage::firmwareData(packets));
    const auto start = steady_clock::now();
    if (!VorelFirmwareLoader::Install(host.transport, host, image, QStringLiteral("Firmware Installation")))
        return false;
    const double seconds = duration<double>(steady_clock::now() - start).count();
    const double wire = double(image.size() + 20) / VorelSimulator::LinkBytesPerSecond;
    std::printf("firmware, 115200 baud, %3d packets: %6.2f s (bytes on the wire alone: %6.2f s, %3.0f %%)\n",
                packets, seconds, wire, 100.0 * wire / seconds);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_device_protocol");
    QCoreApplication app(argc, argv);
    const bool ok = exchanges(false, 2000) && exchanges(true, 300) && install(8) && install(32);
    if (!ok)
        std::fprintf(stderr, "a run failed\n");
    return ok ? 0 : 1;
}
