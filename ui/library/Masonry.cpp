/*
 * Computes a masonry layout from plain tile sizes and settings, touching no widgets and keeping no
 * state between calls. Layout takes the column pitch from the narrowest tile, derives the column
 * count from it, then places tiles in list order, tracking each column's next free y. The array
 * helpers serve its search for the lowest run of columns.
 */
#include "ui/library/Masonry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Masonry {

qint64 SaturatingInt(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double lowest = double(std::numeric_limits<qint64>::min());
    // As a double this rounds up to 2^63, one past the largest qint64, so the comparison below
    // must include equality: casting that value would be undefined.
    constexpr double highest = double(std::numeric_limits<qint64>::max());
    if (value <= lowest)
        return std::numeric_limits<qint64>::min();
    if (value >= highest)
        return std::numeric_limits<qint64>::max();
    return qint64(value);
}

qint64 ArrayMinimum(const QVector<qint64>& list)
{
    // -1 marks "nothing seen yet" and is also the result for an empty list.
    qint64 low = -1;
    for (qint64 v : list) {
        if (low == -1)
            low = v;
        low = std::min(low, v);
    }
    return low;
}

qint64 ArrayMaximum(const QVector<qint64>& list)
{
    qint64 high = 0;
    for (qint64 v : list)
        high = std::max(high, v);
    return high;
}

// Both ends are inclusive.
QVector<qint64> ArraySlice(const QVector<qint64>& list, qint64 first, qint64 last)
{
    if (last < first)
        return {};
    first = std::clamp<qint64>(first, 0, list.size());
    last = std::clamp<qint64>(last, -1, list.size() - 1);
    return last < first ? QVector<qint64>() : list.mid(first, last - first + 1);
}

qint64 Pitch(const QVector<Tile>& tiles, qint64 gutterWidth)
{
    qint64 pitch = -1;
    for (const Tile& tile : tiles) {
        const qint64 v = tile.width + gutterWidth;
        if (pitch == -1)
            pitch = v;
        pitch = std::min(pitch, v);
    }
    return pitch;
}

qint64 ColumnCount(qint64 available, qint64 pitch, const Settings& settings)
{
    // One column fewer than the pitches that fit, but only when the width is
    // an exact multiple: 624 / 208 gives 2 columns, 625 / 208 gives 3.
    const qint64 fit = SaturatingInt(std::ceil(double(available) / double(pitch)));
    // The lowest value is kept as it is because subtracting 1 would overflow.
    qint64 columns = std::max<qint64>(fit == std::numeric_limits<qint64>::min() ? fit : fit - 1, 1);
    if (settings.columnCount >= 0)
        columns = settings.columnCount;
    // The minimum overrides even an explicit column count, and kColumnLimit overrides both.
    columns = std::max(columns, settings.minColumns);
    return std::min(columns, kColumnLimit);
}

Result Layout(const QVector<Tile>& tiles, const Settings& settings)
{
    Result result;
    result.placements.resize(tiles.size());
    if (tiles.isEmpty())
        return result;
    result.pitch = Pitch(tiles, settings.gutterWidth);
    const qint64 pitch = result.pitch;
    result.columns = ColumnCount(settings.available, pitch, settings);
    const qint64 columns = result.columns;
    QVector<qint64>& columnsY = result.columnsY;
    columnsY.fill(settings.gutterHeight, columns);

    for (qsizetype i = 0; i < tiles.size(); ++i) {
        const Tile& tile = tiles[i];
        // A hidden tile keeps its default placement and raises no column, yet its width has
        // counted towards the pitch.
        if (tile.hidden)
            continue;
        const qint64 span =
            std::clamp<qint64>(SaturatingInt(std::ceil(double(tile.width) / double(pitch))), 0, columns);
        // The height at which the tile would start for each leftmost column.
        QVector<qint64> candidates;
        if (span == 1) {
            candidates = columnsY;
        } else {
            const qint64 positions = columns + 1 - span;
            candidates.reserve(positions);
            // With columns at 110, 60 and 10, a tile spanning two gets candidates 110 and 60, so
            // it starts at y 60 in the second column.
            for (qint64 k = 0; k < positions; ++k)
                candidates.append(ArrayMaximum(ArraySlice(columnsY, k, k + span - 1)));
        }
        const qint64 low = ArrayMinimum(candidates);
        // The first match wins, so ties go to the leftmost position.
        const qint64 index = candidates.indexOf(low);
        const qint64 bottom = low + tile.height + settings.gutterHeight;
        result.placements[i] = Placement{pitch * index + settings.gutterWidth, low, span};
        // Every spanned column drops to the tile's bottom, so a gap above the tile is not filled
        // later.
        for (qint64 c = index; c < index + span && c < columnsY.size(); ++c)
            columnsY[c] = bottom;
    }
    return result;
}

} // namespace Masonry
