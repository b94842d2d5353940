// Loading library programs and quick packs into the simulated device
// through the real window: the decision table, the writes, the Load and
// pack buttons' progress and the quick-pack install count.
#include "TransferWindowFixture.h"

#include "QtPrinters.h"
#include "Screenshot.h"

namespace transfertest {
namespace {

using TransferLoad = TransferWindow;

TEST_F(TransferLoad, MarkedProgramsLandInFreeSlotsWithProgressAndAMatchedList)
{
    addToLibrary("Alpha", 10, 3, {}, true);
    addToLibrary("Beta", 11, 4);
    addToLibrary("Gamma", 12, 5);
    sim.setSlot(1, deviceSlot("Alpha", 10));
    connectDevice();
    EXPECT_EQ(listed(), QStringList{"1 Alpha"});

    const VorelProgramPtr beta = program("Beta", 11, 4), gamma = program("Gamma", 12, 5);
    VorelProgramControl* tile = addTile({program("Alpha", 10), beta, gamma});
    beta->SetSelected(true);
    gamma->SetSelected(true);
    QList<double> seen; // the button's percentage after each progress event
    QObject::connect(&vorel(), &kivVorel::Progress, [&](const QString& caption, double) {
        if (caption == "LibraryVersion")
            seen << w().Controls().LoadButton->Percentage();
    });
    sim.clearReceivedLines();
    const int reads = slotReads, idle = idleEvents;

    EXPECT_FALSE(w().Transfer()->LoadButton_Pressed(w().Controls().LoadButton));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(w().Controls().LoadButton->Mode(), RoundButton::ModeProgress);
    EXPECT_FALSE(w().Controls().DeleteButton->Enabled());
    EXPECT_FALSE(packButton()->Enabled());
    EXPECT_EQ(tile->SelectedPrograms(), QList<VorelProgramPtr>());

    ASSERT_TRUE(waitForTransferEnd(reads, idle));
    EXPECT_EQ(simNames(1, 4), (QStringList{"Alpha", "Beta", "Gamma", "Empty"}));
    // Execution is stopped before the first program is written.
    const QStringList lines = sim.receivedLines();
    const qsizetype stop = lines.indexOf(":w09=0,");
    ASSERT_GE(stop, 0) << lines.join('\n').toStdString();
    for (qsizetype i = 0; i < stop; ++i)
        EXPECT_FALSE(lines[i].startsWith(":n")) << lines[i].toStdString();
    // The button showed the percentages, ending at 100; it is plain 50 ms
    // later (the exact delays: TransferProgressTest).
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), 100);
    clock.advance(50ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(w().Controls().LoadButton->Mode(), RoundButton::ModeButton);

    // The list shows the programs matched: descriptions, star, slot tags.
    EXPECT_EQ(listed(), (QStringList{"1 Alpha", "2 Beta", "3 Gamma"}));
    EXPECT_TRUE(deviceRows()->ProgramAt(0)->Favorite());
    EXPECT_EQ(deviceRows()->ProgramAt(1)->Description(), "About Beta");
    EXPECT_EQ(deviceRows()->ProgramAt(2)->FrequencyCount(), 5);
    EXPECT_EQ(logs.count("Program Beta written to 2", QVLog::Success), 1);
    vtest::renderShots(*w().Controls().Content, "transfer-after-load");
}

// The decision table: what the device has and what is marked decide the
// message and what is queued.
TEST_F(TransferLoad, MessagesAndQueuedProgramsFollowTheSlotsAndTheMarks)
{
    struct Case {
        const char* what;
        int occupied;     // slots 1..occupied hold programs "D1".."Dn"
        int marked;       // library programs "L1".."Ln" marked
        int alreadyThere; // of them, the first ones are on the device too
        QString notice;   // title|text, "" for none
        QStringList expectSlots; // names of the slots after the occupied ones; none: nothing queued
    };
    const QString cannot = "Cannot install programs|";
    const QString notAll = "Cannot install all programs|";
    const Case cases[] = {
        {"all slots taken", 30, 2, 0, cannot + "There is no free program slot on vorel. Please delete some programs first.", {}},
        {"nothing marked", 0, 0, 0, cannot + "All selected programs are already installed on vorel.", {}},
        {"all marked installed", 2, 2, 2, cannot + "All selected programs are already installed on vorel.", {}},
        {"some installed", 20, 5, 2, notAll + "Some of the selected programs are already installed on vorel.",
         {"L3", "L4", "L5", "Empty"}},
        {"too few free slots", 26, 12, 0,
         notAll + "vorel does not have enough free slots for all selected programs. It will be filled to its maximum.",
         {"L1", "L2", "L3", "L4"}},
    };
    for (int i = 1; i <= 12; ++i)
        addToLibrary(QStringLiteral("L%1").arg(i), 100 + i, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int s = 1; s <= 30; ++s) {
            const bool library = s > c.occupied - c.alreadyThere && s <= c.occupied;
            const int l = s - (c.occupied - c.alreadyThere);
            sim.setSlot(s, s > c.occupied ? VorelSimulator::Slot{}
                                          : library ? deviceSlot(QStringLiteral("L%1").arg(l), 100 + l, 1)
                                                    : deviceSlot(QStringLiteral("D%1").arg(s), 500 + s, 1));
        }
        connectDevice();
        w().Controls().ProgramWall->RemoveAll();
        QList<VorelProgramPtr> programs;
        for (int i = 1; i <= 12; ++i) {
            programs << program(QStringLiteral("L%1").arg(i), 100 + i, 1);
            programs.last()->SetSelected(i <= c.marked);
        }
        addTile(programs);
        notices.clear();
        const int reads = slotReads, idle = idleEvents;

        const bool shown = w().Transfer()->LoadButton_Pressed(w().Controls().LoadButton);
        EXPECT_EQ(noticeTitles(), c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
        const bool queued = !c.expectSlots.isEmpty();
        EXPECT_EQ(shown, !queued);
        if (!queued)
            continue;
        ASSERT_TRUE(waitForTransferEnd(reads, idle));
        EXPECT_EQ(simNames(c.occupied + 1, c.occupied + int(c.expectSlots.size())), c.expectSlots);
    }
}

TEST_F(TransferLoad, NoDeviceOrABusyDeviceQueuesNothing)
{
    const VorelProgramPtr p = program("Alpha", 10);
    p->SetSelected(true);
    addTile({p});
    EXPECT_TRUE(w().Transfer()->LoadButton_Pressed(w().Controls().LoadButton));
    EXPECT_EQ(noticeTitles(), QStringList{"No kiv vorel connected|Please ensure vorel is plugged into your computer and turned on."});
    EXPECT_TRUE(p->Selected());

    addToLibrary("Alpha", 10);
    connectDevice();
    notices.clear();
    // The device's own busy report disables the buttons; the press alone
    // touches only its own.
    vorel().setBusy(true);
    QCoreApplication::processEvents();
    w().Controls().LoadButton->SetEnabled(true);
    packButton()->SetEnabled(true);
    EXPECT_FALSE(w().Transfer()->LoadButton_Pressed(w().Controls().LoadButton));
    EXPECT_FALSE(w().Controls().LoadButton->Enabled());
    EXPECT_TRUE(packButton()->Enabled());
    w().Transfer()->PackPanel1_PackDefaultsToVorel(w().Controls().PackPanel1);
    EXPECT_FALSE(packButton()->Enabled());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(p->Selected());
    vorel().setBusy(false);
}

TEST_F(TransferLoad, QuickPackInstallsAndReportsOneInstallWithTheSerial)
{
    addToLibrary("P1", 21);
    addToLibrary("P2", 22);
    addToLibrary("P3", 23);
    sim.setSlot(1, deviceSlot("P1", 21));
    connectDevice();
    w().Controls().PackPanel1->SetList({program("P1", 21), program("P2", 22), program("P3", 23)});
    const int reads = slotReads, idle = idleEvents;

    w().Transfer()->PackPanel1_PackDefaultsToVorel(w().Controls().PackPanel1);
    EXPECT_EQ(noticeTitles(), QStringList{"Cannot install all programs|Some of the selected programs are already "
                                          "installed on vorel."});
    EXPECT_EQ(packButton()->Mode(), RoundButton::ModeProgress);
    EXPECT_FALSE(packButton()->Enabled());
    EXPECT_FALSE(w().Controls().LoadButton->Enabled());
    EXPECT_EQ(w().Controls().PackPanel1->MaxValue, 2);

    ASSERT_TRUE(waitForTransferEnd(reads, idle));
    EXPECT_EQ(simNames(1, 3), (QStringList{"P1", "P2", "P3"}));
    // At 100 the pack button is plain and enabled at once.
    EXPECT_EQ(packButton()->Mode(), RoundButton::ModeButton);
    EXPECT_TRUE(packButton()->Enabled());
    ASSERT_TRUE(waitFor([&] { return fake.requests("add_install_quick_pack").size() == 1; }));
    QCoreApplication::processEvents();
    const auto requests = fake.requests("add_install_quick_pack");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("userid_sequence"), kSerial);
    EXPECT_TRUE(requests[0].problems.isEmpty()) << requests[0].problems.join(";").toStdString();
}

} // namespace
} // namespace transfertest
