#include "ui/mainwindow/HiDPIPicture.h"

#include <QPaintDevice>
#include <QPainter>

HiDPIPicture::HiDPIPicture(QSizeF size, QImage p1, QImage p2, QImage p3)
    : mSize(size), mImages{std::move(p1), std::move(p2), std::move(p3)}
{
}

const QImage& HiDPIPicture::forRatio(qreal ratio) const
{
    for (int i = 0; i < 3; ++i)
        if (ratio <= i + 1 && !mImages[i].isNull())
            return mImages[i];
    for (int i = 2; i > 0; --i)
        if (!mImages[i].isNull())
            return mImages[i];
    return mImages[0];
}

void HiDPIPicture::draw(QPainter& g, const QPointF& at) const
{
    if (isNull())
        return;
    const qreal ratio = g.device() ? g.device()->devicePixelRatioF() : 1.0;
    g.drawImage(QRectF(at, mSize), forRatio(ratio));
}
