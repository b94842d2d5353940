#pragma once
// What the notice (VorelMessage) and the question (VorelMessageDialog) share:
// a fixed 784 × 400 frameless window with the message face, a row of up to
// five buttons (OK at the right end, Cancel at the left, three more between)
// and a don't-show-again box; Return and Enter press OK, Escape presses
// Cancel. None of the controls takes the focus, so every key reaches the
// window. The two windows differ in what OK does, how they measure a wide
// title and how they are shown (see their headers).
#include "ui/dialogs/MessageFace.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class RoundButton;
class VorelCheckbox;

class MessageWindowBase : public QWidget {
    Q_OBJECT
public:
    // Told the don't-show-again box's value at each change (each click).
    using DontShowDelegate = std::function<void(bool)>;

    ~MessageWindowBase() override;

    // The heading drawn on the card (the frame's own title stays empty) and
    // the message below it. Setting an empty text changes nothing; a
    // non-empty one is stored and the card repaints.
    QString Title() const { return mTitle; }
    void SetTitle(const QString& value);
    QString Message() const { return mMessage; }
    void SetMessage(const QString& value);

    // True keeps the window open when the device is disconnected.
    bool DontAutoClose = false;
    // The button whose press ended the window.
    QPointer<RoundButton> PressedButton;
    // Whether OK and Cancel hide the window (the caller closes it) instead
    // of closing it.
    bool isModal() const { return mIsModal; }

    MessageFace::PaintCanvas* Background() const { return mBackground; }
    MessageFace::PaintCanvas* MessageCanvas() const { return mMessageCanvas; }
    RoundButton* OKButton() const { return mButtons[0]; }
    RoundButton* CancelButton() const { return mButtons[1]; }
    RoundButton* Button0() const { return mButtons[2]; }
    RoundButton* Button1() const { return mButtons[3]; }
    RoundButton* Button2() const { return mButtons[4]; }
    VorelCheckbox* DontShowAgainBox() const { return mDontShowAgainBox; }

    // Captions the button row: the first entry goes to OK, the second to
    // Cancel, the third to fifth to the buttons between; later entries are
    // ignored. Each captioned button is fitted to its caption.
    void addcaptions(const QStringList& captions);

    // A typed key: Return (13) or Enter (3) press OK, Escape (27) presses
    // Cancel (nothing happens while Cancel is hidden); true for those three.
    bool Event_KeyDown(const QString& key);

    // Whether the window has been closed (a second close does nothing).
    bool isClosed() const { return mClosed; }
    // How often the card was asked to repaint by Title and Message.
    int CardRepaintRequests() const { return mCardRepaints; }

signals:
    // The window was hidden or closed by the program: a modal wait ends.
    void Ended();

protected:
    MessageWindowBase(const QString& title, const QString& message, QWidget* parent, Qt::WindowFlags flags,
                      bool wrapWideTitle);

    // The constructors' common steps after the window is built: captions
    // (when given) and the don't-show delegate (when given), which also
    // shows the box.
    void fill(const QStringList* captions, DontShowDelegate dontShow);
    void setModal(bool modal) { mIsModal = modal; }

    virtual bool OKButton_Pressed(RoundButton* button);
    bool CancelButton_Pressed(RoundButton* button);
    // Button0 to Button2 close the window whatever isModal says.
    bool ExtraButton_Pressed(RoundButton* button);
    void DontShowAgainBox_ValueChanged();
    // OK and Cancel: hide while modal, else close.
    void endByButton();

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void createControls();
    RoundButton* makeButton(int index);

    QString mTitle;
    QString mMessage;
    bool mIsModal = false;
    bool mClosed = false;
    bool mWrapWideTitle;
    int mCardRepaints = 0;
    DontShowDelegate mDontShowDel;

    MessageFace::PaintCanvas* mBackground = nullptr;
    MessageFace::PaintCanvas* mMessageCanvas = nullptr;
    RoundButton* mButtons[5] = {};
    VorelCheckbox* mDontShowAgainBox = nullptr;
};
