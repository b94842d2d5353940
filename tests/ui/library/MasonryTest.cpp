/*
 * Checks a layout that places tiles of different heights in columns, each tile going where it can
 * sit highest. Layout takes the tiles and the wall settings and returns the pitch, the column
 * count, one optional placement per tile and the height each column has reached. The tests work
 * through small walls by hand, then cover wide tiles, hidden tiles, fixed column counts and
 * extreme numbers. Placements are written as x, y and the number of columns spanned.
 */
#include "ui/library/Masonry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Masonry;

namespace {

// Takes 16 off the wall width, so 640 leaves 624. A column count of -1 asks for as many columns as
// the width allows.
Settings mainWindowWall(qint64 wallWidth)
{
    Settings s;
    s.available = wallWidth - 16;
    s.columnCount = -1;
    s.minColumns = 1;
    s.gutterWidth = 8;
    s.gutterHeight = 8;
    return s;
}

QVector<Tile> tilesOfWidth(qint64 width, std::initializer_list<qint64> heights)
{
    QVector<Tile> tiles;
    for (qint64 h : heights)
        tiles.append({width, h, false});
    return tiles;
}

} // namespace

TEST(Masonry, WorkedExamplePlacesTilesWhereTheirColumnsAreLowest)
{
    const Result r = Layout(tilesOfWidth(200, {100, 50, 70}), mainWindowWall(640));
    // The pitch is the tile width plus the gutter, 200 + 8.
    EXPECT_EQ(r.pitch, 208);
    EXPECT_EQ(r.columns, 2);
    ASSERT_EQ(r.placements.size(), 3);
    EXPECT_EQ(*r.placements[0], (Placement{8, 8, 1}));
    EXPECT_EQ(*r.placements[1], (Placement{216, 8, 1}));
    EXPECT_EQ(*r.placements[2], (Placement{216, 66, 1}));
    // Columns start at 8 and each tile adds its height and a gutter. The first reaches 8 + 100 + 8
    // = 116 and the second 66; the third tile goes into the lower second column and takes it to 66
    // + 70 + 8 = 144.
    EXPECT_EQ(r.columnsY, (QVector<qint64>{116, 144}));

    // One pixel more leaves 625, just over three pitches, so a third column appears at 8 + 2 * 208
    // = 424.
    const Result wider = Layout(tilesOfWidth(200, {100, 50, 70}), mainWindowWall(641));
    EXPECT_EQ(wider.columns, 3);
    EXPECT_EQ(wider.placements[2]->x, 424);
}

TEST(Masonry, ColumnCountTable)
{
    struct Case {
        qint64 available, pitch, columnCount, minColumns, expected;
    };
    // The width must exceed a multiple of the pitch to gain that column: 624 is exactly 3 * 208
    // and gives 2. The minimum is applied last, whether the count was fixed or worked out.
    const Case cases[] = {
        {624, 208, -1, 1, 2},   // an exact multiple gives one column fewer
        {625, 208, -1, 1, 3},
        {100, 208, -1, 1, 1},   // narrower than one pitch
        {0, 208, -1, 1, 1},
        {-40, 208, -1, 1, 1},
        {100, 208, -1, 2, 2},   // the default minimum overflows to the right
        {2000, 208, 0, 2, 2},   // a fixed count of 0 gives the minimum
        {100, 208, 5, 2, 5},    // a fixed count ignores the width
        {5000, 208, 5, 2, 5},
        {5000, 208, 3, 4, 4},   // the minimum wins over a fixed count
        {5000, 208, -1, 1, 24},
    };
    for (const Case& c : cases) {
        Settings s;
        s.columnCount = c.columnCount;
        s.minColumns = c.minColumns;
        EXPECT_EQ(ColumnCount(c.available, c.pitch, s), c.expected)
            << c.available << " / " << c.pitch << " count " << c.columnCount << " min " << c.minColumns;
    }
}

TEST(Masonry, EmptyAndSingleTile)
{
    // No tiles means no columns either, despite the minimum of 1.
    const Result empty = Layout({}, mainWindowWall(640));
    EXPECT_TRUE(empty.columnsY.isEmpty());
    EXPECT_TRUE(empty.placements.isEmpty());

    const Result one = Layout(tilesOfWidth(300, {300}), mainWindowWall(640));
    EXPECT_EQ(*one.placements[0], (Placement{8, 8, 1}));
    // The pitch is 308, so 624 has room for two columns, and the unused one stays at its starting
    // height of 8.
    EXPECT_EQ(one.columnsY, (QVector<qint64>{316, 8}));
}

TEST(Masonry, SpanningTilesStartBelowTheTallestOfTheirColumns)
{
    // Three columns of 208 ending at [116, 66, 8], then a 410-wide tile.
    QVector<Tile> tiles = {{200, 100, false}, {200, 50, false}, {410, 40, false}};
    Settings s = mainWindowWall(641);
    const Result r = Layout(tiles, s);
    ASSERT_EQ(r.columns, 3);
    // A width of 410 needs two columns of 208. Starting at the first column it would sit at 116,
    // starting at the second at 66, so the second start wins. Both columns it covers then end at
    // 66 + 40 + 8 = 114.
    EXPECT_EQ(*r.placements[2], (Placement{216, 66, 2}));
    EXPECT_EQ(r.columnsY, (QVector<qint64>{116, 114, 114}));

    // At least as wide as the whole run: one candidate, below the tallest.
    tiles[2].width = 2000;
    const Result all = Layout(tiles, s);
    EXPECT_EQ(*all.placements[2], (Placement{8, 116, 3}));
    EXPECT_EQ(all.columnsY, (QVector<qint64>{164, 164, 164}));
}

TEST(Masonry, HiddenTilesTakeNoRoomButNarrowThePitch)
{
    QVector<Tile> tiles = {{200, 100, false}, {100, 400, true}, {200, 50, false}};
    const Result r = Layout(tiles, mainWindowWall(640));
    // The narrowest tile sets the pitch even when hidden: 100 + 8. With 624 available that gives
    // five columns.
    EXPECT_EQ(r.pitch, 108);
    EXPECT_EQ(r.columns, 5);
    // A hidden tile keeps its slot in the list, so placements stay matched to tiles by index.
    EXPECT_FALSE(r.placements[1].has_value());
    // Each 200-wide tile now spans two of the narrower columns.
    EXPECT_EQ(*r.placements[0], (Placement{8, 8, 2}));
    // The first tile fills columns 0 and 1, so the leftmost free pair starts at 8 + 2 * 108 = 224.
    EXPECT_EQ(*r.placements[2], (Placement{224, 8, 2}));
}

TEST(Masonry, EqualHeightsGoLeftAndTheFixedCountHolds)
{
    Settings s = mainWindowWall(2000);
    // By width alone this wall would hold nine columns.
    s.columnCount = 2;
    const Result r = Layout(tilesOfWidth(200, {50, 50, 50}), s);
    EXPECT_EQ(r.columns, 2);
    // Both columns stand at 66 when the third tile comes, and the tie goes to the left one.
    EXPECT_EQ(r.placements[2]->x, 8);
    EXPECT_EQ(r.placements[2]->y, 66);
}

TEST(Masonry, DegeneratePitchSaturatesInsteadOfOverflowing)
{
    // Width 0 and gutter 0 make a pitch of 0; negative gutters a negative one.
    for (qint64 gutter : {0, -10, -500}) {
        Settings s = mainWindowWall(640);
        s.gutterWidth = gutter;
        const Result r = Layout(tilesOfWidth(0, {20, 30}), s);
        // The exact count is left open; what must hold is that it stays within bounds and that the
        // column list matches it.
        EXPECT_GE(r.columns, 1);
        EXPECT_LE(r.columns, kColumnLimit);
        EXPECT_EQ(r.columnsY.size(), r.columns);
        EXPECT_TRUE(r.placements[1].has_value());
    }
    // NaN becomes 0, infinities become the ends of the integer range, and fractions are cut
    // towards zero.
    EXPECT_EQ(SaturatingInt(std::nan("")), 0);
    EXPECT_EQ(SaturatingInt(INFINITY), std::numeric_limits<qint64>::max());
    EXPECT_EQ(SaturatingInt(-INFINITY), std::numeric_limits<qint64>::min());
    EXPECT_EQ(SaturatingInt(-2.7), -2);
}

TEST(Masonry, ListHelpers)
{
    EXPECT_EQ(ArrayMaximum({}), 0);
    // The maximum is never below 0, so a list of negative numbers gives 0, just as an empty one
    // does.
    EXPECT_EQ(ArrayMaximum({-5, -3}), 0);
    // An empty list gives -1 as its minimum.
    EXPECT_EQ(ArrayMinimum({}), -1);
    EXPECT_EQ(ArrayMinimum({7, 3, 9}), 3);
    // Both bounds are zero-based and inclusive: 1 to 2 takes the second and third entries, and a
    // start past the end gives an empty list.
    EXPECT_TRUE(ArraySlice({1, 2, 3}, 2, 1).isEmpty());
    EXPECT_EQ(ArraySlice({1, 2, 3, 4}, 1, 2), (QVector<qint64>{2, 3}));
}
