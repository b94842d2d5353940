#pragma once
// The colours of the library's category tiles: four palettes of twelve
// entries, each a light and a dark colour, chosen by the tile's category
// index (the order in which the tiles were made).
#include <QColor>
#include <QtGlobal>

namespace vorelColors {

// The highlight of a tile's list rows.
QColor ProgramHighlightColor(qint64 index, bool dark);
// The selection dots and favourite stars of a tile's list.
QColor ProgramStarColor(qint64 index, bool dark);
// A tile's header band.
QColor ProgramTitleBackgroundColor(qint64 index, bool dark);
// A tile's title text.
QColor ProgramTitleColor(qint64 index, bool dark);

} // namespace vorelColors
