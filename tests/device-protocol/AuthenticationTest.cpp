// The device authentication: challenges, answer rules and the exchange with
// the simulated device and with scripted replies.
#include "QtPrinters.h"
#include "TransportFixture.h"
#include "device/protocol/VorelAuthentication.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using AuthMode = VorelSimulator::AuthMode;
namespace A = VorelAuthentication;

// Checks the challenge generator and the two answer functions on plain strings, then runs the
// whole handshake over a line. The Exchange tests talk to the simulator, while ExchangeReplies
// scripts the device's replies to reach malformed ones. The handshake reads the device's reply to
// the PC's challenge, logs the expected answer in masked form, compares, sends its own answer as
// ":w81=" and waits for the acknowledgement. Each test judges how far it got from the lines
// received, the host's log and the isOff flag.
TEST(Authentication, ChallengesHoldEachDigitOnceInRandomOrder)
{
    QSet<QString> seen;
    for (int i = 0; i < 300; ++i) {
        QString q = A::CreateQuestion(true);
        seen.insert(q);
        // Sorting removes the random order, so the comparison holds only if each digit from 1 to 9
        // occurs exactly once.
        std::sort(q.begin(), q.end());
        ASSERT_EQ(q, "123456789");
    }
    // 300 draws form 44,850 pairs over 362,880 orders, about 0.12 expected repeats, so a shuffled
    // generator stays well above the limit.
    EXPECT_GT(seen.size(), 290); // 9! orders: repeats are rare
    // The other form promises less: nine characters without a zero, and digits may repeat.
    for (int i = 0; i < 50; ++i) {
        const QString q = A::CreateQuestion(false);
        ASSERT_EQ(q.size(), 9);
        ASSERT_FALSE(q.contains('0'));
    }
}

TEST(Authentication, AnswerRulesNeedNineCharacterChallenges)
{
    const QString nine = "123456789";
    EXPECT_EQ(A::ExpectedGenAnswer(nine, nine).size(), 9);
    EXPECT_EQ(A::PCAnswer(nine, nine).size(), 9);
    // Given the same two challenges, the two sides must answer differently, or one side's answer
    // could stand in for the other's.
    EXPECT_NE(A::ExpectedGenAnswer(nine, "987654321"), A::PCAnswer(nine, "987654321"));
    // One character too few and one too many; the bad challenge is the first argument of one
    // function and the second of the other.
    for (const QString& bad : {QStringLiteral("12345678"), QStringLiteral("1234567891")}) {
        EXPECT_EQ(A::ExpectedGenAnswer(bad, nine), "");
        EXPECT_EQ(A::PCAnswer(nine, bad), "");
    }
}

namespace {

class Exchange : public ptest::SimulatedLine {
protected:
    bool run() { return A::SecurityHandshake(host.transport, host, isOff); }
    QStringList answersSent() const { return sim.receivedLines().filter(QRegularExpression("^:w81=")); }

    // Starts as true so that a test can see whether the handshake cleared it.
    std::atomic<bool> isOff{true};
};

} // namespace

TEST_F(Exchange, DeviceWithTheSameRulesPasses)
{
    EXPECT_TRUE(run());
    EXPECT_TRUE(sim.authenticated());
    EXPECT_FALSE(isOff);
    ASSERT_EQ(answersSent().size(), 1);
    EXPECT_TRUE(answersSent()[0].endsWith('.'));
    EXPECT_EQ(host.reports(), QStringList());
    // Neither answer reaches the log.
    const QStringList debug = host.starting("Debug ");
    EXPECT_EQ(debug.filter("Expected: *********; GenQu: ").size(), 1) << debug.join('\n').toStdString();
    // ":w81=" takes five characters, so this cuts out the nine digits and leaves the closing dot.
    const QString sent = answersSent()[0].mid(5, 9);
    for (const QString& line : host.all())
        EXPECT_FALSE(line.contains(sent)) << line.toStdString();
}

TEST_F(Exchange, WrongRulesOrAShortChallengeFailBeforeAnswering)
{
    for (AuthMode mode : {AuthMode::WrongRule, AuthMode::ShortChallenge}) {
        sim.setAuthMode(mode);
        // Both modes share one simulator and one host; without clearing, the second pass would
        // also count the first one's lines and log entries.
        sim.clearReceivedLines();
        host.events.clear();
        EXPECT_FALSE(run());
        EXPECT_EQ(answersSent(), QStringList());
        EXPECT_EQ(host.starting("Debug Expected: ").size(), 1);
        EXPECT_FALSE(sim.authenticated());
    }
}

TEST_F(Exchange, NoReplyFailsWithoutAnswering)
{
    host.clock.patience = 5ms;
    sim.setFault(VorelSimulator::Fault::Silence);
    EXPECT_FALSE(run());
    EXPECT_EQ(answersSent(), QStringList());
    EXPECT_TRUE(isOff); // cleared only once the device has answered
}

// Replies the simulated device never gives, from a scripted device that
// answers with the right rules.
TEST(ExchangeReplies, ShapesOfTheDeviceReply)
{
    struct Case {
        const char* what;
        std::function<QByteArray(const QString& pcQuestion)> reply;
        const char* ack;
        // The three flags mark successive stages: the expected answer is logged, then the PC
        // answers, then the acknowledgement is accepted. A later stage implies the earlier ones.
        // Seven characters before the comma still get as far as the log, six do not.
        bool passes;
        bool answered;
        bool expectedLogged;
    } const cases[] = {
        {"ten-digit challenge is cut to nine",
         [](const QString& q) { return (":r80=" + A::ExpectedGenAnswer(q, "987654321") + ",9876543210,").toLatin1(); },
         ":OK", true, true, true},
        {"comma as eighth character",
         [](const QString&) { return QByteArray(":r80=1234567,987654321,"); }, ":ok", false, false, true},
        {"comma as seventh character",
         [](const QString&) { return QByteArray(":r80=123456,987654321,"); }, ":ok", false, false, false},
        {"no equals sign", [](const QString&) { return QByteArray(":r80"); }, ":ok", false, false, false},
        {"acknowledgement without ok",
         [](const QString& q) { return (":r80=" + A::ExpectedGenAnswer(q, "987654321") + ",987654321,").toLatin1(); },
         ":w81=fail,", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ptest::ScriptedDevice device([&](const QString& line) -> QByteArray {
            // The PC's challenge gets the case's reply; any other line, which includes the PC's
            // answer, gets the acknowledgement.
            if (line.startsWith(":r80="))
                return c.reply(line.mid(5, 9));
            return c.ack;
        });
        ptest::TestHost host;
        host.open(device.path());
        std::atomic<bool> isOff{true};
        EXPECT_EQ(A::SecurityHandshake(host.transport, host, isOff), c.passes);
        // Holds for the malformed replies too: a reply of any shape in the table shows that the
        // device is on.
        EXPECT_FALSE(isOff);
        const QStringList lines = device.lines();
        EXPECT_EQ(lines.filter(QRegularExpression("^:w81=\\d{9}\\.$")).size(), c.answered ? 1 : 0) << lines.join(' ').toStdString();
        EXPECT_EQ(host.starting("Debug Expected: ").size(), c.expectedLogged ? 1 : 0);
    }
}
