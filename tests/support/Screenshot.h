#pragma once
// Renders a widget the way a person would see it, in the light and the dark
// appearance at device pixel ratio 1 and 2, saves each picture into the build
// folder's screenshots/ for review and hands the pictures back for pixel probes.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class QWidget;

namespace vtest {

struct Shot {
    bool dark = false;
    qreal ratio = 1;
    QImage image; // device pixels; image.devicePixelRatio() == ratio
};

// The folder the pictures go to (<build>/screenshots, made on first use).
QString screenshotDir();

// Renders the widget once with the appearance forced and the given ratio. The
// appearance override is left as it was before the call.
QImage renderWidget(QWidget& widget, bool dark, qreal ratio);

// The four renderings (light@1, light@2, dark@1, dark@2), each saved as
// "<name>-<light|dark>@<ratio>x.png" in screenshotDir().
std::vector<Shot> renderShots(QWidget& widget, const QString& name);

// Saves a picture under screenshotDir() as "<name>.png".
void saveShot(const QImage& image, const QString& name);

// The colour at a point given in logical pixels (scaled by the image's ratio).
QColor probe(const QImage& image, QPointF logical);

// The contrast ratio of two colours by their relative luminance: 1 for
// alike, 21 for black against white. Transparency is ignored.
double contrast(const QColor& a, const QColor& b);

// Text found by comparing a picture with the same picture drawn without it:
// the text's colour (its pixel most unlike what lies beneath it) and the
// least contrast of that colour against the real background under every
// pixel the text covers. The area is in logical pixels (empty: everywhere).
struct TextInk {
    QColor color;
    double leastContrast = 0;
    int pixels = 0;
};
TextInk textInk(const QImage& without, const QImage& with, const QRectF& logicalArea = QRectF());

// One line of text as Qt lays it out with a given base direction, its
// baseline starting at a point of a transparent picture (the reference a
// painted caption is compared with).
QImage textLine(QSize logicalSize, qreal ratio, const QFont& font, const QColor& color, QPointF baselineLeft,
                const QString& text, Qt::LayoutDirection direction);
// How many pixels of an area (logical pixels) carry ink of the given colour
// in one picture and not in the other.
int inkDifference(const QImage& a, const QImage& b, const QRectF& logicalArea, const QColor& ink);

} // namespace vtest
