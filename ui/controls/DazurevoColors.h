#pragma once
// Colour arithmetic shared by the custom-drawn controls, and the two system
// colours they paint with. Every function keeps the colour's transparency.
#include <QColor>

namespace DazurevoColors {

// Adds 2.55 × amount to red, green and blue (truncated, clamped to 0…255).
QColor Brighten(const QColor& c, qint64 amount);
// Value − amount / 100 in the HSV model (an absolute step, clamped to 0…1).
QColor Darken(const QColor& c, double amount);
// Value + amount / 100.
QColor Lighten(const QColor& c, double amount);
// Saturation + amount / 100 (negative desaturates).
QColor Saturate(const QColor& c, double amount);

// Transparency in the 0 (opaque) … 255 (invisible) sense of stored colours.
QColor fromRgbT(int red, int green, int blue, int transparency = 0);

namespace SystemAware {
// The background that disabled controls paint with (light and dark pair).
QColor BackgroundControlDisabled();
// The thin separator lines between areas (light and dark pair).
QColor Separator();
} // namespace SystemAware

} // namespace DazurevoColors
