// What ends in the web service besides the library: the news ticker, the
// runtime counters after their report, and the feedback report's log rows,
// read from a log file by the window's log parser, and its upload. The
// feedback window opened from the File menu starts that reading.
#include "ui/mainwindow/MainWindow.h"

#include "core/AppProperties.h"
#include "library/CSVParser.h"
#include "core/DazurevoSettings.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/library/InfoControl.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VirtualPagePanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/controls/NewsPane.h"
#include "ui/windows/SmallWindowHost.h"
#include "ui/windows/VorelFeedbackWin.h"
#include "ui/web/VorelNotifier.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <array>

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

// One log row: "Date", "Event", "Device", "DeviceID", "Level" from the five
// fields, each line end (CR, LF, CR LF) turned into "|".
OrderedJson logRow(const QList<QByteArray>& fields)
{
    static const std::array<QString, 5> keys = {QStringLiteral("Date"), QStringLiteral("Event"),
                                                QStringLiteral("Device"), QStringLiteral("DeviceID"),
                                                QStringLiteral("Level")};
    OrderedJson row = OrderedJson::object();
    for (size_t i = 0; i < keys.size(); ++i) {
        QString value = QString::fromUtf8(fields[qsizetype(i)]);
        value.replace(QLatin1String("\r\n"), QLatin1String("|"));
        value.replace(QLatin1Char('\r'), QLatin1Char('|'));
        value.replace(QLatin1Char('\n'), QLatin1Char('|'));
        row.insert(keys[i], value);
    }
    return row;
}

} // namespace

void MainWindow::QuentaAPI_GotNews(kivQuentaAPI*, const QList<vorelNews>& news)
{
    mNews->RemoveAllMessages();
    const QString language = languageOf(userLocale());
    for (const vorelNews& item : news) {
        if (!item.LocaleID.isEmpty() && !item.LocaleID.contains(language, Qt::CaseInsensitive))
            continue;
        if (item.Deleted)
            continue;
        mNews->AddMessage(item);
    }
}

// The service has taken the runtimes; the device's counters start again from
// zero, but only on the device whose runtimes they were: a device plugged in
// meanwhile keeps counters nobody has reported yet.
void MainWindow::QuentaAPI_SentRuntimes(kivQuentaAPI*)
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

void MainWindow::QuentaAPI_SentLog(kivQuentaAPI* client)
{
    mNotificationProvider->TimedNotify(NotificationProvider::Success, LocalizedStrings::kcap_Logsent(userLocale()),
                                       LocalizedStrings::ktxt_Logsent(userLocale()), client, 30);
}

void MainWindow::CSVParser1_newLine(CSVParser*, int, QList<QByteArray>& fields)
{
    if (fields.size() != 5 || LogJSON.kind() == OrderedJson::Kind::Null)
        return;
    // Taken out and put back, so the rows are never copied while they grow;
    // the empty object of a new report turns into a list with the first row.
    OrderedJson rows = LogJSON.take(QStringLiteral("data"));
    if (!rows.isArray())
        rows = OrderedJson::array();
    rows.append(logRow(fields));
    LogJSON.insert(QStringLiteral("data"), rows);
}

void MainWindow::CSVParser1_csvError(CSVParser*, int line, int field, const QString& message)
{
    resumeLogging();
    QString text = LocalizedStrings::ktxt_CSVParseError(QString());
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%l"), QString::number(line));
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), message);
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%n"), QString::number(field));
    text = LocalizedStrings::FillFirst(text, QStringLiteral("%d"), QString::number(line));
    LogWindow::Log(text, QStringLiteral("CSVParser"), QStringLiteral("MainWindow.CSVParser1.csvError"), QVLog::Failure);
}

void MainWindow::CSVParser1_ParseFinished(CSVParser*)
{
    resumeLogging();
    if (LogJSON.kind() == OrderedJson::Kind::Null)
        return;
    const QString serial = AppProperties::Prefs().Get(Pref::Serial);
    // The client takes "title", "description" and "email" out of the report
    // for its header lines; the rest stays here until the next report.
    mQuentaAPI->SendErrorLog(serial, LogJSON);
}

bool MainWindow::_menuFileSendLog_Action()
{
    VorelFeedbackWin::Open(smallWindowHost());
    return true;
}
