// Installing firmware images into the simulated device's loader.
#include "FirmwareImage.h"
#include "QtPrinters.h"
#include "TransportFixture.h"
#include "VorelDeviceSecrets.h"
#include "device/protocol/VorelFirmwareLoader.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using LoaderFault = VorelSimulator::LoaderFault;

namespace {

// Installs images through the simulated loader and checks the dialogue line by line. An
// installation checks the image, sends the guard line, goes through the handshake AD, AR, AN and
// then sends the packets, waiting for a "C" after each. The fixture's simulator and host serve the
// good images and the broken one, while each loader fault gets a pair of its own. Outcomes are
// read from the simulator's received lines and the host's recorded events.
class Loader : public ptest::SimulatedLine {
protected:
    bool install(const QByteArray& image)
    {
        return VorelFirmwareLoader::Install(host.transport, host, image, "Firmware Installation");
    }
    QStringList progress() const
    {
        QStringList out;
        // The text after the first bar is the percentage: "Post Progress Firmware Installation|50"
        // gives "50".
        for (const QString& p : host.starting("Post Progress Firmware Installation|"))
            out << p.section('|', 1);
        return out;
    }
};

const QString At = QStringLiteral(" @kivVorel.InstallFirmware");

} // namespace

TEST_F(Loader, InstallsImagesOfOneThreeAnd256PacketsWithProgress)
{
    // An empty progress list means that the values are not compared one by one; count, first and
    // last value are still checked. A single packet is first and last at once and reports 100
    // without a 0 before it.
    struct Case {
        int packets;
        QStringList progress;
    } const cases[] = {
        {1, {"100"}},
        {3, {"0", "50", "100"}},
        {256, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packets);
        host.events.clear();
        sim.clearReceivedLines();
        const QByteArray firmware = testimage::firmwareData(c.packets);
        const auto before = host.clock.now();
        ASSERT_TRUE(install(testimage::build(firmware)));
        EXPECT_GE(host.clock.now() - before, 3300ms); // 3 s for the loader, pauses of 100 ms and 200 ms
        EXPECT_EQ(host.reports().filter("Exception"), QStringList());
        QByteArray padded = firmware;
        // The loader receives whole chunks, so the data is expected back filled up with 0xFF to
        // packets times ChunkSize.
        padded.append(QByteArray(c.packets * testimage::ChunkSize - firmware.size(), char(0xFF)));
        EXPECT_EQ(sim.installedFirmware(), padded);
        EXPECT_EQ(sim.packetsAcknowledged(), c.packets);
        EXPECT_FALSE(sim.inLoader());
        const QStringList p = progress();
        ASSERT_EQ(p.size(), c.packets);
        if (!c.progress.isEmpty()) {
            EXPECT_EQ(p, c.progress);
        }
        EXPECT_EQ(p.first(), c.packets == 1 ? "100" : "0");
        EXPECT_EQ(p.last(), "100");
        const QStringList lines = sim.receivedLines();
        EXPECT_EQ(lines.mid(0, 4),
                  (QStringList{QStringLiteral(":w60=") + VorelDeviceSecrets::LoaderGuard + ",", "AD", "AR", "AN"}));
        // Four lines of handshake and one per packet, so 7 lines for three packets; a packet sent
        // twice would show here.
        EXPECT_EQ(lines.size(), 4 + c.packets);
    }
    // The guard number never reaches the log.
    EXPECT_EQ(host.starting("Debug  > :w60=********,").size(), 1);
    // The events are cleared at the start of each pass, so this looks through the log of the last
    // installation, the one with 256 packets.
    for (const QString& line : host.all())
        EXPECT_FALSE(line.contains(QLatin1String(VorelDeviceSecrets::LoaderGuard))) << line.toStdString();
}

TEST(LoaderFaults, EachEndsInItsError)
{
    const QByteArray image = testimage::build(testimage::firmwareData(3));
    struct Case {
        LoaderFault fault;
        int packet;
        QString report;
        // Counts the guard line too: a wrong reply to AD stops after 2 lines, to AR after 3, to AN
        // after 4. Packets count from 0, so a fault at packet 1 comes after 4 + 2 = 6 lines, and
        // sending that packet again makes 7.
        int linesSent;
    } const cases[] = {
        {LoaderFault::WrongD, 0, "Exception IOException -1 vorel firmware handshake incorrect, X <> D" + At, 2},
        {LoaderFault::WrongN, 0, "Exception IOException -2 vorel firmware handshake incorrect, X <> N" + At, 3},
        {LoaderFault::WrongZero, 0, "Exception IOException -3 vorel firmware handshake incorrect, X <> 0" + At, 4},
        {LoaderFault::DoubleC, 1, "Exception IOException -1 vorel firmware acknowledge incorrect, CC <> C" + At, 6},
        // The missing "C" times out; the packet sent again is refused by a
        // loader that has taken it already.
        {LoaderFault::MissingC, 1, "Exception IOException -1 vorel firmware acknowledge incorrect, E <> C" + At, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.toStdString());
        // A new simulator and host for each case, so that neither a half-finished loader dialogue
        // nor earlier lines carry over.
        VorelSimulator sim;
        ASSERT_TRUE(sim.start());
        ptest::TestHost host;
        // Keeps the wait for the missing "C" short.
        host.clock.patience = 5ms;
        host.open(sim.portPath());
        sim.setLoaderFault(c.fault, c.packet);
        EXPECT_FALSE(VorelFirmwareLoader::Install(host.transport, host, image, "Firmware Installation"));
        const QStringList exceptions = host.starting("Exception");
        // last() must not be called on an empty list, so this check has to stop the test first.
        ASSERT_FALSE(exceptions.isEmpty());
        EXPECT_EQ(exceptions.last(), c.report);
        EXPECT_EQ(sim.receivedLines().size(), c.linesSent) << sim.receivedLines().join(' ').toStdString();
    }
}

TEST_F(Loader, ABrokenImageNeverReachesTheLoader)
{
    QByteArray image = testimage::build(testimage::firmwareData(2));
    // Flips one bit in the second packet and leaves its CRC as it was, which gives -5 at packet 1.
    image[testimage::PacketSize + 50] ^= 0x40;
    EXPECT_FALSE(install(image));
    EXPECT_EQ(host.reports(), QStringList{"Exception InvalidArgumentException -5 Wrong CRC at packet 1" + At});
    // Lines reach the simulator with a delay; without this pause the list could be empty merely
    // because a line was still on its way.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim.receivedLines(), QStringList());
}
