#pragma once
// The feedback report that carries a log file, and the reader that fills it:
// the main window's LogJSON and CSVParser1 with the reader's handlers. The
// feedback window puts a new report here and lets the reader parse the
// chosen log file; every line of five fields becomes one row of the report's
// "data", and at the end of the file the report goes to the web-service
// client. The run's log file, paused for the reading, resumes at the first
// damaged field or at the end. Main thread.
#include "CSVParser.h"
#include "OrderedJson.h"

#include <QObject>

#include <optional>

class kivQuentaAPI;

class LogReportReader : public QObject {
    Q_OBJECT
public:
    explicit LogReportReader(kivQuentaAPI* quentaAPI, QObject* parent = nullptr);

    // Built with "," as the field separator, the double quote as enclosure
    // and no header line; the feedback window switches it to tabs and a
    // header line before its first reading.
    CSVParser CSVParser1;
    // The last report sent with a log file (none before the first).
    std::optional<OrderedJson> LogJSON;

    // One log row: "Date", "Event", "Device", "DeviceID", "Level" from the
    // five fields, each line end (CR, LF, CR LF) turned into "|".
    static OrderedJson Row(const QList<QByteArray>& fields);

    void CSVParser1_newLine(int line, QList<QByteArray>& fields);
    void CSVParser1_ParseFinished();
    void CSVParser1_csvError(int line, int field, const QString& message);

private:
    kivQuentaAPI* mQuentaAPI;
};
