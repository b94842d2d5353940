/*
 * Works out control and window rectangles purely from its arguments and keeps no state.
 * chooseFrame falls back on defaultFrame when the stored frame is absent or fails a single test.
 */
#include "ui/mainwindow/MainWindowLayout.h"

#include <algorithm>
#include <cmath>

namespace MainWindowLayout {

QRect anchored(const QRect& design, Locks locks, int dW, int dH)
{
    // setWidth keeps the left edge and moveLeft keeps the width: with left 10, width 100 and dW
    // 50, both locks give width 150, Right alone gives left 60.
    QRect frame = design;
    if ((locks & Left) && (locks & Right))
        frame.setWidth(design.width() + dW);
    else if (locks & Right)
        frame.moveLeft(design.left() + dW);
    if ((locks & Top) && (locks & Bottom))
        frame.setHeight(design.height() + dH);
    else if (locks & Bottom)
        frame.moveTop(design.top() + dH);
    return frame;
}

int loadButtonLeft(double windowWidth, double buttonWidth)
{
    constexpr double kSpanLeft = 142;
    constexpr double kSpanRightMargin = 276;
    // For a window 1000 wide and a button 101 wide, the span's middle is 433 and x is 382.5,
    // returned as 382.
    const double x = kSpanLeft + ((windowWidth - kSpanRightMargin) - kSpanLeft) / 2 - buttonWidth / 2;
    return int(std::trunc(x));
}

QRectF defaultFrame(const QRectF& available, const QSizeF& minimum)
{
    constexpr double kShare = 0.85;
    const double w = std::max(kShare * available.width(), minimum.width());
    const double h = std::max(kShare * available.height(), minimum.height());
    // An area from 0 to 1000 with a minimum width of 1200 gives -100 here, raised to 0 below.
    double left = available.left() + (available.width() - w) / 2;
    double top = available.top() + (available.height() - h) / 2;
    // A frame larger than the area starts at its left and top edges, so the
    // title bar stays reachable.
    left = std::max(left, available.left());
    top = std::max(top, available.top());
    return QRectF(left, top, w, h);
}

QRectF chooseFrame(const std::optional<QRectF>& stored, const QRectF& screen, const QRectF& available,
                   const QSizeF& minimum)
{
    if (stored) {
        const QRectF& f = *stored;
        // QRectF's right is left plus width, so a frame exactly filling the screen can pass; the
        // available area limits only the top.
        const bool usable = f.width() >= minimum.width() && f.height() >= minimum.height() && f.left() >= 0 &&
                            f.top() >= available.top() && f.left() >= screen.left() && f.top() >= screen.top() &&
                            f.right() <= screen.right() && f.bottom() <= screen.bottom();
        if (usable)
            return f;
    }
    return defaultFrame(available, minimum);
}

} // namespace MainWindowLayout
