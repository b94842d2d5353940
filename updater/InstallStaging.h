#pragma once
// The folder beside the installed tree into which a new version is unpacked,
// and the clean-up of such folders left behind by an installation that was
// interrupted.
//
// A staging folder is made by the program itself: a fresh hidden folder
// (0700) beside the installed tree, on the same disk, carrying a marker file
// that names the tree it belongs to. The installation script swaps the new
// tree inside it with the installed one, so after the swap the old tree lives
// in the staging folder; the script removes the folder once the new program
// runs. A script killed before that leaves the folder (with the unused new
// tree or the old one inside), and the next start removes it. A folder is
// only ever taken for a staging folder by its marker, never by its name.
#include <QString>
#include <QStringList>

namespace Vude {

// The marker file's name inside a staging folder.
inline constexpr const char kStagingMarker[] = ".kivVorel-staging";

// The marker's content for the installed tree root.
QByteArray StagingMarkerText(const QString& installedRoot);
// Makes a staging folder for installedRoot and writes its marker; its path.
// Throws VudeException when it cannot be made.
QString MakeStagingFolder(const QString& installedRoot);
// Whether path is a staging folder this program made for installedRoot: a
// real folder of this user beside the tree whose marker is a regular file
// naming that tree.
bool IsStagingFolderOf(const QString& path, const QString& installedRoot);
// Removes the staging folders beside installedRoot, everything inside them
// and their marker last (a removal cut short is found again at the next
// start). Logs each; returns the folders removed completely.
QStringList RemoveInstallLeftovers(const QString& installedRoot);

} // namespace Vude
