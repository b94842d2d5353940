/*
 * Builds the fixed-size message window, places its buttons and turns clicks and keys into the end
 * of the window. The constructor creates the controls first and stores the texts after them; the
 * card's paint handler reads the texts at each paint. A button handler records the pressed button
 * and then hides or closes the window, and the hide and close events emit Ended for whoever waits.
 * Registration lasts from construction to the first close, so a window that is merely hidden stays
 * registered.
 */
#include "ui/dialogs/MessageWindowBase.h"

#include "core/AppProperties.h"
#include "core/LocalizedStrings.h"
#include "ui/controls/RoundButton.h"
#include "ui/controls/VorelCheckbox.h"
#include "platform/WindowRegistry.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include <cmath>

namespace {

constexpr int kWidth = 784;
constexpr int kHeight = 400;
constexpr int kCardWidth = 608;
constexpr int kButtonTop = 350;
constexpr int kButtonHeight = 32;
constexpr int kRowGap = 16;

struct ButtonDesign {
    int left;
    int width;
    bool visible;
    QColor left1, leftDM, right, rightDM, text, textDM;
};

// Has to stand before the table: both are initialised at run time in the order of definition, and
// the table copies this colour.
const QColor kWhite(0xFF, 0xFF, 0xFF);

// OK, Cancel, Button0, Button1, Button2.
const ButtonDesign kButtonDesigns[5] = {
    {243, 121, true, QColor(0x76, 0x5C, 0xE6), QColor(0x12, 0x0C, 0x51), QColor(0xD3, 0x54, 0xCB),
     QColor(0x80, 0x19, 0x72), kWhite, kWhite},
    {20, 121, false, QColor(0x86, 0x71, 0xE8), QColor(0x63, 0x32, 0xA5), QColor(0xE0, 0x6C, 0xE0),
     QColor(0x8C, 0x31, 0x8B), kWhite, QColor(0xE6, 0xE6, 0xE6)},
    {153, 15, false, QColor(0x86, 0x71, 0xE8), QColor(0x63, 0x32, 0xA5), QColor(0xE0, 0x6C, 0xE0),
     QColor(0x8C, 0x31, 0x8B), kWhite, QColor(0xE6, 0xE6, 0xE6)},
    {173, 15, false, QColor(0x86, 0x71, 0xE8), QColor(0x63, 0x32, 0xA5), QColor(0xE0, 0x6C, 0xE0),
     QColor(0x8C, 0x31, 0x8B), kWhite, QColor(0xE6, 0xE6, 0xE6)},
    {193, 15, false, QColor(0x86, 0x71, 0xE8), QColor(0x63, 0x32, 0xA5), QColor(0xE0, 0x6C, 0xE0),
     QColor(0x8C, 0x31, 0x8B), kWhite, QColor(0xE6, 0xE6, 0xE6)},
};

// Same order as kButtonDesigns and mButtons; makeButton reads both tables with one index.
const char* const kButtonNames[5] = {"OKButton", "CancelButton", "Button0", "Button1", "Button2"};

} // namespace

MessageWindowBase::MessageWindowBase(const QString& title, const QString& message, QWidget* parent,
                                     Qt::WindowFlags flags, bool wrapWideTitle)
    : QWidget(parent, flags | Qt::FramelessWindowHint), mWrapWideTitle(wrapWideTitle)
{
    // The face is drawn by the two canvases; the window's own background
    // stays the desktop's.
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QString());
    // Buttons and box refuse the focus, so the window accepts it and keys arrive in keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    createControls();
    // Stored directly: an empty text is kept as it is, and nothing repaints.
    mTitle = title;
    mMessage = message;
    WindowRegistry::Add(this);
}

MessageWindowBase::~MessageWindowBase() = default;

// Every button starts with the localized "OK" as its caption, Cancel included, until addcaptions
// gives it another. Its geometry is likewise only a starting place.
RoundButton* MessageWindowBase::makeButton(int index)
{
    const ButtonDesign& d = kButtonDesigns[index];
    auto* button = new RoundButton(mMessageCanvas);
    button->setObjectName(QLatin1String(kButtonNames[index]));
    button->setGeometry(d.left, kButtonTop, d.width, kButtonHeight);
    button->setVisible(d.visible);
    button->setFocusPolicy(Qt::NoFocus);
    button->SetCaption(QStringLiteral("OK"));
    button->SetFontName(QStringLiteral("Open Sans Bold"));
    button->SetFontNameProgress(QString());
    button->SetFontSize(18);
    button->SetBorderWidth(1);
    button->TextIndent = 30;
    button->SetDefault(false);
    button->SetMode(RoundButton::ModeButton);
    button->SetPercentage(50);
    button->SetProgressCaption(QString());
    button->SetIsHovered(false);
    button->ReactAfterAnimation = false;
    button->SetLeftColor(d.left1);
    button->SetLeftColorDM(d.leftDM);
    button->SetRightColor(d.right);
    button->SetRightColorDM(d.rightDM);
    button->SetTextColor(d.text);
    button->SetTextColorDM(d.textDM);
    // Opening: the application's bold font and the localized "OK".
    button->SetFontName(AppProperties::BoldFont());
    button->SetCaption(LocalizedStrings::kcap_OK(AppProperties::UserLocale().identifier()));
    return button;
}

void MessageWindowBase::createControls()
{
    // barBottom stays unset, so PaintCard places the message around the card's middle. The layout
    // is built anew for each paint.
    auto paintCard = [this](MessageFace::PaintCanvas& canvas, QPainter& g) {
        MessageFace::Layout layout;
        layout.wrapWideTitle = mWrapWideTitle;
        MessageFace::PaintCard(g, canvas.size(), Title(), Message(), layout);
    };
    const MessageFace::Canvases canvases =
        MessageFace::MakeCanvases(this, QSize(kWidth, kHeight), kCardWidth, std::move(paintCard));
    mBackground = canvases.background;
    mMessageCanvas = canvases.card;

    for (int i = 0; i < 5; ++i)
        mButtons[i] = makeButton(i);
    // The virtual call is made at the press, not here, so a derived class's OKButton_Pressed runs
    // even though the handler is set during base construction.
    mButtons[0]->Pressed = [this] { return OKButton_Pressed(mButtons[0]); };
    mButtons[1]->Pressed = [this] { return CancelButton_Pressed(mButtons[1]); };
    // The index is captured by value because the loop variable is gone by the time a button is
    // pressed.
    for (int i = 2; i < 5; ++i)
        mButtons[i]->Pressed = [this, i] { return ExtraButton_Pressed(mButtons[i]); };

    auto* box = new VorelCheckbox(mMessageCanvas);
    mDontShowAgainBox = box;
    box->setObjectName(QStringLiteral("DontShowAgainBox"));
    box->setGeometry(20, 325, 568, 20);
    box->setVisible(false);
    box->setFocusPolicy(Qt::NoFocus);
    box->SetCaption(QStringLiteral("Untitled"));
    box->SetCaptionDisabled(QString());
    box->SetFontName(QStringLiteral("Open Sans"));
    box->SetFontNameDisabled(QString());
    box->SetFontSize(15);
    box->SetBorderWidth(1);
    box->TextIndent = 15;
    box->SetLeftColor(QColor(0x86, 0x71, 0xE8));
    box->SetLeftColorDM(QColor(0x63, 0x32, 0xA5));
    box->SetRightColor(QColor(0xE0, 0x6C, 0xE0));
    box->SetRightColorDM(QColor(0x8C, 0x31, 0x8B));
    box->SetTextColor(QColor(0xAB, 0x53, 0xD1));
    box->SetTextColorDM(QColor(0xA5, 0x40, 0xFF));
    const QColor black(0, 0, 0);
    box->SetTextColorDisabled(black);
    box->SetTextColorDisabledDM(black);
    box->SetBoxBackgroundColor(black);
    box->SetBoxBackgroundColorDM(black);
    box->SetBoxBackgroundColorSelected(black);
    box->SetBoxBackgroundColorSelectedDM(black);
    // Opening: the application's standard font and the localized caption.
    box->SetFontName(AppProperties::StandardFont());
    box->SetCaption(LocalizedStrings::kcap_DontShowAgain(AppProperties::UserLocale().identifier()));
    // Value is false from the start; connected after the design values so
    // that only the user's clicks reach the delegate.
    connect(box, &VorelCheckbox::ValueChanged, this, &MessageWindowBase::DontShowAgainBox_ValueChanged);
}

// A null captions pointer leaves the button row as createControls made it, and so does an empty
// list. Without a delegate the box stays hidden.
void MessageWindowBase::fill(const QStringList* captions, DontShowDelegate dontShow)
{
    if (captions)
        addcaptions(*captions);
    if (dontShow) {
        mDontShowDel = std::move(dontShow);
        mDontShowAgainBox->setVisible(true);
    }
}

void MessageWindowBase::SetTitle(const QString& value)
{
    if (value.isEmpty())
        return;
    mTitle = value;
    // Counts requests, not paints: Qt can merge the updates of SetTitle and SetMessage into one
    // paint, yet the count rises by two.
    ++mCardRepaints;
    mMessageCanvas->update();
}

void MessageWindowBase::SetMessage(const QString& value)
{
    if (value.isEmpty())
        return;
    mMessage = value;
    ++mCardRepaints;
    mMessageCanvas->update();
}

void MessageWindowBase::addcaptions(const QStringList& captions)
{
    const int canvasWidth = mMessageCanvas->width();
    // Buttons beyond the list are left untouched, so a shorter list in a later call hides none of
    // those already shown.
    const qsizetype n = std::min<qsizetype>(captions.size(), 5);
    for (qsizetype i = 0; i < n; ++i) {
        RoundButton* button = mButtons[i];
        if (i == 0) {
            button->SetCaption(captions.at(0));
            button->Resize();
            // A lone OK button is centred after being fitted: at a width of 121 on the 608 wide
            // card, 304 - 60.5 = 243.5 is cut to 243.
            button->move(int(std::trunc(canvasWidth / 2.0 - button->width() / 2.0)), button->y());
            continue;
        }
        if (i == 1) {
            RoundButton* ok = mButtons[0];
            // A second caption sends OK to the right end; at a width of 121 it moves to 608 - 121
            // - 16 = 471. Cancel keeps its left edge from the design table.
            ok->move(canvasWidth - ok->width() - kRowGap, ok->y());
        } else {
            // Uses the width the previous button got from Resize, so the buttons must be handled
            // in index order. After a Cancel at 20 that is 121 wide, Button0 starts at 157.
            const RoundButton* before = mButtons[i - 1];
            button->move(before->x() + before->width() + kRowGap, button->y());
        }
        button->setVisible(true);
        button->SetCaption(captions.at(i));
        button->Resize();
    }
}

bool MessageWindowBase::Event_KeyDown(const QString& key)
{
    if (key == QString(QChar(13)) || key == QString(QChar(3))) {
        OKButton()->Press();
        return true;
    }
    // Escape counts as handled whatever Press does, so it does not go on to QWidget.
    if (key == QString(QChar(27))) {
        CancelButton()->Press();
        return true;
    }
    return false;
}

void MessageWindowBase::keyPressEvent(QKeyEvent* event)
{
    QString key;
    // Return and Enter are told apart by key code and turned into the characters 13 and 3 that
    // Event_KeyDown compares with.
    switch (event->key()) {
    case Qt::Key_Return:
        key = QString(QChar(13));
        break;
    case Qt::Key_Enter:
        key = QString(QChar(3));
        break;
    case Qt::Key_Escape:
        key = QString(QChar(27));
        break;
    default:
        key = event->text();
        break;
    }
    if (Event_KeyDown(key))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool MessageWindowBase::OKButton_Pressed(RoundButton* button)
{
    // Stored before the window ends, because hiding or closing emits Ended at once and a receiver
    // may want to know which button it was.
    PressedButton = button;
    endByButton();
    return true;
}

bool MessageWindowBase::CancelButton_Pressed(RoundButton* button)
{
    PressedButton = button;
    endByButton();
    return true;
}

bool MessageWindowBase::ExtraButton_Pressed(RoundButton* button)
{
    PressedButton = button;
    close();
    return true;
}

void MessageWindowBase::endByButton()
{
    // Hiding emits Ended through hideEvent and leaves mClosed false, so the caller can still close
    // the window. Closing a visible window emits it in closeEvent and again in hideEvent, as Qt
    // hides the window after accepting the close; receivers must bear a second signal.
    if (mIsModal)
        hide();
    else
        close();
}

void MessageWindowBase::DontShowAgainBox_ValueChanged()
{
    if (mDontShowDel)
        mDontShowDel(mDontShowAgainBox->Value());
}

void MessageWindowBase::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (mClosed)
        return;
    // Set before the signal, so a receiver that calls close() again returns above instead of
    // removing the window and emitting a second time.
    mClosed = true;
    WindowRegistry::Remove(this);
    emit Ended();
}

void MessageWindowBase::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for instance on minimising, and must not
    // end a modal wait.
    if (!event->spontaneous())
        emit Ended();
}
