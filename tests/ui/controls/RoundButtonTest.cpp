/*
 * Tests a pill-shaped button that paints a two-colour diagonal gradient under a gloss and can also
 * act as a progress bar. The painting tests set a state, render the button and compare probed
 * pixels with a gradient computed separately, mostly on the bottom row, where the gloss does not
 * reach. The input tests send mouse events or call Press() and count how often the handler ran.
 * The rest cover when setters repaint, how the width follows the text and which changes rebuild
 * the brushes. Appearance is forced through an override that outlives the button, so the fixture
 * clears it after each test.
 */
#include "ui/controls/RoundButton.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ControlProbes.h"
#include "ui/controls/DazurevoColors.h"
#include "Screenshot.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

// The light pair and the dark pair (DM) are far enough apart that a body painted from the wrong
// pair fails the colour comparison.
const QColor kLeft(0x86, 0x71, 0xE8);
const QColor kRight(0xE0, 0x6C, 0xE0);
const QColor kLeftDM(0x63, 0x32, 0xA5);
const QColor kRightDM(0x8C, 0x31, 0x8B);

// A 160 × 60 button with both colour pairs set and a handler that counts its calls.
class RoundButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        button.resize(160, 60);
        button.SetLeftColor(kLeft);
        button.SetRightColor(kRight);
        button.SetLeftColorDM(kLeftDM);
        button.SetRightColorDM(kRightDM);
        button.SetFontName("Open Sans Bold");
        button.SetFontSize(15);
        button.SetCaption("OK");
        // The handler also notes whether the button looks pressed while it runs, which cannot be
        // seen from outside once the call has returned.
        button.Pressed = [this] {
            ++presses;
            pressedDuringHandler = button.isPressed();
            return false;
        };
    }
    // Clearing the override here, not at the end of a test, covers tests that stop early at a
    // failed ASSERT.
    void TearDown() override { Appearance::setOverride(std::nullopt); }

    // The bottom pixel row lies outside the gloss, so it shows the body alone.
    QPointF bottom(double x) const { return {x, button.height() - 0.25}; }
    // The gradient is computed over the whole button and read at the same point that the image is
    // probed at.
    QColor bodyAt(const QColor& a, const QColor& b, double x) const
    {
        return ctest::diagonal(a, b, QSizeF(button.size()), bottom(x));
    }

    RoundButton button;
    int presses = 0;
    bool pressedDuringHandler = false;
};

// Drives the button through its looks and compares three points of the body in each. Disabled wins
// over hover and replaces the set colours with greys. Pressed builds on hover: the colours are
// first saturated by 20, then darkened by 20.
TEST_F(RoundButtonTest, BodyGradientRunsDiagonallyInEachLook)
{
    using DazurevoColors::Darken;
    using DazurevoColors::Saturate;
    const QColor grey(0x80, 0x80, 0x80);
    struct Case {
        const char* name;
        bool dark, enabled, hovered, pressed;
        QColor start, end;
    };
    const Case cases[] = {
        {"plain", false, true, false, false, kLeft, kRight},
        {"plain", true, true, false, false, kLeftDM, kRightDM},
        {"disabled", false, false, false, false, QColor(0xAA, 0xAA, 0xAA), grey},
        {"disabled", true, false, false, false, QColor(0x55, 0x55, 0x55), grey},
        // Hover and pressed looks come from the light pair in both appearances.
        {"hover", true, true, true, false, Saturate(kLeft, 20), Saturate(kRight, 20)},
        {"pressed", true, true, false, true, Darken(Saturate(kLeft, 20), 20), Darken(Saturate(kRight, 20), 20)},
        {"hover", false, false, true, false, QColor(0xAA, 0xAA, 0xAA), grey}, // no hover look when disabled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dark ? " dark" : " light"));
        button.SetEnabled(c.enabled);
        button.SetIsHovered(c.hovered);
        // The unpressed cases are pressed as well and then released outside at (-1, -1), which
        // ends the pressed look without running the handler. A disabled button refuses the press
        // from the start.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(80, 30));
        if (!c.pressed)
            QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-1, -1));
        button.SetIsHovered(c.hovered); // a release outside turns it off
        ASSERT_EQ(button.isPressed(), c.pressed);
        for (qreal ratio : {1.0, 2.0}) {
            const QImage image = vtest::renderWidget(button, c.dark, ratio);
            // The ends of a pill 60 high curve over 30 pixels, so its bottom edge is straight from
            // x 30 to 130. The probes at 31 and 129 lie just inside that stretch.
            for (double x : {31.0, 80.0, 129.0})
                EXPECT_TRUE(ctest::near(vtest::probe(image, bottom(x)), bodyAt(c.start, c.end, x)))
                    << "x " << x << " ratio " << ratio;
        }
        // The pressed case lets go here, after its renderings, so the next case starts from a
        // button that is up.
        if (c.pressed)
            QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-1, -1));
    }
    // A diagonal gradient, not a horizontal one: the bottom-left differs from
    // the colour a left-to-right gradient would have there.
    const QImage image = vtest::renderWidget(button, false, 1);
    EXPECT_FALSE(ctest::near(vtest::probe(image, bottom(31)), ctest::diagonal(kLeft, kRight, {160, 0}, {31, 0}), 4));
}

// Paints black in both colours, so that a pixel's brightness is the gloss alone. The transparency
// falls from 90 at stop 0 to 51 at stop 0.08; at 0.0375 it is about 72, and 255 - 72 gives the
// expected grey of 183.
TEST_F(RoundButtonTest, GlossBrightensTheTopAndCornersKeepTheBackground)
{
    button.SetLeftColor(Qt::black);
    button.SetRightColor(Qt::black);
    button.SetCaption("");
    QImage image(QSize(160, 60) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    {
        // The painter must have ended before the image is probed, hence the inner block.
        QPainter g(&image);
        // Painting straight onto a transparent image shows what the button leaves untouched; a
        // widget rendering could bring a background of its own.
        button.Paint(g);
    }
    // White over black: the gloss alpha is the grey level. At y 2.25 the
    // gradient (0 at the top, 1 at the bottom) stands at 0.0375, between the
    // stops 0 (transparency 0x5A) and 0.08 (0x33).
    EXPECT_TRUE(ctest::near(vtest::probe(image, {80, 2.25}), QColor(183, 183, 183), 3));
    // Below a quarter of the height it fades out.
    EXPECT_LT(vtest::probe(image, {80, 50}).red(), 30);
    // The corners outside the pill stay as the owner painted them.
    EXPECT_EQ(vtest::probe(image, {0.5, 0.5}).alpha(), 0);
    EXPECT_EQ(vtest::probe(image, {159.5, 59.5}).alpha(), 0);
}

// Text colour follows the appearance while the button is enabled, and is white when it is
// disabled. In progress mode the enabled state has no say, so the appearance's colour comes back.
TEST_F(RoundButtonTest, DisabledTextIsWhiteInBothAppearances)
{
    // A caption of full blocks makes a solid text area to probe.
    button.SetCaption(QString(3, QChar(0x2588)));
    button.SetFontName("System");
    button.SetFontSize(30);
    button.SetTextColor(QColor(0, 0, 255));
    button.SetTextColorDM(QColor(0, 255, 0));
    const QFont font = ControlPaint::Font("System", 30);
    // The centred text's baseline lies a quarter of the line height below the middle of the
    // button, which is at y 30.
    const double baseline = 30 + ControlPaint::LineHeight(font) / 4;
    struct Case { bool dark, enabled; int mode; QColor text; };
    const Case cases[] = {
        {false, true, 0, QColor(0, 0, 255)},   {true, true, 0, QColor(0, 255, 0)},
        {false, false, 0, QColor(255, 255, 255)}, {true, false, 0, QColor(255, 255, 255)}, // grey would vanish in the dark body
        {false, false, 1, QColor(0, 0, 255)},  {true, false, 1, QColor(0, 255, 0)}, // progress ignores Enabled
    };
    for (const Case& c : cases) {
        button.SetEnabled(c.enabled);
        // The mode comes before the percentage, because setting the mode resets the percentage to
        // 0.
        button.SetMode(RoundButton::Modes(c.mode));
        // The same three blocks are used in progress mode, so the probed character is a full block
        // there too, although a percentage follows it.
        button.SetProgressCaption(QString(3, QChar(0x2588)));
        // With a full bar the text stands on the coloured fill across its whole width.
        button.SetPercentage(100);
        // The middle of the three blocks, wherever the centred text begins.
        const double left = 80 - ControlPaint::TextWidth(font, button.ShownText()) / 2;
        // One and a half block widths from the left edge is the centre of the second block, and 8
        // above the baseline is well inside its height. The left edge comes from ShownText(),
        // which is longer in progress mode.
        const QPointF block(left + 1.5 * ControlPaint::TextWidth(font, QString(QChar(0x2588))), baseline - 8);
        for (qreal ratio : {1.0, 2.0})
            EXPECT_TRUE(ctest::near(vtest::probe(vtest::renderWidget(button, c.dark, ratio), block), c.text, 2))
                << c.dark << c.enabled << c.mode << " ratio " << ratio;
    }
}

TEST_F(RoundButtonTest, ProgressModeFillsUpToThePercentageEdge)
{
    const QColor grey(0x80, 0x80, 0x80);
    // A value other than 0, so that the reset by SetMode can be seen.
    button.SetPercentage(40);
    button.SetMode(RoundButton::ModeProgress);
    EXPECT_EQ(button.Percentage(), 0); // Mode resets the percentage
    button.SetProgressCaption("Load");
    EXPECT_EQ(button.ShownText(), "Load 0%");
    for (qreal ratio : {1.0, 2.0}) {
        // At 0 percent the track is grey right from the left end.
        const QImage empty = vtest::renderWidget(button, false, ratio);
        EXPECT_TRUE(ctest::near(vtest::probe(empty, bottom(31)), grey));
    }

    button.SetPercentage(25); // edge at 160 × 25 / 100 = 40
    for (qreal ratio : {1.0, 2.0}) {
        const QImage image = vtest::renderWidget(button, false, ratio);
        // 39.75 and 40.25 fall in neighbouring pixels at both ratios: 39 and 40 at ratio 1, 79 and
        // 80 at ratio 2. The expected colour is that of a gradient across the full button, so
        // filling uncovers the gradient and does not squeeze it into the filled part.
        EXPECT_TRUE(ctest::near(vtest::probe(image, bottom(39.75)), bodyAt(kLeft, kRight, 39.75)));
        EXPECT_TRUE(ctest::near(vtest::probe(image, bottom(40.25)), grey));
    }

    button.SetPercentage(250); // not clamped: the whole track is filled, the number shown as is
    EXPECT_EQ(button.Percentage(), 250);
    EXPECT_EQ(button.ShownText(), "Load 250%");
    EXPECT_TRUE(ctest::near(vtest::probe(vtest::renderWidget(button, false, 1), bottom(129)),
                            bodyAt(kLeft, kRight, 129)));

    button.SetProgressCaption("");
    button.SetPercentage(42.6);
    // Without a progress caption the ordinary caption takes its place, and 42.6 is rounded to 43.
    EXPECT_EQ(button.ShownText(), "OK 43%");
    button.SetCaption("");
    // With both captions empty the separating space remains.
    EXPECT_EQ(button.ShownText(), " 43%");

    // A percentage of a zero maximum paints like an empty bar.
    for (double odd : {std::nan(""), -double(INFINITY), -5.0}) {
        // NaN is what 0 / 0 gives, and it compares false with any bound. It has to end up as an
        // empty bar, as do negative values.
        button.SetPercentage(odd);
        EXPECT_TRUE(ctest::near(vtest::probe(vtest::renderWidget(button, false, 1), bottom(31)), grey)) << odd;
    }
    // Positive infinity behaves like a value above 100 and fills the track.
    button.SetPercentage(INFINITY);
    EXPECT_TRUE(ctest::near(vtest::probe(vtest::renderWidget(button, false, 1), bottom(129)),
                            bodyAt(kLeft, kRight, 129)));
}

// Pins three kinds of setter: the progress caption causes no repaint, the caption schedules one
// for the event loop, and the percentage paints before it returns. The last lets a long loop show
// its progress without going back to the event loop.
TEST_F(RoundButtonTest, SettersRepaintLaterPercentageAtOnceProgressCaptionNot)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Counts the paint events and returns false, so that they still reach the button.
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    button.show();
    // A window that is not exposed gets no paint events, so the counts would mean nothing before
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Uses up the repaints caused by showing the window before the counting starts.
    QApplication::processEvents();
    button.installEventFilter(&counter);

    button.SetProgressCaption("Deleting programs");
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    button.SetCaption("Later");
    EXPECT_EQ(counter.paints, 0); // scheduled, not painted yet
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    button.SetPercentage(30);
    EXPECT_EQ(counter.paints, 2); // painted before the setter returned
}

TEST_F(RoundButtonTest, MouseReleaseEdgesAreInside)
{
    button.SetIsHovered(true);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(button.isPressed());
    // The last pixel is (159, 59). A release at (160, 60) still counts as inside, because the far
    // edges belong to the button.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(160, 60));
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(button.isPressed());
    EXPECT_TRUE(button.isHovered());

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(-1, 30));
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(button.isHovered()); // a release outside ends the hover look

    // Presses are refused in progress mode and on a disabled button.
    for (bool progress : {true, false}) {
        button.SetMode(progress ? RoundButton::ModeProgress : RoundButton::ModeButton);
        // Progress mode is tried enabled and button mode disabled, so each round has a single
        // reason to refuse the press.
        button.SetEnabled(!progress ? false : true);
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_FALSE(button.isPressed());
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_EQ(presses, 1);
    }
    // The hover look still follows the mouse on a disabled button.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The loop ended with the button disabled and in button mode. sendEvent delivers at once, so
    // the hover state can be read right after it.
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isHovered());
}

TEST_F(RoundButtonTest, PressActsOnlyOnAnEnabledShownButton)
{
    button.show();
    button.Press();
    EXPECT_EQ(presses, 1);
    // The pressed look was on while the handler ran, and the next check shows it gone afterwards.
    EXPECT_TRUE(pressedDuringHandler);
    EXPECT_FALSE(button.isPressed());

    button.SetMode(RoundButton::ModeProgress); // the mode does not matter
    button.Press();
    EXPECT_EQ(presses, 2);

    // First shown but disabled, then enabled but hidden: each call is refused for one reason, and
    // the count stays at 2.
    button.SetEnabled(false);
    button.Press();
    button.SetEnabled(true);
    button.hide();
    button.Press();
    EXPECT_EQ(presses, 2);

    // What the handler throws reaches the caller; the pressed look ends.
    button.show();
    // The return type is spelled out because a lambda that just throws would be deduced as void,
    // which does not fit a handler returning bool.
    button.Pressed = []() -> bool { throw std::runtime_error("handler failed"); };
    EXPECT_THROW(button.Press(), std::runtime_error);
    EXPECT_FALSE(button.isPressed());
}

// Resize() sets the width to the wider of two texts, the caption and the progress caption with
// "100%", plus TextIndent on both sides, and drops the fraction. Height and position stay.
TEST_F(RoundButtonTest, ResizeFitsTheWiderTextAndTruncates)
{
    button.resize(10, 33);
    button.move(7, 9);
    button.SetProgressCaption("Loading");
    // The progress text is measured in the System font, the caption in the button's own font, both
    // at size 15.
    const double wp = ControlPaint::TextWidth(ControlPaint::Font("System", 15), "Loading 100%");
    // A short caption still leaves room for the progress text.
    button.TextIndent = (145.9 - wp) / 2;
    // The indent was chosen so that twice the indent plus the progress text makes 145.9, which
    // must come out as 145. Rounding would give 146.
    button.Resize();
    EXPECT_EQ(button.width(), 145);
    EXPECT_EQ(button.height(), 33);
    EXPECT_EQ(button.pos(), QPoint(7, 9));

    button.SetCaption("A considerably longer caption than the other");
    button.TextIndent = 30;
    button.Resize();
    const double wc = ControlPaint::TextWidth(ControlPaint::Font("Open Sans Bold", 15), button.Caption());
    // Here the caption decides: 2 × 30 of indent plus its width.
    EXPECT_EQ(button.width(), int(60 + wc));
    // Makes sure that the caption really was the wider text, without which the check above would
    // prove nothing about the choice.
    EXPECT_GT(wc, wp);
}

TEST_F(RoundButtonTest, BrushesAreRebuiltOnlyWhenTheirStateChanges)
{
    QImage image(160, 60, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        QPainter g(&image);
        button.Paint(g);
    };
    paint();
    EXPECT_EQ(button.BodyBrushBuilds(), 1); // even with no colours set
    EXPECT_EQ(button.GlossBrushBuilds(), 1);
    button.SetCaption("Other");
    // None of these three setters makes the body brush stale, so the count stays at 1 even with a
    // new left colour.
    button.SetLeftColor(Qt::red);
    button.SetTextColor(Qt::blue);
    paint();
    EXPECT_EQ(button.BodyBrushBuilds(), 1);

    struct Step { const char* what; std::function<void()> change; int body, gloss; };
    // The expected numbers are running totals and each step keeps the state of those before it, so
    // the order matters. The press adds nothing because the button was disabled two steps earlier
    // and refuses it. The gloss depends on the size alone among these changes.
    const Step steps[] = {
        {"hover", [&] { button.SetIsHovered(true); }, 2, 1},
        {"enabled", [&] { button.SetEnabled(false); }, 3, 1},
        {"appearance", [&] { Appearance::setOverride(true); }, 4, 1},
        {"size", [&] { button.resize(150, 60); }, 5, 2},
        {"pressed", [&] { QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(3, 3)); }, 5, 2},
        {"unchanged", [] {}, 5, 2},
    };
    button.SetEnabled(true);
    for (const Step& s : steps) {
        s.change();
        paint();
        EXPECT_EQ(button.BodyBrushBuilds(), s.body) << s.what;
        EXPECT_EQ(button.GlossBrushBuilds(), s.gloss) << s.what;
    }
}

TEST_F(RoundButtonTest, AppearanceSwitchRepaintsAShownButton)
{
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Starts from a known appearance and lets any repaint it causes finish, so that `before` is a
    // settled count.
    Appearance::setOverride(false);
    QApplication::processEvents();
    const int before = button.BodyBrushBuilds();
    // Nothing here asks the button to repaint. The extra build shows that it reacted to the switch
    // by itself, and did so once.
    Appearance::setOverride(true);
    QApplication::processEvents();
    EXPECT_EQ(button.BodyBrushBuilds(), before + 1);
}

TEST_F(RoundButtonTest, Screenshots)
{
    ctest::Backdrop panel;
    panel.resize(380, 130);
    // The panel is the parent of the three buttons and deletes them with itself.
    auto* plain = new RoundButton(&panel);
    auto* disabled = new RoundButton(&panel);
    auto* progress = new RoundButton(&panel);
    for (RoundButton* b : {plain, disabled, progress}) {
        b->SetLeftColor(kLeft);
        b->SetRightColor(kRight);
        b->SetLeftColorDM(kLeftDM);
        b->SetRightColorDM(kRightDM);
        b->SetFontName("Open Sans Bold");
        b->SetFontSize(15);
    }
    plain->setGeometry(10, 10, 170, 40);
    plain->SetCaption("Load programs");
    disabled->setGeometry(200, 10, 170, 40);
    disabled->SetCaption("Delete");
    disabled->SetEnabled(false);
    progress->setGeometry(10, 70, 360, 40);
    // Set before the percentage, which a change of mode would reset to 0.
    progress->SetMode(RoundButton::ModeProgress);
    progress->SetProgressCaption("Loading");
    progress->SetPercentage(62);
    const auto shots = vtest::renderShots(panel, "round-button");
    for (const vtest::Shot& shot : shots) {
        const QColor disabledStart = shot.dark ? QColor(0x55, 0x55, 0x55) : QColor(0xAA, 0xAA, 0xAA);
        // The probe is the button's position in the panel plus a point inside the button. At a
        // height of 40 the ends curve over 20 pixels, so x 21 is just past the curve.
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {200 + 21, 10 + 39.75}),
                                ctest::diagonal(disabledStart, QColor(0x80, 0x80, 0x80), {170, 40}, {21, 39.75})));
        // 62 percent of 360 is 223.2, so x 300 lies in the unfilled grey part.
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {10 + 300, 70 + 39.75}), QColor(0x80, 0x80, 0x80)));
    }
}

} // namespace
