/*
 * Checks a list box made of cells: how its width list becomes column widths, how a point maps to a
 * cell, and how presses, painting, scrolling and row insertion behave. The width and hit
 * calculations are static functions, so they are tested as tables without a widget. The other
 * tests use a subclass that overrides the press and paint hooks, records each call and lets a
 * preset flag decide whether a press counts as handled.
 */
#include "ui/library/CellListBox.h"
#include "platform/Appearance.h"
#include "LibraryTestSupport.h"
#include "Screenshot.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

TEST(CellListBox, ColumnWidthsTable)
{
    struct Case {
        QString widthList;
        int columns, total;
        QVector<int> expected;
    };
    // Fixed widths are taken off the total first and the shares divide the rest. In the first case
    // 290 - 97 leaves 193 for the star; in the second 90 - 97 is negative, so the star gets 0 and
    // the columns together exceed the total.
    const Case cases[] = {
        {"20, *, 57, 20", 4, 290, {20, 193, 57, 20}},
        {"20, *, 57, 20", 4, 90, {20, 0, 57, 20}}, // the share never goes below 0
        {"*, 2*", 2, 90, {30, 60}},
        {"*, *, *", 3, 100, {33, 33, 34}},         // leftovers go to the last share
        {"", 2, 50, {25, 25}},
        {"40", 3, 100, {40, 30, 30}},               // missing entries are shares
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellListBox::ColumnWidthsFor(c.widthList, c.columns, c.total), c.expected) << c.widthList.toStdString();
}

TEST(CellListBox, HitTestTable)
{
    // The columns end at 20, 213, 270 and 290, which gives the column and the x offset in the
    // cases below.
    const QVector<int> widths{20, 193, 57, 20};
    using Hit = CellListBox::Hit;
    struct Case {
        QPoint pos;
        int top, rows;
        Hit expected;
    };
    // An expected hit is row, column, then the offset inside the cell. For (250, 40) with top row
    // 3, 250 - 213 gives x 37 in column 2, and 40 / 16 gives the second row below the top, row 5,
    // with 8 left over. A miss in one direction gives -1 there, yet the other values are still
    // worked out.
    const Case cases[] = {
        {{10, 8}, 0, 5, {0, 0, 10, 8}},
        {{25, 17}, 0, 5, {1, 1, 5, 1}},
        {{250, 40}, 3, 10, {5, 2, 37, 8}},  // scrolled by three rows
        {{280, 79}, 0, 5, {4, 3, 10, 15}},
        {{280, 80}, 0, 5, {-1, 3, 10, 0}},   // below the last row
        {{10, 5}, 0, 0, {-1, 0, 10, 5}},    // an empty list
        {{295, 5}, 0, 5, {0, -1, 5, 5}},    // right of the last column
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellListBox::HitTest(c.pos, c.top, 16, c.rows, widths), c.expected)
            << c.pos.x() << "," << c.pos.y();
}

namespace {

// Records the hooks and answers presses with a preset "handled".
class RecordingList : public CellListBox {
public:
    RecordingList()
    {
        setColumnCount(3);
        setColumnWidths("30, *, 30");
        setRowHeight(16);
        // The sizes fix the numbers in the tests: 200 wide leaves the middle column from 30 to 170
        // when no scroll bar is shown, and 100 high cuts the seventh row.
        resize(200, 100);
    }
    bool handled = false;
    std::vector<std::pair<int, int>> presses;
    std::vector<std::pair<int, int>> doubles;
    std::vector<int> backgroundRows;
    int textCells = 0;

protected:
    // Returning true claims the press, which keeps the list from selecting the row.
    bool CellPressed(int row, int column, int, int) override
    {
        presses.emplace_back(row, column);
        return handled;
    }
    void CellDoublePressed(int row, int column) override { doubles.emplace_back(row, column); }
    bool CellBackgroundPaint(QPainter& g, QSize cell, int row, int) override
    {
        backgroundRows.push_back(row);
        // The fill starts at the origin, so it relies on the painter having been moved to the
        // cell's corner.
        g.fillRect(QRect(QPoint(), cell), Qt::blue);
        return true;
    }
    bool CellTextPaint(QPainter&, QSize, int, int, int, int) override
    {
        ++textCells;
        return true;
    }
};

} // namespace

TEST(CellListBox, PressesSelectUnlessHandledAndBelowTheRowsNothingIsSelected)
{
    RecordingList list;
    for (int i = 0; i < 3; ++i)
        list.addRow(i);
    list.show();
    QSignalSpy selection(&list, &CellListBox::SelectionChanged);

    libtest::click(list, 1, 2);
    EXPECT_EQ(list.selectedRow(), 1);
    ASSERT_EQ(selection.size(), 1);
    EXPECT_EQ(selection.at(0).at(0).toInt(), 1);

    // With the press claimed by the hook, the selection stays on row 1.
    list.handled = true;
    libtest::click(list, 2, 0);
    EXPECT_EQ(list.selectedRow(), 1);

    list.handled = false;
    // Three rows of 16 end at 48, so y 90 lies below them, and x 50 falls into column 1. The hook
    // is still told, with row -1, but the selection does not change and no signal is sent.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(50, 90));
    EXPECT_EQ(list.presses.back(), std::make_pair(-1, 1));
    EXPECT_EQ(list.selectedRow(), 1);
    EXPECT_EQ(selection.size(), 1);

    // A double press arrives as a second press, then as the double press.
    list.presses.clear();
    libtest::doubleClick(list, 0, 1);
    EXPECT_EQ(list.presses, (std::vector<std::pair<int, int>>{{0, 1}, {0, 1}}));
    EXPECT_EQ(list.doubles, (std::vector<std::pair<int, int>>{{0, 1}}));
}

TEST(CellListBox, PaintsOnlyRowsInViewAndPhantomRowsBelow)
{
    RecordingList list;
    for (int i = 0; i < 40; ++i)
        list.addRow(i);
    list.show();
    QImage image(list.size(), QImage::Format_ARGB32_Premultiplied);
    list.render(&image);
    // 100 pixels of 16-pixel rows: 7 rows in view (the last one cut).
    EXPECT_EQ(*std::max_element(list.backgroundRows.begin(), list.backgroundRows.end()), 6);
    // Text is asked for once per cell in view, so the 33 rows out of view cost nothing.
    EXPECT_EQ(list.textCells, 7 * 3);

    list.setTopRow(30);
    EXPECT_EQ(list.topRow(), 30);
    list.backgroundRows.clear();
    list.render(&image);
    EXPECT_EQ(list.backgroundRows.front(), 30);

    // Rows past the last one are painted as phantoms, without content.
    RecordingList shortList;
    shortList.addRow();
    shortList.show();
    shortList.render(&image);
    EXPECT_EQ(*std::max_element(shortList.backgroundRows.begin(), shortList.backgroundRows.end()), 6);
    // Only the one real row asks for text in its three columns, although backgrounds go on down to
    // row 6.
    EXPECT_EQ(shortList.textCells, 3);
    EXPECT_FALSE(shortList.verticalScrollBar()->isVisible());
    EXPECT_EQ(vtest::probe(image, {100, 90}), QColor(Qt::blue));
}

// A list that keeps its pictures shows its scroll bar as one that does not,
// at every position, in both appearances, and the bar's own picture follows
// the bar's changes.
TEST(CellListBox, AKeptScrollBarLooksAsTheBarDrawnAnew)
{
    RecordingList kept;
    RecordingList drawn;
    kept.setPaintCached(true);
    for (RecordingList* list : {&kept, &drawn}) {
        for (int i = 0; i < 40; ++i)
            list->addRow(i);
        list->show();
    }
    const auto bar = [](RecordingList& list) {
        QScrollBar* scrollBar = list.verticalScrollBar();
        QImage image(scrollBar->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so without this fill two equal bars could compare as
        // different.
        image.fill(Qt::transparent);
        scrollBar->render(&image);
        return image;
    };
    // Guards the comparison: it is only meaningful while the bar is really shown.
    ASSERT_TRUE(kept.verticalScrollBar()->isVisible());
    for (const bool dark : {false, true}) {
        Appearance::setOverride(dark);
        for (const int top : {0, 17, 33}) {
            kept.setTopRow(top);
            drawn.setTopRow(top);
            EXPECT_EQ(bar(kept), bar(drawn)) << dark << " " << top;
            // The same position is drawn a second time, so that the keeping list can answer from
            // its stored picture.
            EXPECT_EQ(bar(kept), bar(drawn)) << "copied " << dark << " " << top;
        }
    }
    // The override is global and would otherwise carry over into later tests.
    Appearance::setOverride(std::nullopt);
    // Changes the bar's state without moving it, so a picture kept by position alone would now be
    // out of date.
    kept.verticalScrollBar()->setEnabled(false);
    drawn.verticalScrollBar()->setEnabled(false);
    EXPECT_EQ(bar(kept), bar(drawn)) << "disabled";
}

TEST(CellListBox, InsertedRowsKeepTheSelectionOnItsRow)
{
    RecordingList list;
    for (int i = 0; i < 3; ++i)
        list.addRow(i);
    list.setSelectedRow(1);
    // Inserting above the selection moves its index from 1 to 2, and the tag shows that it is
    // still the same row.
    list.insertRow(0, 99);
    EXPECT_EQ(list.selectedRow(), 2);
    EXPECT_EQ(list.rowTag(2).toInt(), 1);
    // A negative index is taken as 0, so the row goes to the top.
    list.insertRow(-4, 98);
    EXPECT_EQ(list.rowTag(0).toInt(), 98);
    list.removeAllRows();
    EXPECT_EQ(list.selectedRow(), -1);
    EXPECT_EQ(list.lastRowIndex(), -1);
}
