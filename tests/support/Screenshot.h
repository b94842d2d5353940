#pragma once
// Renders a widget the way a person would see it, in the light and the dark
// appearance at device pixel ratio 1 and 2, saves each picture into the build
// folder's screenshots/ for review and hands the pictures back for pixel probes.
#include <QColor>
#include <QImage>
#include <QPointF>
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

} // namespace vtest
