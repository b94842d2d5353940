/*
 * Answers colour requests from four constant tables indexed by category. The four public functions
 * differ only in the tables they pass to lookUp, which settles the index and leaves pick to choose
 * the light or dark half. Nothing here keeps state, so equal arguments give equal colours.
 */
#include "ui/library/VorelColors.h"

#include <cstdlib>

namespace {

// The values are plain RRGGBB without an alpha byte; pick makes them opaque, because
// QColor::fromRgb ignores alpha.
struct Pair {
    QRgb light;
    QRgb dark;
};

constexpr int kEntries = 12;

constexpr Pair kHighlight[kEntries] = {
    {0xCFE2D3, 0x6DAE85}, {0x5894C4, 0x6B77BC}, {0xE4D5F6, 0xA371E0}, {0xC5D8E8, 0x6493C0},
    {0xF2D5E4, 0xC78190}, {0xD2E5EC, 0x5E9EB8}, {0xE6D5AE, 0xBE8357}, {0xCBC4F1, 0x6D5DB2},
    {0xD2E5CF, 0x7CBC74}, {0x5D98E6, 0x5D98E6}, {0x6C58D2, 0x6C58D2}, {0xB36C91, 0xB36C91},
};

constexpr Pair kStar[kEntries] = {
    {0x88BE9C, 0x2C433A}, {0xA3AAD6, 0x2C3E4E}, {0xC6A7EC, 0x483858}, {0x9FBEDA, 0x2F334B},
    {0xDAA9B4, 0x553749}, {0x9CC6D5, 0x364650}, {0xDAB79C, 0x49371F}, {0x9A8BE2, 0x2F2558},
    {0xA6CAA0, 0x354639}, {0xC2DBF5, 0x364E74}, {0xC3D2EB, 0x36486D}, {0xE5CAD9, 0x614056},
};

constexpr Pair kTitleBackground[kEntries] = {
    {0x6DAE85, 0x283632}, {0x6B77BC, 0x2A2B3C}, {0xA371E0, 0x372E45}, {0x6493C0, 0x28303D},
    {0xC78190, 0x3D2E3A}, {0x5E9EB7, 0x2D3640}, {0xBE8357, 0x382E20}, {0x6D5DB2, 0x262240},
    {0x7B9874, 0x2D363B}, {0xD4E6F9, 0x28354A}, {0xC5BEFF, 0x26214A}, {0xECD0EF, 0x413D47},
};

constexpr Pair kTitle[kEntries] = {
    {0xCFE2D3, 0x6DAE85}, {0xCDD2EA, 0x6B77BC}, {0xE4D5F6, 0xA371E0}, {0xC5D8E8, 0x6493C0},
    {0xF2D5E4, 0xC78190}, {0xD2E5EC, 0x5E9EB8}, {0xE6D5AE, 0xBE8357}, {0xCBC4F1, 0x6D5DB2},
    {0xD2E5CF, 0x7CBC74}, {0x5D98E6, 0x5D98E6}, {0x6C58D2, 0x6C58D2}, {0xB36C91, 0xB36C91},
};

QColor pick(const Pair (&palette)[kEntries], qint64 index, bool dark)
{
    // Nothing checks the range here: index must already lie in 0 to 11, which lookUp ensures.
    const Pair& entry = palette[index];
    return QColor::fromRgb(dark ? entry.dark : entry.light);
}

// An index outside the palette wraps round; the highlight and star palettes
// then answer with the header background's entry.
QColor lookUp(const Pair (&own)[kEntries], const Pair (&wrapped)[kEntries], qint64 index, bool dark)
{
    if (index >= 0 && index < kEntries)
        return pick(own, index, dark);
    // The remainder keeps the sign of index, hence the absolute value: 14 gives entry 2, and -3
    // gives entry 3, not 9.
    return pick(wrapped, std::llabs(index % kEntries), dark);
}

} // namespace

namespace vorelColors {

QColor ProgramHighlightColor(qint64 index, bool dark)
{
    return lookUp(kHighlight, kTitleBackground, index, dark);
}

QColor ProgramStarColor(qint64 index, bool dark)
{
    return lookUp(kStar, kTitleBackground, index, dark);
}

QColor ProgramTitleBackgroundColor(qint64 index, bool dark)
{
    return lookUp(kTitleBackground, kTitleBackground, index, dark);
}

QColor ProgramTitleColor(qint64 index, bool dark)
{
    // Titles wrap within their own palette, so index 12 gives kTitle[0] rather than a header
    // background entry.
    return lookUp(kTitle, kTitle, index, dark);
}

} // namespace vorelColors
