/*
 * Rotates a list of news items and paints the current one's text as wrapped lines beside an icon.
 * The first AddMessage starts the cycle: ShowNextMessage advances MessagePointer, puts the text
 * into MessageString and turns the timer on, and each tick leads back to it through
 * HandleChangeTimer. paintEvent takes its text from MessageString, not from the list.
 */
#include "ui/controls/NewsPane.h"

#include <QPainter>
#include <QTextLayout>

#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "ui/controls/ControlPaint.h"
#include "platform/RuntimeException.h"

namespace {
constexpr std::chrono::milliseconds kRotationPeriod{6500};
constexpr int kTextLeft = 26;
constexpr int kFirstBaseline = 13;
constexpr int kTextPixelSize = 13;

// The standard font at 13 logical pixels.
QFont textFont()
{
    return ControlPaint::Font(AppProperties::StandardFont(), kTextPixelSize);
}
} // namespace

QColor NewsPane::TextColor(bool dark)
{
    return dark ? QColor(0xFC, 0xF8, 0xFF) : QColor(0xAB, 0x53, 0xD1);
}

NewsPane::NewsPane(QWidget* parent, Clock& clock) : QWidget(parent), mClock(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // The text colour is looked up while painting, so a repaint is enough to follow the
    // appearance.
    connect(&Appearance::instance(), &Appearance::Changed, this, qOverload<>(&QWidget::update));
}

NewsPane::~NewsPane() = default;

ClockTimer& NewsPane::ChangeTimer()
{
    if (!mChangeTimer) {
        mChangeTimer = std::make_unique<ClockTimer>(mClock);
        mChangeTimer->setPeriod(kRotationPeriod);
        connect(mChangeTimer.get(), &ClockTimer::Action, this, &NewsPane::HandleChangeTimer);
        mChangeTimer->setRunMode(ClockTimer::RunModes::Off);
    }
    return *mChangeTimer;
}

void NewsPane::HandleChangeTimer(ClockTimer* timer)
{
    // Emptying the list does not stop the timer; the next tick finds nothing to show and switches
    // it off here.
    if (!Messages.isEmpty())
        ShowNextMessage();
    else
        timer->setRunMode(ClockTimer::RunModes::Off);
}

void NewsPane::AddMessage(const vorelNews& news)
{
    Messages.append(news);
    // Later items wait for their turn, so adding them does not cut short the one on display.
    if (Messages.size() == 1)
        ShowNextMessage();
}

void NewsPane::RemoveAllMessages()
{
    Messages.clear();
    update();
}

void NewsPane::RemoveMessage(qint64 index)
{
    if (index < 0 || index >= Messages.size())
        throw OutOfBoundsException(QStringLiteral("Index %1 is outside the news list of %2 items.")
                                       .arg(index)
                                       .arg(Messages.size()));
    Messages.removeAt(index);
    if (index == MessagePointer)
        ShowNextMessage();
    else
        update();
}

void NewsPane::ShowNextMessage()
{
    const qint64 n = Messages.size();
    MessagePointer += 1;
    if (n == 0) {
        update();
        return;
    }
    // With three items and the pointer at 2, the step gives 3 % 3 = 0, back to the start. A single
    // item gives 1 % 1 = 0 and is chosen again, which checks its dates anew. An empty list has
    // returned above, since a remainder by 0 is undefined.
    MessagePointer %= n;

    // Set at every step because HandleChangeTimer may have switched the timer off while the list
    // was empty.
    ChangeTimer().setRunMode(ClockTimer::RunModes::Multiple);

    const vorelNews& item = Messages.at(MessagePointer);
    const QDateTime now = mNow ? mNow() : QDateTime::currentDateTimeUtc();
    // A missing date leaves that side open. Both comparisons are strict, so an item whose
    // BeginDate equals now is still blank. Dates are checked only here: a text whose end passes
    // while it is on display stays until the next step.
    const bool notEnded = !item.EndDate || *item.EndDate > now;
    const bool begun = !item.BeginDate || *item.BeginDate < now;
    MessageString = begun && notEnded ? item.NewsText : QString();
    update();
}

void NewsPane::paintEvent(QPaintEvent*)
{
    if (MessageString.isEmpty())
        return;

    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(TextColor(Appearance::isDark()));
    if (!icon.isNull())
        painter.drawImage(QRectF(QPointF(0, 0), icon.deviceIndependentSize()), icon);

    const QFont font = textFont();

    // Word-wrapped to the width right of the icon; the first line's baseline
    // at (26, 13). Lines below the bottom edge are clipped by the widget.
    QTextLayout layout(MessageString, font, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // A pane narrower than 26 pixels would otherwise give a negative width.
    const qreal lineWidth = std::max(0, width() - kTextLeft);
    qreal top = 0;
    for (bool first = true;; first = false) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        // setPosition takes a line's top, so the baseline is converted: with an ascent of 12 the
        // top is 13 - 12 = 1.
        if (first)
            top = kFirstBaseline - line.ascent();
        line.setPosition(QPointF(kTextLeft, top));
        top += line.height();
        // top already stands at the next line, so taking the height off gives this line's own top.
        // Once a line starts below the pane, the rest of a long text need not be laid out.
        if (top - line.height() > height())
            break;
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(0, 0));
}
