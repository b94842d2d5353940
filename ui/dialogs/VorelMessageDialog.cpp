/*
 * Builds a modal question and, on closing, hands the screen back to the notices that waited for
 * it. Each constructor fills the window and then calls finish, which closes open notices and
 * either shows the dialog or leaves it modal and hidden for RunModal.
 */
#include "ui/dialogs/VorelMessageDialog.h"

#include "ui/common/ExtensionModuleWindows.h"
#include "ui/dialogs/VorelMessage.h"

#include <QCloseEvent>
#include <QCoreApplication>

VorelMessageDialog::VorelMessageDialog(const QString& title, const QString& message, QWidget* parent, bool show)
    : MessageWindowBase(title, message, parent, Qt::Dialog, false)
{
    fill(nullptr, {});
    finish(show);
}

VorelMessageDialog::VorelMessageDialog(const QString& title, const QString& message, QWidget* parent,
                                       DontShowDelegate dontShow, const QStringList& captions, bool show)
    : MessageWindowBase(title, message, parent, Qt::Dialog, false)
{
    fill(&captions, std::move(dontShow));
    finish(show);
}

VorelMessageDialog::VorelMessageDialog(const QString& title, const QString& message, QWidget* parent,
                                       const QStringList& captions, bool show)
    : MessageWindowBase(title, message, parent, Qt::Dialog, false)
{
    fill(&captions, {});
    finish(show);
}

void VorelMessageDialog::finish(bool show)
{
    CloseVorelMessages();
    if (show) {
        ExtensionModule::ShowWithin(this, parentWidget());
        raise();
        activateWindow();
    } else {
        // When there is a parent, runModal later narrows this to window modality.
        setModal(true);
    }
}

void VorelMessageDialog::CloseVorelMessages()
{
    VorelMessage::CloseMessages();
}

void VorelMessageDialog::closeEvent(QCloseEvent* event)
{
    // Read before the base handler, which may mark the window closed; a repeated close then does
    // not queue the waiting notices twice.
    const bool wasOpen = !isClosed();
    MessageWindowBase::closeEvent(event);
    // Notices made while this question was on screen come next, once the
    // closing is over.
    if (wasOpen)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { VorelMessage::showWaitingNotices(); }, Qt::QueuedConnection);
}
