/*
 * Drives a headless program control through its public calls and checks the results on the list
 * box inside it. A fixture builds and opens a fresh control for each test, and its helpers fill
 * the control by slot and read the slots back from the rows. The tests cover where a program lands
 * among the slots, how marks differ from the highlighted row, which colours are passed on to the
 * list, and what is painted. Colour tests apply the design colours first and the opening step
 * second, because the second replaces highlight colours set by the first.
 */
#include "ui/library/VorelHeadlessProgramControl.h"

#include "platform/Appearance.h"
#include "ui/controls/DazurevoColors.h"
#include "LibraryTestSupport.h"
#include "platform/RuntimeException.h"
#include "Screenshot.h"
#include "ui/library/VorelProgramListbox.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class SlotListTest : public ::testing::Test {
protected:
    // Opens the control without showing it, so tests that need clicks or pixels call show()
    // themselves.
    SlotListTest()
    {
        slotList.resize(240, 305);
        slotList.open();
    }
    // Drops any forced appearance so that a dark or light setting cannot carry over into the next
    // test.
    void TearDown() override { Appearance::setOverride(std::nullopt); }

    VorelProgramListbox& list() { return *slotList.VorelProgramListbox1(); }
    QList<qint64> slotsInRows()
    {
        // The slot number is read from the tag of column 0, so this reports the row order actually
        // stored in the list, including repeated slots.
        QList<qint64> out;
        for (int row = 0; row < list().rowCount(); ++row)
            out.append(list().cellTag(row, 0).toLongLong());
        return out;
    }
    // Appends one program per slot.
    QList<VorelProgramPtr> fill(const QList<qint64>& slotNumbers)
    {
        // Returned in the order added, which lets a test compare objects by index: programs[3] is
        // the one given the fourth slot number.
        QList<VorelProgramPtr> added;
        for (qint64 slot : slotNumbers) {
            added.append(libtest::program(QStringLiteral("Slot %1").arg(slot)));
            slotList.AddProgram(added.back(), slot);
        }
        return added;
    }

    VorelHeadlessProgramControl slotList;
};

TEST_F(SlotListTest, SetProgramKeepsSlotOrder)
{
    struct Case {
        QList<qint64> before;
        qint64 slot;
        int position;
        QList<qint64> after;
    };
    // One rule explains each position: search from the end for a smaller slot and insert after it,
    // or at row 0 if there is none. For {3, 7, 12} and slot 9 that row is 7 at index 1, so the
    // position is 2. For {1, 3, 3, 5} and slot 3 it is 1 at index 0, so the position is 1.
    const Case cases[] = {
        {{}, 4, 0, {4}},
        {{3, 7, 12}, 9, 2, {3, 7, 9, 12}},
        {{3, 7, 12}, 1, 0, {1, 3, 7, 12}},
        {{3, 7, 12}, 20, 3, {3, 7, 12, 20}},
        // An occupied slot gets a further row before the others of that slot.
        {{1, 3, 3, 5}, 3, 1, {1, 3, 3, 3, 5}},
        // Rows out of order: after the last row, from the end, of a smaller slot.
        {{5, 1, 9}, 4, 2, {5, 1, 4, 9}},
    };
    for (const Case& c : cases) {
        // The cases share one control, so rows of the previous case must go first.
        slotList.ClearPrograms();
        fill(c.before);
        const VorelProgramPtr program = libtest::program("New");
        slotList.SetProgram(program, c.slot);
        EXPECT_EQ(slotsInRows(), c.after) << "slot " << c.slot;
        // Slot numbers alone cannot show which of several equal rows is new, so the object itself
        // is checked too.
        EXPECT_EQ(list().ProgramAt(c.position), program) << "slot " << c.slot;
        EXPECT_EQ(list().cellText(c.position, 1), "New");
    }
}

TEST_F(SlotListTest, MarkedProgramsAndTheHighlightedRowAreSeparate)
{
    slotList.show();
    EXPECT_TRUE(slotList.SelectedPrograms().isEmpty());
    const auto programs = fill({1, 2, 3, 4});
    EXPECT_TRUE(slotList.SelectedPrograms().isEmpty());

    QSignalSpy marks(&slotList, &VorelHeadlessProgramControl::ProgSelectionChanged);
    QSignalSpy favourites(&slotList, &VorelHeadlessProgramControl::ProgFavoriteChanged);
    QSignalSpy rows(&slotList, &VorelHeadlessProgramControl::SelectionChanged);
    libtest::click(list(), 3, 1); // marks slot 4
    libtest::click(list(), 0, 0); // marks slot 1
    libtest::click(list(), 1, 3); // favourite of slot 2; highlights row 1
    ASSERT_EQ(marks.count(), 2);
    EXPECT_EQ(marks.at(0).at(0).value<VorelProgramPtr>(), programs[3]);
    ASSERT_EQ(favourites.count(), 1);
    EXPECT_EQ(favourites.at(0).at(0).value<VorelProgramPtr>(), programs[1]);
    EXPECT_TRUE(programs[1]->Favorite());
    // The two marking clicks did not move the highlight; only the star click did. The argument is
    // the row index 1, not slot 2. Taking it out empties the spy, so the next count covers
    // ClearSelection alone.
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.takeFirst().at(0).toLongLong(), 1);

    // The result follows row order, not click order: slot 4 was marked first but comes last.
    EXPECT_EQ(slotList.SelectedPrograms(), (QList<VorelProgramPtr>{programs[0], programs[3]}));
    slotList.ClearSelection();
    EXPECT_EQ(list().selectedRow(), -1);
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.takeFirst().at(0).toLongLong(), -1);
    EXPECT_EQ(slotList.SelectedPrograms(), (QList<VorelProgramPtr>{programs[0], programs[3]}));
    EXPECT_EQ(list().SelectedItemCount(), 2);

    // A row without a program fails the whole call.
    list().addRow();
    EXPECT_THROW(slotList.SelectedPrograms(), NilObjectException);
}

TEST_F(SlotListTest, ColourPropertiesReachTheList)
{
    // These values hold after opening alone, before any design colours are applied.
    EXPECT_EQ(list().ColoredTextColor(), QColor(0xA7, 0x60, 0xF3));
    EXPECT_EQ(list().ColoredTextColorDM(), QColor(0xA5, 0x40, 0xFF));
    EXPECT_TRUE(list().ShowSelection());
    EXPECT_EQ(list().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    SlotListDesign::ApplyDesignColours(slotList);
    EXPECT_EQ(slotList.HeaderBackgroundColor(), QColor(0xB6, 0xC6, 0xF5));
    EXPECT_EQ(slotList.HeaderBackgroundColorDM(), QColor(0x3F, 0x13, 0x39));
    EXPECT_EQ(list().HighlightColor(), QColor(0xB6, 0xC6, 0xF5));
    EXPECT_EQ(list().HighlightColorDM(), QColor(0xD7, 0x64, 0xD4));
    EXPECT_EQ(list().StarColor, QColor(0x8D, 0x87, 0xFF));
    EXPECT_EQ(list().StarColorDM, QColor(0xD7, 0x64, 0xD4));

    // The header colours are only kept.
    slotList.SetHeaderBackgroundColor(QColor(1, 2, 3));
    EXPECT_EQ(slotList.HeaderBackgroundColor(), QColor(1, 2, 3));
    EXPECT_EQ(list().HighlightColor(), QColor(0xB6, 0xC6, 0xF5));

    using DazurevoColors::Brighten;
    using DazurevoColors::Saturate;
    // Replaces both highlight colours set above with derived ones and lets the scroll bar appear
    // when needed, where it was always off before.
    SlotListDesign::Opening(slotList);
    EXPECT_EQ(slotList.HighlightColor(), Brighten(Saturate(QColor(0xB4, 0x5E, 0xE9), -20), 15));
    EXPECT_EQ(list().HighlightColor(), slotList.HighlightColor());
    EXPECT_EQ(list().HighlightColorDM(), Brighten(Saturate(QColor(0xAB, 0x4D, 0xFF), -55), -70));
    EXPECT_EQ(list().verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST_F(SlotListTest, RowsFillTheContainerWithoutAHeader)
{
    SlotListDesign::ApplyDesignColours(slotList);
    SlotListDesign::Opening(slotList);
    const auto programs = fill({1, 2, 3});
    programs[1]->SetSelected(true);
    slotList.show();
    EXPECT_EQ(list().geometry(), slotList.rect());
    EXPECT_EQ(list().columnCount(), 4);

    for (const vtest::Shot& shot : vtest::renderShots(slotList, "slot-list")) {
        SCOPED_TRACE(testing::Message() << (shot.dark ? "dark@" : "light@") << shot.ratio);
        const QColor body = shot.dark ? QColor(0x15, 0x15, 0x19) : QColor(0xFD, 0xFD, 0xFD);
        // Here the dark highlight is expected exactly as set, without adjustment for contrast.
        const QColor highlight = shot.dark ? list().HighlightColorDM() : list().HighlightColor();
        // Row 0 starts at the top: no header band. Row 1 is marked.
        EXPECT_EQ(vtest::probe(shot.image, {150, 1}), body);
        // With rows 16 high, y = 17 is just inside row 1 and y = 40 falls in row 2, which is
        // unmarked.
        EXPECT_EQ(vtest::probe(shot.image, {120, 17}), highlight);
        EXPECT_EQ(vtest::probe(shot.image, {120, 40}), body);
        // No scroll bar while nothing needs scrolling.
        EXPECT_EQ(vtest::probe(shot.image, {236, 100}), body);
    }
    // Many rows bring the vertical scroll bar.
    for (int slot = 4; slot <= 30; ++slot)
        slotList.AddProgram(libtest::program("More"), slot);
    // Lets pending layout and show events run before the scroll bar is examined. Thirty rows of 16
    // need 480 pixels, more than the height of 305.
    QCoreApplication::processEvents();
    EXPECT_GT(list().verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(list().verticalScrollBar()->isVisible());
}

} // namespace
