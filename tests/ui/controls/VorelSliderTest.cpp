/*
 * Checks how VorelSlider turns pointer positions and assignments into a value and how that value
 * is painted. An assigned number passes the ModifyValue handlers, then the bounds, and raises
 * ValueChanged only if the stored value changes; Live decides whether presses and drags assign too
 * or just a release. The fixture's slider is 220 by 20 with the default range 0 to 1 and value
 * 0.5, which the knob test relies on for the knob's place. Painted colours are probed at single
 * points and compared with gradients computed over the whole widget.
 */
#include "ui/controls/VorelSlider.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ControlProbes.h"
#include "Screenshot.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

const QColor kLeft(0x86, 0x71, 0xE8);
const QColor kRight(0xE0, 0x6C, 0xE0);
const QColor kLeftDM(0x63, 0x32, 0xA5);
const QColor kRightDM(0x8C, 0x31, 0x8B);
const QColor kGrey(0x80, 0x80, 0x80);

class VorelSliderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        slider.resize(220, 20);
        slider.SetLeftColor(kLeft);
        slider.SetRightColor(kRight);
        slider.SetLeftColorDM(kLeftDM);
        slider.SetRightColorDM(kRightDM);
        slider.SetFontSize(11);
        QObject::connect(&slider, &VorelSlider::ValueChanged, [this] { ++changes; });
    }
    void TearDown() override { Appearance::setOverride(std::nullopt); }

    void press(int x) { QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(x, 10)); }
    // A move has no button of its own, so the held left button goes in the buttons argument;
    // without it the event would look like a hover.
    void drag(int x, int y = 10)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), slider.mapToGlobal(QPointF(x, y)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(&slider, &move);
    }
    void release(int x, int y = 10) { QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(x, y)); }

    VorelSlider slider;
    int changes = 0;
};

TEST_F(VorelSliderTest, PositionMapsToTheRangeBetweenFourAndWidthMinusHeightPlusFour)
{
    // The travel is width minus height, 200, starting at x 4: 54 gives (54 - 4) / 200 = 0.25, and
    // anything before 4 or past 204 is clamped to a bound.
    const struct { double x, value; } cases[] = {
        {-50, 0}, {0, 0}, {4, 0}, {54, 0.25}, {104, 0.5}, {204, 1}, {205, 1}, {1000, 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(slider.XPosToValue(c.x), c.value) << c.x;
    slider.SetMinValue(1);
    slider.SetMaxValue(100);
    // Half of the travel on a range of 1 to 100: 1 + 0.5 * 99 = 50.5.
    EXPECT_DOUBLE_EQ(slider.XPosToValue(104), 50.5);
    EXPECT_EQ(slider.Value(), 0.5); // it changes nothing
    slider.resize(20, 20);          // no travel at all: the lower bound
    // Width equals height, so the plain formula would divide 0 by 0.
    EXPECT_DOUBLE_EQ(slider.XPosToValue(4), 1);
}

TEST_F(VorelSliderTest, AssignmentModifiesClampsAndReportsOnlyChanges)
{
    std::vector<double> seen;
    // The handler gets the value by reference and may replace it, here rounding to one decimal:
    // 0.44 becomes 0.4 before it is stored.
    QObject::connect(&slider, &VorelSlider::ModifyValue, [&](double& v) {
        seen.push_back(v);
        v = std::round(v * 10) / 10;
    });
    slider.SetValue(0.44);
    EXPECT_EQ(slider.Value(), 0.4);
    EXPECT_EQ(changes, 1);
    slider.SetValue(0.4); // the same value again: nothing raised
    EXPECT_EQ(changes, 1);
    slider.SetValue(7);
    slider.SetValue(-3);
    EXPECT_EQ(seen, (std::vector<double>{0.44, 0.4, 7, -3})); // seen before clamping
    EXPECT_EQ(slider.Value(), 0);
    EXPECT_EQ(changes, 3);

    // New bounds leave the stored value alone until the next assignment.
    slider.SetMinValue(5);
    slider.SetMaxValue(2); // crossed bounds: the lower one wins
    EXPECT_EQ(slider.Value(), 0);
    // 3 lies above the upper bound 2 and below the lower bound 5; the result is 5.
    slider.SetValue(3);
    EXPECT_EQ(slider.Value(), 5);
}

TEST_F(VorelSliderTest, PointerMovesTheValueOnlyAsLiveAllows)
{
    // Not live: press and drag change nothing, a release inside assigns.
    press(154);
    drag(54);
    EXPECT_EQ(changes, 0);
    release(54);
    EXPECT_DOUBLE_EQ(slider.Value(), 0.25);
    press(104);
    release(221); // outside
    EXPECT_DOUBLE_EQ(slider.Value(), 0.25);
    press(104);
    // x 220 lies past the end of the travel at 204, so the value is the upper bound.
    release(220, 20); // the right and bottom edges count as inside
    EXPECT_DOUBLE_EQ(slider.Value(), 1);

    // Live: the press assigns, drags inside assign, drags outside are ignored.
    slider.Live = true;
    press(54);
    EXPECT_DOUBLE_EQ(slider.Value(), 0.25);
    drag(104);
    EXPECT_DOUBLE_EQ(slider.Value(), 0.5);
    // x 300 is outside the widget and y 21 is below its edge at 20. Neither is clamped to the
    // nearest value, so a fast drag past the end leaves the last value reached inside.
    drag(300);
    drag(154, 21);
    EXPECT_DOUBLE_EQ(slider.Value(), 0.5); // left short of the end
    const int before = changes;
    release(104);
    EXPECT_EQ(changes, before); // the same value: nothing raised

    // Disabled: the press is refused, so nothing follows it.
    slider.SetEnabled(false);
    press(54);
    drag(154);
    release(154);
    EXPECT_DOUBLE_EQ(slider.Value(), 0.5);
    slider.SetValue(0.75); // code still assigns
    EXPECT_DOUBLE_EQ(slider.Value(), 0.75);
    EXPECT_EQ(changes, before + 1);
}

TEST_F(VorelSliderTest, KnobRimAndTrackMatchTheirColours)
{
    slider.SetFontSize(1); // keep the value text from covering the knob
    const QSizeF size(220, 20);
    for (bool dark : {false, true}) {
        for (qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + " ratio " + std::to_string(ratio));
            const QImage image = vtest::renderWidget(slider, dark, ratio);
            // With Value 0.5 the knob covers x 100 to 116.
            const QColor knob = dark ? QColor(0x55, 0x55, 0x55) : QColor(0xC0, 0xC0, 0xC0);
            // Right at the knob's edge the pixel may mix in some track colour, hence the wider
            // tolerance than at 101 and 115.
            EXPECT_TRUE(ctest::near(vtest::probe(image, {100.4, 10.5}), knob, 30));
            EXPECT_TRUE(ctest::near(vtest::probe(image, {101, 10.5}), knob));
            EXPECT_TRUE(ctest::near(vtest::probe(image, {115, 10.5}), knob));
            EXPECT_FALSE(ctest::near(vtest::probe(image, {99.5, 10.5}), knob, 20));
            EXPECT_FALSE(ctest::near(vtest::probe(image, {116.5, 10.5}), knob, 20));
            // The inner track takes the other appearance's pair...
            const QPointF track(60, 16);
            EXPECT_TRUE(ctest::near(vtest::probe(image, track),
                                    dark ? ctest::diagonal(kLeft, kRight, size, track)
                                         : ctest::diagonal(kLeftDM, kRightDM, size, track)));
            EXPECT_TRUE(ctest::near(vtest::probe(image, {98, 16}), ctest::diagonal(dark ? kLeft : kLeftDM,
                                                                                  dark ? kRight : kRightDM, size,
                                                                                  {98, 16})));
            // ...and the rim (the last row, below the track) the own pair.
            const QPointF rim(160, 19.75);
            EXPECT_TRUE(ctest::near(vtest::probe(image, rim),
                                    dark ? ctest::diagonal(kLeftDM, kRightDM, size, rim)
                                         : ctest::diagonal(kLeft, kRight, size, rim)));
        }
    }
    EXPECT_EQ(slider.ValueText(), "0.5");

    // Disabled: grey rim and track, no knob.
    slider.SetEnabled(false);
    for (bool dark : {false, true}) {
        const QImage image = vtest::renderWidget(slider, dark, 2);
        // Disabled keeps the swap of track and rim: the grey the rim starts from in light, 0xAA,
        // starts the track in dark, and 0x55 the other way round.
        const QColor trackStart = dark ? QColor(0xAA, 0xAA, 0xAA) : QColor(0x55, 0x55, 0x55);
        const QColor rimStart = dark ? QColor(0x55, 0x55, 0x55) : QColor(0xAA, 0xAA, 0xAA);
        // x 108 is the middle of where the knob stood at 0.5, so finding the track's grey there
        // shows that the knob isn't painted.
        for (double x : {60.0, 108.0})
            EXPECT_TRUE(ctest::near(vtest::probe(image, {x, 16}), ctest::diagonal(trackStart, kGrey, size, {x, 16})));
        EXPECT_TRUE(ctest::near(vtest::probe(image, {160, 19.75}),
                                ctest::diagonal(rimStart, kGrey, size, {160, 19.75})));
    }
}

TEST_F(VorelSliderTest, PreferencesSliderKnobReachesWidthMinus23)
{
    slider.resize(242, 21);
    slider.SetMinValue(1);
    slider.SetMaxValue(100);
    slider.SetValue(100);
    slider.SetFontSize(1);
    EXPECT_EQ(slider.CircleSize(), 5);
    const QColor knob(0xC0, 0xC0, 0xC0);
    for (qreal ratio : {1.0, 2.0}) {
        const QImage image = vtest::renderWidget(slider, false, ratio);
        // The knob is 18.5 wide from x 219.
        EXPECT_TRUE(ctest::near(vtest::probe(image, {220, 11}), knob));
        // The knob ends at 219 + 18.5 = 237.5, so 236.6 is still on it, while 218.5 lies just
        // before its start, 242 - 23 = 219.
        EXPECT_TRUE(ctest::near(vtest::probe(image, {236.6, 11}), knob));
        EXPECT_FALSE(ctest::near(vtest::probe(image, {218.5, 11}), knob, 20));
    }
    slider.SetValue(1);
    EXPECT_TRUE(ctest::near(vtest::probe(vtest::renderWidget(slider, false, 1), {2, 11}), knob));

    // A range of nothing paints the knob at the start instead of nowhere.
    slider.SetMaxValue(1);
    // With both bounds at 1 the value's share of the range would be 0 divided by 0; it has to come
    // out as the start.
    slider.SetValue(1);
    EXPECT_TRUE(ctest::near(vtest::probe(vtest::renderWidget(slider, false, 2), {2, 11}), knob));
}

TEST_F(VorelSliderTest, GradientsAreRebuiltOnlyForAppearanceEnabledOrSize)
{
    QImage image(220, 20, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        QPainter g(&image);
        slider.Paint(g);
    };
    Appearance::setOverride(false);
    paint();
    EXPECT_EQ(slider.GradientBuilds(), 1);
    slider.SetValue(0.9);
    slider.SetLeftColor(Qt::red); // shows only from the next rebuild on
    paint();
    EXPECT_EQ(slider.GradientBuilds(), 1);
    Appearance::setOverride(true);
    paint();
    EXPECT_EQ(slider.GradientBuilds(), 2);
    slider.SetEnabled(false);
    paint();
    EXPECT_EQ(slider.GradientBuilds(), 3);
    slider.resize(200, 20);
    paint();
    paint();
    // The second paint at the new size reuses what the first one built.
    EXPECT_EQ(slider.GradientBuilds(), 4);
}

TEST_F(VorelSliderTest, PaintBackgroundComesFirstAndResizeFitsTheCaptions)
{
    int backgrounds = 0;
    QObject::connect(&slider, &VorelSlider::PaintBackground, [&](QPainter& g) {
        ++backgrounds;
        // Fills the whole widget, so whatever green is left must lie where the slider paints
        // nothing; a background drawn last would hide the slider instead.
        g.fillRect(QRect(0, 0, 220, 20), Qt::green);
    });
    const QImage image = vtest::renderWidget(slider, false, 1);
    EXPECT_EQ(backgrounds, 1);
    EXPECT_EQ(vtest::probe(image, {0.5, 0.5}), QColor(Qt::green)); // the corner outside the pill

    slider.SetCaption("Brightness");
    slider.SetFontName("Open Sans");
    slider.TextIndent = 10;
    EXPECT_EQ(slider.CaptionDisabled(), "Brightness");
    slider.Resize();
    const double wc = ControlPaint::TextWidth(ControlPaint::Font("Open Sans", 11), "Brightness");
    // 15 beside the caption and two indents of 10, so the width is wc + 35 cut to a whole number.
    EXPECT_EQ(slider.width(), int(5 + 2.5 * 4 + wc + 20));
    EXPECT_EQ(slider.height(), 20);
}

TEST_F(VorelSliderTest, Screenshots)
{
    ctest::Backdrop panel;
    panel.resize(262, 70);
    // Here live means just enabled: neither slider sets Live, so the field keeps its default.
    auto* live = new VorelSlider(&panel);
    auto* off = new VorelSlider(&panel);
    for (VorelSlider* s : {live, off}) {
        s->setGeometry(10, 10, 242, 21);
        s->SetMinValue(1);
        s->SetMaxValue(100);
        s->SetFontSize(11);
        s->SetLeftColor(kLeft);
        s->SetRightColor(kRight);
        s->SetLeftColorDM(kLeftDM);
        s->SetRightColorDM(kRightDM);
        s->SetValue(63);
    }
    off->move(10, 40);
    off->SetEnabled(false);
    // The preferences' slider at 63 of 1 to 100, live above and disabled
    // below: the knob (its top, above the value text) only on the live one,
    // each track in its own colours.
    const QSizeF size(242, 21);
    // 63 is (63 - 1) / 99, about 0.63 of the range, which puts the knob's middle near x 146.5. y
    // 3.5 is above the text in font size 11, and x 60 is clear of both knob and text.
    const QPointF knobTop(146.5, 3.5), track(60, 16);
    for (const vtest::Shot& shot : vtest::renderShots(panel, "vorel-slider")) {
        SCOPED_TRACE(std::string(shot.dark ? "dark" : "light") + " ratio " + std::to_string(shot.ratio));
        const QColor knob = shot.dark ? QColor(0x55, 0x55, 0x55) : QColor(0xC0, 0xC0, 0xC0);
        // Top left corners of the two sliders, to turn a point inside a slider into one on the
        // panel; this live hides the pointer above.
        const QPointF live(10, 10), disabled(10, 40);
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, live + knobTop), knob));
        EXPECT_FALSE(ctest::near(vtest::probe(shot.image, disabled + knobTop), knob, 20));
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, live + track),
                                shot.dark ? ctest::diagonal(kLeft, kRight, size, track)
                                          : ctest::diagonal(kLeftDM, kRightDM, size, track)));
        const QColor greyStart = shot.dark ? QColor(0xAA, 0xAA, 0xAA) : QColor(0x55, 0x55, 0x55);
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, disabled + track),
                                ctest::diagonal(greyStart, kGrey, size, track)));
    }
}

} // namespace
