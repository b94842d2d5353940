/*
 * Runs a caller's paint routine on a QPainter whose device keeps no pixels: its engine appends the
 * text of each item to a list, copied out once painting ends.
 */
#pragma once
// The texts a paint routine draws, in the order it draws them, read from a
// paint device that records text items and ignores everything else.
#include <QPaintEngine>
#include <QPainter>
#include <QSize>
#include <QStringList>
#include <QTextItem>

#include <functional>

namespace vtest {

inline QStringList paintedTexts(const std::function<void(QPainter&)>& paint, QSize size = QSize(400, 40))
{
    // Qt may split one drawn string into several items, by font or direction for instance, and
    // each becomes its own entry.
    struct Recorder : QPaintEngine {
        QStringList texts;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return User; }
    };
    struct Device : QPaintDevice {
        explicit Device(QSize s) : size(s) {}
        QSize size;
        // Mutable because paintEngine() is const yet must hand out a writable engine.
        mutable Recorder engine;
        QPaintEngine* paintEngine() const override { return &engine; }
        int metric(PaintDeviceMetric m) const override
        {
            switch (m) {
            case PdmWidth: return size.width();
            case PdmHeight: return size.height();
            // At 96 dpi a 12 point font resolves to 16 pixels, whatever the real screen has.
            case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
            default: return 1;
            }
        }
    };
    Device device(size);
    QPainter g(&device);
    paint(g);
    g.end();
    return device.engine.texts;
}

} // namespace vtest
