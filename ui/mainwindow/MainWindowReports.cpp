// What ends in the web service besides the library: the news ticker, the
// runtime counters after their report, and the log upload built from a log
// file by the window's log parser.
#include "MainWindow.h"

#include "AppProperties.h"
#include "CSVParser.h"
#include "DazurevoSettings.h"
#include "ExtensionModuleWindows.h"
#include "LocalizedStrings.h"
#include "LogWindow.h"
#include "InfoControl.h"
#include "MainWindowStandIns.h"
#include "PackPanel.h"
#include "VirtualPagePanel.h"
#include "VorelHeadlessProgramControl.h"
#include "NewsPane.h"
#include "VorelNotifier.h"
#include "kivQuentaAPI.h"
#include "kivVorel.h"

#include <QRegularExpression>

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
    if (fields.size() != 5)
        return;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    static const char* const keys[] = {"Date", "Event", "Device", "DeviceID", "Level"};
    OrderedJson row = OrderedJson::object();
    for (int i = 0; i < 5; ++i)
        row.insert(QLatin1String(keys[i]), QString::fromUtf8(fields[i]).replace(lineEnd, QStringLiteral("|")));
    // An empty "data" item (an object or nothing) turns into a list here.
    OrderedJson data = LogJSON.value(QStringLiteral("data"));
    if (!data.isArray())
        data = OrderedJson::array();
    data.append(row);
    LogJSON.insert(QStringLiteral("data"), data);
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
    const QString serial = AppProperties::Prefs().GetValue(QStringLiteral("Serial"), QString()).toString();
    // The client takes the mail lines out of what it is given; the window
    // keeps the whole report.
    OrderedJson report = LogJSON;
    mQuentaAPI->SendErrorLog(serial, report);
}

bool MainWindow::_menuFileSendLog_Action()
{
    auto* window = new standin::VorelFeedbackWin();
    ExtensionModule::ShowWithin(window, this);
    return true;
}
