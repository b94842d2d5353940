/*
 * Paints widgets and text lines into images and measures them pixel by pixel. renderShots() goes
 * through renderWidget() and saveShot() for each variant, and textInk() rests on contrast(). Areas
 * and points arrive in logical coordinates and are multiplied by an image's ratio. The comparing
 * functions read the same device pixel from two images, which therefore need the same ratio and
 * layout.
 */
#include "Screenshot.h"

#include "platform/Appearance.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <QList>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vtest {

QString screenshotDir()
{
    const QString dir = QStringLiteral(VOREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

QImage renderWidget(QWidget& widget, bool dark, qreal ratio)
{
    const bool wasDark = Appearance::isDark();
    Appearance::setOverride(dark);
    QApplication::processEvents(); // let appearance-change repaints and layouts run
    widget.ensurePolished();
    // A 100 by 30 widget at ratio 2 gets 200 by 60 device pixels; the ratio set next lets it still
    // paint in logical units. A new QImage holds undefined memory, hence the fill.
    QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image);
    Appearance::setOverride(wasDark);
    return image;
}

void saveShot(const QImage& image, const QString& name)
{
    image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
}

std::vector<Shot> renderShots(QWidget& widget, const QString& name)
{
    std::vector<Shot> shots;
    for (bool dark : {false, true}) {
        for (qreal ratio : {1.0, 2.0}) {
            Shot shot{dark, ratio, renderWidget(widget, dark, ratio)};
            saveShot(shot.image, QStringLiteral("%1-%2@%3x").arg(name, dark ? "dark" : "light").arg(int(ratio)));
            shots.push_back(std::move(shot));
        }
    }
    return shots;
}

QColor probe(const QImage& image, QPointF logical)
{
    const qreal r = image.devicePixelRatio();
    // Floor picks the pixel that contains the point: 10.3 at ratio 2 is 20.6, so pixel 20.
    return image.pixelColor(int(std::floor(logical.x() * r)), int(std::floor(logical.y() * r)));
}

double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a.toRgb());
    const double lb = luminance(b.toRgb());
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TextInk textInk(const QImage& without, const QImage& with, const QRectF& logicalArea)
{
    const qreal r = with.devicePixelRatio();
    QRect area = with.rect();
    // Rounded outwards, so pixels the area only partly covers count too, then clipped to the
    // picture.
    if (!logicalArea.isEmpty())
        area &= QRectF(logicalArea.topLeft() * r, logicalArea.size() * r).toAlignedRect();
    TextInk ink;
    double strongest = 0;
    QList<QPoint> covered;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor before = without.pixelColor(x, y);
            const QColor after = with.pixelColor(x, y);
            if (before == after)
                continue;
            covered << QPoint(x, y);
            const double c = contrast(before, after);
            // contrast() is at least 1, so the first changed pixel already sets a colour and later
            // ones must beat it.
            if (c > strongest) {
                strongest = c;
                ink.color = after;
            }
        }
    }
    ink.pixels = int(covered.size());
    // 21 is the highest ratio there is, so the minimum can start from it; 0 means no pixel
    // changed. The second pass waits for the ink colour, known only after the whole scan.
    ink.leastContrast = covered.isEmpty() ? 0 : 21;
    for (const QPoint& p : covered)
        ink.leastContrast = std::min(ink.leastContrast, contrast(ink.color, without.pixelColor(p)));
    return ink;
}

QImage textLine(QSize logicalSize, qreal ratio, const QFont& font, const QColor& color, QPointF baselineLeft,
                const QString& text, Qt::LayoutDirection direction)
{
    QImage image((QSizeF(logicalSize) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter g(&image);
    g.setRenderHint(QPainter::TextAntialiasing);
    g.setFont(font);
    g.setPen(color);
    g.setLayoutDirection(direction);
    g.drawText(baselineLeft, text);
    return image;
}

int inkDifference(const QImage& a, const QImage& b, const QRectF& logicalArea, const QColor& ink)
{
    const qreal r = a.devicePixelRatio();
    const QRect area = QRectF(logicalArea.topLeft() * r, logicalArea.size() * r).toAlignedRect() & a.rect() & b.rect();
    // A pixel carries ink when, laid over white, it is nearer the ink colour
    // than white (so a transparent reference and a painted background agree).
    const auto inked = [&](const QColor& c) {
        // Here a is the pixel's alpha and hides the image of that name. A fully transparent pixel
        // becomes 255 in each channel, so toWhite is 0 and it never counts as ink. With black ink,
        // opaque grey 100 gives 300 against 465 and does.
        const double a = c.alphaF();
        const auto over = [a](int v) { return a * v + (1 - a) * 255; };
        const double r = over(c.red()), g = over(c.green()), b = over(c.blue());
        const double toInk = std::abs(r - ink.red()) + std::abs(g - ink.green()) + std::abs(b - ink.blue());
        const double toWhite = (255 - r) + (255 - g) + (255 - b);
        return toInk < toWhite;
    };
    // Ink in either image alone adds one; an area outside the images gives 0.
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            differing += inked(a.pixelColor(x, y)) != inked(b.pixelColor(x, y));
    return differing;
}

} // namespace vtest
