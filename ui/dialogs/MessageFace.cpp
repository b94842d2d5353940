/*
 * Paints the gradient strip, logo and message card of the message windows, and measures the text
 * on them. MakeCanvases nests the card canvas in the background canvas and gives each a paint
 * handler; these handlers lead to PaintBackground and PaintCard, which look up the current palette
 * and compute every position from the canvas size. PaintCard lays out title and message as
 * TextBlock objects, whose measured heights decide where the text goes. The only state that
 * outlives a paint is the set of picture names already logged as missing.
 */
#include "ui/dialogs/MessageFace.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "core/LogWindow.h"
#include "appbase/NamedPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace MessageFace {

namespace {

constexpr double kCornerArc = 15;
constexpr double kFrameWidth = 3;
constexpr double kStripOverlap = 50;
constexpr double kLogoRightMargin = 30;
constexpr double kTitleSize = 26;
constexpr double kTitleTop = 15;
constexpr double kTitleWrapMargin = 30;
constexpr double kMessageRise = 60;
constexpr double kBelowBar = 10;
// QTextLayout counts widths in 1/64 points: a line exactly as wide as its
// wrap width must still fit.
constexpr double kWrapSlack = 1.0 / 32;

// A palette holds this function instead of an image, so the picture is fetched when the card is
// painted and may then be null.
QImage cardPictureLight()
{
    return Picture(AlertBackground, QStringLiteral("AlertBackground"));
}

QImage cardPictureDark()
{
    return Picture(AlertBackgroundDM, QStringLiteral("AlertBackgroundDM"));
}

QLinearGradient verticalGradient(const Palette& p, double x, double height)
{
    QLinearGradient gradient(QPointF(x, 0), QPointF(x, height));
    gradient.setColorAt(0, p.gradientTop);
    gradient.setColorAt(1, p.gradientBottom);
    return gradient;
}

// Lays one paragraph out at a line width, its lines stacked from y = top;
// returns the y below its last line. The paragraph runs and aligns in its
// own direction: a Hebrew one starts at the right end of the line width.
double layOut(QTextLayout& layout, const QFont& font, const QString& paragraph, bool wrap, double lineWidth, double top)
{
    layout.setText(paragraph);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    // A text layout takes its alignment as it stands (visual), not mirrored
    // by the direction.
    const bool rightToLeft = paragraph.isRightToLeft();
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = top;
    // createLine gives an invalid line once the text is used up, which ends the loop. Each line
    // needs its width before its height is read, because the width decides which text falls on it.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

double naturalWidth(const QTextLayout& layout)
{
    double width = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        width = std::max(width, layout.lineAt(i).naturalTextWidth());
    return width;
}

double lineHeight(const QFont& font)
{
    return ControlPaint::LineHeight(font);
}

} // namespace

const Palette& Light()
{
    static const Palette p{QColor(0x87, 0x71, 0xE2), QColor(0xD7, 0x64, 0xD4), QColor(0xFF, 0xFF, 0xFF),
                           QColor(0xB4, 0x5E, 0xE9), QColor(0xAB, 0x53, 0xD1), cardPictureLight};
    return p;
}

const Palette& Dark()
{
    static const Palette p{QColor(0x23, 0x17, 0x4D), QColor(0x3F, 0x13, 0x39), QColor(0x0D, 0x0D, 0x1A),
                           QColor(0xAB, 0x4D, 0xFF), QColor(0xAB, 0x53, 0xD1), cardPictureDark};
    return p;
}

const Palette& Current()
{
    return Appearance::isDark() ? Dark() : Light();
}

QImage Picture(QImage (*accessor)(), const QString& name)
{
    QImage picture = accessor();
    if (picture.isNull()) {
        // Painting asks for the pictures again on every repaint; without this set a missing one
        // would fill the log.
        static QSet<QString> reported;
        if (!reported.contains(name)) {
            reported.insert(name);
            LogWindow::Log(QStringLiteral("The picture \"%1\" is missing from the resources; it is left out.").arg(name),
                           QStringLiteral("app"), QStringLiteral("MessageFace.Picture"), QVLog::Warning);
        }
    }
    return picture;
}

TextBlock::TextBlock(const QFont& font, const QString& text, double wrapWidth) : mFont(font)
{
    // Line breaks end paragraphs; each paragraph has its own direction.
    QString normalized = text;
    // The pair has to go first: "A\r\nB" becomes two paragraphs, whereas replacing the single \r
    // first would put an empty third one between them.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Splitting an empty text still gives one empty paragraph, so mLayouts is never empty and
    // front() below is valid.
    const QStringList paragraphs = normalized.split(QLatin1Char('\n'));
    const bool wrap = wrapWidth > 0;
    // Unwrapped lines are first laid out on an unbounded line to find the
    // widest; they are then laid out again at that width, so that a right
    // to left paragraph ends where the block's right edge is.
    const double unbounded = std::numeric_limits<int>::max() / 256.0;
    // The unbounded width is about 8.4 million points; counted in 1/64 points that is about 537
    // million, which still fits an int.
    double lineWidth = wrap ? wrapWidth + kWrapSlack : unbounded;
    // With unwrapped paragraphs 100 and 60 wide, the first pass finds 100 and the second lays both
    // out at that width, so a right to left paragraph of 60 starts at 40. Wrapped text knows its
    // width beforehand and needs one pass.
    for (int pass = 0; pass < (wrap ? 1 : 2); ++pass) {
        mLayouts.clear();
        double y = 0;
        for (const QString& paragraph : paragraphs) {
            auto layout = std::make_unique<QTextLayout>();
            y = layOut(*layout, font, paragraph, wrap, lineWidth, y);
            mLayouts.push_back(std::move(layout));
        }
        mWidth = 0;
        for (const auto& layout : mLayouts)
            mWidth = std::max(mWidth, naturalWidth(*layout));
        mHeight = y;
        lineWidth = mWidth;
    }
    if (mLayouts.front()->lineCount() == 0)
        mHeight = lineHeight(font);
    else
        mAscent = mLayouts.front()->lineAt(0).ascent();
}

TextBlock::~TextBlock() = default;

void TextBlock::Draw(QPainter& g, double x, double baseline) const
{
    // The ascent stays 0 when the first paragraph has no line, and a lone empty paragraph has
    // nothing to draw.
    if (mLayouts.size() == 1 && (mLayouts.front()->text().isEmpty() || mLayouts.front()->lineCount() == 0))
        return;
    const QPointF origin(x, baseline - mAscent);
    if (g.hasClipping() && !g.clipBoundingRect().intersects(QRectF(origin, QSizeF(mWidth, mHeight))))
        return;
    g.save();
    g.setFont(mFont);
    // The lines already carry their y offsets from the top of the whole block, so all paragraphs
    // are drawn from the same origin. The colour is the pen set by the caller.
    for (const auto& layout : mLayouts)
        layout->draw(&g, origin);
    g.restore();
}

void PaintBackground(QPainter& g, QSizeF size, double messageCanvasWidth)
{
    const Palette& p = Current();
    const double w = size.width();
    const double h = size.height();
    // With a window 784 wide and a card of 608 the strip runs from 558 to 784. The part under the
    // card shows through around its rounded corners.
    g.fillRect(QRectF(messageCanvasWidth - kStripOverlap, 0, w - messageCanvasWidth + kStripOverlap, h),
               verticalGradient(p, w / 2, h));

    const QImage logo = Picture(VorelLogoWhite, QStringLiteral("VorelLogoWhite"));
    if (!logo.isNull()) {
        // The size in points, not pixels: an image of 200 by 100 pixels with a device pixel ratio
        // of 2 takes up 100 by 50 here.
        const QSizeF logoSize = logo.deviceIndependentSize();
        g.drawImage(QPointF(w - logoSize.width() - kLogoRightMargin, h / 2 - logoSize.height() / 2), logo);
    }
}

void PaintCard(QPainter& g, QSizeF size, const QString& title, const QString& message, const Layout& layout)
{
    const Palette& p = Current();
    const double w = size.width();
    const double h = size.height();
    const QRectF card(2.5, 2.5, w - 5, h - 5);

    g.setBrush(p.card);
    ControlPaint::FillRoundRect(g, card, kCornerArc, kCornerArc);
    // Without this, drawRoundedRect below would fill the frame with the card colour and cover the
    // picture.
    g.setBrush(Qt::NoBrush);
    const QImage picture = p.cardPicture();
    if (!picture.isNull())
        g.drawImage(card, picture, QRectF(QPointF(0, 0), picture.size()));

    // The frame takes the strip's gradient; half the pen lies outside the
    // canvas and is cut off, as on every window of this kind.
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setPen(QPen(QBrush(verticalGradient(p, 0, h)), kFrameWidth));
    // drawRoundedRect takes radii, so the arc of 15 is halved to 7.5. On a very small canvas the
    // radius is held to half the side.
    g.drawRoundedRect(QRectF(0, 0, w, h), std::clamp(kCornerArc / 2, 0.0, w / 2),
                      std::clamp(kCornerArc / 2, 0.0, h / 2));
    g.restore();

    g.setRenderHint(QPainter::TextAntialiasing, true);
    // Each text is laid out on its own lines first; that layout also serves
    // for measuring and drawing whenever the wrap width does not break it
    // further.
    const QFont titleFont = ControlPaint::Font(AppProperties::BoldFont(), kTitleSize);
    const TextBlock titleLine(titleFont, title, 0);
    const double tw = titleLine.Width();
    // On a card 608 wide, a title 700 wide is measured at 578 when wrapWideTitle is set, giving
    // the height of its wrapped form. Otherwise the measure is 1400, which exceeds the title's
    // width, so the height of its own lines is used.
    const double titleMeasure = layout.wrapWideTitle ? std::min(tw, w - kTitleWrapMargin) : 2 * tw;
    const double th = titleMeasure <= 0 || titleMeasure >= tw ? titleLine.Height()
                                                              : TextBlock(titleFont, title, titleMeasure).Height();
    g.setPen(p.title);
    // The unwrapped title is drawn in either case; only th differs. A th of 35 puts the first
    // baseline at 50, one of 70 at 85. A title wider than the card runs past both edges evenly.
    titleLine.Draw(g, w / 2 - tw / 2, kTitleTop + th);

    const QFont messageFont = ControlPaint::Font(AppProperties::StandardFont(), layout.messageSize);
    const QString m = message.trimmed();
    const TextBlock messageLine(messageFont, m, 0);
    const double mw = messageLine.Width();
    // On a card 608 wide with a margin of 60, a message 700 wide wraps at 548, while one of 300
    // keeps its first layout. An empty message gives 0 and is not wrapped.
    const double wrap = std::min(mw, w - layout.messageMargin);
    std::optional<TextBlock> wrapped;
    if (wrap > 0 && wrap < mw)
        wrapped.emplace(messageFont, m, wrap);
    const TextBlock& block = wrapped ? *wrapped : messageLine;
    const double mh = block.Height();
    // With a bar ending at 300 and a message 24 high the first baseline is 300 + 10 + 12 = 322.
    // Without a bar, h = 400 and th = 35 give 200 + 50 - 60 - 12 = 178; a taller message then
    // starts higher and a taller title pushes it down.
    const double baseline = layout.barBottom ? *layout.barBottom + kBelowBar + mh / 2
                                             : h / 2 + (kTitleTop + th) - kMessageRise - mh / 2;
    g.setPen(p.message);
    block.Draw(g, w / 2 - wrap / 2, baseline);
}

PaintCanvas::PaintCanvas(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    // The canvas is the receiver, so the connection ends with it. The new palette is picked up by
    // the repaint itself through Current.
    connect(&Appearance::instance(), &Appearance::Changed, this, qOverload<>(&QWidget::update));
}

void PaintCanvas::paintEvent(QPaintEvent*)
{
    if (!Paint)
        return;
    QPainter g(this);
    Paint(*this, g);
}

Canvases MakeCanvases(QWidget* window, QSize size, int cardWidth,
                      std::function<void(PaintCanvas& canvas, QPainter& g)> paintCard)
{
    Canvases c;
    c.background = new PaintCanvas(window);
    c.background->setObjectName(QStringLiteral("Background"));
    c.background->setGeometry(QRect(QPoint(0, 0), size));
    c.card = new PaintCanvas(c.background);
    c.card->setObjectName(QStringLiteral("MessageCanvas"));
    c.card->setGeometry(0, 0, cardWidth, size.height());
    c.card->Paint = std::move(paintCard);
    PaintCanvas* card = c.card;
    // Captures the card's pointer, since c is local to this function. The card is a child of the
    // background and lives as long as this handler can run; its width is read at each paint.
    c.background->Paint = [card](PaintCanvas& canvas, QPainter& g) {
        PaintBackground(g, canvas.size(), card->width());
    };
    return c;
}

} // namespace MessageFace
