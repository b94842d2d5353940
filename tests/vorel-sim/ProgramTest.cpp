// The vorel-sim program, run as its own process: the program's side sees a
// pseudo-terminal without shared modem lines, so CTS is reported on once
// after opening, and an unplug typed into the simulator hangs the port up.
#include "SimClient.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(VorelSimProgram, PrintsItsPortAndAnswersThere)
{
    QProcess sim;
    sim.start(QStringLiteral(VOREL_SIM_PROGRAM), {"--firmware", "199", "--programs", "2"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    QString banner;
    while (!banner.contains('\n') && sim.waitForReadyRead(5000))
        banner += QString::fromLocal8Bit(sim.readAllStandardOutput());
    const auto m = QRegularExpression("simulated Vorel on (\\S+)").match(banner);
    ASSERT_TRUE(m.hasMatch()) << banner.toStdString();
    const QString path = m.captured(1);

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
