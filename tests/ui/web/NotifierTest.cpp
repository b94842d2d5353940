/*
 * Checks the notices that slide over a host widget: where their panes stand, when they end, what
 * they paint and which events they raise. Each test raises notices through TimedNotify, then reads
 * the panes, the list of visible id and owner pairs, and a spy on the closed signal. Time moves
 * only when a test advances the manual clock, so time-outs are exact and nothing waits. The later
 * tests render panes or the whole host and examine the painted texts or pixels.
 */
#include "platform/Appearance.h"
#include "platform/Clock.h"
#include "ui/web/NotificationPane.h"
#include "PaintedTexts.h"
#include "Screenshot.h"
#include "ui/web/VorelNotifier.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPicture>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A window-like host that paints the appearance's window colour, so pictures
// show the panes as they stand over the main window.
class Host : public QWidget {
public:
    // The fixed width is what the expected pane positions are computed from.
    Host() { resize(420, 560); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Appearance::isDark() ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xEC, 0xEC, 0xEC));
    }
};

// The clock is handed over before a test raises its first notice, so every time-out is counted on
// it.
class Notifier : public testing::Test {
protected:
    Notifier()
    {
        host.show();
        notifier.setClock(&clock);
    }
    // Moves the clock and then runs the event loop, so that closings and moves queued by the
    // time-outs are done before the test looks.
    void advance(std::chrono::seconds s)
    {
        clock.advance(s);
        QApplication::processEvents();
    }
    QList<int> visibleIds() const
    {
        QList<int> ids;
        for (const auto& pair : notifier.VisibleIDs)
            ids.append(pair.first);
        return ids;
    }

    // The order of these members matters: they are destroyed in reverse, so the notifier goes
    // before the host and the clock it was given pointers to.
    ManualClock clock;
    Host host;
    VorelNotifier notifier{&host};
};

// The darkest pixel inside a rectangle (logical coordinates).
int darkestLightness(const QImage& image, const QRect& area)
{
    // Starts at the lightest value, so an empty rectangle gives 255. The loops include bottom()
    // and right(), which in a QRect are the last pixels inside, and the added 0.5 probes the
    // middle of each pixel.
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            darkest = std::min(darkest, vtest::probe(image, QPointF(x + 0.5, y + 0.5)).lightness());
    return darkest;
}

} // namespace

TEST_F(Notifier, PanesStackInTheTopRightCornerAndExpireOnTheClock)
{
    QSignalSpy closed(&notifier, &VorelNotifier::NotificationClosed);
    // The first notice names an owner and lasts 10 seconds; the next has no owner and lasts 30.
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("Exception 5 IOException"),
                         QStringLiteral("kivQuentaAPI.Send\nConnection refused"), &host, 10);
    notifier.TimedNotify(NotificationProvider::Success, QStringLiteral("Log Sent Successfully"),
                         QStringLiteral("The log was sent."), 30);

    const auto panes = notifier.Panes();
    ASSERT_EQ(panes.size(), 2);
    // Host width less the margin and the pane width: 420 - 12 - 300 = 108 from the left, 12 from
    // the top.
    EXPECT_EQ(panes[0]->geometry().topLeft(), QPoint(420 - 12 - 300, 12));
    EXPECT_EQ(panes[0]->width(), 300);
    EXPECT_EQ(panes[1]->x(), panes[0]->x());
    // QRect::bottom() is the last row inside the pane, so 1 leads to the row below it and 8 is the
    // gap between panes.
    EXPECT_EQ(panes[1]->y(), panes[0]->geometry().bottom() + 1 + 8);
    EXPECT_TRUE(panes[0]->isVisible());
    EXPECT_EQ(visibleIds(), (QList<int>{1, 2}));
    EXPECT_EQ(notifier.VisibleIDs[0].second, &host);

    advance(9s);
    EXPECT_EQ(notifier.Panes().size(), 2);
    advance(1s);
    ASSERT_EQ(notifier.Panes().size(), 1);
    EXPECT_EQ(notifier.Panes()[0]->ID(), 2);
    EXPECT_EQ(notifier.Panes()[0]->y(), 12) << "the later pane moves up";
    ASSERT_EQ(closed.size(), 1);
    // The signal's arguments by position: 0 is the id, 1 the title, 3 the owner and 4 whether the
    // user closed the pane.
    EXPECT_EQ(closed[0][0].toInt(), 1);
    EXPECT_EQ(closed[0][1].toString(), QStringLiteral("Exception 5 IOException"));
    EXPECT_EQ(closed[0][3].value<QPointer<QObject>>(), &host);
    EXPECT_FALSE(closed[0][4].toBool());
    EXPECT_EQ(visibleIds(), (QList<int>{2}));

    // 9 + 1 + 20 makes 30 seconds since the second notice was raised; moving up did not restart
    // its time.
    advance(20s);
    EXPECT_TRUE(notifier.Panes().isEmpty());
    EXPECT_TRUE(notifier.VisibleIDs.isEmpty());
    EXPECT_EQ(closed.size(), 2);
}

TEST_F(Notifier, ClearAndClickCloseAndReportEveryPane)
{
    QSignalSpy closed(&notifier, &VorelNotifier::NotificationClosed);
    notifier.TimedNotify(NotificationProvider::Information, QStringLiteral("only a message"), 30);
    notifier.TimedNotify(NotificationProvider::Warning, QStringLiteral("T"), QStringLiteral("M"), 30);
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("T3"), QStringLiteral("M3"), 30);
    EXPECT_EQ(notifier.Panes()[0]->Title(), QString());
    EXPECT_EQ(notifier.Panes()[0]->Message(), QStringLiteral("only a message"));

    NotificationPane* second = notifier.Panes()[1];
    // The click is sent straight to the pane as a press and a release at the same spot, with the
    // global position worked out from the local one.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 10), second->mapToGlobal(QPointF(20, 10)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 10), second->mapToGlobal(QPointF(20, 10)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(second, &press);
    QApplication::sendEvent(second, &release);
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed[0][0].toInt(), 2);
    EXPECT_TRUE(closed[0][4].toBool()) << "closed by the user";

    notifier.Clear();
    EXPECT_TRUE(notifier.Panes().isEmpty());
    EXPECT_TRUE(notifier.VisibleIDs.isEmpty());
    // One closing by the click and two by Clear().
    EXPECT_EQ(closed.size(), 3);
    advance(60s); // the cleared panes' time-outs find nothing to close
    EXPECT_EQ(closed.size(), 3);
}

TEST_F(Notifier, ClosedReportRemovesTheLastMatchingPairOnly)
{
    QSignalSpy closed(&notifier, &VorelNotifier::NotificationClosed);
    notifier.NotificationProvider_Closed(7, {}, {}, nullptr, false);
    EXPECT_EQ(closed.size(), 1) << "an unknown id only raises the event";

    QObject first, second;
    // The list is set by hand, without panes, to get id 7 twice with different owners, which tells
    // the two pairs apart.
    notifier.VisibleIDs = {{7, &first}, {3, nullptr}, {7, &second}};
    // Searches from the end: {7 first, 3, 7 second} becomes {7 first, 3}, and the second report
    // then leaves {3}.
    notifier.NotificationProvider_Closed(7, {}, {}, nullptr, true);
    ASSERT_EQ(notifier.VisibleIDs.size(), 2);
    EXPECT_EQ(notifier.VisibleIDs[0].second, &first);
    notifier.NotificationProvider_Closed(7, {}, {}, nullptr, true);
    EXPECT_EQ(visibleIds(), (QList<int>{3}));
    EXPECT_EQ(closed.size(), 3);
    EXPECT_TRUE(closed[2][4].toBool()) << "the flag is passed on";
}

TEST_F(Notifier, PanesTakeNoFocusAndShowMessagesAsPlainText)
{
    QLineEdit edit(&host);
    edit.show();
    // QApplication::focusWidget() answers only for the active window, so the host must be active
    // before the edit's focus can be observed.
    host.activateWindow();
    edit.setFocus();
    QApplication::processEvents();
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("<b>Exception</b>"),
                         QStringLiteral("<img src=x>&amp;"), 30);
    QApplication::processEvents();
    // value(0) gives null for an empty list, where an index would assert, so the next line can
    // fail the test in an orderly way.
    NotificationPane* pane = notifier.Panes().value(0);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(QApplication::focusWidget(), &edit);
    EXPECT_EQ(pane->Message(), QStringLiteral("<img src=x>&amp;"));
    EXPECT_EQ(pane->accessibleName(), QStringLiteral("<b>Exception</b>"));
}

TEST_F(Notifier, LongMessagesGrowUpToALimit)
{
    // 33 characters, repeated 1, 4, 100 and 400 times: the first three must differ in height,
    // while the last two both lie beyond the limit and must be equal.
    const QString word = QStringLiteral("Connection refused by the server ");
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("T"), word, 30);
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("T"), word.repeated(4), 30);
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("T"), word.repeated(100), 30);
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("T"), word.repeated(400), 30);
    // Offers no blank to break at, so it reaches the limit only if lines may also break inside a
    // word.
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("T"), QStringLiteral("x").repeated(2000), 30);
    const auto panes = notifier.Panes();
    EXPECT_LT(panes[0]->height(), panes[1]->height());
    EXPECT_LT(panes[1]->height(), panes[2]->height());
    EXPECT_EQ(panes[2]->height(), panes[3]->height()) << "capped at the line limit";
    EXPECT_EQ(panes[4]->height(), panes[3]->height()) << "a text without blanks wraps too";
    for (NotificationPane* pane : panes)
        EXPECT_EQ(pane->width(), 300);
}

// An exception's title runs over three lines: it is shown whole. A title too
// long for the pane is cut at the end of a word, never inside one.
TEST_F(Notifier, TitlesAreShownWholeOrCutAtTheEndOfAWord)
{
    const QString title =
        QStringLiteral("An exception of type RuntimeException with errorcode -105 has occured at MainWindow.Viewer.Error.");
    const QString message = QStringLiteral("net::ERR_NAME_NOT_RESOLVED at https://quenta.example.invalid/");
    const QString longTitle = QStringLiteral("Several seconds passed ").repeated(40);
    notifier.TimedNotify(NotificationProvider::Error, title, message, 30);
    notifier.TimedNotify(NotificationProvider::Error, longTitle, QStringLiteral("m"), 30);
    const auto panes = notifier.Panes();
    ASSERT_EQ(panes.size(), 2);
    // Records the pane's painting in a picture and replays it into a painter that collects the
    // drawn texts, so the test sees what is painted and not what Title() returns.
    const auto painted = [](NotificationPane* pane) {
        QPicture picture;
        QPainter recording(&picture);
        pane->render(&recording);
        recording.end();
        return vtest::paintedTexts([&](QPainter& g) { picture.play(&g); }, pane->size());
    };
    // Wrapping may drop blanks or put line separators in their place, so both are removed from
    // both sides and only the characters themselves are compared.
    const auto withoutBlanks = [](QString text) { return text.remove(' ').remove(QChar::LineSeparator); };
    EXPECT_EQ(withoutBlanks(painted(panes[0]).join(QString())), withoutBlanks(title + message));

    const QStringList cut = painted(panes[1]);
    ASSERT_FALSE(cut.isEmpty());
    const QString shown = cut.join(QString());
    const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
    // Above 0, not just found: some of the title must stand before the ellipsis.
    ASSERT_GT(ellipsis, 0) << shown.toStdString();
    const QString kept = withoutBlanks(shown.left(ellipsis));
    // What stands before the ellipsis ends with a whole word of the title.
    QString words;
    bool wordEnd = false;
    // Builds the title word by word without blanks and looks for the kept text among the results:
    // "Severalseconds" would match after two words, "Severalsec" never.
    for (const QString& word : longTitle.split(' ', Qt::SkipEmptyParts)) {
        words += word;
        wordEnd = wordEnd || words == kept;
    }
    EXPECT_TRUE(wordEnd) << shown.toStdString();
    vtest::renderShots(host, QStringLiteral("notifier-long-titles"));
}

TEST_F(Notifier, FourKindsInTheirColoursReadableInBothAppearances)
{
    notifier.TimedNotify(NotificationProvider::Information, QStringLiteral("Information"),
                         QStringLiteral("The library is up to date."), 30);
    notifier.TimedNotify(NotificationProvider::Warning, QStringLiteral("Warning"),
                         QStringLiteral("The device battery is low."), 30);
    notifier.TimedNotify(NotificationProvider::Error, QStringLiteral("Exception -1 RuntimeException"),
                         QStringLiteral("kivQuentaAPI.SendErrorLog\nCould not send curl to server"), 30);
    notifier.TimedNotify(NotificationProvider::Success, QStringLiteral("Log Sent Successfully"),
                         QStringLiteral("The log was sent successfully to our IT team. Thank you for supporting kiv vorel!"),
                         30);
    // In the order in which the notices were raised, since panes[i] is compared with expected[i].
    // The same colours hold for the light and the dark shots.
    const QColor expected[] = {QColor(0xB3E6F5), QColor(0xF8E7C6), QColor(0xFFB7B6), QColor(0xB7F7C4)};
    const auto panes = notifier.Panes();
    ASSERT_EQ(panes.size(), 4);
    for (const vtest::Shot& shot : vtest::renderShots(host, QStringLiteral("notifier-kinds"))) {
        SCOPED_TRACE(testing::Message() << (shot.dark ? "dark" : "light") << " @" << shot.ratio);
        for (int i = 0; i < 4; ++i) {
            const QRect g = panes[i]->geometry();
            // The right padding is plain background; the title's first letters are text.
            EXPECT_EQ(vtest::probe(shot.image, QPointF(g.right() - 5, g.center().y())).rgb(), expected[i].rgb());
            // A box of 40 by 16 at the start of the title; a darkest pixel below 80 shows that
            // dark text was drawn there, in dark appearance too.
            EXPECT_LT(darkestLightness(shot.image, QRect(g.left() + 12, g.top() + 10, 40, 16)), 80);
        }
    }
}
