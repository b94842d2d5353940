// The slot side against the simulated Vorel, through the real serial code on
// a pseudo-terminal: reading the slots, writing programs with their pages,
// installing, deleting and sorting sets, a switched-off and a silent device.
#include "SlotPrograms.h"
#include "SlotTestDevice.h"

#include "QtPrinters.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

using stest::deviceSlot;
using stest::frequencies;
using stest::libraryProgram;

// The frequencies a simulator slot holds (its entry list without the index).
QList<double> storedFrequencies(const VorelSimulator::Slot& s)
{
    // The last entry is dropped unseen, whatever it is. A slot written without an index entry
    // therefore loses its last frequency here, which the page layout test counts on.
    QList<double> out;
    for (const QStringList& page : s.pages)
        for (const QString& entry : page)
            out << VorelSlotSide::vorelFrequencyToDouble(entry);
    if (!out.isEmpty())
        out.removeLast();
    return out;
}

// Keeps the order of arrival, so a comparison with an expected list checks the sequence of
// commands too.
QStringList matching(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            out << l;
    return out;
}

class SlotsOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        // Built only once the simulator runs, since the device is constructed on it.
        dev = std::make_unique<SlotTestDevice>(sim);
    }

    // Puts programs into the simulator's slots and reads the table as the
    // worker does after identification; the test library knows `known`.
    void install(const QMap<int, VorelProgramPtr>& programs, const QList<qint64>& unknown = {})
    {
        // All 30 slots are emptied first, so a test can call this several times without programs
        // left from the pass before. The library is only added to.
        for (int s = 1; s <= 30; ++s)
            sim.setSlot(s, {});
        dev->ResetSlotTable();
        for (auto it = programs.begin(); it != programs.end(); ++it) {
            sim.setSlot(it.key(), deviceSlot(it.value()));
            // An index listed in `unknown` is kept out of the library. The slot then reads as
            // occupied, but its record has no frequency list.
            if (!unknown.contains(it.value()->DatabaseIndex()))
                dev->library.insert(it.value()->DatabaseIndex(), it.value()->Frequencies());
        }
        // The table is filled by a real read of the simulator, not set by hand, so the records
        // have what a worker would have: parameters from the device, frequencies from the library.
        dev->ReadAllSlots();
        ASSERT_TRUE(dev->RetrievedPrograms());
        // The lines and updates of this read are discarded; a test then sees only what its own
        // operation causes.
        dev->clearRecords();
        sim.clearReceivedLines();
    }

    QStringList deviceNames()
    {
        // Taken from the simulator, not from the slot table, so it shows what the device really
        // holds.
        QStringList names;
        for (int s = 1; s <= 30; ++s)
            names << sim.slot(s).name;
        return names;
    }

    VorelSimulator sim;
    // Declared after sim and so destroyed before it; the device must not outlive the simulator it
    // was built on.
    std::unique_ptr<SlotTestDevice> dev;
};

TEST_F(SlotsOnSim, ThirtyProgramsInstalledReadBackEqual)
{
    // The slots must be known as empty before an install may use them, hence a read of the blank
    // device first.
    dev->ReadAllSlots();
    QList<VorelProgramPtr> programs;
    // Two-digit names and a different start frequency for each program make any mix-up between
    // slots visible.
    for (int i = 0; i < 30; ++i)
        programs << libraryProgram(QStringLiteral("Program %1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i, 30,
                                   50.0 + i);
    dev->clearRecords();
    dev->RunAddPrograms(programs, QStringLiteral("LibraryVersion"), false);

    // The order matters to a listener: busy comes first, the request to refresh the list comes
    // while still busy, and the release comes last.
    const QList<PostedUpdate> updates = dev->updates();
    ASSERT_GE(updates.size(), 4);
    EXPECT_EQ(updates.first().type, QLatin1String("Devicebusy"));
    EXPECT_TRUE(updates.first().value.toBool());
    EXPECT_EQ(updates[updates.size() - 2].type, QLatin1String("GetDeviceInfo"));
    EXPECT_EQ(updates.last().type, QLatin1String("Devicebusy"));
    EXPECT_FALSE(updates.last().value.toBool());
    const QList<double> percent = dev->progress(QStringLiteral("LibraryVersion"));
    // One value of 0 at the start and one after each program, so 30 programs give 31 values in
    // steps of 100/30.
    ASSERT_EQ(percent.size(), 31);
    EXPECT_EQ(percent.first(), 0);
    EXPECT_DOUBLE_EQ(percent[1], 100.0 / 30);
    EXPECT_EQ(percent.last(), 100);
    EXPECT_EQ(dev->updatesOf(QStringLiteral("WriteProgram")).size(), 30);
    EXPECT_TRUE(dev->reports().isEmpty());
    EXPECT_TRUE(dev->EmptySlots().isEmpty());

    // A fresh read of the device gives the same programs back.
    dev->ResetSlotTable();
    // Resetting the table first drops the records of the install; the comparison below then rests
    // on the device alone.
    dev->clearRecords();
    dev->ReadAllSlots();
    EXPECT_TRUE(dev->reports().isEmpty());
    // A read posts one value per slot and no starting 0, so 30 and not 31.
    EXPECT_EQ(dev->progress(QStringLiteral("GetDeviceInfo")).size(), 30);
    EXPECT_EQ(dev->progress(QStringLiteral("GetDeviceInfo")).last(), 100);
    const QList<VorelProgramPtr> table = dev->Programs();
    ASSERT_EQ(table.size(), 30);
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const VorelProgramPtr& read = table[i];
        const VorelProgramPtr& written = programs[i];
        EXPECT_EQ(read->Name(), written->Name());
        EXPECT_EQ(read->Dwell(), written->Dwell());
        EXPECT_DOUBLE_EQ(read->Modulation(), written->Modulation());
        EXPECT_EQ(read->FrequencyCount(), 30);
        EXPECT_EQ(read->DatabaseIndex(), written->DatabaseIndex());
        EXPECT_FALSE(read->isEmpty());
        EXPECT_EQ(read->Slot, i + 1);
        // The table record is compared by parameters; the frequencies themselves are checked in
        // the simulator's pages.
        EXPECT_EQ(storedFrequencies(sim.slot(i + 1)), *written->Frequencies());
    }
}

TEST_F(SlotsOnSim, TranscriptsOfOneProgramFollowThePageLayout)
{
    // The index is one more entry after the frequencies, and a page takes 1000 entries. So 999
    // frequencies fill one page exactly, 1000 push the index onto a page of its own, and 2500 give
    // 1000, 1000 and 501. With exactly 10000 frequencies the index would need an eleventh page for
    // itself: it is left out and -10 is reported. 10500 frequencies need that page anyway, and
    // there the index goes along.
    const struct {
        int count;
        QList<int> pageSizes; // entries per ":w19=" line, in order
        int indexPage;        // the page whose last entry is the index
        qint64 report;        // expected report number, 0 for none
    } cases[] = {
        {1, {2}, 0, 0},
        {999, {1000}, 0, 0},
        {1000, {1000, 1}, 1, 0},
        {2500, {1000, 1000, 501}, 2, 0},
        {10000, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, -1, -10},
        {10500, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 501}, 10, 0},
    };
    dev->ReadAllSlots();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        dev->clearRecords();
        sim.clearReceivedLines();
        const VorelProgramPtr p = libraryProgram(QString::fromUtf8("Tr\xC3\xA4um"), 57, c.count, 1000.0);
        dev->RunWriteProgram(p, 4);

        // The device gets the ASCII form of the name, while the report further down keeps the
        // original spelling. The parameter line holds slot 4, empty flag 0, dwell 8, the frequency
        // count and 7834 for a modulation of 7.83.
        QStringList expected = {QStringLiteral(":n04=Traeum"),
                                QStringLiteral(":w25=4,0,8,%1,7834,").arg(c.count)};
        const QStringList lines = sim.receivedLines();
        // Two lines for name and parameters, then a pair for each page: select it, then send its
        // entries.
        ASSERT_EQ(lines.size(), 2 + 2 * c.pageSizes.size());
        EXPECT_EQ(lines.mid(0, 2), expected);
        for (qsizetype page = 0; page < c.pageSizes.size(); ++page) {
            EXPECT_EQ(lines[2 + 2 * page], QStringLiteral(":w18=4,%1,").arg(page));
            const QString w19 = lines[3 + 2 * page];
            ASSERT_TRUE(w19.startsWith(QLatin1String(":w19=")) && w19.endsWith(QLatin1Char(',')));
            // mid(5) removes ":w19=" and chopped(1) the closing comma, which would otherwise add
            // an empty last entry to the count.
            const QStringList entries = w19.mid(5).chopped(1).split(QLatin1Char(','));
            EXPECT_EQ(entries.size(), c.pageSizes[page]);
            // "-576" is index 57: negated, with power digit 6 for a factor of 1. With indexPage at
            // -1 no page may end in it.
            EXPECT_EQ(entries.last() == QLatin1String("-576"), page == c.indexPage);
        }
        if (c.count == 1) {
            // The single frequency of 1000 encodes as "19", 1 x 10^9 millionths, and the index
            // follows it.
            EXPECT_EQ(lines[3], QLatin1String(":w19=19,-576,"));
        }
        const QList<Report> reports = dev->reports();
        if (c.report == 0) {
            EXPECT_TRUE(reports.isEmpty());
        } else {
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(reports[0].number, c.report);
            EXPECT_EQ(reports[0].message, QString::fromUtf8("no space left to save DBIndex of program Tr\xC3\xA4um"));
        }
        // Written all the same: the table, the record's slot and the update.
        EXPECT_EQ(dev->Programs()[3], p);
        EXPECT_EQ(p->Slot, 4);
        EXPECT_EQ(dev->updatesOf(QStringLiteral("WriteProgram")).size(), 1);
        // Without an index entry the helper removes a real frequency, so 9999 of the 10000 remain.
        EXPECT_EQ(storedFrequencies(sim.slot(4)).size(), c.report ? c.count - 1 : c.count);
    }
}

TEST_F(SlotsOnSim, FrequenciesAboveTwoMegahertzAreHalved)
{
    dev->ReadAllSlots();
    // Exactly 2000000 is still allowed. A higher value is halved until it is no longer above that:
    // 2000001 once to 1000000.5, 4000000 once to 2000000, and 8000001 three times to 1000000.125.
    auto list = std::make_shared<QList<double>>(QList<double>{2000000, 2000001, 4000000, 8000001});
    const auto p = VorelProgram::Create(QStringLiteral("High"), QString(), 4, list, false, false, 1, 0, 9);
    sim.clearReceivedLines();
    dev->RunWriteProgram(p, 1);
    const QStringList w19 = matching(sim.receivedLines(), QStringLiteral(":w19="));
    ASSERT_EQ(w19.size(), 1);
    // The expected texts come from the encoder because the last value does not fit eight digits:
    // 1000000.125 is sent rounded to 1000000.1.
    EXPECT_EQ(w19[0], QStringLiteral(":w19=20009,%1,20009,%2,-96,")
                          .arg(VorelSlotSide::FrequencyToVorelNumber(1000000.5),
                               VorelSlotSide::FrequencyToVorelNumber(1000000.125)));
    EXPECT_EQ(*p->Frequencies(), (QList<double>{2000000, 2000001, 4000000, 8000001})); // the record is untouched
}

TEST_F(SlotsOnSim, ProgramWriteReportsAndEdgeCases)
{
    dev->ReadAllSlots();
    dev->clearRecords();

    // No frequencies: name and parameters only, no index.
    auto bare = VorelProgram::Create(QStringLiteral("Bare"), QString(), 4, nullptr, false, false, 1, 0, 12);
    sim.clearReceivedLines();
    dev->RunWriteProgram(bare, 2);
    // A null frequency list counts as 0 frequencies. No page is selected, so index 12 has no place
    // to go and is not sent.
    EXPECT_EQ(sim.receivedLines(), (QStringList{":n02=Bare", ":w25=2,0,4,0,06,"}));
    EXPECT_EQ(dev->Programs()[1], bare);

    // Marked empty and without an index: both reported, then written whole
    // with the empty flag 0 and the index entry of 0.
    auto odd = libraryProgram(QStringLiteral("Odd"), 0, 2);
    odd->SetisEmpty(true);
    sim.clearReceivedLines();
    dev->RunWriteProgram(odd, 3);
    const QList<Report> reports = dev->reports();
    // Neither condition stops the write, and both are reported, in this order.
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0].number, -21);
    EXPECT_EQ(reports[0].message, QLatin1String("isEmpty of program Odd is true"));
    EXPECT_EQ(reports[1].number, -22);
    EXPECT_EQ(reports[1].message, QLatin1String("DatabaseIndex of program Odd is wrong"));
    EXPECT_EQ(reports[1].where, QLatin1String("kivVorel.WriteProgram"));
    EXPECT_TRUE(reports[1].clearedBusy);
    const QStringList lines = sim.receivedLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String(":w25=3,0,")));
    // Index 0 is sent as "06", so an entry still closes the list and the frequencies keep their
    // places.
    EXPECT_TRUE(lines[3].endsWith(QLatin1String(",06,")));

    // A slot out of range sends nothing.
    for (qint64 slot : {0, 31}) {
        dev->clearRecords();
        sim.clearReceivedLines();
        dev->RunWriteProgram(libraryProgram(QStringLiteral("X"), 5, 3), slot);
        EXPECT_TRUE(sim.receivedLines().isEmpty());
        ASSERT_EQ(dev->reports().size(), 1);
        EXPECT_EQ(dev->reports()[0].number, slot == 0 ? -2 : -1);
        EXPECT_TRUE(dev->updatesOf(QStringLiteral("WriteProgram")).isEmpty());
    }

    // A name with the protocol's delimiters cannot become a second command.
    sim.clearReceivedLines();
    dev->RunWriteProgram(libraryProgram(QStringLiteral("?x,:w16=1,\r\n"), 5, 1), 6);
    // Question mark, comma, colon and equals sign become underscores and the line end is dropped,
    // so all of it arrives as one name line.
    EXPECT_EQ(sim.receivedLines().value(0), QLatin1String(":n06=_x__w16_1_"));
    EXPECT_EQ(sim.slot(1).name, QLatin1String("Empty"));
}

TEST_F(SlotsOnSim, SlotReadsAndTheEmptySlotRule)
{
    // These three counts surround the page boundary. The index is entry 999 of the first page for
    // Alpha, entry 0 of the second page for Gamma and entry 1 for Delta, counting from 0.
    const auto alpha = libraryProgram(QStringLiteral("Alpha"), 1234, 999);
    const auto gamma = libraryProgram(QStringLiteral("Gamma"), 88, 1000);
    const auto delta = libraryProgram(QStringLiteral("Delta"), 5, 1001);
    sim.setSlot(1, deviceSlot(alpha));
    VorelSimulator::Slot upper = deviceSlot(gamma);
    upper.name = QStringLiteral("EMPTY"); // occupied by its flag, empty by its name
    sim.setSlot(2, upper);
    VorelSimulator::Slot flagged = deviceSlot(gamma);
    // The counterpart to slot 2: occupied by its name, empty by its flag. Either sign alone is
    // enough to make a slot empty.
    flagged.empty = true;
    sim.setSlot(3, flagged);
    sim.setSlot(4, deviceSlot(gamma));
    sim.setSlot(5, deviceSlot(delta));
    dev->ReadAllSlots();

    const QStringList lines = sim.receivedLines();
    // The index of a program of n frequencies is entry n: page n div 1000.
    EXPECT_TRUE(lines.contains(QLatin1String(":w18=1,0,")));
    EXPECT_TRUE(lines.contains(QLatin1String(":w18=4,1,")));
    EXPECT_TRUE(lines.contains(QLatin1String(":w18=5,1,")));
    EXPECT_FALSE(lines.contains(QLatin1String(":r02=2,"))); // empty by name: no runtime read
    EXPECT_FALSE(lines.contains(QLatin1String(":r02=3,")));
    // Each slot gets one parameter read, empty or not; only the reads that follow depend on its
    // state.
    EXPECT_EQ(matching(lines, QStringLiteral(":r25=")).size(), 30);

    const QList<VorelProgramPtr> table = dev->Programs();
    EXPECT_EQ(table[0]->DatabaseIndex(), 1234);
    EXPECT_EQ(table[0]->RuntimeInHours(), 11);
    EXPECT_EQ(table[0]->FrequencyCount(), 999);
    // No library entry was added for index 1234 in this test, so the record has parameters but
    // neither a frequency list nor a category.
    EXPECT_EQ(table[0]->Frequencies(), nullptr);
    EXPECT_EQ(table[0]->CategoryIndex(), -1);
    // The index page of a slot taken as empty is never asked for, so its index stays -1 although
    // the simulator holds 88 there.
    EXPECT_EQ(table[1]->DatabaseIndex(), -1);
    EXPECT_EQ(table[3]->DatabaseIndex(), 88);
    EXPECT_EQ(table[4]->DatabaseIndex(), 5);
    EXPECT_EQ(dev->EmptySlots().mid(0, 3), (QList<qint64>{2, 3, 6}));
    // The list holds the table's own records in slot order, without gaps for the empty ones.
    EXPECT_EQ(dev->ActivePrograms(), (QList<VorelProgramPtr>{table[0], table[3], table[4]}));

    // Name of slot 0 (the running program) may be read; its runtime may not.
    sim.setRunningProgramName(QStringLiteral("Now=Running"));
    sim.clearReceivedLines();
    dev->clearRecords();
    // An equals sign within the name cuts it: only the text behind it comes back.
    EXPECT_EQ(dev->GetProgramName(0), QLatin1String("Running"));
    EXPECT_EQ(dev->GetProgramRuntime(0), 0);
    // The refused runtime read returns 0 without sending anything; the name query is the only
    // line.
    EXPECT_EQ(sim.receivedLines(), QStringList{":n00=?"});
    ASSERT_EQ(dev->reports().size(), 1);
    EXPECT_EQ(dev->reports()[0].number, -2);
    EXPECT_EQ(dev->reports()[0].where, QLatin1String("kivVorel.GetProgramRuntime"));

    // Garbage twice, then the right reply: the read retries.
    sim.setFault(VorelSimulator::Fault::Garbage, 2);
    dev->clearRecords();
    QString name;
    // Starts as true, and the numbers as 0, so that values left unset by a failed read would not
    // pass the checks.
    bool empty = true;
    qint64 dwell = 0, count = 0, runtime = 0, index = 0;
    double modulation = 0;
    dev->GetFullProgramParameters(1, name, empty, dwell, count, modulation, runtime, index);
    EXPECT_EQ(name, QLatin1String("Alpha"));
    EXPECT_FALSE(empty);
    EXPECT_EQ(index, 1234);
    EXPECT_DOUBLE_EQ(modulation, 7.83);
}

TEST_F(SlotsOnSim, ClearingASlotMarksItsRecord)
{
    install({{5, libraryProgram(QStringLiteral("Five"), 55, 3)}, {7, libraryProgram(QStringLiteral("Seven"), 77, 3)}});
    // This record is kept to be compared with the entry after the clear.
    const VorelProgramPtr seven = dev->Programs()[6];
    dev->RunClearProgram(7);
    EXPECT_EQ(sim.receivedLines(), QStringList{":w16=7,"});
    // The entry becomes a cleared copy; the record a reader of the slot list
    // holds is never written behind its back.
    const VorelProgramPtr cleared = dev->Programs()[6];
    ASSERT_NE(cleared, seven);
    EXPECT_TRUE(cleared->isEmpty());
    EXPECT_EQ(cleared->Name(), QLatin1String("Empty"));
    EXPECT_EQ(cleared->DatabaseIndex(), 0);
    EXPECT_EQ(cleared->Slot, seven->Slot);
    // Only the name, the empty flag and the index are replaced in the copy; parameters such as the
    // frequency count remain.
    EXPECT_EQ(cleared->FrequencyCount(), seven->FrequencyCount());
    EXPECT_FALSE(seven->isEmpty());
    EXPECT_EQ(seven->DatabaseIndex(), 77);
    EXPECT_TRUE(dev->EmptySlots().contains(7));
    ASSERT_EQ(dev->updatesOf(QStringLiteral("ClearDisplay")).size(), 1);
    EXPECT_EQ(dev->updatesOf(QStringLiteral("ClearDisplay"))[0].value.toLongLong(), 7);

    // A clear the device refuses changes nothing.
    dev->clearRecords();
    // Slot 7 is already in this list from the clear above; the whole list is compared, so any slot
    // gained or lost would show.
    const QList<qint64> free = dev->EmptySlots();
    dev->RunClearProgram(0);
    EXPECT_TRUE(dev->updatesOf(QStringLiteral("ClearDisplay")).isEmpty());
    EXPECT_EQ(dev->EmptySlots(), free);

    // The runtime reset.
    sim.clearReceivedLines();
    dev->RunClearProgramRuntimes();
    // One command with slot 0 resets the runtimes of the device; slot 5 had 11 from its
    // installation.
    EXPECT_EQ(sim.receivedLines(), QStringList{":r02=0,"});
    EXPECT_EQ(sim.slot(5).runtime, 0);
}

TEST_F(SlotsOnSim, ALibraryIndexTheFormatCannotHoldIsRefusedBeforeAnythingIsSent)
{
    dev->ReadAllSlots();
    // Sign, seven digits and the power digit make nine characters. 10000000 fits as "-100009",
    // which is -10000 x 10^9 millionths. A rounded frequency is merely a little off, but a rounded
    // index would point to another library program, so the write is refused.
    const struct {
        qint64 index;
        bool written;
    } cases[] = {
        {9999999, true},   // seven digits: the longest that always fits
        {10000000, true},  // trailing zeros go into the exponent
        {12345678, false}, // would be rounded to 12345680
        {99999999, false}, // would be read back as 100000000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        dev->clearRecords();
        sim.clearReceivedLines();
        const auto p = libraryProgram(QStringLiteral("Long"), c.index, 2);
        dev->RunWriteProgram(p, 4);
        if (c.written) {
            EXPECT_TRUE(dev->reports().isEmpty());
            // Name, parameters, page select and one page: the complete write.
            EXPECT_EQ(sim.receivedLines().size(), 4);
            EXPECT_EQ(dev->Programs()[3], p);
            continue;
        }
        EXPECT_TRUE(sim.receivedLines().isEmpty());
        ASSERT_EQ(dev->reports().size(), 1);
        const Report r = dev->reports()[0];
        EXPECT_EQ(r.className, QLatin1String("InvalidArgumentException"));
        EXPECT_EQ(r.number, -12);
        EXPECT_EQ(r.message, QStringLiteral("Library index does not fit the device number's 9 characters: %1").arg(c.index));
        EXPECT_EQ(r.where, QLatin1String("kivVorel.WriteProgram"));
        EXPECT_TRUE(dev->updatesOf(QStringLiteral("WriteProgram")).isEmpty());
        // Slot 4 still has the record of the last case that was written.
        EXPECT_NE(dev->Programs()[3], p);
    }
}

TEST_F(SlotsOnSim, SlotsOfADeviceThatFallsSilentStayUnreadUntilAReadSucceeds)
{
    // Programs in slots 2, 5 and 10 (read) and 20 (behind the silence).
    QMap<int, VorelProgramPtr> programs;
    for (int s : {2, 5, 10, 20})
        programs.insert(s, libraryProgram(QStringLiteral("P%1").arg(s), 300 + s, 3));
    for (auto it = programs.begin(); it != programs.end(); ++it) {
        sim.setSlot(it.key(), deviceSlot(it.value()));
        dev->library.insert(it.value()->DatabaseIndex(), it.value()->Frequencies());
    }
    // Slots 1 to 15 take 3 x 5 lines (occupied) + 12 x 2 (empty); then the
    // device answers nothing more.
    ManualClock replies;
    dev->replyClock = &replies;
    // The device answers 39 lines, then nothing, without an end: 15 for the three occupied slots
    // and 24 for the twelve empty ones. The next line is the first read of slot 16.
    sim.setFault(VorelSimulator::Fault::Silence, -1, 39);
    dev->ReadAllSlots();

    const QList<VorelProgramPtr> table = dev->Programs();
    ASSERT_EQ(table.size(), 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(table[i]->isUnread(), i >= 15) << "slot " << i + 1;
    EXPECT_EQ(table[1]->Name(), QLatin1String("P2"));
    EXPECT_FALSE(table[19]->isEmptyByNameToo()); // unknown, not empty
    // Only slots read as empty count as free; an unread one might hold a program that an install
    // would overwrite.
    EXPECT_EQ(dev->EmptySlots(), (QList<qint64>{1, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 15}));
    // After slot 16 gave no reply (three reads of three tries), slots 17 to
    // 30 were not asked. The unanswered lines reach the simulator's reader
    // in its own time (the device did not wait for them).
    const auto reads = [&] { return matching(sim.receivedLines(), QStringLiteral(":r25=")).size(); };
    vtest::waitUntil([&] { return reads() >= 15 + 9; });
    // The wait ensures the 24 lines have arrived; the equality then shows that there are no more:
    // 15 answered reads and 3 x 3 for slot 16.
    EXPECT_EQ(reads(), 15 + 9);
    const QList<Report> reports = dev->reports();
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().number, -26);
    EXPECT_EQ(reports.last().message, QLatin1String("Slots not read from the device: 16, 17, 18, 19, 20, 21, 22, 23, "
                                                    "24, 25, 26, 27, 28, 29, 30"));
    EXPECT_EQ(reports.last().where, QLatin1String("kivVorel.ReadAllSlots"));
    // The list is refreshed even after an incomplete read, so the slots that were read can be
    // shown.
    EXPECT_EQ(dev->updatesOf(QStringLiteral("GetDeviceInfo")).size(), 1);

    // The device answers again. An install fills only slots read as empty,
    // with or without sorting; nothing is written to or cleared in 16 to 30.
    sim.setFault(VorelSimulator::Fault::None);
    dev->replyClock = &Clock::system();
    QList<VorelProgramPtr> fresh;
    // Thirteen programs for twelve free slots: four go in now, eight with the sorting install, and
    // the last one is turned away.
    for (int i = 0; i < 13; ++i)
        fresh << libraryProgram(QStringLiteral("New %1").arg(i, 2, 10, QLatin1Char('0')), 900 + i, 2);
    sim.clearReceivedLines();
    dev->RunAddPrograms(fresh.mid(0, 4), QStringLiteral("AddWifi"), false);
    EXPECT_EQ(matching(sim.receivedLines(), QStringLiteral(":n")),
              (QStringList{":n01=New 00", ":n03=New 01", ":n04=New 02", ":n06=New 03"}));
    dev->RunAddPrograms(fresh.mid(4), QStringLiteral("AddWifi"), true);
    // The lines of both installs are still there, since nothing was cleared between them. Names,
    // page selects and clears are the commands that would change a slot.
    for (const QString& line : sim.receivedLines()) {
        for (int s = 16; s <= 30; ++s) {
            EXPECT_FALSE(line.startsWith(QStringLiteral(":n%1=").arg(s))) << qPrintable(line);
            EXPECT_FALSE(line.startsWith(QStringLiteral(":w18=%1,").arg(s))) << qPrintable(line);
            EXPECT_FALSE(line.startsWith(QStringLiteral(":w16=%1,").arg(s))) << qPrintable(line);
        }
    }
    EXPECT_EQ(sim.slot(20).name, QLatin1String("P20"));
    // Fifteen programs now fill slots 1 to 15. The unread slots behind them are not offered as
    // free.
    EXPECT_TRUE(dev->EmptySlots().isEmpty());
    EXPECT_TRUE(dev->debugLines.contains(QLatin1String("No free slots. Ignoring New 12 @kivVorel.AddPrograms")));
    // A sort moves only programs it knows, and clears none of the unread.
    sim.clearReceivedLines();
    dev->RunSortPrograms();
    EXPECT_TRUE(matching(sim.receivedLines(), QStringLiteral(":w16=")).isEmpty());
    EXPECT_EQ(sim.slot(20).name, QLatin1String("P20"));

    // A new read fills the list.
    dev->clearRecords();
    dev->ReadAllSlots();
    const QList<VorelProgramPtr> again = dev->Programs();
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(again[i]->isUnread()) << "slot " << i + 1;
    EXPECT_EQ(again[19]->Name(), QLatin1String("P20"));
    EXPECT_EQ(again[19]->DatabaseIndex(), 320);
    // With the slots read, 16 to 30 become free except slot 20, whose program was there all the
    // time.
    EXPECT_EQ(dev->EmptySlots(), (QList<qint64>{16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
    EXPECT_TRUE(dev->reports().isEmpty());
}

TEST_F(SlotsOnSim, ASlotWhoseNameCannotBeReadIsUnread)
{
    sim.setSlot(3, deviceSlot(libraryProgram(QStringLiteral("Three"), 3, 2)));
    // Slots 1 and 2 take two lines each; slot 3's r25 is answered, its three
    // name reads get a reply that is no name echo.
    sim.setFault(VorelSimulator::Fault::RunTogether, 3, 5);
    dev->ReadAllSlots();
    const QList<VorelProgramPtr> table = dev->Programs();
    EXPECT_TRUE(table[2]->isUnread());
    // A wrong reply costs only this slot. Silence, in contrast, ends the whole read, because then
    // each further slot would cost its full timeouts.
    EXPECT_FALSE(table[3]->isUnread()); // the device answers the next slot
    EXPECT_EQ(dev->EmptySlots().mid(0, 3), (QList<qint64>{1, 2, 4}));
    const QList<Report> reports = dev->reports();
    ASSERT_GE(reports.size(), 2);
    // The failed name read is reported first, with its own number; the list of unread slots closes
    // the pass.
    EXPECT_EQ(reports[reports.size() - 2].number, -4);
    EXPECT_EQ(reports.last().message, QLatin1String("Slots not read from the device: 3"));
}

TEST_F(SlotsOnSim, InstallIntoAPartlyFilledDeviceWithoutSorting)
{
    QMap<int, VorelProgramPtr> installed;
    // Five gaps are left, with two of them side by side and one in the last slot.
    for (int s = 1; s <= 30; ++s)
        if (s != 3 && s != 9 && s != 10 && s != 20 && s != 30)
            installed.insert(s, libraryProgram(QStringLiteral("Installed %1").arg(s), 500 + s, 2));
    install(installed);
    QList<VorelProgramPtr> fresh;
    for (int i = 0; i < 8; ++i)
        fresh << libraryProgram(QStringLiteral("New %1").arg(i), 900 + i, 4);
    dev->RunAddPrograms(fresh, QStringLiteral("AddWifi"), false);

    // The steps count the five programs that find a slot, not the eight that were asked for, so
    // the progress still ends at 100.
    EXPECT_EQ(dev->progress(QStringLiteral("AddWifi")), (QList<double>{0, 20, 40, 60, 80, 100}));
    const QStringList names = matching(sim.receivedLines(), QStringLiteral(":n"));
    // The free slots are filled from the lowest up, in the order of the programs.
    EXPECT_EQ(names, (QStringList{":n03=New 0", ":n09=New 1", ":n10=New 2", ":n20=New 3", ":n30=New 4"}));
    EXPECT_TRUE(dev->debugLines.contains(QLatin1String("No free slots. Ignoring New 7 @kivVorel.AddPrograms")));
    EXPECT_TRUE(dev->EmptySlots().isEmpty());
    EXPECT_EQ(dev->Programs()[2]->Name(), QLatin1String("New 0"));
    EXPECT_NE(dev->Programs()[2], fresh[0]); // a copy went into the table
    // The caller's record keeps slot 0. A single write differs: there the record itself goes into
    // the table and takes the slot number.
    EXPECT_EQ(fresh[0]->Slot, 0);
    EXPECT_TRUE(matching(sim.receivedLines(), QStringLiteral(":w16=")).isEmpty());
}

TEST_F(SlotsOnSim, InstallWithSortingRepacksTheSlots)
{
    install({{1, libraryProgram(QStringLiteral("Alpha"), 11, 3)},
             {2, libraryProgram(QStringLiteral("beta"), 12, 3)},
             {7, libraryProgram(QStringLiteral("Delta"), 17, 1200)}});
    dev->RunAddPrograms({libraryProgram(QStringLiteral("Zeta"), 99, 5)}, QStringLiteral("LibraryVersion"), true);

    // Four programs take part and each is a step, even Alpha and beta, which are already in place
    // and are not written.
    EXPECT_EQ(dev->progress(QStringLiteral("LibraryVersion")), (QList<double>{0, 25, 50, 75, 100}));
    const QStringList lines = sim.receivedLines();
    // Upper and lower case are ignored: beta comes before Delta and Zeta. Delta moves from 7 to 3
    // and Zeta takes the next place.
    EXPECT_EQ(matching(lines, QStringLiteral(":n")), (QStringList{":n03=Delta", ":n04=Zeta"}));
    QStringList clears;
    for (int s = 30; s >= 5; --s)
        clears << QStringLiteral(":w16=%1,").arg(s);
    EXPECT_EQ(matching(lines, QStringLiteral(":w16=")), clears); // empty ones too
    EXPECT_EQ(deviceNames().mid(0, 7), (QStringList{"Alpha", "beta", "Delta", "Zeta", "Empty", "Empty", "Empty"}));
    // Delta's frequencies come from the library record, since they were rewritten to another slot.
    // 1200 of them and the index fill two pages.
    EXPECT_EQ(storedFrequencies(sim.slot(3)), *frequencies(1200));
    EXPECT_EQ(sim.slot(3).pages.size(), 2);
    EXPECT_TRUE(dev->reports().isEmpty());
}

TEST_F(SlotsOnSim, DeletingASetWithoutRepacking)
{
    QMap<int, VorelProgramPtr> five;
    for (int s = 1; s <= 5; ++s)
        five.insert(s, libraryProgram(QStringLiteral("P%1").arg(s), 40 + s, 2));
    install(five);
    // Without repacking the gaps stay, and the other programs are not touched.
    dev->RunClearPrograms({3, 1}, false);
    EXPECT_EQ(sim.receivedLines(), (QStringList{":w16=3,", ":w16=1,"}));
    // The first step counts as 0 and the last as 100, so two clears give just these two values.
    EXPECT_EQ(dev->progress(QStringLiteral("Sort")), (QList<double>{0, 100}));
    EXPECT_EQ(deviceNames().mid(0, 5), (QStringList{"Empty", "P2", "Empty", "P4", "P5"}));
    const QList<PostedUpdate> updates = dev->updates();
    EXPECT_EQ(updates.first().type, QLatin1String("Devicebusy"));
    EXPECT_EQ(updates[updates.size() - 2].type, QLatin1String("GetDeviceInfo"));
    EXPECT_FALSE(updates.last().value.toBool());

    // Deleting all: thirty clears from the top, occupied or not.
    dev->clearRecords();
    sim.clearReceivedLines();
    QList<qint64> all;
    for (qint64 s = 1; s <= 30; ++s)
        all << s;
    dev->RunClearPrograms(all, false);
    EXPECT_EQ(matching(sim.receivedLines(), QStringLiteral(":w16=")).size(), 30);
    // The numbers were passed in ascending order, yet the clearing starts at slot 30.
    EXPECT_EQ(sim.receivedLines().first(), QLatin1String(":w16=30,"));
    const QList<double> percent = dev->progress(QStringLiteral("Sort"));
    ASSERT_EQ(percent.size(), 30);
    // Thirty steps from 0 to 100 have 29 intervals, so the second value is 100/29 or about 3.45.
    EXPECT_NEAR(percent[1], 100.0 / 29, 1e-12);
    EXPECT_EQ(percent.last(), 100);
    EXPECT_EQ(dev->ActivePrograms().size(), 0);
}

TEST_F(SlotsOnSim, DeletingASetWithRepacking)
{
    // The start frequencies differ so that each list can be recognised in its new slot.
    const auto two = libraryProgram(QStringLiteral("Zulu"), 2, 3, 200);
    const auto four = libraryProgram(QStringLiteral("Alpha"), 4, 3, 400);
    const auto five = libraryProgram(QStringLiteral("Mike"), 5, 1001, 500);
    install({{1, libraryProgram(QStringLiteral("One"), 1, 3)},
             {2, two},
             {3, libraryProgram(QStringLiteral("Three"), 3, 3)},
             {4, four},
             {5, five}});
    dev->RunClearPrograms({3, 1}, true);

    EXPECT_EQ(dev->progress(QStringLiteral("Sort")), (QList<double>{0, 50, 100}));
    // Slot 2 is overwritten with Mike before Zulu is written to slot 3. That works only because
    // the programs are rewritten from their records and not copied from slot to slot on the
    // device.
    EXPECT_EQ(matching(sim.receivedLines(), QStringLiteral(":n")), (QStringList{":n01=Alpha", ":n02=Mike", ":n03=Zulu"}));
    // The deleted slots 1 and 3 need no clear, as a survivor is written over each. Only 4 and 5
    // are left over, and they are cleared from the top.
    EXPECT_EQ(matching(sim.receivedLines(), QStringLiteral(":w16=")), (QStringList{":w16=5,", ":w16=4,"}));
    EXPECT_EQ(deviceNames().mid(0, 6), (QStringList{"Alpha", "Mike", "Zulu", "Empty", "Empty", "Empty"}));
    EXPECT_EQ(storedFrequencies(sim.slot(1)), *four->Frequencies());
    EXPECT_EQ(storedFrequencies(sim.slot(2)), *five->Frequencies());
    EXPECT_EQ(storedFrequencies(sim.slot(3)), *two->Frequencies());

    // Read back, the device holds exactly the survivors with their indexes.
    dev->ReadAllSlots();
    QList<qint64> indexes;
    for (const VorelProgramPtr& p : dev->ActivePrograms())
        indexes << p->DatabaseIndex();
    // Slot order after the sort by name: Alpha has 4, Mike 5 and Zulu 2.
    EXPECT_EQ(indexes, (QList<qint64>{4, 5, 2}));
}

TEST_F(SlotsOnSim, SortingFollowsTheDisplayNames)
{
    // Progress is the position in the sorted list, from 0 to 100, and is posted only for a program
    // that is written. In "three shuffled" Gamma is already in slot 3, so its 100 is missing; in
    // "gaps" A stays and its 0 is missing. A single program counts as 100 at once, as there is no
    // interval to divide.
    const struct {
        const char* name;
        QMap<int, QString> before;
        QStringList names;  // name writes, in order
        QStringList clears; // clear commands, in order
        QList<double> progress;
        QStringList after; // slots 1 to 6
    } cases[] = {
        {"already in order", {{1, "A"}, {2, "B"}}, {}, {}, {}, {"A", "B", "Empty", "Empty", "Empty", "Empty"}},
        {"three shuffled",
         {{1, "Beta"}, {2, "alpha"}, {3, "Gamma"}},
         {":n01=alpha", ":n02=Beta"},
         {},
         {0, 50},
         {"alpha", "Beta", "Gamma", "Empty", "Empty", "Empty"}},
        {"gaps",
         {{1, "A"}, {4, "B"}, {5, "C"}},
         {":n02=B", ":n03=C"},
         {":w16=5,", ":w16=4,"},
         {50, 100},
         {"A", "B", "C", "Empty", "Empty", "Empty"}},
        {"one in slot 7", {{7, "Solo"}}, {":n01=Solo"}, {":w16=7,"}, {100}, {"Solo", "Empty", "Empty", "Empty", "Empty", "Empty"}},
        {"none", {}, {}, {}, {}, {"Empty", "Empty", "Empty", "Empty", "Empty", "Empty"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<int, VorelProgramPtr> programs;
        for (auto it = c.before.begin(); it != c.before.end(); ++it)
            programs.insert(it.key(), libraryProgram(it.value(), 100 + it.key(), 3, 10.0 * it.key()));
        install(programs);
        dev->RunSortPrograms();
        EXPECT_EQ(matching(sim.receivedLines(), QStringLiteral(":n")), c.names);
        // Just the slots that were occupied and are no longer needed are cleared, highest first.
        // An install with sorting clears all the way from 30 instead.
        EXPECT_EQ(matching(sim.receivedLines(), QStringLiteral(":w16=")), c.clears);
        EXPECT_EQ(dev->progress(QStringLiteral("Sort")), c.progress);
        EXPECT_EQ(deviceNames().mid(0, 6), c.after);
        EXPECT_EQ(dev->updatesOf(QStringLiteral("GetDeviceInfo")).size(), 1);
        // A plain sort posts no busy updates, unlike installing and deleting a set.
        EXPECT_TRUE(dev->updatesOf(QStringLiteral("Devicebusy")).isEmpty());
        EXPECT_TRUE(dev->reports().isEmpty());
        if (c.names.isEmpty() && !c.before.isEmpty()) {
            // The position in this message counts from 0, so "Program 1" is the one in slot 2.
            EXPECT_TRUE(dev->debugLines.contains(QLatin1String("Program 1: B is at right place")));
        }
    }

    // With the port closed the slot read changes nothing and posts nothing.
    dev->clearRecords();
    dev->serial.close();
    dev->ReadAllSlots();
    EXPECT_TRUE(dev->updates().isEmpty());
}

TEST_F(SlotsOnSim, AnUnmatchedDeviceProgramSurvivesEveryRepack)
{
    // Slot 2 holds a program the library does not know: the record read from
    // the device has no frequencies to rewrite it from.
    const auto gamma = libraryProgram(QStringLiteral("Gamma"), 30, 4, 300);
    // By name Stranger would come after Gamma, so its place in slot 2 is not a result of the sort.
    // With 1500 frequencies it also covers two pages.
    const auto stranger = libraryProgram(QStringLiteral("Stranger"), 999, 1500, 700);
    const auto alpha = libraryProgram(QStringLiteral("Alpha"), 10, 4, 100);
    const auto beta = libraryProgram(QStringLiteral("Beta"), 20, 4, 200);
    const auto check = [&](const char* pass) {
        SCOPED_TRACE(pass);
        const VorelSimulator::Slot kept = sim.slot(2);
        EXPECT_EQ(kept.name, QLatin1String("Stranger"));
        EXPECT_EQ(storedFrequencies(kept), *stranger->Frequencies());
        // The raw pages are compared as well, because the helper above leaves out the index entry.
        EXPECT_EQ(kept.pages, deviceSlot(stranger).pages);
        // The right content at the end is not enough: a clear or a rewrite with the same content
        // must not have happened either.
        for (const QString& line : sim.receivedLines()) {
            EXPECT_FALSE(line.startsWith(QLatin1String(":n02=")) || line.startsWith(QLatin1String(":w16=2,"))
                         || line.startsWith(QLatin1String(":w25=2,")) || line.startsWith(QLatin1String(":w18=2,")))
                << line.toStdString();
        }
        EXPECT_EQ(dev->Programs()[1]->Name(), QLatin1String("Stranger"));
    };

    install({{1, gamma}, {2, stranger}, {4, alpha}}, {999});
    dev->RunSortPrograms();
    check("sort");
    // The sorted programs flow around the fixed slot: Alpha goes to 1, slot 2 is skipped, Gamma
    // goes to 3, and slot 4 is cleared.
    EXPECT_EQ(deviceNames().mid(0, 4), (QStringList{"Alpha", "Stranger", "Gamma", "Empty"}));

    install({{1, gamma}, {2, stranger}, {4, alpha}}, {999});
    dev->RunAddPrograms({beta}, QStringLiteral("AddWifi"), true);
    check("install with sorting");
    EXPECT_EQ(deviceNames().mid(0, 5), (QStringList{"Alpha", "Stranger", "Beta", "Gamma", "Empty"}));
    // The starting 0 and one step for each of the three movable programs; Stranger is not counted.
    EXPECT_EQ(dev->progress(QStringLiteral("AddWifi")).size(), 4);

    install({{1, gamma}, {2, stranger}, {4, alpha}, {6, beta}}, {999});
    dev->RunClearPrograms({4}, true);
    check("delete with sorting");
    // Alpha was deleted from slot 4, so Beta moves from 6 to 1 and Gamma from 1 to 3, again
    // passing over slot 2.
    EXPECT_EQ(deviceNames().mid(0, 6), (QStringList{"Beta", "Stranger", "Gamma", "Empty", "Empty", "Empty"}));
}

TEST_F(SlotsOnSim, ASwitchedOffDeviceInTheMiddleOfAWriteWaitsForRetry)
{
    dev->ReadAllSlots();
    dev->clearRecords();
    sim.clearReceivedLines();
    // The name goes through; then the device reports itself switched off.
    sim.setFault(VorelSimulator::Fault::SwitchedOff, -1, 1);
    const auto p = libraryProgram(QStringLiteral("Kept"), 8, 3);
    // The write blocks until Retry or a stop, so it runs on its own thread while this one plays
    // the user.
    std::thread worker([&] { dev->RunWriteProgram(p, 6); });

    // Three tries 40 ms apart, then the device is announced as off and the
    // worker waits: nothing more is sent.
    ASSERT_TRUE(sim.waitForLines(4, 5s));
    // The fourth line can arrive before the worker has given up on it and posted the update, so
    // this polls for about a second.
    for (int i = 0; i < 500 && dev->updatesOf(QStringLiteral("DeviceBlocked")).isEmpty(); ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(dev->updatesOf(QStringLiteral("DeviceBlocked")).size(), 1);
    EXPECT_EQ(dev->updatesOf(QStringLiteral("DeviceBlocked"))[0].value.toString(),
              QLatin1String("kivVorel.SetProgramParameters"));
    EXPECT_FALSE(sim.waitForLines(5, 30ms));
    EXPECT_TRUE(dev->updatesOf(QStringLiteral("WriteProgram")).isEmpty());

    // Switched on again; the user chooses Retry.
    sim.setFault(VorelSimulator::Fault::None);
    // The fault must be lifted before Retry is given, or the repeated line would meet the
    // switched-off device again.
    dev->retry = true;
    worker.join();
    const QStringList lines = sim.receivedLines();
    // Retry resumes with the step that failed, not with the name: one name line, four parameter
    // lines, a page select and the page.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.mid(1, 4), QStringList(4, QStringLiteral(":w25=6,0,8,3,7834,")));
    EXPECT_EQ(dev->updatesOf(QStringLiteral("WriteProgram")).size(), 1);
    EXPECT_EQ(dev->Programs()[5], p);
    EXPECT_EQ(sim.slot(6).frequencyCount, 3);

    // Stopped while waiting instead: the write ends, nothing is recorded.
    dev->clearRecords();
    sim.setFault(VorelSimulator::Fault::SwitchedOff, -1, 1);
    // The stop is set from inside the announcement, so this write needs no second thread and
    // returns by itself.
    dev->onDeviceBlocked = [&](const QString&) { dev->stop = true; };
    const auto q = libraryProgram(QStringLiteral("Dropped"), 9, 3);
    dev->RunWriteProgram(q, 7);
    EXPECT_TRUE(dev->updatesOf(QStringLiteral("WriteProgram")).isEmpty());
    EXPECT_NE(dev->Programs()[6], q);
}

TEST_F(SlotsOnSim, AWriteStepThatTimesOutIsAFailure)
{
    install({{2, libraryProgram(QStringLiteral("Old"), 2, 3)}});
    const VorelProgramPtr old = dev->Programs()[1];
    ManualClock replies;
    dev->replyClock = &replies;
    // The page line gets no answer, three times.
    sim.setFault(VorelSimulator::Fault::Silence, 3, 3);
    const auto p = libraryProgram(QStringLiteral("New"), 3, 3);
    dev->RunWriteProgram(p, 2);

    // Three tries of one line count as one timeout.
    EXPECT_EQ(dev->timeouts, 1);
    EXPECT_TRUE(dev->updatesOf(QStringLiteral("WriteProgram")).isEmpty());
    // The table entry and the program's slot number change only after the last page went through,
    // so a partial write leaves both as they were.
    EXPECT_EQ(dev->Programs()[1], old);
    EXPECT_EQ(p->Slot, 0);
    const QList<Report> reports = dev->reports();
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().number, -23);
    EXPECT_EQ(reports.last().message, QLatin1String("Program New was not written completely to slot 2"));
    EXPECT_EQ(reports.last().where, QLatin1String("kivVorel.WriteProgram"));
}

TEST_F(SlotsOnSim, PassesStayBusyToTheirEndAndABusyDeviceSaysSo)
{
    dev->ReadAllSlots();
    dev->clearRecords();
    ManualClock replies;
    dev->replyClock = &replies;
    // Only the three tries of this page select go unanswered; the second program finds a device
    // that replies.
    sim.setFault(VorelSimulator::Fault::Silence, 3, 2); // the first program's page select
    dev->RunAddPrograms({libraryProgram(QStringLiteral("A"), 1, 2), libraryProgram(QStringLiteral("B"), 2, 2)},
                     QStringLiteral("AddWifi"), false);
    bool busy = false;
    bool failed = false;
    // Replays the updates in order and tracks the busy state, so progress or a refresh after an
    // early release would be caught.
    for (const PostedUpdate& u : dev->updates()) {
        if (u.type == QLatin1String("Devicebusy"))
            busy = u.value.toBool();
        if (u.type == QLatin1String("Progress") || u.type == QLatin1String("WriteProgram")
            || u.type == QLatin1String("GetDeviceInfo")) {
            EXPECT_TRUE(busy) << u.type.toStdString();
        }
        failed = failed || u.type == QLatin1String("Timeout");
    }
    // Shows that the fault did hit the pass; otherwise the busy checks would prove nothing about a
    // failing write.
    EXPECT_TRUE(failed);
    EXPECT_FALSE(busy);
    // A failed write leaves its slot free: the next program goes there.
    EXPECT_EQ(dev->Programs()[0]->Name(), QLatin1String("B"));

    // Busy at the start: nothing is sent, and the user is told.
    dev->clearRecords();
    sim.clearReceivedLines();
    dev->busy = true;
    dev->RunAddPrograms({libraryProgram(QStringLiteral("C"), 3, 2)}, QStringLiteral("LibraryVersion"), false);
    EXPECT_TRUE(sim.receivedLines().isEmpty());
    // The busy state belongs to another operation. The refused install must not end it, which is
    // why its report leaves the flag alone.
    EXPECT_TRUE(dev->busy);
    ASSERT_EQ(dev->reports().size(), 1);
    EXPECT_EQ(dev->reports()[0].number, -24);
    EXPECT_FALSE(dev->reports()[0].clearedBusy);
}

TEST_F(SlotsOnSim, QueuedCommandsRunThroughTheDispatcher)
{
    dev->onMainThread = true;
    dev->GetProgramDetails();
    const auto p = libraryProgram(QStringLiteral("Queued"), 31, 3);
    dev->WriteProgram(p, 9);
    dev->AddPrograms({libraryProgram(QStringLiteral("Pack"), 32, 2)}, QStringLiteral("AddWifi"), false);
    dev->ClearPrograms({9}, false);
    // Four operations were called, yet not one line has gone to the device.
    EXPECT_TRUE(sim.receivedLines().isEmpty());
    dev->onMainThread = false;
    for (const DeviceCommand& command : dev->queued) {
        // A queued command can be of other kinds as well; get_if gives null for those, and only
        // slot commands may go to this dispatcher.
        const auto* slot = std::get_if<DeviceCommands::Slot>(&command);
        ASSERT_TRUE(slot) << DeviceCommandName(command).toStdString();
        dev->ProcessSlotCommand(*slot);
    }

    // The queue runs in order: the read finds the slots, the write fills 9, the install takes slot
    // 1 as the first free one, and the delete empties 9. The record still says 9 because the clear
    // replaced the table entry with a copy.
    EXPECT_EQ(p->Slot, 9);
    EXPECT_EQ(sim.slot(1).name, QLatin1String("Pack"));
    EXPECT_EQ(sim.slot(9).name, QLatin1String("Empty"));
    EXPECT_TRUE(dev->RetrievedPrograms());

    // A failing command is reported where the dispatcher runs it, and ends
    // the busy state.
    dev->clearRecords();
    // A null program makes the command fail inside the dispatcher, which has to catch the error
    // itself so that the worker goes on.
    dev->ProcessSlotCommand(DeviceCommands::WriteProgram{nullptr, 9});
    ASSERT_EQ(dev->reports().size(), 1);
    EXPECT_EQ(dev->reports()[0].where, QLatin1String("kivVorel.ProcessCommand"));
    EXPECT_FALSE(dev->busy);
}

} // namespace
