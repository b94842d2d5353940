// The repository's rule set: plain digit arithmetic over the two challenges
// and two nine-digit keys from the build settings. It is only as secret as
// its keys; a release build supplies its own rule set and keys.
#include "device/auth/VorelAuthRules.h"

#include "VorelDeviceSecrets.h"

namespace {

constexpr int Length = 9;

int digitAt(const QString& text, int i)
{
    if (i < 0 || i >= text.size())
        return 0;
    const int d = text.at(i).digitValue();
    return d < 0 ? 0 : d;
}

} // namespace

namespace VorelAuthRules {

QString expectedGenAnswer(const QString& pcQuestion, const QString& deviceQuestion)
{
    if (pcQuestion.size() != Length)
        return {};
    const QString key = QString::fromLatin1(VorelDeviceSecrets::AuthDeviceKey);
    QString answer;
    for (int i = 0; i < Length; ++i) {
        const int d = digitAt(pcQuestion, i) * (digitAt(key, i) + 1) + digitAt(deviceQuestion, (i + 4) % Length)
                    + 3 * digitAt(key, (i + 2) % Length) + i;
        answer += QChar(u'0' + d % 10);
    }
    return answer;
}

QString pcAnswer(const QString& pcQuestion, const QString& deviceQuestion)
{
    if (deviceQuestion.size() != Length)
        return {};
    const QString key = QString::fromLatin1(VorelDeviceSecrets::AuthPcKey);
    QString answer;
    for (int i = 0; i < Length; ++i) {
        const int d = digitAt(deviceQuestion, i) * (digitAt(key, (i + 5) % Length) + 2)
                    + 7 * digitAt(pcQuestion, (Length - 1 - i)) + digitAt(key, i);
        answer += QChar(u'0' + d % 10);
    }
    return answer;
}

QString ruleSetName()
{
    return QStringLiteral("test");
}

} // namespace VorelAuthRules
