// The face of the three windows: strip, card and frame colours in both
// appearances at ratio 1 and 2 (screenshots saved), the message trimmed, and
// where a wide title puts the message in each window.
#include "DialogTestSupport.h"

#include "LogCapture.h"
#include "Screenshot.h"
#include "ui/controls/VorelCheckbox.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "controls/ControlProbes.h"

#include "core/AppProperties.h"
#include "ui/controls/ControlPaint.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

namespace {

using MessageFaceTest = dtest::DialogTest;

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Probes one window's shots: the card where nothing is drawn on it, and the
// strip at three heights between the logo and the right edge.
void expectFace(const std::vector<vtest::Shot>& shots, QPointF cardPoint, double stripX, double height)
{
    for (const vtest::Shot& shot : shots) {
        const MessageFace::Palette& p = shot.dark ? MessageFace::Dark() : MessageFace::Light();
        const std::string where = (shot.dark ? "dark@" : "light@") + std::to_string(int(shot.ratio));
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, cardPoint), p.card)) << where;
        for (double t : {0.02, 0.5, 0.98}) {
            EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {stripX, height * t}), mix(p.gradientTop, p.gradientBottom, t), 4))
                << where << " t=" << t;
        }
        // The frame along the card's left edge takes the strip's gradient.
        EXPECT_TRUE(ctest::near(vtest::probe(shot.image, {0.5, height / 2}), mix(p.gradientTop, p.gradientBottom, 0.5), 12))
            << where;
    }
}

TEST_F(MessageFaceTest, TheNoticeAndTheQuestionInBothAppearances)
{
    VorelMessage notice("Delete Program", "Do you really want to delete the selected program from your vorel?",
                        nullptr, [](bool) {}, QStringList{"Delete", "Cancel"}, false);
    expectFace(vtest::renderShots(notice, "message-notice"), {60, 290}, 770, 400);
    // The strip runs on under the card's right end, where the card covers it.
    const QImage light = vtest::renderWidget(notice, false, 2);
    EXPECT_TRUE(ctest::near(vtest::probe(light, {590, 300}), MessageFace::Light().card));
    EXPECT_TRUE(ctest::near(vtest::probe(light, {615, 100}),
                            mix(MessageFace::Light().gradientTop, MessageFace::Light().gradientBottom, 0.25), 4));

    VorelMessageDialog question("Vorel switched off",
                                "The vorel was switched off. Switch it on again and press Retry, or quit.", nullptr,
                                QStringList{"Retry", "Quit", "Later"}, false);
    expectFace(vtest::renderShots(question, "message-question"), {60, 290}, 770, 400);
}

TEST_F(MessageFaceTest, TheProgressWindowInBothAppearances)
{
    auto* progress = new VorelProgress("Firmware Installation", "Do not disconnect or switch off vorel.", &parent);
    progress->SetProgress(64, "");
    expectFace(vtest::renderShots(*progress, "progress"), {15, 80}, 595, 212);
}

// The first row at which two renderings differ, from the top.
int firstDifferentRow(const QImage& a, const QImage& b)
{
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return y;
        }
    }
    return -1;
}

TEST_F(MessageFaceTest, TheMessageIsTrimmedAndPlacedBelowTheTitle)
{
    const QString text = QStringLiteral("Reading installed program information");
    VorelMessage padded("Title", QStringLiteral(" \t ") + text + QStringLiteral(" \n"), nullptr, false);
    VorelMessage plain("Title", text, nullptr, false);
    VorelMessage blank("Title", QStringLiteral("   \n "), nullptr, false);
    VorelMessage none("Title", QString(), nullptr, false);
    EXPECT_EQ(vtest::renderWidget(padded, false, 1), vtest::renderWidget(plain, false, 1));
    EXPECT_EQ(vtest::renderWidget(blank, false, 1), vtest::renderWidget(none, false, 1));

    // The row where the message starts, for a short and a wide title, in the
    // notice (a wide title moves the message down) and in the question (it
    // does not).
    const QString wide(40, QLatin1Char('W'));
    auto messageTop = [&](auto make, const QString& title) {
        auto with = make(title, text);
        auto without = make(title, QString());
        return firstDifferentRow(vtest::renderWidget(*with, false, 1), vtest::renderWidget(*without, false, 1));
    };
    auto notice = [](const QString& t, const QString& m) { return std::make_unique<VorelMessage>(t, m, nullptr, false); };
    auto question = [](const QString& t, const QString& m) {
        return std::make_unique<VorelMessageDialog>(t, m, nullptr, false);
    };
    const int noticeShort = messageTop(notice, "Title");
    const int noticeWide = messageTop(notice, wide);
    EXPECT_GT(noticeShort, 60);
    EXPECT_GT(noticeWide, noticeShort + 20);
    EXPECT_EQ(messageTop(question, "Title"), noticeShort);
    EXPECT_EQ(messageTop(question, wide), noticeShort);
}

// The columns holding ink in rows [top, bottom) of a picture (device
// pixels): first and last, -1 when there is none.
std::pair<int, int> inkColumns(const QImage& image, int top, int bottom)
{
    int first = -1, last = -1;
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 96) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

// Each paragraph runs and aligns in its own direction: a Hebrew one ends at
// the block's right edge, an English one below it starts at the left edge;
// wrapped or not, at ratio 1 and 2. The notice shows such a message in both
// appearances (screenshots saved).
TEST_F(MessageFaceTest, EachParagraphIsAlignedByItsOwnDirection)
{
    const QString hebrew = QString::fromUtf8("\u05d4\u05d9\u05e6\u05d9\u05d0\u05d4 \u05d4\u05d8\u05d5\u05e8\u05d9\u05ea "
                                             "\u05ea\u05e4\u05d5\u05e1\u05d4.");
    const QString english = QStringLiteral("Access denied: /dev/ttyUSB0 (errno 13: Permission denied)");
    const QFont font = ControlPaint::Font(AppProperties::StandardFont(), 17);
    // Unwrapped, and at the wrap width the notice gives a text that fits.
    const double natural = MessageFace::TextBlock(font, english, 0).Width();
    for (const double wrap : {0.0, natural}) {
        const MessageFace::TextBlock block(font, hebrew + QLatin1Char('\n') + english, wrap);
        const double lineHeight = block.Height() / 2;
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(QString("wrap %1, ratio %2").arg(wrap).arg(ratio).toStdString());
            QImage picture((QSizeF(block.Width() + 40, block.Height() + 20) * ratio).toSize(),
                           QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            {
                QPainter g(&picture);
                g.setPen(Qt::black);
                block.Draw(g, 20, 10 + QFontMetricsF(font).ascent());
            }
            const int line = int(lineHeight * ratio);
            const auto [hebrewFirst, hebrewLast] = inkColumns(picture, int(10 * ratio), int(10 * ratio) + line);
            const auto [englishFirst, englishLast] =
                inkColumns(picture, int(10 * ratio) + line, int(10 * ratio) + 2 * line);
            const double right = (20 + block.Width()) * ratio;
            EXPECT_NEAR(englishFirst, 20 * ratio, 3 * ratio);
            EXPECT_NEAR(englishLast, right, 3 * ratio);
            EXPECT_NEAR(hebrewLast, right, 3 * ratio) << "the Hebrew line ends at the right edge";
            EXPECT_GT(hebrewFirst, 20 * ratio + (block.Width() / 3) * ratio) << "and starts well right of the left";
        }
    }

    VorelMessage notice(hebrew, hebrew + QLatin1Char('\n') + english, nullptr, false);
    expectFace(vtest::renderShots(notice, "message-notice-hebrew"), {60, 290}, 770, 400);
}

TEST_F(MessageFaceTest, AMissingPictureIsSkippedAndLoggedOnce)
{
    vtest::LogCapture log;
    static int asked = 0;
    QImage (*missing)() = [] {
        ++asked;
        return QImage();
    };
    EXPECT_TRUE(MessageFace::Picture(missing, "TestPictureMissing").isNull());
    EXPECT_TRUE(MessageFace::Picture(missing, "TestPictureMissing").isNull());
    // Each call looks again (the picture may appear); the log hears it once.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(log.count("\"TestPictureMissing\" is missing", QVLog::Warning), 1);
}

} // namespace
