/*
 * Measures a caption and draws it centred over whatever the owner paints. The setters store a
 * value and queue a repaint; measuring, placing and the choice of colour wait for paintEvent, so
 * several changes in a row can share one paint.
 */
#include "ui/library/VorelLabel.h"

#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"

#include <QFontMetricsF>
#include <QPainter>

VorelLabel::VorelLabel(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    connect(&Appearance::instance(), &Appearance::Changed, this, qOverload<>(&QWidget::update));
}

void VorelLabel::SetCaption(const QString& value)
{
    mCaption = value;
    setAccessibleName(value);
    update();
}

void VorelLabel::SetFontName(const QString& value)
{
    mFontName = value;
    update();
}

void VorelLabel::SetTextColor(const QColor& value)
{
    mTextColor = value;
    update();
}

void VorelLabel::SetTextColorDM(const QColor& value)
{
    mTextColorDM = value;
    update();
}

void VorelLabel::SetTextSize(double value)
{
    mTextSize = value;
    update();
}

QPointF VorelLabel::CaptionOrigin(QSizeF size, double textWidth, double lineHeight)
{
    return {size.width() / 2 - textWidth / 2, size.height() / 2 + lineHeight / 4};
}

void VorelLabel::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    emit PaintBackground(g);

    // Font and pen are set after the signal, so a handler's own choice of them does not reach the
    // caption.
    g.setFont(ControlPaint::Font(mFontName, float(mTextSize)));
    g.setPen(Appearance::isDark() ? mTextColorDM : mTextColor);
    g.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF metrics(g.font(), g.device());
    const double w = metrics.horizontalAdvance(mCaption);
    // One line: the caption laid out with room for twice its width.
    const double h = metrics.boundingRect(QRectF(0, 0, 2 * w, 1e6), Qt::TextWordWrap, mCaption).height();
    ControlPaint::DrawText(g, CaptionOrigin(QSizeF(size()), w, h), mCaption);
}
