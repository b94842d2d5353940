#pragma once
// Where the update checker and the update window meet the application: the
// one place that gives them the application's questions, notices and flags
// and the main window's parts (the update check through its web-service
// client, its sidebar selection, its library check, its quit). The
// application sets its checker up here; so do the tests of the updater.
#include "core/AppMainWindow.h"
#include "platform/RuntimeException.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace Vude {

class UpdateChecker;

// What the application gives the updater.
struct UpdaterHost {
    // The main window; null while there is none.
    std::function<AppMainWindow*()> MainWindow;
    // The modal question with one button per caption: the pressed caption,
    // "" when none was pressed.
    std::function<QString(const QString& title, const QString& message, const QStringList& buttons)> AskModal;
    // A notice within a window: not modal, it returns at once.
    std::function<void(const QString& title, const QString& message, QWidget* parent)> ShowNotice;
    // The plain modal message.
    std::function<void(const QString& text)> MessageBox;
    // Whether the user asked for the running check (App.InformOnUpdateResult).
    std::function<bool()> InformOnUpdateResult;
    // The user's language identifier.
    std::function<QString()> UserLocale;
    // The application's report of an exception that ends a check.
    std::function<void(const RuntimeException& error)> ReportException;
};

// Gives checker and the update window what they need of the application.
void ConfigureUpdater(UpdateChecker& checker, UpdaterHost host);

} // namespace Vude
