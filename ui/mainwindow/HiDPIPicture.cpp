/*
 * Picks one of three images by the device's pixel ratio and scales it into the same logical
 * rectangle, rendering denser ones on first use.
 */
#include "ui/mainwindow/HiDPIPicture.h"

#include <QPaintDevice>
#include <QPainter>

HiDPIPicture::HiDPIPicture(QSizeF size, QImage p1, QImage p2, QImage p3)
    : mSize(size), mImages{std::move(p1), std::move(p2), std::move(p3)}
{
}

HiDPIPicture::HiDPIPicture(QSizeF size, QImage p1, Render denser)
    : mSize(size), mImages{std::move(p1), QImage(), QImage()}, mDenser(std::move(denser)), mMade{true, false, false}
{
    if (!mDenser)
        mMade = {true, true, true};
}

const QImage& HiDPIPicture::image(int index) const
{
    if (!mMade[size_t(index)]) {
        // Marked before rendering, so a failed attempt is not repeated at every paint.
        mMade[size_t(index)] = true;
        try {
            mImages[size_t(index)] = mDenser(index + 1);
        } catch (...) {
            // Drawn from another representation instead.
        }
    }
    return mImages[size_t(index)];
}

// A ratio of 1.5 takes density 2, or 3 if 2 is null. A ratio of 4 matches none in the first loop,
// so the second takes 3, then 2, and density 1 is the last resort.
const QImage& HiDPIPicture::forRatio(qreal ratio) const
{
    for (int i = 0; i < 3; ++i)
        if (ratio <= i + 1 && !image(i).isNull())
            return image(i);
    for (int i = 2; i > 0; --i)
        if (!image(i).isNull())
            return image(i);
    return mImages[0];
}

void HiDPIPicture::draw(QPainter& g, const QPointF& at) const
{
    if (isNull())
        return;
    const qreal ratio = g.device() ? g.device()->devicePixelRatioF() : 1.0;
    g.drawImage(QRectF(at, mSize), forRatio(ratio));
}
