#include "ui/library/LibraryCard.h"

#include <QPainter>

namespace LibraryCard {

void Paint(QPainter& g, QSizeF size, const QColor& fill, const QColor& outline)
{
    if (size.isEmpty())
        return;
    constexpr double radius = kCornerArc / 2;
    g.save();
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(fill);
    g.drawRoundedRect(QRectF(QPointF(), size), radius, radius);
    // The stroke sits half a pen inside the edge so it is neither clipped nor
    // blurred across two pixels.
    g.setPen(QPen(outline, 1));
    g.setBrush(Qt::NoBrush);
    g.drawRoundedRect(QRectF(QPointF(), size).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    g.restore();
}

} // namespace LibraryCard
