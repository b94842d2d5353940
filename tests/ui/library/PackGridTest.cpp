/*
 * Checks how a bare list of 14 columns, and the grid built on it, turn presses into item numbers,
 * selections and colours. Both number items as row times 14 plus the place in the row, so the
 * numbers jump from 4 to 14 at a row's end. The list tests press cells and read tags directly; the
 * grid tests fill in programs and follow the same numbers back to them. Drawing is checked by
 * probing single points of rendered pictures.
 */
#include "ui/library/MultientryListbox.h"
#include "ui/library/PackControl.h"

#include "platform/Appearance.h"
#include "ui/controls/DazurevoColors.h"
#include "LibraryTestSupport.h"
#include "platform/RuntimeException.h"
#include "Screenshot.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Args = QList<QVariant>;

QList<VorelProgramPtr> programs(int count)
{
    QList<VorelProgramPtr> list;
    for (int i = 0; i < count; ++i)
        list.append(libtest::program(QStringLiteral("Program %1").arg(i), 4, 10 + i));
    return list;
}

// A bare list of 14 columns, three cells per item, with `rows` rows whose
// item first cells carry the item index as their tag.
class MultientryListboxTest : public ::testing::Test {
protected:
    // Item p of a row starts at column 3 * p, and only that first cell gets a tag. Fourteen
    // columns hold five items because the last one has no spacer: its cells are 12 and 13.
    void fill(int rows)
    {
        list.setColumnCount(14);
        list.setColumnWidths("*,60,20,*,60,20,*,60,20,*,60,20,*,60");
        list.resize(1000, 80);
        for (int r = 0; r < rows; ++r) {
            list.addRow();
            for (int p = 0; p < 5; ++p)
                list.setCellTag(r, 3 * p, r * 14 + p);
        }
    }
    MultientryListbox list;
};

// A press counts for the item its cell belongs to, spacer included: (2, 7) gives 2 * 14 + 7 / 3 =
// 30, and (1, 11) gives 14 + 3 = 17.
TEST_F(MultientryListboxTest, ItemsAreAddressedByRowTimesColumnCountPlusPosition)
{
    fill(3);
    struct Case {
        int row, column, item;
    };
    const Case presses[] = {{2, 7, 30}, {0, 13, 4}, {0, 12, 4}, {0, 2, 0}, {1, 5, 15}, {1, 11, 17}};
    for (const Case& c : presses) {
        EXPECT_EQ(list.ItemIndex(c.row, c.column), c.item) << c.row << "," << c.column;
        EXPECT_EQ(list.ItemAtSelection(c.item).toInt(), c.item);
    }
    // The first cell of item 30 is (2, 6); of item 13 (no item stands there) (0, 11).
    list.setCellTag(0, 11, "spacer of item 3");
    EXPECT_EQ(list.ItemAtSelection(13).toString(), "spacer of item 3");
    // With three rows the indices end at 41, so 42 is the first one past the end. An index outside
    // the rows gives an invalid value, not an exception.
    for (int outside : {-1, 42, 28 * 14})
        EXPECT_FALSE(list.ItemAtSelection(outside).isValid()) << outside;

    // Items come row by row: entry 5 is the first of row 1, and entry 14 is 2 * 14 + 4 = 32. The
    // tag put on the spacer at (0, 11) is not among them, hence 15 and not 16.
    const QVariantList all = list.AllItems();
    ASSERT_EQ(all.size(), 15);
    EXPECT_EQ(all[0].toInt(), 0);
    EXPECT_EQ(all[5].toInt(), 14);
    EXPECT_EQ(all[14].toInt(), 32);

    MultientryListbox empty;
    empty.setColumnCount(14);
    EXPECT_TRUE(empty.AllItems().isEmpty());
    EXPECT_FALSE(empty.ItemAtSelection(0).isValid());
}

TEST_F(MultientryListboxTest, PressSelectsTheItemThenAsksTheOwner)
{
    fill(3);
    list.show();
    QSignalSpy selections(&list, &MultientryListbox::ItemSelectionChanged);
    std::vector<std::tuple<int, int, int>> pressedEvents; // item at the time, row, column
    // The handler stores SelectedItem() as it finds it, so a 30 there proves that the item was
    // selected before the owner was asked.
    list.CellPressedEvent = [&](int row, int column, int, int) {
        pressedEvents.emplace_back(list.SelectedItem(), row, column);
        return true;
    };
    libtest::click(list, 2, 7);
    EXPECT_EQ(list.SelectedItem(), 30);
    ASSERT_EQ(selections.count(), 1);
    EXPECT_EQ(selections.takeFirst(), (Args{30, true}));
    EXPECT_EQ(pressedEvents, (std::vector<std::tuple<int, int, int>>{{30, 2, 7}}));
    // Answered as handled: the list box did not select the row.
    EXPECT_EQ(list.selectedRow(), -1);

    // Below the last row: nothing.
    list.resize(1000, 80);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(500, 70));
    EXPECT_EQ(list.SelectedItem(), 30);
    EXPECT_EQ(selections.count(), 0);

    // Without an owner's answer the row becomes the list box's selected row.
    list.CellPressedEvent = nullptr;
    libtest::click(list, 1, 5);
    EXPECT_EQ(list.SelectedItem(), 15);
    EXPECT_EQ(list.selectedRow(), 1);

    list.SetSelectedItem(5);
    // The one signal is from the press on (1, 5); SetSelectedItem sends none. ClearSelection sends
    // one on both calls, even when nothing is selected any more, which makes three.
    EXPECT_EQ(selections.count(), 1);
    list.ClearSelection();
    list.ClearSelection();
    EXPECT_EQ(list.SelectedItem(), -1);
    ASSERT_EQ(selections.count(), 3);
    EXPECT_EQ(selections.at(1), (Args{-1, false}));
    EXPECT_EQ(selections.at(2), (Args{-1, false}));
}

TEST_F(MultientryListboxTest, RuntimeColumnsHideBelow800Pixels)
{
    fill(1);
    const int runtimeColumns[] = {1, 4, 7, 10, 13};
    auto expressions = [&] {
        QStringList out;
        for (int c : runtimeColumns)
            out << list.ColumnWidthExpression(c) + "/" + list.ColumnMaxWidthExpression(c);
        return out.join(' ');
    };
    EXPECT_TRUE(list.ColumnMaxWidthExpression(1).isEmpty());
    struct Step {
        int width;
        const char* expressions;
    };
    // A width of exactly 800 still shows the columns. Width 799 comes twice because a second pass
    // over hidden columns must leave them at 0, and 800 must then bring back the 60.
    const Step steps[] = {
        {900, "60/60 60/60 60/60 60/60 60/60"}, // a fresh list without maximum widths
        {799, "0/0 0/0 0/0 0/0 0/0"},
        {799, "0/0 0/0 0/0 0/0 0/0"},
        {800, "60/60 60/60 60/60 60/60 60/60"},
    };
    for (const Step& step : steps) {
        list.resize(step.width, 80);
        list.ResizeColumns();
        EXPECT_EQ(expressions(), step.expressions) << step.width;
    }
    list.resize(799, 80);
    list.ResizeColumns();
    EXPECT_EQ(list.columnWidths(), "*,0,20,*,0,20,*,0,20,*,0,20,*,0");
    const QVector<int> widths = CellListBox::ColumnWidthsFor(list.columnWidths(), 14, 799);
    EXPECT_EQ(widths[1], 0);
    // The other columns keep their expressions; the names share the rest.
    EXPECT_EQ(widths[0], (799 - 80) / 5);

    // ResizeColumns needs column 13, so a list whose last column is 12 throws.
    MultientryListbox narrow;
    narrow.setColumnCount(13);
    EXPECT_THROW(narrow.ResizeColumns(), OutOfBoundsException);
}

class PackControlTest : public ::testing::Test {
protected:
    PackControlTest()
    {
        grid.resize(900, 100);
        grid.show();
    }
    // The override outlives the fixture, so it is dropped here lest the next test start in a
    // forced appearance.
    void TearDown() override { Appearance::setOverride(std::nullopt); }

    // The centre of a cell in the grid's coordinates.
    QPointF at(int row, int column, double dx = 0) const
    {
        // cellRect speaks in viewport coordinates while the pictures show the whole grid, so the
        // corner is mapped first. dx shifts the point sideways from the centre, to hit or miss a
        // separator line.
        const QRect cell = grid.List()->cellRect(row, column);
        return QPointF(grid.List()->viewport()->mapTo(&grid, cell.topLeft())) +
               QPointF(cell.width() / 2.0 + dx, cell.height() / 2.0);
    }

    PackControl grid;
};

TEST_F(PackControlTest, FiveProgramsToARowAndItemIndicesOfPresses)
{
    const auto seven = programs(7);
    grid.SetList(seven);
    MultientryListbox& list = *grid.List();
    ASSERT_EQ(list.rowCount(), 2);
    // Program 6 lands in row 6 / 5 = 1, column 3 * (6 % 5) = 3. The name cell carries the program
    // as its tag; the runtime cell has text only.
    for (int i = 0; i < 7; ++i) {
        const int row = i / 5, column = 3 * (i % 5);
        EXPECT_EQ(list.cellText(row, column), seven[i]->DisplayName());
        EXPECT_EQ(list.cellText(row, column + 1), seven[i]->FullRuntimeString());
        EXPECT_EQ(list.cellTag(row, column).value<VorelProgramPtr>(), seven[i]);
        EXPECT_FALSE(list.cellTag(row, column + 1).isValid());
    }
    for (int column = 6; column < 14; ++column)
        EXPECT_TRUE(list.cellText(1, column).isEmpty());
    EXPECT_EQ(list.columnAlignment(13), CellListBox::Alignment::Right);
    EXPECT_EQ(list.columnAlignment(12), CellListBox::Alignment::Default);

    QSignalSpy selections(&grid, &PackControl::ItemSelectionChanged);
    struct Case {
        int row, column, item, program; // -1: no program
    };
    // Item 17 is the fourth place of row 1, where no program stands: the press is still reported,
    // and ProgramAtIndex gives null. Item 14 is program 5, so item numbers can't index the program
    // list directly.
    const Case cases[] = {{1, 3, 15, 6}, {1, 4, 15, 6}, {1, 5, 15, 6}, {1, 9, 17, -1}, {0, 13, 4, 4}, {1, 0, 14, 5}};
    for (const Case& c : cases) {
        libtest::click(list, c.row, c.column);
        ASSERT_EQ(selections.count(), 1);
        EXPECT_EQ(selections.takeFirst(), (Args{c.item, true}));
        EXPECT_EQ(grid.ProgramAtIndex(c.item), c.program < 0 ? nullptr : seven[c.program]) << c.item;
    }
    EXPECT_EQ(grid.ProgramAtIndex(-1), nullptr);

    // Refilling keeps the selected item; an empty entry stops the filling.
    grid.SetList({});
    EXPECT_EQ(list.rowCount(), 0);
    // 14 is from the last press in the table; it stays although no row is left to hold it.
    EXPECT_EQ(list.SelectedItem(), 14);
    EXPECT_THROW(grid.SetList({seven[0], nullptr, seven[1]}), NilObjectException);
    EXPECT_EQ(list.AllItems().size(), 1);

    grid.setLists({{"Text", 12}, {QVariant(), "00:01:00"}});
    EXPECT_EQ(list.cellText(0, 0), "Text");
    EXPECT_EQ(list.cellText(0, 1), "12");
    EXPECT_EQ(list.cellText(0, 4), "00:01:00");
    EXPECT_EQ(grid.ProgramAtIndex(0), nullptr);
    EXPECT_TRUE(list.AllItems().isEmpty());
}

TEST_F(PackControlTest, RuntimeColumnsFollowTheContainersWidth)
{
    struct Step {
        int containerWidth;
        int runtimeWidth;
    };
    // The list is 60 narrower than its container, so its limit of 800 is met at 860: 859 leaves
    // 799 and hides the runtimes. The test never calls ResizeColumns; resizing the grid is enough.
    const Step steps[] = {{900, 60}, {700, 0}, {860, 60}, {859, 0}, {900, 60}};
    for (const Step& step : steps) {
        grid.resize(step.containerWidth, 100);
        EXPECT_EQ(grid.List()->width(), step.containerWidth - 60);
        for (int column : {1, 4, 7, 10, 13})
            EXPECT_EQ(grid.List()->currentColumnWidths()[column], step.runtimeWidth) << step.containerWidth;
    }
}

TEST_F(PackControlTest, HighlightSeparatorsAndPanelInBothAppearances)
{
    grid.SetList(programs(7));
    libtest::click(*grid.List(), 1, 4);
    ASSERT_EQ(grid.List()->SelectedItem(), 15);

    for (const vtest::Shot& shot : vtest::renderShots(grid, "pack-grid")) {
        SCOPED_TRACE(testing::Message() << (shot.dark ? "dark@" : "light@") << shot.ratio);
        const bool dark = shot.dark;
        const QColor plain = PackControl::CellFill(false, dark);
        const QColor highlight = PackControl::CellFill(true, dark);
        // Empty corners of the name and runtime cells of item 15, and its spacer.
        EXPECT_EQ(vtest::probe(shot.image, at(1, 3) + QPointF(-40, 6)), highlight);
        EXPECT_EQ(vtest::probe(shot.image, at(1, 4) + QPointF(-28, 6)), highlight);
        // Six pixels left of the spacer's centre misses the separator line, so the plain fill must
        // show there although the spacer belongs to item 15.
        EXPECT_EQ(vtest::probe(shot.image, at(1, 5, -6)), plain);
        EXPECT_EQ(vtest::probe(shot.image, at(0, 3) + QPointF(-40, 6)), plain);
        // The separators stand in the spacer columns of every painted row,
        // the rows below the last one included.
        for (int row = 0; row < 5; ++row) {
            for (int column : {2, 5, 8, 11}) {
                const QColor line = vtest::probe(shot.image, at(row, column, 0.5));
                if (dark)
                    EXPECT_GT(line.lightness(), plain.lightness() + 10) << row << "," << column;
                else
                    EXPECT_EQ(line, QColor(0xAA, 0xAA, 0xAA)) << row << "," << column;
                EXPECT_EQ(vtest::probe(shot.image, at(row, column, 3.5)), plain);
            }
        }
        // The rounded panel around the list.
        EXPECT_EQ(vtest::probe(shot.image, {14, 50}), plain);
        EXPECT_EQ(vtest::probe(shot.image, {450, 95}), plain);
    }

    grid.ClearSelection();
    EXPECT_EQ(grid.List()->SelectedItem(), -1);
    const QImage cleared = vtest::renderWidget(grid, false, 1);
    EXPECT_EQ(vtest::probe(cleared, at(1, 3) + QPointF(-40, 6)), PackControl::CellFill(false, false));
}

TEST(PackControlColours, HighlightFormulas)
{
    using DazurevoColors::Brighten;
    using DazurevoColors::Saturate;
    const QColor base(0xAB, 0x53, 0xD1);
    // Both highlights start from one base colour, with saturation changed first and brightness
    // second; the plain fills are fixed.
    EXPECT_EQ(PackControl::CellFill(true, false), Brighten(Saturate(base, -20), 20));
    EXPECT_EQ(PackControl::CellFill(true, true), Brighten(Saturate(base, -40), -50));
    EXPECT_EQ(PackControl::CellFill(false, false), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(PackControl::CellFill(false, true), QColor(0x0D, 0x0D, 0x1A));
}

} // namespace
