// Work held back until a window's first paint: it runs once, from the event
// loop, after the first exposure, or after the bound for a window never
// exposed.
#include "ui/common/AfterFirstExposure.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

void turnTheLoop()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

TEST(AfterFirstExposure, RunsOnceFromTheLoopAfterTheFirstExposureOrTheBound)
{
    ManualClock clock;

    // No window: at the loop's next turn, never at once.
    int withoutWindow = 0;
    AfterFirstExposure::Run(nullptr, clock, [&] { ++withoutWindow; });
    EXPECT_EQ(withoutWindow, 0);
    turnTheLoop();
    EXPECT_EQ(withoutWindow, 1);

    // A window shown later: after its exposure has been painted, once.
    PaintCounter widget;
    widget.resize(200, 100);
    widget.createWinId();
    QWindow& shown = *widget.windowHandle();
    int afterShow = 0, paintsBefore = -1;
    AfterFirstExposure::Run(&shown, clock, [&] {
        ++afterShow;
        paintsBefore = widget.paints;
    });
    turnTheLoop();
    EXPECT_EQ(afterShow, 0) << "not before the window is exposed";
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    turnTheLoop();
    EXPECT_EQ(afterShow, 1);
    EXPECT_GE(paintsBefore, 1) << "the window paints first";
    widget.hide();
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    clock.advance(AfterFirstExposure::kBound);
    turnTheLoop();
    EXPECT_EQ(afterShow, 1) << "a later exposure or the bound runs nothing again";

    // A window exposed already: at the loop's next turn.
    int exposedAlready = 0;
    AfterFirstExposure::Run(&shown, clock, [&] { ++exposedAlready; });
    turnTheLoop();
    EXPECT_EQ(exposedAlready, 1);

    // A window never exposed: once the bound has passed, once.
    QWindow hidden;
    int unexposed = 0;
    AfterFirstExposure::Run(&hidden, clock, [&] { ++unexposed; });
    clock.advance(AfterFirstExposure::kBound - std::chrono::milliseconds(1));
    turnTheLoop();
    EXPECT_EQ(unexposed, 0);
    clock.advance(std::chrono::milliseconds(1));
    turnTheLoop();
    EXPECT_EQ(unexposed, 1);
    hidden.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
    turnTheLoop();
    EXPECT_EQ(unexposed, 1);
}

} // namespace
