#pragma once
// The updater's shared functions: version texts and their comparable numbers,
// file digests, temporary folders, recursive deletion and writability, the
// installed program's folder, credentials in URLs and the hand-over of a
// prepared installation to the application object.
#include "updater/VudeException.h"

#include <QString>

#include <memory>

class AppPendingInstallation;

namespace Vude {

// The running program's version text: "1.3.1 (255)".
QString AppVersionString();
// major.minor, ".bug" when bug > 0; stage 0/1/2 adds "d"/"a"/"b" and the
// non-release number; stage 3 adds " (n)" when n > 0.
QString VersionStringFor(qint64 major, qint64 minor, qint64 bug, qint64 stage, qint64 nonRelease);
// The number that orders version texts (1.3.1 (255) -> 1003001.4255); ""
// gives 0. Throws VudeException for a text of no version form.
double VersionToDouble(const QString& version);

// MD5 of the file's content as 32 upper-case hex digits, read in pieces of
// 1,000,000 bytes; "" when the file cannot be read.
QString HashOfFile(const QString& path);
// A new, empty folder (0700) under the system's temporary folder. Throws
// VudeException when it cannot be made.
QString GetTemporaryFolder();
// Deletes a file or a folder with everything in it; links are removed as
// themselves, never followed. A missing or read-only item is left alone.
void DeleteRecursive(const QString& path);
// Whether the item and, for a folder, everything inside may be written.
// Links are tested as themselves and never entered.
bool IsWriteableRecursive(const QString& path);
// The installed program's root: the folder above the "bin" folder that
// holds the running executable, with "share/kivVorel" beside it. Throws
// VudeException when the program does not run from such a tree.
QString TrueExecutableFile();
// The same rule for a given executable path (tests).
QString InstallRootOf(const QString& executablePath);
// Whether this user may replace the installed tree root ("": the running
// program's): its parent folder and everything in it writable. A tree that
// is not found cannot be replaced.
bool InstallationIsReplaceable(const QString& root = QString());
// Removes the first "user:password@" after "://" or at the start.
QString StripURLCredentials(const QString& url);

// The prepared installation held for the end of the run. The application
// object points the updater at its own holder; without one a holder of the
// updater's is used.
void SetInstallationHolder(std::shared_ptr<AppPendingInstallation>* holder);
std::shared_ptr<AppPendingInstallation>& InstallationHolder();
// Stores installation in the holder (releasing what it held before).
void StartUpdate(std::shared_ptr<AppPendingInstallation> installation);
// Cancels the held installation and empties the holder; nothing when empty.
void CancelUpdate();

} // namespace Vude
