/*
 * Maps pointer positions to a bounded number and draws that number as a knob on a pill track.
 * Presses, moves and releases go through XPosToValue into SetValue, which lets listeners adjust
 * the number, clamps it, reports a change and schedules a paint. Paint places the knob by the
 * value's share of the range and keeps its two gradients until cacheStateChanged reports a
 * difference.
 */
#include "ui/controls/VorelSlider.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QColor kGrey(0x80, 0x80, 0x80);
const QColor kDarkGrey(0x55, 0x55, 0x55);
const QColor kLightGrey(0xAA, 0xAA, 0xAA);
const QColor kKnobDark(0x55, 0x55, 0x55);
const QColor kKnobLight(0xC0, 0xC0, 0xC0);

QBrush diagonal(double w, double h, const QColor& start, const QColor& end)
{
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    return QBrush(gradient);
}

} // namespace

VorelSlider::VorelSlider(QWidget* parent) : GradientCanvas(parent) {}

void VorelSlider::SetBackgroundColor(const QColor& value) { store(mBackgroundColor, value); }
void VorelSlider::SetBackgroundColorDM(const QColor& value) { store(mBackgroundColorDM, value); }

void VorelSlider::SetValue(double v)
{
    // v is passed by reference, so a directly connected handler can change it; clamping comes
    // afterwards and keeps its result within the bounds.
    emit ModifyValue(v);
    // With bounds crossed at 5 and 2, a value of 3 becomes 2 and then 5. NaN fails both
    // comparisons and ends up as MinValue.
    v = std::max(mMinValue, std::min(v, mMaxValue));
    if (v < mValue || v > mValue) {
        mValue = v;
        emit ValueChanged();
    }
    update();
}

double VorelSlider::XPosToValue(double x) const
{
    // The usable way is width minus height, starting at 4: at 220 by 20, x 104 gives 100 / 200 =
    // 0.5. When width equals height the division gives an infinity, clamped to an end, or NaN at x
    // 4, which becomes 0.
    double f = (1.0 / double(width() - height())) * (x - 4);
    if (std::isnan(f))
        f = 0;
    f = std::min(1.0, std::max(0.0, f));
    return mMinValue + f * (mMaxValue - mMinValue);
}

QString VorelSlider::ValueText() const
{
    // The default format keeps six significant digits, so 0.123456789 reads 0.123457.
    return QString::number(mValue);
}

void VorelSlider::Paint(QPainter& g)
{
    emit PaintBackground(g);

    const bool dark = Appearance::isDark();
    const double w = width();
    const double h = height();
    if (cacheStateChanged(dark, w, h))
        mMainGradient.reset();
    // Only the main gradient is tested, so both must be built together here.
    if (!mMainGradient) {
        if (backupEnabled()) {
            mMainGradient = diagonal(w, h, dark ? LeftColorDM() : LeftColor(), dark ? RightColorDM() : RightColor());
            mBGGradient = diagonal(w, h, dark ? LeftColor() : LeftColorDM(), dark ? RightColor() : RightColorDM());
        } else {
            mMainGradient = diagonal(w, h, dark ? kDarkGrey : kLightGrey, kGrey);
            mBGGradient = diagonal(w, h, dark ? kLightGrey : kDarkGrey, kGrey);
        }
        countGradientBuild();
    }

    g.setBrush(*mMainGradient);
    ControlPaint::FillRoundRect(g, QRectF(0, 0, w, h), h, h);
    g.setBrush(*mBGGradient);
    ControlPaint::FillRoundRect(g, QRectF(4, 2, w - 8, h - 3), h, h);
    g.setBrush(Qt::NoBrush);
    // A disabled slider shows the track without knob or text.
    if (!backupEnabled())
        return;

    const double c = CircleSize();
    // The way the knob's left edge can move. With w 200, h 20 and c 8 it is 172 and the knob width
    // k is 26, so the knob ends at 198 for the largest value.
    const double travel = (w + 2 - h) - 2 * c + 6;
    const double x = ControlPaint::Coord((mValue - mMinValue) / (mMaxValue - mMinValue) * travel);
    const double k = 6 + 2.5 * c;
    g.setBrush(dark ? kKnobDark : kKnobLight);
    ControlPaint::FillRoundRect(g, QRectF(x, 2, k, h - 3), h, h);
    g.setBrush(Qt::NoBrush);

    const QFont font = ControlPaint::Font(FontName(), FontSize());
    const QString text = ValueText();
    const double textWidth = ControlPaint::TextWidth(font, text);
    const double textHeight = ControlPaint::LineHeight(font);
    g.setFont(font);
    g.setPen(ControlPaint::SystemTextColor());
    ControlPaint::DrawText(g, QPointF(x + k / 2 - textWidth / 2, h / 2 + textHeight / 3.25), text);
}

void VorelSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !Enabled()) {
        event->ignore();
        return;
    }
    // Set without Live too, because the release needs it to assign the value.
    mTracking = true;
    if (Live)
        SetValue(XPosToValue(ControlPaint::WholePoint(event->position()).x()));
}

void VorelSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!mTracking) {
        event->ignore();
        return;
    }
    const QPoint p = ControlPaint::WholePoint(event->position());
    // Moves outside the control are skipped, so a live drag keeps the last value from inside.
    if (Enabled() && Live && ControlPaint::InsideInclusive(*this, p))
        SetValue(XPosToValue(p.x()));
}

void VorelSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !mTracking) {
        event->ignore();
        return;
    }
    mTracking = false;
    const QPoint p = ControlPaint::WholePoint(event->position());
    // Assigns in both modes. After a release outside, a live slider keeps its dragged value and
    // any other keeps the old one.
    if (Enabled() && ControlPaint::InsideInclusive(*this, p))
        SetValue(XPosToValue(p.x()));
}
