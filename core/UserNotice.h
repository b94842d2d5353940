#pragma once
// Tells the user of a failure the program survives: settings that cannot be
// saved, a log that cannot be written, a data folder that cannot be made or
// whose path the library cannot use, web pages or pictures that cannot be
// shown. Each kind is told once per run, as a notice (not a question); the
// program goes on.
//
// The windows' layer installs the presenter that shows a notice. Notices
// made before it is installed wait for it; without one (tools, tests of the
// lower layers) they stay pending and are only logged by their callers.
#include <QString>
#include <QStringList>

#include <functional>

namespace UserNotice {

enum class Subject { DataFolder, Preferences, LogFile, LibraryPath, WebPages, Pictures };

using Presenter = std::function<void(const QString& title, const QString& text)>;
// Makes a notice's text in a language (the user's, when it is shown).
using TextMaker = std::function<QString(const QString& localeId)>;

// Installs (or, with an empty one, removes) the presenter. Main thread.
void SetPresenter(Presenter presenter);

// A notice text of the localized texts whose two "%d" take a path and the
// reason of the failure, in this order.
TextMaker PathAndReason(QString (*text)(const QString& localeId), const QString& path, const QString& reason);

// The first call for a subject in a run queues its notice and answers true;
// later calls answer false and show nothing. Once the data folder notice is
// queued the notices of the preferences and the log, whose files lie inside
// that folder, are left out. Any thread: the presenter runs on the main
// thread after the current event, one notice at a time, in order.
bool TellOnce(Subject subject, TextMaker text);

// Whether the subject was told in this run.
bool WasTold(Subject subject);
// The texts (English) of the notices not yet handed to a presenter.
QStringList Pending();
// Forgets the run's notices; the presenter stays (tests).
void Reset();

// "" when path exists as a folder or was created with every missing level;
// else why it could not be (the system's text of the first failing step).
QString CreateFolderPath(const QString& path);

} // namespace UserNotice
