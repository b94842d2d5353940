/*
 * Draws icons from the bundled icon document and checks their pixels, sizes and failures.
 * Rendering depends on two pieces of process-wide state: whether the SVG renderer is ready, and
 * the appearance, which selects the light or dark tint. The fixture waits for the renderer and
 * clears the appearance override afterwards. Tests about drawing before the renderer is ready
 * stand outside the fixture and reset the renderer themselves.
 */
#include "platform/Appearance.h"
#include "ui/controls/DazurevoFontAwesome.h"
#include "ui/controls/DazurevoSVG.h"
#include "platform/RuntimeException.h"
#include "Screenshot.h"
#include "WaitUntil.h"

#include <QFile>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

using Style = DazurevoFontAwesome::IconTypes;

// The two tints are far apart in every channel, so a picture made with the wrong one cannot pass
// within the tolerances used below.
const ColorGroup kTint(QColor(0x20, 0x80, 0xC0), QColor(0xF0, 0xA0, 0x30));

class IconProvider : public ::testing::Test {
protected:
    // Initialize may return before the renderer is ready, and Render gives a null image until
    // then, so each test waits here first. If the wait fails, gtest skips the test body.
    void SetUp() override
    {
        DazurevoSVG::Initialize();
        ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    }
    // Done here rather than at the end of a test, so that it also happens when an ASSERT leaves
    // the body early.
    void TearDown() override { Appearance::setOverride(std::nullopt); }
};

// Colour and alpha of a pixel, un-premultiplied.
QColor colourAt(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

TEST(IconDocument, HoldsThePublishedSetInItsThreeStyles)
{
    QFile file(QStringLiteral(":/icons/fontawesome.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The exact size pins the resource: an edit to the document fails here, and the icon counts
    // below must then be checked again.
    EXPECT_EQ(text.size(), 1973399);
    EXPECT_TRUE(text.startsWith(R"({"brands":{)"));
    EXPECT_LT(text.indexOf(R"(},"solid":{)"), text.indexOf(R"(},"regular":{)"));
    // Counts bytes above 127; none means that the document is plain ASCII.
    EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }), 0);

    EXPECT_EQ(DazurevoFontAwesome::Names(Style::Brands).size(), 490);
    EXPECT_EQ(DazurevoFontAwesome::Names(Style::Solid).size(), 1392);
    EXPECT_EQ(DazurevoFontAwesome::Names(Style::Regular).size(), 163);
    EXPECT_TRUE(DazurevoFontAwesome::Names(Style::Solid).contains("star"));
    EXPECT_TRUE(DazurevoFontAwesome::Names(Style::Regular).contains("star"));
    EXPECT_TRUE(DazurevoFontAwesome::Names(Style::Solid).contains("house"));
    EXPECT_FALSE(DazurevoFontAwesome::Names(Style::Regular).contains("house"));
    // A style value outside the enumeration gives an empty list rather than an exception.
    EXPECT_TRUE(DazurevoFontAwesome::Names(static_cast<Style>(7)).isEmpty());
}

TEST_F(IconProvider, EveryIconOfTheSetDraws)
{
    for (Style style : {Style::Regular, Style::Solid, Style::Brands}) {
        for (const QString& name : DazurevoFontAwesome::Names(style)) {
            const QImage picture = DazurevoFontAwesome::Render(style, name, std::nullopt, 26, 26);
            // An ASSERT, because the loop below reads pixels up to (25, 25), which a null or
            // smaller image does not have.
            ASSERT_EQ(picture.size(), QSize(26, 26)) << name.toStdString();
            int inked = 0;
            for (int y = 0; y < 26; ++y)
                for (int x = 0; x < 26; ++x)
                    inked += qAlpha(picture.pixel(x, y)) > 0;
            // More than 10 of the 676 pixels must have some alpha, which catches an icon that
            // renders to a picture of the right size with nothing in it.
            EXPECT_GT(inked, 10) << int(style) << " " << name.toStdString();
        }
    }
}

TEST_F(IconProvider, TintedStarIsTheTintOfTheAppearanceOnTransparency)
{
    for (bool dark : {false, true}) {
        Appearance::setOverride(dark);
        const QImage star = DazurevoFontAwesome::Render(Style::Solid, "star", kTint, 12, 12);
        ASSERT_EQ(star.size(), QSize(12, 12));
        const QColor want = dark ? kTint.dark : kTint.light;
        EXPECT_EQ(colourAt(star, 6, 6), want) << dark;
        EXPECT_EQ(qAlpha(star.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(star.pixel(11, 11)), 0);
        // Anti-aliased edges keep the tint's colour at partial alpha.
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) {
                const QColor c = colourAt(star, x, y);
                // Fainter pixels are left out because stored colours are multiplied by alpha: at
                // alpha 64 one stored step is about 255 / 64, or 4, in the recovered colour, which
                // is the tolerance allowed here.
                if (c.alpha() > 64) {
                    EXPECT_NEAR(c.red(), want.red(), 4);
                    EXPECT_NEAR(c.green(), want.green(), 4);
                    EXPECT_NEAR(c.blue(), want.blue(), 4);
                }
            }
        }
    }

    // Resolved when made: a picture made light stays light.
    Appearance::setOverride(false);
    const QImage light = DazurevoFontAwesome::Render(Style::Solid, "star", kTint, 12, 12);
    Appearance::setOverride(true);
    EXPECT_EQ(colourAt(light, 6, 6), kTint.light);
}

TEST_F(IconProvider, UntintedIconIsBlackOnTransparency)
{
    const QImage star = DazurevoFontAwesome::Render(Style::Regular, "star", std::nullopt, 24, 24);
    ASSERT_EQ(star.size(), QSize(24, 24));
    EXPECT_EQ(qAlpha(star.pixel(0, 0)), 0);
    // The hollow star's outline on the horizontal middle line is black.
    bool black = false;
    // Only the left half of the row is searched. The comparison includes alpha, so at least one
    // pixel must be fully opaque black.
    for (int x = 0; x < 12; ++x)
        black = black || star.pixelColor(x, 12) == QColor(Qt::black);
    EXPECT_TRUE(black);
}

TEST_F(IconProvider, FailuresRaiseTheirMessagesInOrder)
{
    struct Case {
        Style style;
        QString name;
        double width;
        double height;
        QString message;
        bool keyNotFound;
    };
    // The rows fix the order of the checks. The first has an empty name and a zero width, and the
    // name is reported; "nope" with width -1 is reported for its width, so the lookup comes last.
    // Sizes appear in the message as given, 26.5 and not 26. "house" exists in Solid but not in
    // Regular, so a name counts only within its style.
    const Case cases[] = {
        {Style::Solid, "", 0, 12, "Empty icon name supplied.", false},
        {Style::Solid, "star", 0, 12, "Invalid icon dimensions supplied: 0x12", false},
        {Style::Solid, "star", 26.5, -5, "Invalid icon dimensions supplied: 26.5x-5", false},
        {Style::Solid, "nope", -1, 12, "Invalid icon dimensions supplied: -1x12", false},
        {Style::Regular, "house", 26, 26, "Icon name 'house' does not exist.", true},
        {Style::Brands, "star", 26, 26, "Icon name 'star' does not exist.", true},
    };
    for (const Case& c : cases) {
        try {
            DazurevoFontAwesome::Render(c.style, c.name, kTint, c.width, c.height);
            ADD_FAILURE() << "no exception for " << c.message.toStdString();
        } catch (const RuntimeException& e) {
            EXPECT_EQ(e.message(), c.message);
            // A missing icon must raise the more specific exception and the other failures must
            // not, so callers can tell them apart by type.
            EXPECT_EQ(dynamic_cast<const KeyNotFoundException*>(&e) != nullptr, c.keyNotFound)
                << c.message.toStdString();
        }
    }
    EXPECT_FALSE(DazurevoFontAwesome::Render(Style::Solid, "house", std::nullopt, 26, 26).isNull());
}

TEST_F(IconProvider, SizesAreCutTowardZeroAndUnrenderableSizesGiveNothing)
{
    // 26.9 is cut to 26, not rounded to 27.
    EXPECT_EQ(DazurevoFontAwesome::Render(Style::Solid, "star", kTint, 26.9, 26).size(), QSize(26, 26));
    // Passes the size check on the unrounded value, then renders at width 0.
    EXPECT_TRUE(DazurevoFontAwesome::Render(Style::Solid, "star", kTint, 0.5, 10).isNull());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Neither value raises the dimensions exception; each gives a null image, like the width of
    // 0.5 above.
    EXPECT_TRUE(DazurevoFontAwesome::Render(Style::Solid, "star", kTint, nan, 10).isNull());
    EXPECT_TRUE(DazurevoFontAwesome::Render(Style::Solid, "star", std::nullopt, 10, inf).isNull());
}

// Icons drawn ahead on another thread, before the renderer is ready, are the
// pictures Render draws later in the tint of the appearance, and fail alike.
TEST(IconProviderAhead, DrawsOnAnyThreadWhatRenderDraws)
{
    // Puts the renderer back to not ready, so the worker has to draw without it.
    DazurevoSVG::ResetForTesting();
    struct Drawn {
        QImage light, dark;
        QString failure;
    } drawn;
    // An exception that left the thread's function would end the process, so the expected one is
    // caught and its message carried out. The results need no lock because they are read only
    // after join().
    std::thread worker([&drawn] {
        const DazurevoFontAwesome::AheadDrawer drawer;
        drawn.light = drawer.Render(Style::Solid, "house", kTint.light, 26, 26);
        drawn.dark = drawer.Render(Style::Solid, "comments", kTint.dark, 52, 52);
        try {
            drawer.Render(Style::Regular, "house", kTint.light, 26, 26);
        } catch (const KeyNotFoundException& e) {
            drawn.failure = e.message();
        }
    });
    worker.join();
    EXPECT_EQ(drawn.failure, "Icon name 'house' does not exist.");
    ASSERT_FALSE(drawn.light.isNull());

    DazurevoSVG::Initialize();
    ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    Appearance::setOverride(false);
    // Whole images are compared, so size, format and every pixel must agree. The drawer was given
    // a single colour, so the appearance is set to the one in which Render picks that same colour.
    EXPECT_EQ(DazurevoFontAwesome::Render(Style::Solid, "house", kTint, 26, 26), drawn.light);
    Appearance::setOverride(true);
    EXPECT_EQ(DazurevoFontAwesome::Render(Style::Solid, "comments", kTint, 52, 52), drawn.dark);
    // This test has no fixture to clear the override for it.
    Appearance::setOverride(std::nullopt);
}

TEST(IconProviderBeforeReady, GivesNothingUntilTheRendererIsReady)
{
    DazurevoSVG::ResetForTesting();
    EXPECT_TRUE(DazurevoFontAwesome::Render(Style::Solid, "star", kTint, 12, 12).isNull());
    EXPECT_TRUE(DazurevoFontAwesome::Render(Style::Solid, "star", std::nullopt, 12, 12).isNull());
    // Initialize is not called here, so this wait succeeds only if the calls above have set the
    // renderer going.
    ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    EXPECT_FALSE(DazurevoFontAwesome::Render(Style::Solid, "star", kTint, 12, 12).isNull());
}

// The sidebar's icons the way a window draws them: rendered at the size times
// the device ratio, in the tint of the appearance.
class IconStrip : public QWidget {
public:
    // Ten icons of 26 with a gap of 8 before each, and 8 at the end, make 10 * 34 + 8 = 348; the
    // height is 8 + 26 + 8 = 42.
    IconStrip() { resize(10 * 34 + 8, 42); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Appearance::isDark() ? QColor(0x20, 0x20, 0x24) : QColor(0xF4, 0xF4, 0xF6));
        const qreal ratio = painter.device()->devicePixelRatioF();
        const char* names[] = {"house",         "globe",          "circle-play",       "question", "circle-arrow-down",
                               "traffic-light", "person-chalkboard", "envelope",       "comments", "flag"};
        int x = 8;
        for (const char* name : names) {
            // At ratio 2 the icon is rendered 52 pixels wide. Setting the same ratio on the image
            // makes it take up 26 logical units again, so its pixels land on the device's without
            // scaling.
            QImage icon = DazurevoFontAwesome::Render(Style::Solid, name, kTint, 26 * ratio, 26 * ratio);
            icon.setDevicePixelRatio(ratio);
            painter.drawImage(QPointF(x, 8), icon);
            x += 34;
        }
    }
};

TEST_F(IconProvider, SidebarIconsAreCrispAtBothRatios)
{
    IconStrip strip;
    for (const vtest::Shot& shot : vtest::renderShots(strip, "icon-strip")) {
        // Probe points are logical, so one pair serves both ratios. The first icon starts at (8,
        // 8), which puts the wall 7 across and 18 down inside it; x = 4 lies in the margin before
        // it.
        const QColor tint = shot.dark ? kTint.dark : kTint.light;
        // The "house" icon's left wall: solid tint at both ratios.
        EXPECT_EQ(vtest::probe(shot.image, {8 + 7, 8 + 18}).rgb(), tint.rgb()) << shot.dark << shot.ratio;
        // Left of the icon: background.
        EXPECT_NE(vtest::probe(shot.image, {4, 20}).rgb(), tint.rgb());
    }
}

} // namespace
