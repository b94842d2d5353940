#include "ui/controls/DazurevoColors.h"

#include "platform/Appearance.h"

#include <algorithm>
#include <cmath>

namespace DazurevoColors {
namespace {

int clampChannel(double v)
{
    if (std::isnan(v))
        return 0;
    return int(std::clamp(std::trunc(v), 0.0, 255.0));
}

double clampUnit(double v)
{
    if (std::isnan(v))
        return 0;
    return std::clamp(v, 0.0, 1.0);
}

// Value or saturation moved by a step in the HSV model; hue and alpha kept.
QColor hsvStep(const QColor& c, double saturationStep, double valueStep)
{
    const QColor hsv = c.toHsv();
    // A grey has no hue in Qt (-1); the stored colours read it as 0 (red), so
    // saturating a grey tints it red rather than leaving it grey.
    return QColor::fromHsvF(std::max(0.0f, hsv.hsvHueF()), clampUnit(hsv.hsvSaturationF() + saturationStep),
                            clampUnit(hsv.valueF() + valueStep), c.alphaF())
        .toRgb();
}

} // namespace

QColor Brighten(const QColor& c, qint64 amount)
{
    const double x = 2.55 * double(amount);
    return QColor(clampChannel(c.red() + x), clampChannel(c.green() + x), clampChannel(c.blue() + x), c.alpha());
}

QColor Darken(const QColor& c, double amount)
{
    return hsvStep(c, 0, -amount / 100);
}

QColor Lighten(const QColor& c, double amount)
{
    return hsvStep(c, 0, amount / 100);
}

QColor Saturate(const QColor& c, double amount)
{
    return hsvStep(c, amount / 100, 0);
}

QColor fromRgbT(int red, int green, int blue, int transparency)
{
    return QColor(red, green, blue, 255 - std::clamp(transparency, 0, 255));
}

namespace SystemAware {

QColor BackgroundControlDisabled()
{
    return Appearance::isDark() ? QColor(40, 40, 40) : QColor(150, 150, 150);
}

QColor Separator()
{
    // A tenth of black over light surfaces, a tenth of white over dark ones.
    return Appearance::isDark() ? fromRgbT(255, 255, 255, 230) : fromRgbT(0, 0, 0, 230);
}

} // namespace SystemAware
} // namespace DazurevoColors
