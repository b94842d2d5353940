#pragma once
// A colour that depends on the appearance: one value for the light and one for
// the dark appearance, resolved when it is used.
#include <QColor>

#include "platform/Appearance.h"

struct ColorGroup {
    QColor light;
    QColor dark;

    ColorGroup() = default;
    ColorGroup(const QColor& lightColor, const QColor& darkColor) : light(lightColor), dark(darkColor) {}

    // The member for the appearance in effect now.
    QColor resolve() const { return Appearance::isDark() ? dark : light; }
};
