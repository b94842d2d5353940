#pragma once
// The update checker and the prepared installation as the application object
// holds them. The updater provides the real ones (Vude::UpdateChecker).
#include <QObject>
#include <QString>

// The update checker: App.Updater.
class AppUpdateChecker : public QObject {
    Q_OBJECT
public:
    // Result codes of a check.
    enum ResultCode : int {
        NoCheckYet = -9999,
        Fetching = 4,
        NoUpdate = 0,
        OnlyIgnoredUpdates = 1,
        UpdateAvailable = 2,
        RequiredUpdateAvailable = 3,
        Redirected = 302,
        NotFound = 404,
        Error = -1,
        NoWritePermission = -50,
        UnsupportedSystem = -70,
        UpdateWindowOpen = -100,
    };

    using QObject::QObject;
    // The outcome of the last check (NoCheckYet before the first).
    virtual int Result() const = 0;

signals:
    // The handling of a check's answer has ended and Result() holds it.
    void ExecuteAsyncComplete(AppUpdateChecker* checker);
};

// A prepared installation of a downloaded update: App.UpdateInitiater. When
// the application drops the last reference at closing it calls RunScript().
class AppPendingInstallation {
public:
    virtual ~AppPendingInstallation() = default;
    // Writes the installation script and starts it in the background (or
    // logs that there is nothing to install). May throw.
    virtual void RunScript() = 0;
    // Forgets the replacement, so that releasing installs nothing.
    virtual void Cancel() {}
};
