/*
 * Drives a VorelCheckbox through assignments, mouse clicks and direct painting, and compares the
 * signals, sizes and pixels that come out with worked values. The fixture gives the box different
 * fills for off and on in light and dark, and records the value at each ValueChanged, so the tests
 * can check the order of signals as well as their absence. Where an expected colour itself depends
 * on the appearance, the override is set again before the colour is looked up. TearDown drops the
 * override, which would otherwise carry over into the next test.
 */
#include "ui/controls/VorelCheckbox.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ControlProbes.h"
#include "ui/controls/DazurevoColors.h"
#include "Screenshot.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QColor kLeft(0x86, 0x71, 0xE8);
const QColor kRight(0xE0, 0x6C, 0xE0);
const QColor kLeftDM(0x63, 0x32, 0xA5);
const QColor kRightDM(0xE0, 0x6C, 0xE0);
const QColor kOn(0xD7, 0x64, 0xD4);
const QColor kOnDM(0x3F, 0x13, 0x39);
const QColor kOff(0x20, 0x40, 0x60);
const QColor kOffDM(0x60, 0x40, 0x20);
const QColor kText(0xAB, 0x53, 0xD1);
const QColor kTextDM(0xA5, 0x40, 0xFF);

class VorelCheckboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.resize(404, 20);
        box.SetLeftColor(kLeft);
        box.SetRightColor(kRight);
        box.SetLeftColorDM(kLeftDM);
        box.SetRightColorDM(kRightDM);
        box.SetBoxBackgroundColor(kOff);
        box.SetBoxBackgroundColorDM(kOffDM);
        box.SetBoxBackgroundColorSelected(kOn);
        box.SetBoxBackgroundColorSelectedDM(kOnDM);
        box.SetTextColor(kText);
        box.SetTextColorDM(kTextDM);
        box.SetTextColorDisabled(QColor(0x18, 0x81, 0x00));
        box.SetTextColorDisabledDM(QColor(0x8D, 0xDB, 0x89));
        box.SetFontName("Open Sans");
        box.SetFontSize(15);
        box.TextIndent = 15;
        box.SetCaption("Work offline");
        // The handler reads the value back from the box, so a wrong entry in seen would also
        // reveal a signal sent before the new value is stored.
        QObject::connect(&box, &VorelCheckbox::ValueChanged, [this] { seen.push_back(box.Value()); });
    }
    void TearDown() override { Appearance::setOverride(std::nullopt); }

    // Presses at (5, 5), inside the box, whatever at is, so the release point alone decides
    // whether the value flips.
    void click(QPoint at)
    {
        QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(&box, Qt::LeftButton, {}, at);
    }

    VorelCheckbox box;
    std::vector<bool> seen;
};

TEST_F(VorelCheckboxTest, EveryAssignmentRaisesValueChanged)
{
    box.SetValue(true);
    box.SetValue(true);
    box.SetValue(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
}

TEST_F(VorelCheckboxTest, ReleaseInsideIncludingTheEdgesToggles)
{
    // The widget is 404 by 20, and the far edges count as inside: x 404 and y 20 toggle although
    // the last pixel is (403, 19), while 405 and 21 do not. Four of the eight releases toggle, so
    // the value ends at false again with four signals.
    const struct { QPoint at; bool toggles; } cases[] = {
        {{404, 20}, true}, {{404, 0}, true}, {{0, 20}, true}, {{200, 10}, true},
        {{-1, 10}, false}, {{10, -1}, false}, {{405, 10}, false}, {{10, 21}, false},
    };
    for (const auto& c : cases) {
        const bool before = box.Value();
        click(c.at);
        EXPECT_EQ(box.Value(), c.toggles ? !before : before) << c.at.x() << "," << c.at.y();
    }
    EXPECT_EQ(seen.size(), 4u);

    // Disabled: the press is still taken, the release changes nothing.
    box.SetEnabled(false);
    // Sent by hand because the test has to read the accepted flag afterwards; QTest::mousePress
    // builds an event of its own that the caller can't see.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), box.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(&box, &press);
    EXPECT_TRUE(press.isAccepted());
    QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(seen.size(), 4u);
    box.SetValue(true); // code still assigns
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(VorelCheckboxTest, CaptionDisabledFallsBackToCaption)
{
    // The disabled caption belongs to the unchecked state, not to SetEnabled: with Value false
    // ShownCaption returns CaptionDisabled, with true it returns Caption. Until a caption of its
    // own is set, CaptionDisabled returns Caption, so both states read the same.
    EXPECT_EQ(box.CaptionDisabled(), "Work offline");
    EXPECT_EQ(box.ShownCaption(), "Work offline");
    box.SetCaptionDisabled("Online");
    EXPECT_EQ(box.ShownCaption(), "Online");
    box.SetValue(true);
    EXPECT_EQ(box.ShownCaption(), "Work offline");
}

TEST_F(VorelCheckboxTest, BoxOutlineTickAndCaptionPlacement)
{
    box.resize(404, 40); // taller than the caption: it still sits at the top
    // Three full block characters give solid areas of text colour, so a single probe can hit the
    // caption without depending on a letter's shape.
    box.SetCaption(QString(3, QChar(0x2588)));
    const QSizeF square(40, 40);
    for (bool dark : {false, true}) {
        for (qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + " ratio " + std::to_string(ratio));
            box.SetValue(false);
            QImage image = vtest::renderWidget(box, dark, ratio);
            EXPECT_TRUE(ctest::near(vtest::probe(image, {20, 20}), dark ? kOffDM : kOff));
            // The 2-wide outline inside the box, in the diagonal gradient.
            for (QPointF p : {QPointF(0.5, 20), QPointF(39.5, 20), QPointF(20, 0.5), QPointF(20, 39.5)})
                EXPECT_TRUE(ctest::near(vtest::probe(image, p),
                                        ctest::diagonal(dark ? kLeftDM : kLeft, dark ? kRightDM : kRight, square, p),
                                        4))
                    << p.x() << "," << p.y();
            // Caption baseline at 0.75 of the line height from the top.
            const double lineHeight = ControlPaint::LineHeight(ControlPaint::Font("Open Sans", 15));
            // 40 is the box's side and 15 the indent; 3 more to the right and 3 above the baseline
            // lands inside the first block.
            const QPointF text(40 + 15 + 3, 0.75 * lineHeight - 3);
            EXPECT_TRUE(ctest::near(vtest::probe(image, text), dark ? kTextDM : kText));
            EXPECT_FALSE(ctest::near(vtest::probe(image, {text.x(), 30}), dark ? kTextDM : kText, 40));

            box.SetValue(true);
            image = vtest::renderWidget(box, dark, ratio);
            EXPECT_TRUE(ctest::near(vtest::probe(image, {8, 8}), dark ? kOnDM : kOn));
            // The tick: strokes from (6, h/2) to (h/2, h - 6) and on to (h, 1),
            // in the text colour over the box fill.
            Appearance::setOverride(dark);
            const QColor tick = ControlPaint::SystemTextColor();
            const QColor fill = dark ? kOnDM : kOn;
            // Source-over blending of one channel, since the tick's colour may be translucent.
            // Adding 0.5 before the cut to int rounds: a 0 over b 100 at alpha 0.25 gives 75.5,
            // cut to 75.
            auto over = [&](int a, int b) { return int(a * tick.alphaF() + b * (1 - tick.alphaF()) + 0.5); };
            const QColor ticked(over(tick.red(), fill.red()), over(tick.green(), fill.green()),
                                over(tick.blue(), fill.blue()));
            // With h 40 these are the midpoints of the two strokes: (6, 20) to (20, 34) gives (13,
            // 27), and (20, 34) to (40, 1) gives (30, 17.5).
            for (QPointF p : {QPointF(13, 27), QPointF(30, 17.5)})
                EXPECT_TRUE(ctest::near(vtest::probe(image, p), ticked, 6)) << p.x() << "," << p.y();
        }
    }
}

TEST_F(VorelCheckboxTest, DisabledBoxIsGreyWhateverItsColours)
{
    box.SetEnabled(false);
    box.SetValue(false);
    const QSizeF square(20, 20);
    for (bool dark : {false, true}) {
        const QImage image = vtest::renderWidget(box, dark, 2);
        Appearance::setOverride(dark);
        EXPECT_TRUE(ctest::near(vtest::probe(image, {10, 10}), DazurevoColors::SystemAware::BackgroundControlDisabled()));
        const QColor start = dark ? QColor(0x55, 0x55, 0x55) : QColor(0xAA, 0xAA, 0xAA);
        EXPECT_TRUE(ctest::near(vtest::probe(image, {0.5, 10}),
                                ctest::diagonal(start, QColor(0x80, 0x80, 0x80), square, {0.5, 10}), 4));
    }
}

TEST_F(VorelCheckboxTest, GradientIsRebuiltOnlyForAppearanceEnabledOrSize)
{
    QImage image(404, 20, QImage::Format_ARGB32_Premultiplied);
    // Calls Paint directly, so no window or paint event decides how often it runs. The painter has
    // to end before the next one begins on the same image, which the lambda's scope sees to.
    auto paint = [&] {
        QPainter g(&image);
        box.Paint(g);
    };
    Appearance::setOverride(false);
    paint();
    box.SetValue(true);
    box.SetCaption("Other");
    paint();
    EXPECT_EQ(box.GradientBuilds(), 1);
    Appearance::setOverride(true);
    paint();
    EXPECT_EQ(box.GradientBuilds(), 2);
    box.SetEnabled(false);
    paint();
    box.resize(300, 20);
    paint();
    EXPECT_EQ(box.GradientBuilds(), 4);
}

TEST_F(VorelCheckboxTest, ResizeCountsTheBoxOnlyForTheOnCaption)
{
    box.move(3, 80);
    box.Resize();
    const double wc = ControlPaint::TextWidth(ControlPaint::Font("Open Sans", 15), "Work offline");
    const double wd = ControlPaint::TextWidth(ControlPaint::Font("System", 15), "Work offline");
    // The on caption needs its width plus two indents of 15 and another 15 for the box, hence wc +
    // 45; the off caption gets the indents alone, wd + 30. The larger one wins, cut to a whole
    // number. By the fallback both are the same text, but the off one is measured in the font
    // System.
    EXPECT_EQ(box.width(), int(std::max(wc + 45, wd + 30)));
    EXPECT_EQ(box.height(), 20);
    EXPECT_EQ(box.pos(), QPoint(3, 80));

    box.resize(10, 12); // CircleSize is not clamped: -4
    EXPECT_EQ(box.CircleSize(), -4);
    box.SetFontNameDisabled("Open Sans");
    box.Resize();
    // Both captions now have the same font and width. With the negative CircleSize the box's share
    // no longer adds to the on caption's width, so the off caption's wc + 30 is the larger.
    EXPECT_EQ(box.width(), int(wc + 30));
}

TEST_F(VorelCheckboxTest, Screenshots)
{
    ctest::Backdrop panel;
    panel.resize(260, 100);
    const char* captions[] = {"Use the system browser", "Work offline", "Sort the device's programs"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new VorelCheckbox(&panel);
        b->setGeometry(10, 10 + 30 * i, 240, 20);
        b->SetLeftColor(kLeft);
        b->SetRightColor(kRight);
        b->SetLeftColorDM(kLeftDM);
        b->SetRightColorDM(kRightDM);
        b->SetBoxBackgroundColor(DazurevoColors::fromRgbT(0, 0, 0, 255));
        b->SetBoxBackgroundColorDM(DazurevoColors::fromRgbT(0, 0, 0, 255));
        b->SetBoxBackgroundColorSelected(kOn);
        b->SetBoxBackgroundColorSelectedDM(kOnDM);
        b->SetTextColor(kText);
        b->SetTextColorDM(kTextDM);
        b->SetTextColorDisabled(QColor(0x18, 0x81, 0x00));
        b->SetTextColorDisabledDM(QColor(0x8D, 0xDB, 0x89));
        b->SetFontName("Open Sans");
        b->SetFontSize(15);
        b->TextIndent = 15;
        b->SetCaption(captions[i]);
        b->SetValue(i != 1);
        b->SetEnabled(i != 2);
    }
    // Checked, unchecked, checked but disabled: each box's fill and each
    // caption's colour as the three are seen side by side.
    const QColor disabledText[] = {QColor(0x18, 0x81, 0x00), QColor(0x8D, 0xDB, 0x89)};
    const QColor enabledText[] = {kText, kTextDM};
    for (const vtest::Shot& shot : vtest::renderShots(panel, "vorel-checkbox")) {
        SCOPED_TRACE(std::string(shot.dark ? "dark" : "light") + " ratio " + std::to_string(shot.ratio));
        const int dark = shot.dark ? 1 : 0;
        Appearance::setOverride(shot.dark);
        // (15, 14) is (5, 4) inside the first box: past the outline of 2 and above the tick, which
        // starts at (6, 10).
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {15, 14}), shot.dark ? kOnDM : kOn));
        // The unchecked box's fill is fully transparent: the window shows.
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {20, 50}),
                                shot.dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xEC, 0xEC, 0xEC)));
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {20, 74}),
                                DazurevoColors::SystemAware::BackgroundControlDisabled()));
        for (int row = 0; row < 3; ++row) {
            const QRectF caption(45, 10 + 30 * row, 200, 20);
            // Only the disabled row changes colour; the unchecked one keeps the enabled text
            // colour.
            const QColor& shown = row == 2 ? disabledText[dark] : enabledText[dark];
            const QColor& other = row == 2 ? enabledText[dark] : disabledText[dark];
            EXPECT_TRUE(ctest::anyNear(shot.image, caption, shown)) << row;
            EXPECT_FALSE(ctest::anyNear(shot.image, caption, other)) << row;
        }
    }
}

} // namespace
