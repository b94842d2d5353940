#pragma once
// The log file of a run: its folder, name, header and line format, and the
// removal of old files. The file is UTF-8 with LF line ends and five
// tab-separated fields per line.
#include "core/QVLog.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <stdexcept>

// A failure to prepare or write the log file, with an error number.
class LogFileException : public std::runtime_error {
public:
    LogFileException(const QString& message, int number)
        : std::runtime_error(message.toStdString()), ErrorNumber(number)
    {
    }
    int ErrorNumber;
};

namespace LogFile {

// How many older log files a run keeps.
constexpr int kKeptFiles = 19;

// "kiv vorel Log YYYY-MM-DD—HH_MM_SS.csv" for the given local time.
QString FileName(const QDateTime& localTime);
// True only for names FileName() can produce.
bool IsLogFileName(const QString& name);
// A translated folder caption made safe as one folder name: separators and
// control characters removed; "", "." and ".." become "Logs".
QString SafeFolderName(const QString& caption);
// The log folder of this run: the data folder's child named after the
// localized caption "Logs".
QString Folder(const QString& dataFolder, const QString& localeId);
// Removes all but the newest `keep` log files of the folder (by name). Other
// files and folders are never touched. Returns the names that could not be
// removed.
QStringList RemoveOldFiles(const QString& folder, int keep = kKeptFiles);

// The short date and medium time (with seconds) of a locale.
QString DateTimeText(const QDateTime& when, const QLocale& locale);

QString HeaderLine(const QString& localeId);
// One entry: "date.mmm", "message", origin, location, level caption.
// Dates use the system locale.
QString EntryLine(const QVLog& entry, const QString& localeId, const QLocale& dateLocale = QLocale::system());
// origin location message caption
QString SystemLogLine(const QVLog& entry, const QString& localeId);

} // namespace LogFile
