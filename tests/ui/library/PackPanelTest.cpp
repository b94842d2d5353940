/*
 * Drives a panel made of a count line, a button and a grid, and checks what its owner sees:
 * captions, signals, geometry and painting hooks. The panel passes selections in the grid on under
 * the same item numbers. Progress runs on a manual clock: a value that reaches 100 percent
 * schedules the way back to the plain button, so a test must advance the clock before it can see
 * that reset.
 */
#include "ui/library/PackPanel.h"

#include "platform/Appearance.h"
#include "LibraryTestSupport.h"
#include "ui/library/MultientryListbox.h"
#include "ui/library/PackControl.h"
#include "ui/controls/RoundButton.h"
#include "Screenshot.h"
#include "ui/library/VorelLabel.h"

#include <QCoreApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

QList<VorelProgramPtr> programs(int count)
{
    QList<VorelProgramPtr> list;
    for (int i = 0; i < count; ++i)
        list.append(libtest::program(QStringLiteral("Quick %1").arg(i), 4, 20 + i));
    return list;
}

class PackPanelTest : public ::testing::Test {
protected:
    PackPanelTest() { panel.resize(684, 192); }
    void TearDown() override { Appearance::setOverride(std::nullopt); }

    // The clock moves first and the event loop runs second, so calls that have come due are done
    // before the next check.
    void pass(std::chrono::milliseconds d)
    {
        clock.advance(d);
        QCoreApplication::processEvents();
    }
    void pressButton()
    {
        QTest::mouseClick(panel.PackButton(), Qt::LeftButton, {}, panel.PackButton()->rect().center());
    }

    // The panel takes the clock at construction, so the clock must be declared first; it then also
    // outlives the panel.
    ManualClock clock;
    PackPanel panel{nullptr, clock};
};

TEST_F(PackPanelTest, CountLineAndProgramsInListOrder)
{
    EXPECT_TRUE(panel.ProgCountLabel()->Caption().isEmpty());
    struct Case {
        int count;
        const char* caption;
    };
    for (const Case& c : {Case{0, "0 Programs"}, Case{1, "1 Programs"}, Case{7, "7 Programs"}}) {
        const auto list = programs(c.count);
        panel.SetList(list);
        EXPECT_EQ(panel.ProgCountLabel()->Caption(), c.caption);
        EXPECT_EQ(panel.AllPrograms(), list);
    }
    // ClearAll empties the programs only; the count line keeps its last caption until the next
    // filling.
    panel.ClearAll();
    EXPECT_TRUE(panel.AllPrograms().isEmpty());
    EXPECT_EQ(panel.ProgCountLabel()->Caption(), "7 Programs");

    // Text rows are counted like programs but carry none, so AllPrograms stays empty.
    panel.SetLists({{"a", "00:01:00"}, {"b", "00:02:00"}});
    EXPECT_EQ(panel.ProgCountLabel()->Caption(), "2 Programs");
    EXPECT_TRUE(panel.AllPrograms().isEmpty());
}

TEST_F(PackPanelTest, SelectionsOfTheGridReachTheOwner)
{
    const auto list = programs(7);
    panel.SetList(list);
    panel.show();
    QSignalSpy selections(&panel, &PackPanel::ItemSelectionChanged);
    // Row 1, column 0 is item 14 and holds program 5. Item 17 is three places further, past the
    // last of the seven programs.
    libtest::click(*panel.PackControl1()->List(), 1, 0);
    ASSERT_EQ(selections.count(), 1);
    EXPECT_EQ(selections.takeFirst(), (QVariantList{14, true}));
    EXPECT_EQ(panel.ProgramAtIndex(14), list[5]);
    EXPECT_EQ(panel.ProgramAtIndex(17), nullptr);
    panel.ClearSelection();
    ASSERT_EQ(selections.count(), 1);
    EXPECT_EQ(selections.takeFirst(), (QVariantList{-1, false}));
}

TEST_F(PackPanelTest, InstallButtonIsFittedAndCentred)
{
    RoundButton& button = *panel.PackButton();
    EXPECT_EQ(button.Caption(), "Pack");
    EXPECT_FALSE(button.Enabled());
    EXPECT_EQ(button.geometry(), QRect(200, 0, 285, 36));

    panel.show(); // opens the panel
    EXPECT_EQ(button.Caption(), "Install Quick Pack");
    EXPECT_EQ(button.FontName(), "Open Sans Bold");
    EXPECT_EQ(button.FontNameProgress(), "Open Sans");
    EXPECT_EQ(panel.ProgCountLabel()->FontName(), "Open Sans Bold");
    EXPECT_FALSE(button.Enabled());
    EXPECT_EQ(button.x(), PackPanel::ButtonLeft(684, button.width()));
    EXPECT_EQ(button.height(), 36);

    // Opening fitted the button to its caption, so a known width is set before fixed positions are
    // checked. The left edge is half the spare width, rounded down: (1000 - 285) / 2 = 357, and
    // (684 - 285) / 2 = 199.
    button.resize(285, 36);
    struct Case {
        int panelWidth;
        int left;
    };
    for (const Case& c : {Case{1000, 357}, Case{684, 199}, Case{685, 200}}) {
        panel.resize(c.panelWidth, 192);
        EXPECT_EQ(button.x(), c.left) << c.panelWidth;
        EXPECT_EQ(button.y(), 0);
        // The grid and the count line leave 18 pixels on the left and 20 on the right, hence the
        // 38.
        EXPECT_EQ(panel.PackControl1()->geometry(), QRect(18, 82, c.panelWidth - 38, 100));
        EXPECT_EQ(panel.ProgCountLabel()->geometry(), QRect(18, 41, c.panelWidth - 38, 29));
        EXPECT_EQ(panel.BackgroundCanvas()->geometry(), QRect(0, 0, c.panelWidth, 192));
    }
}

TEST_F(PackPanelTest, OnlyAnEnabledPlainButtonAsksForTheInstall)
{
    panel.show();
    QSignalSpy install(&panel, &PackPanel::PackDefaultsToVorel);
    RoundButton& button = *panel.PackButton();
    pressButton();
    EXPECT_EQ(install.count(), 0); // disabled as created

    button.SetEnabled(true);
    pressButton();
    EXPECT_EQ(install.count(), 1);

    // The button is still enabled here, so it is the progress mode alone that stops the signal.
    button.SetMode(RoundButton::ModeProgress);
    pressButton();
    EXPECT_EQ(install.count(), 1);
}

TEST_F(PackPanelTest, ProgressThenPlainModeAfter400Milliseconds)
{
    RoundButton& button = *panel.PackButton();
    button.SetMode(RoundButton::ModeProgress);
    panel.MaxValue = 4;
    // 1 of 4 gives 25 percent and puts no call on the clock.
    panel.SetCurrentValue(1);
    EXPECT_EQ(button.Percentage(), 25);
    EXPECT_TRUE(button.ShownText().endsWith(" 25%"));
    EXPECT_EQ(clock.pendingCalls(), 0);

    // Reaching 100 starts the wait of 400 milliseconds; at 399 the button still shows progress.
    // The reset clears the percentage, MaxValue and the current value together.
    panel.SetCurrentValue(4);
    EXPECT_EQ(button.Percentage(), 100);
    pass(399ms);
    EXPECT_EQ(button.Mode(), RoundButton::ModeProgress);
    pass(1ms);
    EXPECT_EQ(button.Mode(), RoundButton::ModeButton);
    EXPECT_EQ(button.Percentage(), 0);
    EXPECT_EQ(panel.MaxValue, 0);
    EXPECT_EQ(panel.CurrentValue(), 0);

    // The division comes first: 97 of 97 stays just below 100 percent.
    button.SetMode(RoundButton::ModeProgress);
    panel.MaxValue = 97;
    panel.SetCurrentValue(97);
    EXPECT_LT(button.Percentage(), 100);
    EXPECT_EQ(clock.pendingCalls(), 0);

    // No reset is pending below 100, so the button would stay in progress mode; ResetPackButton
    // ends it at once, without the clock.
    panel.ResetPackButton();
    EXPECT_EQ(button.Mode(), RoundButton::ModeButton);
    EXPECT_EQ(panel.CurrentValue(), 0);
}

TEST_F(PackPanelTest, NothingToCountEndsLikeAFinishedRun)
{
    RoundButton& button = *panel.PackButton();
    for (qint64 value : {0, 3}) {
        button.SetMode(RoundButton::ModeProgress);
        // A maximum of 0 counts as 100 percent for the values 0 and 3 alike, and the same reset
        // follows after 400 milliseconds.
        panel.MaxValue = 0;
        panel.SetCurrentValue(value);
        EXPECT_EQ(button.Percentage(), 100) << value;
        EXPECT_TRUE(button.ShownText().endsWith(" 100%"));
        pass(400ms);
        EXPECT_EQ(button.Mode(), RoundButton::ModeButton) << value;
        EXPECT_EQ(panel.CurrentValue(), 0);
    }
}

TEST_F(PackPanelTest, OwnerPaintsEveryBackgroundInBothAppearances)
{
    panel.SetList(programs(7));
    panel.show();
    panel.PackButton()->SetEnabled(true);
    const QColor ground(0xF0, 0xE8, 0xFF), groundDM(0x20, 0x10, 0x30);
    // Only lower limits are checked for these counters, as a widget may be painted more than once
    // per picture.
    int background = 0, button = 0, label = 0, grid = 0;
    QObject::connect(&panel, &PackPanel::PaintBackground, [&](QPainter& g) {
        ++background;
        g.fillRect(QRect(0, 0, 2000, 400),
                   Appearance::isDark() ? groundDM : ground);
    });
    QObject::connect(&panel, &PackPanel::PaintButtonBackground, [&](QPainter&) { ++button; });
    QObject::connect(&panel, &PackPanel::PaintLabelBackground, [&](QPainter&) { ++label; });
    QObject::connect(&panel, &PackPanel::PaintPackControlBackground, [&](QPainter&) { ++grid; });

    for (const vtest::Shot& shot : vtest::renderShots(panel, "pack-panel")) {
        SCOPED_TRACE(testing::Message() << (shot.dark ? "dark@" : "light@") << shot.ratio);
        const QColor owners = shot.dark ? groundDM : ground;
        EXPECT_EQ(vtest::probe(shot.image, {8, 60}), owners);   // beside the count line
        EXPECT_EQ(vtest::probe(shot.image, {8, 150}), owners);  // beside the grid
        EXPECT_EQ(vtest::probe(shot.image, {100, 18}), owners); // beside the button
        EXPECT_EQ(vtest::probe(shot.image, {40, 176}), PackControl::CellFill(false, shot.dark)); // the grid's card
        // The button's body and the caption of the count line.
        EXPECT_NE(vtest::probe(shot.image, {342, 33}), owners);
        // The caption is centred: its colour must turn up in the middle of the count line and be
        // missing at its left end.
        EXPECT_TRUE(libtest::hasColour(shot.image, QRectF(250, 45, 180, 20), QColor(0xAB, 0x53, 0xD1), 8));
        EXPECT_FALSE(libtest::hasColour(shot.image, QRectF(18, 45, 150, 20), QColor(0xAB, 0x53, 0xD1), 8));
    }
    EXPECT_GE(background, 4);
    EXPECT_GE(button, 4);
    EXPECT_GE(label, 4);
    EXPECT_GE(grid, 4);
}

} // namespace
