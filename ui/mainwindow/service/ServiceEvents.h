#pragma once
// What comes back from the web service, apart from the firmware: failed
// transfers with their one Retry / Continue Offline question and the offline
// work it may start, the transfer log lines, the library version and new
// content, the translated texts, the news, the runtimes the service took,
// and the feedback report with a log file and its upload.
//
// The object connects itself to the web-service client when it is made and
// keeps the handlers' names (QuentaAPI_Error, QuentaAPI_DatabaseVersion, ...).
// What it needs of the window, the device and the library comes through its
// Ports; it shows nothing but its own question and progress.
//
// Main thread only.
#include "platform/JsonNode.h"
#include "core/OwnedThreads.h"
#include "service/CurlServerComm.h"
#include "service/OrderedJson.h"
#include "ui/web/NotificationProvider.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class CSVParser;
class LibraryDatabase;
class QWidget;
class RuntimeException;
class VorelProgress;
class kivQuentaAPI;
class kivVorel;
class vorelNews;
struct LogFileReading;
struct PreparedErrorLog;
struct ResultError;

class ServiceEvents : public QObject {
    Q_OBJECT
public:
    struct Ports {
        // The web-service client whose events these are, the device whose
        // runtimes and firmware version it reports, and the library it keeps.
        kivQuentaAPI* Client = nullptr;
        kivVorel* Device = nullptr;
        LibraryDatabase* Library = nullptr;
        // The window's log parser: a report's log file is read with its
        // settings (and leaves them set to tabs with a header line).
        CSVParser* LogReader = nullptr;
        // The window the error question stands over.
        QWidget* DialogParent = nullptr;
        // The library version's description, shown in the information view.
        std::function<void(const QString& description)> ShowLibraryDescription;
        // The news ticker's new messages (all earlier ones go).
        std::function<void(const QList<vorelNews>& news)> ShowNews;
        // A timed notification of the client's events.
        std::function<void(NotificationProvider::NotificationType type, const QString& title, const QString& message)>
            Notify;
        // The open progress window, or with create a new one.
        std::function<VorelProgress*(bool create, const QString& title, const QString& message)> ProgressWindow;
        // The close waits for the last transfers and quits at their end.
        std::function<bool()> ClosingWaitsForTransfers;
        // Whether a request the user started awaits its outcome.
        std::function<bool()> InformOnUpdateResult;
        std::function<Qt::KeyboardModifiers()> KeyboardModifiers;
        // A notice only the user closes.
        std::function<void(const QString& title, const QString& message)> ShowLastingMessage;
        // Throws the library views away and loads the library again.
        std::function<void()> RefreshLibrary;
        // The window's reports of failures and its catch-all for handlers.
        std::function<void(const ResultError& error, const QString& where)> HandleError;
        std::function<void(const std::exception& error, const QString& where)> HandleException;
        std::function<void(const std::function<void()>& fn)> Guarded;
    };

    explicit ServiceEvents(Ports ports, QObject* parent = nullptr);
    // A report still being made is abandoned; the run's log file resumes.
    ~ServiceEvents() override;

    // Offline work: no news are requested, service failures are dropped.
    // Started by the question's Continue Offline; the sidebar's update
    // button, the firmware check and the preferences window switch it.
    bool OfflineMode() const { return mOfflineMode; }
    void SetOfflineMode(bool offline) { mOfflineMode = offline; }
    // Asks for the "All" library channel at the next library-version answer
    // (the sidebar's update button with Alt held); that answer clears it.
    void SetCheckForAll(bool all) { CheckForAll = all; }
    bool CheckForAllRequested() const { return CheckForAll; }
    // Transfers that failed while online, kept for the user's Retry.
    const QList<CurlServerTransferPtr>& HeldTransfers() const { return FailedCurls; }
    // The feedback report last sent with a log file, as the client took it;
    // null until then.
    const OrderedJson& LastLogReport() const { return LogJSON; }

    // The version check of the translations and of the library of a channel.
    // Throws when the library's versions cannot be read.
    void CheckProgramLibs(const QString& kind);
    // The library content of the release's channel (administration menu).
    bool _menuAdminLoadDB_Action();

    void QuentaAPI_CurlDebug(kivQuentaAPI* client, const CurlServerTransferPtr& transfer, const QString& kind,
                             const QString& text);
    void QuentaAPI_Error(kivQuentaAPI* client, const CurlServerTransferPtr& transfer, const RuntimeException& error);
    void QuentaAPI_TransferFinished(kivQuentaAPI* client, const CurlServerTransferPtr& transfer, int result,
                                    int remaining);
    void QuentaAPI_AddedTransfer(kivQuentaAPI* client, const CurlServerTransferPtr& transfer);
    bool QuentaAPI_CurlProgress(kivQuentaAPI* client, const CurlServerTransferPtr& transfer, qint64 downloadTotal,
                                qint64 downloadNow, qint64 uploadTotal, qint64 uploadNow, double percent);
    void QuentaAPI_DatabaseVersion(kivQuentaAPI* client, const QJsonObject& info);
    void QuentaAPI_GotNews(kivQuentaAPI* client, const QList<vorelNews>& news);
    void QuentaAPI_NewDatabaseContent(kivQuentaAPI* client, const JsonNode& data);
    void QuentaAPI_SentRuntimes(kivQuentaAPI* client);
    void QuentaAPI_SentLog(kivQuentaAPI* client);
    void QuentaAPI_ExceptionOccurred(kivQuentaAPI* client, const RuntimeException& error, const QString& where);
    void QuentaAPI_TranslatedCategories(kivQuentaAPI* client, qint64 version, const QJsonValue& data);
    void QuentaAPI_TranslatedNews(kivQuentaAPI* client, qint64 version, const QJsonValue& data);
    void QuentaAPI_TranslatedPrograms(kivQuentaAPI* client, qint64 version, const QJsonValue& data);
    // A damaged field of the log file being read: logging to the run's
    // file resumes and the error is logged.
    void CSVParser1_csvError(CSVParser* parser, int line, int field, const QString& message);
    // The feedback report with the log file at path, read with the log
    // parser's settings set to tabs and a header line: the five-field lines
    // become "data" rows and the report is made ready to send (JSON, zip,
    // Base64) off the main thread; then it becomes the last log report and
    // goes to the client. The run's log file pauses while the file is read.
    // A file that cannot be opened throws IOException (logging resumed,
    // nothing sent).
    void SendReportWithLog(const QString& path, OrderedJson report);

private:
    void connectClient();
    bool informOnUpdateResult() const;
    void retryFailedCurls();
    void closeProgressWindow();
    void storeTranslations(const QJsonValue& data, qint64 version, bool programs);
    void logReportRead(const std::shared_ptr<LogFileReading>& reading);
    void logReportPrepared(const std::shared_ptr<PreparedErrorLog>& prepared);
    void pauseLogFile();
    void resumeLogFile();

    Ports mPorts;
    kivQuentaAPI* mQuentaAPI;
    kivVorel* mVorel;
    bool mOfflineMode = false;
    bool CheckForAll = false;
    QList<CurlServerTransferPtr> FailedCurls;
    OrderedJson LogJSON;
    // The serial of the last runtimes the service took.
    QString mRuntimesSerial;
    int mLogReads = 0;
    std::shared_ptr<std::atomic_bool> mReportsCancelled = std::make_shared<std::atomic_bool>(false);
    OwnedThreads mReportWorkers;
};
