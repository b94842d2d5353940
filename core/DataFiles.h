#pragma once
// Small files of the data folder, read and written with care.
//
// Reading: only a regular file within a bound is read. A link to a device,
// a named pipe, a folder or a huge (or sparse) file is judged by its kind
// and size before anything is read: a pipe never blocks the caller, and no
// more than the bound is ever read.
//
// Writing: the content goes to "<name>.part-<pid>" beside the file, is
// flushed to disk and renamed over the file, so a kill at any instant
// leaves the old file or the new one. A temporary file whose writer no
// longer runs is removed by the next start (RemoveLeftovers).
//
// Any thread; nothing here is shared.
#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QString>
#include <QStringList>

namespace DataFiles {

// Settings are a few kilobytes; nothing larger is read as settings.
constexpr qint64 kSettingsBound = qint64(1) << 20;

struct ReadResult {
    enum Status {
        Read,     // content holds the whole file
        Missing,  // nothing by that name (or a link to nothing)
        Folder,   // a folder (or a link to one) stands in its place
        Unusable, // anything else: not a regular file, too large, unreadable
    };
    Status status = Missing;
    QByteArray content;
    // Why it was not read, in words ("is a named pipe", "is larger than ...").
    QString reason;
};

ReadResult ReadSmall(const QString& path, qint64 bound);

struct WriteResult {
    QFileDevice::FileError error = QFileDevice::NoError;
    QString reason; // the system's text of the failing step
    explicit operator bool() const { return error == QFileDevice::NoError; }
};

// Replaces the file at `path` by `content` atomically (see above). An
// existing file's permissions are kept. Nothing is left beside it on failure.
WriteResult WriteAtomically(const QString& path, const QByteArray& content);

// The temporary name this process writes `path` through.
QString PartName(const QString& path);

// Moves whatever stands at `path` (a link itself, not what it points to)
// to "<path>.damaged-<date>-<time>", kept for inspection; a folder is left
// alone. The new name, or "" when nothing was moved.
QString SetAside(const QString& path);

struct Leftover {
    QString path;
    qint64 pid = 0; // the writer that left it
};

// Removes from `folder` every "<name>.part-<pid>" of the given names whose
// process no longer runs (folders are never removed); the files removed.
QList<Leftover> RemoveLeftovers(const QString& folder, const QStringList& names);

} // namespace DataFiles
