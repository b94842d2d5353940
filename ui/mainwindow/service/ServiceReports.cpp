// What ends in the web service besides the library: the news ticker, the
// runtime counters after their report, and the feedback report's log rows,
// read from a log file by the window's log parser, and its upload. The
// feedback window opened from the File menu starts that reading.
#include "ui/mainwindow/service/ServiceEvents.h"

#include "core/AppProperties.h"
#include "library/CSVParser.h"
#include "core/DazurevoSettings.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"
#include "ui/mainwindow/service/LogRowsJson.h"

#include <QFile>

#include <utility>

namespace {

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

// The language of a locale identifier: its part before "-", else before "_".
QString languageOf(const QString& identifier)
{
    QStringList parts = identifier.split(QLatin1Char('-'));
    if (parts.size() == 1)
        parts = identifier.split(QLatin1Char('_'));
    return parts.first();
}

void resumeLogging()
{
    if (LogWindow::Stopped())
        LogWindow::ContinueLogging();
}

} // namespace

void ServiceEvents::QuentaAPI_GotNews(kivQuentaAPI*, const QList<vorelNews>& news)
{
    const QString language = languageOf(userLocale());
    QList<vorelNews> shown;
    for (const vorelNews& item : news) {
        if (!item.LocaleID.isEmpty() && !item.LocaleID.contains(language, Qt::CaseInsensitive))
            continue;
        if (item.Deleted)
            continue;
        shown.append(item);
    }
    mPorts.ShowNews(shown);
}

// The service has taken the runtimes; the device's counters start again from
// zero, but only on the device whose runtimes they were: a device plugged in
// meanwhile keeps counters nobody has reported yet.
void ServiceEvents::QuentaAPI_SentRuntimes(kivQuentaAPI*)
{
    LogWindow::Log(QStringLiteral("Program runtimes sent"), QStringLiteral("QuentaAPI"), QString(), QVLog::Info);
    if (!mVorel->TaskRunning() || !mVorel->isVorel())
        return;
    const QString serial = mVorel->SerialNumber();
    if (serial.isEmpty() || serial != mRuntimesSerial) {
        LogWindow::Log(QStringLiteral("Runtimes were sent for another device; the counters stay"),
                       QStringLiteral("QuentaAPI"), serial, QVLog::Warning);
        return;
    }
    mVorel->ClearProgramRuntimes();
}

void ServiceEvents::QuentaAPI_SentLog(kivQuentaAPI*)
{
    mPorts.Notify(NotificationProvider::Success, LocalizedStrings::kcap_Logsent(userLocale()),
                  LocalizedStrings::ktxt_Logsent(userLocale()));
}

void ServiceEvents::CSVParser1_csvError(CSVParser*, int line, int field, const QString& message)
{
    resumeLogging();
    QString text = LocalizedStrings::ktxt_CSVParseError(QString());
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%l"), QString::number(line));
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), message);
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%n"), QString::number(field));
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), QString::number(line));
    LogWindow::Log(text, QStringLiteral("CSVParser"), QStringLiteral("MainWindow.CSVParser1.csvError"), QVLog::Failure);
}

// ---------------------------------------------------------------------------
// The feedback report with a log file, made off the main thread: a 20 MB log
// is a few seconds of reading, JSON, zip and Base64, during which the window
// keeps painting. The worker owns the report until it hands it back; the
// main thread only pauses and resumes the run's log file, logs and reports
// what the worker noted, and queues the request.

// What reading a log file on the worker gave besides the rows.
struct LogFileReading {
    struct ParseError {
        int line;
        int field;
        QString message;
    };
    QList<ParseError> errors;
    // A failure that ended the reading (nothing is sent then).
    ExceptionRef failure;
};

namespace {

struct ReaderSettings {
    QByteArray separator, enclosure, escapedBy;
    bool headers = false;
};

// Reads the log file's five-field lines into the report's "data" rows, on
// the calling thread, with a reader of its own. "data" stays the empty
// object when no line qualifies; another number of fields is left out.
std::shared_ptr<LogFileReading> readLogRows(const QString& path, const ReaderSettings& settings, OrderedJson& report,
                                            const std::atomic_bool& cancelled)
{
    auto reading = std::make_shared<LogFileReading>();
    CSVParser reader;
    reader.fieldseparator = settings.separator;
    reader.fieldenclosure = settings.enclosure;
    reader.FieldsEscapedBy = settings.escapedBy;
    reader.treatFirstLineAsHeaders = settings.headers;
    LogRowsJson rows;
    QObject::connect(&reader, &CSVParser::newLine, [&](int, QList<QByteArray>& fields) {
        if (cancelled)
            throw ThreadEndException(QStringLiteral("The window closed"));
        if (fields.size() == 5)
            rows.add(fields);
    });
    QObject::connect(&reader, &CSVParser::csvError, [&](int line, int field, const QString& message) {
        reading->errors.append({line, field, message});
    });
    try {
        reader.parse(path);
    } catch (...) {
        reading->failure = RuntimeException::current();
        return reading;
    }
    if (rows.count() > 0)
        report.insert(QStringLiteral("data"), rows.take());
    return reading;
}

// A feedback report on its way: the report, the reading of its log, then
// what is handed to the client.
struct ReportJob {
    OrderedJson report;
    std::shared_ptr<LogFileReading> reading;
    std::shared_ptr<PreparedErrorLog> prepared;
};

} // namespace

void ServiceEvents::SendReportWithLog(const QString& path, OrderedJson report)
{
    pauseLogFile();
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            resumeLogFile();
            throw IOException(QStringLiteral("Could not open ") + path + QStringLiteral(": ") + file.errorString(), 2);
        }
    }
    // A log file: tab-separated, with a header line. The reader keeps these
    // settings afterwards.
    mPorts.LogReader->fieldseparator = "\t";
    mPorts.LogReader->treatFirstLineAsHeaders = true;
    const ReaderSettings settings{mPorts.LogReader->fieldseparator, mPorts.LogReader->fieldenclosure,
                                  mPorts.LogReader->FieldsEscapedBy, mPorts.LogReader->treatFirstLineAsHeaders};
    const QString folder = mQuentaAPI->TemporaryFolder();
    const std::shared_ptr<std::atomic_bool> cancelled = mReportsCancelled;
    // The log is read on one worker, the report made on another once the
    // reading has been taken in here.
    auto job = std::make_shared<ReportJob>();
    job->report = std::move(report);
    mReportWorkers.Start([job, path, settings, cancelled] {
        job->reading = readLogRows(path, settings, job->report, *cancelled);
    }, [this, job, folder, cancelled] {
        logReportRead(job->reading);
        if (job->reading->failure || *cancelled)
            return;
        mReportWorkers.Start([job, folder] {
            job->prepared = std::make_shared<PreparedErrorLog>(kivQuentaAPI::PrepareErrorLog(std::move(job->report), folder));
        }, [this, job] { logReportPrepared(job->prepared); });
    });
}

void ServiceEvents::logReportRead(const std::shared_ptr<LogFileReading>& reading)
{
    resumeLogFile();
    for (const LogFileReading::ParseError& e : reading->errors)
        CSVParser1_csvError(mPorts.LogReader, e.line, e.field, e.message);
    if (reading->failure && !isException<ThreadEndException>(reading->failure))
        mPorts.HandleException(*reading->failure, QStringLiteral("MainWindow.SendReportWithLog"));
}

void ServiceEvents::logReportPrepared(const std::shared_ptr<PreparedErrorLog>& prepared)
{
    // The report it replaces may be large: it is let go off this thread.
    mReportWorkers.Start([old = std::exchange(LogJSON, prepared->report)] {}, {});
    mQuentaAPI->SendPreparedErrorLog(AppProperties::Prefs().Get(Pref::Serial), *prepared);
}

// The run's log file pauses while any log file is read for a report (one may
// be this very file) and resumes when the last reading has ended.
void ServiceEvents::pauseLogFile()
{
    if (mLogReads++ == 0 && !LogWindow::Stopped())
        LogWindow::StopLogging();
}

void ServiceEvents::resumeLogFile()
{
    if (mLogReads > 0 && --mLogReads == 0)
        resumeLogging();
}
