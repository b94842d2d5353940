#pragma once
// A check box: a small rounded square at the left end, filled by its state,
// outlined in a diagonal gradient and ticked when on, with a one-line
// caption to its right at the top of the control. A click (press and release
// inside, edges included) toggles Value.
#include "ui/controls/GradientCanvas.h"

#include <QBrush>

#include <optional>

class VorelCheckbox : public GradientCanvas {
    Q_OBJECT
public:
    explicit VorelCheckbox(QWidget* parent = nullptr);

    QColor BoxBackgroundColor() const { return mBoxBackgroundColor; }
    void SetBoxBackgroundColor(const QColor& value);
    QColor BoxBackgroundColorDM() const { return mBoxBackgroundColorDM; }
    void SetBoxBackgroundColorDM(const QColor& value);
    QColor BoxBackgroundColorSelected() const { return mBoxBackgroundColorSelected; }
    void SetBoxBackgroundColorSelected(const QColor& value);
    QColor BoxBackgroundColorSelectedDM() const { return mBoxBackgroundColorSelectedDM; }
    void SetBoxBackgroundColorSelectedDM(const QColor& value);

    bool Value() const { return mValue; }
    // Stores, raises ValueChanged (also when the value was already the
    // same), then schedules a repaint.
    void SetValue(bool value);

    // Caption when on, CaptionDisabled when off.
    QString ShownCaption() const;

    void Paint(QPainter& g) override;

signals:
    void ValueChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor mBoxBackgroundColor{0, 0, 0};
    QColor mBoxBackgroundColorDM{0, 0, 0};
    QColor mBoxBackgroundColorSelected{0, 0, 0};
    QColor mBoxBackgroundColorSelectedDM{0, 0, 0};
    bool mValue = false;
    bool mTracking = false;

    std::optional<QBrush> mMainGradient;
};
