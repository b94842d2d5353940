/*
 * Builds a QFont from a view's font name, splitting off the bold suffix and appending the CJK
 * family as fallback.
 */
#include "NamedFont.h"

#include <QStringList>

#include <cmath>

QFont NamedFont(const QString& name, qreal pixelSize)
{
    static const QString kBold = QStringLiteral(" Bold");
    static const QString kCjk = QStringLiteral("Noto Sans CJK SC");
    QString family = name;
    const bool bold = family.endsWith(kBold);
    if (bold)
        family.chop(kBold.size());
    if (family == QLatin1String("Noto Sans SC"))
        family = kCjk;
    QFont font;
    font.setFamilies(family == kCjk ? QStringList{kCjk} : QStringList{family, kCjk});
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Rounded to whole pixels and kept at 1 or more, since Qt refuses a pixel size of zero.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return font;
}
