#pragma once
// What the web-service client needs of the application object and its update
// checker for the update check. Both live in layers above the client, so the
// application installs an implementation (kivQuentaAPI::SetUpdateCheckLink).
#include <QString>

#include <memory>

class CurlServerComm;
class CurlServerTransfer;

class UpdateCheckLink {
public:
    virtual ~UpdateCheckLink() = default;

    // Built at run time by the application object; never stored whole.
    virtual QString UpdaterRSAKey() = 0;
    virtual QString UpdateruserName() = 0;
    virtual QString UpdaterPW() = 0;
    // Whether the outcome of the running check is reported to the user.
    virtual void SetInformOnUpdateResult(bool inform) = 0;

    // The update checker's stored settings, written in this order.
    virtual void SetServerPublicRSAKey(const QString& key) = 0;
    virtual void SetUpdateURL(const QString& url) = 0;
    virtual void SetUserName(const QString& user) = 0;
    virtual void SetPassword(const QString& password) = 0;
    virtual QString UpdateURL() = 0;

    // The finished update-check transfer with its HTTP status and the
    // number of transfers the client still runs.
    virtual void HandleCurlFinished(CurlServerComm& client, const std::shared_ptr<CurlServerTransfer>& transfer,
                                    int status, int running) = 0;
};
