/*
 * Drives a simulated serial device through a client and compares its replies, mostly as exact
 * text. Most tests share a fixture that starts a new simulator for each test and connects one
 * client, so settings and stored data last only for that test. Tests that restart the device or
 * need one per case build their own, and one test checks the challenge rules with no device.
 * Within a test the order of commands matters, because writes, faults and loader steps change what
 * later commands answer. The loader tests leave line mode for raw bytes, where each answer is read
 * as single bytes.
 */
#include "FirmwareImage.h"
#include "SimClient.h"
#include "device/auth/VorelAuthRules.h"
#include "VorelDeviceSecrets.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using Fault = VorelSimulator::Fault;

namespace {

class Simulated : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here makes the test framework skip the test body, so no test runs
        // with a null client.
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        client = std::make_unique<SimClient>(sim);
    }

    VorelSimulator sim;
    // Declared after the simulator so that it is destroyed first, while the simulator it was built
    // on still exists.
    std::unique_ptr<SimClient> client;
};

} // namespace

TEST_F(Simulated, CtsFollowsRtsWhileOpenAndUnplugHangsUp)
{
    // RTS drops and returns between this poll and the next one, so CTS is high at both and the
    // record compared below has no entry for the dip.
    client->serial.poll();
    EXPECT_TRUE(client->serial.CTS());
    client->serial.setRTS(false);
    EXPECT_FALSE(client->serial.CTS());
    client->serial.setRTS(true);
    EXPECT_TRUE(client->serial.CTS());
    client->serial.poll();

    sim.unplug();
    EXPECT_FALSE(sim.isPlugged());
    // The client learns of the hang-up by polling. The count bounds the loop to about two seconds
    // if each of the 100 polls waits its full 20 ms.
    for (int i = 0; i < 100 && client->serial.isOpen(); ++i)
        client->serial.poll(20ms);
    EXPECT_FALSE(client->serial.isOpen());
    EXPECT_EQ(client->ctsSeen, (QList<bool>{true, false}));
    EXPECT_EQ(client->errors, QList<SerialConnectionError::Kind>{SerialConnectionError::HangUp});
    EXPECT_THROW(client->serial.open(), IOException);
}

// Plugging back in after an unplug: a fresh terminal that answers, and
// nothing of the old one left open.
TEST(SimulatorReplug, StartAfterUnplugAnswersAndLeaksNoDescriptor)
{
    // The listing also counts a few fixed extras such as "." and "..", so a single count means
    // little and only the comparison of two counts counts.
    const auto openDescriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    VorelSimulator sim;
    ASSERT_TRUE(sim.start());
    sim.unplug();
    // The baseline is taken after one full start and unplug, so whatever the first start opens
    // once and keeps is not mistaken for a leak.
    const auto afterFirst = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sim.start());
        EXPECT_TRUE(sim.isPlugged());
        EXPECT_TRUE(sim.isRunning());
        {
            // The inner scope destroys the client before the count below; its open port would
            // otherwise show up as an extra descriptor.
            SimClient client(sim);
            EXPECT_TRUE(client.exchange(QStringLiteral(":r00")).startsWith(QLatin1String(":r00")));
        }
        sim.unplug();
        EXPECT_EQ(openDescriptors(), afterFirst);
    }
}

TEST_F(Simulated, AnswersItsRegistersIgnoringLetterCase)
{
    sim.setFirmwareNumber(213);
    sim.setSerialNumber("SN-42");
    sim.setHardwareNumber(120);
    sim.setExecutionState(2);
    sim.setBattery("87,4012,-120");
    sim.setRunningProgramName("Morning");
    // The rows run in order on one device: ":r09" answers 2 from the setter above, then 1 after
    // ":w09=1,". A command in capitals is answered in small letters.
    const std::pair<const char*, const char*> table[] = {
        {":r00=0,", ":r00=Vure213,"},
        {":R00=0,", ":r00=Vure213,"},
        {":r01=0,", ":r01=SN-42,"},
        {":r03=0,", ":r03=120,"},
        {":r09=0,", ":r09=2,"},
        {":w09=1,", ":ok"},
        {":r09=0,", ":r09=1,"},
        {":w20=7,", ":ok"},
        {":r20=0,", ":r20=7,"},
        {":w26=43215,", ":ok"},
        {":r26=0,", ":r26=43215,"},
        {":r52=0,", ":r52=87,4012,-120,"},
        {":n00=?", ":n00=Morning"},
        {":r99=0,", ":err"},
        {":w81=1.", ":w81=fail,"}, // an answer without a challenge
        {"hello", ":err"},
    };
    for (const auto& [command, reply] : table)
        EXPECT_EQ(client->exchange(command), QString::fromLatin1(reply)) << command;
    EXPECT_EQ(sim.executionState(), 1);
    EXPECT_EQ(sim.brightness(), 7);
    // The log keeps a line as it was sent, capitals included. Index 1 is the table's second row
    // because the fixture sends no command itself.
    EXPECT_EQ(sim.receivedLines().value(1), QStringLiteral(":R00=0,"));
}

TEST_F(Simulated, AuthenticatesWithTheSharedRules)
{
    // A case pairs a mode with what must be seen: WrongRule keeps the full challenge but spoils
    // the answer, while ShortChallenge keeps the answer right and sends one digit less.
    struct Case {
        VorelSimulator::AuthMode mode;
        bool answerMatches;
        int challengeLength;
    };
    const Case cases[] = {
        {VorelSimulator::AuthMode::Correct, true, 9},
        {VorelSimulator::AuthMode::WrongRule, false, 9},
        {VorelSimulator::AuthMode::ShortChallenge, true, 8},
    };
    const QString pc = QStringLiteral("391827465");
    for (const Case& c : cases) {
        sim.setAuthMode(c.mode);
        const QString reply = client->exchange(":r80=" + pc + ",");
        ASSERT_TRUE(reply.startsWith(":r80=")) << reply.toStdString();
        // Dropping the five characters ":r80=" leaves the device's answer as field 0 and its own
        // challenge as field 1. A missing field reads as an empty string and fails the checks
        // below.
        const QStringList fields = reply.mid(5).split(',');
        const QString deviceChallenge = fields.value(1);
        EXPECT_EQ(deviceChallenge.size(), c.challengeLength);
        EXPECT_EQ(fields.value(0) == VorelAuthRules::expectedGenAnswer(pc, deviceChallenge), c.answerMatches);
        // The eight-digit challenge stops here, since pcAnswer gives an empty string for any
        // device challenge that is not nine digits long.
        if (c.challengeLength == 9) {
            // WrongRule comes through here too: the device answers wrongly itself but still
            // accepts a right answer from the client.
            EXPECT_EQ(client->exchange(":w81=" + VorelAuthRules::pcAnswer(pc, deviceChallenge) + "."), ":ok");
            EXPECT_TRUE(sim.authenticated());
            // A wrong answer also takes back the authentication granted just before.
            EXPECT_EQ(client->exchange(":w81=000000000."), ":w81=fail,");
            EXPECT_FALSE(sim.authenticated());
        }
    }
}

TEST(AuthRules, AnswerNineDigitsAndRefuseWrongChallengeLengths)
{
    const QString pc = QStringLiteral("123456789"), device = QStringLiteral("987654321");
    for (const QString& answer : {VorelAuthRules::expectedGenAnswer(pc, device), VorelAuthRules::pcAnswer(pc, device)}) {
        EXPECT_EQ(answer.size(), 9);
        // Text that is not a number converts to 0, so a value above 0 proves that it is numeric.
        // An answer of nine zeros converts to 0 as well and is therefore allowed by its text.
        EXPECT_TRUE(answer.toULongLong() > 0 || answer == QStringLiteral("000000000"));
    }
    EXPECT_NE(VorelAuthRules::expectedGenAnswer(pc, device), VorelAuthRules::pcAnswer(pc, device));
    // Swapping the two challenges must change the answer, so the order of the arguments matters.
    EXPECT_NE(VorelAuthRules::expectedGenAnswer(pc, device), VorelAuthRules::expectedGenAnswer(device, pc));
    // The two rules differ in which length they insist on: expectedGenAnswer refuses a first
    // challenge that is not nine digits but takes a short second one, whereas pcAnswer refuses a
    // second one of eight or ten.
    EXPECT_EQ(VorelAuthRules::expectedGenAnswer("12345678", device), QString());
    EXPECT_EQ(VorelAuthRules::expectedGenAnswer("1234567890", device), QString());
    EXPECT_EQ(VorelAuthRules::pcAnswer(pc, "98765432"), QString());
    EXPECT_EQ(VorelAuthRules::pcAnswer(pc, "9876543210"), QString());
    EXPECT_EQ(VorelAuthRules::expectedGenAnswer(pc, "1234").size(), 9); // short device challenge: no crash
}

TEST_F(Simulated, KeepsSlotsWithTheirPagesNamesAndRuntimes)
{
    // The rows build on each other. ":w18=4,0," comes before both the write and the read of a
    // page, and ":w16=4," returns slot 4 to the state of the first row. A page can read back
    // changed: the field written as -12346 returns as 1312346, with "13" in place of the minus
    // sign.
    const std::pair<const char*, const char*> table[] = {
        {":r25=4,", ":r25=4,1,0,0,06,"},
        {":n04=?", ":n04=Empty"},
        {":n04=Morning Dew", ":ok"},
        {":w25=4,0,12,3,209,", ":ok"},
        {":w18=4,0,", ":ok"},
        {":w19=7834,43215,109,-12346,", ":ok"},
        {":r25=4,", ":r25=4,0,12,3,209,"},
        {":N04=?", ":n04=Morning Dew"},
        {":w18=4,0,", ":ok"},
        {":r19=0,", ":r19=7834,43215,109,1312346,"},
        {":r19=1,", ":r19=,"},
        {":r02=4,", ":r02=4,0,"},
        {":w16=4,", ":ok"},
        {":r25=4,", ":r25=4,1,0,0,06,"},
        {":r25=31,", ":err"},
        {":w18=31,0,", ":err"},
    };
    for (const auto& [command, reply] : table)
        EXPECT_EQ(client->exchange(command), QString::fromLatin1(reply)) << command;

    VorelSimulator::Slot s;
    s.name = "Evening";
    s.empty = false;
    s.runtime = 17;
    sim.setSlot(9, s);
    EXPECT_EQ(client->exchange(":r02=9,"), ":r02=9,17,");
    // With 0 instead of a slot number the command clears runtimes rather than reporting one, so
    // slot 9 falls from 17 to 0.
    EXPECT_EQ(client->exchange(":r02=0,"), ":ok");
    EXPECT_EQ(sim.slot(9).runtime, 0);
    EXPECT_EQ(sim.slot(4).name, "Empty");
}

TEST_F(Simulated, FaultsShapeTheReplies)
{
    // Silence: the first command gets nothing, so the next line read is the
    // second command's reply.
    sim.setFault(Fault::Silence, 1);
    client->send(":r00=0,\r\n");
    // VS-000001 is the serial number the simulator answers when none has been set.
    EXPECT_EQ(client->exchange(":r01=0,"), ":r01=VS-000001,");

    const std::pair<Fault, const char*> table[] = {
        {Fault::Error, ":err"},
        {Fault::SwitchedOff, ":chg=0,"},
        {Fault::RunTogether, ":ok:r09=0,"},
    };
    // A count of 1 spends the fault on one reply, so each row starts without a fault left from the
    // row before.
    for (const auto& [fault, reply] : table) {
        sim.setFault(fault, 1);
        EXPECT_EQ(client->exchange(":r09=0,"), QString::fromLatin1(reply));
    }

    sim.setFault(Fault::Garbage, 1);
    const QString junk = client->exchange(":r09=0,");
    EXPECT_FALSE(junk.isEmpty());
    // Without a colon, and with printable characters only, the junk is a line that can be read but
    // not taken for a reply.
    EXPECT_FALSE(junk.contains(':'));
    for (QChar c : junk)
        EXPECT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7F);

    // Joined: a stale line and the reply arrive in one read.
    client->reads.clear();
    sim.setFault(Fault::Joined, 1);
    client->send(":r20=0,\r\n");
    EXPECT_EQ(client->nextLine(), ":r09=0,");
    EXPECT_EQ(client->nextLine(), ":r20=5,");
    // The second line came out of what the first read had already delivered, so no further read
    // was needed.
    EXPECT_EQ(client->reads.size(), 1);

    // Split: the reply comes in several reads and still makes one line.
    client->reads.clear();
    sim.setFault(Fault::Split, 1);
    EXPECT_EQ(client->exchange(":r20=0,"), ":r20=5,");
    EXPECT_GE(client->reads.size(), 2);

    // A fault without a count stays until it is changed.
    sim.setFault(Fault::Error);
    EXPECT_EQ(client->exchange(":r20=0,"), ":err");
    EXPECT_EQ(client->exchange(":r20=0,"), ":err");
    sim.setFault(Fault::None);
    EXPECT_EQ(client->exchange(":r20=0,"), ":r20=5,");
}

TEST_F(Simulated, SlowLinkKeepsToTheWireRate)
{
    sim.setSlowLink(true);
    // The prefix has 5 bytes, the digits 1147 and the comma 1, which makes 1153; the line end
    // brings it to 1155. At 11520 bytes/s that is about 100.3 ms, and the check allows 5 ms less.
    const QByteArray page = ":w19=" + QByteArray(1147, '7') + ",";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->exchange(QString::fromLatin1(page)), ":ok");
    // 1155 bytes out at 11520 bytes/s take at least 100 ms on the wire.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);
}

TEST_F(Simulated, LoaderTakesAnImagePacketByPacketAndTheFirmwareRunsAfterTheRestart)
{
    EXPECT_EQ(client->exchange(":w60=00000000,"), ":err");
    const auto install = [&](const QByteArray& image) {
        // The log grows over the whole test and this runs twice, so the wait below counts from the
        // present length.
        const int before = int(sim.receivedLines().size());
        client->send(QByteArray(":w60=") + VorelDeviceSecrets::LoaderGuard + ",\r\n");
        // Waiting for the line to arrive keeps the check of inLoader() from running before the
        // device has handled it.
        ASSERT_TRUE(sim.waitForLines(before + 1, 3s));
        EXPECT_TRUE(sim.inLoader());
        for (const auto& [request, answer] : {std::pair{"AD", "D"}, std::pair{"AR", "N"}, std::pair{"AN", "0"}}) {
            client->send(request);
            EXPECT_EQ(client->nextBytes(1), QByteArray(answer)) << request;
        }
        for (int k = 0; k < 3; ++k) {
            // The loop's three packets match the three chunks the images are made of; the device
            // leaves the loader after acknowledging the last one.
            client->send(testimage::packet(image, k));
            EXPECT_EQ(client->nextBytes(1), QByteArray("C")) << k;
        }
        EXPECT_FALSE(sim.inLoader());
    };
    const QByteArray firmware = testimage::firmwareData(3);
    install(testimage::build(firmware));
    EXPECT_EQ(sim.packetsAcknowledged(), 3);
    // Only the front is compared, because the installed copy is measured in whole chunks.
    EXPECT_EQ(sim.installedFirmware().left(firmware.size()), firmware);
    EXPECT_EQ(sim.installedFirmware().size(), 3 * testimage::ChunkSize);
    // Back in line mode; an image that names no version leaves the number.
    EXPECT_EQ(client->exchange(":r00=0,"), ":r00=Vure214,");

    EXPECT_EQ(sim.firmwareNumberAtRestart(), 214);
    // Firmware that names its version (as register 00 answers it) runs once
    // the device has restarted.
    QByteArray named = firmware;
    // Eight bytes replace eight, so the image keeps its length and still needs three packets.
    named.replace(4000, 8, "Vure231,");
    install(testimage::build(named));
    // The running number stays at 214 after the install; 231 is only what the next restart will
    // bring.
    EXPECT_EQ(client->exchange(":r00=0,"), ":r00=Vure214,");
    EXPECT_EQ(sim.firmwareNumberAtRestart(), 231);
    // The digits may end with the data, as here. Four digits are accepted, while five, or none,
    // give 0.
    EXPECT_EQ(VorelSimulator::firmwareNumberIn("..Vure2"), 2);
    EXPECT_EQ(VorelSimulator::firmwareNumberIn("Vure1000,"), 1000);
    EXPECT_EQ(VorelSimulator::firmwareNumberIn("Vure21045"), 0) << "too many digits for a version";
    EXPECT_EQ(VorelSimulator::firmwareNumberIn("Vure"), 0);
    EXPECT_EQ(VorelSimulator::firmwareNumberIn("no version"), 0);
}

TEST(Simulator, LoaderFaults)
{
    using LF = VorelSimulator::LoaderFault;
    struct Case {
        LF fault;
        int packet;
        QByteArray answers; // to AD, AR, AN, then to the packets 0 and 1
    };
    const Case cases[] = {
        {LF::WrongD, 0, "X"},
        {LF::WrongN, 0, "DX"},
        {LF::WrongZero, 0, "DNX"},
        {LF::MissingC, 0, "DN0C"}, // packet 0 unanswered: the next "C" is packet 1's
        {LF::DoubleC, 1, "DN0CCC"},
    };
    const QByteArray image = testimage::build(testimage::firmwareData(2));
    for (const Case& c : cases) {
        // A new device for each case keeps a loader left halfway by one fault from affecting the
        // next.
        VorelSimulator device;
        ASSERT_TRUE(device.start());
        SimClient program(device);
        device.setLoaderFault(c.fault, c.packet);
        program.send(QByteArray(":w60=") + VorelDeviceSecrets::LoaderGuard + ",\r\n");
        QByteArray answers;
        for (const char* request : {"AD", "AR", "AN"}) {
            program.send(request);
            answers += program.nextBytes(1);
            // X stands for a wrong answer and ends the handshake, so WrongN yields "DX" and never
            // reaches the third request.
            if (answers.endsWith('X'))
                break;
        }
        if (answers == "DN0") {
            program.send(testimage::packet(image, 0));
            program.send(testimage::packet(image, 1));
            // The log counts the command, the three requests and the two packets: 1 + 3 + 2 = 6.
            ASSERT_TRUE(device.waitForLines(6, 3s));
            // The handshake took three of the expected answers, which leaves one byte to read for
            // MissingC and three for DoubleC.
            answers += program.nextBytes(c.answers.size() - 3);
        }
        EXPECT_EQ(answers, c.answers) << int(c.fault);
    }
}

TEST_F(Simulated, LoaderRefusesAPacketWithABadCrc)
{
    client->send(QByteArray(":w60=") + VorelDeviceSecrets::LoaderGuard + ",\r\n");
    for (const char* request : {"AD", "AR", "AN"}) {
        client->send(request);
        client->nextBytes(1);
    }
    QByteArray image = testimage::build(testimage::firmwareData(1));
    // A single flipped bit is enough, as a CRC detects every one-bit error. The image has one
    // chunk, so it can be sent whole as one packet.
    image[100] = char(image[100] ^ 0x01);
    client->send(image);
    EXPECT_EQ(client->nextBytes(1), QByteArray("E"));
    EXPECT_TRUE(sim.inLoader());
    EXPECT_TRUE(sim.installedFirmware().isEmpty());
}
