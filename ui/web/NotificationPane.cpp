/*
 * Draws one notification as a rounded box whose height follows its text. Measuring and painting
 * share the Paragraph code: relayout runs it without a painter to fix the widget's size, and
 * paintEvent runs it again with one. Both must build the paragraphs with the same fonts, line
 * limit and area, or the text would no longer match the size. The pane only reports a click
 * through Clicked; hiding and deleting it is left to the receiver.
 */
#include "ui/web/NotificationPane.h"

#include "core/AppProperties.h"
#include "ui/controls/DazurevoColors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Text colours on the kinds' backgrounds.
const QColor kDarkText(0x1E, 0x1E, 0x1E);
const QColor kLightText(0xFF, 0xFF, 0xFF);

constexpr qreal kPadX = 12;
constexpr qreal kPadY = 10;
constexpr qreal kTitleGap = 4;
constexpr qreal kRadius = 8;
constexpr int kTitlePixels = 13;
constexpr int kMessagePixels = 12;

// A font of the program's families: "X Bold" is family X at bold weight, and
// the CJK family goes by its installed name.
QFont programFont(QString name, int pixels)
{
    QFont font;
    const bool bold = name.endsWith(QStringLiteral(" Bold"));
    if (bold)
        name.chop(5);
    if (name == QStringLiteral("Noto Sans SC"))
        name = QStringLiteral("Noto Sans CJK SC");
    // The second family supplies glyphs the first one lacks, so Chinese text does not depend on
    // the system's choice of a fallback font.
    font.setFamilies({name, QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QTextOption textOption(const QString& text)
{
    QTextOption option(Qt::AlignLeading);
    // The direction comes from the text itself and not from the widget's layout, so a
    // right-to-left message reads properly in a left-to-right window.
    option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    // Breaking inside a word is the last resort for one longer than the line, such as a path,
    // which would otherwise run past the pane's edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The text cut to one line of that width with an ellipsis, at the end of a
// word where the line holds one whole (a single long word is cut inside).
QString elidedAtWord(const QString& text, const QFont& font, qreal width)
{
    const QFontMetricsF metrics(font);
    const QString elided = metrics.elidedText(text, Qt::ElideRight, width);
    const QChar ellipsis(0x2026);
    if (elided == text || !elided.endsWith(ellipsis))
        return elided;
    QString kept = elided.chopped(1);
    // When the cut fell inside a word, go back to the last blank: "Program transfer" cut to
    // "Program tran" continues with an s, so it becomes "Program". A cut right before a blank
    // already ends on a whole word and stays. A blank at index 0 does not count, as nothing would
    // be left before it.
    if (kept.size() < text.size() && !text.at(kept.size()).isSpace()) {
        const qsizetype blank = kept.lastIndexOf(QLatin1Char(' '));
        if (blank > 0)
            kept.truncate(blank);
    }
    // Blanks and punctuation in front of the ellipsis go, so "Done, " ends as "Done…".
    while (!kept.isEmpty() && (kept.back().isSpace() || kept.back().isPunct()))
        kept.chop(1);
    return kept + ellipsis;
}

// Text laid out in lines of the area's width, at most maxLines; a text that
// does not fit ends its last line in an ellipsis. Line ends of the text start
// new lines.
struct Paragraph {
    QString text;
    QFont font;
    // Must be at least 1, because run reads the line at index shown - 1; lineLimit gives 3 or 12.
    int maxLines;

    // Draws (when painter is set) or only measures; returns the height used.
    qreal run(QPainter* painter, const QRectF& area) const
    {
        if (text.isEmpty())
            return 0;
        QString lines = text;
        // QTextLayout breaks at the line separator character, not at a newline. The two-character
        // line end is replaced first, otherwise it would become two breaks with an empty line
        // between them.
        lines.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
        lines.replace(QLatin1Char('\r'), QChar::LineSeparator).replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(lines, font);
        layout.setTextOption(textOption(text));
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width decides how much text the line takes, so it is set before the height is
            // read and the next line is made.
            line.setLineWidth(area.width());
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        const int shown = std::min(layout.lineCount(), maxLines);
        const bool cut = layout.lineCount() > shown;
        const QTextLine last = layout.lineAt(shown - 1);
        const qreal height = last.y() + last.height();
        if (!painter)
            return height;
        for (int i = 0; i < shown; ++i) {
            const QTextLine line = layout.lineAt(i);
            if (!cut || i + 1 < shown) {
                line.draw(painter, area.topLeft());
                continue;
            }
            // The last shown line is drawn from all the text that is left, not just its own part,
            // so that there is something to cut. Separators become blanks because it is drawn as a
            // single line.
            const QString rest = lines.mid(line.textStart()).replace(QChar::LineSeparator, QLatin1Char(' '));
            painter->setFont(font);
            painter->drawText(QRectF(area.left(), area.top() + line.y(), area.width(), line.height()),
                              Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                              elidedAtWord(rest, font, area.width()));
        }
        return height;
    }
};

} // namespace

NotificationPane::NotificationPane(int id, int kind, const QString& title, const QString& message, const Look& look,
                                   QWidget* host)
    : QWidget(host), mID(id), mKind(kind), mTitle(title), mMessage(message), mLook(look)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title.isEmpty() ? message : title);
    setAccessibleDescription(message);
    relayout();
}

QColor NotificationPane::TextColor() const
{
    return mLook.LightText ? kLightText : kDarkText;
}

int NotificationPane::lineLimit() const
{
    return mLook.AllowVerticalGrow ? kGrowLines : kFixedLines;
}

QRectF NotificationPane::textArea() const
{
    // The height of 0 is not used: run reads only the corner and the width. A pane 300 wide leaves
    // 300 - 24 = 276 for the text.
    return QRectF(kPadX, kPadY, mLook.Width - 2 * kPadX, 0);
}

void NotificationPane::relayout()
{
    const QRectF area = textArea();
    const Paragraph title{mTitle, programFont(AppProperties::BoldFont(), kTitlePixels), lineLimit()};
    const Paragraph message{mMessage, programFont(AppProperties::StandardFont(), kMessagePixels), lineLimit()};
    qreal height = title.run(nullptr, area);
    const qreal messageHeight = message.run(nullptr, area);
    // The gap counts only between two texts. With a title 16 high and a message 30 high the pane
    // gets 16 + 4 + 30 + 20 = 70.
    if (height > 0 && messageHeight > 0)
        height += kTitleGap;
    height += messageHeight;
    setFixedSize(mLook.Width, int(std::ceil(height + 2 * kPadY)));
}

void NotificationPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the inset of half a pixel puts the border on whole
    // pixels inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(DazurevoColors::Darken(mLook.Background, 25), 1));
    painter.setBrush(mLook.Background);
    painter.drawRoundedRect(frame, kRadius, kRadius);

    painter.setPen(TextColor());
    QRectF area = textArea();
    const Paragraph title{mTitle, programFont(AppProperties::BoldFont(), kTitlePixels), lineLimit()};
    const qreal titleHeight = title.run(&painter, area);
    if (titleHeight > 0)
        area.translate(0, titleHeight + kTitleGap);
    const Paragraph message{mMessage, programFont(AppProperties::StandardFont(), kMessagePixels), lineLimit()};
    message.run(&painter, area);
}

void NotificationPane::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing the button outside the pane does not count as a click. Clicked comes last because
    // its receiver may dispose of the pane.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && Clicked)
        Clicked(mID);
}

void NotificationPane::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange)
        relayout();
    QWidget::changeEvent(event);
}
