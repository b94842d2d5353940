/*
 * Holds the state of a captioned control and leaves the drawing to a subclass. A setter writes its
 * field and schedules a repaint, which reaches paintEvent and from there the subclass's Paint; an
 * appearance, palette or style change takes the same path without touching a field. No setter here
 * fits the width, so new text, fonts or height count only after Resize is called.
 */
#include "ui/controls/GradientCanvas.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

GradientCanvas::GradientCanvas(QWidget* parent) : QWidget(parent)
{
    connect(&Appearance::instance(), &Appearance::Changed, this, [this] { update(); });
}

void GradientCanvas::SetBorderWidth(double value) { store(mBorderWidth, value); }
void GradientCanvas::SetEnabled(bool value) { store(mEnabled, value); }
void GradientCanvas::SetFontName(const QString& value) { store(mFontName, value); }
void GradientCanvas::SetFontNameDisabled(const QString& value) { store(mFontNameDisabled, value); }
void GradientCanvas::SetFontSize(double value) { store(mFontSize, value); }
void GradientCanvas::SetLeftColor(const QColor& value) { store(mLeftColor, value); }
void GradientCanvas::SetLeftColorDM(const QColor& value) { store(mLeftColorDM, value); }
void GradientCanvas::SetRightColor(const QColor& value) { store(mRightColor, value); }
void GradientCanvas::SetRightColorDM(const QColor& value) { store(mRightColorDM, value); }
void GradientCanvas::SetTextColor(const QColor& value) { store(mTextColor, value); }
void GradientCanvas::SetTextColorDM(const QColor& value) { store(mTextColorDM, value); }
void GradientCanvas::SetTextColorDisabled(const QColor& value) { store(mTextColorDisabled, value); }
void GradientCanvas::SetTextColorDisabledDM(const QColor& value) { store(mTextColorDisabledDM, value); }

void GradientCanvas::SetCaption(const QString& value)
{
    store(mCaption, value);
    // The caption is only painted, so assistive tools learn it through the accessible name.
    setAccessibleName(value);
}

QString GradientCanvas::CaptionDisabled() const
{
    // The fallback is taken at each call, so it follows later changes of the caption.
    return mCaptionDisabled.isEmpty() ? mCaption : mCaptionDisabled;
}

void GradientCanvas::SetCaptionDisabled(const QString& value)
{
    mCaptionDisabled = value;
}

void GradientCanvas::Resize()
{
    const double a = 5 + 2.5 * CircleSize() + ControlPaint::TextWidth(ControlPaint::Font(mFontName, mFontSize), mCaption)
                     + 2 * TextIndent;
    const double b = ControlPaint::TextWidth(ControlPaint::Font(mFontNameDisabled, mFontSize), CaptionDisabled())
                     + 2 * TextIndent;
    // At height 36 CircleSize is 20: a caption 80 wide gives a = 5 + 50 + 80 + 60 = 195, a
    // disabled one 120 wide gives b = 180, and the width becomes 195. Below height 16 CircleSize
    // is negative, hence the floor of 0.
    resize(std::max(0, ControlPaint::SaturatingInt(std::max(a, b))), height());
}

bool GradientCanvas::cacheStateChanged(bool dark, double w, double h)
{
    const bool sizeChanged = w != mBackupWidth || h != mBackupHeight;
    // The flag forces true on the first call, when the initial backups could happen to match the
    // real state. The new state is recorded before anything is rebuilt, so a caller that ignores a
    // true answer gets false next time and keeps stale gradients.
    if (!mGradientsBuilt || dark != mBackupDarkmode || mEnabled != mBackupEnabled || sizeChanged) {
        mGradientsBuilt = true;
        mBackupDarkmode = dark;
        mBackupEnabled = mEnabled;
        if (sizeChanged) {
            mBackupWidth = w;
            mBackupHeight = h;
        }
        return true;
    }
    return false;
}

void GradientCanvas::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    Paint(g);
}

void GradientCanvas::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}
