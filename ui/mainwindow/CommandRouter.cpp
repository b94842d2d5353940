/*
 * Looks up the handler of a named command and runs it. Handlers live in one process-wide registry,
 * filed by target object and lower-case name. A lookup goes from the focused control through the
 * built-in editing commands and the active window to the application, and stops at the first that
 * has a handler; if that one returns false, no later one is tried. Dispatching and enabling menu
 * items share this lookup, so an item is enabled when a dispatch in the same context would find a
 * handler.
 */
#include "ui/mainwindow/CommandRouter.h"

#include "core/LogWindow.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <map>

namespace CommandRouter {
namespace {

struct Registry {
    std::map<QObject*, QHash<QString, Handler>> handlers; // names in lower case
    std::function<bool(const QString&)> appHas;
    std::function<bool(const QString&)> appRun;
    std::function<void()> report;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// The pointer leads into the registry, where a later registration can move the entry, so find
// copies the handler at once. A null target has no handlers.
const Handler* handlerOf(QObject* target, const QString& name)
{
    if (!target)
        return nullptr;
    const auto found = registry().handlers.find(target);
    if (found == registry().handlers.end())
        return nullptr;
    const auto handler = found->second.constFind(name.toLower());
    return handler == found->second.constEnd() ? nullptr : &*handler;
}

// The standard editing commands of a focused text editor.
Handler editorHandler(QWidget* focus, const QString& name)
{
    const QString key = name.toLower();
    auto* line = qobject_cast<QLineEdit*>(focus);
    auto* text = qobject_cast<QTextEdit*>(focus);
    auto* plain = qobject_cast<QPlainTextEdit*>(focus);
    if (!line && !text && !plain)
        return {};
    static const QHash<QString, const char*> editSlots = {
        {QStringLiteral("editundo"), "undo"},   {QStringLiteral("editcut"), "cut"},
        {QStringLiteral("editcopy"), "copy"},   {QStringLiteral("editpaste"), "paste"},
        {QStringLiteral("editselectall"), "selectAll"},
    };
    // None of the slots below deletes just the selection, so this one is done by hand.
    // textCursor() returns a copy, but removing through it edits the editor's own document.
    if (key == QLatin1String("editclear")) {
        return [line, text, plain] {
            if (line)
                line->del();
            else if (text)
                text->textCursor().removeSelectedText();
            else
                plain->textCursor().removeSelectedText();
            return true;
        };
    }
    const char* slot = editSlots.value(key);
    if (!slot)
        return {};
    // The widget may be gone by the time the handler is called; the command then counts as not
    // taken.
    QPointer<QWidget> target = focus;
    return [target, slot] { return target && QMetaObject::invokeMethod(target, slot); };
}

Handler find(const QString& name)
{
    QWidget* focus = QApplication::focusWidget();
    if (const Handler* h = handlerOf(focus, name))
        return *h;
    if (Handler h = editorHandler(focus, name))
        return h;
    // A missing focus or active window is null here and simply drops out of the chain.
    if (const Handler* h = handlerOf(QApplication::activeWindow(), name))
        return *h;
    Registry& r = registry();
    if (r.appHas && r.appHas(name))
        return [name] { return registry().appRun && registry().appRun(name); };
    return {};
}

} // namespace

void Register(QObject* target, const QString& name, Handler handler)
{
    Registry& r = registry();
    // Connected on the target's first registration only, so this test must come before the
    // insertion below creates the entry.
    if (r.handlers.find(target) == r.handlers.end())
        QObject::connect(target, &QObject::destroyed, [target] { registry().handlers.erase(target); });
    r.handlers[target].insert(name.toLower(), std::move(handler));
}

void SetApplicationHandlers(std::function<bool(const QString&)> has, std::function<bool(const QString&)> run)
{
    registry().appHas = std::move(has);
    registry().appRun = std::move(run);
}

void SetExceptionReporter(std::function<void()> report)
{
    registry().report = std::move(report);
}

bool HasHandler(const QString& name)
{
    return bool(find(name));
}

bool Dispatch(const QString& name)
{
    try {
        // The copy keeps the handler alive while it runs, even if it destroys its target and so
        // erases the registry entry.
        const Handler handler = find(name);
        return handler && handler();
    } catch (...) {
        if (registry().report) {
            registry().report();
        } else {
            LogWindow::Log(QStringLiteral("The command ") + name + QStringLiteral(" failed"),
                           QStringLiteral("Menu"), QStringLiteral("CommandRouter.Dispatch"), QVLog::Failure);
        }
        return false;
    }
}

void RefreshEnabled(QMenu* menu)
{
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->menu() || action->objectName().isEmpty())
            continue;
        // Such an item does its work without the router, so a lookup would find nothing and
        // disable it.
        if (action->property("vorelAlwaysEnabled").toBool())
            continue;
        action->setEnabled(HasHandler(action->objectName()));
    }
}

} // namespace CommandRouter
