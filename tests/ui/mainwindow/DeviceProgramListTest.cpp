// The device list matched to the library through the real window: the
// lookups with their corrections, runtimes added and reported once, a
// library row that cannot be deciphered, the list's selection, information
// view and favourite handlers.
#include "TransferWindowFixture.h"

#include "ui/library/InfoControl.h"
#include "platform/WindowRegistry.h"
#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextEdit>

namespace transfertest {
namespace {

using DeviceProgramList = TransferWindow;

TEST_F(DeviceProgramList, ProgramsAreFoundByIndexNameAndOriginalNameAndCorrected)
{
    addToLibrary("Alpha", 10, 4);
    addToLibrary("Beta", 95, 5, {}, false, 10);
    addToLibrary("Gamma", QVariant(), 6);
    addToLibrary("Delta", 40, 7, "Old Delta", true);
    addToLibrary("Epsilon", 50, 2);
    sim.setSlot(1, deviceSlot("Alpha", 10, 4, 5));     // by index; runtime into a NULL total
    sim.setSlot(4, deviceSlot("Beta", 120, 5, 3));     // by name, index corrected
    sim.setSlot(7, deviceSlot("Gamma", 7, 6));         // by name, library index NULL: stays
    sim.setSlot(10, deviceSlot("Old Delta", 300, 7));  // by original name, name corrected
    sim.setSlot(12, deviceSlot("epsilon", 50, 2));     // by index, case-only difference kept
    sim.setSlot(15, deviceSlot("Stranger", 999, 3, 2)); // not in the library
    VorelSimulator::Slot emptyByName = deviceSlot("EMPTY", 60, 1);
    sim.setSlot(20, emptyByName);
    VorelSimulator::Slot unnamed = deviceSlot("", 61, 1);
    sim.setSlot(21, unnamed);
    connectDevice();

    // Slot 21 says it holds a program but names none: a name not read, listed
    // as unread (never free), matched to nothing.
    EXPECT_EQ(listed(), (QStringList{"1 Alpha", "4 Beta", "7 Gamma", "10 Delta", "12 epsilon", "15 Stranger", "21 "}));
    EXPECT_TRUE(deviceRows()->ProgramAt(6)->isUnread());
    EXPECT_FALSE(vorel().EmptySlots().contains(21));
    struct Row {
        qint64 index;
        QString description;
        qint64 frequencies;
        bool favorite;
    };
    const QList<Row> rows{{10, "About Alpha", 4, false}, {95, "About Beta", 5, false}, {7, "About Gamma", 6, false},
                          {40, "About Delta", 7, true},  {50, "About Epsilon", 2, false}, {999, "", 3, false}};
    for (int r = 0; r < rows.size(); ++r) {
        const VorelProgramPtr p = deviceRows()->ProgramAt(r);
        SCOPED_TRACE(p->Name().toStdString());
        EXPECT_EQ(p->DatabaseIndex(), rows[r].index);
        EXPECT_EQ(p->Description(), rows[r].description);
        EXPECT_EQ(p->FrequencyCount(), rows[r].frequencies);
        EXPECT_EQ(p->Favorite(), rows[r].favorite);
        EXPECT_EQ(p->Slot, deviceRows()->cellTag(r, 0).toLongLong());
    }
    EXPECT_EQ(*deviceRows()->ProgramAt(0)->Frequencies(), *frequencies(4));
    // The row shows the library's name, not the device's form of it.
    EXPECT_EQ(deviceRows()->ProgramAt(3)->DisplayName(), "Delta");
    EXPECT_EQ(deviceRows()->ProgramAt(3)->OriginalName(), "Old Delta");
    EXPECT_EQ(logs.count("DatabaseIndex for Beta at slot 4 incorrect: 120 <> 95", QVLog::Warning), 1);
    EXPECT_EQ(logs.count("DatabaseIndex for", QVLog::Warning), 2); // Beta and Old Delta
    EXPECT_EQ(logs.count("Correcting name for Old Delta at slot 10 to Delta", QVLog::Warning), 1);
    EXPECT_EQ(logs.count("Correcting name for", QVLog::Warning), 1);
    EXPECT_EQ(logs.count("Loading frequencies for", QVLog::Warning), 5);
    EXPECT_EQ(logs.count(" ** Empty **", QVLog::Debug), 22);
    EXPECT_EQ(logs.count("Leaving Port List", QVLog::Debug), 1);
    EXPECT_EQ(AppProperties::Prefs().GetValue("Serial").toString(), kSerial);

    // Runtimes: NULL counts 0, others add up, the index after correction.
    EXPECT_EQ(librarySelect("Select AccumulatedRuntimes from Programs where DBIndex = 10"), "5");
    EXPECT_EQ(librarySelect("Select AccumulatedRuntimes from Programs where DBIndex = 95"), "13");
    ASSERT_TRUE(waitFor([&] { return fake.requests("add_run_counter").size() == 1; }));
    const auto report = fake.requests("add_run_counter").value(0);
    EXPECT_EQ(QJsonDocument::fromJson(report.header("run_counter")).array(),
              QJsonDocument::fromJson(R"([{"program_id":10,"run_counter":5},{"program_id":95,"run_counter":3},)"
                                      R"({"program_id":999,"run_counter":2}])")
                  .array());
    EXPECT_EQ(report.header("userid_sequence"), kSerial);

    // Each of the three lookups has an index: the listing runs again after
    // every program a transfer writes, and must not scan the library.
    for (const char* column : {"DBIndex", "ProgramName", "OriginalName"})
        EXPECT_EQ(librarySelect(QStringLiteral("Select count(*) from sqlite_master where type = 'index' and tbl_name = "
                                               "'Programs' and sql like '%(%1)%'")
                                    .arg(QLatin1String(column))),
                  "1")
            << column;
}

// Runtimes are added and reported once: the arrivals after each write bring
// the records of the last read again.
TEST_F(DeviceProgramList, RuntimesCountOnceAcrossTheWritesOfALoad)
{
    addToLibrary("Alpha", 10, 3, {}, false, 100);
    addToLibrary("Beta", 11);
    addToLibrary("Gamma", 12);
    sim.setSlot(1, deviceSlot("Alpha", 10, 3, 5));
    fake.holdAnswers(); // the device's counters stay until the service has them
    connectDevice();
    ASSERT_TRUE(waitFor([&] { return fake.requests("add_run_counter").size() == 1; }));
    EXPECT_EQ(librarySelect("Select AccumulatedRuntimes from Programs where DBIndex = 10"), "105");

    const VorelProgramPtr beta = program("Beta", 11), gamma = program("Gamma", 12);
    beta->SetSelected(true);
    gamma->SetSelected(true);
    addTile({beta, gamma});
    const int reads = slotReads, idle = idleEvents;
    w().Transfer()->LoadButton_Pressed(w().Controls().LoadButton);
    ASSERT_TRUE(waitForTransferEnd(reads, idle));
    EXPECT_GE(slotReads - reads, 3); // after each write and at the end

    // The load's lists carry the records of the last read: nothing is added
    // or reported again.
    EXPECT_EQ(librarySelect("Select AccumulatedRuntimes from Programs where DBIndex = 10"), "105");
    fake.releaseAnswers();
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.requests("add_run_counter").size(), 1);
}

TEST_F(DeviceProgramList, ALibraryRowThatCannotBeDecipheredFailsOnlyItsProgram)
{
    addToLibraryRaw("Broken", 30, QByteArray("not a cipher text"), {}, true, 1, "Broken one");
    addToLibraryRaw("Words", 31, FrequencyCipher::EncryptFrequencies("100,abc,"), {}, false, {}, "Words");
    addToLibrary("Fine", 32);
    sim.setSlot(1, deviceSlot("Broken", 30, 3, 4));
    sim.setSlot(2, deviceSlot("Words", 31));
    sim.setSlot(3, deviceSlot("Fine", 32));
    connectDevice();

    EXPECT_EQ(listed(), (QStringList{"1 Broken", "2 Words", "3 Fine"}));
    const VorelProgramPtr broken = deviceRows()->ProgramAt(0);
    EXPECT_EQ(broken->Description(), "");
    EXPECT_FALSE(broken->Favorite());
    EXPECT_EQ(deviceRows()->ProgramAt(1)->Description(), "");
    EXPECT_EQ(deviceRows()->ProgramAt(2)->Description(), "About Fine");
    EXPECT_EQ(logs.count("could not be read from the library", QVLog::Warning), 2);
    EXPECT_EQ(librarySelect("Select AccumulatedRuntimes from Programs where DBIndex = 30"), "1");
    EXPECT_EQ(AppProperties::Prefs().GetValue("Serial").toString(), kSerial);
    EXPECT_EQ(logs.count("Leaving Port List"), 1);
    ASSERT_TRUE(waitFor([&] { return fake.requests("add_run_counter").size() == 1; }));
}

TEST_F(DeviceProgramList, MarksInfoViewAndFavourites)
{
    addToLibrary("Alpha", 10, 3, {}, false, {}, "First sentence.|Second sentence.");
    addToLibrary("Beta", 11);
    sim.setSlot(2, deviceSlot("Alpha", 10));
    sim.setSlot(5, deviceSlot("Beta", 11));
    connectDevice();
    const VorelProgramPtr tileAlpha = program("Alpha", 10), tileCopy = program("Alpha", 10);
    addTile({tileAlpha, tileCopy});
    VorelHeadlessProgramControl* list = w().Controls().VorelProgramControl1;
    const VorelProgramPtr alpha = deviceRows()->ProgramAt(0);

    // Delete follows the marks.
    alpha->SetSelected(true);
    w().Transfer()->VorelProgramControl1_ProgSelectionChanged(list, alpha);
    EXPECT_TRUE(w().Controls().DeleteButton->Enabled());
    alpha->SetSelected(false);
    w().Transfer()->VorelProgramControl1_ProgSelectionChanged(list, alpha);
    EXPECT_FALSE(w().Controls().DeleteButton->Enabled());

    // A selected row fills the information view as plain text.
    w().Transfer()->VorelProgramControl1_SelectionChanged(list, 0);
    EXPECT_EQ(w().Controls().ProgInfo->InfoText()->toPlainText(), "Alpha\nFirst sentence.\nSecond sentence.");
    w().Transfer()->VorelProgramControl1_SelectionChanged(list, -1);
    EXPECT_EQ(w().Controls().ProgInfo->InfoText()->toPlainText(), "Alpha\nFirst sentence.\nSecond sentence.");

    // A star: stored, and the first matching tile row mirrors it.
    alpha->SetFavorite(true);
    w().Transfer()->VorelProgramControl1_ProgFavoriteChanged(list, alpha);
    EXPECT_EQ(librarySelect("Select isFavorite from Programs where DBIndex = 10"), "1");
    EXPECT_EQ(logs.count("Favorite Change True", QVLog::Debug), 1);
    EXPECT_TRUE(tileAlpha->Favorite());
    EXPECT_FALSE(tileCopy->Favorite());
}

// A slot whose read failed is listed as unread, never as empty.
TEST_F(DeviceProgramList, UnreadSlotsAreListedAsUnread)
{
    connectDevice();
    const QList<VorelProgramPtr> table = vorel().InstalledPrograms();
    table[2]->SetUnread(true);
    emit vorel().GotPrograms(table);
    EXPECT_EQ(deviceRows()->rowCount(), 1);
    EXPECT_EQ(deviceRows()->cellTag(0, 0).toInt(), 3);
    EXPECT_EQ(logs.count("Got Programs"), 2);
}

// A slot whose write was cut off after the name and parameters: listed as
// incomplete, matched to nothing (the library's program of that name stays
// the library's), free for the next load.
TEST_F(DeviceProgramList, AnIncompleteSlotIsListedButNeverMatched)
{
    addToLibrary("Immune Support Long", 40, 40);
    VorelSimulator::Slot cut = deviceSlot("Immune Support Long", 40, 40);
    cut.pages.clear();
    sim.setSlot(5, cut);
    connectDevice();
    EXPECT_EQ(listed(), QStringList{"5 Immune Support Long"});
    const VorelProgramPtr row = deviceRows()->ProgramAt(0);
    EXPECT_TRUE(row->isIncomplete());
    EXPECT_EQ(row->Description(), QString());
    EXPECT_FALSE(row->Frequencies());
    EXPECT_TRUE(vorel().EmptySlots().contains(5));
    EXPECT_TRUE(vorel().ActivePrograms().isEmpty());
    EXPECT_EQ(librarySelect("Select AccumulatedRuntimes from Programs where DBIndex = 40"), "");
}

// The open windows' notices of a title, in any state but closed.
QList<VorelMessage*> openNotices(const QString& title)
{
    QList<VorelMessage*> out;
    for (QObject* o : WindowRegistry::Windows())
        if (auto* n = qobject_cast<VorelMessage*>(o); n && !n->isClosed() && n->Title() == title)
            out << n;
    return out;
}

// What the user is told when a load ends early or the device can no longer
// be written to: one message each, kept open through the disconnection that
// follows (the worker's end closes the device's other messages).
TEST_F(DeviceProgramList, ALostConnectionAndProgramsNotLoadedAreToldAndOutliveTheDisconnection)
{
    connectDevice();
    emit vorel().ProgramsNotLoaded({"Second", "Third"});
    QCoreApplication::processEvents();
    const QList<VorelMessage*> notLoaded = openNotices("Cannot install all programs");
    ASSERT_EQ(notLoaded.size(), 1);
    EXPECT_EQ(notLoaded[0]->Message(), "These programs were not loaded into vorel:\nSecond\nThird");

    emit vorel().ConnectionLost();
    ASSERT_TRUE(waitFor([&] { return !vorel().TaskRunning() && stops > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(openNotices("Connection to vorel was lost").size(), 1);
    EXPECT_EQ(openNotices("Cannot install all programs").size(), 1);
    EXPECT_TRUE(w().Device()->SearchState().PossiblePorts.isEmpty()); // no reconnection to a port that cannot be written
    EXPECT_EQ(logs.count("Connection to vorel was lost", QVLog::Failure), 1);
    for (VorelMessage* n : openNotices("Connection to vorel was lost") + openNotices("Cannot install all programs"))
        n->close();
}

// A program whose name the device keeps in plain ASCII: its row shows the
// library's name right after the write and after every read that follows.
TEST_F(DeviceProgramList, AMatchedRowShowsTheLibrarysNameAfterEveryRead)
{
    const QString name = QString::fromUtf8("Énergie matinale ☀");
    addToLibrary(name, 77, 3);
    connectDevice();
    const VorelProgramPtr energy = program(name, 77, 3);
    addTile({energy});
    energy->SetSelected(true);
    int reads = slotReads, idle = idleEvents;
    EXPECT_FALSE(w().Transfer()->LoadButton_Pressed(w().Controls().LoadButton));
    ASSERT_TRUE(waitForTransferEnd(reads, idle));
    EXPECT_NE(sim.slot(1).name, name); // the device's form of it
    ASSERT_EQ(deviceRows()->rowCount(), 1);
    EXPECT_EQ(deviceRows()->ProgramAt(0)->DisplayName(), name);

    reads = slotReads;
    vorel().GetProgramDetails();
    ASSERT_TRUE(waitFor([&] { return slotReads > reads && !vorel().isBusy(); }));
    ASSERT_EQ(deviceRows()->rowCount(), 1);
    EXPECT_EQ(deviceRows()->ProgramAt(0)->DisplayName(), name);
}

// A device whose firmware version cannot be read is not identified, and the
// user is told so instead of seeing nothing happen.
TEST_F(DeviceProgramList, AnUnreadableFirmwareVersionIsTold)
{
    sim.setFault(VorelSimulator::Fault::NulReply, 1);
    vorel().Start();
    vorel().SetDevice({sim.portPath(), sim.portPath()}, true);
    ASSERT_TRUE(waitFor([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(noticeTitles(),
              QStringList{"No kiv vorel connected|Please ensure vorel is plugged into your computer and turned on."});
    EXPECT_FALSE(vorel().isVorel());
}

} // namespace
} // namespace transfertest
