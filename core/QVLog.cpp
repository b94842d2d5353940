#include "core/QVLog.h"

#include "core/LocalizedStrings.h"

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

std::optional<long> utcOffsetAt(qint64 msecs)
{
    const std::time_t seconds = std::time_t(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
    std::tm parts{};
    if (!localtime_r(&seconds, &parts))
        return std::nullopt;
    return parts.tm_gmtoff;
}

} // namespace

QVLog::QVLog(const QString& message, const QString& origin, const QString& location, LogLevel level,
             const QDateTime& creationDate)
    : CreationDate(creationDate), Device(origin), DeviceID(location), Level(level), TextValue(message)
{
}

QDateTime QVLog::Now()
{
    return At(QDateTime::currentMSecsSinceEpoch());
}

// Every log line is dated, and a full local-time conversion cost more than
// the rest of the line's date. The offset found for a moment is kept for the
// minute after it, when it is the same at that minute's end: no zone changes
// its offset twice within a minute. Another TZ is seen at once, a new
// system zone within a minute.
QDateTime QVLog::At(qint64 msecsSinceEpoch)
{
    constexpr qint64 kKeptMs = 60'000;
    struct Kept {
        qint64 from = 0;
        qint64 until = 0;
        int offset = 0;
        QByteArray zone;
    };
    thread_local Kept kept;
    const char* zone = std::getenv("TZ");
    const QByteArrayView zoneNow = zone ? QByteArrayView(zone) : QByteArrayView("\0", 1);
    if (msecsSinceEpoch < kept.from || msecsSinceEpoch >= kept.until || kept.zone != zoneNow) {
        tzset();
        const std::optional<long> offset = utcOffsetAt(msecsSinceEpoch);
        if (!offset || utcOffsetAt(msecsSinceEpoch + kKeptMs) != offset) {
            kept = {};
            return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
        }
        kept = {msecsSinceEpoch, msecsSinceEpoch + kKeptMs, int(*offset), zoneNow.toByteArray()};
    }
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::OffsetFromUTC, kept.offset);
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
