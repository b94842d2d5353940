/*
 * Checks the colour arithmetic on fixed inputs, then the colours and screenshots that depend on
 * the appearance. The arithmetic tests need no shared state. The appearance is a process-wide
 * override, so the test that sets it must also clear it.
 */
#include "ui/controls/DazurevoColors.h"
#include "platform/Appearance.h"
#include "Screenshot.h"

#include <QWidget>
#include <QPainter>
#include <gtest/gtest.h>

using namespace DazurevoColors;

TEST(Colors, BrightenAddsTruncatedStepAndKeepsTransparency)
{
    // The step is a percentage of 255 cut to a whole number: 10 gives 25.5, so 25 is added to each
    // channel and 16 becomes 41. A step of 1 gives 2.55, so 100 becomes 102.
    EXPECT_EQ(Brighten(QColor(16, 32, 48), 10), QColor(41, 57, 73));
    EXPECT_EQ(Brighten(QColor(100, 0, 0), 1).red(), 102);
    EXPECT_EQ(Brighten(QColor(10, 20, 30), 0), QColor(10, 20, 30));
    const QColor half = fromRgbT(16, 32, 48, 128);
    EXPECT_EQ(Brighten(half, 10).alpha(), half.alpha());
    EXPECT_EQ(Darken(half, 10).alpha(), half.alpha());
    EXPECT_EQ(Lighten(half, 10).alpha(), half.alpha());
    EXPECT_EQ(Saturate(half, -20).alpha(), half.alpha());
}

TEST(Colors, HsvStepsAreAbsoluteAndClamped)
{
    const QColor c = QColor::fromHsvF(0.5, 0.6, 0.5);
    // Steps are hundredths of the full scale, not of the current value: 0.5 less 0.10 is 0.4,
    // where a relative step would give 0.45.
    EXPECT_NEAR(Darken(c, 10).valueF(), 0.4, 0.005);
    EXPECT_NEAR(Darken(c, 10).hsvSaturationF(), 0.6, 0.005);
    EXPECT_NEAR(Lighten(QColor::fromHsvF(0.5, 0.6, 0.2), 70).valueF(), 0.9, 0.005);
    EXPECT_NEAR(Saturate(c, -20).hsvSaturationF(), 0.4, 0.005);

    struct Case { QColor result; QColor expected; };
    // A step of 20 adds 51: 250 and 210 would pass 255 and stop there, while 0 becomes 51.
    const Case clamped[] = {
        {Brighten(QColor(250, 210, 0), 20), QColor(255, 255, 51)},
        {Brighten(QColor(10, 20, 30), -100), QColor(0, 0, 0)},
        {Darken(QColor::fromHsvF(0.5, 0.6, 0.1), 50), QColor::fromHsvF(0.5, 0.6, 0.0).toRgb()},
        {Lighten(QColor::fromHsvF(0, 0, 0.9), 50), QColor(255, 255, 255)},
    };
    for (const Case& k : clamped) {
        EXPECT_TRUE(k.result.isValid());
        EXPECT_EQ(k.result.rgb(), k.expected.rgb());
    }
    // A grey's hue reads as 0, so saturating it tints it red.
    EXPECT_EQ(Saturate(QColor(128, 128, 128), 20).rgb(), QColor::fromHsvF(0, 0.2, 128 / 255.0).rgb());
    EXPECT_TRUE(Saturate(QColor(200, 100, 50), 90).isValid());
    EXPECT_TRUE(Saturate(QColor(200, 100, 50), -200).isValid());
}

TEST(Colors, SystemColoursFollowTheAppearance)
{
    Appearance::setOverride(false);
    const QColor lightSeparator = SystemAware::Separator();
    Appearance::setOverride(true);
    EXPECT_NE(SystemAware::Separator(), lightSeparator);
    // Without this, later tests in the process would stay dark.
    Appearance::setOverride(std::nullopt);
}

TEST(Screenshots, HelperRendersBothAppearancesAtBothRatios)
{
    class Swatch : public QWidget {
        void paintEvent(QPaintEvent*) override
        {
            QPainter(this).fillRect(rect(), Appearance::isDark() ? Qt::black : Qt::white);
        }
    } swatch;
    swatch.resize(20, 10);
    const auto shots = vtest::renderShots(swatch, "helper-swatch");
    ASSERT_EQ(shots.size(), 4u);
    for (const auto& shot : shots) {
        EXPECT_EQ(shot.image.size(), QSize(int(20 * shot.ratio), int(10 * shot.ratio)));
        // The point (19, 9) is the last logical pixel, so the fill must reach the far corner at
        // both ratios.
        EXPECT_EQ(vtest::probe(shot.image, {19, 9}), shot.dark ? QColor(Qt::black) : QColor(Qt::white));
    }
}
