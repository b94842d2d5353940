/*
 * Supplies fonts, text measures, readable background colours, and text and shape drawing to the
 * custom-drawn controls. Colour work goes from luminance through contrastOf to the search in
 * darkenBehindText, whose results DarkenBehindText keeps per thread; nothing else here holds state
 * between calls. Sizes and coordinates pass through Coord or SaturatingInt where NaN or huge
 * values could reach Qt. The drawing functions put back the painter settings they change.
 */
#include "ui/controls/ControlPaint.h"

#include "platform/Appearance.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ControlPaint {

QFont Font(const QString& name, double size)
{
    QFont font = QGuiApplication::font();
    QString family = name.trimmed();
    const QString boldSuffix = QStringLiteral(" Bold");
    // Cut off before the family is mapped, so "Noto Sans SC Bold" becomes Noto Sans CJK SC at bold
    // weight.
    if (family.endsWith(boldSuffix, Qt::CaseInsensitive)) {
        family.chop(boldSuffix.size());
        font.setWeight(QFont::Bold);
    }
    if (family.compare(QLatin1String("Noto Sans SC"), Qt::CaseInsensitive) == 0)
        family = QStringLiteral("Noto Sans CJK SC");
    if (!family.isEmpty() && family.compare(QLatin1String("System"), Qt::CaseInsensitive) != 0)
        font.setFamilies({family});
    // Qt takes only pixel sizes above 0, so 0.3, which rounds to 0, becomes 1. NaN fails the test
    // and keeps the default size.
    if (size > 0)
        font.setPixelSize(std::max(1, SaturatingInt(std::round(size))));
    return font;
}

double TextWidth(const QFont& font, const QString& text)
{
    QImage picture(1, 1, QImage::Format_ARGB32_Premultiplied);
    return QFontMetricsF(font, &picture).horizontalAdvance(text);
}

double LineHeight(const QFont& font)
{
    QImage picture(1, 1, QImage::Format_ARGB32_Premultiplied);
    return QFontMetricsF(font, &picture).height();
}

QColor SystemTextColor()
{
    // Black or white at 85 percent, like the desktop's label text.
    return Appearance::isDark() ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

namespace {

double luminance(const QColor& c)
{
    // Undoes the sRGB curve, since luminance is a weighted sum of linear light; the three weights
    // add up to 1.
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrastOf(double la, double lb)
{
    // The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21. The order
    // of the arguments doesn't matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Qt::LayoutDirection directionOf(const QString& text)
{
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

} // namespace

double Contrast(const QColor& a, const QColor& b)
{
    return contrastOf(luminance(a), luminance(b));
}

namespace {

QColor darkenBehindText(const QColor& background, const QColor& text, double ratio)
{
    const QColor hsv = background.toHsv();
    const double lt = luminance(text);
    const auto contrast = [lt](const QColor& c) { return contrastOf(luminance(c), lt); };
    QColor c = hsv;
    // Value falls by 2 a round, at most 128 rounds from 255, and ends at black even if the ratio
    // isn't reached. Each candidate is built from the starting hue and saturation, so rounding
    // errors don't add up.
    for (int value = hsv.value(); value > 0 && contrast(c) < ratio;) {
        value = std::max(0, value - 2);
        c = QColor::fromHsv(hsv.hsvHue(), hsv.hsvSaturation(), value, hsv.alpha());
    }
    return c.toRgb();
}

} // namespace

QColor DarkenBehindText(const QColor& background, const QColor& text, double ratio)
{
    // Every tile asks for the few colours of its palette again, and the
    // search takes up to a hundred contrast figures: each pair is worked out
    // once.
    struct Known {
        QColor background;
        QColor text;
        double ratio;
        QColor result;
    };
    constexpr size_t kKept = 64;
    // One list per thread, so no lock is needed.
    thread_local std::vector<Known> known;
    for (const Known& k : known) {
        if (k.ratio == ratio && k.background == background && k.text == text)
            return k.result;
    }
    const QColor result = darkenBehindText(background, text, ratio);
    // A full list drops its oldest entry, however recently that was used.
    if (known.size() == kKept)
        known.erase(known.begin());
    known.push_back({background, text, ratio, result});
    return result;
}

void DrawText(QPainter& g, const QPointF& baselineLeft, const QString& text)
{
    const Qt::LayoutDirection before = g.layoutDirection();
    g.setLayoutDirection(directionOf(text));
    g.drawText(baselineLeft, text);
    g.setLayoutDirection(before);
}

void DrawText(QPainter& g, const QRectF& r, int flags, const QString& text)
{
    const Qt::LayoutDirection before = g.layoutDirection();
    g.setLayoutDirection(directionOf(text));
    // Without AlignAbsolute, Qt would swap left and right alignment for right-to-left text.
    g.drawText(r, flags | Qt::AlignAbsolute, text);
    g.setLayoutDirection(before);
}

void FillRoundRect(QPainter& g, const QRectF& r, double arcWidth, double arcHeight)
{
    const QRectF safe(Coord(r.x()), Coord(r.y()), Coord(r.width()), Coord(r.height()));
    if (safe.width() <= 0 || safe.height() <= 0)
        return;
    g.save();
    g.setPen(Qt::NoPen);
    g.setRenderHint(QPainter::Antialiasing, true);
    // Arc sizes are diameters, halved to radii and held to half the side: a 100 × 20 rectangle
    // with 40 × 40 arcs gets radii 20 and 10.
    g.drawRoundedRect(safe, std::clamp(Coord(arcWidth) / 2, 0.0, safe.width() / 2),
                      std::clamp(Coord(arcHeight) / 2, 0.0, safe.height() / 2));
    g.restore();
}

QPoint WholePoint(const QPointF& p)
{
    // Rounds down, not toward zero: -0.5 becomes -1 and stays outside in InsideInclusive, where 0
    // would count as inside.
    return QPoint(SaturatingInt(std::floor(p.x())), SaturatingInt(std::floor(p.y())));
}

bool InsideInclusive(const QWidget& w, const QPoint& p)
{
    return p.x() >= 0 && p.x() <= w.width() && p.y() >= 0 && p.y() <= w.height();
}

double Coord(double v)
{
    // Tested first, because clamp hands NaN back unchanged.
    if (std::isnan(v))
        return 0;
    return std::clamp(v, -1e6, 1e6);
}

int SaturatingInt(double v)
{
    if (std::isnan(v))
        return 0;
    const double t = std::trunc(v);
    // The limits are checked before the cast, since converting an out-of-range double to int is
    // undefined.
    if (t <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (t >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(t);
}

} // namespace ControlPaint
