/*
 * Tests a pane that shows one message at a time and moves to the next on a timer. Two kinds of
 * time drive it apart from each other: the manual clock fires the rotation timer, while a
 * replaceable time source says what the date is when an item's window is tested. Advancing one
 * leaves the other alone, so a test that needs both has to move both. The tests read the outcome
 * from MessageString after the event loop has had its turn, and the last one renders the pane and
 * counts pixels.
 */
#include "platform/Appearance.h"
#include "ui/controls/DazurevoFontAwesome.h"
#include "ui/controls/DazurevoSVG.h"
#include "ui/controls/NewsPane.h"
#include "platform/RuntimeException.h"
#include "Screenshot.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The date windows below are offsets from this fixed UTC instant, so the results depend neither on
// the day of the run nor on the machine's time zone.
const QDateTime kNow(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

// A date left out leaves that side of the window open.
vorelNews item(const QString& text, std::optional<QDateTime> begin = std::nullopt,
               std::optional<QDateTime> end = std::nullopt)
{
    return vorelNews(text, begin, end, QString(), false);
}

class NewsPaneTest : public ::testing::Test {
protected:
    NewsPaneTest()
    {
        // At this height two lines of text fit, which the drawing test relies on.
        pane.resize(713, 35);
        // The lambda reads the member on each call, so a test can assign `now` later and the pane
        // sees the new date at its next check.
        pane.SetCurrentTimeSource([this] { return now; });
    }

    // One period of the rotation timer.
    void tick()
    {
        // The event loop gets a turn after the advance, so that anything the timer posted has run
        // before a test looks at the pane.
        clock.advance(6500ms);
        QCoreApplication::processEvents();
    }

    // Declared before the pane, which is built with it: members are destroyed in reverse order, so
    // the clock outlives the pane.
    ManualClock clock;
    QDateTime now = kNow;
    NewsPane pane{nullptr, clock};
};

TEST_F(NewsPaneTest, NewPaneHasNoTimerAndDrawsNothing)
{
    EXPECT_FALSE(pane.HasChangeTimer());
    const QImage image = vtest::renderWidget(pane, false, 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
}

TEST_F(NewsPaneTest, FirstItemShowsAtOnceThenOneItemPerTickInRotation)
{
    pane.AddMessage(item("A"));
    EXPECT_EQ(pane.MessageString, "A");
    // An ASSERT, because the next line reads the timer and needs it to exist.
    ASSERT_TRUE(pane.HasChangeTimer());
    EXPECT_EQ(pane.ChangeTimer().runMode(), ClockTimer::RunModes::Multiple);
    pane.AddMessage(item("B"));
    pane.AddMessage(item("C"));
    EXPECT_EQ(pane.MessageString, "A");

    // 6499 ms and then 1 ms more pin the period from both sides: nothing moves before 6500 ms, and
    // B shows exactly there.
    clock.advance(6499ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.MessageString, "A");
    clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.MessageString, "B");
    for (const char* expected : {"C", "A", "B"}) {
        tick();
        EXPECT_EQ(pane.MessageString, expected);
    }
}

TEST_F(NewsPaneTest, TextShowsOnlyInsideTheStrictDateWindow)
{
    struct Case {
        const char* what;
        std::optional<QDateTime> begin;
        std::optional<QDateTime> end;
        bool shown;
    };
    // An item shows while begin < now < end, with both ends excluded: an end equal to now hides
    // the text, an end one millisecond later shows it.
    const Case cases[] = {
        {"no dates", std::nullopt, std::nullopt, true},
        {"inside", kNow.addSecs(-60), kNow.addSecs(60), true},
        {"ends now", std::nullopt, kNow, false},
        {"begins now", kNow, std::nullopt, false},
        {"ended", kNow.addDays(-2), kNow.addSecs(-1), false},
        {"not begun", kNow.addSecs(1), std::nullopt, false},
        {"ends in a millisecond", std::nullopt, kNow.addMSecs(1), true},
    };
    for (const Case& c : cases) {
        // Each case needs a new pane, since the text is set at once for the first item and a later
        // item would only join the rotation.
        NewsPane fresh(nullptr, clock);
        fresh.SetCurrentTimeSource([] { return kNow; });
        fresh.AddMessage(item("text", c.begin, c.end));
        EXPECT_EQ(fresh.MessageString, c.shown ? "text" : "") << c.what;
    }
}

TEST_F(NewsPaneTest, DatesAreTestedAnewOnEveryTick)
{
    pane.AddMessage(item("only", kNow.addSecs(10), kNow.addSecs(20)));
    EXPECT_EQ(pane.MessageString, "");
    // Moving the date changes nothing by itself; the tick that follows makes the pane test the
    // window again. 15 s lies between 10 and 20.
    now = kNow.addSecs(15);
    tick();
    EXPECT_EQ(pane.MessageString, "only");
    // Exactly the end of the window, which is already outside it.
    now = kNow.addSecs(20);
    tick();
    EXPECT_EQ(pane.MessageString, "");

    // An expired item in a rotation of three: one blank period per cycle.
    NewsPane three(nullptr, clock);
    // The fixture's pane hangs on the same clock and ticks along; the checks below read `three`
    // alone.
    three.SetCurrentTimeSource([] { return kNow; });
    three.AddMessage(item("A"));
    three.AddMessage(item("old", std::nullopt, kNow.addDays(-1)));
    three.AddMessage(item("C"));
    // The list starts with the text shown on adding, and five ticks make it six entries, which is
    // two full cycles.
    QStringList seen{three.MessageString};
    for (int i = 0; i < 5; ++i) {
        tick();
        seen << three.MessageString;
    }
    EXPECT_EQ(seen, (QStringList{"A", "", "C", "A", "", "C"}));
}

TEST_F(NewsPaneTest, RemoveAllKeepsTheTextAndTheNextTickStopsTheTimer)
{
    pane.AddMessage(item("A"));
    pane.AddMessage(item("B"));
    // Removal touches neither the text nor the timer's schedule. The next tick finds no items,
    // leaves the text and turns the timer off.
    pane.RemoveAllMessages();
    EXPECT_EQ(pane.MessageString, "A");
    tick();
    EXPECT_EQ(pane.MessageString, "A");
    EXPECT_EQ(pane.ChangeTimer().runMode(), ClockTimer::RunModes::Off);
    tick();
    EXPECT_EQ(clock.pendingCalls(), 0);

    // A new first item restarts the rotation, whatever the pointer held.
    pane.AddMessage(item("X"));
    pane.AddMessage(item("Y"));
    EXPECT_EQ(pane.MessageString, "X");
    EXPECT_EQ(pane.ChangeTimer().runMode(), ClockTimer::RunModes::Multiple);
    tick();
    EXPECT_EQ(pane.MessageString, "Y");
}

TEST_F(NewsPaneTest, RemovingTheShownItemStepsOnAtOnce)
{
    pane.AddMessage(item("A"));
    pane.AddMessage(item("B"));
    pane.AddMessage(item("C"));
    tick(); // pointer 1: B
    ASSERT_EQ(pane.MessageString, "B");

    // With three items the valid indexes are 0 to 2. A refused call must leave the shown text as
    // it was.
    EXPECT_THROW(pane.RemoveMessage(3), OutOfBoundsException);
    EXPECT_THROW(pane.RemoveMessage(-1), OutOfBoundsException);
    EXPECT_EQ(pane.MessageString, "B");

    pane.RemoveMessage(1); // A, C; pointer (1 + 1) mod 2 = 0
    EXPECT_EQ(pane.MessageString, "A");
    // The pointer goes from 0 to 1, which is C in the shortened list.
    tick();
    EXPECT_EQ(pane.MessageString, "C");

    pane.RemoveMessage(0); // not the shown one: no step
    EXPECT_EQ(pane.MessageString, "C");
    pane.RemoveMessage(0); // the only item: its text stays
    EXPECT_EQ(pane.MessageString, "C");
}

TEST_F(NewsPaneTest, DrawsIconAndTextInTheAppearanceColour)
{
    // DazurevoSVG::Render gives null images until the renderer is ready, so the icon is made after
    // the wait.
    DazurevoSVG::Initialize();
    ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    // Dark: a pale tint of the purple, readable on the main window's dark
    // ribbon (the main window's readability test measures it there).
    const ColorGroup textColours(QColor(0xAB, 0x53, 0xD1), QColor(0xFC, 0xF8, 0xFF));
    // Fixes the light appearance while the icon is rendered.
    Appearance::setOverride(false);
    QImage icon = DazurevoFontAwesome::Render(DazurevoFontAwesome::IconTypes::Solid, "volume-high", textColours, 32, 32);
    icon.setDevicePixelRatio(2);
    pane.icon = icon;
    pane.AddMessage(item(QStringLiteral("Neue Frequenzprogramme sind in der Bibliothek: jetzt auf das Gerät laden. ")
                             .repeated(4)));

    // The shots differ in appearance and pixel ratio, so the expected colour and the coordinates
    // are worked out for each one.
    for (const vtest::Shot& shot : vtest::renderShots(pane, "news-pane")) {
        const QRgb text = shot.dark ? qRgb(0xFC, 0xF8, 0xFF) : qRgb(0xAB, 0x53, 0xD1);
        // Text pixels are the appearance's colour; nothing left of x 26 but the icon.
        int textPixels = 0;
        int strayPixels = 0;
        const qreal r = shot.ratio;
        for (int y = 0; y < shot.image.height(); ++y) {
            for (int x = 0; x < shot.image.width(); ++x) {
                const QColor c = shot.image.pixelColor(x, y);
                // Antialiased edges are partly transparent and carry no reliable colour, so just
                // the nearly opaque pixels are judged.
                if (c.alpha() < 250)
                    continue;
                // Loop coordinates are device pixels, layout positions logical ones: at ratio 2
                // the text area starts at pixel 52.
                if (x >= 26 * r)
                    textPixels += c.rgb() == text;
                else if (x >= 17 * r || y >= 16 * r)
                    ++strayPixels;
            }
        }
        EXPECT_GT(textPixels, 50) << shot.dark << shot.ratio;
        EXPECT_EQ(strayPixels, 0);
        // The first line sits on the baseline at 13: ink above it, little below the descender.
        int inkAboveBaseline = 0;
        // Row 10 is three above the baseline, where letters have ink.
        for (int x = int(26 * r); x < int(300 * r); ++x)
            inkAboveBaseline += qAlpha(shot.image.pixel(x, int(10 * r))) > 128;
        EXPECT_GT(inkAboveBaseline, 5);
        // The long text wraps: a second line below the first.
        int inkSecondLine = 0;
        for (int x = int(26 * r); x < int(300 * r); ++x)
            inkSecondLine += qAlpha(shot.image.pixel(x, int(27 * r))) > 128;
        EXPECT_GT(inkSecondLine, 5);
        // The icon (made light) is drawn at 16 × 16.
        EXPECT_GT(qAlpha(vtest::probe(shot.image, {3, 8}).rgba()), 200);
        EXPECT_EQ(qAlpha(vtest::probe(shot.image, {20, 8}).rgba()), 0);
    }
    // The override is not tied to the pane and would carry over into later tests.
    Appearance::setOverride(std::nullopt);
}

} // namespace
