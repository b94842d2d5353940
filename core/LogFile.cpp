/*
 * Names log files, picks their folder, deletes old ones and formats their lines. FileName and
 * IsLogFileName describe the same name pattern and must change together, since RemoveOldFiles
 * deletes by that pattern and takes name order for age. HeaderLine and EntryLine must likewise
 * agree on five columns in the same order. The line functions return text and leave the writing to
 * the caller.
 */
#include "core/LogFile.h"

#include "core/LocalizedStrings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <optional>

namespace LogFile {

QString FileName(const QDateTime& localTime)
{
    return QStringLiteral("kiv vorel Log ") + localTime.toString(QStringLiteral("yyyy-MM-dd")) + QChar(0x2014) +
           localTime.toString(QStringLiteral("HH_mm_ss")) + QStringLiteral(".csv");
}

bool IsLogFileName(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^kiv vorel Log \\d{4}-\\d{2}-\\d{2}\u2014\\d{2}_\\d{2}_\\d{2}\\.csv$"));
    return pattern.match(name).hasMatch();
}

QString SafeFolderName(const QString& caption)
{
    QString name;
    for (const QChar c : caption) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            c.category() == QChar::Other_Control)
            continue;
        name.append(c);
    }
    name = name.trimmed();
    // A name made of dots alone could mean the folder itself or its parent, so it is replaced, as
    // is one left empty: "/.." first becomes ".." and then "Logs".
    if (name.isEmpty() || name.count(QLatin1Char('.')) == name.size())
        return QStringLiteral("Logs");
    return name;
}

QString Folder(const QString& dataFolder, const QString& localeId)
{
    // The caption is translated, so another language can lead to another folder.
    return QDir(dataFolder).filePath(SafeFolderName(LocalizedStrings::kcap_logs(localeId)));
}

QStringList RemoveOldFiles(const QString& folder, int keep)
{
    QDir dir(folder);
    QStringList logs;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (IsLogFileName(name))
            logs.append(name);
    // Dates and times are zero-padded with the largest unit first, so plain text order puts the
    // oldest file first.
    logs.sort();
    QStringList failed;
    // With 21 logs and keep 19, indexes 0 and 1 are removed; with 19 or fewer the loop never runs.
    // A failed removal is noted and the rest still go on.
    for (qsizetype i = 0; i + keep < logs.size(); ++i)
        if (!dir.remove(logs.at(i)))
            failed.append(logs.at(i));
    return failed;
}

namespace {

// The short date and medium time format of a locale, without a time zone.
QString dateTimeFormat(const QLocale& locale)
{
    // Qt has no medium time style: take the long one without its time zone.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // In a Qt time format "t" stands for the time zone: "HH:mm:ss t" becomes "HH:mm:ss " and is
    // then trimmed.
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    timeFormat.replace(zone, QStringLiteral(" "));
    timeFormat = timeFormat.trimmed();
    // Without seconds in the long format, they are added to the short one: "HH:mm" becomes
    // "HH:mm:ss".
    if (!timeFormat.contains(QLatin1Char('s')))
        timeFormat = locale.timeFormat(QLocale::ShortFormat) + QStringLiteral(":ss");
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + timeFormat;
}

} // namespace

QString DateTimeText(const QDateTime& when, const QLocale& locale)
{
    // Every log line is dated: the format is worked out again only when the
    // locale changes, not for each line.
    struct Format {
        QLocale locale;
        QString text;
    };
    // Each thread keeps its own copy, so no lock is needed.
    thread_local std::optional<Format> last;
    if (!last || !(last->locale == locale))
        last = Format{locale, dateTimeFormat(locale)};
    return locale.toString(when, last->text);
}

QString HeaderLine(const QString& localeId)
{
    const QStringList captions = {LocalizedStrings::kcap_Date(localeId), LocalizedStrings::kcap_Event(localeId),
                                  LocalizedStrings::kcap_Device(localeId), LocalizedStrings::kcap_DeviceID(localeId),
                                  LocalizedStrings::kcap_loglevel(localeId)};
    return captions.join(QLatin1Char('\t')) + QLatin1Char('\n');
}

QString EntryLine(const QVLog& entry, const QString& localeId, const QLocale& dateLocale)
{
    // Padding keeps the fraction right: 7 ms is written ".007", where ".7" would read as 700 ms.
    const QString millis = QString::number(entry.CreationDate.time().msec()).rightJustified(3, QLatin1Char('0'));
    QString message = entry.TextValue;
    // The log reader takes a doubled quote inside a quoted field as one.
    message.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    // The milliseconds go inside the quotes of the date field, so the line still has five fields.
    return QLatin1Char('"') + DateTimeText(entry.CreationDate, dateLocale) + QLatin1Char('.') + millis +
           QStringLiteral("\"\t\"") + message + QStringLiteral("\"\t") + entry.Device + QLatin1Char('\t') +
           entry.DeviceID + QLatin1Char('\t') + QVLog::LevelCaption(entry.Level, localeId) + QLatin1Char('\n');
}

QString SystemLogLine(const QVLog& entry, const QString& localeId)
{
    // No field is quoted here, so quotes in the message stay single, and no line end is added.
    return entry.Device + QLatin1Char(' ') + entry.DeviceID + QLatin1Char(' ') + entry.TextValue +
           QLatin1Char(' ') + QVLog::LevelCaption(entry.Level, localeId);
}

} // namespace LogFile
