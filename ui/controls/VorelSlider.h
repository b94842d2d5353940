#pragma once
// A horizontal slider for a value between MinValue and MaxValue: a pill rim
// in one diagonal gradient around an inner track in the other appearance's
// colours, and a grey pill knob that carries the value as text. Presses,
// drags and releases assign Value through the same path as code does.
#include "ui/controls/GradientCanvas.h"

#include <QBrush>
#include <QPoint>

#include <optional>

class VorelSlider : public GradientCanvas {
    Q_OBJECT
public:
    explicit VorelSlider(QWidget* parent = nullptr);

    // The track colour; the inner-track gradient covers it.
    QColor BackgroundColor() const { return mBackgroundColor; }
    void SetBackgroundColor(const QColor& value);
    QColor BackgroundColorDM() const { return mBackgroundColorDM; }
    void SetBackgroundColorDM(const QColor& value);

    // Bounds for later assignments of Value; setting one neither repaints
    // nor clamps the stored value.
    double MinValue() const { return mMinValue; }
    void SetMinValue(double value) { mMinValue = value; }
    double MaxValue() const { return mMaxValue; }
    void SetMaxValue(double value) { mMaxValue = value; }

    double Value() const { return mValue; }
    // Raises ModifyValue (which may replace v), clamps to the bounds (MinValue
    // wins when they cross), stores and raises ValueChanged when the stored
    // value changed, and schedules a repaint in every case.
    void SetValue(double v);

    // True: a press and a drag move the value; false: only the release does.
    bool Live = false;

    // The value for a pointer at x points from the left edge.
    double XPosToValue(double x) const;

    // The text on the knob.
    QString ValueText() const;

    void Paint(QPainter& g) override;

signals:
    void ModifyValue(double& value);
    void ValueChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor mBackgroundColor{0, 0, 0};
    QColor mBackgroundColorDM{0, 0, 0};
    double mMinValue = 0;
    double mMaxValue = 1;
    double mValue = 0.5;
    bool mTracking = false;

    std::optional<QBrush> mMainGradient;
    std::optional<QBrush> mBGGradient;
};
