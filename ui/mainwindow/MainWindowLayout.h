#pragma once
// The main window's geometry rules as plain functions: edge locks, the
// centring of the Load button, and the choice of the window frame at opening.
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace MainWindowLayout {

// The window edges a control keeps its distance to when the window resizes.
enum Lock : unsigned { Left = 1, Top = 2, Right = 4, Bottom = 8 };
using Locks = unsigned;

// A control's frame after the window grew by dW × dH from its design size:
// locked to both edges of an axis it grows, locked to the far edge alone it
// moves, otherwise it stays.
QRect anchored(const QRect& design, Locks locks, int dW, int dH);

// The Left of a button of width buttonWidth centred on the span from x = 142
// to x = windowWidth − 276, truncated toward zero.
int loadButtonLeft(double windowWidth, double buttonWidth);

// The frame at opening. `stored` is the frame kept from the last run (none on
// a first run). It is taken when it is at least `minimum`, has Left ≥ 0, its
// Top at or below the available area's top, and lies wholly within the
// screen's full rectangle. Otherwise: 85 % of the available area (never below
// `minimum`), centred in it and moved into it where it would stick out at the
// left or top.
QRectF chooseFrame(const std::optional<QRectF>& stored, const QRectF& screen, const QRectF& available,
                   const QSizeF& minimum);

// The default frame alone (see chooseFrame).
QRectF defaultFrame(const QRectF& available, const QSizeF& minimum);

} // namespace MainWindowLayout
