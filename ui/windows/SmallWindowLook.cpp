/*
 * Draws the shared background and card, and sets up buttons for the small windows; it keeps no
 * state. A button gets StyleButton when it is created and OpenButton afterwards, which replaces
 * the caption and font set by the first. Calling them the other way round would bring back the
 * plain "OK".
 */
#include "ui/windows/SmallWindowLook.h"

#include "core/AppProperties.h"
#include "ui/controls/RoundButton.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>

namespace SmallWindowLook {

void PaintBackground(QPainter& g, double width, double height)
{
    const MessageFace::Palette& p = MessageFace::Current();
    // Both ends share the same x, so the colours change only from top to bottom.
    QLinearGradient gradient(width / 2, 0, width / 2, height);
    gradient.setColorAt(0, p.gradientTop);
    gradient.setColorAt(1, p.gradientBottom);
    g.fillRect(QRectF(0, 0, width + 50, height), gradient);
}

void PaintCard(QPainter& g, QSizeF size, const QString& title)
{
    // Keeps pen, font and other painter changes made by the card from reaching the caller's later
    // drawing.
    g.save();
    MessageFace::PaintCard(g, size, title, QString(), MessageFace::Layout());
    g.restore();
}

void StyleButton(RoundButton& button)
{
    button.SetCaption(QStringLiteral("OK"));
    button.SetFontName(QStringLiteral("Open Sans Bold"));
    button.SetFontSize(18);
    button.SetBorderWidth(1);
    button.TextIndent = 30;
    button.SetMode(RoundButton::ModeButton);
    button.SetDefault(false);
    button.SetLeftColor(Colors::ButtonLeft.light);
    button.SetRightColor(Colors::ButtonRight.light);
    button.SetLeftColorDM(Colors::ButtonLeft.dark);
    button.SetRightColorDM(Colors::ButtonRight.dark);
    button.SetTextColor(Qt::white);
    button.SetTextColorDM(Qt::white);
    button.setFocusPolicy(Qt::NoFocus);
}

void OpenButton(RoundButton& button, const QString& caption)
{
    button.SetFontName(AppProperties::BoldFont());
    button.SetCaption(caption);
}

bool PressesOK(const QKeyEvent& event)
{
    const int key = event.key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

} // namespace SmallWindowLook
