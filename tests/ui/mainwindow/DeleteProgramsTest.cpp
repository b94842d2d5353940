// Deleting device programs through the real window on the simulated device:
// marked rows with and without sorting, Shift or Alt for all slots, the
// question with its don't-show box, a busy device and a row of an old read.
#include "TransferWindowFixture.h"

#include "QtPrinters.h"
#include "ui/controls/VorelCheckbox.h"

namespace transfertest {
namespace {

class DeletePrograms : public TransferWindow {
protected:
    void SetUp() override
    {
        TransferWindow::SetUp();
        const QStringList names{"Delta", "Alpha", "Echo", "Bravo", "Charlie"};
        for (int i = 0; i < names.size(); ++i) {
            addToLibrary(names[i], 20 + i);
            sim.setSlot(2 * i + 1, deviceSlot(names[i], 20 + i)); // slots 1, 3, 5, 7, 9
        }
        connectDevice();
    }
    void mark(const QList<int>& rows)
    {
        for (int row : rows)
            deviceRows()->ProgramAt(row)->SetSelected(true);
    }
    // Presses Delete and waits for the deletion and the read after it.
    void deleteAndWait()
    {
        const int reads = slotReads, idle = idleEvents;
        EXPECT_FALSE(w().Transfer()->DeleteButton_Pressed(w().Controls().DeleteButton));
        ASSERT_TRUE(waitForTransferEnd(reads, idle));
    }
    QStringList occupied()
    {
        QStringList out;
        for (int s = 1; s <= 30; ++s)
            if (!sim.slot(s).empty)
                out << QString::number(s) + QLatin1Char(' ') + sim.slot(s).name;
        return out;
    }
};

TEST_F(DeletePrograms, MarkedRowsWithAndWithoutSorting)
{
    answer = [](VorelMessageDialog&) { return QStringLiteral("Delete"); };
    mark({1, 3}); // Alpha (slot 3), Bravo (slot 7)
    deleteAndWait();
    EXPECT_EQ(questions, QStringList{"Delete Programs?|This action will remove the selected 2 programs from vorel’s "
                                     "memory.\nAre you sure?"});
    EXPECT_EQ(occupied(), (QStringList{"1 Delta", "5 Echo", "9 Charlie"}));
    EXPECT_EQ(listed(), (QStringList{"1 Delta", "5 Echo", "9 Charlie"}));

    AppProperties::Prefs().SetValue("SortVorelPrograms", true);
    questions.clear();
    mark({1});
    deleteAndWait();
    EXPECT_EQ(questions, QStringList{"Delete Program?|This action will remove the selected program from vorel’s "
                                     "memory.\nAre you sure?"});
    EXPECT_EQ(occupied(), (QStringList{"1 Charlie", "2 Delta"}));
}

// Shift or Alt alone deletes every slot, never sorted; the silenced
// question is not asked.
TEST_F(DeletePrograms, ShiftOrAltDeletesAllSlots)
{
    AppProperties::Prefs().SetValue("SortVorelPrograms", true);
    answer = [](VorelMessageDialog&) { return QStringLiteral("Delete"); };
    modifiers = Qt::ShiftModifier;
    deleteAndWait();
    EXPECT_EQ(questions, QStringList{"Delete All Programs?|This action will remove all programs from vorel’s "
                                     "memory.\nAre you sure?"});
    EXPECT_EQ(occupied(), QStringList());
    EXPECT_EQ(listed(), QStringList());

    for (int i = 0; i < 3; ++i)
        sim.setSlot(i + 4, deviceSlot(QStringLiteral("P%1").arg(i), 20 + i));
    const int reads = slotReads, idle = idleEvents;
    vorel().GetProgramDetails();
    ASSERT_TRUE(waitForTransferEnd(reads, idle));
    AppProperties::Prefs().SetValue("DontShowDeleteAll", true);
    questions.clear();
    modifiers = Qt::AltModifier;
    deleteAndWait();
    EXPECT_EQ(questions, QStringList());
    EXPECT_EQ(occupied(), QStringList());
    // Every slot was cleared, each once, from the last to the first.
    EXPECT_EQ(logs.count("Program deleted at slot", QVLog::Success), 60);
}

TEST_F(DeletePrograms, CancelKeepsTheProgramsAndWritesTheBox)
{
    mark({0});
    EXPECT_FALSE(AppProperties::Prefs().HasKey("DontShowDelete"));
    answer = [](VorelMessageDialog& question) {
        question.DontShowAgainBox()->SetValue(true);
        return QStringLiteral("Cancel");
    };
    w().Transfer()->DeleteButton_Pressed(w().Controls().DeleteButton);
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(DazurevoSettings::ToBool(AppProperties::Prefs().GetValue("DontShowDelete")));
    EXPECT_EQ(occupied().size(), 5);
    EXPECT_FALSE(AppProperties::Prefs().HasKey("DontShowDeleteAll"));
    // Dismissed: "" deletes nothing either.
    answer = [](VorelMessageDialog&) { return QString(); };
    AppProperties::Prefs().SetValue("DontShowDelete", false);
    w().Transfer()->DeleteButton_Pressed(w().Controls().DeleteButton);
    EXPECT_EQ(questions.size(), 2);
    EXPECT_FALSE(vorel().isBusy());
    EXPECT_EQ(occupied().size(), 5);

    // Silenced now: the next press deletes at once.
    AppProperties::Prefs().SetValue("DontShowDelete", true);
    deleteAndWait();
    EXPECT_EQ(questions.size(), 2);
    EXPECT_EQ(occupied().size(), 4);
}

TEST_F(DeletePrograms, ABusyPressDisablesDeleteOnlyAndAnOldRowIsSkipped)
{
    // The device's own busy report disables all three; the press alone
    // touches only Delete.
    vorel().setBusy(true);
    QCoreApplication::processEvents();
    w().Controls().DeleteButton->SetEnabled(true);
    w().Controls().LoadButton->SetEnabled(true);
    packButton()->SetEnabled(true);
    w().Transfer()->DeleteButton_Pressed(w().Controls().DeleteButton);
    EXPECT_FALSE(w().Controls().DeleteButton->Enabled());
    EXPECT_TRUE(w().Controls().LoadButton->Enabled());
    EXPECT_TRUE(packButton()->Enabled());
    EXPECT_TRUE(questions.isEmpty());
    vorel().setBusy(false);

    // A row whose record is not in the slot table has no slot: skipped.
    const VorelProgramPtr stranger = program("Stranger", 77);
    w().Controls().VorelProgramControl1->AddProgram(stranger, 0, 2);
    stranger->SetSelected(true);
    mark({3}); // Echo, slot 5, now in row 3
    AppProperties::Prefs().SetValue("DontShowDelete", true);
    deleteAndWait();
    EXPECT_FALSE(stranger->Selected());
    EXPECT_EQ(logs.count("Program Stranger is not in the device's slots; not deleted", QVLog::Warning), 1);
    EXPECT_EQ(occupied(), (QStringList{"1 Delta", "3 Alpha", "7 Bravo", "9 Charlie"}));
    EXPECT_EQ(sim.receivedLines().filter(":w16=0,").size(), 0);
}

} // namespace
} // namespace transfertest
