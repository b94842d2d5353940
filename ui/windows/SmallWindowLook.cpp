#include "SmallWindowLook.h"

#include "AppProperties.h"
#include "Appearance.h"
#include "ControlPaint.h"
#include "LocalizedStrings.h"
#include "NamedPictures.h"
#include "RoundButton.h"

#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace SmallWindowLook {

Canvas::Canvas(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void Canvas::paintEvent(QPaintEvent*)
{
    if (!Paint)
        return;
    QPainter g(this);
    Paint(g);
}

namespace {

QLinearGradient frameGradient(double height)
{
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, Colors::GradientTop.resolve());
    gradient.setColorAt(1, Colors::GradientBottom.resolve());
    return gradient;
}

QPainterPath roundRect(const QRectF& r)
{
    // Corner arcs 15 wide and high: radii of half that.
    QPainterPath path;
    path.addRoundedRect(r, 7.5, 7.5);
    return path;
}

} // namespace

void PaintBackground(QPainter& g, double width, double height)
{
    QLinearGradient gradient(width / 2, 0, width / 2, height);
    gradient.setColorAt(0, Colors::GradientTop.resolve());
    gradient.setColorAt(1, Colors::GradientBottom.resolve());
    g.fillRect(QRectF(0, 0, width + 50, height), gradient);
}

void PaintCard(QPainter& g, double width, double height)
{
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRectF inner(2.5, 2.5, width - 5, height - 5);
    g.fillPath(roundRect(inner), Colors::Card.resolve());

    const QImage picture = Appearance::isDark() ? AlertBackgroundDM() : AlertBackground();
    if (!picture.isNull())
        g.drawImage(inner, picture, QRectF(picture.rect()));

    // The frame straddles the canvas edge, so half of the pen is clipped
    // away; the rounded corners outside it stay as the window painted them.
    QPen pen(QBrush(frameGradient(height)), 3);
    g.setPen(pen);
    g.setBrush(Qt::NoBrush);
    g.drawPath(roundRect(QRectF(0, 0, width, height)));
    g.restore();
    g.setPen(Colors::Title.resolve());
}

double WrappedHeight(const QFont& font, const QString& text, double wrapWidth)
{
    QImage picture(1, 1, QImage::Format_ARGB32_Premultiplied);
    const QFontMetricsF metrics(font, &picture);
    return metrics.boundingRect(QRectF(0, 0, std::max(1.0, wrapWidth), 1e6), Qt::TextWordWrap, text).height();
}

void PaintTitle(QPainter& g, double width, const QString& text)
{
    const QFont font = ControlPaint::Font(AppProperties::BoldFont(), 26);
    const double w = ControlPaint::TextWidth(font, text);
    const double h = WrappedHeight(font, text, 2 * w);
    g.save();
    g.setRenderHint(QPainter::TextAntialiasing, true);
    g.setFont(font);
    g.setPen(Colors::Title.resolve());
    g.drawText(QPointF(width / 2 - w / 2, 15 + h), text);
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
