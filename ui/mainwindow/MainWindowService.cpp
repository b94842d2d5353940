// The web-service client's transfers as such: failures with their one
// Retry / Continue Offline dialog, the transfer log lines, the firmware
// download's progress.
#include "ui/mainwindow/MainWindow.h"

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
#include "library/LibraryVersions.h"
#include "ui/web/VorelNotifier.h"
#include "service/kivQuentaAPI.h"
#include "ui/mainwindow/ClosingSequence.h"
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

bool MainWindow::informOnUpdateResult() const
{
    return mServices.InformOnUpdateResult && mServices.InformOnUpdateResult();
}

void MainWindow::closeProgressWindow()
{
    if (VorelProgress* progress = GetProgWindow(false, QString(), QString()))
        progress->close();
}

void MainWindow::QuentaAPI_Error(kivQuentaAPI*, const CurlServerTransferPtr& transfer, const RuntimeException& error)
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
    if (mClosing->WaitsForTransfers())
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
    const QString pressed = VorelMessage::RunModal(caption, message, this, {retry, offline});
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
void MainWindow::retryFailedCurls()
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
            const Result<TranslationVersions> held = LibraryVersions::Translations(*SQLDB());
            if (!held)
                HandleError(held.error(), QStringLiteral("MainWindow.retryFailedCurls"));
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

void MainWindow::QuentaAPI_ExceptionOccurred(kivQuentaAPI* client, const RuntimeException& error,
                                             const QString& where)
{
    const QString className = error.className();
    const QString number = QString::number(error.errorNumber());
    mNotificationProvider->TimedNotify(
        NotificationProvider::Error,
        LocalizedStrings::kcap_exception(userLocale()) + QLatin1Char(' ') + number + QLatin1Char(' ') + className,
        where + QLatin1Char('\n') + error.message(), client, 30);
    LogWindow::Log(QStringLiteral("Exception of type ") + className + QStringLiteral(" (") + number +
                       QStringLiteral(") :") + error.message(),
                   where, QStringLiteral("MainWindow.QuentaAPI.ExceptionOccurred"), QVLog::Failure);
}

void MainWindow::QuentaAPI_AddedTransfer(kivQuentaAPI*, const CurlServerTransferPtr& transfer)
{
    LogWindow::Log(QStringLiteral("added to send queue"), QStringLiteral("curl"), tagOf(transfer), QVLog::Debug);
}

void MainWindow::QuentaAPI_TransferFinished(kivQuentaAPI*, const CurlServerTransferPtr& transfer, int result, int)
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

bool MainWindow::QuentaAPI_CurlProgress(kivQuentaAPI*, const CurlServerTransferPtr& transfer, qint64, qint64, qint64,
                                        qint64, double percent)
{
    const QString tag = tagOf(transfer);
    if (tag.startsWith(QStringLiteral("firmware_download"), Qt::CaseInsensitive)) {
        VorelProgress* progress =
            GetProgWindow(true, LocalizedStrings::kcap_FirmwareInstallation(userLocale()),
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
void MainWindow::QuentaAPI_CurlDebug(kivQuentaAPI*, const CurlServerTransferPtr& transfer, const QString& kind,
                                     const QString& text)
{
    QString line = text;
    if (kind.startsWith(QStringLiteral("Protocol"), Qt::CaseInsensitive))
        line = text.isEmpty() ? QString() : QStringLiteral("%1 bytes").arg(text.toUtf8().size());
    if (line.isEmpty())
        return;
    LogWindow::Log(line, kind, tagOf(transfer), QVLog::Debug);
}

