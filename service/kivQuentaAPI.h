#pragma once
// The client of the Quenta web service. Every request is an HTTPS POST to
// HostURL + "/admin/common/" + an action word, its parameters travel as
// header lines after the two signing lines "times" and "secret_key", and the
// service answers with JSON that is dispatched by the transfer's tag into the
// events below. Everything runs on the main thread.
#include "CurlServerComm.h"
#include "QuentaAPIException.h"
#include "SecureText.h"
#include "UpdateCheckLink.h"
#include "vorelNews.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <functional>
#include <memory>

class kivQuentaAPI : public CurlServerComm {
    Q_OBJECT
public:
    // HostURL starts as the build's service address (or its override from
    // the environment, see ServiceEnvironment).
    explicit kivQuentaAPI(QObject* parent = nullptr);

    // Address of the update information: the build's (or its override from
    // the environment), on the service's host.
    QString UpdateInformationURL;

    // Service queries. Each queues one transfer, or reports a refused one
    // through Error; the answer comes later as an event.
    virtual void AddCategoryToAPIDatabase(const QString& title, qint64 reference);
    virtual void AddProgramToAPIDatabase(const QString& name, const QString& description, qint64 reference,
                                         qint64 categoryId, const QString& frequencies);
    virtual void AddSearchLog(const QString& user, const QStringList& keywords);
    // Fetches the update information for the application's update checker.
    virtual void CheckForUpdate(bool inform);
    virtual void CheckLocalization(const QString& action, qint64 version, const QString& kind);
    // Kept for its callers; asks for nothing (the single kinds are requested
    // with CheckLocalization).
    virtual void CheckLocalizations(const QString& kind, qint64 programsVersion, qint64 categoriesVersion,
                                    qint64 third);
    virtual void CheckProgramLibrary(const QString& kind);
    virtual void EditCategoryInAPIDatabase(const QString& title, qint64 reference, qint64 categoryId);
    virtual void GetNews();
    virtual void GetNoticeList();
    virtual void GetProgramLibrary(const QString& kind);
    // Raises ExceptionOccurred at once.
    virtual void HandleException(const RuntimeException& error, const QString& location);
    virtual void IncreaseQuickPackInstallCount(const QString& user);
    virtual void RaiseFeedbackSent();
    virtual void RaiseSentRuntimes();

    // The application object and update checker, installed by the application.
    void SetUpdateCheckLink(std::shared_ptr<UpdateCheckLink> link) { m_updateLink = std::move(link); }

    // Tests: the clock of the request time and the source of the shared
    // secret. Production uses the local time and the build's secret.
    void SetCurrentTimeSource(std::function<QDateTime()> now) { m_now = std::move(now); }
    void SetSharedSecretSource(std::function<SecureText()> secret) { m_secret = std::move(secret); }

signals:
    void CategoryEdit(qint64 reference, qint64 categoryId);
    void DatabaseVersion(const QJsonObject& version);
    void ExceptionOccurred(const RuntimeException& error, const QString& location);
    void GotNews(const QList<vorelNews>& news);
    void NewDatabaseContent(const QJsonValue& data);
    void ProgramEdit(qint64 reference, qint64 programId);
    void SentLog();
    void SentRuntimes();
    void TranslatedCategories(qint64 version, const QJsonValue& data);
    void TranslatedNews(qint64 version, const QJsonValue& data);
    void TranslatedPrograms(qint64 version, const QJsonValue& data);

protected:
    // The end of every transfer: failures become Error, answers are
    // dispatched; then TransferFinished.
    void Event_TransferFinished(const CurlServerTransferPtr& transfer, int result, int remaining) override;
    void ProcessReceivedTransfer(const CurlServerTransferPtr& transfer);
    void RaiseNews(const QList<vorelNews>& news);
    void RaiseProgramVersion(const QJsonObject& version);

    QString makeCallURL(const QString& action) const;
    void addHeaders(const CurlServerTransferPtr& transfer, const QDateTime& time, const SecureText& key,
                    const QStringList& lines);
    SecureText EncryptionKey(const QDateTime& time) const;
    SecureText EncryptString() const;

    // The steps every service request shares: address, request time and its
    // key, a transfer with the tag, POST (and verbose), the header lines, the
    // queue; a refused transfer is reported as "Could not send curl to server".
    void SendRequest(const QString& action, const QString& tag, const QStringList& lines, bool verbose);
    void ReportRefused(const CurlServerTransferPtr& transfer);

    // The request time as the service reads it: "YYYY-MM-DD HH:MM:SS".
    static QString SqlDateTime(const QDateTime& time);

private:
    void DispatchAnswer(const CurlServerTransferPtr& transfer, const QString& tag, const QJsonObject& answer,
                        const QJsonValue& data);

    std::shared_ptr<UpdateCheckLink> m_updateLink;
    std::function<QDateTime()> m_now;
    std::function<SecureText()> m_secret;
};
