#pragma once
// One log entry: when, where from, where/what, how severe, and the message.
#include <QDateTime>
#include <QString>
#include <QtGlobal>

class QVLog {
public:
    enum LogLevel : qint64 { Debug = 0, Info = 1, Success = 2, Warning = 3, Failure = 4 };

    QVLog(const QString& message, const QString& origin, const QString& location, LogLevel level,
          const QDateTime& creationDate = Now());

    QDateTime CreationDate;
    QString Device;   // origin: a subsystem, class or component name
    QString DeviceID; // location ("Class.Method") or a detail
    LogLevel Level;
    QString TextValue;

    // The local time now, as a fixed offset from UTC: the zone's offset is
    // looked up about once a minute instead of for every entry.
    static QDateTime Now();
    // The local time at a moment, the same way.
    static QDateTime At(qint64 msecsSinceEpoch);

    // "Debug", "Info", "Success", "Warning", "Failure" in the given language;
    // "" for any other level.
    static QString LevelCaption(qint64 level, const QString& localeId);
};
