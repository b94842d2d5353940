// The slot registers, one exchange each: reads of a slot's parameters, name,
// runtime counter, frequency page and library index, and the small writes
// that the program write, the clears and the device interface are made of.
//
// Reads make at most three tries, 40 ms apart, for replies that arrive but
// cannot be used. Writes look only for a switched-off device: three tries,
// 40 ms apart, then the user is asked to switch it on and the tries start
// again on a retry. A write whose exchange brought no reply at all (the
// transport gave up after its own tries) returns false.
#include "device/slots/VorelSlotSide.h"

#include "core/ExtensionModule.h"
#include "device/link/VorelException.h"

#include <cmath>
#include <functional>

namespace {

// Pads to at least two digits: slot 7 gives "07", while 123 stays "123", since the width is a
// minimum and cuts nothing off.
QString twoDigits(qint64 slot)
{
    return QStringLiteral("%1").arg(slot, 2, 10, QLatin1Char('0'));
}

// Splitting keeps empty fields, so a reply with nothing behind its command gives a list of one
// empty field, not an empty list. Callers therefore test the size or parse the fields.
QStringList fieldsOf(const QString& reply)
{
    return ExtensionModule::StripCommand(reply).split(QLatin1Char(','));
}

// A failed conversion also sets out to 0. A caller that has to keep an earlier value parses into a
// local first and copies it on success.
bool toInteger(const QString& text, qint64& out)
{
    bool ok = false;
    out = text.trimmed().toLongLong(&ok);
    return ok;
}

// The private readers pass the public method's name here, so a failure inside readProgramName is
// reported as GetProgramName.
QString location(const char* operation)
{
    return QStringLiteral("kivVorel.") + QLatin1String(operation);
}

} // namespace

// --- Reads -------------------------------------------------------------------

bool VorelSlotSide::readTries(const QString& where, qint64 slot, bool allowZero,
                              const std::function<bool(int attempt)>& attempt)
{
    // The slot check sits inside the try, so a RuntimeException it throws is reported like one
    // from an exchange. An attempt has three ways out: true ends the read, false asks for another
    // try, and an exception skips the remaining tries.
    try {
        checkProgram(slot, allowZero);
        for (int n = 1; n <= 3; ++n) {
            if (attempt(n))
                return true;
            // The pause also follows the third failed try, so three plain failures cost 120 ms
            // before false is returned.
            WorkerSafeSleep(40);
        }
    } catch (const RuntimeException& e) {
        report(e, where);
    }
    return false;
}

// Returns normally on tries 1 and 2, so the caller must still fail its own try afterwards; on try
// 3 it throws, which ends the loop. With "Parameter count < 4" and ": 2" the log reads "Parameter
// count < 4, retrying: 2" and the exception "Parameter count < 4: 2".
void VorelSlotSide::unusableReply(int attempt, const QString& what, const QString& detail, qint64 number)
{
    if (attempt == 3)
        throw VorelException(what + detail, number);
    PostLog(what + QStringLiteral(", retrying") + detail, 3);
}

// An empty list means that this try failed, through silence or through too few fields. A usable
// reply cannot be mistaken for it, because splitting yields at least one field.
QStringList VorelSlotSide::parameterFields(qint64 slot, const QString& where, int attempt, qsizetype minimum,
                                           bool* replied)
{
    const QString reply = WriteToSerialAndCheckVorelOff(QStringLiteral(":r25=%1,").arg(slot), where, false).trimmed();
    if (reply.isEmpty())
        return {};
    // Set but not cleared, so one reply in any of the tries is remembered even if later tries stay
    // silent.
    if (replied)
        *replied = true;
    const QStringList fields = fieldsOf(reply);
    if (fields.size() < minimum) {
        unusableReply(attempt, QStringLiteral("Parameter count < %1").arg(minimum), QStringLiteral(": %1").arg(fields.size()),
                      -3);
        return {};
    }
    return fields;
}

// Drops the outcome, so a caller of this form cannot tell a silent device from an unusable reply.
// Values that were not reached keep what the caller passed in.
void VorelSlotSide::GetFullProgramParameters(qint64 slot, QString& name, bool& empty, qint64& dwell, qint64& count,
                                             double& modulation, qint64& runtime, qint64& index)
{
    readFullProgramParameters(slot, name, empty, dwell, count, modulation, runtime, index);
}

// Reads in the order parameters, name, runtime, index, because each step decides whether the next
// is worth an exchange. Silent means no reply, Unusable a reply that settles nothing, Incomplete a
// program whose announced frequencies are not all there, and Read the rest, empty slots included.
VorelSlotSide::SlotRead VorelSlotSide::readFullProgramParameters(qint64 slot, QString& name, bool& empty,
                                                                 qint64& dwell, qint64& count, double& modulation,
                                                                 qint64& runtime, qint64& index)
{
    const QString where = location("GetFullProgramParameters");
    bool replied = false;
    // Starts as Unusable so that three tries with malformed parameters, which never reach an
    // assignment below, end with the right outcome.
    SlotRead outcome = SlotRead::Unusable;
    const bool done = readTries(where, slot, false, [&](int attempt) {
        const QStringList fields = parameterFields(slot, where, attempt, 4, &replied);
        if (fields.isEmpty())
            return false;
        // A field that is no number fails the try; values read stay stored.
        qint64 number = 0, flag = 0, value = 0;
        if (!toInteger(fields[0], number) || !toInteger(fields[1], flag))
            return false;
        empty = flag == 1;
        if (!toInteger(fields[2], value))
            return false;
        dwell = value;
        if (!toInteger(fields[3], value))
            return false;
        count = value;
        // Four fields are enough here; a reply without the fifth gets a modulation of 20000.0.
        // GetProgramParameters insists on five.
        modulation = fields.size() >= 5 ? vorelFrequencyToDouble(fields[4].trimmed()) : 20000.0;
        // Without a name echo the slot is unknown, not empty: the name read
        // has made its own tries, so this one ends here.
        NameRead nameRead = NameRead::Unusable;
        // This runs a complete read loop inside the current try. Returning false after it fails
        // would repeat it, up to nine name exchanges in place of three.
        name = readProgramName(slot, &nameRead);
        if (nameRead != NameRead::Answered) {
            // Silence on the name counts as Silent even though the parameters were answered.
            outcome = nameRead == NameRead::Silent ? SlotRead::Silent : SlotRead::Unusable;
            return true;
        }
        if (name.isEmpty() && !empty) {
            // The slot says it holds a program, but its name came back
            // empty: that is a name not read, not an empty slot.
            outcome = SlotRead::Unusable;
            return true;
        }
        outcome = SlotRead::Read;
        // An empty slot is a finished read: no runtime or index is requested, and both keep the
        // caller's values. The name "Empty" in any letter case counts as empty even when the flag
        // says otherwise, and the flag itself is left as read.
        if (name.isEmpty() || name.compare(QLatin1String("Empty"), Qt::CaseInsensitive) == 0 || empty)
            return true;
        runtime = GetProgramRuntime(slot);
        bool complete = true;
        // The index is stored directly behind the frequencies, so the count doubles as its
        // zero-based position: with 12 frequencies at 0 to 11, the index is entry 12.
        index = readProgramDBIndex(slot, count, &complete);
        if (!complete)
            outcome = SlotRead::Incomplete;
        PostLog(QStringLiteral("Retrieved DBIndex for %1: %2").arg(name).arg(index), 0);
        return true;
    });
    // Separates a device that sent no parameter reply at all from one whose replies were unusable.
    // An exception before the first reply also ends here.
    if (!done && !replied)
        return SlotRead::Silent;
    return outcome;
}

void VorelSlotSide::GetProgramParameters(qint64 slot, bool& empty, qint64& dwell, qint64& count, double& modulation)
{
    const QString where = location("GetProgramParameters");
    readTries(where, slot, false, [&](int attempt) {
        const QStringList fields = parameterFields(slot, where, attempt, 5);
        if (fields.isEmpty())
            return false;
        // Parsed into locals so that a bad number leaves the caller's values untouched. Unlike the
        // full read, a field that is no number throws and so ends the read without another try.
        qint64 number = 0, flag = 0, d = 0, c = 0;
        if (!toInteger(fields[0], number) || !toInteger(fields[1], flag) || !toInteger(fields[2], d)
            || !toInteger(fields[3], c))
            throw TypeMismatchException(QStringLiteral("Slot parameters are not numbers: ") + fields.join(QLatin1Char(',')), -3);
        // Any flag other than 0 counts as empty here, while the full read accepts just 1.
        empty = flag != 0;
        dwell = d;
        count = c;
        modulation = vorelFrequencyToDouble(fields[4].trimmed());
        return true;
    });
}

QString VorelSlotSide::GetProgramName(qint64 slot)
{
    return readProgramName(slot, nullptr);
}

// Slot 0 is let through to the check here, unlike in the other reads. The outcome pointer may be
// null. An empty result is ambiguous without it: Answered means that the device echoed the command
// but gave no name.
QString VorelSlotSide::readProgramName(qint64 slot, NameRead* outcome)
{
    const QString where = location("GetProgramName");
    // The same text is sent and expected back: slot 7 sends ":n07=?" and the reply has to begin
    // with ":n07=". This keeps a reply to another command or slot from being taken as the name.
    const QString head = QStringLiteral(":n") + twoDigits(slot) + QLatin1Char('=');
    QString name;
    bool echoed = false, replied = false;
    readTries(where, slot, true, [&](int attempt) {
        const QString reply = WriteToSerialAndCheckVorelOff(head + QLatin1Char('?'), where, false).trimmed();
        replied = replied || !reply.isEmpty();
        if (!reply.startsWith(head, Qt::CaseInsensitive)) {
            unusableReply(attempt, QStringLiteral("Program name included no command"), QString(), -4);
            return false;
        }
        echoed = true;
        QString value = ExtensionModule::StripCommand(reply);
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        if (eq >= 0)
            value = value.mid(eq + 1);
        // A blank name is tried again without a log entry or an exception. After three blank
        // echoes the name stays empty and the outcome is Answered.
        if (value.trimmed().isEmpty())
            return false;
        name = value;
        return true;
    });
    // An echo in any try outranks everything else, then any other reply; Silent needs all tries to
    // have been without one.
    if (outcome)
        *outcome = echoed ? NameRead::Answered : replied ? NameRead::Unusable : NameRead::Silent;
    return name;
}

// Returns 0 both for a runtime of zero and for a failed read; the failure shows in the report or
// log, if at all.
qint64 VorelSlotSide::GetProgramRuntime(qint64 slot)
{
    const QString where = location("GetProgramRuntime");
    qint64 runtime = 0;
    readTries(where, slot, false, [&](int attempt) {
        const QString reply =
            WriteToSerialAndCheckVorelOff(QStringLiteral(":r02=%1,").arg(slot), where, false).trimmed();
        // Silence is retried without a log entry, and three silent tries end in 0 without an
        // exception. A reply with fewer than two fields does throw on the third try.
        if (reply.isEmpty())
            return false;
        const QStringList fields = fieldsOf(reply);
        if (fields.size() < 2) {
            unusableReply(attempt, QStringLiteral("Program runtime not readable"), QString(), -5);
            return false;
        }
        return toInteger(fields[1], runtime);
    });
    return runtime;
}

QString VorelSlotSide::GetProgramFrequencies(qint64 slot)
{
    const QString where = location("GetProgramFrequencies");
    QString frequencies;
    readTries(where, slot, false, [&](int attempt) {
        const QString reply =
            WriteToSerialAndCheckVorelOff(QStringLiteral(":r19=") + twoDigits(slot) + QLatin1Char(','), where, false);
        // Each try overwrites the text, so the result is the last reply's list, still
        // comma-separated and undecoded, or empty after a failure.
        frequencies = ExtensionModule::StripCommand(reply.trimmed());
        if (frequencies.isEmpty())
            unusableReply(attempt, QStringLiteral("Program frequencies are empty"), QString(), -6);
        return !frequencies.isEmpty();
    });
    return frequencies;
}

// Passing null for the completeness flag also changes how an empty page is treated: it is retried
// and finally reported, where the full read accepts it as a page with no entries.
qint64 VorelSlotSide::GetProgramDBIndex(qint64 slot, qint64 frequencyCount)
{
    return readProgramDBIndex(slot, frequencyCount, nullptr);
}

// Returns 0 whenever no index is found, whether the page is too short, the entry has another form
// or the exchanges fail. It keeps its own loop because the page has to be selected before the
// tries begin.
qint64 VorelSlotSide::readProgramDBIndex(qint64 slot, qint64 frequencyCount, bool* complete)
{
    const QString where = location("GetProgramDBIndex");
    if (complete)
        *complete = true;
    try {
        checkProgram(slot, false);
        // The index is entry n of the slot's entry list: page n div 1000,
        // position n mod 1000.
        const qint64 page = frequencyCount >= 0 ? frequencyCount / PageSize
                                                : qint64(std::ceil(double(frequencyCount + 1) / PageSize)) - 1;
        // A count of 2500 gives page 2, position 500; 3000 gives page 3, position 0. Negative
        // counts round down, so -1 gives page -1, position 999.
        const qint64 position = frequencyCount - page * PageSize;
        PostLog(QStringLiteral("Setting to program %1 and page %2 for a Frequencycount of %3")
                    .arg(slot)
                    .arg(page)
                    .arg(frequencyCount),
                0);
        // A failed page selection ends the read here just when a stop was requested as well;
        // otherwise the tries below go ahead.
        if (!WriteToProgram(slot, page) && StopRequested())
            return 0;
        if (position < 0) {
            report(VorelException(QStringLiteral("FrequencyCount is negative: %1").arg(position), -11), where);
            return 0;
        }
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const QString reply =
                WriteToSerialAndCheckVorelOff(QStringLiteral(":r19=%1,").arg(page), where, false).trimmed();
            // Three replies without the echo leave the loop with log entries alone, and the method
            // returns 0 without an exception.
            if (!reply.startsWith(QLatin1String(":r19="), Qt::CaseInsensitive)) {
                PostLog(QStringLiteral("No valid response for getting frequencies, retrying"), 3);
                WorkerSafeSleep(40);
                continue;
            }
            const QString value = ExtensionModule::StripCommand(reply);
            if (value.isEmpty() && !complete) {
                unusableReply(attempt, QStringLiteral("Program frequencies are empty"), QString(), -6);
                WorkerSafeSleep(40);
                continue;
            }
            // The empty case is handled separately because splitting an empty text would give one
            // empty entry and count a blank page as holding one.
            const QStringList entries = value.isEmpty() ? QStringList() : value.split(QLatin1Char(','));
            // For 2500 frequencies, page 2 must hold at least 500 entries. For 2000, position is 0
            // and page 2 proves nothing, so page 1 is fetched and must hold 1000. A count of 0
            // leaves the flag true.
            if (complete && frequencyCount > 0) {
                // The frequencies the parameters announce end on this page,
                // or (a multiple of 1000) fill the page before it.
                *complete = position > 0 ? entries.size() >= position
                                         : pageEntryCount(slot, page - 1, where) >= PageSize;
            }
            // The entries were copied out before pageEntryCount ran, which matters because that
            // call selects the previous page on the device and does not switch back.
            if (position < entries.size()) {
                const QString entry = entries[position].trimmed();
                // An index entry is recognised by its leading "13" and decoded from what follows:
                // "1342" passes on "42". A bare "13" or any other start gives 0.
                if (entry.startsWith(QLatin1String("13")) && entry.size() > 2)
                    return vorelFrequencyToInteger(entry.mid(2));
            }
            return 0;
        }
    } catch (const RuntimeException& e) {
        report(e, where);
    }
    return 0;
}

qsizetype VorelSlotSide::pageEntryCount(qint64 slot, qint64 page, const QString& where)
{
    // Makes a single try. The -1 for an unreadable page is below PageSize, so the caller treats it
    // as not full.
    if (!WriteToProgram(slot, page))
        return -1;
    const QString reply = WriteToSerialAndCheckVorelOff(QStringLiteral(":r19=%1,").arg(page), where, false).trimmed();
    if (!reply.startsWith(QLatin1String(":r19="), Qt::CaseInsensitive))
        return -1;
    const QString value = ExtensionModule::StripCommand(reply);
    // Counts as the split in readProgramDBIndex does: two commas mean three entries, and an empty
    // page has none.
    return value.isEmpty() ? 0 : value.count(QLatin1Char(',')) + 1;
}

// --- Writes ------------------------------------------------------------------

bool VorelSlotSide::sendWrite(const QString& line, const QString& where, double offPause, double offSleep)
{
    // True means that some reply arrived, not that the device said "ok". The loop has no limit of
    // its own: each confirmed retry grants three new tries, and it ends on a reply, on silence,
    // when the wait returns false or on an exception.
    for (;;) {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const QString reply = WriteToSerialWithAck(line, ReplyTicks, false);
            if (!checkVorelOff(reply, where))
                return !reply.isEmpty();
            WorkerSafeSleep(offPause);
            if (offSleep > 0)
                WorkerSleep(offSleep);
        }
        // Still switched off: wait for the user, then try again.
        if (!WaitForDeviceRetry(where))
            return false;
    }
}

// Queues the clear and does no exchange itself. RunClearProgram, guarded with the opposite thread
// flag, carries it out; a call that fails the guard does nothing.
void VorelSlotSide::ClearProgram(qint64 slot)
{
    if (onThread(true, "kivVorel.ClearProgram"))
        QueueCommand(DeviceCommands::ClearDisplay{slot});
}

void VorelSlotSide::RunClearProgram(qint64 slot)
{
    if (onThread(false, "kivVorel.RunClearProgram"))
        clearProgram(slot);
}

// Slot 0 is let through to the check. True requires an "ok" in the reply; without it the stored
// record stays as it was and no update is posted, so the display keeps matching the last known
// state.
bool VorelSlotSide::clearProgram(qint64 slot)
{
    const QString where = location("ClearProgram");
    try {
        checkProgram(slot, true);
        const QString reply = WriteToSerialAndCheckVorelOff(QStringLiteral(":w16=%1,").arg(slot), where, false);
        if (!reply.contains(QLatin1String("ok"), Qt::CaseInsensitive))
            return false;
        // A cleared copy replaces the entry: the record itself may be in a
        // slot list the main thread is reading.
        const VorelProgramPtr record = recordOfSlot(slot);
        const VorelProgramPtr cleared = record->Clone();
        // The frequency count is carried over on purpose; the clear changes the empty flag, the
        // name and the database index.
        cleared->SetFrequencyCount(record->FrequencyCount());
        cleared->SetisEmpty(true);
        cleared->SetName(QStringLiteral("Empty"));
        cleared->SetDatabaseIndex(0);
        // Stored before the update is posted, so whoever handles the update finds the cleared
        // record.
        storeProgram(slot, cleared);
        PostUpdate(DeviceUpdates::ClearDisplay{slot});
        WorkerSafeSleep(40);
        return true;
    } catch (const RuntimeException& e) {
        report(e, where);
    }
    return false;
}

// The command without a slot stands for the runtimes, while ClearProgram queues the same type with
// one.
void VorelSlotSide::ClearProgramRuntimes()
{
    if (onThread(true, "kivVorel.ClearProgramRuntimes"))
        QueueCommand(DeviceCommands::ClearDisplay{});
}

void VorelSlotSide::RunClearProgramRuntimes()
{
    if (!onThread(false, "kivVorel.RunClearProgramRuntimes"))
        return;
    const QString where = location("ClearProgramRuntimes");
    try {
        // This is the register GetProgramRuntime reads, with 0 in place of the slot. A read with
        // slot 0 would send this very line, which is why that method passes false for allowZero.
        const QString reply = WriteToSerialAndCheckVorelOff(QStringLiteral(":r02=0,"), where, false);
        if (!reply.contains(QLatin1String("ok"), Qt::CaseInsensitive))
            WorkerSafeSleep(40);
    } catch (const RuntimeException& e) {
        report(e, where);
    }
}

// Each use defines one public method that checks the slot, sends the line and drops the result, so
// callers learn of a failure through the report alone. Line must be a string literal with one %1:
// LoadProgram(7) sends ":w14=7,". The method name is also turned into the report location.
#define VOREL_SLOT_WRITE(Operation, Line)                                                                        \
    void VorelSlotSide::Operation(qint64 slot)                                                                     \
    {                                                                                                              \
        const QString where = location(#Operation);                                                                \
        try {                                                                                                      \
            checkProgram(slot, false);                                                                             \
            sendWrite(QStringLiteral(Line).arg(slot), where, 40, 0);                                               \
        } catch (const RuntimeException& e) {                                                                      \
            report(e, where);                                                                                      \
        }                                                                                                          \
    }
VOREL_SLOT_WRITE(SetDefaultProgram, ":w13=%1,")
VOREL_SLOT_WRITE(LoadProgram, ":w14=%1,")
VOREL_SLOT_WRITE(SaveProgramToVRam, ":w15=%1,")
#undef VOREL_SLOT_WRITE

void VorelSlotSide::SetProgramIsEmpty(qint64 slot, bool empty)
{
    const QString where = location("SetProgramIsEmpty");
    try {
        checkProgram(slot, false);
        // The two pauses of 20 ms add up to the 40 ms the other writes wait in one piece. Slot 7
        // marked empty sends ":w17=7,1,".
        sendWrite(QStringLiteral(":w17=%1,%2,").arg(slot).arg(empty ? 1 : 0), where, 20, 20);
    } catch (const RuntimeException& e) {
        report(e, where);
    }
}

void VorelSlotSide::setNumberOfFrequencies(qint64 count)
{
    // The line names no slot, so there is none to check. Without a try block an exception goes on
    // to the caller, unlike in the slot writes; setDwell behaves the same way.
    sendWrite(QStringLiteral(":w10=%1").arg(count), location("setNumberOfFrequencies"), 40, 0);
}

void VorelSlotSide::setDwell(qint64 dwell)
{
    sendWrite(QStringLiteral(":w11=%1,").arg(dwell), location("setDwell"), 40, 0);
}

bool VorelSlotSide::SetProgramName(qint64 slot, const QString& name)
{
    const QString where = location("SetProgramName");
    try {
        checkProgram(slot, false);
        // The slot is padded as in readProgramName, so slot 3 is written and read back under the
        // same ":n03=" head.
        return sendWrite(QStringLiteral(":n") + twoDigits(slot) + QLatin1Char('=') + DeviceProgramName(name), where,
                         40, 0);
    } catch (const RuntimeException& e) {
        report(e, where);
    }
    return false;
}

bool VorelSlotSide::SetProgramParameters(qint64 slot, bool empty, qint64 dwell, qint64 count, double modulation)
{
    const QString where = location("SetProgramParameters");
    try {
        checkProgram(slot, false);
        // The fields follow the order in which the parameter reads expect them. Slot 7, not empty,
        // dwell 5 and count 12 start the line with ":w25=7,0,5,12,", and the encoded modulation
        // follows.
        const QString line = QStringLiteral(":w25=%1,%2,%3,%4,%5,")
                                 .arg(slot)
                                 .arg(empty ? 1 : 0)
                                 .arg(dwell)
                                 .arg(count)
                                 .arg(FrequencyToVorelNumber(modulation));
        return sendWrite(line, where, 40, 0);
    } catch (const RuntimeException& e) {
        report(e, where);
    }
    return false;
}

// Selects slot and page together, with pages counted from 0. It has to come before a page read,
// whose line carries the page but no slot.
bool VorelSlotSide::WriteToProgram(qint64 slot, qint64 page)
{
    const QString where = location("WriteToProgram");
    try {
        checkProgram(slot, false);
        return sendWrite(QStringLiteral(":w18=%1,%2,").arg(slot).arg(page), where, 40, 0);
    } catch (const RuntimeException& e) {
        report(e, where);
    }
    return false;
}

// The line holds values alone, neither slot nor page, so WriteToProgram has to choose the target
// first. The length is not checked against PageSize; splitting a long list is up to the caller.
bool VorelSlotSide::WriteFrequenciesPage(const QList<double>& values)
{
    QString line = QStringLiteral(":w19=");
    // An estimate that avoids regrowing: 6 covers the head and a lone comma, 10 each value with
    // its comma. Longer values still fit, as the string grows.
    line.reserve(6 + values.size() * 10);
    for (double value : values) {
        line += FrequencyToVorelNumber(value);
        line += QLatin1Char(',');
    }
    // Keeps the closing comma for an empty list, which is sent as ":w19=,".
    if (values.isEmpty())
        line += QLatin1Char(',');
    return sendWrite(line, location("WriteFrequenciesPage"), 40, 0);
}
