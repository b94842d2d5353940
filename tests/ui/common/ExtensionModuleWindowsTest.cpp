#include "ui/common/ExtensionModuleWindows.h"

#include "WaitUntil.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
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

// A window shown in front of an owner that is not on the screen yet becomes
// its window when the owner appears, and stays so when the owner's native window is made
// anew (as Qt does when a web view is added to a shown window): raised above
// it again, oldest first.
TEST(ExtensionModule, ShowInFrontKeepsTheOwnerThroughANewNativeWindow)
{
    struct Owner : QWidget {
        using QWidget::create;
        using QWidget::destroy;
    } owner;
    owner.setGeometry(100, 50, 1200, 800);
    QWidget notice(&owner, Qt::Dialog); // a window of the owner's, as a message window is
    QWidget second;                     // one without a parent widget
    ExtensionModule::ShowInFront(&notice, &owner);
    ASSERT_NE(notice.windowHandle(), nullptr);

    // The owner appears: the notice is its window.
    owner.show();
    ASSERT_TRUE(vtest::waitUntil([&] { return notice.windowHandle()->transientParent() == owner.windowHandle(); }));
    ExtensionModule::ShowInFront(&second, &owner);
    EXPECT_EQ(second.windowHandle()->transientParent(), owner.windowHandle());
    QCoreApplication::processEvents();

    // The owner's native window made anew.
    owner.destroy(true, false);
    owner.create();
    owner.show();
    ASSERT_TRUE(vtest::waitUntil([&] { return owner.windowHandle() && owner.windowHandle()->isExposed(); }));
    QWindow* const renewed = owner.windowHandle();
    ASSERT_TRUE(vtest::waitUntil([&] {
        return notice.windowHandle()->transientParent() == renewed &&
               second.windowHandle()->transientParent() == renewed;
    }));
    EXPECT_TRUE(notice.isVisible());
    EXPECT_TRUE(second.isVisible());
}
