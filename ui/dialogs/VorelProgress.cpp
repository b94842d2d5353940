/*
 * Shows a frameless progress window that the program feeds with percentages and later closes.
 * Reports enter through SetProgress or SetDeviceProgress, which move the bar and store the
 * message; the card painter reads the stored texts at its next paint. Delayed closes, direct
 * closes and the disconnection walk all end in closeEvent, which does the cleanup once. A close
 * coming from the user is turned into a close request to the parent's window instead.
 */
#include "ui/dialogs/VorelProgress.h"

#include "core/AppProperties.h"
#include "platform/Clock.h"
#include "ui/common/ExtensionModuleWindows.h"
#include "core/LocalizedStrings.h"
#include "ui/controls/RoundButton.h"
#include "platform/WindowRegistry.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>

#include <cmath>

namespace {
constexpr int kWidth = 606;
constexpr int kHeight = 212;
constexpr int kCardWidth = 430;
} // namespace

VorelProgress::VorelProgress(const QString& title, const QString& message, QWidget* parent)
    : VorelProgress(title, message, parent, Clock::system())
{
}

VorelProgress::VorelProgress(const QString& title, const QString& message, QWidget* parent, Clock& clock)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint), mClock(clock)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QString());
    QPalette white = palette();
    white.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xFF));
    setPalette(white);
    setAutoFillBackground(true);
    createControls();
    // Has to exist before the first CloseDelayed, which schedules its call on this object.
    mCloseContext = new QObject(this);
    // CloseOnDisconnection finds the window through this entry; closeEvent removes it.
    WindowRegistry::Add(this);
    // The menu's Quit key, which the blocked main window cannot take now.
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), this);
    connect(quit, &QShortcut::activated, this, &VorelProgress::askOwnerToClose);

    SetTitle(title);
    SetMessage(message);
    ExtensionModule::ShowWithin(this, parent);
}

void VorelProgress::createControls()
{
    // Captures only this and reads title, message and bar position at paint time. mProgressButton
    // is still null when MakeCanvases receives the painter, so no paint may happen before the bar
    // below is made.
    auto paintCard = [this](MessageFace::PaintCanvas& canvas, QPainter& g) {
        MessageFace::Layout layout;
        layout.messageSize = 14;
        layout.messageMargin = 20;
        layout.barBottom = mProgressButton->y() + mProgressButton->height();
        MessageFace::PaintCard(g, canvas.size(), Title(), Message(), layout);
    };
    const MessageFace::Canvases canvases =
        MessageFace::MakeCanvases(this, QSize(kWidth, kHeight), kCardWidth, std::move(paintCard));
    mBackground = canvases.background;
    mMessageCanvas = canvases.card;

    auto* bar = new RoundButton(mMessageCanvas);
    mProgressButton = bar;
    bar->setObjectName(QStringLiteral("ProgressButton"));
    bar->setGeometry(20, 95, 390, 32);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->SetMode(RoundButton::ModeProgress);
    bar->SetPercentage(0);
    bar->SetCaption(QStringLiteral("OK"));
    bar->SetProgressCaption(QString());
    bar->SetFontName(QStringLiteral("Open Sans Bold"));
    bar->SetFontNameProgress(QString());
    bar->SetFontSize(18);
    bar->SetBorderWidth(1);
    bar->TextIndent = 30;
    bar->SetLeftColor(QColor(0x76, 0x5C, 0xE6));
    bar->SetRightColor(QColor(0xD3, 0x54, 0xCB));
    bar->SetLeftColorDM(QColor(0x12, 0x0C, 0x51));
    bar->SetRightColorDM(QColor(0x80, 0x19, 0x72));
    bar->SetTextColor(QColor(0xFF, 0xFF, 0xFF));
    bar->SetTextColorDM(QColor(0xFF, 0xFF, 0xFF));
    bar->SetDefault(false);
    bar->ReactAfterAnimation = false;
    bar->SetIsHovered(false);
    // Opening: the bold application font and the localized "Progress".
    bar->SetFontName(AppProperties::BoldFont());
    bar->SetCaption(LocalizedStrings::kcap_Progress(AppProperties::UserLocale().identifier()));
    // In progress mode the bar takes no mouse press, so this runs only for a
    // press made by the program.
    bar->Pressed = [this] {
        PressedButton = mProgressButton;
        close();
        return true;
    };
}

void VorelProgress::SetTitle(const QString& value)
{
    if (value.isEmpty())
        return;
    mTitle = value;
    mMessageCanvas->update();
}

void VorelProgress::SetMessage(const QString& value)
{
    if (value.isEmpty())
        return;
    mMessage = value;
    mMessageCanvas->update();
}

void VorelProgress::SetProgress(double percent, const QString& message)
{
    mProgressButton->SetPercentage(percent);
    if (message.isEmpty())
        return;
    SetMessage(message);
    update();
}

void VorelProgress::SetDeviceProgress(double percent, const QString& message)
{
    // A NaN would also fail the comparison below and leave the window open.
    if (std::isnan(percent))
        percent = 100;
    SetProgress(percent, message);
    // Only the whole part counts: 99.9 gives 99 and keeps the window, 100 and 100.5 start the
    // delayed close, 101 does not.
    if (std::trunc(percent) == 100)
        CloseDelayed();
}

void VorelProgress::CloseDelayed()
{
    if (mClosed)
        return;
    // Each report of 100 percent adds a call. With two reports 100 ms apart, the first closes the
    // window 400 ms after its own report, and closeEvent cancels the second.
    ++mPendingCloses;
    mClock.callLater(kCloseDelay, mCloseContext, [this] {
        // Lowered before the close, because closing resets the count to 0 and a later decrement
        // would leave -1.
        --mPendingCloses;
        CloseWin();
    });
}

void VorelProgress::CancelClose()
{
    // Dropping the context drops every call scheduled on it.
    delete mCloseContext;
    // A fresh context lets CloseDelayed schedule again after a cancel.
    mCloseContext = new QObject(this);
    mPendingCloses = 0;
}

void VorelProgress::CloseWin()
{
    close();
}

void VorelProgress::askOwnerToClose()
{
    // Held weakly, as the owner can be destroyed before the queued call runs. Without a parent the
    // request does nothing.
    QPointer<QWidget> owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner)
        QMetaObject::invokeMethod(
            owner, [owner] { if (owner) owner->close(); }, Qt::QueuedConnection);
}

void VorelProgress::closeEvent(QCloseEvent* event)
{
    // The user's close (from the window manager) is a quit; the program's
    // own closes, the application's quit among them, close this window.
    if (event->spontaneous() && !mClosed) {
        event->ignore();
        askOwnerToClose();
        return;
    }
    event->accept();
    // A repeated close is accepted but skips the cleanup, which already ran.
    if (mClosed)
        return;
    mClosed = true;
    CancelClose();
    WindowRegistry::Remove(this);
}
