#pragma once
// Least stand-ins for the message windows (the notice VorelMessage with its
// modal question RunModal, the question VorelMessageDialog), the device
// popover and the disconnection walk, with the members the device and
// firmware handlers use. Each is replaced by the real class when it arrives.
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class RoundButton;

namespace standin {

// The stand-ins' open windows, front-most (the newest) first.
QList<QWidget*> OpenWindows();

// A title, a message and a row of buttons, the first caption on OK, the
// second on Cancel; without captions a single "OK".
class MessageWindowBase : public QWidget {
    Q_OBJECT
public:
    ~MessageWindowBase() override;
    QString Title() const { return mTitle; }
    QString Message() const { return mMessage; }
    QStringList Captions() const { return mCaptions; }
    // True keeps the window open when the device is disconnected.
    bool DontAutoClose = false;
    // The caption of the button that ended the window; "" before.
    QString PressedCaption() const { return mPressed; }
    // Presses the button of that caption as a click would; false when the
    // window has none.
    bool Press(const QString& caption);

signals:
    // The window was hidden or closed: a modal wait ends.
    void Ended();

protected:
    MessageWindowBase(const QString& title, const QString& message, QWidget* parent, const QStringList& captions);
    // OK (index 0), Cancel (1) or a further button.
    virtual void pressed(int index);
    void closeEvent(QCloseEvent* event) override;

private:
    QString mTitle, mMessage, mPressed;
    QStringList mCaptions;
};

class VorelMessageDialog;

// The notice: shown over its parent at once, not modal.
class VorelMessage : public MessageWindowBase {
    Q_OBJECT
public:
    using ActionDelegate = std::function<void(const QVariantMap& data)>;
    VorelMessage(const QString& title, const QString& message, QWidget* parent, bool show);
    VorelMessage(const QString& title, const QString& message, QWidget* parent, const QStringList& captions,
                 bool show);

    // Run by OK with ActionDelegateData before the notice closes.
    ActionDelegate ActionDel;
    QVariantMap ActionDelegateData;

    // Closes every notice, then asks the question modally and returns the
    // pressed caption, "" when the question closed without one.
    static QString RunModal(const QString& title, const QString& message, QWidget* parent,
                            const QStringList& captions);
    // Closes every open notice; questions stay.
    static void CloseMessages();

    // Tests: asked for the caption to press once a question is on screen;
    // an answer that names no button closes the question unanswered.
    using TestAnswerer = std::function<QString(VorelMessageDialog& question)>;
    static void SetTestAnswerer(TestAnswerer answerer);

protected:
    void pressed(int index) override;
};

// The question of RunModal.
class VorelMessageDialog : public MessageWindowBase {
    Q_OBJECT
public:
    VorelMessageDialog(const QString& title, const QString& message, QWidget* parent, const QStringList& captions);
};

// The device popover: only its charge gauge.
class VorelPopover : public QWidget {
    Q_OBJECT
public:
    explicit VorelPopover(QWidget* parent);
    ~VorelPopover() override;
    RoundButton* VorelCharge() const { return mVorelCharge; }
    int Repaints() const { return mRepaints; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RoundButton* mVorelCharge;
    int mRepaints = 0;
};

// The device was disconnected: closes every notice and question whose
// DontAutoClose is false, and every progress window.
void CloseOnDisconnection();

} // namespace standin
