/*
 * Turns wheel events into whole units, carrying the unused angle over to the next call.
 */
#include "ui/library/WheelSteps.h"

#include <QWheelEvent>

namespace {
constexpr int kNotch = 120;
}

QPoint WheelSteps::take(const QWheelEvent& event)
{
    return take(event.angleDelta(), event.pixelDelta());
}

QPoint WheelSteps::take(QPoint angleDelta, QPoint pixelDelta)
{
    if (!pixelDelta.isNull()) {
        mRemainder = {};
        return -pixelDelta;
    }
    // A turn the other way starts afresh.
    if ((angleDelta.x() > 0 && mRemainder.x() < 0) || (angleDelta.x() < 0 && mRemainder.x() > 0))
        mRemainder.setX(0);
    if ((angleDelta.y() > 0 && mRemainder.y() < 0) || (angleDelta.y() < 0 && mRemainder.y() > 0))
        mRemainder.setY(0);
    // Two turns of 80 give 0, then a total of 160: one notch, returned as -1, with 40 kept.
    const QPoint total = mRemainder + angleDelta;
    const QPoint notches(total.x() / kNotch, total.y() / kNotch);
    mRemainder = total - notches * kNotch;
    return -notches;
}
