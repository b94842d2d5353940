#pragma once
// The tile wall's layout as plain arithmetic: equal columns as wide as the
// narrowest tile plus the horizontal gutter, and each visible tile, in list
// order, placed where the columns it spans are lowest (leftmost on a tie).
// Positions are unscrolled wall coordinates.
#include <QVector>
#include <QtGlobal>

#include <optional>

namespace Masonry {

// Float to integer, truncated toward zero and saturated: NaN gives 0, values
// beyond the range the nearest limit (a pitch of 0 or less divides into them).
qint64 SaturatingInt(double value);

// The most columns a pass lays out, whatever the settings ask: beyond any
// screen, and a bound on the work and memory of one pass.
constexpr qint64 kColumnLimit = 4096;

struct Tile {
    qint64 width = 0;
    qint64 height = 0;
    bool hidden = false;
};

struct Settings {
    qint64 available = 0;    // wall width less the vertical bar's width
    qint64 columnCount = -1; // -1 automatic, 0 or more fixed
    qint64 minColumns = 2;
    qint64 gutterWidth = 10;
    qint64 gutterHeight = 10;
};

struct Placement {
    qint64 x = 0;
    qint64 y = 0;
    qint64 span = 1;
    bool operator==(const Placement&) const = default;
};

struct Result {
    qint64 pitch = -1;
    qint64 columns = 0;
    QVector<qint64> columnsY;                     // next free y per column
    QVector<std::optional<Placement>> placements; // none for hidden tiles
};

// The least tile width plus the gutter, hidden tiles included; -1 for none.
qint64 Pitch(const QVector<Tile>& tiles, qint64 gutterWidth);
qint64 ColumnCount(qint64 available, qint64 pitch, const Settings& settings);
Result Layout(const QVector<Tile>& tiles, const Settings& settings);

// The list helpers of the layout.
qint64 ArrayMinimum(const QVector<qint64>& list);
qint64 ArrayMaximum(const QVector<qint64>& list);
// Elements first through last; empty when last < first.
QVector<qint64> ArraySlice(const QVector<qint64>& list, qint64 first, qint64 last);

} // namespace Masonry
