/*
 * Builds a plain labelled window whose File menu hands its application-level items to App by name.
 * An item's name is both its object name and the key given to App::HandleMenuItem(), so it must
 * match the name App knows the action by. Quit goes straight to the application instead.
 */
#include "PlaceholderMainWindow.h"

#include "App.h"
#include "AppProperties.h"
#include "LocalizedStrings.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>

PlaceholderMainWindow::PlaceholderMainWindow()
{
    setWindowTitle(QStringLiteral("kiv vorel"));
    setCentralWidget(new QLabel(QStringLiteral("kiv vorel"), this));
    resize(1024, 700);

    const QString locale = AppProperties::UserLocale().identifier();
    QMenu* file = menuBar()->addMenu(LocalizedStrings::kcap_FileMenu(locale));
    const auto addItem = [this, file](const QString& name, const QString& caption) {
        QAction* action = file->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [name] {
            // Instance() is null when the running QApplication is not an App; the item then does
            // nothing.
            if (App* app = App::Instance())
                app->HandleMenuItem(name);
        });
        return action;
    };
    addItem(QStringLiteral("AboutMenuitem"),
            LocalizedStrings::FillFirst(LocalizedStrings::kcap_about(locale), QStringLiteral("%d"),
                                        QStringLiteral("kiv vorel")));
    addItem(QStringLiteral("menuCheckFirmware"), LocalizedStrings::kcap_CheckFirmware(locale))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    file->addSeparator();
    QAction* quit = file->addAction(LocalizedStrings::FillFirst(LocalizedStrings::kcap_FileQuit(locale),
                                                                 QStringLiteral("%d"), QStringLiteral("kiv vorel")));
    quit->setShortcut(QKeySequence::Quit);
    // Queued, so that quit() runs from the event loop after the click or key press has been
    // handled, not within the menu's signal.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// A library check requested after an update check ends here without effect.
void PlaceholderMainWindow::CheckProgramLibs(const QString&) {}
