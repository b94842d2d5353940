// The web-service client's transfers as such: failures with their one
// Retry / Continue Offline dialog, the transfer log lines, the firmware
// download's progress; and the object's connections to the client.
#include "ui/mainwindow/service/ServiceEvents.h"

#include "core/Result.h"
#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "core/DeviceSerial.h"
#include "core/ExtensionModule.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "service/QuentaAPIException.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryVersions.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>

namespace {

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

QString tagOf(const CurlServerTransferPtr& transfer)
{
    return transfer ? transfer->tag().toString() : QString();
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The advice line of the error dialog: what the user can do about the error.
QString adviceFor(const RuntimeException& error)
{
    if (dynamic_cast<const IOException*>(&error))
        return LocalizedStrings::ktxt_checkInternet(userLocale());
    if (dynamic_cast<const JSONException*>(&error))
        return LocalizedStrings::ktxt_JsonError(userLocale());
    return QString();
}

} // namespace

ServiceEvents::ServiceEvents(Ports ports, QObject* parent)
    : QObject(parent), mPorts(std::move(ports)), mQuentaAPI(mPorts.Client), mVorel(mPorts.Device)
{
    connectClient();
}

ServiceEvents::~ServiceEvents()
{
    // A report still being made is abandoned; what it would hand back is
    // dropped with this object.
    *mReportsCancelled = true;
    mReportWorkers.WaitForAll();
    if (mLogReads > 0) {
        mLogReads = 1;
        resumeLogFile();
    }
}

// Every event of the client but the firmware's (the device connection takes
// those) and the end of all transfers (the closing's).
void ServiceEvents::connectClient()
{
    kivQuentaAPI* q = mQuentaAPI;
    connect(q, &kivQuentaAPI::CurlDebug, this,
            [this, q](const CurlServerTransferPtr& t, const QString& kind, const QString& text) {
                QuentaAPI_CurlDebug(q, t, kind, text);
            });
    connect(q, &kivQuentaAPI::Error, this,
            [this, q](const CurlServerTransferPtr& t, const RuntimeException& e) { QuentaAPI_Error(q, t, e); });
    connect(q, &kivQuentaAPI::TransferFinished, this, [this, q](const CurlServerTransferPtr& t, int result, int remaining) {
        QuentaAPI_TransferFinished(q, t, result, remaining);
    });
    connect(q, &kivQuentaAPI::AddedTransfer, this, [this, q](const CurlServerTransferPtr& t) { QuentaAPI_AddedTransfer(q, t); });
    q->CurlProgress = [this, q](const CurlServerTransferPtr& t, qint64 dt, qint64 dn, qint64 ut, qint64 un, double pct) {
        return QuentaAPI_CurlProgress(q, t, dt, dn, ut, un, pct);
    };
    connect(q, &kivQuentaAPI::DatabaseVersion, this, [this, q](const QJsonObject& i) { QuentaAPI_DatabaseVersion(q, i); });
    connect(q, &kivQuentaAPI::GotNews, this, [this, q](const QList<vorelNews>& n) { QuentaAPI_GotNews(q, n); });
    connect(q, &kivQuentaAPI::NewDatabaseContent, this,
            [this, q](const JsonNode& d) { QuentaAPI_NewDatabaseContent(q, d); });
    connect(q, &kivQuentaAPI::SentRuntimes, this, [this, q] { QuentaAPI_SentRuntimes(q); });
    connect(q, &kivQuentaAPI::SentLog, this, [this, q] { QuentaAPI_SentLog(q); });
    connect(q, &kivQuentaAPI::ExceptionOccurred, this,
            [this, q](const RuntimeException& e, const QString& where) { QuentaAPI_ExceptionOccurred(q, e, where); });
    connect(q, &kivQuentaAPI::TranslatedCategories, this,
            [this, q](qint64 version, const QJsonValue& d) { QuentaAPI_TranslatedCategories(q, version, d); });
    connect(q, &kivQuentaAPI::TranslatedNews, this,
            [this, q](qint64 version, const QJsonValue& d) { QuentaAPI_TranslatedNews(q, version, d); });
    connect(q, &kivQuentaAPI::TranslatedPrograms, this,
            [this, q](qint64 version, const QJsonValue& d) { QuentaAPI_TranslatedPrograms(q, version, d); });
}

bool ServiceEvents::informOnUpdateResult() const
{
    return mPorts.InformOnUpdateResult && mPorts.InformOnUpdateResult();
}

void ServiceEvents::closeProgressWindow()
{
    if (VorelProgress* progress = mPorts.ProgressWindow(false, QString(), QString()))
        progress->close();
}

void ServiceEvents::QuentaAPI_Error(kivQuentaAPI*, const CurlServerTransferPtr& transfer, const RuntimeException& error)
{
    const QString tag = tagOf(transfer);
    closeProgressWindow();
    LogWindow::Log(error.message(), QStringLiteral("curl"), tag, QVLog::Failure);
    // What the transfer received, told by its status and size: an answer can
    // be large, and it is the service's, not the log's.
    LogWindow::Log(QStringLiteral("Received: ") + kivQuentaAPI::AnswerSummary(transfer), QStringLiteral("curl"), tag,
                   QVLog::Failure);

    // The close waits for the last transfers and quits at their end: a
    // failure now is only logged, since a question would hold the quit (and
    // a termination signal leaves nobody to answer it).
    if (mPorts.ClosingWaitsForTransfers())
        return;
    if (mOfflineMode && !informOnUpdateResult())
        return;
    if (transfer)
        FailedCurls.append(transfer);

    // One dialog at a time: an open one deals with this transfer too.
    const QString caption = LocalizedStrings::kcap_exception(userLocale());
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        if (auto* dialog = qobject_cast<VorelMessageDialog*>(*it);
            dialog && dialog->isVisible() && dialog->Title() == caption)
            return;

    QString first = LocalizedStrings::ktit_exception(userLocale());
    first = LocalizedStrings::FillFirst(first, QStringLiteral("%d"), error.className());
    first = LocalizedStrings::FillFirst(first, QStringLiteral("%n"), QString::number(error.errorNumber()));
    first = LocalizedStrings::FillFirst(first, QStringLiteral("%d"), QStringLiteral("QuentaAPI"));
    const QString message =
        QStringList{first, QString(), tag, error.message(), adviceFor(error)}.join(QLatin1Char('\n'));

    const QString retry = LocalizedStrings::kcap_Retry(userLocale());
    const QString offline = LocalizedStrings::kcap_continueOffline(userLocale());
    const QString pressed = VorelMessage::RunModal(caption, message, mPorts.DialogParent, {retry, offline});
    if (pressed == retry) {
        retryFailedCurls();
    } else if (pressed == offline) {
        FailedCurls.clear();
        mOfflineMode = true;
    }
}

// Issues the held requests again, the last failed first, each on the "Live"
// channel. A transfer leaves the list before its request goes out, so a
// refusal from within the request finds the list without it.
void ServiceEvents::retryFailedCurls()
{
    while (!FailedCurls.isEmpty()) {
        const CurlServerTransferPtr transfer = FailedCurls.takeLast();
        const QString tag = tagOf(transfer);
        const QString live = QStringLiteral("Live");
        if (sameText(tag, QStringLiteral("check_program_library"))) {
            mQuentaAPI->CheckProgramLibrary(live);
        } else if (sameText(tag, QStringLiteral("news"))) {
            mQuentaAPI->GetNews();
        } else if (sameText(tag, QStringLiteral("notice_list"))) {
            mQuentaAPI->GetNoticeList();
        } else if (sameText(tag, QStringLiteral("program_library"))) {
            mQuentaAPI->GetProgramLibrary(live);
        } else if (sameText(tag, QStringLiteral("checkLocalizations"))) {
            const Result<TranslationVersions> held = LibraryVersions::Translations(*mPorts.Library->SQLDB());
            if (!held)
                mPorts.HandleError(held.error(), QStringLiteral("MainWindow.retryFailedCurls"));
            else
                mQuentaAPI->CheckLocalizations(live, held->programs, held->categories, 0);
        } else if (sameText(tag, QStringLiteral("add_install_quick_pack"))) {
            mQuentaAPI->IncreaseQuickPackInstallCount(DeviceSerial::ForRequest(AppProperties::Prefs().Get(Pref::Serial)));
        } else if (tag.startsWith(QStringLiteral("check_firmware"), Qt::CaseInsensitive)) {
            mQuentaAPI->CheckFirmware(mVorel->FirmwareVersion(), live, true);
        }
        // Every other transfer (reports, downloads, the update check) is dropped.
    }
}

void ServiceEvents::QuentaAPI_ExceptionOccurred(kivQuentaAPI*, const RuntimeException& error,
                                             const QString& where)
{
    const QString className = error.className();
    const QString number = QString::number(error.errorNumber());
    mPorts.Notify(NotificationProvider::Error,
                  LocalizedStrings::kcap_exception(userLocale()) + QLatin1Char(' ') + number + QLatin1Char(' ') + className,
                  where + QLatin1Char('\n') + error.message());
    LogWindow::Log(QStringLiteral("Exception of type ") + className + QStringLiteral(" (") + number +
                       QStringLiteral(") :") + error.message(),
                   where, QStringLiteral("MainWindow.QuentaAPI.ExceptionOccurred"), QVLog::Failure);
}

void ServiceEvents::QuentaAPI_AddedTransfer(kivQuentaAPI*, const CurlServerTransferPtr& transfer)
{
    LogWindow::Log(QStringLiteral("added to send queue"), QStringLiteral("curl"), tagOf(transfer), QVLog::Debug);
}

void ServiceEvents::QuentaAPI_TransferFinished(kivQuentaAPI*, const CurlServerTransferPtr& transfer, int result, int)
{
    const QString tag = tagOf(transfer);
    LogWindow::Log(QStringLiteral("finished with result ") + QString::number(result), QStringLiteral("curl"), tag,
                   QVLog::Debug);
    if (sameText(tag, QStringLiteral("program_library")))
        closeProgressWindow();
    // The runtimes answer comes one turn later without its request; keep
    // whose runtimes these were.
    if (result == 0 && transfer && sameText(tag, QStringLiteral("add_run_counter"))) {
        static const QString prefix = QStringLiteral("userid_sequence: ");
        for (const QString& line : transfer->httpHeaders())
            if (line.startsWith(prefix, Qt::CaseInsensitive))
                mRuntimesSerial = line.mid(prefix.size()).trimmed();
    }
}

bool ServiceEvents::QuentaAPI_CurlProgress(kivQuentaAPI*, const CurlServerTransferPtr& transfer, qint64, qint64, qint64,
                                        qint64, double percent)
{
    const QString tag = tagOf(transfer);
    if (tag.startsWith(QStringLiteral("firmware_download"), Qt::CaseInsensitive)) {
        VorelProgress* progress =
            mPorts.ProgressWindow(true, LocalizedStrings::kcap_FirmwareInstallation(userLocale()),
                          LocalizedStrings::kcap_Downloading(userLocale()));
        progress->SetProgress(percent, QString());
    }
    LogWindow::Log(QStringLiteral("Curl progress: ") + QString::number(percent), QStringLiteral("QuentaAPI"), tag,
                   QVLog::Debug);
    return false;
}

// Verbose output of the uploads. Raw protocol data is not written out: the
// uploads carry the user's e-mail address and log, and this log is itself
// uploaded with the next report. Its kind and size are enough to follow a
// transfer.
void ServiceEvents::QuentaAPI_CurlDebug(kivQuentaAPI*, const CurlServerTransferPtr& transfer, const QString& kind,
                                     const QString& text)
{
    QString line = text;
    if (kind.startsWith(QStringLiteral("Protocol"), Qt::CaseInsensitive))
        line = text.isEmpty() ? QString() : QStringLiteral("%1 bytes").arg(text.toUtf8().size());
    if (line.isEmpty())
        return;
    LogWindow::Log(line, kind, tagOf(transfer), QVLog::Debug);
}

