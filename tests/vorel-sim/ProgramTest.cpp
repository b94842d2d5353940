// The vorel-sim program, run as its own process: the program's side sees a
// pseudo-terminal without shared modem lines, so CTS is reported on once
// after opening, and an unplug typed into the simulator hangs the port up.
#include "SimClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Starts the program; the pseudo-terminal it serves ("" when it printed none).
QString startSim(QProcess& sim, const QStringList& args)
{
    sim.start(QStringLiteral(VOREL_SIM_PROGRAM), args);
    if (!sim.waitForStarted(5000))
        return {};
    QString banner;
    while (!banner.contains('\n') && sim.waitForReadyRead(5000))
        banner += QString::fromLocal8Bit(sim.readAllStandardOutput());
    return QRegularExpression("simulated Vorel on (\\S+)").match(banner).captured(1);
}

// One command line to a device and its reply line.
QByteArray ask(const QString& path, const QByteArray& line)
{
    SerialConnection serial;
    serial.setPort({path, path});
    serial.setRTS(true);
    QByteArray input;
    serial.setDataReceivedHandler([&](SerialConnection& c) { input += c.readAll(); });
    serial.open();
    serial.write(line + "\r\n");
    for (int i = 0; i < 200 && !input.contains('\n'); ++i)
        serial.poll(20ms);
    return input;
}

} // namespace

TEST(VorelSimProgram, PrintsItsPortAndAnswersThere)
{
    QProcess sim;
    const QString path = startSim(sim, {"--firmware", "199", "--programs", "2"});
    ASSERT_FALSE(path.isEmpty());

    SerialConnection serial;
    serial.setPort({path, path});
    serial.setRTS(true);
    serial.setLineNotifications({SerialLine::CTS});
    QList<bool> cts;
    QByteArray input;
    serial.setLineStateHandler([&](SerialConnection& c, const QList<int>&) { cts << c.CTS(); });
    serial.setDataReceivedHandler([&](SerialConnection& c) { input += c.readAll(); });
    serial.open();
    EXPECT_EQ(serial.lineStrategy(), QStringLiteral("no modem lines"));
    serial.write(":r00=0,\r\n:n02=?\r\n");
    for (int i = 0; i < 200 && input.count('\n') < 2; ++i)
        serial.poll(20ms);
    EXPECT_EQ(input, QByteArray(":r00=Vure199,\n:n02=Demo 2\n"));
    EXPECT_EQ(cts, QList<bool>{true});

    sim.write("unplug\n");
    ASSERT_TRUE(sim.waitForBytesWritten(5000)); // no event loop runs here
    for (int i = 0; i < 200 && serial.isOpen(); ++i)
        serial.poll(20ms);
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(cts, (QList<bool>{true, false}));
    EXPECT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 0);
}

// The state file keeps the device between runs: its slots and its firmware,
// which win over the options of a new device.
TEST(VorelSimProgram, KeepsItsSlotsAndFirmwareInItsStateFile)
{
    QTemporaryDir dir;
    const QString state = dir.filePath("vorel.json");
    {
        QProcess sim;
        const QString path = startSim(sim, {"--firmware", "231", "--programs", "3", "--state", state});
        ASSERT_FALSE(path.isEmpty());
        sim.write("quit\n");
        ASSERT_TRUE(sim.waitForBytesWritten(5000));
        ASSERT_TRUE(sim.waitForFinished(5000));
    }
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(kept.value("firmware").toInt(), 231);
    EXPECT_EQ(kept.value("slots").toArray().size(), 30);

    QProcess again;
    const QString path = startSim(again, {"--firmware", "205", "--state", state});
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(ask(path, ":r00=0,"), QByteArray(":r00=Vure231,\n"));
    EXPECT_EQ(ask(path, ":n03=?"), QByteArray(":n03=Demo 3\n"));
    again.write("quit\n");
    ASSERT_TRUE(again.waitForBytesWritten(5000));
    EXPECT_TRUE(again.waitForFinished(5000));
}
