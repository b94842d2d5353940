// Questions and notices together: RunModal's answers, the housekeeping calls,
// the disconnection walk and the test answerer.
#include "DialogTestSupport.h"

#include "ui/dialogs/MessageWindows.h"
#include "ui/controls/RoundButton.h"
#include "ui/controls/VorelCheckbox.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "WaitUntil.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using MessageCallsTest = dtest::DialogTest;

// Runs step on the question once RunModal waits for it.
void whileAsked(std::function<void(VorelMessageDialog&)> step)
{
    // RunModal doesn't return until the question has ended, so the step must be queued before the
    // call; the zero timer then fires from the event loop that runs while the question waits. step
    // is moved into the timer's lambda because whileAsked returns before it runs.
    QTimer::singleShot(0, [step = std::move(step)] {
        auto* question = WindowRegistry::FindLast<VorelMessageDialog>();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(question->isVisible());
        step(*question);
    });
}

TEST_F(MessageCallsTest, RunModalReturnsThePressedCaptionExactly)
{
    // The places have fixed roles: the first caption is the OK button, which Return and Enter
    // press too, the second answers to Escape and the third is Button0. The spaces around Delete
    // show that the answer is the caption as passed, untrimmed.
    const QStringList captions{" Delete ", "Cancel", "Later"};
    const struct {
        std::function<void(VorelMessageDialog&)> press;
        QString answer;
    } cases[] = {
        {[](VorelMessageDialog& q) { QTest::keyClick(&q, Qt::Key_Return); }, " Delete "},
        {[](VorelMessageDialog& q) { QTest::keyClick(&q, Qt::Key_Enter); }, " Delete "},
        {[](VorelMessageDialog& q) { QTest::keyClick(&q, Qt::Key_Escape); }, "Cancel"},
        {[](VorelMessageDialog& q) { QTest::mouseClick(q.OKButton(), Qt::LeftButton); }, " Delete "},
        {[](VorelMessageDialog& q) { QTest::mouseClick(q.Button0(), Qt::LeftButton); }, "Later"},
    };
    for (const auto& c : cases) {
        whileAsked(c.press);
        EXPECT_EQ(VorelMessage::RunModal("Delete Program", "Delete it?", &parent, captions), c.answer);
        EXPECT_FALSE(VorelMessage::ModalDialogisShown());
    }
}

TEST_F(MessageCallsTest, AQuestionWithoutCaptionsAnswersOkAndIgnoresEscape)
{
    whileAsked([](VorelMessageDialog& q) {
        EXPECT_TRUE(q.isModal());
        EXPECT_EQ(q.windowModality(), Qt::WindowModal);
        // With no captions there is no second button for Escape to press, so the question stays
        // open and the Return below ends it.
        QTest::keyClick(&q, Qt::Key_Escape);
        EXPECT_TRUE(q.isVisible());
        QTest::keyClick(&q, Qt::Key_Return);
    });
    EXPECT_EQ(VorelMessage::RunModal("Note", "Something happened.", &parent), "OK");

    // Without a parent the question is modal to the whole application.
    whileAsked([](VorelMessageDialog& q) {
        EXPECT_EQ(q.windowModality(), Qt::ApplicationModal);
        q.OKButton()->Press();
    });
    EXPECT_EQ(VorelMessage::RunModal("Note", "Something happened.", nullptr), "OK");
}

TEST_F(MessageCallsTest, AQuestionClosedByTheDisconnectionWalkAnswersNothing)
{
    whileAsked([](VorelMessageDialog&) { MessageWindows::CloseOnDisconnection(); });
    bool quit = false;
    bool retried = false;
    // The device-off question: only a pressed "Quit" may end the program.
    const QString answer = VorelMessage::RunModal("Vorel switched off", "Switch it on.", &parent,
                                                  QStringList{"Retry", "Quit"});
    if (answer == "Retry")
        retried = true;
    else if (answer == "Quit")
        quit = true;
    EXPECT_EQ(answer, "");
    EXPECT_FALSE(quit);
    EXPECT_FALSE(retried);
    EXPECT_FALSE(VorelMessage::ModalDialogisShown());
}

TEST_F(MessageCallsTest, AQuestionEndsWhenItsParentGoes)
{
    auto* owner = new QWidget;
    owner->resize(800, 500);
    owner->show();
    // Deleting the parent takes the question down while RunModal is still waiting on it, and the
    // answer is then empty. This also frees owner, so the test has no delete of its own.
    whileAsked([owner](VorelMessageDialog&) { delete owner; });
    EXPECT_EQ(VorelMessage::RunModal("Title", "Message", owner, QStringList{"Yes", "No"}), "");
}

TEST_F(MessageCallsTest, AskingClosesEveryNoticeButNotOtherQuestionsOrWindows)
{
    QPointer<VorelMessage> plain = new VorelMessage("One", "Message", &parent, true);
    QPointer<VorelMessage> kept = new VorelMessage("Two", "Message", &parent, true);
    // DontAutoClose doesn't protect a notice from a question; it counts in the disconnection walk,
    // tested at the end.
    kept->DontAutoClose = true;
    QPointer<VorelProgress> progress = new VorelProgress("Progress", "Working", &parent);
    whileAsked([&](VorelMessageDialog& q) {
        EXPECT_TRUE(plain->isClosed());
        EXPECT_TRUE(kept->isClosed());
        EXPECT_TRUE(VorelMessage::ModalDialogisShown());
        VorelMessage::CloseMessages();
        EXPECT_FALSE(q.isClosed());
        EXPECT_TRUE(progress && !progress->isClosed());
        q.OKButton()->Press();
    });
    // The step is only queued at this point: two notices and a progress window are open, and none
    // of them counts as a modal dialog.
    EXPECT_FALSE(VorelMessage::ModalDialogisShown());
    EXPECT_EQ(VorelMessage::RunModal("Question", "Message", &parent), "OK");
    EXPECT_FALSE(VorelMessage::ModalDialogisShown());
    EXPECT_TRUE(progress && !progress->isClosed());
}

TEST_F(MessageCallsTest, MakingADialogClosesTheNotices)
{
    QPointer<VorelMessage> notice = new VorelMessage("One", "Message", &parent, true);
    // Constructing the dialog is enough to close the notices and count as modal, with no RunModal
    // call. It lives on the stack, so close() ends the modal state and the scope frees the object.
    VorelMessageDialog dialog("Question", "Message", &parent, false);
    EXPECT_TRUE(notice->isClosed());
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(VorelMessage::ModalDialogisShown());
    dialog.close();
    EXPECT_FALSE(VorelMessage::ModalDialogisShown());
}

TEST_F(MessageCallsTest, ANoticeMadeDuringAQuestionIsShownAfterIt)
{
    QPointer<VorelMessage> late;
    whileAsked([&](VorelMessageDialog& q) {
        late = new VorelMessage("Firmware installation failed", "Reset the vorel.", &parent, true);
        EXPECT_FALSE(late->isVisible());
        EXPECT_TRUE(late->isModal());
        // It counts as open for look-ups by title meanwhile.
        EXPECT_EQ(WindowRegistry::FindLast<VorelMessage>(
                      [](VorelMessage* m) { return m->Title() == "Firmware installation failed"; }),
                  late.data());
        q.OKButton()->Press();
    });
    VorelMessage::RunModal("Disclaimer", "Read this.", &parent);
    // The held notice may appear only after RunModal has returned, so the test waits for it
    // instead of checking at once.
    ASSERT_TRUE(vtest::waitUntil([&] { return late && late->isVisible(); }));
    EXPECT_FALSE(late->isModal());
    // The parent was placed at (100, 50), so the notice sits 108 right of it and 66 down.
    EXPECT_EQ(late->pos(), QPoint(208, 116));
    // An ordinary notice now: OK closes it.
    late->OKButton()->Press();
    EXPECT_TRUE(late->isClosed());
}

TEST_F(MessageCallsTest, TheDontShowDelegateIsToldEachClickBeforeTheAnswer)
{
    std::vector<bool> told;
    whileAsked([&](VorelMessageDialog& q) {
        // Three clicks leave the box ticked. The point is given because a click without one would
        // land in the middle of the widget.
        QTest::mouseClick(q.DontShowAgainBox(), Qt::LeftButton, {}, QPoint(8, 10));
        QTest::mouseClick(q.DontShowAgainBox(), Qt::LeftButton, {}, QPoint(8, 10));
        QTest::mouseClick(q.DontShowAgainBox(), Qt::LeftButton, {}, QPoint(8, 10));
        QTest::keyClick(&q, Qt::Key_Escape);
    });
    const QString answer = VorelMessage::RunModal("Delete Program", "Delete it?", &parent,
                                                  [&](bool v) { told.push_back(v); }, {"Delete", "Cancel"});
    // Ticked, then Cancel: the box's last value stands (the question is silenced).
    EXPECT_EQ(answer, "Cancel");
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

TEST_F(MessageCallsTest, TheTestAnswererPressesTheButtonOfItsCaption)
{
    QStringList seen;
    // RunModal asks the answerer instead of waiting for input, so no whileAsked is needed. The
    // answerer holds a reference to seen and stays set after the body ends; closeAllWindows in
    // TearDown clears it.
    VorelMessage::SetTestAnswerer([&](VorelMessageDialog& q) {
        seen << q.Title();
        // The title is added first, so size is 1 on the first call and 2 on the second; a caption
        // that no button has makes RunModal return an empty answer.
        return seen.size() == 1 ? QStringLiteral("Retry") : QStringLiteral("No such button");
    });
    EXPECT_EQ(VorelMessage::RunModal("Connection failed", "Try again?", &parent, {"Retry", "Continue Offline"}),
              "Retry");
    EXPECT_EQ(VorelMessage::RunModal("Connection failed", "Try again?", &parent, {"Retry", "Continue Offline"}),
              "");
    EXPECT_EQ(seen, QStringList({"Connection failed", "Connection failed"}));
}

TEST_F(MessageCallsTest, TheDisconnectionWalkKeepsOnlyNoticesThatStay)
{
    QPointer<VorelMessage> plain = new VorelMessage("No kiv vorel connected", "Connect it.", &parent, true);
    QPointer<VorelMessage> kept = new VorelMessage("Serial port in use", "Close the other program.", &parent, true);
    kept->DontAutoClose = true;
    QPointer<VorelProgress> progress = new VorelProgress("Retrieving Programs", "Reading", &parent);
    MessageWindows::CloseOnDisconnection();
    // A closed window may already be deleted, which sets the QPointer to null; either state counts
    // as closed. The notice that stays must still exist.
    EXPECT_TRUE(!plain || plain->isClosed());
    EXPECT_TRUE(kept && !kept->isClosed() && kept->isVisible());
    // Here a progress window closes too, while asking a question leaves it open.
    EXPECT_TRUE(!progress || progress->isClosed());
    EXPECT_TRUE(parent.isVisible());
}

} // namespace
