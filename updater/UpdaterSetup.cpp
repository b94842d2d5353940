#include "updater/UpdaterSetup.h"

#include "updater/UpdateChecker.h"
#include "updater/VudeUpdateWindow.h"

#include <QCoreApplication>
#include <QWidget>

#include <memory>

namespace Vude {

void ConfigureUpdater(UpdateChecker& checker, UpdaterHost host)
{
    const auto app = std::make_shared<const UpdaterHost>(std::move(host));
    const auto mainWindow = [app]() -> AppMainWindow* { return app->MainWindow ? app->MainWindow() : nullptr; };
    const auto mainWidget = [mainWindow] { return dynamic_cast<QWidget*>(mainWindow()); };

    UpdaterEnvironment& env = checker.Environment;
    env.RunModal = app->AskModal;
    // The checker's results ("No Updates Found") are notices within the main
    // window: a question would close the notices on screen, such as the one
    // of the library sync that started the check.
    env.ShowMessage = [app, mainWidget](const QString& title, const QString& text) {
        if (app->ShowNotice)
            app->ShowNotice(title, text, mainWidget());
    };
    env.RestoreMenuSelection = [mainWindow] {
        if (AppMainWindow* window = mainWindow())
            window->RestoreMenuSelection();
    };
    env.InformOnUpdateResult = app->InformOnUpdateResult;
    env.UserLocale = app->UserLocale;
    env.UpdateWindowIsOpen = [] { return VudeUpdateWindow::IsOpen(); };
    env.ChooseUpdate = [](UpdateChecker& c, const QList<std::shared_ptr<UpdateInformation>>& entries) {
        VudeUpdateWindow::Instance()->ChooseUpdate(c, entries);
    };
    // "Try Again" asks the main window's web-service client for a new check.
    env.CheckForUpdate = [mainWindow](bool inform) {
        if (AppMainWindow* window = mainWindow())
            window->CheckForUpdate(inform);
    };
    env.ReportException = app->ReportException;

    UpdateWindowEnvironment& window = VudeUpdateWindow::Environment();
    window.UserLocale = app->UserLocale;
    window.CheckProgramLibs = [mainWindow](const QString& kind) {
        if (AppMainWindow* w = mainWindow())
            w->CheckProgramLibs(kind);
    };
    // The update window's quit takes the main window's closing road, whose
    // guard of the update window's stage lets this quit pass.
    window.Quit = [mainWindow] {
        if (AppMainWindow* w = mainWindow())
            w->Quit(true);
        else
            QCoreApplication::quit();
    };
    window.MessageBox = app->MessageBox;
    window.ConfirmPayment = [app](const QString& message, const QString& proceed) {
        const QString cancel = QStringLiteral("Cancel");
        return !app->AskModal || app->AskModal(QString(), message, {proceed, cancel}) != cancel;
    };
    window.Owner = mainWidget;
}

} // namespace Vude
