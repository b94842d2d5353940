/*
 * Exercises a category tile with a header painted on its canvas and a program list inside it. A
 * double press on the header marks or unmarks the rows, while clicks in the list change marks,
 * favourites and the selected row, and the tile reports these through its own signals. Marks live
 * in the shared program records, so the tests set them there and read them back through the tile.
 * The tile hands its colours down to the list, and its wheel handling depends on IgnoreScroll.
 */
#include "platform/Appearance.h"
#include "ui/controls/DazurevoColors.h"
#include "LibraryTestSupport.h"
#include "platform/RuntimeException.h"
#include "Screenshot.h"
#include "ui/library/VorelColors.h"
#include "ui/library/VorelProgramControl.h"
#include "ui/library/VorelProgramListbox.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using libtest::program;

namespace {

// Each test starts with a shown tile of category 0, three programs and IgnoreScroll on.
class ProgramControl : public testing::Test {
protected:
    void SetUp() override
    {
        tile.SetIgnoreScroll(true);
        for (const VorelProgramPtr& p : programs)
            tile.AddProgram(p, 0);
        tile.show();
    }
    void TearDown() override
    {
        // The Alt provider and the appearance are shared by all tiles, so a test that replaced
        // them must not leave them to the next.
        VorelProgramControl::SetAltKeyProvider(nullptr);
        Appearance::setOverride(std::nullopt);
    }

    QList<VorelProgramPtr> programs{program("Alpha"), program("Beta"), program("Gamma")};
    VorelProgramControl tile{"Category", 0, 14};
    // A reference into the tile, so it must be declared after it.
    VorelProgramListbox& list = *tile.VorelProgramListbox1();
};

} // namespace

TEST_F(ProgramControl, DesignLayoutFollowsTheTilesSize)
{
    EXPECT_EQ(tile.size(), QSize(300, 300));
    // The list leaves 5 pixels at the sides and bottom and 33 at the top: 300 - 10 = 290 wide and
    // 300 - 38 = 262 high.
    EXPECT_EQ(list.geometry(), QRect(5, 33, 290, 262));
    tile.resize(420, 180);
    EXPECT_EQ(tile.Canvas1()->geometry(), QRect(0, 0, 420, 180));
    EXPECT_EQ(list.geometry(), QRect(5, 33, 410, 142));
}

TEST_F(ProgramControl, HeaderDoublePressMarksAllInRowOrderAndAltUnmarksTheMarked)
{
    QSignalSpy marks(&tile, &VorelProgramControl::ProgSelectionChanged);
    // Row 1 is marked beforehand, so only rows 0 and 2 change and are reported.
    programs[1]->SetSelected(true);
    libtest::doubleClick(tile.Canvas1(), QPoint(150, 12));
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks.at(0).at(0).value<VorelProgramPtr>(), programs[0]);
    EXPECT_EQ(marks.at(1).at(0).value<VorelProgramPtr>(), programs[2]);
    EXPECT_EQ(tile.SelectedProgramCount(), tile.ProgramCount());

    // Everything marked already: nothing to report.
    marks.clear();
    libtest::doubleClick(tile.Canvas1(), QPoint(150, 12));
    EXPECT_TRUE(marks.isEmpty());

    // Alt, read per row: unmark only what is marked.
    programs[0]->SetSelected(false);
    // With Alt down the press clears marks, and row 0, unmarked just before, gets no signal.
    VorelProgramControl::SetAltKeyProvider([] { return true; });
    libtest::doubleClick(tile.Canvas1(), QPoint(150, 12));
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks.at(0).at(0).value<VorelProgramPtr>(), programs[1]);
    EXPECT_EQ(marks.at(1).at(0).value<VorelProgramPtr>(), programs[2]);
    EXPECT_EQ(tile.SelectedProgramCount(), 0);

    // A tile without rows: nothing happens.
    VorelProgramControl empty("Empty", 1, 14);
    empty.show();
    QSignalSpy none(&empty, &VorelProgramControl::ProgSelectionChanged);
    libtest::doubleClick(empty.Canvas1(), QPoint(150, 12));
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(ProgramControl, MouseDownIsTakenAboveTheListOnly)
{
    // Presses the header does not take reach the tile's owner.
    QWidget holder;
    // Changing the parent hides a widget in Qt, so the tile is shown again below.
    tile.setParent(&holder);
    struct PressSpy : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Qt offers a mouse press that a child ignored to its parent, so the count rises only
            // for presses the tile let through. The filter returns false to let the event go its
            // normal way.
            count += e->type() == QEvent::MouseButtonPress;
            return false;
        }
    } spy;
    holder.installEventFilter(&spy);
    holder.show();
    tile.show();
    // The list starts at y 33, so y 32 is the last line of the header. The point (2, 33) is level
    // with the list but left of it, in the frame, and is not taken.
    QTest::mousePress(tile.Canvas1(), Qt::LeftButton, {}, QPoint(150, 32));
    QTest::mouseRelease(tile.Canvas1(), Qt::LeftButton, {}, QPoint(150, 32));
    EXPECT_EQ(spy.count, 0);
    QTest::mousePress(tile.Canvas1(), Qt::LeftButton, {}, QPoint(2, 33));
    QTest::mouseRelease(tile.Canvas1(), Qt::LeftButton, {}, QPoint(2, 33));
    EXPECT_EQ(spy.count, 1);
    // A double press in the frame beside the list marks nothing.
    QSignalSpy marks(&tile, &VorelProgramControl::ProgSelectionChanged);
    libtest::doubleClick(tile.Canvas1(), QPoint(150, 297));
    EXPECT_TRUE(marks.isEmpty());
    // The holder is destroyed at the end of this function and would delete its children; the tile
    // is a member of the fixture and must be taken out first.
    tile.setParent(nullptr);
}

TEST_F(ProgramControl, WheelRouting)
{
    // 43 rows are more than the list can show, so it has room to scroll.
    for (int i = 0; i < 40; ++i)
        tile.AddProgram(program(QString("P%1").arg(i)), 0);
    QWidget wall;
    tile.setParent(&wall);
    libtest::WheelSpy atWall(&wall);
    wall.show();
    tile.show();
    QSignalSpy scroll(&tile, &VorelProgramControl::Scroll);
    const QPoint overList(100, 100);

    // IgnoreScroll: the list does not scroll, the tile reports Scroll in notches.
    EXPECT_TRUE(libtest::wheel(list.viewport(), overList, {0, -240}));
    ASSERT_EQ(scroll.size(), 1);
    // Two downward notches of 120 are reported as 2: the sign is turned round.
    EXPECT_EQ(scroll.at(0).at(1).toLongLong(), 2);
    EXPECT_EQ(list.topRow(), 0);
    EXPECT_EQ(atWall.count, 0);

    // Over the header the wheel passes on to the wall.
    libtest::wheel(tile.Canvas1(), QPoint(150, 12), {0, -120});
    EXPECT_EQ(atWall.count, 1);
    EXPECT_EQ(scroll.size(), 1);

    // Without a handler the wheel still stops at the list.
    QObject::disconnect(&tile, &VorelProgramControl::Scroll, nullptr, nullptr);
    scroll.clear();
    EXPECT_TRUE(libtest::wheel(list.viewport(), overList, {0, -120}));
    EXPECT_EQ(list.topRow(), 0);

    // Without IgnoreScroll the list scrolls itself and the wheel stops at the tile.
    tile.SetIgnoreScroll(false);
    QSignalSpy scroll2(&tile, &VorelProgramControl::Scroll);
    libtest::wheel(list.viewport(), overList, {0, -120});
    EXPECT_GT(list.topRow(), 0);
    EXPECT_TRUE(scroll2.isEmpty());
    libtest::wheel(tile.Canvas1(), QPoint(150, 12), {0, -120});
    EXPECT_EQ(atWall.count, 1);
    tile.setParent(nullptr);
}

TEST_F(ProgramControl, SelectionsAndCounts)
{
    QSignalSpy rows(&tile, &VorelProgramControl::SelectionChanged);
    QSignalSpy favourites(&tile, &VorelProgramControl::ProgFavoriteChanged);
    libtest::click(list, 0, 1);
    libtest::click(list, 2, 0);
    // The three clicks together make two marks, one favourite change and one row selection, for
    // row 1.
    libtest::click(list, 1, 3);
    EXPECT_EQ(favourites.size(), 1);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).at(0).toLongLong(), 1);
    EXPECT_EQ(tile.SelectedProgram(), programs[1]);
    EXPECT_EQ(tile.SelectedPrograms(), (QList<VorelProgramPtr>{programs[0], programs[2]}));
    EXPECT_EQ(tile.SelectedItemCount(), 2);
    EXPECT_EQ(tile.SelectedProgramCount(), 2);

    // The selected row and the marks are separate: clearing the row reports -1 and leaves both
    // marks standing.
    tile.ClearSelection();
    EXPECT_EQ(tile.SelectedProgram(), nullptr);
    EXPECT_EQ(rows.at(1).at(0).toLongLong(), -1);
    EXPECT_EQ(tile.SelectedProgramCount(), 2);

    QSignalSpy marks(&tile, &VorelProgramControl::ProgSelectionChanged);
    // Unlike a double press on the header, UnselectAll changes the marks without a signal.
    tile.UnselectAll();
    EXPECT_TRUE(marks.isEmpty());
    EXPECT_TRUE(tile.SelectedPrograms().isEmpty());
    EXPECT_EQ(tile.SelectedItemCount(), 0);

    tile.ClearPrograms();
    EXPECT_EQ(tile.ProgramCount(), 0);

    // A row without a program is an error for the walks, skipped by the count.
    list.addRow();
    EXPECT_THROW(tile.SelectedPrograms(), NilObjectException);
    EXPECT_THROW(tile.UnselectAll(), NilObjectException);
    EXPECT_EQ(tile.SelectedItemCount(), 0);
}

TEST_F(ProgramControl, ColoursReachTheList)
{
    EXPECT_EQ(list.StarColor, vorelColors::ProgramStarColor(0, false));
    EXPECT_EQ(list.HighlightColorDM(), vorelColors::ProgramHighlightColor(0, true));
    EXPECT_EQ(list.ColoredTextColor(), vorelColors::ProgramTitleColor(0, false));
    // The header colour doubles as the list's highlight, replacing the palette's own highlight
    // entry.
    tile.SetHeaderBackgroundColor(Qt::red);
    tile.SetTextColor(Qt::blue);
    EXPECT_EQ(list.HighlightColor(), QColor(Qt::red));
    EXPECT_EQ(list.ColoredTextColor(), QColor(Qt::blue));

    // Index 12 wraps to entry 0, and star and highlight then take the header background's colour.
    VorelProgramControl twelve("Twelve", 12, 14);
    EXPECT_EQ(twelve.HeaderBackgroundColor(), vorelColors::ProgramTitleBackgroundColor(0, false));
    EXPECT_EQ(twelve.TextColorDM(), vorelColors::ProgramTitleColor(0, true));
    EXPECT_EQ(twelve.VorelProgramListbox1()->StarColor, vorelColors::ProgramTitleBackgroundColor(0, false));
    EXPECT_EQ(twelve.VorelProgramListbox1()->HighlightColor(), vorelColors::ProgramTitleBackgroundColor(0, false));

    VorelProgramControl six("Six", Qt::red, Qt::darkRed, Qt::white, Qt::gray, 16);
    EXPECT_EQ(six.VorelProgramListbox1()->HighlightColorDM(), QColor(Qt::darkRed));
    EXPECT_EQ(six.VorelProgramListbox1()->ColoredTextColorDM(), QColor(Qt::gray));
    EXPECT_EQ(six.TitleSize(), 16);
}

TEST_F(ProgramControl, PixelsOfCardHeaderAndRows)
{
    tile.SetTitle(QString::fromUtf8("Category 类别"));
    programs[0]->SetSelected(true);
    programs[1]->SetFavorite(true);
    // All pictures are taken before the loop, so the override changed inside it can't affect them.
    const auto shots = vtest::renderShots(tile, "category-tile");
    for (const vtest::Shot& shot : shots) {
        const bool dark = shot.dark;
        SCOPED_TRACE(testing::Message() << (dark ? "dark@" : "light@") << shot.ratio);
        const QColor header = vorelColors::ProgramTitleBackgroundColor(0, dark);
        const QColor body = dark ? QColor(0x15, 0x15, 0x19) : QColor(0xFD, 0xFD, 0xFD);
        // The star pictures keep the colour of their first painting (light).
        const QColor star = vorelColors::ProgramStarColor(0, false);
        // The 25-pixel band, the 8-pixel strip, the rounded corner.
        EXPECT_EQ(vtest::probe(shot.image, {250, 3}), header);
        EXPECT_EQ(vtest::probe(shot.image, {250, 24}), header);
        EXPECT_EQ(vtest::probe(shot.image, {250, 26}), body);
        EXPECT_EQ(vtest::probe(shot.image, {250, 32}), body);
        // Rows: the marked one in the highlight, a filled star on row 1.
        // (In the dark appearance the palette's highlight, darkened for the
        // light names, in its own hue.)
        const QColor marked = vtest::probe(shot.image, {150, 33 + 8});
        if (dark) {
            EXPECT_NEAR(marked.hsvHueF(), vorelColors::ProgramHighlightColor(0, true).hsvHueF(), 0.02);
            EXPECT_GE(vtest::contrast(marked, QColor(0xE6, 0xE6, 0xE6)), 4.5);
        } else {
            EXPECT_EQ(marked, vorelColors::ProgramHighlightColor(0, false));
        }
        EXPECT_EQ(vtest::probe(shot.image, {150, 33 + 24}), body);
        EXPECT_EQ(vtest::probe(shot.image, {5 + 276, 33 + 23}), star);
        EXPECT_EQ(vtest::probe(shot.image, {150, 290}), body);
        // The outline: white in light, the separator colour in dark.
        Appearance::setOverride(dark);
        const QColor separator = DazurevoColors::SystemAware::Separator();
        Appearance::setOverride(std::nullopt);
        // Lays the separator over the card by its alpha: from 21 towards 255 at alpha 0.5 gives
        // 138. int() drops the fraction, and the check below allows a difference of 3.
        const auto over = [&](int a, int b) { return int(a + (b - a) * separator.alphaF()); };
        const QColor outline = dark ? QColor(over(body.red(), separator.red()), over(body.green(), separator.green()),
                                             over(body.blue(), separator.blue()))
                                    : QColor(Qt::white);
        EXPECT_TRUE(libtest::near(vtest::probe(shot.image, {150, 299.6}), outline, 3));
        // The title's ink in the band.
        EXPECT_TRUE(libtest::hasColour(shot.image, QRectF(12, 4, 108, 20), vorelColors::ProgramTitleColor(0, dark), 24));
    }
}

// A tile handed on to another category is what a new tile of that category
// would be: empty, the new palette and title, nothing of what it showed
// before, and it opens once more.
TEST_F(ProgramControl, ATileHandedOnIsANewTileOfItsCategory)
{
    // Selection, index, font, colour and size are all changed first, so that anything Rebind left
    // behind would show.
    list.setSelectedRow(1);
    tile.DBIndex = 40;
    tile.SetFontName("Open Sans");
    tile.SetTextColor(Qt::blue);
    tile.resize(420, 180);
    tile.VorelProgramListbox1()->open();
    ASSERT_TRUE(tile.isOpen());
    QSignalSpy selection(&tile, &VorelProgramControl::SelectionChanged);
    QSignalSpy opening(&tile, &ContainerControl::Opening);
    const std::weak_ptr<VorelProgram> alpha = programs[0];
    // The fixture lets go of its own pointers first; alpha can then expire only if the tile and
    // its list have dropped theirs too.
    programs.clear();

    tile.Rebind("Other", 3, 14);
    EXPECT_TRUE(alpha.expired()) << "the rows' records are let go";
    // Row 1 was selected, yet losing it through Rebind sends no SelectionChanged.
    EXPECT_TRUE(selection.isEmpty());
    VorelProgramControl fresh("Other", 3, 14);
    fresh.show();
    EXPECT_EQ(tile.ProgramCount(), 0);
    EXPECT_EQ(tile.SelectedProgram(), nullptr);
    EXPECT_EQ(tile.DBIndex, 0);
    EXPECT_FALSE(tile.IgnoreScroll());
    EXPECT_EQ(tile.FontName(), fresh.FontName());
    EXPECT_EQ(tile.size(), fresh.size());
    EXPECT_EQ(tile.Title(), "Other");
    EXPECT_EQ(tile.HeaderBackgroundColor(), fresh.HeaderBackgroundColor());
    EXPECT_EQ(tile.TextColor(), fresh.TextColor());
    EXPECT_EQ(list.StarColorDM, fresh.VorelProgramListbox1()->StarColorDM);
    EXPECT_EQ(list.HighlightColor(), fresh.VorelProgramListbox1()->HighlightColor());
    EXPECT_EQ(list.currentRow(), -1);
    EXPECT_FALSE(tile.isOpen());

    const QImage handedOn = vtest::renderWidget(tile, false, 1);
    EXPECT_EQ(handedOn, vtest::renderWidget(fresh, false, 1));
    tile.open();
    // The spy was made after the first opening, so the one signal belongs to the opening after
    // Rebind.
    EXPECT_EQ(opening.size(), 1);
}
