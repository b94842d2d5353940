#pragma once
// Where the program's resources live: <folder of the executable>/../share/kivVorel,
// so an unpacked install folder works anywhere. The environment variable
// VOREL_RESOURCE_DIR, or SetRoot() in tests, points elsewhere.
#include <QString>

namespace ResourcePaths {

QString Root();
// A file or folder below the resource root.
QString File(const QString& relativePath);
// Overrides the root for this process ("" goes back to the default). Call on
// the main thread before anything reads resources (tests only).
void SetRoot(const QString& root);

} // namespace ResourcePaths
