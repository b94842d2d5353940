#pragma once
// Expected colours of the controls' diagonal gradients and a tolerant colour
// comparison for pixel probes (antialiasing and gradient dithering move a
// channel by a step or two).
#include "platform/Appearance.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace ctest {

// The colour of a two-stop linear gradient from (0, 0) to (size) at p.
inline QColor diagonal(const QColor& start, const QColor& end, QSizeF size, QPointF p)
{
    const double len2 = size.width() * size.width() + size.height() * size.height();
    const double t = std::clamp((p.x() * size.width() + p.y() * size.height()) / len2, 0.0, 1.0);
    auto mix = [t](int a, int b) { return int(a + (b - a) * t + 0.5); };
    return QColor(mix(start.red(), end.red()), mix(start.green(), end.green()), mix(start.blue(), end.blue()));
}

inline testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())});
    if (d <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << actual.name(QColor::HexArgb).toStdString() << ", expected "
                                       << expected.name(QColor::HexArgb).toStdString();
}

// Whether some pixel of the logical area is within tolerance of the colour
// (text: its antialiased edges differ, its stems do not).
inline bool anyNear(const QImage& image, const QRectF& area, const QColor& color, int tolerance = 8)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toRect() & image.rect();
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (near(image.pixelColor(x, y), color, tolerance))
                return true;
    return false;
}

// A window background in the current appearance, to place controls on for
// screenshots.
class Backdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Appearance::isDark() ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xEC, 0xEC, 0xEC));
    }
};

} // namespace ctest
