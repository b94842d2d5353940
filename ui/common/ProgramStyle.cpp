#include "ui/common/ProgramStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

// An icon made when it is first asked for a picture or a size.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make)
        : mIcon(std::make_shared<Deferred>(Deferred{std::move(make), std::nullopt}))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    // `size` is in device pixels here.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size / scale, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    struct Deferred {
        std::function<QIcon()> make;
        std::optional<QIcon> icon;
    };
    // Copies share one icon, made once.
    const QIcon& icon()
    {
        if (!mIcon->icon)
            mIcon->icon = mIcon->make();
        return *mIcon->icon;
    }
    std::shared_ptr<Deferred> mIcon;
};

} // namespace

QIcon ProgramStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    if (standardIcon != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // What the icon is made from is kept until then (the option by value: of
    // a derived option only the common part counts here, its direction).
    QPointer<ProgramStyle> self(const_cast<ProgramStyle*>(this));
    QPointer<QWidget> target(const_cast<QWidget*>(widget));
    std::optional<QStyleOption> kept;
    if (option)
        kept = *option;
    return QIcon(new DeferredIconEngine([self, target, kept, standardIcon] {
        const QStyleOption* keptOption = kept ? &*kept : nullptr;
        // A style replaced meanwhile hands the question to the one in use.
        QStyle* style = self ? self->baseStyle() : QApplication::style();
        return style->standardIcon(standardIcon, keptOption, target.data());
    }));
}

void ProgramStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                      const QWidget* widget) const
{
    const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
    const QPaintEngine* engine = painter ? painter->paintEngine() : nullptr;
    const QPaintDevice* target = painter ? painter->device() : nullptr;
    // Bands of whole device rows: the control stands upright on the device,
    // at a whole scale (the device's own ratio) and on whole device pixels,
    // and is painted plainly over what is there.
    const qreal ratio = target ? target->devicePixelRatioF() : 1;
    const QTransform device = painter ? painter->deviceTransform() : QTransform();
    const QRectF mapped = bar ? device.mapRect(QRectF(bar->rect)) : QRectF();
    const QRect onDevice = mapped.toAlignedRect();
    const bool upright = device.type() <= QTransform::TxScale && device.m11() == ratio && device.m22() == ratio &&
                         std::floor(ratio) == ratio && QRectF(onDevice) == mapped;
    const bool plain = painter && painter->opacity() == 1 &&
                       painter->compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!bar || bar->orientation != Qt::Vertical || !engine || engine->type() != QPaintEngine::Raster || !upright ||
        !plain || onDevice.height() <= kBandRows) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The style sets clips of its own, so a band is painted into a picture
    // of its rows, which keeps every fill to them. The groove, painted
    // first, covers the whole control opaquely: what is painted over it
    // blends with the same pixels as it would on the device.
    const int rows = kBandRows / int(ratio) * int(ratio);
    QImage band(onDevice.width(), rows, QImage::Format_ARGB32_Premultiplied);
    band.setDevicePixelRatio(ratio);
    const QPointF origin = device.inverted().map(QPointF(onDevice.topLeft()));
    for (int top = 0; top < onDevice.height(); top += rows) {
        band.fill(Qt::transparent);
        {
            QPainter p(&band);
            p.setRenderHints(painter->renderHints());
            p.translate(-origin.x(), -origin.y() - top / ratio);
            QProxyStyle::drawComplexControl(control, option, &p, widget);
        }
        const int height = std::min(rows, onDevice.height() - top);
        painter->drawImage(QPointF(origin.x(), origin.y() + top / ratio), band,
                           QRectF(0, 0, band.width(), height));
    }
}
