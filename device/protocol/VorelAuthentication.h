#pragma once
// The device authentication: the program sends a challenge of the nine
// digits 1 to 9 in random order (":r80=" + challenge + ","); the device
// answers with its answer and a challenge of its own; the program checks the
// answer, answers the device's challenge (":w81=" + answer + ".") and expects
// "ok". The answer rules are the build's rule set (VorelAuthRules.h).
//
// Challenges come from the operating system's cryptographic random source.
// The log never shows an answer: the expected answer is masked.
#include <QString>

#include <atomic>

class TransportHost;
class VorelLineTransport;

namespace VorelAuthentication {

inline const QString Location = QStringLiteral("kivVorel.vorelSecurityHandshake");

// The program's challenge: with unique, each of the digits 1 to 9 once, in
// random order; without, one digit may then stand twice. Throws when the
// random source fails.
QString CreateQuestion(bool unique);
// The answer the device must give; "" when pcQuestion has not nine characters.
QString ExpectedGenAnswer(const QString& pcQuestion, const QString& deviceQuestion);
// The program's answer to the device; "" when deviceQuestion has not nine
// characters.
QString PCAnswer(const QString& pcQuestion, const QString& deviceQuestion);

// The exchange on the worker: true when the device passed. Clears isOff once
// the device has answered the challenge. Failures are reported at Location
// and give false.
bool SecurityHandshake(VorelLineTransport& transport, TransportHost& host, std::atomic<bool>& isOff);

} // namespace VorelAuthentication
