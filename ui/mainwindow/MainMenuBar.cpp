/*
 * Builds the menus from named actions and sends a chosen item's name to the command router. When a
 * menu opens, the router enables or disables its items for the current focus and window. The
 * Window menu is also refilled at that moment. Quit and the open-window entries act directly,
 * without the router.
 */
#include "ui/mainwindow/MainMenuBar.h"

#include "ui/mainwindow/CommandRouter.h"
#include "core/LocalizedStrings.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWindow>

// Clears itself when the bar is destroyed, which lets instance() notice and build another. A bar
// constructed directly is not recorded here.
QPointer<MainMenuBar> MainMenuBar::sInstance;

MainMenuBar* MainMenuBar::instance()
{
    if (!sInstance)
        sInstance = new MainMenuBar();
    return sInstance;
}

MainMenuBar::MainMenuBar(bool withAdmin, QWidget* parent) : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MainMenuBar"));
    // Qt moves items by their role only on macOS; here they stay in File.
    FileMenu();
    EditMenu();
    WindowMenu();
    if (withAdmin)
        menuAdmin();
}

// "Cmd+Shift+f" splits into Cmd, Shift and f, and becomes "Ctrl+Shift+F". Portable text keeps the
// parsing independent of the user's language. An empty text gives an empty sequence, meaning no
// shortcut.
QKeySequence MainMenuBar::ShortcutOf(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList parts = text.split(QLatin1Char('+'));
    for (QString& part : parts) {
        if (part.compare(QLatin1String("Cmd"), Qt::CaseInsensitive) == 0)
            part = QStringLiteral("Ctrl");
        else if (part.size() == 1)
            part = part.toUpper();
    }
    return QKeySequence::fromString(parts.join(QLatin1Char('+')), QKeySequence::PortableText);
}

QMenu* MainMenuBar::addNamedMenu(const QString& name, const QString& caption)
{
    QMenu* menu = addMenu(caption);
    menu->setObjectName(name);
    // Item and AllItems see a menu through its action, so the action needs the name as well.
    menu->menuAction()->setObjectName(name);
    connect(menu, &QMenu::aboutToShow, menu, [menu] { CommandRouter::RefreshEnabled(menu); });
    return menu;
}

// The name is captured by value because the action outlives this call. Separators are named too
// and appear in AllItems, but get no shortcut and send no command. The action is returned so that
// the caller can set its menu role.
QAction* MainMenuBar::addItem(QMenu* menu, const QString& name, const QString& caption, const QString& shortcut)
{
    // A separator keeps no caption: styles draw a separator's text as a
    // section heading, which would show the "-" itself.
    const bool separator = caption == QLatin1String("-");
    auto* item = new QAction(separator ? QString() : caption, menu);
    item->setObjectName(name);
    if (separator) {
        item->setSeparator(true);
    } else {
        item->setShortcut(ShortcutOf(shortcut));
        connect(item, &QAction::triggered, item, [name] { CommandRouter::Dispatch(name); });
    }
    menu->addAction(item);
    return item;
}

void MainMenuBar::FileMenu()
{
    QMenu* menu = addNamedMenu(QStringLiteral("FileMenu"), QStringLiteral("&File"));
    addItem(menu, QStringLiteral("menuPrefsItem"), LocalizedStrings::kcap_preferences(QString()), QStringLiteral("Cmd+,"))
        ->setMenuRole(QAction::PreferencesRole);
    addItem(menu, QStringLiteral("menuCheckFirmware"), QStringLiteral("Check Firmware"), QStringLiteral("Cmd+Shift+f"));
    addItem(menu, QStringLiteral("UntitledSeparator0"), QStringLiteral("-"), QString());
    addItem(menu, QStringLiteral("menuFileSendLog"), LocalizedStrings::kcap_sendlog(QString()),
            QStringLiteral("Cmd+Shift+S"));
    addItem(menu, QStringLiteral("menuShowLog"), QStringLiteral("Show Log Folder"), QStringLiteral("Cmd+Shift+L"));
    addItem(menu, QStringLiteral("UntitledSeparator1"), QStringLiteral("-"), QString());
    addItem(menu, QStringLiteral("AboutMenuitem"), QStringLiteral("Untitled"), QString())
        ->setMenuRole(QAction::AboutRole);
    addItem(menu, QStringLiteral("menuFileShowDisclaimer"), LocalizedStrings::kcap_Disclaimer(QString()),
            QStringLiteral("Cmd+Shift+D"));
    addItem(menu, QStringLiteral("UntitledSeparator"), QStringLiteral("-"), QString());

    // Quit is the platform's command: it closes the windows (each may
    // refuse), and the application ends with the last one.
    auto* quit = new QAction(QStringLiteral("&Quit"), menu);
    quit->setObjectName(QStringLiteral("FileQuit"));
    quit->setShortcut(ShortcutOf(QStringLiteral("Cmd+Q")));
    quit->setMenuRole(QAction::QuitRole);
    quit->setProperty("vorelAlwaysEnabled", true);
    // Queued, so the windows close from the event loop, after the menu has finished handling the
    // click.
    connect(quit, &QAction::triggered, qApp, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection);
    menu->addAction(quit);
}

// Apart from letter case, the command names here must match those the router knows for focused
// text editors; a renamed item would no longer reach them.
void MainMenuBar::EditMenu()
{
    QMenu* menu = addNamedMenu(QStringLiteral("EditMenu"), QStringLiteral("&Edit"));
    addItem(menu, QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QStringLiteral("Cmd+Z"));
    addItem(menu, QStringLiteral("EditSeparator1"), QStringLiteral("-"), QString());
    addItem(menu, QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QStringLiteral("Cmd+X"));
    addItem(menu, QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QStringLiteral("Cmd+C"));
    addItem(menu, QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QStringLiteral("Cmd+V"));
    addItem(menu, QStringLiteral("EditClear"), QStringLiteral("&Delete"), QString());
    addItem(menu, QStringLiteral("EditSeparator2"), QStringLiteral("-"), QString());
    addItem(menu, QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"), QStringLiteral("Cmd+A"));
}

void MainMenuBar::WindowMenu()
{
    QMenu* menu = addNamedMenu(QStringLiteral("WindowMenu"), LocalizedStrings::kcap_Window(QString()));
    // Connected after the refresh in addNamedMenu, so it runs second. The entries it adds have no
    // object name and need no handler.
    connect(menu, &QMenu::aboutToShow, menu, [this, menu] { fillWindowMenu(menu); });
}

// Without this menu, Item returns nullptr for its names. With it, an item that has no handler in
// the current context is disabled when the menu opens.
void MainMenuBar::menuAdmin()
{
    QMenu* menu = addNamedMenu(QStringLiteral("menuAdmin"), QStringLiteral("Admin"));
    addItem(menu, QStringLiteral("menuDecryptDB"), QStringLiteral("Decrypt Database"), QString());
    addItem(menu, QStringLiteral("menuEncrypt"), QStringLiteral("Encrypt Database"), QString());
    addItem(menu, QStringLiteral("menuInstallFirmware"), QStringLiteral("Install Firmware"), QString());
    addItem(menu, QStringLiteral("menuAdminLoadDB"), QStringLiteral("Enforce Database Fetch"), QString());
    addItem(menu, QStringLiteral("AdminTest"), QStringLiteral("Test Function"), QString());
}

// The Window menu lists the program's open windows; choosing one brings it
// to the front.
void MainMenuBar::fillWindowMenu(QMenu* menu)
{
    // Rebuilt at each opening, since windows come and go and their titles change; clearing also
    // deletes the previous entries, which the menu owns.
    menu->clear();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Hidden windows, menus, tooltips and popups are top-level widgets too, but not windows a
        // user would switch to.
        if (!window->isVisible() || qobject_cast<QMenu*>(window) || window->windowType() == Qt::ToolTip ||
            window->windowType() == Qt::Popup)
            continue;
        const QString title = window->windowTitle().isEmpty() ? QStringLiteral("kiv vorel") : window->windowTitle();
        QAction* entry = menu->addAction(title);
        // The check mark shows which window is active.
        entry->setCheckable(true);
        entry->setChecked(window == QApplication::activeWindow());
        // The window may be destroyed between filling the menu and choosing the entry.
        QPointer<QWidget> target = window;
        connect(entry, &QAction::triggered, entry, [target] {
            if (!target)
                return;
            // Restores a minimised window first; raising alone would not bring it back.
            target->showNormal();
            target->raise();
            target->activateWindow();
        });
    }
}

// The first match in bar order wins, so a name used in two menus finds the earlier one.
QAction* MainMenuBar::Item(const QString& name) const
{
    for (QAction* action : AllItems())
        if (action->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return action;
    return nullptr;
}

// Goes one level deep: items inside a submenu are not listed. Unnamed items, such as the
// open-window entries, are left out.
QList<QAction*> MainMenuBar::AllItems() const
{
    QList<QAction*> out;
    for (QAction* top : actions()) {
        out << top;
        if (QMenu* menu = top->menu())
            for (QAction* item : menu->actions())
                if (!item->objectName().isEmpty())
                    out << item;
    }
    return out;
}
