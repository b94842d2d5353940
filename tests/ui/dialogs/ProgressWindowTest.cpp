// The progress window: placement, the bar and the texts, the delayed close on
// an injected clock, and that a percentage repaints only the bar.
#include "DialogTestSupport.h"

#include "platform/Clock.h"
#include "ui/controls/RoundButton.h"
#include "ui/dialogs/VorelProgress.h"

#include <QPaintEvent>
#include <QPointer>
#include <QTest>

#include <chrono>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Builds each window on a hand-driven clock, so the tests can step to either side of the closing
// delay without waiting for real time.
class ProgressWindowTest : public dtest::DialogTest {
protected:
    VorelProgress* make(const QString& title = "Retrieving Programs",
                        const QString& message = "Reading installed program information")
    {
        return new VorelProgress(title, message, &parent, clock);
    }
    // Lets the clock's due calls run; true when the window is gone or closed.
    static bool closed(const QPointer<VorelProgress>& w)
    {
        QApplication::processEvents();
        // The null test comes first because the window may already have been deleted while the
        // events ran; both outcomes count as closed.
        return !w || w->isClosed();
    }

    ManualClock clock;
};

TEST_F(ProgressWindowTest, IsPlacedOverItsParentWithTheLocalizedBar)
{
    VorelProgress* w = make();
    EXPECT_TRUE(w->isVisible());
    // The same placement rule as for a notice, with this window's size: 100 + (1000 - 606) / 2 =
    // 297 and 50 + (600 - 212) / 3 = 179.
    EXPECT_EQ(w->geometry(), QRect(297, 179, 606, 212));
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->ProgressButton()->geometry(), QRect(20, 95, 390, 32));
    EXPECT_EQ(w->ProgressButton()->Mode(), RoundButton::ModeProgress);
    EXPECT_EQ(w->ProgressButton()->ShownText(), "Progress 0%");
    EXPECT_EQ(w->Title(), "Retrieving Programs");
    EXPECT_EQ(w->windowTitle(), "");

    // A click on the bar does nothing.
    QTest::mouseClick(w->ProgressButton(), Qt::LeftButton);
    EXPECT_FALSE(w->isClosed());
    EXPECT_TRUE(w->PressedButton.isNull());
}

TEST_F(ProgressWindowTest, SetProgressKeepsTheTextsUnlessGivenANewMessage)
{
    VorelProgress* w = make("Firmware Installation", "Downloading");
    w->SetProgress(42.6, "");
    EXPECT_EQ(w->ProgressButton()->Percentage(), 42.6);
    EXPECT_EQ(w->Message(), "Downloading");
    w->SetProgress(-5, "Verifying data");
    // The percentage is stored as given: fractions are kept and a negative value is not clamped to
    // 0. An empty message, as in the call before, means "keep the present one".
    EXPECT_EQ(w->ProgressButton()->Percentage(), -5);
    EXPECT_EQ(w->Message(), "Verifying data");
    EXPECT_EQ(w->Title(), "Firmware Installation");

    VorelProgress* empty = make("", "");
    EXPECT_EQ(empty->Title(), "");
    empty->SetTitle("");
    empty->SetMessage("Later text");
    EXPECT_EQ(empty->Message(), "Later text");
}

TEST_F(ProgressWindowTest, DeviceReportsOfAWholeHundredCloseOnce400msLater)
{
    // The cases mark out the closing range: 100 and 100.5 close, 99.9 and 101 do not. NaN closes
    // as well, because it is taken as 100.
    const struct {
        double percent;
        bool closes;
    } cases[] = {{99.9, false}, {100, true}, {100.5, true}, {std::numeric_limits<double>::quiet_NaN(), true},
                 {101, false}, {0, false}};
    for (const auto& c : cases) {
        QPointer<VorelProgress> w = make();
        w->SetDeviceProgress(c.percent, "");
        // NaN never compares equal to itself, so the expected value is spelled out as 100 for that
        // case.
        EXPECT_EQ(w->ProgressButton()->Percentage(), std::isnan(c.percent) ? 100 : c.percent);
        clock.advance(399ms);
        EXPECT_FALSE(closed(w)) << c.percent;
        // 399 ms plus this one make exactly 400, so a close that comes a millisecond early or late
        // fails one of the two checks.
        clock.advance(1ms);
        EXPECT_EQ(closed(w), c.closes) << c.percent;
        if (w) {
            w->close();
        }
    }
}

TEST_F(ProgressWindowTest, DelayedClosesCloseOnceAndADirectCloseCancelsThem)
{
    QPointer<VorelProgress> twice = make();
    twice->CloseDelayed();
    clock.advance(200ms);
    // Fed again within the delay: still closes when the first 400 ms pass.
    twice->SetProgress(100, "");
    twice->CloseDelayed();
    // Each CloseDelayed queues its own call; the second neither replaces nor postpones the first.
    EXPECT_EQ(twice->PendingCloses(), 2);
    clock.advance(200ms);
    ASSERT_TRUE(closed(twice));
    if (twice) {
        // If the object outlives its close, the second call, due 200 ms later, must already have
        // been dropped.
        EXPECT_EQ(twice->PendingCloses(), 0);
    }

    QPointer<VorelProgress> direct = make();
    direct->CloseDelayed();
    direct->CloseWin();
    EXPECT_EQ(direct->PendingCloses(), 0);
    EXPECT_TRUE(closed(direct));
    // Goes well past the 400 ms, so a delayed call that survived the direct close would run now,
    // on a window already closed.
    clock.advance(1s);
    QApplication::processEvents();

    QPointer<VorelProgress> cancelled = make();
    cancelled->CloseDelayed();
    cancelled->CancelClose();
    // The same span again, but here the window must stay open: CancelClose drops the pending call
    // without closing anything.
    clock.advance(1s);
    EXPECT_FALSE(closed(cancelled));
    // A closed window is closed once; closing again does nothing.
    cancelled->CloseWin();
    cancelled->CloseWin();
    EXPECT_TRUE(closed(cancelled));
}

// Records the areas that the card canvas paints.
class PaintRecorder : public QObject {
public:
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        // Returning false passes the event on, so the canvas still paints itself; true would
        // swallow the paint being measured.
        return false;
    }
};

TEST_F(ProgressWindowTest, APercentageRepaintsOnlyTheBarAtOnce)
{
    VorelProgress* w = make();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Drains the paints of the first showing before the recorder is installed; otherwise they
    // would be counted as the bar's.
    QApplication::processEvents();
    PaintRecorder recorder;
    w->MessageCanvas()->installEventFilter(&recorder);
    w->SetProgress(33, "");
    // Painted before SetProgress returns, and only where the bar is.
    EXPECT_GE(recorder.paints, 1);
    // The bounding rectangle of everything painted must fit inside the bar, so one stray pixel
    // outside it fails the test.
    EXPECT_TRUE(QRegion(w->ProgressButton()->geometry()).contains(recorder.painted.boundingRect()))
        << recorder.painted.boundingRect().x() << "," << recorder.painted.boundingRect().width();

    recorder.painted = QRegion();
    w->SetProgress(34, "A new message");
    QApplication::processEvents();
    // A new message repaints the whole canvas. Unlike the bar, it is checked only after the events
    // have run, so this repaint may be queued.
    EXPECT_EQ(recorder.painted.boundingRect(), w->MessageCanvas()->rect());
}

} // namespace
