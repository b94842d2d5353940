#pragma once
// A picture held at three pixel densities (1, 2 and 3 times its drawing size)
// and drawn from the one that suits the paint device: the sidebar's icons
// stay crisp at any display scale. The denser ones can be made on demand,
// the first time a device of that density draws the picture.
#include <QImage>
#include <QSizeF>

#include <array>
#include <functional>

class QPainter;
class QPointF;

class HiDPIPicture {
public:
    HiDPIPicture() = default;
    // The drawing size in points and the three representations, smallest
    // first. Null when the first one is null.
    HiDPIPicture(QSizeF size, QImage p1, QImage p2, QImage p3);
    // The first representation now, the others (density 2 and 3) from
    // `denser` when first asked for; a failure there leaves that one null.
    using Render = std::function<QImage(int density)>;
    HiDPIPicture(QSizeF size, QImage p1, Render denser);

    bool isNull() const { return mImages[0].isNull(); }
    QSizeF size() const { return mSize; }
    double width() const { return mSize.width(); }
    double height() const { return mSize.height(); }

    // The representation for a device pixel ratio: the smallest whose
    // density reaches the ratio, else the densest one that exists.
    const QImage& forRatio(qreal ratio) const;

    // Draws the picture at its own size with its top-left corner at `at`,
    // from the representation that suits the painter's device.
    void draw(QPainter& g, const QPointF& at) const;

private:
    const QImage& image(int index) const;

    QSizeF mSize;
    mutable std::array<QImage, 3> mImages;
    Render mDenser;                          // makes the ones still missing
    mutable std::array<bool, 3> mMade{true, true, true};
};
