#pragma once
// The last picture a widget painted, kept while what it shows stays the same:
// a repaint that only follows a move of the widget (a scroll of the view it
// stands on) is then one copy instead of drawing everything again. The
// caller names what the picture shows as a key; the size and the device
// ratio of the paint are part of it.
#include <QImage>
#include <QPainter>
#include <QSize>

#include <functional>

class PictureCache {
public:
    // Draws the picture at (0, 0) of `g`, painting it first with `paint`
    // (on a transparent picture of `size`, at the ratio of `g`'s device) when
    // the key, the size or the ratio differ from the kept one's.
    void draw(QPainter& g, QSize size, quint64 key, const std::function<void(QPainter&)>& paint)
    {
        if (size.isEmpty())
            return;
        prepare(size, g.device() ? g.device()->devicePixelRatioF() : 1.0, key, paint);
        g.drawImage(QPoint(0, 0), mPicture);
    }

    // Paints the picture that a draw at `ratio` would need, without drawing
    // it anywhere (a picture made ahead of the paint that shows it).
    void prepare(QSize size, qreal ratio, quint64 key, const std::function<void(QPainter&)>& paint)
    {
        if (size.isEmpty())
            return;
        if (mPicture.isNull() || key != mKey || size != mSize || ratio != mRatio) {
            mPicture = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
            mPicture.setDevicePixelRatio(ratio);
            mPicture.fill(Qt::transparent);
            QPainter picture(&mPicture);
            paint(picture);
            mKey = key;
            mSize = size;
            mRatio = ratio;
        }
    }

    // Lets the kept picture go; the next draw paints anew.
    void release() { mPicture = QImage(); }
    bool holds() const { return !mPicture.isNull(); }

    // One step of a key made of several values.
    static quint64 mix(quint64 key, quint64 value) { return (key ^ value) * 0x100000001b3ULL; }

private:
    QImage mPicture;
    quint64 mKey = 0;
    QSize mSize;
    qreal mRatio = 0;
};
