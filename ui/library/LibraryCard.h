#pragma once
// The rounded panel that the information view and the quick-pack grid stand
// on: a card over the whole control with corner arcs 30 pixels wide and high,
// filled and then outlined with a 1-pixel line inside its edge.
#include <QColor>
#include <QSizeF>

class QPainter;

namespace LibraryCard {

constexpr double kCornerArc = 30;

void Paint(QPainter& g, QSizeF size, const QColor& fill, const QColor& outline);

} // namespace LibraryCard
