// The device's progress and write events on the program transfer without a
// window: which button or window shows them, when a display ends, the
// deferred resets on the manual clock, the log lines and the console replies.
#include "TransferRoadFixture.h"

#include "core/AppProperties.h"
#include "core/LocalizedStrings.h"
#include "ui/library/PackPanel.h"
#include "QtPrinters.h"
#include "ui/controls/RoundButton.h"
#include "ui/device/VorelConsole.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/library/VorelProgramListbox.h"
#include "ui/dialogs/VorelProgress.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>
#include <QProgressBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::chrono_literals;

// Plays the device's part by emitting its signals directly, so the device stays unconnected, and
// looks for the progress window from outside, among the application's top-level widgets.
class TransferProgress : public vtest::TransferRoad {
protected:
    void progress(const QString& caption, double percent) { emit device.Progress(caption, percent); }
    // Returns the first visible progress window, or null; one that exists but is hidden counts as
    // absent. The name hides the one that ports() calls, but ports() is compiled in the base class
    // and keeps using its own.
    static VorelProgress* progressWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<VorelProgress*>(w); p && p->isVisible())
                return p;
        return nullptr;
    }
};

// "At 100" is the whole percentage 100; a percentage that is no number is 100.
TEST_F(TransferProgress, LoadButtonShowsProgressAndIsPlain50msAfter100)
{
    Parts& w = open();
    RoundButton* load = w.LoadButton();
    struct Case {
        double percent;
        bool resets;
    };
    // The fraction is cut, not rounded: 99.99 counts as 99 and leaves the display running, while
    // 100.4 counts as 100 and ends it.
    for (const Case c : {Case{99.99, false}, Case{100.4, true}, Case{std::nan(""), true}}) {
        SCOPED_TRACE(c.percent);
        // The 99.99 case leaves the button in progress mode, so each case has to start from a
        // plain one.
        load->SetMode(RoundButton::ModeButton);
        progress("LibraryVersion", c.percent); // switches a plain button into progress
        EXPECT_EQ(load->Mode(), RoundButton::ModeProgress);
        // The button keeps the fraction it was given, 99.99 or 100.4. NaN is unequal even to
        // itself, so the expected value for it has to be written as 100.
        EXPECT_EQ(load->Percentage(), std::isnan(c.percent) ? 100 : c.percent);
        // 49 ms and then 1 ms close in on the 50 ms reset from both sides: still pending at 49,
        // done at 50.
        advance(49ms);
        EXPECT_EQ(load->Mode(), RoundButton::ModeProgress);
        advance(1ms);
        EXPECT_EQ(load->Mode(), c.resets ? RoundButton::ModeButton : RoundButton::ModeProgress);
    }
}

TEST_F(TransferProgress, SortAndQuickPackResetTheirButtons)
{
    Parts& w = open();
    RoundButton* del = w.DeleteButton();
    RoundButton* pack = w.PackPanel1()->PackButton();
    // The only program in the device list. Delete's enabled state has to follow its mark: enabled
    // after "Sort", disabled after "AddWifi", once the mark is taken away.
    const VorelProgramPtr marked = VorelProgram::Create("A", "", 8, nullptr, false, true, 1, 0, 1);
    w.VorelProgramControl1()->AddProgram(marked, 0, 1);

    // "Sort": the pack button at once, Delete 150 ms later, enabled by the marks.
    pack->SetEnabled(false);
    // Both buttons start disabled, so finding them enabled later proves that the event did it.
    del->SetEnabled(false);
    progress("Sort", 40);
    EXPECT_EQ(del->Mode(), RoundButton::ModeProgress);
    EXPECT_EQ(del->Percentage(), 40);
    progress("Sort", 100);
    EXPECT_TRUE(pack->Enabled());
    advance(149ms);
    EXPECT_EQ(del->Mode(), RoundButton::ModeProgress);
    advance(1ms);
    EXPECT_EQ(del->Mode(), RoundButton::ModeButton);
    EXPECT_TRUE(del->Enabled());

    // "AddWifi": the pack button plain and enabled at once, Delete 50 ms later.
    marked->SetSelected(false);
    // "Sort" left the pack button enabled; without this the check after "AddWifi" would pass by
    // itself.
    pack->SetEnabled(false);
    progress("AddWifi", 50);
    EXPECT_EQ(pack->Mode(), RoundButton::ModeProgress);
    EXPECT_EQ(pack->Percentage(), 50);
    // "AddWifi" shows its progress on the pack button, and Delete is plain again since "Sort". It
    // is put into progress by hand so that its delayed reset can be seen.
    del->SetMode(RoundButton::ModeProgress);
    progress("AddWifi", 100);
    EXPECT_EQ(pack->Mode(), RoundButton::ModeButton);
    EXPECT_TRUE(pack->Enabled());
    advance(49ms);
    EXPECT_EQ(del->Mode(), RoundButton::ModeProgress);
    advance(1ms);
    EXPECT_EQ(del->Mode(), RoundButton::ModeButton);
    EXPECT_FALSE(del->Enabled());
}

TEST_F(TransferProgress, SlotReadsAndFirmwareShowTheProgressWindow)
{
    open();
    for (int percent = 0; percent <= 100; percent += 20)
        progress("GetDeviceInfo", percent);
    // Kept only to compare addresses: the same window must still stand at 399 ms. It is not
    // dereferenced after the 400 ms at which the display ends.
    VorelProgress* shown = progressWindow();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Title(), "Retrieving Programs");
    EXPECT_EQ(shown->Message(), "Reading installed program information");
    advance(399ms);
    EXPECT_EQ(progressWindow(), shown);
    advance(1ms);
    EXPECT_EQ(progressWindow(), nullptr);

    // The firmware caption is the one of the user's language.
    AppProperties::SetUserLocale("de_DE");
    const QString caption = LocalizedStrings::kcap_FirmwareInstallation("de_DE");
    progress(caption, 30);
    ASSERT_TRUE(progressWindow());
    EXPECT_EQ(progressWindow()->Title(), caption);
    EXPECT_EQ(progressWindow()->Message(), LocalizedStrings::ktxt_DontRemoveVorel("de_DE"));
    // The end does not depend on the caption: an unrelated one at 100 also closes the firmware
    // window after 400 ms.
    progress("Something else", 100);
    advance(400ms);
    EXPECT_EQ(progressWindow(), nullptr);
}

TEST_F(TransferProgress, WriteEventsAreLoggedAndRepliesReachOneConsole)
{
    Parts& w = open();
    kivVorel* v = w.Vorel();
    // The slot, 7, differs from the program's index, 5, so the log line shows which of the two it
    // names.
    emit v->ProgramWritten(VorelProgram::Create("Calm", "", 8, nullptr, false, false, 1, 0, 5), 7);
    emit v->ClearedProgram(12);
    emit v->ClearedProgramRuntimes();
    EXPECT_EQ(logs.count("Program Calm written to 7", QVLog::Success), 1);
    EXPECT_EQ(logs.count("Program deleted at slot 12", QVLog::Success), 1);
    EXPECT_EQ(logs.count("Cleared Program runtimes", QVLog::Success), 1);

    emit v->WriteResult(":ok"); // no console: nothing happens
    auto* first = new VorelConsole();
    auto* second = new VorelConsole();
    first->show();
    second->show();
    emit v->SendProgress(40);
    emit v->WriteResult(":r09=2,");
    // Each bool counts as 0 or 1, so a sum of 1 means exactly one console got the reply, whichever
    // it was; 2 would mean that both did.
    const int withReply = int(first->ResponseArea()->toPlainText().contains(":r09=2,"))
                        + int(second->ResponseArea()->toPlainText().contains(":r09=2,"));
    EXPECT_EQ(withReply, 1);
    // The consoles were created without a parent, so the test has to delete them.
    delete first;
    delete second;
}

} // namespace
