#pragma once
// Small drawing helpers shared by the custom-drawn controls: the font factory
// for the font names the windows give them, text measuring, rounded shapes
// given by their corner arcs, and safe number conversions for painting.
#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace ControlPaint {

// The font a control draws with: "System" or "" is the application's font,
// "X Bold" is family X at bold weight, "Noto Sans SC" is the installed CJK
// family. Sizes are logical pixels; 0 (or less) keeps the default size.
QFont Font(const QString& name, double size);

// Width of a text in a font, measured without any window (on a 1 × 1
// picture).
double TextWidth(const QFont& font, const QString& text);
// The height of one line of text in a font.
double LineHeight(const QFont& font);

// The colour of ordinary text in the current appearance.
QColor SystemTextColor();

// The least contrast of text against what it is drawn on; disabled captions
// may be fainter.
constexpr double kTextContrast = 4.5;
constexpr double kDisabledTextContrast = 3.0;

// The contrast ratio of two opaque colours, from 1 (alike) to 21 (black and
// white), by their relative luminance.
double Contrast(const QColor& a, const QColor& b);
// A background of the same hue, darkened until light text on it reaches the
// given contrast (the colour itself when it already does).
QColor DarkenBehindText(const QColor& background, const QColor& text, double ratio);

// Draws one line of text with the left end of its baseline at a point. The
// words run in the text's own direction (right to left when its first strong
// letter is Hebrew), whatever the application's layout direction; the text
// keeps its place.
void DrawText(QPainter& g, const QPointF& baselineLeft, const QString& text);
// Draws text into a rectangle with alignment flags, in the text's own
// direction; the alignment stays where the flags put it.
void DrawText(QPainter& g, const QRectF& r, int flags, const QString& text);

// Fills a rectangle whose corners are quarter ellipses arcWidth wide and
// arcHeight high (arcs of the rectangle's height round its ends fully), with
// the painter's brush and no outline.
void FillRoundRect(QPainter& g, const QRectF& r, double arcWidth, double arcHeight);

// A pointer position in whole points, as the controls' mouse rules count.
QPoint WholePoint(const QPointF& p);
// Whether a position lies on the widget, its right and bottom edges included.
bool InsideInclusive(const QWidget& w, const QPoint& p);

// A coordinate fit for painting: NaN becomes 0, infinities and huge values
// stop at a million points.
double Coord(double v);
// Truncation toward zero that saturates at the int range; NaN gives 0.
int SaturatingInt(double v);

} // namespace ControlPaint
