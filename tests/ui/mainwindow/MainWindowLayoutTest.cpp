// The main window's geometry rules as plain functions.
#include "ui/mainwindow/MainWindowLayout.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace MainWindowLayout;

TEST(MainWindowLayout, LoadButtonCentresOnTheSpanAndTruncates)
{
    const struct {
        double window, button;
        int left;
    } cases[] = {
        {900, 145, 310}, // 310.5
        {800, 145, 260}, // 260.5, the minimum width
        {901, 145, 311}, // 311.0
        {1200, 145, 460},
        {900, 146, 310},
        {1000, 145, 360}, // widening by 100 moves it by 50
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadButtonLeft(c.window, c.button), c.left) << c.window << " " << c.button;
}

TEST(MainWindowLayout, LocksGrowMoveOrKeepAControl)
{
    const QRect design(100, 200, 50, 60);
    EXPECT_EQ(anchored(design, Left | Top | Right | Bottom, 100, 40), QRect(100, 200, 150, 100));
    EXPECT_EQ(anchored(design, Top | Right | Bottom, 100, 40), QRect(200, 200, 50, 100));
    EXPECT_EQ(anchored(design, Right | Bottom, 100, 40), QRect(200, 240, 50, 60));
    EXPECT_EQ(anchored(design, Left | Bottom, 100, 40), QRect(100, 240, 50, 60));
    EXPECT_EQ(anchored(design, Left | Top, 100, 40), design);
    // A lock to one edge of an axis keeps the other axis' size.
    EXPECT_EQ(anchored(design, Left | Top | Right, 100, 40), QRect(100, 200, 150, 60));
}

TEST(MainWindowLayout, DefaultFrameIs85PercentCentredAndNeverBelowTheMinimum)
{
    const QSizeF minimum(800, 680);
    // A screen at (0, 0): 85 % of the area, centred.
    EXPECT_EQ(chooseFrame(std::nullopt, {0, 0, 1440, 900}, {0, 0, 1440, 875}, minimum),
              QRectF(108, 65.625, 1224, 743.75));
    // Too low for the minimum height: the title bar stays on the screen.
    EXPECT_EQ(chooseFrame(std::nullopt, {0, 0, 1024, 640}, {0, 0, 1024, 640}, minimum), QRectF(76.8, 0, 870.4, 680));
    // A second screen: the frame lands on it, not on the first one.
    EXPECT_EQ(chooseFrame(std::nullopt, {1920, 0, 1440, 900}, {1920, 24, 1440, 875}, minimum),
              QRectF(2028, 89.625, 1224, 743.75));
    // Narrower than the minimum: starts at the area's left edge.
    EXPECT_EQ(chooseFrame(std::nullopt, {-700, 100, 700, 500}, {-700, 100, 700, 500}, minimum),
              QRectF(-700, 100, 800, 680));
}

TEST(MainWindowLayout, StoredFrameIsUsedOnlyWhenItFitsTheScreen)
{
    const QSizeF minimum(800, 680);
    const QRectF screen(0, 0, 1440, 900), available(0, 24, 1440, 875);
    const QRectF fallback = defaultFrame(available, minimum);
    const struct {
        QRectF stored;
        bool used;
    } cases[] = {
        {{100, 24, 900, 700}, true},   // top exactly at the available top
        {{100, 23, 900, 700}, false},  // one above it
        {{0, 100, 800, 680}, true},    // exactly the minimum size
        {{100, 100, 799, 700}, false}, // too narrow
        {{100, 100, 900, 679}, false}, // too low
        {{-10, 100, 900, 700}, false}, // negative left
        {{600, 100, 900, 700}, false}, // sticks out at the right
        {{100, 300, 900, 700}, false}, // sticks out at the bottom
        {{1500, 100, 900, 700}, false}, // on another screen
        {{540, 200, 900, 700}, true},  // touches the right and bottom edges
    };
    for (const auto& c : cases) {
        const QRectF chosen = chooseFrame(c.stored, screen, available, minimum);
        EXPECT_EQ(chosen, c.used ? c.stored : fallback) << c.stored.x() << "," << c.stored.y() << " "
                                                        << c.stored.width() << "x" << c.stored.height();
    }
}
