/*
 * Runs a two-way challenge and response with the device over the line transport. SecurityHandshake
 * draws nine digits, splits the reply into the device's answer and the device's own challenge, and
 * compares that answer with what the rule set expects for the two challenges. The program's answer
 * goes out only after the match, so a device that fails the check gets none. The functions keep no
 * state between calls; the isOff flag belongs to the caller.
 */
#include "device/protocol/VorelAuthentication.h"

#include "core/ExtensionModule.h"
#include "platform/RuntimeException.h"
#include "device/auth/VorelAuthRules.h"
#include "device/protocol/VorelLineTransport.h"
#include "device/protocol/VorelLogMask.h"

#include <openssl/rand.h>

#include <array>

namespace VorelAuthentication {

namespace {

constexpr int Length = 9;

// A number from 1 to 9, uniform, from the cryptographic random source.
int drawOneToNine()
{
    for (;;) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1)
            throw RuntimeException(QStringLiteral("No random bytes for the device challenge"), -1);
        // 252 = 28 * 9: the bytes above would favour the small digits.
        if (byte < 252)
            return byte % 9 + 1;
    }
}

} // namespace

QString CreateQuestion(bool unique)
{
    // Zero marks a free place, which works because the digits placed are 1 to 9. A draw that hits
    // a taken place is repeated, so the last digit needs nine draws on average.
    std::array<int, Length> places{};
    for (int digit = 1; digit <= Length; ++digit) {
        for (;;) {
            const int slot = drawOneToNine() - 1;
            if (places[slot] == 0) {
                places[slot] = digit;
                break;
            }
        }
    }
    // Value and place are drawn independently: 123456789 with value 3 at the first place gives
    // 323456789. If the value already stands there, the digits stay a full permutation.
    if (!unique) {
        const int value = drawOneToNine();
        places[drawOneToNine() - 1] = value;
    }
    QString question;
    for (const int d : places)
        question += QChar(u'0' + d);
    return question;
}

QString ExpectedGenAnswer(const QString& pcQuestion, const QString& deviceQuestion)
{
    if (pcQuestion.size() != Length)
        return {};
    return VorelAuthRules::expectedGenAnswer(pcQuestion, deviceQuestion);
}

QString PCAnswer(const QString& pcQuestion, const QString& deviceQuestion)
{
    if (deviceQuestion.size() != Length)
        return {};
    return VorelAuthRules::pcAnswer(pcQuestion, deviceQuestion);
}

bool SecurityHandshake(VorelLineTransport& transport, TransportHost& host, std::atomic<bool>& isOff)
{
    const QString at = QStringLiteral(" @") + Location;
    try {
        host.debugLog(QStringLiteral("Performing protection handshake") + at);
        const QString question = CreateQuestion(true);
        host.debugLog(QStringLiteral("PCQuestion: ") + question + at);
        const QString reply = transport.WriteToSerialAndCheckVorelOff(QStringLiteral(":r80=") + question + QLatin1Char(','),
                                                                      Location, true);
        if (reply.isEmpty())
            return false;
        // Cleared before the answer is checked: a reply shows that the device is on, even if the
        // handshake then fails.
        isOff = false;
        const QString value = ExtensionModule::StripCommand(reply);
        const qsizetype comma = value.indexOf(QLatin1Char(','));
        // At least seven characters must stand before the first comma.
        if (comma < 7)
            return false;
        // Splits at the first comma and drops what follows nine characters: "1234567,987654321xy"
        // gives the answer "1234567" and the challenge "987654321".
        const QString deviceAnswer = value.left(comma);
        const QString deviceQuestion = value.mid(comma + 1).left(Length);
        const QString expected = ExpectedGenAnswer(question, deviceQuestion);
        host.debugLog(QStringLiteral("Expected: ") + VorelLogMask::Digits(expected) + QStringLiteral("; GenQu: ")
                      + deviceQuestion + at);
        // The length test refuses a short device challenge even if the answers agree; PCAnswer
        // would return "" for it.
        if (deviceAnswer != expected || deviceQuestion.size() != Length)
            return false;
        const QString answer = PCAnswer(question, deviceQuestion);
        // Goes out without the switched-off wait, so a ":chg=" reply comes straight back and is
        // judged by the "ok" test.
        const QString acknowledgement = transport.WriteToSerialWithAck(
            QStringLiteral(":w81=") + answer + QLatin1Char('.'), VorelLineTransport::DefaultTimeoutTicks, true);
        return acknowledgement.contains(QLatin1String("ok"), Qt::CaseInsensitive);
    } catch (...) {
        host.reportException(*RuntimeException::current(), Location);
        return false;
    }
}

} // namespace VorelAuthentication
