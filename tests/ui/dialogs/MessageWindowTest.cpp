// The message window on its own: the caption row, the keys, the buttons, the
// don't-show-again box and the Title and Message rules.
#include "DialogTestSupport.h"
#include "Screenshot.h"

#include "core/AppProperties.h"
#include "ui/controls/ControlPaint.h"
#include "ui/controls/RoundButton.h"
#include "ui/controls/VorelCheckbox.h"
#include "ui/dialogs/VorelMessageDialog.h"

#include <QPointer>
#include <QTest>

#include <cmath>

namespace {

using MessageWindowTest = dtest::DialogTest;

// The width a fitted button of the message windows gets for a caption.
int fittedWidth(const QString& caption)
{
    // The 60 is added to the text width on every caption. The caption is measured in the bold
    // font, but the " 100%" used as the lower bound is measured in the font built from an empty
    // name, so the two widths are not interchangeable.
    const double text = ControlPaint::TextWidth(ControlPaint::Font(AppProperties::BoldFont(), 18), caption);
    const double percent = ControlPaint::TextWidth(ControlPaint::Font(QString(), 18), QStringLiteral(" 100%"));
    // The wider of the two sums wins, so a short or empty caption still gets room for " 100%". The
    // fraction is dropped, not rounded: a sum of 101.7 gives 101.
    return int(std::trunc(std::max(60 + text, 60 + percent)));
}

// Left edges of the five buttons. lefts() fills the fields by position, so their order here must
// match its initializer list.
struct Row {
    int ok, cancel, b0, b1, b2;
};

Row lefts(const MessageWindowBase& w)
{
    return {w.OKButton()->x(), w.CancelButton()->x(), w.Button0()->x(), w.Button1()->x(), w.Button2()->x()};
}

TEST_F(MessageWindowTest, CaptionRowsFollowTheNumberOfCaptions)
{
    {
        VorelMessage none("Title", "Message", nullptr, QStringList(), false);
        // With no captions the button keeps a fixed width of 121 and is centred on x = 304: 304 -
        // 60.5 = 243.5, truncated to 243.
        EXPECT_EQ(none.OKButton()->geometry(), QRect(243, 350, 121, 32));
        EXPECT_EQ(none.OKButton()->Caption(), "OK");
        EXPECT_TRUE(none.CancelButton()->isHidden());
        EXPECT_TRUE(none.Button0()->isHidden());
    }
    {
        VorelMessage one("Title", "Message", nullptr, QStringList{"Install"}, false);
        const int w = fittedWidth("Install");
        EXPECT_EQ(one.OKButton()->width(), w);
        // A single caption is centred on x = 304. Dividing by 2.0 keeps the half pixel until the
        // truncation: a width of 101 gives 253.5 and so 253.
        EXPECT_EQ(one.OKButton()->x(), int(std::trunc(304 - w / 2.0)));
        EXPECT_TRUE(one.CancelButton()->isHidden());
    }
    {
        VorelMessage two("Title", "Message", nullptr, QStringList{"Delete", "Cancel"}, false);
        EXPECT_EQ(two.OKButton()->Caption(), "Delete");
        // With two captions the first goes to OK, whose right edge is held at 592, and the second
        // to Cancel, whose left edge is held at 20. A wider caption therefore grows towards the
        // middle from either side.
        EXPECT_EQ(two.OKButton()->x(), 592 - fittedWidth("Delete"));
        EXPECT_EQ(two.CancelButton()->Caption(), "Cancel");
        EXPECT_EQ(two.CancelButton()->x(), 20);
        EXPECT_EQ(two.CancelButton()->width(), fittedWidth("Cancel"));
        EXPECT_FALSE(two.CancelButton()->isHidden());
        EXPECT_TRUE(two.Button0()->isHidden());
    }
    const QStringList five{"Yes", "No", "Maybe", "Later", "Never"};
    // The second pass adds a sixth caption and expects the very same row, so captions beyond the
    // fifth have no button and must not shift the others.
    for (const QStringList& captions : {five, five + QStringList{"Sixth"}}) {
        VorelMessage w("Title", "Message", nullptr, captions, false);
        const int cancel = fittedWidth("No");
        const int b0 = fittedWidth("Maybe");
        const int b1 = fittedWidth("Later");
        const Row r = lefts(w);
        EXPECT_EQ(r.cancel, 20);
        // The row is chained from the left: each button starts 16 pixels after the previous one
        // ends. With a Cancel width of 101, Button0 starts at 20 + 101 + 16 = 137, and Button1
        // follows from there. OK stays out of the chain, at the right.
        EXPECT_EQ(r.b0, 20 + cancel + 16);
        EXPECT_EQ(r.b1, r.b0 + b0 + 16);
        EXPECT_EQ(r.b2, r.b1 + b1 + 16);
        EXPECT_EQ(r.ok, 592 - fittedWidth("Yes"));
        EXPECT_EQ(w.Button2()->Caption(), "Never");
        EXPECT_EQ(w.Button2()->width(), fittedWidth("Never"));
        for (const RoundButton* b : {w.OKButton(), w.CancelButton(), w.Button0(), w.Button1(), w.Button2()}) {
            EXPECT_FALSE(b->isHidden());
            EXPECT_EQ(b->y(), 350);
        }
    }
}

TEST_F(MessageWindowTest, AWideSingleCaptionGetsANegativeLeftTruncatedTowardZero)
{
    const QString wide(60, QLatin1Char('W'));
    VorelMessage w("Title", "Message", nullptr, QStringList{wide}, false);
    const double left = 304 - fittedWidth(wide) / 2.0;
    // Makes sure the caption really is wider than 608, twice the centre. Only below zero do
    // truncation and rounding down differ: -100.5 becomes -100 here, where floor would give -101.
    ASSERT_LT(left, 0);
    EXPECT_EQ(w.OKButton()->x(), int(std::trunc(left)));
    // An empty caption still shows its button, as wide as an empty caption fits.
    VorelMessage empty("Title", "Message", nullptr, QStringList{"OK", ""}, false);
    EXPECT_FALSE(empty.CancelButton()->isHidden());
    EXPECT_EQ(empty.CancelButton()->width(), fittedWidth(""));
}

TEST_F(MessageWindowTest, ReturnAndEnterPressOkAndRunTheAction)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // A guarded pointer, because pressing OK closes the window and the checks after the key
        // press must be able to tell whether the object still exists.
        QPointer<VorelMessage> w = new VorelMessage("Firmware", "New firmware", &parent,
                                                    QStringList{"Install", "Cancel"}, true);
        std::vector<QVariantMap> actions;
        // The lambda holds its own copy of the guarded pointer, so it can check the window from
        // inside the action, while the results go to the outer vector by reference.
        w->ActionDel = [&actions, w](const QVariantMap& data) {
            // The action runs while the window is still open.
            EXPECT_TRUE(w && !w->isClosed());
            actions.push_back(data);
        };
        w->ActionDelegateData = {{"Version", "2.1"}};
        QTest::keyClick(w, key);
        // Exactly one run per key press. It has to be an ASSERT, since the next line reads the
        // first element.
        ASSERT_EQ(actions.size(), 1u) << key;
        EXPECT_EQ(actions[0].value("Version").toString(), "2.1");
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->isClosed());
        EXPECT_EQ(w->PressedButton, w->OKButton());
    }
}

TEST_F(MessageWindowTest, EscapePressesCancelAndIsHandledEvenWhenCancelIsHidden)
{
    // Built without captions, so Cancel is hidden. Escape is still reported as handled, yet it
    // presses nothing: the window stays open and no button is recorded.
    VorelMessage* single = new VorelMessage("Title", "Message", &parent, true);
    EXPECT_TRUE(single->Event_KeyDown(QString(QChar(27))));
    QTest::keyClick(single, Qt::Key_Escape);
    EXPECT_FALSE(single->isClosed());
    EXPECT_TRUE(single->PressedButton.isNull());

    bool actionRan = false;
    VorelMessage* two = new VorelMessage("Title", "Message", &parent, QStringList{"Install", "Cancel"}, true);
    two->ActionDel = [&](const QVariantMap&) { actionRan = true; };
    QTest::keyClick(two, Qt::Key_Escape);
    EXPECT_TRUE(two->isClosed());
    EXPECT_EQ(two->PressedButton, two->CancelButton());
    // Escape closes through Cancel, and only the OK path in the test above runs ActionDel.
    EXPECT_FALSE(actionRan);
}

TEST_F(MessageWindowTest, OtherKeysAreNotHandled)
{
    VorelMessage w("Title", "Message", nullptr, QStringList{"OK", "Cancel"}, false);
    // Keys arrive as text and must match as a whole: the two characters "\r\n" do not count as
    // Return, and a null string is refused too.
    for (const QString& key : {QString("\t"), QString(" "), QString("a"), QString("\r\n"), QString()})
        EXPECT_FALSE(w.Event_KeyDown(key)) << key.toStdString();
    EXPECT_TRUE(w.PressedButton.isNull());
    // No control takes the focus, so keys always reach the window.
    for (QWidget* child : w.findChildren<QWidget*>())
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->objectName().toStdString();
}

TEST_F(MessageWindowTest, ModalWindowsHideOnOkAndCancelButCloseOnFurtherButtons)
{
    VorelMessageDialog question("Title", "Message", &parent, QStringList{"Yes", "No", "Later"}, false);
    question.show();
    question.OKButton()->Press();
    EXPECT_TRUE(question.isHidden());
    // Hidden but not closed: the same window can be shown again, which the next lines rely on.
    // Button0 ends it for good instead.
    EXPECT_FALSE(question.isClosed());
    question.show();
    question.CancelButton()->Press();
    EXPECT_TRUE(question.isHidden());
    EXPECT_FALSE(question.isClosed());
    question.show();
    question.Button0()->Press();
    EXPECT_TRUE(question.isClosed());
    EXPECT_EQ(question.PressedButton, question.Button0());
    // Closing again does nothing.
    question.close();
    EXPECT_TRUE(question.isClosed());
}

TEST_F(MessageWindowTest, TheDontShowDelegateHearsEveryClick)
{
    std::vector<bool> told;
    VorelMessage* w = new VorelMessage("Delete", "Delete it?", &parent, [&](bool v) { told.push_back(v); },
                                       QStringList{"Delete", "Cancel"}, true);
    // The box appears because a delegate was passed to the constructor; the window without one,
    // below, keeps it hidden. Clicks on a hidden box would prove nothing, hence the ASSERT.
    ASSERT_FALSE(w->DontShowAgainBox()->isHidden());
    EXPECT_EQ(w->DontShowAgainBox()->Caption(), "Do not show this message again");
    QTest::mouseClick(w->DontShowAgainBox(), Qt::LeftButton, {}, QPoint(8, 10));
    QTest::mouseClick(w->DontShowAgainBox(), Qt::LeftButton, {}, QPoint(8, 10));
    // The delegate receives the new state after each click, not just the final one: the first
    // click ticks the box, the second clears it.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    VorelMessage plain("Title", "Message", nullptr, QStringList{"OK"}, false);
    EXPECT_TRUE(plain.DontShowAgainBox()->isHidden());
}

// The box's black fill must not swallow its tick: ticked, the tick shows
// against the fill in both appearances; unticked, there is none.
TEST_F(MessageWindowTest, TheDontShowBoxShowsItsStateInBothAppearances)
{
    VorelMessage* w = new VorelMessage("Delete", "Delete it?", &parent, [](bool) {},
                                       QStringList{"Delete", "Cancel"}, true);
    VorelCheckbox* box = w->DontShowAgainBox();
    // The shots are taken of the whole window, so the box's origin is mapped into window
    // coordinates before the probe points are added.
    const QPointF boxAt = box->mapTo(w, QPoint());
    const QPointF onTick = boxAt + QPointF(8, 12), fill = boxAt + QPointF(14, 15);
    for (bool ticked : {false, true}) {
        box->SetValue(ticked);
        for (const vtest::Shot& shot : vtest::renderShots(*w, ticked ? "message-dont-show-ticked" : "message-dont-show")) {
            // Both points are compared with each other rather than with fixed colours, so one pair
            // of limits serves both appearances. Unticked, the two points lie on the same fill and
            // the ratio stays near 1.
            const double c = vtest::contrast(vtest::probe(shot.image, onTick), vtest::probe(shot.image, fill));
            if (ticked)
                EXPECT_GE(c, 3.0) << shot.dark << " " << shot.ratio;
            else
                EXPECT_LT(c, 1.2) << shot.dark << " " << shot.ratio;
        }
    }
}

TEST_F(MessageWindowTest, EmptyTitleOrMessageChangesNothing)
{
    VorelMessage w("", "", nullptr, false);
    EXPECT_EQ(w.Title(), "");
    EXPECT_EQ(w.CardRepaintRequests(), 0);
    w.SetTitle("Heading");
    w.SetMessage("Text");
    w.SetTitle("");
    w.SetMessage("");
    EXPECT_EQ(w.Title(), "Heading");
    EXPECT_EQ(w.Message(), "Text");
    // Two requests come from the two non-empty texts; the empty ones neither replace a text nor
    // ask for a repaint.
    EXPECT_EQ(w.CardRepaintRequests(), 2);
    w.SetTitle("Heading");
    // Setting the title it already has still counts, so the setter filters out empty texts but not
    // equal ones.
    EXPECT_EQ(w.CardRepaintRequests(), 3);
    EXPECT_EQ(w.windowTitle(), "");
}

TEST_F(MessageWindowTest, ANoticeIsPlacedOverItsParentAndShown)
{
    VorelMessage* w = new VorelMessage("Title", "Message", &parent, true);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    // Centred across the parent but only a third of the spare height down: 100 + 108 = 208 and 50
    // + 66 = 116, the 200 / 3 being an integer division.
    EXPECT_EQ(w->pos(), QPoint(100 + (1000 - 784) / 2, 50 + (600 - 400) / 3));
    EXPECT_EQ(w->size(), QSize(784, 400));
    VorelMessage* unshown = new VorelMessage("Title", "Message", &parent, false);
    EXPECT_FALSE(unshown->isVisible());
    // The last constructor argument decides both things here: true shows the window at once and
    // leaves it non-modal, false leaves it unshown and modal.
    EXPECT_TRUE(unshown->isModal());
}

} // namespace
