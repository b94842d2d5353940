/*
 * Draws a square box with an optional tick and a caption, and toggles its value on a completed
 * left click. A press only sets mTracking; the matching release calls SetValue, which stores the
 * state, tells listeners and schedules the paint that shows it. Paint keeps the outline gradient
 * until cacheStateChanged reports a difference, while the fill, tick and text colours are chosen
 * afresh each time.
 */
#include "ui/controls/VorelCheckbox.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/DazurevoColors.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor kGrey(0x80, 0x80, 0x80);
const QColor kDarkGrey(0x55, 0x55, 0x55);
const QColor kLightGrey(0xAA, 0xAA, 0xAA);
constexpr double kOutlineWidth = 2;

// The tick in the system's text colour, unless that would vanish in an opaque
// box fill (black on black): then white or black, whichever shows.
QColor tickColor(const QColor& fill)
{
    const QColor text = ControlPaint::SystemTextColor();
    // A translucent fill lets an unknown background through, so contrast cannot be judged and the
    // system colour stays. text.rgb() makes the text colour opaque for the comparison.
    if (fill.alpha() < 255 || ControlPaint::Contrast(QColor(text.rgb()), fill) >= ControlPaint::kDisabledTextContrast)
        return text;
    // The replacements keep the alpha of the system text colour, so the tick stays as strong as it
    // was meant to be.
    const QColor white(255, 255, 255, text.alpha());
    const QColor black(0, 0, 0, text.alpha());
    return ControlPaint::Contrast(QColor(Qt::white), fill) > ControlPaint::Contrast(QColor(Qt::black), fill) ? white : black;
}

} // namespace

VorelCheckbox::VorelCheckbox(QWidget* parent) : GradientCanvas(parent) {}

void VorelCheckbox::SetBoxBackgroundColor(const QColor& value) { store(mBoxBackgroundColor, value); }
void VorelCheckbox::SetBoxBackgroundColorDM(const QColor& value) { store(mBoxBackgroundColorDM, value); }
void VorelCheckbox::SetBoxBackgroundColorSelected(const QColor& value) { store(mBoxBackgroundColorSelected, value); }
void VorelCheckbox::SetBoxBackgroundColorSelectedDM(const QColor& value)
{
    store(mBoxBackgroundColorSelectedDM, value);
}

void VorelCheckbox::SetValue(bool value)
{
    // Stored before the signal, so listeners that read Value() get the new state.
    mValue = value;
    emit ValueChanged();
    update();
}

QString VorelCheckbox::ShownCaption() const
{
    return mValue ? Caption() : CaptionDisabled();
}

void VorelCheckbox::Paint(QPainter& g)
{
    emit PaintBackground(g);

    const double h = height();
    const bool dark = Appearance::isDark();
    if (cacheStateChanged(dark, width(), h))
        mMainGradient.reset();
    if (!mMainGradient) {
        // Spans the square box of side h, not the control's whole width, so the outline shows the
        // full colour range.
        QLinearGradient gradient(0, 0, h, h);
        if (backupEnabled()) {
            gradient.setColorAt(0, dark ? LeftColorDM() : LeftColor());
            gradient.setColorAt(1, dark ? RightColorDM() : RightColor());
        } else {
            gradient.setColorAt(0, dark ? kDarkGrey : kLightGrey);
            gradient.setColorAt(1, kGrey);
        }
        mMainGradient = QBrush(gradient);
        countGradientBuild();
    }

    QColor fill;
    // Disabled wins over the value for the fill, but the tick below depends on the value alone, so
    // a disabled box still shows whether it is on.
    if (!Enabled())
        fill = DazurevoColors::SystemAware::BackgroundControlDisabled();
    else if (mValue)
        fill = dark ? mBoxBackgroundColorSelectedDM : mBoxBackgroundColorSelected;
    else
        fill = dark ? mBoxBackgroundColorDM : mBoxBackgroundColor;
    g.setBrush(fill);
    ControlPaint::FillRoundRect(g, QRectF(0, 0, h, h), 2, 2);

    // The outline lies inside the box: the stroke is inset by half its width.
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(*mMainGradient, kOutlineWidth));
    // With height 20 the rectangle runs from 1 to 19, and the 2 wide stroke covers 0 to 20
    // exactly.
    const double inset = kOutlineWidth / 2;
    g.drawRoundedRect(QRectF(inset, inset, h - kOutlineWidth, h - kOutlineWidth), 1, 1);
    g.restore();

    if (mValue) {
        g.save();
        g.setRenderHint(QPainter::Antialiasing, true);
        g.setPen(QPen(tickColor(fill), kOutlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // At height 20 the tick goes from (6, 10) down to (10, 14) and up to (20, 1), at the box's
        // right edge.
        const QPointF corner(h / 2, h - 6);
        g.drawLine(QPointF(6, h / 2), corner);
        g.drawLine(corner, QPointF(h, 1));
        g.restore();
    }

    const QColor textColor = Enabled() ? (dark ? TextColorDM() : TextColor())
                                       : (dark ? TextColorDisabledDM() : TextColorDisabled());
    const QFont font = ControlPaint::Font(FontName(), FontSize());
    g.setFont(font);
    g.setPen(textColor);
    // The vertical place depends on the font alone, so the caption stays at the top in a taller
    // control.
    ControlPaint::DrawText(g, QPointF(h + TextIndent, 0.75 * ControlPaint::LineHeight(font)), ShownCaption());
}

void VorelCheckbox::mousePressEvent(QMouseEvent* event)
{
    // Every press is taken, so that its release comes here.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Tracking starts even when disabled; the release checks Enabled. Qt delivers mouse events
    // already accepted, so no accept() is needed.
    mTracking = true;
}

void VorelCheckbox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !mTracking) {
        event->ignore();
        return;
    }
    mTracking = false;
    // Releasing outside the control leaves the value as it was.
    if (Enabled() && ControlPaint::InsideInclusive(*this, ControlPaint::WholePoint(event->position())))
        SetValue(!mValue);
}
