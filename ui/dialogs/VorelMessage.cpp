/*
 * Runs notices, which return at once, and questions, which block their caller in a nested event
 * loop. Both meet in the window registry: a notice looks there for an open question and, if it
 * finds one, joins a waiting list instead of showing. When a question closes, VorelMessageDialog
 * queues showWaitingNotices, which empties that list. The RunModal overloads close notices, build
 * an unshown dialog and leave showing, waiting and reading the answer to runModal.
 */
#include "ui/dialogs/VorelMessage.h"

#include "ui/common/ExtensionModuleWindows.h"
#include "ui/controls/RoundButton.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "platform/WindowRegistry.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

VorelMessage::TestAnswerer& testAnswerer()
{
    static VorelMessage::TestAnswerer answerer;
    return answerer;
}

// Notices made while a question was on screen, oldest first.
QList<QPointer<VorelMessage>>& waitingNotices()
{
    static QList<QPointer<VorelMessage>> notices;
    return notices;
}

void showCentredOnScreen(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Half of the spare width goes to the left and a third of the spare height above: a 600 by
        // 200 window in a 1920 by 1040 area at 0, 0 lands at 660, 280.
        window->move(area.x() + (area.width() - window->width()) / 2,
                     area.y() + (area.height() - window->height()) / 3);
    }
    ExtensionModule::ShowInFront(window, nullptr);
}

void answerForTest(VorelMessageDialog& question)
{
    if (!testAnswerer() || question.isClosed() || question.isHidden())
        return;
    const QString caption = testAnswerer()(question);
    for (RoundButton* button : {question.OKButton(), question.CancelButton(), question.Button0(),
                                question.Button1(), question.Button2()}) {
        if (!button->isHidden() && button->Caption() == caption) {
            button->Press();
            return;
        }
    }
    question.close();
}

} // namespace

VorelMessage::VorelMessage(const QString& title, const QString& message, QWidget* parent, bool show)
    : MessageWindowBase(title, message, parent, Qt::Dialog, true)
{
    fill(nullptr, {});
    finish(show);
}

VorelMessage::VorelMessage(const QString& title, const QString& message, QWidget* parent, DontShowDelegate dontShow,
                           const QStringList& captions, bool show)
    : MessageWindowBase(title, message, parent, Qt::Dialog, true)
{
    fill(&captions, std::move(dontShow));
    finish(show);
}

VorelMessage::VorelMessage(const QString& title, const QString& message, QWidget* parent,
                           const QStringList& captions, bool show)
    : MessageWindowBase(title, message, parent, Qt::Dialog, true)
{
    fill(&captions, {});
    finish(show);
}

void VorelMessage::finish(bool show)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Without an open question the notice shows now. Otherwise it stays hidden and modal, and
    // joins the waiting list only if the caller asked for it to be shown.
    if (show && !ModalDialogisShown()) {
        ExtensionModule::ShowWithin(this, parentWidget());
        return;
    }
    setModal(true);
    if (show)
        waitingNotices().append(this);
}

void VorelMessage::showWaitingNotices()
{
    if (ModalDialogisShown())
        return;
    const QList<QPointer<VorelMessage>> notices = std::exchange(waitingNotices(), {});
    for (const QPointer<VorelMessage>& notice : notices) {
        // A waiting notice can be closed or deleted before its turn, for example when another
        // question opens; once it is deleted, the weak pointer reads null.
        if (!notice || notice->isClosed())
            continue;
        // Now an ordinary notice: its buttons close it.
        notice->setModal(false);
        ExtensionModule::ShowWithin(notice, notice->parentWidget());
    }
}

bool VorelMessage::OKButton_Pressed(RoundButton* button)
{
    // Set before the action runs, so that ActionDel can already read it.
    PressedButton = button;
    if (ActionDel)
        ActionDel(ActionDelegateData);
    endByButton();
    return true;
}

QString VorelMessage::RunModal(const QString& title, const QString& message, QWidget* parent)
{
    CloseMessages();
    return runModal(new VorelMessageDialog(title, message, parent, false), parent);
}

QString VorelMessage::RunModal(const QString& title, const QString& message, QWidget* parent,
                               DontShowDelegate dontShow, const QStringList& captions)
{
    CloseMessages();
    return runModal(new VorelMessageDialog(title, message, parent, std::move(dontShow), captions, false), parent);
}

QString VorelMessage::RunModal(const QString& title, const QString& message, QWidget* parent,
                               const QStringList& captions)
{
    CloseMessages();
    return runModal(new VorelMessageDialog(title, message, parent, captions, false), parent);
}

QString VorelMessage::runModal(VorelMessageDialog* created, QWidget* parent)
{
    // Held weakly: the wait also ends when something deletes the dialog.
    const QPointer<VorelMessageDialog> dialog(created);
    // Replaces the application-wide modality that finish set through setModal, and must come
    // before showing, because Qt does not apply a change of modality to a visible window.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (parent)
        ExtensionModule::ShowWithin(dialog, parent);
    else
        showCentredOnScreen(dialog);
    if (testAnswerer())
        QTimer::singleShot(0, dialog, [dialog] { answerForTest(*dialog); });

    // If the question ended while it was being shown, Ended has already fired and the wait would
    // have nothing to stop it.
    if (!dialog->isHidden() && !dialog->isClosed()) {
        QEventLoop wait;
        connect(dialog, &MessageWindowBase::Ended, &wait, &QEventLoop::quit);
        connect(dialog, &QObject::destroyed, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::DialogExec);
    }
    if (!dialog)
        return QString();
    const QPointer<RoundButton> pressed = dialog->PressedButton;
    // OK and Cancel only hide the dialog, so it is closed here; that close also releases the
    // waiting notices.
    dialog->close();
    const QString answer = pressed ? pressed->Caption() : QString();
    // The finish of VorelMessageDialog does not set WA_DeleteOnClose, as that of a notice does, so
    // the dialog is freed here.
    dialog->deleteLater();
    return answer;
}

void VorelMessage::CloseMessages(const std::function<bool(const VorelMessage&)>& keep)
{
    const QList<QObject*> windows = WindowRegistry::Windows();
    for (qsizetype i = windows.size() - 1; i >= 0; --i) {
        // An empty keep spares nothing, since it tests false before it would be called.
        if (auto* notice = qobject_cast<VorelMessage*>(windows.at(i));
            notice && !notice->UserCloses && !(keep && keep(*notice)))
            notice->close();
    }
}

bool VorelMessage::ModalDialogisShown()
{
    return WindowRegistry::FindLast<VorelMessageDialog>() != nullptr;
}

void VorelMessage::SetTestAnswerer(TestAnswerer answerer)
{
    testAnswerer() = std::move(answerer);
}
