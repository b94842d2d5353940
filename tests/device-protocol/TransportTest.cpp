// The line transport against the simulated device on a pseudo-terminal: reply
// judging, tries with resets, the switched-off wait, pieces under Clear To
// Send, and what reaches the log.
#include "PtyPair.h"
#include "QtPrinters.h"
#include "TransportFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using Fault = VorelSimulator::Fault;

namespace {

class Transport : public ptest::SimulatedLine {
protected:
    QString ack(const QString& command, bool noEcho = false)
    {
        return t.WriteToSerialWithAck(command, VorelLineTransport::DefaultTimeoutTicks, noEcho);
    }

    VorelLineTransport& t = host.transport;
};

const QString AckAt = QStringLiteral("@kivVorel.WriteToSerialWithAck");

} // namespace

TEST_F(Transport, AcceptsEchoOkAndSwitchedOffReplies)
{
    sim.setExecutionState(2);
    struct Case {
        const char* command;
        Fault fault;
        bool noEcho;
        const char* reply;
    } const cases[] = {
        {":r09=0,", Fault::None, false, ":r09=2,"},
        {":R09=0,", Fault::None, false, ":r09=2,"},      // echo matched without regard to case
        {":w20=3,", Fault::None, false, ":ok"},
        {":r10", Fault::None, false, ":r10=0,"},          // a bare read echoes the whole command
        {":r09=0,", Fault::SwitchedOff, false, ":chg=0,"},
        {":r09=0,", Fault::RunTogether, false, ":ok:r09=2,"},
        {":r09=0,", Fault::Split, false, ":r09=2,"},
        {":r09=0,", Fault::Joined, false, ":r09=2,"},     // a stale line before the reply
        {":w81=1.", Fault::Garbage, true, nullptr},        // without echo anything but ":err" goes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        sim.setFault(c.fault, 1);
        const QString reply = ack(QString::fromLatin1(c.command), c.noEcho);
        if (c.reply)
            EXPECT_EQ(reply, QString::fromLatin1(c.reply));
        else
            EXPECT_FALSE(reply.isEmpty());
        EXPECT_EQ(t.timeoutCounter(), 0);
    }
    EXPECT_EQ(host.reports(), QStringList());
    EXPECT_TRUE(host.connected);
}

TEST_F(Transport, ThreeErrorRepliesGiveThreeReportsThreeResetsAndOneTimeout)
{
    sim.setFault(Fault::Error);
    EXPECT_EQ(ack(":r09=0,"), QString());
    const QString report = QStringLiteral("Exception IOException -1 vorel returned error  for :r09=0, ") + AckAt;
    EXPECT_EQ(host.reports(), (QStringList{report, "ResetSerial", report, "ResetSerial", report, "ResetSerial",
                                           "Post Timeout"}));
    EXPECT_EQ(sim.receivedLines().size(), 3);
    EXPECT_FALSE(host.connected);
    EXPECT_EQ(t.timeoutCounter(), 0);
    EXPECT_EQ(host.starting("Debug kiv vorel 0 Resetting serial").size(), 3);

    // While the connection counts as lost nothing is sent.
    EXPECT_EQ(ack(":r09=0,"), QString());
    EXPECT_EQ(sim.receivedLines().size(), 3);

    // The next command starts with three tries again and ":err" counts even
    // without echo.
    host.connected = true;
    host.events.clear();
    EXPECT_EQ(ack(":r80=123456789,", true), QString());
    EXPECT_EQ(host.starting("Exception").size(), 3);
    EXPECT_EQ(host.starting("Post Timeout").size(), 1);
}

TEST_F(Transport, ThreeTimeOutsPassOnTheClockNotInRealTime)
{
    host.clock.patience = 20ms;
    sim.setFault(Fault::Silence);
    const auto before = host.clock.now();
    EXPECT_EQ(ack(":r09=0,"), QString());
    EXPECT_GE(host.clock.now() - before, 9s);
    const QString report = QStringLiteral("Exception IOException -1 Timeout for :r09=0, ") + AckAt;
    EXPECT_EQ(host.reports(), (QStringList{report, "ResetSerial", report, "ResetSerial", report, "ResetSerial",
                                           "Post Timeout"}));
    EXPECT_FALSE(host.connected);
}

TEST_F(Transport, SecondTryAfterATimeOutSucceeds)
{
    host.clock.patience = 50ms;
    host.onReset = [&] { host.clock.patience = 1000ms; }; // the second try is answered
    sim.setExecutionState(1);
    sim.setFault(Fault::Silence, 1);
    EXPECT_EQ(ack(":r09=0,"), QStringLiteral(":r09=1,"));
    EXPECT_EQ(host.reports(),
              (QStringList{QStringLiteral("Exception IOException -1 Timeout for :r09=0, ") + AckAt, "ResetSerial"}));
    EXPECT_EQ(t.timeoutCounter(), 0);
    EXPECT_TRUE(host.connected);
}

TEST_F(Transport, AReplyThatMatchesNothingIsAFailedTry)
{
    sim.setFault(Fault::Garbage, 1);
    EXPECT_EQ(ack(":r20=0,"), QStringLiteral(":r20=5,"));
    EXPECT_EQ(host.reports(),
              (QStringList{QStringLiteral("Exception IOException -1 Unexpected reply for :r20=0, ") + AckAt,
                           "ResetSerial"}));

    // A device that keeps answering beside the point is given up after three.
    host.events.clear();
    sim.setFault(Fault::Garbage);
    EXPECT_EQ(ack(":r20=0,"), QString());
    EXPECT_EQ(host.starting("Exception").size(), 3);
    EXPECT_EQ(host.starting("Post Timeout").size(), 1);
    EXPECT_EQ(sim.receivedLines().size(), 5);
}

TEST_F(Transport, AStopEndsTheTries)
{
    // Requested while the reply is awaited: no report, no reset, no retry.
    host.clock.patience = 300ms;
    sim.setFault(Fault::Silence);
    std::thread stopper([&] {
        sim.waitForLines(1, 5s);
        host.stop = true;
    });
    EXPECT_EQ(ack(":r09=0,"), QString());
    stopper.join();
    EXPECT_EQ(host.reports(), QStringList());
    EXPECT_EQ(sim.receivedLines().size(), 1);
    EXPECT_EQ(t.timeoutCounter(), 1);
    EXPECT_TRUE(host.connected);

    // Requested before the command: nothing goes out, the line counts as
    // lost.
    EXPECT_EQ(ack(":r09=0,"), QString());
    EXPECT_EQ(host.reports(), QStringList{"Post Timeout"});
    EXPECT_EQ(sim.receivedLines().size(), 1);
    EXPECT_FALSE(host.connected);
}

TEST_F(Transport, RefusesCommandsWithLineBreaksOrNul)
{
    for (const QString& command : {QStringLiteral(":n01=Evening\r\n:w60=1,"), QStringLiteral(":n01=a\nb"),
                                   QStringLiteral(":n01=a") + QChar(0)}) {
        host.events.clear();
        EXPECT_EQ(ack(command), QString());
        EXPECT_EQ(host.reports(), QStringList{QStringLiteral("Exception InvalidArgumentException -2 Command refused: "
                                                             "it holds a line break or NUL ")
                                              + AckAt});
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim.receivedLines(), QStringList());
    EXPECT_TRUE(host.connected);
}

TEST_F(Transport, SwitchedOffDeviceWaitsForRetryThenSendsAgain)
{
    sim.setFault(Fault::SwitchedOff, 1);
    Clock::time_point retried{};
    host.onUserWait = [&] {
        if (host.userWaits == 3) {
            retried = host.clock.now();
            host.retry = true;
        }
    };
    const QString reply = t.WriteToSerialAndCheckVorelOff(":r20=0,", "kivVorel.BacklightBrightness.Get", false);
    EXPECT_EQ(reply, QStringLiteral(":r20=5,"));
    EXPECT_EQ(host.reports(), QStringList{"Post DeviceBlocked kivVorel.BacklightBrightness.Get"});
    EXPECT_EQ(sim.receivedLines(), (QStringList{":r20=0,", ":r20=0,"}));
    EXPECT_GE(host.clock.now() - retried, 1100ms);
    EXPECT_FALSE(host.retry);
}

TEST_F(Transport, SwitchedOffWaitEndsEmptyOnStop)
{
    sim.setFault(Fault::SwitchedOff);
    host.onUserWait = [&] { host.stop = host.userWaits >= 2; };
    EXPECT_EQ(t.WriteToSerialAndCheckVorelOff(":r01=0,", "kivVorel.SerialNumber.Get", false), QString());
    EXPECT_EQ(host.reports(), QStringList{"Post DeviceBlocked kivVorel.SerialNumber.Get"});
    EXPECT_EQ(sim.receivedLines().size(), 1);
}

TEST_F(Transport, SlotParametersRunTogetherWithOkAreCutAtTheSecondColon)
{
    VorelSimulator::Slot slot;
    slot.name = "Calm";
    slot.empty = false;
    slot.dwell = 12;
    slot.frequencyCount = 3;
    sim.setSlot(3, slot);
    sim.setFault(Fault::RunTogether, 1);
    EXPECT_EQ(t.WriteToSerialAndCheckVorelOff(":r25=03,", "kivVorel.GetProgramParameters", false),
              QStringLiteral(":r25=03,0,12,3,06,"));
    EXPECT_EQ(t.WriteToSerialAndCheckVorelOff(":r25=03,", "kivVorel.GetProgramParameters", false),
              QStringLiteral(":r25=03,0,12,3,06,"));
}

TEST_F(Transport, LogShowsNoAnswerAndShortensFrequencyPages)
{
    t.WriteToSerialWithAck(":w19=1234,5678,", 180, false);
    t.WriteToSerialWithAck(":r19=0,", 180, false);
    const QString question = QStringLiteral("123456789");
    t.WriteToSerialWithAck(":r80=" + question + ",", 180, true);
    host.clock.patience = 20ms;
    sim.setFault(Fault::Silence, 1);
    t.WriteToSerialWithAck(":w81=987654321.", 180, true);

    const QStringList debug = host.starting("Debug ");
    EXPECT_TRUE(debug.contains(QStringLiteral("Debug  > :w19= \u2026")));
    EXPECT_TRUE(debug.filter(QRegularExpression("^Debug  < \\[\\d+\\] \u2026$")).size() == 1);
    EXPECT_TRUE(debug.contains(QStringLiteral("Debug  > :r80=123456789,")));
    EXPECT_EQ(debug.filter(QRegularExpression("^Debug  < \\[\\d+\\] :r80=\\*{9},[1-9]{9},$")).size(), 1) << debug.join('\n').toStdString();
    EXPECT_TRUE(debug.contains(QStringLiteral("Debug  > :w81=*********.")));
    EXPECT_EQ(host.starting("Exception").value(0),
              QStringLiteral("Exception IOException -1 Timeout for :w81=*********. ") + AckAt);
    for (const QString& line : host.all())
        EXPECT_FALSE(line.contains("987654321")) << line.toStdString();
}

TEST_F(Transport, OneByteExchangeTimesOutLikeALine)
{
    host.clock.patience = 2ms;
    // Outside its loader the device takes "AD" as the start of a line and
    // keeps quiet.
    EXPECT_EQ(t.WriteToSerialWithOneByteResponse("AD", 180), QString());
    const QString report = QStringLiteral("Exception IOException -1 Timeout for AD @kivVorel.WriteToSerialWithOneByteResponse");
    EXPECT_EQ(host.reports(), (QStringList{report, "ResetSerial", report, "ResetSerial", report, "ResetSerial",
                                           "Post Timeout"}));
    EXPECT_TRUE(host.delimiter.isEmpty());
}

// Pieces are observed on a bare pseudo-terminal: the test is the device.
class Chunking : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.valid());
        host.open(pty.path());
    }
    PtyPair pty;
    ptest::TestHost host;
};

TEST_F(Chunking, WritesPiecesOfAtMost4096BytesEachAfterClearToSend)
{
    // 4096 bytes are one piece.
    EXPECT_TRUE(host.transport.WriteChunked(QByteArray(4096, 'x')));
    EXPECT_EQ(pty.receive(2000, 4096).size(), 4096);

    // Clear To Send drops as soon as the device has something: a 4097-byte
    // line stops after its first piece of 4096 bytes.
    QByteArray received;
    host.cts = [&] {
        received += pty.receive(0);
        return received.isEmpty();
    };
    const QString command = QStringLiteral(":n01=") + QString(4090, QLatin1Char('a'));
    EXPECT_EQ(host.transport.WriteToSerialWithAck(command, 180, false), QString());
    received += pty.receive(50);
    EXPECT_EQ(received.size(), 4096);
    EXPECT_EQ(received, (command.toLatin1() + "\r\n").left(4096));
    EXPECT_GE(host.starting("Debug Serial has no CTS").size(), 60);
    EXPECT_EQ(host.starting("Debug CTS timeout").size(), 1);
    EXPECT_EQ(host.reports(), QStringList{"Post Timeout"});
    EXPECT_FALSE(host.connected);

    // With Clear To Send on, all 4097 bytes go out.
    host.cts = {};
    EXPECT_TRUE(host.transport.WriteChunked(QByteArray(4097, 'y')));
    EXPECT_EQ(pty.receive(2000, 4097).size(), 4097);
}

// Output that cannot go out even after held output was released (the other
// end reads nothing): the line is dropped and the loss is posted for the
// user, instead of the next commands failing without a word.
TEST(TransportLost, OutputThatStaysHeldDropsTheLineAndPostsConnectionLost)
{
    PtyPair pty; // nobody reads the other end
    ASSERT_TRUE(pty.valid());
    ptest::TestHost host;
    host.clock.patience = 1ms;
    host.open(pty.path());
    host.serial.setWriteTimeout(100ms);
    // Far more than the terminal buffers on its way to the other end.
    const QString big = QStringLiteral(":w19=") + QString(4 * 1024 * 1024, QLatin1Char('1'));
    EXPECT_EQ(host.transport.WriteToSerialWithAck(big, VorelLineTransport::DefaultTimeoutTicks, false), QString());
    EXPECT_FALSE(host.connected.load());
    EXPECT_EQ(host.serial.outputReleases(), 1);
    EXPECT_EQ(host.starting("Post"), QStringList{"Post ConnectionLost"});
    const QStringList failures = host.starting("Exception IOException -1");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].endsWith("@kivVorel.WriteToSerialWithAck")) << failures[0].toStdString();
}
