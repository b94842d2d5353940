#pragma once
// The application as the updater meets it, for tests: a main window whose
// update check goes where the test says (its web-service client) and whose
// other calls are written down, and the application's questions, notices
// and flags written down. The checker and the update window get them
// through the program's own set-up, Vude::ConfigureUpdater.
#include "core/AppMainWindow.h"
#include "updater/UpdateChecker.h"
#include "updater/UpdaterSetup.h"
#include "updater/VudeUpdateWindow.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace vtest {

class UpdaterApp : public AppMainWindow {
public:
    ~UpdaterApp() override { Vude::VudeUpdateWindow::Environment() = {}; }

    // Sets checker (and the update window) up as the application does.
    void configure(Vude::UpdateChecker& checker)
    {
        Vude::UpdaterHost host;
        host.MainWindow = [this] { return this; };
        host.AskModal = [this](const QString& title, const QString& message, const QStringList& buttons) {
            questions << title + "|" + message + "|" + buttons.join(",");
            if (beforeAnswer)
                beforeAnswer();
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
        host.ShowNotice = [this](const QString& title, const QString& message, QWidget*) {
            messages << title + "|" + message;
        };
        host.MessageBox = [this](const QString& text) { boxes << text; };
        host.InformOnUpdateResult = [this] { return inform; };
        host.UserLocale = [this] { return locale; };
        host.ReportException = [this](const RuntimeException& e) { reported << e.message(); };
        Vude::ConfigureUpdater(checker, std::move(host));
    }

    // AppMainWindow
    void Show() override {}
    void CheckProgramLibs(const QString& kind) override { libraryChecks << kind; }
    void Quit(bool byUpdateWindow) override { quits << byUpdateWindow; }
    void CheckForUpdate(bool informUser) override
    {
        updateChecks << informUser;
        if (client)
            client(informUser);
    }
    void RestoreMenuSelection() override { ++menuRestored; }

    // The main window's web-service client: where its update check goes.
    std::function<void(bool inform)> client;
    // Runs when a question is asked, before it is answered.
    std::function<void()> beforeAnswer;
    QString locale = QStringLiteral("en_US");
    bool inform = false;
    // The captions the questions are answered with, in turn ("" when none is left).
    QStringList answers;
    QStringList questions, messages, boxes, reported, libraryChecks;
    QList<bool> quits, updateChecks;
    int menuRestored = 0;
};

} // namespace vtest
