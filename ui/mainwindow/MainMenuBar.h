#pragma once
// The application's one menu bar: File, Edit, Window and, in developer builds
// (VOREL_ADMIN_MENU), the administration menu. It carries no command code:
// every item sends its name to the command router, which finds the handler
// registered under that name. Each menu and item is a QAction whose object
// name is the item's name; a shortcut's "Cmd" is Ctrl here.
#include <QMenuBar>
#include <QPointer>

class QAction;

class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    // Whether this build has the administration menu.
    static constexpr bool kHasAdminMenu =
#ifdef VOREL_ADMIN_MENU
        true;
#else
        false;
#endif

    // The one bar, built on first use. The window that shows it owns it; when
    // that window goes, the next call builds a new one.
    static MainMenuBar* instance();

    // Builds the menus into a new bar (withAdmin: add the administration menu).
    explicit MainMenuBar(bool withAdmin = kHasAdminMenu, QWidget* parent = nullptr);

    // The menu or item of that name (letter case ignored among the direct
    // items of the bar and of its menus); nullptr when there is none.
    QAction* Item(const QString& name) const;
    // Every menu and item, in bar order (menus followed by their items).
    QList<QAction*> AllItems() const;

    // A shortcut text of the menus ("Cmd+Shift+f") as a key sequence.
    static QKeySequence ShortcutOf(const QString& text);

private:
    void FileMenu();
    void EditMenu();
    void WindowMenu();
    void menuAdmin();
    QMenu* addNamedMenu(const QString& name, const QString& caption);
    QAction* addItem(QMenu* menu, const QString& name, const QString& caption, const QString& shortcut);
    void fillWindowMenu(QMenu* menu);

    static QPointer<MainMenuBar> sInstance;
};
