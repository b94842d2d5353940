#include "ui/common/ExtensionModuleWindows.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(ExtensionModule, ShowWithinCentresAndTruncatesTowardZero)
{
    QWidget parent;
    parent.setGeometry(100, 50, 1200, 800);
    QWidget window;
    window.resize(400, 300);
    ExtensionModule::ShowWithin(&window, &parent);
    EXPECT_EQ(window.pos(), QPoint(500, 216));
    EXPECT_TRUE(window.isVisible());

    window.resize(401, 300);
    ExtensionModule::ShowWithin(&window, &parent);
    EXPECT_EQ(window.x(), 499);

    parent.move(-1000, 50);
    ExtensionModule::ShowWithin(&window, &parent);
    EXPECT_EQ(window.x(), -600);

    QWidget alone;
    alone.move(7, 9);
    ExtensionModule::ShowWithin(&alone, nullptr);
    EXPECT_EQ(alone.pos(), QPoint(7, 9));
    EXPECT_TRUE(alone.isVisible());
}
