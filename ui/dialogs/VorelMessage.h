#pragma once
// The notice: a message window placed over its parent and shown without
// waiting; it stays until one of its buttons or a caller ends it, and closes
// (and is deleted) then. Several may be open at once.
//
// The class also carries the program's modal question, RunModal: it closes
// every notice (but those only the user closes), shows the question in a VorelMessageDialog modal to the
// parent and returns the caption of the button that ended it, exactly as
// passed (the localized "OK" of a question without captions), or "" when the
// question was closed without a press (a device disconnection, for one).
// Callers treat "" as dismissed, never as a destructive answer.
//
// A notice made while a question is on screen is not lost: it waits, unshown,
// and is shown over its parent once no question is on screen any more.
#include "ui/dialogs/MessageWindowBase.h"

#include <QVariantMap>

#include <functional>

class VorelMessageDialog;

class VorelMessage : public MessageWindowBase {
    Q_OBJECT
public:
    using ActionDelegate = std::function<void(const QVariantMap& data)>;

    // With show true the notice is placed over parent (centred across, a
    // third down) and shown; the constructor returns at once. With show
    // false it is left unshown for the caller. Make notices with new: a
    // notice deletes itself when it closes.
    VorelMessage(const QString& title, const QString& message, QWidget* parent, bool show);
    VorelMessage(const QString& title, const QString& message, QWidget* parent, DontShowDelegate dontShow,
                 const QStringList& captions, bool show);
    VorelMessage(const QString& title, const QString& message, QWidget* parent, const QStringList& captions,
                 bool show);

    // Run by the OK button, with ActionDelegateData, before the notice ends.
    ActionDelegate ActionDel;
    QVariantMap ActionDelegateData;
    // True: only the user ends the notice, with its buttons or keys; the
    // program's closings of notices (CloseMessages, a question's opening, a
    // device disconnection) pass it by. For notices the user must read, such
    // as the disclaimer.
    bool UserCloses = false;

    // The modal question; see the top of this header. parent may be null:
    // the question is then modal to the whole application, centred on the
    // screen. The don't-show delegate is called at each click on the box
    // while the question is open.
    static QString RunModal(const QString& title, const QString& message, QWidget* parent);
    static QString RunModal(const QString& title, const QString& message, QWidget* parent,
                            DontShowDelegate dontShow, const QStringList& captions);
    static QString RunModal(const QString& title, const QString& message, QWidget* parent,
                            const QStringList& captions);

    // Closes every notice, whatever its DontAutoClose, shown or not, except
    // those keep holds for and those the user closes (UserCloses); leaves
    // questions and every other window.
    static void CloseMessages(const std::function<bool(const VorelMessage&)>& keep = {});
    // Whether a question is open.
    static bool ModalDialogisShown();

    // ---- for tests only
    // An answerer, when installed, is asked for the caption to press as soon
    // as a question of RunModal is on screen; the question's own button with
    // that caption is then pressed as a click would, and an answer that
    // names no visible button closes the question unanswered (RunModal then
    // returns ""). It is a plain function pointer of this process: nothing
    // outside the process can set or reach it. Install it before the flow
    // that asks, and remove it (pass {}) when the test ends.
    using TestAnswerer = std::function<QString(VorelMessageDialog& question)>;
    static void SetTestAnswerer(TestAnswerer answerer);

protected:
    bool OKButton_Pressed(RoundButton* button) override;

private:
    void finish(bool show);
    static QString runModal(VorelMessageDialog* dialog, QWidget* parent);
    static void showWaitingNotices();
    friend class VorelMessageDialog;
};
