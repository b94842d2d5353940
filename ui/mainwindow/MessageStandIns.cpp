/*
 * Keeps a list of open message and popover windows and runs questions that wait for an answer.
 * Windows enter the list when built and leave it on destruction, message windows already when they
 * close. A button press stores its caption and closes the window, which emits Ended; RunModal
 * waits for that signal in an event loop of its own and returns the caption. The disconnection
 * walk and CloseMessages use the same list to find what to close.
 */
#include "MessageStandIns.h"

#include "ExtensionModuleWindows.h"
#include "MainWindowStandIns.h"
#include "RoundButton.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace standin {

namespace {

// Built on first use. The guarded pointers turn null when a window is destroyed, so a stale entry
// reads as null.
QList<QPointer<QWidget>>& registry()
{
    static QList<QPointer<QWidget>> windows;
    return windows;
}

void registerWindow(QWidget* window)
{
    // Put in front, which keeps the newest window first for OpenWindows.
    registry().prepend(window);
}

void unregisterWindow(QWidget* window)
{
    // Also drops entries that have turned null. A second call for the same window, from closeEvent
    // and then the destructor, finds nothing to remove.
    registry().removeIf([window](const QPointer<QWidget>& w) { return !w || w == window; });
}

VorelMessage::TestAnswerer& testAnswerer()
{
    static VorelMessage::TestAnswerer answerer;
    return answerer;
}

} // namespace

QList<QWidget*> OpenWindows()
{
    // A copy, so callers may close windows, and thereby change the list, while they walk it.
    QList<QWidget*> out;
    for (const QPointer<QWidget>& w : registry())
        if (w)
            out << w.data();
    return out;
}

MessageWindowBase::MessageWindowBase(const QString& title, const QString& message, QWidget* parent,
                                     const QStringList& captions)
    : QWidget(parent, Qt::Dialog), mTitle(title), mMessage(message),
      mCaptions(captions.isEmpty() ? QStringList{QStringLiteral("OK")} : captions)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(message, this);
    // Plain text keeps characters such as "<" in a message from being read as markup.
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    for (int i = 0; i < mCaptions.size(); ++i) {
        auto* button = new QPushButton(mCaptions.at(i), this);
        connect(button, &QPushButton::clicked, this, [this, i] { pressed(i); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    registerWindow(this);
}

MessageWindowBase::~MessageWindowBase()
{
    unregisterWindow(this);
}

bool MessageWindowBase::Press(const QString& caption)
{
    const qsizetype index = mCaptions.indexOf(caption);
    if (index < 0)
        return false;
    pressed(int(index));
    return true;
}

void MessageWindowBase::pressed(int index)
{
    // Must be stored before close, since closeEvent emits Ended and RunModal reads the caption at
    // that moment. An index out of range gives an empty caption.
    mPressed = mCaptions.value(index);
    close();
}

void MessageWindowBase::closeEvent(QCloseEvent* event)
{
    // Removed before Ended is emitted, so a listener no longer finds this window among the open
    // ones.
    unregisterWindow(this);
    emit Ended();
    QWidget::closeEvent(event);
}

VorelMessage::VorelMessage(const QString& title, const QString& message, QWidget* parent, bool show)
    : VorelMessage(title, message, parent, QStringList(), show)
{
}

VorelMessage::VorelMessage(const QString& title, const QString& message, QWidget* parent,
                           const QStringList& captions, bool show)
    : MessageWindowBase(title, message, parent, captions)
{
    if (show)
        ExtensionModule::ShowWithin(this, parent);
}

void VorelMessage::pressed(int index)
{
    if (index == 0 && ActionDel) {
        // The action may destroy the notice. The copied delegate outlives it, and the guarded
        // pointer tells whether there is still a window to close.
        const QPointer<VorelMessage> self = this;
        const ActionDelegate action = ActionDel;
        action(ActionDelegateData);
        if (!self)
            return;
    }
    MessageWindowBase::pressed(index);
}

QString VorelMessage::RunModal(const QString& title, const QString& message, QWidget* parent,
                               const QStringList& captions)
{
    CloseMessages();
    QPointer<VorelMessageDialog> dialog = new VorelMessageDialog(title, message, parent, captions);
    dialog->setWindowModality(Qt::WindowModal);
    ExtensionModule::ShowWithin(dialog, parent);
    if (testAnswerer()) {
        // Fires once the loop below runs. An answer that matches no button closes the question,
        // which leaves the result empty.
        QTimer::singleShot(0, dialog, [dialog] {
            if (dialog && !dialog->Press(testAnswerer()(*dialog)))
                dialog->close();
        });
    }
    QString answer;
    QEventLoop loop;
    QObject::connect(dialog, &MessageWindowBase::Ended, &loop, [&loop, &answer, dialog] {
        answer = dialog ? dialog->PressedCaption() : QString();
        loop.quit();
    });
    // A question destroyed without being closed emits no Ended, so this ends the wait and the
    // answer stays empty.
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    return answer;
}

void VorelMessage::CloseMessages()
{
    for (QWidget* window : OpenWindows())
        if (auto* notice = qobject_cast<VorelMessage*>(window))
            notice->close();
}

void VorelMessage::SetTestAnswerer(TestAnswerer answerer)
{
    testAnswerer() = std::move(answerer);
}

VorelMessageDialog::VorelMessageDialog(const QString& title, const QString& message, QWidget* parent,
                                       const QStringList& captions)
    : MessageWindowBase(title, message, parent, captions)
{
}

VorelPopover::VorelPopover(QWidget* parent) : QWidget(parent, Qt::Tool), mVorelCharge(new RoundButton(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    mVorelCharge->SetMode(RoundButton::ModeProgress);
    mVorelCharge->SetEnabled(false);
    resize(378, 334);
    registerWindow(this);
}

VorelPopover::~VorelPopover()
{
    unregisterWindow(this);
}

void VorelPopover::paintEvent(QPaintEvent*)
{
    // Nothing is drawn; the count only shows how often a repaint took place.
    ++mRepaints;
}

void CloseOnDisconnection()
{
    const QList<QWidget*> windows = OpenWindows();
    // Walked in reverse, so the oldest window closes first. Deletion on close is deferred to the
    // event loop, so the remaining pointers stay valid during the walk.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        if (auto* message = qobject_cast<MessageWindowBase*>(*it); message && !message->DontAutoClose)
            message->close();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* progress = qobject_cast<VorelProgress*>(window); progress && progress->isVisible())
            progress->close();
}

} // namespace standin
