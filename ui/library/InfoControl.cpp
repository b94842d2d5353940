#include "ui/library/InfoControl.h"

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/DazurevoColors.h"
#include "ui/library/LibraryCard.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include <utility>

namespace {

constexpr int kMargin = 8;
constexpr double kTextSize = 13;
constexpr double kLineHeight = 17;

QColor panelFill(bool dark)
{
    return dark ? QColor(0x15, 0x15, 0x19) : QColor(0xFF, 0xFF, 0xFF);
}

QColor panelOutline(bool dark)
{
    return dark ? DazurevoColors::SystemAware::Separator() : QColor(0xFF, 0xFF, 0xFF);
}

QColor textColour(bool dark)
{
    return dark ? QColor(0xA5, 0x40, 0xFF) : QColor(0xA7, 0x60, 0xF3);
}

} // namespace

InfoControl::InfoControl(QWidget* parent) : ContainerControl(parent), mInfoText(new QTextEdit(this))
{
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    resize(300, 300);

    mInfoText->setReadOnly(true);
    mInfoText->setAcceptRichText(false);
    mInfoText->setFrameShape(QFrame::NoFrame);
    mInfoText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mInfoText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mInfoText->setTabChangesFocus(true);
    mInfoText->setLineWrapMode(QTextEdit::WidgetWidth);
    mInfoText->document()->setDocumentMargin(0);
    QPalette palette = mInfoText->palette();
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Text, QColor(0x02, 0x02, 0x02));
    mInfoText->setPalette(palette);
    mInfoText->setGeometry(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));

    connect(&Appearance::instance(), &Appearance::Changed, this, [this] {
        if (isOpen())
            applyColours();
        update();
    });
}

QTextEdit* InfoControl::InfoText() const
{
    takeText();
    return mInfoText;
}

// Laying a text out loads its fonts: about 4 ms for the library's version
// text at start-up, in a panel that stands where no one sees it.
void InfoControl::setText(const QString& text)
{
    if (outOfSight()) {
        mTextToTake = text;
        return;
    }
    mTextToTake.reset();
    applyText(text);
}

bool InfoControl::outOfSight() const
{
    // No size of the parent brings into view what lies above or left of it.
    const QRect frame = geometry();
    return parentWidget() && (frame.right() < 0 || frame.bottom() < 0);
}

void InfoControl::takeText() const
{
    if (mTextToTake)
        applyText(*std::exchange(mTextToTake, std::nullopt));
}

void InfoControl::applyText(const QString& text) const
{
    // The text's size, given with the first text: the empty text area lays
    // itself out in the font the window has made already.
    const QFont size = ControlPaint::Font(QString(), kTextSize);
    if (mInfoText->document()->defaultFont() != size)
        mInfoText->document()->setDefaultFont(size);
    mInfoText->setPlainText(text);

    const int length = int(text.size());
    const int lineEnd = int(text.indexOf(QLatin1Char('\n')));
    QTextCursor cursor(mInfoText->document());
    // The formats below are one edit: the text is laid out once, in its
    // final fonts, not again after each of them.
    cursor.beginEditBlock();

    QTextCharFormat family;
    family.setFontFamilies(ControlPaint::Font(AppProperties::StandardFont(), kTextSize).families());
    cursor.setPosition(0);
    cursor.setPosition(length, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(family);

    // Without a line end there is no first line to set apart: the whole text
    // stays regular.
    const int boldEnd = std::max(lineEnd, 0);
    QTextCharFormat weight;
    weight.setFontWeight(QFont::Bold);
    cursor.setPosition(0);
    cursor.setPosition(boldEnd, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(weight);
    weight.setFontWeight(QFont::Normal);
    cursor.setPosition(boldEnd);
    cursor.setPosition(length, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(weight);

    QTextBlockFormat line;
    line.setLineHeight(kLineHeight, QTextBlockFormat::FixedHeight);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(line);
    cursor.endEditBlock();
}

void InfoControl::openChildren()
{
    InfoText_Opening();
}

void InfoControl::InfoText_Opening()
{
    applyColours();
    QTextBlockFormat line;
    line.setLineHeight(kLineHeight, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(mInfoText->document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(line);
}

void InfoControl::applyColours()
{
    const bool dark = Appearance::isDark();
    mColoursDark = dark ? 1 : 0;
    QPalette palette = mInfoText->palette();
    palette.setColor(QPalette::Base, panelFill(dark));
    palette.setColor(QPalette::Text, textColour(dark));
    mInfoText->setPalette(palette);
}

void InfoControl::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    emit PaintBackground(g);
    const bool dark = Appearance::isDark();
    // The text area paints after the panel: bring its colours up to date
    // first when the appearance changed without notice.
    if (isOpen() && mColoursDark != (dark ? 1 : 0))
        applyColours();
    LibraryCard::Paint(g, QSizeF(size()), panelFill(dark), panelOutline(dark));
}

void InfoControl::resizeEvent(QResizeEvent* event)
{
    ContainerControl::resizeEvent(event);
    mInfoText->setGeometry(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));
    if (!outOfSight())
        takeText();
}

void InfoControl::moveEvent(QMoveEvent* event)
{
    ContainerControl::moveEvent(event);
    if (!outOfSight())
        takeText();
}
