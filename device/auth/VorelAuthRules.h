#pragma once
// The answer rules of the device authentication. The program and the device
// firmware share them: the device answers the program's challenge with
// expectedGenAnswer(), the program answers the device's challenge with
// pcAnswer(). The rule set is chosen when the program is built
// (VOREL_AUTH_RULES_SOURCE, with its keys in the secrets file); the
// repository carries a test rule set that the simulated device uses too.
#include <QString>

namespace VorelAuthRules {

// The answer the device must give to the program's challenge: nine decimal
// digits, or "" when pcQuestion does not have exactly nine characters.
QString expectedGenAnswer(const QString& pcQuestion, const QString& deviceQuestion);
// The program's answer to the device's challenge: nine decimal digits, or ""
// when deviceQuestion does not have exactly nine characters.
QString pcAnswer(const QString& pcQuestion, const QString& deviceQuestion);
// A name for logs and tests ("test" for the repository's rule set).
QString ruleSetName();

} // namespace VorelAuthRules
