#pragma once
// The face shared by the message window, its modal twin and the progress
// window: a vertical gradient strip along the right-hand side with the white
// logo on it (the background canvas), and over it the message card with its
// picture, gradient frame, title and message (the message canvas). Every
// size is taken from the canvas at each paint; nothing is kept between paints.
#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <QFont>

#include <functional>
#include <memory>
#include <vector>
#include <optional>

class QPainter;
class QTextLayout;

namespace MessageFace {

// The colours and the card picture of one appearance.
struct Palette {
    QColor gradientTop;
    QColor gradientBottom;
    QColor card;
    QColor title;
    QColor message;
    QImage (*cardPicture)();
};
const Palette& Light();
const Palette& Dark();
// The palette of the appearance in effect now.
const Palette& Current();

// How the three windows lay out their cards differently.
struct Layout {
    // The message window measures a title wider than the card less 30 as the
    // block it would wrap to (pushing itself and the message down); the
    // others measure the title on its own lines.
    bool wrapWideTitle = false;
    double messageSize = 20;
    // Width left free on both sides of the message together.
    double messageMargin = 60;
    // Set in the progress window: the bar's bottom edge; the message is
    // placed below it instead of around the card's middle.
    std::optional<double> barBottom;
};

// Paints the background canvas: the gradient strip from 50 points left of
// the card's right edge to the right edge, and the white logo 30 points from
// the right edge, centred vertically.
void PaintBackground(QPainter& g, QSizeF size, double messageCanvasWidth);

// Paints the message canvas: card fill, card picture, gradient frame, the
// title (untrimmed, one line, centred) and the trimmed message (wrapped,
// block centred).
void PaintCard(QPainter& g, QSizeF size, const QString& title, const QString& message, const Layout& layout);

// Text as the face measures and draws it: laid out once at a wrap width (0:
// no wrapping); line breaks in the text always start a new line, and no line
// is ever shortened.
class TextBlock {
public:
    TextBlock(const QFont& font, const QString& text, double wrapWidth);
    ~TextBlock();
    // The widest line and the height of all lines (one line's height for
    // an empty text).
    double Width() const { return mWidth; }
    double Height() const { return mHeight; }
    // Draws with x as the left edge and baseline as the first line's
    // baseline. Each paragraph (a line break ends one) runs and aligns in
    // its own direction: a right to left one ends at the block's right edge.
    // Skipped when it lies wholly outside the painter's clip.
    void Draw(QPainter& g, double x, double baseline) const;

private:
    std::vector<std::unique_ptr<QTextLayout>> mLayouts;
    QFont mFont;
    double mWidth = 0;
    double mHeight = 0;
    double mAscent = 0;
};

// A picture from the resources, or a null image. A missing picture is
// logged once per name and then quietly skipped by the painting.
QImage Picture(QImage (*accessor)(), const QString& name);

// A transparent canvas whose paint event runs a handler with a painter on
// it. Repaints itself when the appearance changes. It takes no focus.
class PaintCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PaintCanvas(QWidget* parent = nullptr);
    std::function<void(PaintCanvas& canvas, QPainter& g)> Paint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The two canvases of a message or progress window: the background with the
// strip, filling the window, and the card on its left, `cardWidth` wide,
// painted by `paintCard`.
struct Canvases {
    PaintCanvas* background = nullptr;
    PaintCanvas* card = nullptr;
};
Canvases MakeCanvases(QWidget* window, QSize size, int cardWidth,
                      std::function<void(PaintCanvas& canvas, QPainter& g)> paintCard);

} // namespace MessageFace
