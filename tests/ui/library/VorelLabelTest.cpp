/*
 * Checks a label that centres its caption over a background painted by its owner. The caption
 * position is tested as plain arithmetic, repainting by counting paint events, and the final look
 * by searching rendered images for pixels in the text colour.
 */
#include "ui/library/VorelLabel.h"

#include "platform/Appearance.h"
#include "Screenshot.h"

#include <QCoreApplication>
#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returning false passes the event on, so the label still paints normally while being counted.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(VorelLabelTest, CaptionIsCentredWithItsBaselineAQuarterLineBelowTheMiddle)
{
    // x is (100 - 40) / 2 = 30, and y is 29 / 2 + 24 / 4 = 20.5.
    EXPECT_EQ(VorelLabel::CaptionOrigin(QSizeF(100, 29), 40, 24), QPointF(30, 20.5));
    // A caption wider than the label starts left of it.
    EXPECT_EQ(VorelLabel::CaptionOrigin(QSizeF(100, 29), 140, 24), QPointF(-20, 20.5));
    EXPECT_EQ(VorelLabel::CaptionOrigin(QSizeF(646, 29), 0, 0), QPointF(323, 14.5));
}

TEST(VorelLabelTest, SettersRepaintLaterEvenForAnUnchangedValue)
{
    VorelLabel label;
    EXPECT_EQ(label.TextSize(), 13);
    EXPECT_EQ(label.TextColor(), QColor(0, 0, 0));
    EXPECT_TRUE(label.FontName().isEmpty());
    label.resize(100, 29);
    QSignalSpy background(&label, &VorelLabel::PaintBackground);
    label.show();
    // Flushes the paints caused by showing the label, so the counter installed below starts from a
    // quiet state.
    QCoreApplication::processEvents();
    // The background event comes also with an empty caption.
    EXPECT_GE(background.count(), 1);

    PaintCounter counter;
    label.installEventFilter(&counter);
    label.SetCaption(label.Caption());
    // Still zero here because the setter only schedules the repaint; the event loop delivers it
    // afterwards.
    EXPECT_EQ(counter.paints, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
}

TEST(VorelLabelTest, CaptionOverTheOwnersBackgroundInBothAppearances)
{
    VorelLabel label;
    label.resize(200, 29);
    label.SetCaption("7 Programs");
    label.SetFontName("Open Sans Bold");
    label.SetTextSize(18);
    label.SetTextColor(QColor(0xAB, 0x53, 0xD1));
    label.SetTextColorDM(QColor(0x20, 0xC0, 0x40));
    const QColor ground(0x33, 0x66, 0x99);
    QObject::connect(&label, &VorelLabel::PaintBackground, [&](QPainter& g) { g.fillRect(label.rect(), ground); });

    for (const vtest::Shot& shot : vtest::renderShots(label, "vorel-label")) {
        SCOPED_TRACE(testing::Message() << (shot.dark ? "dark@" : "light@") << shot.ratio);
        const QColor text = shot.dark ? label.TextColorDM() : label.TextColor();
        EXPECT_EQ(vtest::probe(shot.image, {2, 2}), ground);
        EXPECT_EQ(vtest::probe(shot.image, {198, 27}), ground);
        // The caption's ink lies around the middle, and only there.
        const qreal r = shot.ratio;
        // Start values lie outside the image, so the first match replaces all four, and inkRight
        // stays -1 if nothing matches.
        int inkLeft = 9999, inkRight = -1, inkTop = 9999, inkBottom = -1;
        for (int y = 0; y < shot.image.height(); ++y) {
            for (int x = 0; x < shot.image.width(); ++x) {
                // Only exact matches count, which leaves out the blended pixels at the edges of
                // letters.
                if (shot.image.pixelColor(x, y) == text) {
                    inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x);
                    inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y);
                }
            }
        }
        ASSERT_GE(inkRight, 0) << "no pixel in the caption's colour";
        // Image pixels are divided by the ratio to get label units; the middle of a label 200 wide
        // is 100.
        EXPECT_NEAR((inkLeft + inkRight) / 2.0 / r, 100, 3);
        // Cap height sits above the baseline at 14.5 + a quarter line.
        EXPECT_GT(inkTop / r, 3);
        EXPECT_LT(inkBottom / r, 26);
    }
}

} // namespace
