/*
 * Paints a pill that serves as push button or progress bar, and turns clicks into calls of the
 * owner's Pressed callback. Mouse handlers and setters only change stored state and ask for a
 * repaint; Paint then reads that state and draws body, gloss and text. The brushes are kept
 * between paints: updateBrushes compares the present state with the one in mBackup and must run
 * before Paint uses either brush. Program presses through Press and mouse presses both end in
 * raisePressed, but only a mouse press falls back to PressedAnimation.
 */
#include "ui/controls/RoundButton.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/DazurevoColors.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor kTrackGrey(0x80, 0x80, 0x80);
const QColor kDisabledStartDark(0x55, 0x55, 0x55);
const QColor kDisabledStartLight(0xAA, 0xAA, 0xAA);
// White in both appearances: a grey caption would vanish in the grey body and
// its gloss.
const QColor kDisabledText(0xFF, 0xFF, 0xFF);

// The gloss: white, from 0x5A transparency at the top edge to invisible.
struct GlossStop {
    double position;
    int transparency;
};
// The gloss is strongest slightly below the edge, at 8% of the height, where the transparency dips
// to 0x33; from there it fades quickly, reaching 0xCC at a quarter of the height.
const GlossStop kGlossStops[] = {{0, 0x5A}, {0.08, 0x33}, {0.11, 0x3C}, {0.15, 0x66}, {0.25, 0xCC}, {1, 0xFF}};

// The gradient runs from corner to corner in painter coordinates, so a brush fits only the size it
// was built for.
QBrush twoStopGradient(double w, double h, const QColor& start, const QColor& end)
{
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    return QBrush(gradient);
}

QColor hoverColor(const QColor& c)
{
    return DazurevoColors::Saturate(c, 20);
}

QColor pressedColor(const QColor& c)
{
    // Saturates by the same step as the hover look, so pressing a hovered button only darkens it.
    return DazurevoColors::Darken(DazurevoColors::Saturate(c, 20), 20);
}

} // namespace

RoundButton::RoundButton(QWidget* parent) : QAbstractButton(parent)
{
    // Windows press their buttons from their own key handlers.
    setFocusPolicy(Qt::NoFocus);
    // Passing this as the context ends the connection with the button.
    connect(&Appearance::instance(), &Appearance::Changed, this, [this] { update(); });
}

// Assigns without comparing, so storing an equal value schedules a repaint too. The template is
// defined here because its uses are in this file.
template <typename T> void RoundButton::store(T& field, const T& value)
{
    field = value;
    update();
}

void RoundButton::SetCaption(const QString& value)
{
    store(mCaption, value);
    setAccessibleName(value);
}

void RoundButton::SetDefault(bool value) { store(mDefault, value); }
void RoundButton::SetEnabled(bool value) { store(mEnabled, value); }
void RoundButton::SetFontName(const QString& value) { store(mFontName, value); }
void RoundButton::SetFontNameProgress(const QString& value) { store(mFontNameProgress, value); }
void RoundButton::SetFontSize(double value) { store(mFontSize, value); }
void RoundButton::SetBorderWidth(double value) { store(mBorderWidth, value); }
void RoundButton::SetIsHovered(bool value) { store(mHovered, value); }
void RoundButton::SetLeftColor(const QColor& value) { store(mLeftColor, value); }
void RoundButton::SetRightColor(const QColor& value) { store(mRightColor, value); }
void RoundButton::SetLeftColorDM(const QColor& value) { store(mLeftColorDM, value); }
void RoundButton::SetRightColorDM(const QColor& value) { store(mRightColorDM, value); }
void RoundButton::SetTextColor(const QColor& value) { store(mTextColor, value); }
void RoundButton::SetTextColorDM(const QColor& value) { store(mTextColorDM, value); }

void RoundButton::SetMode(Modes value)
{
    mPercentage = 0;
    store(mMode, value);
}

void RoundButton::SetPercentage(double value)
{
    mPercentage = value;
    // repaint() draws before it returns, so progress shows even while the caller keeps the event
    // loop waiting.
    repaint();
}

void RoundButton::SetProgressCaption(const QString& value)
{
    mProgressCaption = value;
}

bool RoundButton::raisePressed()
{
    // Calling an empty std::function would throw; without an owner's handler the press counts as
    // not handled.
    return Pressed ? Pressed() : false;
}

void RoundButton::Press()
{
    // isHidden() reports the button's own hidden state, so a button in a window not yet shown can
    // still be pressed.
    if (!mEnabled || isHidden())
        return;
    mPressed = true;
    repaint();
    // Clearing in a destructor ends the pressed look even when the handler throws.
    struct ClearPressed {
        RoundButton* button;
        ~ClearPressed()
        {
            button->mPressed = false;
            button->repaint();
        }
    } clear{this};
    // The answer is dropped on purpose of this path: no PressedAnimation follows a program press.
    raisePressed();
}

void RoundButton::Resize()
{
    const double wc = ControlPaint::TextWidth(ControlPaint::Font(mFontName, mFontSize), mCaption);
    const double wp = ControlPaint::TextWidth(ControlPaint::Font(mFontNameProgress, mFontSize),
                                              mProgressCaption + QStringLiteral(" 100%"));
    // The wider text decides. With TextIndent 30, a caption of 80 and a progress text of 100 give
    // max(140, 160) = 160.
    const double w = std::max(2 * TextIndent + wc, 2 * TextIndent + wp);
    resize(std::max(0, ControlPaint::SaturatingInt(w)), height());
}

QString RoundButton::ShownText() const
{
    if (mMode != ModeProgress)
        return mCaption;
    QLocale locale = AppProperties::UserLocale().locale();
    // Percentage is not clamped, so it can reach four digits; 1000 is then shown without a group
    // separator. 42.6 is shown as 43.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return (mProgressCaption.isEmpty() ? mCaption : mProgressCaption) + QLatin1Char(' ')
           + locale.toString(mPercentage, 'f', 0) + QLatin1Char('%');
}

void RoundButton::updateBrushes(double w, double h)
{
    const BrushState now{Appearance::isDark(), mEnabled, mPressed, mHovered, mMode, w, h};
    // The gloss depends on size and pressed state alone, so a hover or appearance change rebuilds
    // just the body brush.
    const bool sizeOrPressed = now.width != mBackup.width || now.height != mBackup.height
                               || now.pressed != mBackup.pressed;
    if (sizeOrPressed || now.dark != mBackup.dark || now.enabled != mBackup.enabled
        || now.hovered != mBackup.hovered || now.mode != mBackup.mode) {
        mBackup = now;
        mMainGradient.reset();
        if (sizeOrPressed)
            mWhiteGradient.reset();
    }

    if (!mWhiteGradient) {
        // Pressing swaps the gradient's ends, which moves the bright band to the bottom: at height
        // 40 the 0.08 stop lies at y 3.2 normally and at 36.8 when pressed.
        QLinearGradient gloss(0, mPressed ? h : 0, 0, mPressed ? 0 : h);
        for (const GlossStop& stop : kGlossStops)
            gloss.setColorAt(stop.position, DazurevoColors::fromRgbT(255, 255, 255, stop.transparency));
        mWhiteGradient = QBrush(gloss);
        ++mGlossBuilds;
    }

    if (!mMainGradient) {
        const bool dark = now.dark;
        // The order sets the priority: disabled, pressed, hovered, plain. Progress mode skips the
        // disabled look. Hovered and pressed derive from LeftColor and RightColor in both
        // appearances.
        if (mMode == ModeButton && !mEnabled)
            mMainGradient = twoStopGradient(w, h, dark ? kDisabledStartDark : kDisabledStartLight, kTrackGrey);
        else if (mPressed)
            mMainGradient = twoStopGradient(w, h, pressedColor(mLeftColor), pressedColor(mRightColor));
        else if (mHovered)
            mMainGradient = twoStopGradient(w, h, hoverColor(mLeftColor), hoverColor(mRightColor));
        else
            mMainGradient = twoStopGradient(w, h, dark ? mLeftColorDM : mLeftColor, dark ? mRightColorDM : mRightColor);
        ++mBodyBuilds;
    }
}

void RoundButton::Paint(QPainter& g)
{
    emit PaintBackground(g);

    const double w = width();
    const double h = height();
    updateBrushes(w, h);
    // Taken from the state the brushes were checked against, so text and body agree on the
    // appearance within one paint.
    const bool dark = mBackup.dark;
    const QRectF pill(0, 0, w, h);

    if (mMode == ModeProgress) {
        g.setBrush(kTrackGrey);
        ControlPaint::FillRoundRect(g, pill, h, h);
        // At width 200 and 25 percent the edge is 50. Zero or less draws the bare track, and more
        // than 100 is cut at the full width below.
        const double edge = ControlPaint::Coord(w / 100 * mPercentage);
        if (edge > 0) {
            g.save();
            // Clipping a full pill, instead of drawing a shorter one, keeps the round left end and
            // uncovers the gradient without squeezing it. Intersecting respects a clip the caller
            // has set.
            g.setClipRect(QRectF(0, 0, std::min(edge, w), h), Qt::IntersectClip);
            g.setBrush(*mMainGradient);
            ControlPaint::FillRoundRect(g, pill, h, h);
            g.restore();
        }
    } else {
        g.setBrush(*mMainGradient);
        ControlPaint::FillRoundRect(g, pill, h, h);
    }

    g.setBrush(*mWhiteGradient);
    // The gloss is inset by 4 at the sides, 2 at the top and 1 at the bottom, which leaves a rim
    // of the body colour.
    ControlPaint::FillRoundRect(g, QRectF(4, 2, w - 8, h - 3), h, h);
    g.setBrush(Qt::NoBrush);

    QColor textColor = dark ? mTextColorDM : mTextColor;
    if (!mEnabled && mMode == ModeButton)
        textColor = kDisabledText;

    const QString fontName = mMode == ModeProgress && !mFontNameProgress.isEmpty() ? mFontNameProgress : mFontName;
    const QString text = ShownText();
    const QFont font = ControlPaint::Font(fontName, mFontSize);
    const double textWidth = ControlPaint::TextWidth(font, text);
    const double textHeight = ControlPaint::LineHeight(font);
    g.setFont(font);
    g.setPen(textColor);
    // Centres the text by its measured width and puts y a quarter line height below the middle:
    // height 40 and line height 16 give 24.
    ControlPaint::DrawText(g, QPointF(w / 2 - textWidth / 2, h / 2 + textHeight / 4), text);
}

void RoundButton::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    Paint(g);
}

// The mouse handlers do not call the base class, so a mouse click does not raise Qt's own clicked
// signal; owners listen through Pressed.
void RoundButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || mMode != ModeButton || !mEnabled) {
        event->ignore();
        return;
    }
    mPressed = true;
    update();
    event->accept();
}

void RoundButton::mouseMoveEvent(QMouseEvent* event)
{
    // Ignored moves travel on to the parent widget.
    event->ignore();
}

void RoundButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !mPressed) {
        event->ignore();
        return;
    }
    // Cleared before the callback, so the handler already finds isPressed() false.
    mPressed = false;
    // Enabled is checked again because it may have changed since the press. A release outside
    // cancels the click and drops the hover look at once.
    if (ControlPaint::InsideInclusive(*this, ControlPaint::WholePoint(event->position())) && mEnabled) {
        if (!raisePressed())
            PressedAnimation();
    } else {
        mHovered = false;
    }
    update();
}

void RoundButton::enterEvent(QEnterEvent*)
{
    SetIsHovered(true);
}

void RoundButton::leaveEvent(QEvent*)
{
    SetIsHovered(false);
}

void RoundButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QAbstractButton::changeEvent(event);
}
