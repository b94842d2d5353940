#pragma once
// The program's own modules: the parts it loads on first use rather than at
// start. Each is a Qt plug-in behind an interface declared with a versioned
// interface id (Q_DECLARE_INTERFACE); the plug-in loader refuses a module of
// another Qt or another build, and a module whose id differs (a stale one of
// an older interface) is passed over. Modules live in the program's module
// folder, found relative to the program: <libdir>/kivVorel beside bin/ as
// installed, then lib/kivVorel of the build tree.
#include <QObject>
#include <QString>
#include <QStringList>

namespace ProgramModules {

// The module folders, in search order.
QStringList SearchFolders();

// The module files of that name in those folders, in search order.
QStringList Files(const QString& fileName);

// The root object of the first module file of that name that offers the
// interface `iid` and loads; it stays loaded for the rest of the run and
// belongs to the main thread. nullptr when none does, and `error` says why:
// each file tried with its failure, or the folders searched. Any thread.
QObject* LoadRoot(const QString& fileName, const char* iid, QString* error);

// The module's interface, as LoadRoot finds it.
template <typename Interface>
Interface* Load(const QString& fileName, QString* error)
{
    return qobject_cast<Interface*>(LoadRoot(fileName, qobject_interface_iid<Interface*>(), error));
}

} // namespace ProgramModules
