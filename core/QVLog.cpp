#include "core/QVLog.h"

#include "core/LocalizedStrings.h"

QVLog::QVLog(const QString& message, const QString& origin, const QString& location, LogLevel level,
             const QDateTime& creationDate)
    : CreationDate(creationDate), Device(origin), DeviceID(location), Level(level), TextValue(message)
{
}

QString QVLog::LevelCaption(qint64 level, const QString& localeId)
{
    switch (level) {
    case Debug:
        return LocalizedStrings::kcap_debug(localeId);
    case Info:
        return LocalizedStrings::kcap_info(localeId);
    case Success:
        return LocalizedStrings::kcap_success(localeId);
    case Warning:
        return LocalizedStrings::kcap_warning(localeId);
    case Failure:
        return LocalizedStrings::kcap_Failure(localeId);
    default:
        return QString();
    }
}
