#pragma once
// The question: the modal twin of the notice, shown by VorelMessage::RunModal
// as a window-modal dialog over the asking window. Its OK and Cancel buttons
// hide it (RunModal then reads the pressed button and closes it); its other
// buttons close it. Making one closes every open notice.
#include "ui/dialogs/MessageWindowBase.h"

class VorelMessageDialog : public MessageWindowBase {
    Q_OBJECT
public:
    // With show true the dialog is placed over parent, shown and activated;
    // with show false it is left for the caller (RunModal) to show modally.
    VorelMessageDialog(const QString& title, const QString& message, QWidget* parent, bool show);
    VorelMessageDialog(const QString& title, const QString& message, QWidget* parent, DontShowDelegate dontShow,
                       const QStringList& captions, bool show);
    VorelMessageDialog(const QString& title, const QString& message, QWidget* parent, const QStringList& captions,
                       bool show);

    // Closes every open notice; other dialogs stay.
    void CloseVorelMessages();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void finish(bool show);
};
