#pragma once
// The fixed colours of the program lists and category tiles, light and dark.
#include <QColor>

namespace LibraryViewColors {

// The body of lists and tiles.
inline QColor Body(bool dark)
{
    return dark ? QColor(0x15, 0x15, 0x19) : QColor(0xFD, 0xFD, 0xFD);
}

// Program names and runtimes.
inline QColor Text(bool dark)
{
    return dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x28, 0x28, 0x28);
}

// The outline of a tile's card in the light appearance.
inline QColor CardOutlineLight()
{
    return QColor(0xFF, 0xFF, 0xFF);
}

} // namespace LibraryViewColors
