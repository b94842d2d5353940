/*
 * Turns parsed CSV lines into the rows of a JSON report and sends that report when the parser
 * finishes. The parser's signals drive everything: newLine adds a row, ParseFinished sends,
 * csvError writes a log entry. LogJSON has to be set before parsing starts, since lines that
 * arrive without it are dropped.
 */
#include "LogReportReader.h"

#include "AppProperties.h"
#include "DazurevoSettings.h"
#include "LocalizedStrings.h"
#include "LogWindow.h"
#include "kivQuentaAPI.h"

#include <array>

LogReportReader::LogReportReader(kivQuentaAPI* quentaAPI, QObject* parent) : QObject(parent), mQuentaAPI(quentaAPI)
{
    CSVParser1.fieldseparator = ",";
    CSVParser1.fieldenclosure = "\"\"";
    CSVParser1.treatFirstLineAsHeaders = false;
    CSVParser1.FieldsEscapedBy.clear();
    connect(&CSVParser1, &CSVParser::newLine, this, &LogReportReader::CSVParser1_newLine);
    connect(&CSVParser1, &CSVParser::ParseFinished, this, &LogReportReader::CSVParser1_ParseFinished);
    connect(&CSVParser1, &CSVParser::csvError, this, &LogReportReader::CSVParser1_csvError);
}

OrderedJson LogReportReader::Row(const QList<QByteArray>& fields)
{
    static const std::array<QString, 5> keys = {QStringLiteral("Date"), QStringLiteral("Event"),
                                                QStringLiteral("Device"), QStringLiteral("DeviceID"),
                                                QStringLiteral("Level")};
    OrderedJson row = OrderedJson::object();
    // Stops at the shorter of the two lists: three fields give only "Date", "Event" and "Device",
    // and a sixth field would be ignored.
    for (size_t i = 0; i < keys.size() && qsizetype(i) < fields.size(); ++i) {
        QString value = QString::fromUtf8(fields[qsizetype(i)]);
        // The pair goes first, so "a\r\nb" becomes "a|b"; replacing single characters first would
        // give "a||b".
        value.replace(QLatin1String("\r\n"), QLatin1String("|"));
        value.replace(QLatin1Char('\r'), QLatin1Char('|'));
        value.replace(QLatin1Char('\n'), QLatin1Char('|'));
        row.insert(keys[i], value);
    }
    return row;
}

void LogReportReader::CSVParser1_newLine(int, QList<QByteArray>& fields)
{
    if (fields.size() != 5 || !LogJSON)
        return;
    // Taken out and put back, so the rows are never copied while they grow.
    OrderedJson rows = LogJSON->take(QStringLiteral("data"));
    // The feedback window creates "data" as an empty object, so the first row swaps it for an
    // array.
    if (!rows.isArray())
        rows = OrderedJson::array();
    rows.append(Row(fields));
    LogJSON->insert(QStringLiteral("data"), rows);
}

void LogReportReader::CSVParser1_ParseFinished()
{
    // Comes before the early return below, so logging resumes even when there is no report to
    // send.
    if (LogWindow::Stopped())
        LogWindow::ContinueLogging();
    if (!LogJSON || !mQuentaAPI)
        return;
    const QString serial =
        DazurevoSettings::ValueText(AppProperties::Prefs().GetValue(QStringLiteral("Serial"), QString()));
    mQuentaAPI->SendErrorLog(serial, *LogJSON);
}

void LogReportReader::CSVParser1_csvError(int line, int field, const QString& message)
{
    if (LogWindow::Stopped())
        LogWindow::ContinueLogging();
    QString text = LocalizedStrings::ktxt_CSVParseError(QString());
    // The order of these calls matters: "%d" is filled twice, first with the message and then with
    // the line number.
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%l"), QString::number(line));
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), message);
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%n"), QString::number(field));
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), QString::number(line));
    LogWindow::Log(text, QStringLiteral("CSVParser"), QStringLiteral("MainWindow.CSVParser1.csvError"),
                   QVLog::Failure);
}
