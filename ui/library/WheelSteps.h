#pragma once
// Wheel movement in the units the views work with: one notch of a mouse
// wheel (Qt's 120 eighths of a degree) is one unit, positive when the content
// is to move towards its end (down or right). Wheels that report finer steps
// add up: the part of a notch not yet used is kept for the next event. A
// touchpad's pixel movement, when the event carries one, counts pixel by
// pixel instead.
#include <QPoint>

class QWheelEvent;

class WheelSteps {
public:
    // The event's movement as (deltaX, deltaY) units.
    QPoint take(const QWheelEvent& event);
    // The same from raw values (angle in eighths of a degree, pixels).
    QPoint take(QPoint angleDelta, QPoint pixelDelta);

private:
    QPoint mRemainder;
};
