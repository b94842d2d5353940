#pragma once
// The main window as the application object uses it. The windows' layer
// implements it; the application object only makes, shows and asks it.
#include <QString>

class AppMainWindow {
public:
    virtual ~AppMainWindow() = default;
    virtual void Show() = 0;
    // Checks the library of the given channel ("Beta", "Live" or "All").
    virtual void CheckProgramLibs(const QString& kind) = 0;
    // Quits the application through the window's closing steps; the update
    // window's own quit passes the guard that its stage otherwise sets.
    virtual void Quit(bool byUpdateWindow) = 0;
    // Queues the application's update check through the window's web-service
    // client; inform: the user asked for it and hears its outcome.
    virtual void CheckForUpdate(bool inform) = 0;
    // Puts the sidebar selection back to what it was before the last press.
    virtual void RestoreMenuSelection() = 0;
};
