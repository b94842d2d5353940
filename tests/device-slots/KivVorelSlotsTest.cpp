// The slot side as part of the device object: its worker on the simulated
// device's pseudo-terminal, its commands queued on the main thread, its
// events raised there. The main window's handling of the slot list is
// mimicked: records are numbered by position and the ones the test's library
// knows get their frequencies.
#include "DeviceTestSupport.h"
#include "QtPrinters.h"
#include "SlotPrograms.h"
#include "TempDataDir.h"
#include "TransportFixture.h"
#include "device/protocol/kivVorel.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using dtest::waitUntil;
using stest::deviceSlot;
using stest::libraryProgram;

class DeviceSlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        clock.patience = 1000ms;
        device = std::make_unique<kivVorel>(nullptr, clock);
        kivVorel* d = device.get();
        const auto add = [this](const QString& line) { events << line; };
        QObject::connect(d, &kivVorel::GotPrograms, [=, this](const QList<VorelProgramPtr>& programs) {
            // What the main window does with the slot list.
            for (qsizetype i = 0; i < programs.size(); ++i) {
                if (!programs[i])
                    continue;
                programs[i]->Slot = i + 1;
                if (!programs[i]->Frequencies() && library.contains(programs[i]->DatabaseIndex()))
                    programs[i]->Frequencies(library.value(programs[i]->DatabaseIndex()));
            }
            add(QStringLiteral("GotPrograms %1").arg(programs.size()));
        });
        QObject::connect(d, &kivVorel::Progress, [=](const QString& c, double p) {
            add(QStringLiteral("Progress %1 %2").arg(c).arg(p));
        });
        QObject::connect(d, &kivVorel::ProgramWritten, [=](const VorelProgramPtr& p, qint64 s) {
            add(QStringLiteral("ProgramWritten %1 %2").arg(p->Name()).arg(s));
        });
        QObject::connect(d, &kivVorel::ClearedProgram, [=](qint64 s) { add(QStringLiteral("ClearedProgram %1").arg(s)); });
        QObject::connect(d, &kivVorel::DeviceIsOff, [=](const QString& w) { add("DeviceIsOff " + w); });
        QObject::connect(d, &kivVorel::DeviceBusy, [=](bool b) { add(QStringLiteral("DeviceBusy %1").arg(b)); });
        QObject::connect(d, &kivVorel::ProgramsNotLoaded,
                         [=](const QStringList& names) { add("ProgramsNotLoaded " + names.join('|')); });
        QObject::connect(d, &kivVorel::ExceptionOccurred, [=](ExceptionRef e, const QString& where) {
            add(QStringLiteral("Exception %1 %2 @%3").arg(e->errorNumber()).arg(e->message(), where));
        });
    }
    void TearDown() override { device.reset(); }

    // Puts programs into the device, connects and waits for the slot list.
    void identifyWith(const QMap<int, VorelProgramPtr>& programs, const QList<qint64>& unknown = {})
    {
        for (auto it = programs.begin(); it != programs.end(); ++it) {
            sim.setSlot(it.key(), deviceSlot(it.value()));
            if (!unknown.contains(it.value()->DatabaseIndex()))
                library.insert(it.value()->DatabaseIndex(), it.value()->Frequencies());
        }
        device->Start();
        device->SetDevice({sim.portPath(), sim.portPath()}, true);
        ASSERT_TRUE(waitFor("GotPrograms")) << events.join('\n').toStdString();
        ASSERT_TRUE(waitUntil([&] { return !device->isBusy(); }));
        events.clear();
        sim.clearReceivedLines();
    }
    bool waitFor(const QString& prefix, int count = 1)
    {
        return waitUntil([&] { return starting(prefix).size() >= count; });
    }
    QStringList starting(const QString& prefix) const
    {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(prefix))
                out << e;
        return out;
    }
    // Waits for the end of a whole-set pass: its slot list, then not busy.
    bool passEnded()
    {
        return waitFor("GotPrograms") && waitUntil([&] { return events.endsWith("DeviceBusy 0"); });
    }
    QStringList deviceNames(int count)
    {
        QStringList names;
        for (int s = 1; s <= count; ++s)
            names << sim.slot(s).name;
        return names;
    }

    vtest::TempDataDir temp;
    VorelSimulator sim;
    ptest::TestClock clock;
    std::unique_ptr<kivVorel> device;
    QMap<qint64, VorelProgram::FrequencyList> library;
    QStringList events;
};

TEST_F(DeviceSlots, IdentificationReadsTheSlots)
{
    const auto alpha = libraryProgram("Alpha", 1234, 999);
    const auto beta = libraryProgram("Beta", 77, 1000);
    sim.setSlot(1, deviceSlot(alpha));
    sim.setSlot(4, deviceSlot(beta));
    library.insert(77, beta->Frequencies());
    device->Start();
    device->SetDevice({sim.portPath(), sim.portPath()}, true);
    ASSERT_TRUE(waitFor("GotPrograms"));
    const QList<VorelProgramPtr> table = device->Programs();
    ASSERT_EQ(table.size(), 30);
    EXPECT_EQ(table[0]->Name(), "Alpha");
    EXPECT_EQ(table[0]->DatabaseIndex(), 1234);
    EXPECT_EQ(table[0]->FrequencyCount(), 999);
    EXPECT_EQ(table[0]->Slot, 1);
    EXPECT_EQ(table[3]->DatabaseIndex(), 77);
    EXPECT_EQ(table[3]->Frequencies(), beta->Frequencies()); // filled from the library
    EXPECT_EQ(device->EmptySlots().size(), 28);
    EXPECT_EQ(device->ActivePrograms(), (QList<VorelProgramPtr>{table[0], table[3]}));
    EXPECT_TRUE(device->RetrievedPrograms());
    EXPECT_EQ(starting("Progress GetDeviceInfo").last(), "Progress GetDeviceInfo 100");
    EXPECT_EQ(starting("Exception"), QStringList());
}

TEST_F(DeviceSlots, InstallingASetFromTheMainThread)
{
    identifyWith({{2, libraryProgram("Mike", 5, 3)}});
    QList<VorelProgramPtr> set;
    for (const char* name : {"Zulu", "Alpha", "Kilo"})
        set << libraryProgram(name, 100 + set.size(), 30, 200.0 + set.size());
    device->AddPrograms(set, "LibraryVersion", true);
    ASSERT_TRUE(passEnded()) << events.join('\n').toStdString();

    EXPECT_EQ(events.first(), "DeviceBusy 1");
    EXPECT_EQ(starting("Progress LibraryVersion"),
              (QStringList{"Progress LibraryVersion 0", "Progress LibraryVersion 25", "Progress LibraryVersion 50",
                           "Progress LibraryVersion 75", "Progress LibraryVersion 100"}));
    EXPECT_EQ(starting("ProgramWritten"),
              (QStringList{"ProgramWritten Alpha 1", "ProgramWritten Kilo 2", "ProgramWritten Mike 3",
                           "ProgramWritten Zulu 4"}));
    EXPECT_EQ(deviceNames(5), (QStringList{"Alpha", "Kilo", "Mike", "Zulu", "Empty"}));
    EXPECT_EQ(starting("Exception"), QStringList());

    // Read again through the public request: the same programs come back.
    events.clear();
    device->GetProgramDetails();
    ASSERT_TRUE(waitFor("GotPrograms"));
    QStringList names;
    QList<qint64> indexes;
    for (const VorelProgramPtr& p : device->ActivePrograms()) {
        names << p->Name();
        indexes << p->DatabaseIndex();
        EXPECT_EQ(p->FrequencyCount(), p->Name() == "Mike" ? 3 : 30);
    }
    EXPECT_EQ(names, (QStringList{"Alpha", "Kilo", "Mike", "Zulu"}));
    EXPECT_EQ(indexes, (QList<qint64>{101, 102, 5, 100}));
}

TEST_F(DeviceSlots, DeletingASetWithRepackingKeepsAnUnmatchedProgram)
{
    identifyWith({{1, libraryProgram("Delta", 4, 3)},
                  {2, libraryProgram("Stranger", 999, 1200)},
                  {3, libraryProgram("Bravo", 2, 3)},
                  {5, libraryProgram("Alpha", 1, 3)}},
                 {999});
    const VorelSimulator::Slot stranger = sim.slot(2);
    device->ClearPrograms({3}, true);
    ASSERT_TRUE(passEnded()) << events.join('\n').toStdString();
    EXPECT_EQ(deviceNames(6), (QStringList{"Alpha", "Stranger", "Delta", "Empty", "Empty", "Empty"}));
    EXPECT_EQ(sim.slot(2).pages, stranger.pages);
    EXPECT_EQ(ptest::startingWith(sim.receivedLines(), ":w16="), (QStringList{":w16=5,"}));
    EXPECT_EQ(starting("Progress Sort"), (QStringList{"Progress Sort 0", "Progress Sort 100"}));
    EXPECT_EQ(starting("Exception"), QStringList());

    // The stand-alone sort leaves it in place as well.
    events.clear();
    sim.clearReceivedLines();
    device->SortPrograms(true);
    ASSERT_TRUE(waitFor("GotPrograms"));
    EXPECT_EQ(ptest::startingWith(sim.receivedLines(), ":n"), QStringList());
    EXPECT_EQ(sim.slot(2).pages, stranger.pages);
}

TEST_F(DeviceSlots, ASwitchedOffDeviceInTheMiddleOfAWriteWaitsForRetry)
{
    identifyWith({});
    sim.setFault(VorelSimulator::Fault::SwitchedOff, -1, 1);
    const auto p = libraryProgram("Patient", 9, 3);
    device->WriteProgram(p, 6);
    ASSERT_TRUE(waitFor("DeviceIsOff")) << events.join('\n').toStdString();
    EXPECT_EQ(starting("DeviceIsOff"), QStringList{"DeviceIsOff kivVorel.SetProgramParameters"});
    EXPECT_EQ(sim.receivedLines().size(), 4);
    EXPECT_EQ(starting("ProgramWritten"), QStringList());

    sim.setFault(VorelSimulator::Fault::None);
    device->Retry = true;
    ASSERT_TRUE(waitFor("GotPrograms")) << events.join('\n').toStdString();
    EXPECT_EQ(starting("ProgramWritten"), QStringList{"ProgramWritten Patient 6"}) << events.join('\n').toStdString();
    EXPECT_EQ(device->Programs()[5], p);
    EXPECT_EQ(sim.slot(6).name, "Patient");
    EXPECT_EQ(sim.slot(6).pages.value(0).size(), 4);
}

TEST_F(DeviceSlots, LongPagesGoOutInPiecesAndASlotIsClearedFromTheMainThread)
{
    identifyWith({{3, libraryProgram("Three", 3, 4)}});
    // 2500 frequencies: two full pages of about 8 KB, each written in pieces.
    const auto big = libraryProgram("Big", 42, 2500, 1000.0);
    device->WriteProgram(big, 1);
    // The slot list follows the written program, and again the command.
    ASSERT_TRUE(waitFor("GotPrograms", 2)) << events.join('\n').toStdString();
    EXPECT_EQ(starting("ProgramWritten"), QStringList{"ProgramWritten Big 1"});
    QList<qsizetype> pageSizes;
    for (const QStringList& page : sim.slot(1).pages)
        pageSizes << page.size();
    EXPECT_EQ(pageSizes, (QList<qsizetype>{1000, 1000, 501}));
    EXPECT_EQ(sim.slot(1).pages[2].last(), "-426");
    EXPECT_GT(ptest::startingWith(sim.receivedLines(), ":w19=").value(0).size(), 4096);

    events.clear();
    device->ClearProgram(3);
    ASSERT_TRUE(waitFor("ClearedProgram")) << events.join('\n').toStdString();
    EXPECT_EQ(starting("ClearedProgram"), QStringList{"ClearedProgram 3"});
    EXPECT_EQ(sim.slot(3).name, "Empty");
    EXPECT_TRUE(device->Programs()[2]->isEmpty());
    EXPECT_EQ(device->ActivePrograms().size(), 1);
    EXPECT_EQ(starting("Exception"), QStringList());
}

// The device object goes away while its worker is in the middle of a program
// write: the worker ends before any part of the object does, and the port is
// given back.
TEST_F(DeviceSlots, DestroyingTheDeviceWhileItsWorkerWritesAProgram)
{
    identifyWith({});
    device->WriteProgram(libraryProgram("Long", 7, 9000), 2);
    ASSERT_TRUE(waitUntil([&] { return !ptest::startingWith(sim.receivedLines(), ":w19=").isEmpty(); }))
        << events.join('\n').toStdString();
    EXPECT_TRUE(device->isBusy() || starting("ProgramWritten").isEmpty());
    device.reset();
    EXPECT_FALSE(QVThreadSerialDevice::HandledDevicesDict().contains(sim.portPath()));
    // Nothing more reaches the device once the object is gone.
    const qsizetype sent = sim.receivedLines().size();
    QCoreApplication::processEvents();
    EXPECT_EQ(sim.receivedLines().size(), sent);
}

// The main thread reads the slot list, as the main window does, all through
// an install that writes, moves and clears slots on the worker.
TEST_F(DeviceSlots, TheSlotListIsReadFromTheMainThreadDuringAnInstall)
{
    identifyWith({{2, libraryProgram("Mike", 5, 3)}, {6, libraryProgram("Echo", 6, 3)}});
    QList<VorelProgramPtr> set;
    for (const char* name : {"Zulu", "Alpha", "Kilo", "Oscar", "Bravo"})
        set << libraryProgram(name, 100 + set.size(), 600);
    device->AddPrograms(set, "LibraryVersion", true);
    int readsWhileBusy = 0;
    const bool ended = waitUntil([&] {
        const QList<VorelProgramPtr> table = device->Programs();
        EXPECT_EQ(table.size(), 30);
        qint64 occupied = 0;
        for (const VorelProgramPtr& p : table) {
            if (p && !p->isEmptyByNameToo()) {
                ++occupied;
                EXPECT_FALSE(p->Name().isEmpty());
                EXPECT_GE(p->Slot, 0);
                EXPECT_GT(p->DatabaseIndex(), 0) << p->Name().toStdString();
            }
        }
        EXPECT_LE(occupied, 7);
        EXPECT_LE(device->ActivePrograms().size(), 7);
        EXPECT_GE(device->EmptySlots().size(), 23);
        EXPECT_LE(device->NonEmptyPrograms(), 7);
        if (device->isBusy())
            ++readsWhileBusy;
        return events.endsWith("DeviceBusy 0") && !starting("GotPrograms").isEmpty();
    });
    ASSERT_TRUE(ended) << events.join('\n').toStdString();
    EXPECT_GT(readsWhileBusy, 0);
    EXPECT_EQ(deviceNames(8), (QStringList{"Alpha", "Bravo", "Echo", "Kilo", "Mike", "Oscar", "Zulu", "Empty"}));
    EXPECT_EQ(device->NonEmptyPrograms(), 7);
    EXPECT_EQ(starting("Exception"), QStringList());
}

} // namespace

// Slots that hold no whole program tell so: a write cut off after the name
// and parameters (or before the last page) is incomplete, free for a write
// and never a program; an occupied slot whose name reads back empty is
// unread, never free. A program stored without an index is no less whole.
TEST_F(DeviceSlots, IncompleteAndNamelessSlotsAreToldApartFromProgramsAndEmptySlots)
{
    const auto whole = libraryProgram("Whole", 11, 3);
    VorelSimulator::Slot cutAfterParameters = deviceSlot(libraryProgram("Immune Support Long", 12, 40));
    cutAfterParameters.pages.clear();
    VorelSimulator::Slot cutBeforeLastPage = deviceSlot(libraryProgram("Long", 13, 2000));
    cutBeforeLastPage.pages = cutBeforeLastPage.pages.mid(0, 1);
    VorelSimulator::Slot nameless = deviceSlot(libraryProgram("x", 14, 3));
    nameless.name.clear();
    VorelSimulator::Slot withoutIndex = deviceSlot(libraryProgram("Factory", 15, 40));
    withoutIndex.pages.first().removeLast();
    sim.setSlot(1, deviceSlot(whole));
    sim.setSlot(2, cutAfterParameters);
    sim.setSlot(3, cutBeforeLastPage);
    sim.setSlot(5, nameless);
    sim.setSlot(6, withoutIndex);
    device->Start();
    device->SetDevice({sim.portPath(), sim.portPath()}, true);
    ASSERT_TRUE(waitFor("GotPrograms")) << events.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !device->isBusy(); }));

    const QList<VorelProgramPtr> table = device->Programs();
    EXPECT_TRUE(table[1]->isIncomplete());
    EXPECT_TRUE(table[2]->isIncomplete());
    EXPECT_TRUE(table[4]->isUnread());
    EXPECT_FALSE(table[5]->isIncomplete());
    EXPECT_FALSE(table[0]->isIncomplete());
    const QList<qint64> free = device->EmptySlots();
    EXPECT_TRUE(free.contains(2) && free.contains(3));
    EXPECT_FALSE(free.contains(5) || free.contains(1) || free.contains(6));
    EXPECT_EQ(device->ActivePrograms(), (QList<VorelProgramPtr>{table[0], table[4], table[5]}));
    EXPECT_EQ(starting("Exception -26"), (QStringList{"Exception -26 Slots not read from the device: 5 @kivVorel.ReadAllSlots"}));

    // An install takes the first incomplete slot.
    events.clear();
    device->AddPrograms({libraryProgram("Fresh", 16, 3)}, "LibraryVersion", false);
    ASSERT_TRUE(passEnded()) << events.join('\n').toStdString();
    EXPECT_EQ(starting("ProgramWritten"), (QStringList{"ProgramWritten Fresh 2"}));
    EXPECT_EQ(sim.slot(2).name, "Fresh");
    EXPECT_EQ(sim.slot(5).frequencyCount, 3); // the nameless slot is left alone
}

// A load whose connection drops: the program under way was not written
// completely, the ones after it were not sent at all, and the load ends by
// naming every program it did not write.
TEST_F(DeviceSlots, ALoadCutOffByALostConnectionNamesWhatWasNotLoaded)
{
    identifyWith({});
    QList<VorelProgramPtr> set;
    for (const char* name : {"First", "Second", "Third"})
        set << libraryProgram(name, 200 + set.size(), 3);
    // The first program's four lines are answered, then nothing is.
    sim.setFault(VorelSimulator::Fault::Silence, -1, 4);
    device->AddPrograms(set, "LibraryVersion", false);
    ASSERT_TRUE(waitFor("ProgramsNotLoaded")) << events.join('\n').toStdString();
    EXPECT_EQ(starting("ProgramWritten"), (QStringList{"ProgramWritten First 1"}));
    EXPECT_EQ(starting("ProgramsNotLoaded"), (QStringList{"ProgramsNotLoaded Second|Third"}));
    EXPECT_EQ(starting("Exception -23"),
              (QStringList{"Exception -23 Program Second was not written completely to slot 2 @kivVorel.WriteProgram"}));
    EXPECT_EQ(starting("Exception -27"),
              (QStringList{"Exception -27 Program Third was not sent to slot 2: the device is not connected "
                           "@kivVorel.WriteProgram"}));
}
