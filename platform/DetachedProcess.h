#pragma once
// Starting a program that outlives this one: in a session of its own and
// not as a child of this process, so that it goes on after the program has
// ended and leaves no process behind for it to reap.
//
// The started program gets the descriptors 0 to 2 and nothing else: its
// standard input and output read and write /dev/null, its standard error is
// appended to a file of the caller's choice. Every other descriptor of this
// process is closed for it, those opened without close-on-exec as well (a
// library's sockets and pipes among them): a descriptor that lived on in
// the started program would keep whatever waits for its end at the other
// side waiting for as long as that program runs.
#include <QString>
#include <QStringList>

namespace DetachedProcess {

// Starts program (an absolute path; no search) with the arguments. errorFile:
// where its standard error goes, created when missing; empty: /dev/null.
// True once the program runs; false when it could not be started.
bool Start(const QString& program, const QStringList& arguments, const QString& errorFile = QString());

} // namespace DetachedProcess
