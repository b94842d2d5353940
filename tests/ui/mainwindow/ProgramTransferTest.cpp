// The program transfer's own steps without a window: the device's slots
// listed as it reports them when no library is open, what a row of the list
// shows, and a load without a device.
#include "TransferRoadFixture.h"

#include "core/DazurevoSettings.h"
#include "core/LocalizedStrings.h"
#include "ui/library/VorelProgramListbox.h"

namespace {

class ProgramTransferTest : public vtest::TransferRoad {};

VorelProgramPtr slotProgram(const QString& name, const QString& description = {})
{
    return VorelProgram::Create(name, description, 8, nullptr, false, false, 1, 0, 0);
}

} // namespace

TEST_F(ProgramTransferTest, WithoutALibraryTheSlotsAreListedAsTheDeviceReportsThem)
{
    open();
    const VorelProgramPtr empty = slotProgram(QString());
    emit device.GotPrograms({slotProgram("Calm"), nullptr, empty, slotProgram("Focus")});
    VorelProgramListbox* rows = slotList->VorelProgramListbox1();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->ProgramAt(0)->Name(), "Calm");
    EXPECT_EQ(rows->ProgramAt(0)->Slot, 1);
    EXPECT_EQ(rows->ProgramAt(1)->Name(), "Focus");
    EXPECT_EQ(rows->ProgramAt(1)->Slot, 4);
    EXPECT_EQ(empty->Slot, 3);
    EXPECT_TRUE(pack->PackButton()->Enabled());
    // The serial the device reported (none here) is kept for the reports.
    EXPECT_EQ(AppProperties::Prefs().Get(Pref::Serial), QString());
    EXPECT_TRUE(logs.contains("Leaving Port List", QVLog::Debug));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();

    // A new read replaces the list.
    emit device.GotPrograms({slotProgram("Sleep")});
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->ProgramAt(0)->Name(), "Sleep");
}

TEST_F(ProgramTransferTest, ARowShowsItsProgramAndClearsTheOtherSelections)
{
    Parts& w = open();
    w.VorelProgramControl1()->AddProgram(slotProgram("Calm", "Quiet|and slow"), 0, 1);
    w.VorelProgramControl1()->AddProgram(slotProgram(QString()), 1, 2);
    w.Transfer()->VorelProgramControl1_SelectionChanged(w.VorelProgramControl1(), 0);
    EXPECT_EQ(info, "Calm\nQuiet\nand slow");
    EXPECT_EQ(libraryCleared, 1);
    w.Transfer()->VorelProgramControl1_SelectionChanged(w.VorelProgramControl1(), 1);
    EXPECT_EQ(info, "");
    // No row: nothing changes.
    info = "kept";
    w.Transfer()->VorelProgramControl1_SelectionChanged(w.VorelProgramControl1(), -1);
    EXPECT_EQ(info, "kept");
    EXPECT_EQ(libraryCleared, 2);
}

TEST_F(ProgramTransferTest, LoadingWithoutADeviceTellsTheUser)
{
    Parts& w = open();
    // The button the window wired is the road's.
    EXPECT_TRUE(load->Pressed());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, LocalizedStrings::kcap_NoVorelConnected("en_US"));
    EXPECT_EQ(messages[0].message, LocalizedStrings::ktxt_NoVorelConnected("en_US"));
    w.Transfer()->PackPanel1_PackDefaultsToVorel(pack);
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(device.isBusy(), false);
}
