// Whole programs and sets of programs: writing one program with its
// frequency pages and library index, reading all 30 slots, installing a set,
// deleting a set and sorting the slots.
//
// Two rules keep the device's programs safe:
// - A program is recorded in the slot table (and announced with
//   "WriteProgram") only when every step of its write reached the device; a
//   step that failed is reported and the slot keeps its old record.
// - A re-pack never moves a device program whose frequencies the program
//   does not hold (a record read from the device that the library did not
//   fill): writing it elsewhere would lose its frequencies, and clearing its
//   old slot would lose it altogether. It stays in its slot, and the others
//   are packed around it. A program whose move failed keeps its old slot too.
// - A slot that could not be read is neither free nor moved: it may still
//   hold a program. A later successful read replaces its record.
#include "device/slots/VorelSlotSide.h"

#include "core/AppProperties.h"
#include "core/ExtensionModule.h"
#include "device/link/VorelException.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

QString location(const char* operation)
{
    return QStringLiteral("kivVorel.") + QLatin1String(operation);
}

// An entry of a re-pack: the copy to write and the slot it came from (0 for
// a program new to the device).
struct RepackEntry {
    VorelProgramPtr program;
    qint64 origin = 0;
};

// The slots the re-packed programs go to, in order: the lowest slots that no
// pinned program holds.
QList<qint64> targetSlots(qsizetype count, const QList<qint64>& pinned)
{
    QList<qint64> targets;
    for (qint64 slot = 1; slot <= VorelSlotSide::SlotCount && targets.size() < count; ++slot) {
        if (!pinned.contains(slot))
            targets.append(slot);
    }
    return targets;
}

// The library index travels as one entry of a frequency page. The format
// keeps at most 9 characters, so a long index would be rounded and read back
// as another program's; it is refused before anything is sent.
void checkIndexEntry(double entry)
{
    const QString text = VorelSlotSide::FrequencyToVorelNumber(entry);
    if (double(VorelSlotSide::vorelFrequencyToInteger(text)) != entry)
        throw InvalidArgumentException(
            QStringLiteral("Library index does not fit the device number's 9 characters: %1").arg(qint64(-entry)), -12);
}

bool holdsFrequencies(const VorelProgram& program)
{
    return program.Frequencies() != nullptr;
}

// A program a re-pack must leave where it is: one whose frequencies the
// program does not hold, or a slot that could not be read.
bool staysInPlace(const VorelProgram& program)
{
    return program.isUnread() || !holdsFrequencies(program);
}

} // namespace

// Marks a whole-set pass (or the slot read) that holds the busy flag from
// its start to its end.
class VorelSlotSide::PassScope {
public:
    explicit PassScope(VorelSlotSide& side) : mSide(side) { ++mSide.mPassDepth; }
    ~PassScope() { --mSide.mPassDepth; }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

private:
    VorelSlotSide& mSide;
};

bool VorelSlotSide::onThread(bool mainThread, const char* where) const
{
    if (OnMainThread() == mainThread)
        return true;
    qWarning("%s: called %s the main thread; ignored", where, mainThread ? "off" : "on");
    return false;
}

void VorelSlotSide::report(const RuntimeException& e, const QString& where)
{
    if (mPassDepth > 0)
        ReportOnly(e, where);
    else
        ReportAndClearBusy(e, where);
}

void VorelSlotSide::keepBusy()
{
    // The transport reports a failed exchange by the common handler, which
    // ends the busy state; a pass keeps it to its end.
    if (mPassDepth > 0 && !WorkerBusy())
        SetWorkerBusy(true);
}

void VorelSlotSide::postProgress(const QString& caption, double percent)
{
    PostUpdate(DeviceUpdates::Progress{caption, percent});
}

void VorelSlotSide::postSlotTable()
{
    PostUpdate(DeviceUpdates::GetDeviceInfo{Programs()});
}

QString VorelSlotSide::locale() const
{
    return AppProperties::UserLocale().identifier();
}

// --- One program ---------------------------------------------------------------

void VorelSlotSide::WriteProgram(const VorelProgramPtr& program, qint64 slot)
{
    if (!onThread(true, "kivVorel.WriteProgram"))
        return;
    QueueCommand(DeviceCommands::WriteProgram{program, slot});
}

void VorelSlotSide::RunWriteProgram(const VorelProgramPtr& program, qint64 slot)
{
    if (onThread(false, "kivVorel.RunWriteProgram"))
        writeProgram(program, slot);
}

bool VorelSlotSide::writeProgram(const VorelProgramPtr& program, qint64 slot)
{
    const QString where = location("WriteProgram");
    try {
        checkProgram(slot, false);
        if (!program)
            throw NilObjectException(QStringLiteral("No program to write into slot %1").arg(slot), -8);
        const QString name = program->Name();
        if (program->isEmpty())
            report(VorelException(QStringLiteral("isEmpty of program %1 is true").arg(name), -21), where);
        if (program->DatabaseIndex() <= 0)
            report(VorelException(QStringLiteral("DatabaseIndex of program %1 is wrong").arg(name), -22), where);
        if (!SlotPortOpen()) {
            // The connection is gone: nothing of this program goes out, and
            // it is said so rather than called half-written.
            report(VorelException(QStringLiteral("Program %1 was not sent to slot %2: the device is not connected")
                                      .arg(name)
                                      .arg(slot),
                                  -27),
                   where);
            return false;
        }
        const double index = -double(program->DatabaseIndex());
        const VorelProgram::FrequencyList list = program->Frequencies();
        if (list && !list->isEmpty())
            checkIndexEntry(index);
        PostDebugLog(QStringLiteral("Writing Program %1 to slot %2").arg(name).arg(slot), QString());

        bool complete = true;
        // False when the write must end at once: a step failed while the
        // worker is being stopped.
        const auto step = [&](bool ok) {
            if (!ok)
                complete = false;
            return ok || !StopRequested();
        };
        if (!step(SetProgramName(slot, program->FontSavvyName(locale()))))
            return false;
        if (!step(SetProgramParameters(slot, false, program->Dwell(), program->FrequencyCount(),
                                       program->Modulation())))
            return false;

        const QList<double> remaining = list ? *list : QList<double>();
        qsizetype next = 0;
        qint64 page = 0;
        bool indexPending = false;
        while (next < remaining.size()) {
            const qsizetype take = std::min<qsizetype>(PageSize, remaining.size() - next);
            QList<double> entries;
            entries.reserve(take + 1);
            for (qsizetype i = 0; i < take; ++i) {
                double value = remaining[next + i];
                while (std::isfinite(value) && value > HighestFrequency)
                    value /= 2;
                entries.append(value);
            }
            next += take;
            if (next == remaining.size()) {
                if (entries.size() < PageSize)
                    entries.append(index);
                else
                    indexPending = true;
            }
            if (!step(WriteToProgram(slot, page)))
                return false;
            if (!step(WriteFrequenciesPage(entries)))
                return false;
            ++page;
        }
        if (indexPending) {
            if (page <= 9) {
                const bool selected = WriteToProgram(slot, page);
                if (!step(selected))
                    return false;
                if (selected && !step(WriteFrequenciesPage({index})))
                    return false;
            } else {
                report(VorelException(QStringLiteral("no space left to save DBIndex of program %1").arg(name), -10),
                       where);
            }
        }
        if (!complete) {
            report(VorelException(QStringLiteral("Program %1 was not written completely to slot %2").arg(name).arg(slot),
                                  -23),
                   where);
            return false;
        }

        program->Slot = slot;
        storeProgram(slot, program);
        PostUpdate(DeviceUpdates::WriteProgram{program, slot});
        WorkerSafeSleep(100);
        WorkerSleep(20);
        return true;
    } catch (const RuntimeException& e) {
        report(e, where);
    }
    return false;
}

// --- Reading the slots ---------------------------------------------------------

void VorelSlotSide::ReadAllSlots()
{
    {
        std::lock_guard lock(mProgramsLock);
        if (mPrograms.isEmpty())
            mPrograms = QList<VorelProgramPtr>(SlotCount);
    }
    if (!SlotPortOpen())
        return;
    PassScope pass(*this);
    SetWorkerBusy(true);
    // A slot that could not be read is kept as unread, never as empty: an
    // install would otherwise write over a program that is still there.
    // Once the device stops answering, the slots after it are not asked.
    QList<qint64> unread;
    bool silent = false;
    for (qint64 slot = 1; slot <= SlotCount; ++slot) {
        QString name;
        bool empty = false;
        qint64 dwell = 0, count = 0, runtime = 0, index = 0;
        double modulation = 0.0;
        SlotRead outcome = SlotRead::Silent;
        if (!silent && !StopRequested())
            outcome = readFullProgramParameters(slot, name, empty, dwell, count, modulation, runtime, index);
        const VorelProgramPtr record =
            VorelProgram::Create(name, QString(), dwell, nullptr, false, false, -1, modulation, -1);
        record->SetFrequencyCount(count);
        record->SetisEmpty(empty);
        record->SetRuntimeInHours(runtime);
        if (index > 0)
            record->SetDatabaseIndex(index);
        if (outcome == SlotRead::Incomplete) {
            record->SetIncomplete(true);
            PostLog(QStringLiteral("Slot %1 holds an incomplete program (%2): its frequencies were not all written")
                        .arg(slot)
                        .arg(name),
                    3);
        } else if (outcome != SlotRead::Read) {
            record->SetUnread(true);
            unread.append(slot);
            silent = silent || outcome == SlotRead::Silent;
        }
        storeProgram(slot, record);
        keepBusy();
        postProgress(QStringLiteral("GetDeviceInfo"), double(slot) * (100.0 / 30.0));
    }
    if (!unread.isEmpty()) {
        QStringList numbers;
        for (qint64 slot : unread)
            numbers.append(QString::number(slot));
        ReportOnly(VorelException(QStringLiteral("Slots not read from the device: ") + numbers.join(QStringLiteral(", ")),
                                  -26),
                   location("ReadAllSlots"));
    }
    postSlotTable();
    mRetrievedPrograms = true;
    SetWorkerBusy(false);
}

// --- Re-packing ----------------------------------------------------------------

struct VorelSlotSide::Repack {
    QList<RepackEntry> entries; // in the order they are to stand
    QList<qint64> pinned;       // slots whose program stays where it is
    bool inPlaceNeedsIndex = true;
    // Called after each entry with its position and whether it was written.
    std::function<void(qsizetype position, bool written)> progress;
    // Debug line numbering of "is at right place": from 0 or from 1.
    int firstNumber = 0;
    // Clear only slots whose record is not marked empty (else every slot).
    bool clearOnlyUnmarked = true;
    // The names of the programs new to the device that were not written.
    QStringList notWritten;
};

void VorelSlotSide::repack(Repack& plan)
{
    const QList<qint64> targets = targetSlots(plan.entries.size(), plan.pinned);
    QList<qint64> keep = plan.pinned;
    for (qsizetype j = 0; j < plan.entries.size(); ++j) {
        const RepackEntry& entry = plan.entries[j];
        const qint64 target = targets.value(j);
        if (target == 0)
            throw VorelException(QStringLiteral("No free slot left for program %1").arg(entry.program->Name()), -25);
        keep.append(target);
        bool inPlace = entry.program->Slot == target;
        if (inPlace && plan.inPlaceNeedsIndex) {
            const auto records = LockSlotRecords();
            const VorelProgramPtr there = mPrograms.value(target - 1);
            inPlace = there && there->DatabaseIndex() == entry.program->DatabaseIndex();
        }
        if (inPlace) {
            PostDebugLog(QStringLiteral("Program %1: %2 is at right place")
                             .arg(j + plan.firstNumber)
                             .arg(entry.program->Name()),
                         QString());
        } else if (!writeProgram(entry.program, target)) {
            if (entry.origin > 0)
                keep.append(entry.origin); // the program is still only there
            else
                plan.notWritten.append(entry.program->Name());
        }
        keepBusy();
        if (plan.progress)
            plan.progress(j, !inPlace);
    }
    for (qint64 slot = SlotCount; slot >= 1; --slot) {
        if (keep.contains(slot))
            continue;
        if (plan.clearOnlyUnmarked && recordOfSlot(slot)->isEmpty())
            continue;
        clearProgram(slot);
        keepBusy();
    }
}

void VorelSlotSide::SortPrograms(bool queueOnly)
{
    if (!queueOnly && !onThread(true, "kivVorel.SortPrograms"))
        return;
    QueueCommand(DeviceCommands::Sort{});
}

void VorelSlotSide::RunSortPrograms()
{
    if (!onThread(false, "kivVorel.RunSortPrograms"))
        return;
    try {
        PostDebugLog(QStringLiteral("Active progs"), QString());
        Repack plan;
        const QList<VorelProgramPtr> table = Programs();
        auto records = LockSlotRecords(); // the main thread may be completing them
        int i = 0;
        for (qsizetype s = 0; s < table.size(); ++s) {
            const VorelProgramPtr& p = table[s];
            if (!p || p->isFreeSlot())
                continue;
            PostDebugLog(QStringLiteral("%1 %2 (%3)").arg(i++).arg(p->Name()).arg(p->Slot), QString());
            if (staysInPlace(*p))
                plan.pinned.append(s + 1);
            else
                plan.entries.append({p->Clone(), s + 1});
        }
        records.unlock();
        std::stable_sort(plan.entries.begin(), plan.entries.end(), [](const RepackEntry& a, const RepackEntry& b) {
            return VorelProgram::DisplayNameSorter(*a.program, *b.program) < 0;
        });
        PostDebugLog(QStringLiteral("Sorted progs"), QString());
        const qsizetype n = plan.entries.size();
        plan.inPlaceNeedsIndex = false;
        plan.progress = [this, n](qsizetype j, bool written) {
            if (written)
                postProgress(QStringLiteral("Sort"), n == 1 ? 100.0 : 100.0 / double(n - 1) * double(j));
        };
        repack(plan);
        postSlotTable();
    } catch (const RuntimeException& e) {
        ReportAndClearBusy(e, location("SortPrograms"));
    }
}

void VorelSlotSide::AddPrograms(const QList<VorelProgramPtr>& programs, const QString& caption, bool sort)
{
    if (!onThread(true, "kivVorel.AddPrograms"))
        return;
    QueueCommand(DeviceCommands::AddWifi{programs, caption, sort});
}

void VorelSlotSide::RunAddPrograms(const QList<VorelProgramPtr>& programs, const QString& caption, bool sort)
{
    const QString where = location("AddPrograms");
    if (!onThread(false, "kivVorel.RunAddPrograms"))
        return;
    if (WorkerBusy()) {
        // Say so: the user's request would otherwise vanish without a trace.
        ReportOnly(VorelException(QStringLiteral("The device is busy; \"%1\" was not carried out").arg(caption), -24),
                   where);
        return;
    }
    PassScope pass(*this);
    SetWorkerBusy(true);
    try {
        postProgress(caption, 0);
        PostDebugLog(QStringLiteral("Installed Progs"), QString());
        Repack plan;
        qsizetype installed = 0;
        const QList<VorelProgramPtr> table = Programs();
        auto records = LockSlotRecords(); // the main thread may be completing them
        for (qsizetype s = 0; s < table.size(); ++s) {
            const VorelProgramPtr& p = table[s];
            if (!p || p->isFreeSlot())
                continue;
            PostDebugLog(QStringLiteral("%1 %2").arg(p->Name()).arg(p->Slot), QString());
            if (!sort)
                ++installed;
            else if (staysInPlace(*p))
                plan.pinned.append(s + 1);
            else
                plan.entries.append({p->Clone(), s + 1});
        }
        records.unlock();
        const qsizetype capacity = SlotCount - installed - plan.pinned.size();
        for (const VorelProgramPtr& p : programs) {
            if (!p)
                throw NilObjectException(QStringLiteral("A program of the set is missing"), -8);
            if (plan.entries.size() < capacity)
                plan.entries.append({p->Clone(), 0});
            else
                PostDebugLog(QStringLiteral("No free slots. Ignoring %1").arg(p->Name()), where);
        }
        const qsizetype n = plan.entries.size();
        if (sort) {
            PostDebugLog(QStringLiteral("Sorting"), where);
            const bool byName = ExtensionModule::UsesNonLatinCharacters(locale());
            std::stable_sort(plan.entries.begin(), plan.entries.end(),
                             [byName](const RepackEntry& a, const RepackEntry& b) {
                                 return (byName ? VorelProgram::AlphabeticSorter(*a.program, *b.program)
                                                : VorelProgram::DisplayNameSorter(*a.program, *b.program))
                                      < 0;
                             });
            plan.firstNumber = 1;
            plan.clearOnlyUnmarked = false;
            plan.progress = [&](qsizetype j, bool) { postProgress(caption, 100.0 / double(n) * double(j + 1)); };
            repack(plan);
        } else {
            for (qsizetype k = 1; k <= n; ++k) {
                const QList<qint64> free = EmptySlots();
                if (free.isEmpty())
                    throw VorelException(QStringLiteral("No free slot left for program %1")
                                             .arg(plan.entries[k - 1].program->Name()),
                                         -25);
                if (!writeProgram(plan.entries[k - 1].program, free.first()))
                    plan.notWritten.append(plan.entries[k - 1].program->Name());
                keepBusy();
                postProgress(caption, 100.0 / double(n) * double(k));
            }
        }
        postSlotTable();
        postNotLoaded(plan.notWritten);
        SetWorkerBusy(false);
    } catch (const RuntimeException& e) {
        ReportAndClearBusy(e, where);
        postProgress(caption, 100);
        SetWorkerBusy(false);
    }
}

void VorelSlotSide::postNotLoaded(const QStringList& names)
{
    if (!names.isEmpty())
        PostUpdate(DeviceUpdates::NotLoaded{names});
}

void VorelSlotSide::ClearPrograms(const QList<qint64>& slotNumbers, bool sort)
{
    if (!onThread(true, "kivVorel.ClearPrograms"))
        return;
    QueueCommand(DeviceCommands::DeletedFile{slotNumbers, sort});
}

void VorelSlotSide::RunClearPrograms(const QList<qint64>& slotNumbers, bool sort)
{
    const QString where = location("ClearPrograms");
    if (!onThread(false, "kivVorel.RunClearPrograms"))
        return;
    PassScope pass(*this);
    SetWorkerBusy(true);
    try {
        PostDebugLog(QStringLiteral("Active progs"), QString());
        Repack plan;
        const QList<VorelProgramPtr> table = Programs();
        auto records = LockSlotRecords(); // the main thread may be completing them
        if (table.isEmpty())
            throw NilObjectException(QStringLiteral("The slots have not been read from the device"), -7);
        for (qsizetype j = 0; j < table.size(); ++j) {
            const VorelProgramPtr& p = table[j];
            if (!p)
                throw NilObjectException(QStringLiteral("The slot table holds no record for slot %1").arg(j + 1), -7);
            if (!slotNumbers.isEmpty() && slotNumbers.contains(p->Slot)) {
                PostDebugLog(QStringLiteral("Will remove %1 %2 (%3)").arg(j).arg(p->Name()).arg(p->Slot), QString());
            } else if (!p->isFreeSlot()) {
                PostDebugLog(QStringLiteral("%1 %2 (%3)").arg(j).arg(p->Name()).arg(p->Slot), QString());
                if (sort && staysInPlace(*p))
                    plan.pinned.append(j + 1);
                else
                    plan.entries.append({p->Clone(), j + 1});
            }
        }
        records.unlock();
        if (sort) {
            std::stable_sort(plan.entries.begin(), plan.entries.end(), [](const RepackEntry& a, const RepackEntry& b) {
                return VorelProgram::DisplayNameSorter(*a.program, *b.program) < 0;
            });
            PostDebugLog(QStringLiteral("Sorted progs"), QString());
            const qsizetype m = plan.entries.size();
            plan.progress = [this, m](qsizetype j, bool) {
                postProgress(QStringLiteral("Sort"), m == 1 ? 100.0 : 100.0 / double(m - 1) * double(j));
            };
            repack(plan);
        } else {
            QList<qint64> ordered = slotNumbers;
            std::sort(ordered.begin(), ordered.end());
            const qsizetype l = ordered.size();
            for (qsizetype i = l - 1; i >= 0; --i) {
                clearProgram(ordered[i]);
                keepBusy();
                postProgress(QStringLiteral("Sort"), l == 1 ? 100.0 : 100.0 - 100.0 / double(l - 1) * double(i));
            }
        }
        postSlotTable();
        SetWorkerBusy(false);
    } catch (const RuntimeException& e) {
        ReportAndClearBusy(e, where);
        postProgress(QStringLiteral("Sort"), 100);
    }
}

// --- Dispatcher commands ---------------------------------------------------------

void VorelSlotSide::ProcessSlotCommand(const DeviceCommands::Slot& command)
{
    namespace C = DeviceCommands;
    try {
        std::visit(Overloaded{
                       [this](const C::AddWifi& c) { RunAddPrograms(c.programs, c.caption, c.sort); },
                       [this](const C::DeletedFile& c) { RunClearPrograms(c.slotNumbers, c.sort); },
                       [this](const C::GetDeviceInfo&) { ReadAllSlots(); },
                       [this](const C::Sort&) { RunSortPrograms(); },
                       [this](const C::WriteProgram& c) {
                           if (!c.program)
                               throw NilObjectException(QStringLiteral("No program to write"), -8);
                           c.program->Slot = c.slot;
                           RunWriteProgram(c.program, c.slot);
                           postSlotTable();
                       },
                   },
                   command);
    } catch (const RuntimeException& e) {
        ReportAndClearBusy(e, location("ProcessCommand"));
        SetWorkerBusy(false);
    }
}
