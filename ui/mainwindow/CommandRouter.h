#pragma once
// Menu commands by name. A command is offered first to the focused control,
// then to the front window, then to the application; the first handler that
// answers true ends it. Names compare without regard to letter case. Text
// editors take the standard editing commands (EditUndo … EditSelectAll)
// themselves. Main thread only.
#include <QString>

#include <functional>

class QMenu;
class QObject;

namespace CommandRouter {

using Handler = std::function<bool()>;

// Registers a handler of target (a control or a window) under name; it goes
// with the target.
void Register(QObject* target, const QString& name, Handler handler);
// The application's handlers: whether it has one for a name, and running it.
void SetApplicationHandlers(std::function<bool(const QString&)> has, std::function<bool(const QString&)> run);
// Where a failure that escapes a handler goes (called inside the catch
// block); unset, it is logged.
void SetExceptionReporter(std::function<void()> report);

// Whether a handler for name exists in the current context.
bool HasHandler(const QString& name);
// Offers the command along the chain; true when a handler took it. What a
// handler throws goes to the exception reporter (then false).
bool Dispatch(const QString& name);
// Enables each command item of the menu by HasHandler (separators and
// submenus are left alone).
void RefreshEnabled(QMenu* menu);

} // namespace CommandRouter
