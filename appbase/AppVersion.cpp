/*
 * Formats the version numbers held in AppVersionData as texts for different uses, all worked out
 * anew at each call from the same fields.
 */
#include "appbase/AppVersion.h"

const AppVersionData& AppVersionData::current()
{
    // Made once, at the first call, from the default values in the header.
    static const AppVersionData data;
    return data;
}

QString AppVersionData::VersionString() const
{
    QString text = QString::number(MajorVersion) + QLatin1Char('.') + QString::number(MinorVersion);
    if (BugVersion > 0)
        text += QLatin1Char('.') + QString::number(BugVersion);
    switch (StageCode) {
    case Development:
        return text + QLatin1Char('d') + QString::number(NonReleaseVersion);
    case Alpha:
        return text + QLatin1Char('a') + QString::number(NonReleaseVersion);
    case Beta:
        return text + QLatin1Char('b') + QString::number(NonReleaseVersion);
    case Final:
        if (NonReleaseVersion > 0)
            text += QStringLiteral(" (") + QString::number(NonReleaseVersion) + QLatin1Char(')');
        return text;
    // A stage code outside the enum gets the bare numbers, with no suffix.
    default:
        return text;
    }
}

QString AppVersionData::ShortVersion() const
{
    return QStringLiteral("%1.%2.%3").arg(MajorVersion).arg(MinorVersion).arg(BugVersion);
}

QString AppVersionData::FullVersion() const
{
    return ShortVersion() + QLatin1Char('.') + QString::number(NonReleaseVersion);
}

QString AppVersionData::LibraryChannel() const
{
    // Relies on the enum's order: Beta (2) gives "Beta", Final (3) and anything above give "Live".
    return StageCode < Final ? QStringLiteral("Beta") : QStringLiteral("Live");
}
