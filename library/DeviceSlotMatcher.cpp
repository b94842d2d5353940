/*
 * Completes the programs read from a device with what the library's table Programs holds for them.
 * CompleteSlots walks the slot table, numbers each record and passes the readable ones to
 * Complete, which finds the row through the prepared Lookups and copies its values into the
 * record. Runtime counters are either written at once, inside a transaction, or collected for
 * AddRuntimes to write afterwards. Corrections are gathered as notes for the caller to log, and
 * exceptions thrown while the slots are worked through come back as a failed Result.
 */
#include "library/DeviceSlotMatcher.h"

#include "library/FrequencyCipher.h"
#include "library/LibraryResult.h"

namespace {

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A RuntimeException carries its text as a QString; other exceptions offer only what(), which is
// read as UTF-8.
QString messageOf(const std::exception& e)
{
    const auto* runtime = dynamic_cast<const RuntimeException*>(&e);
    return runtime ? runtime->message() : QString::fromUtf8(e.what());
}

} // namespace

// The lookups of one event, prepared once and run for every slot.
class DeviceSlotMatcher::Lookups {
public:
    // The three selects must keep the same columns in the same order, because Complete reads the
    // first four by position whichever select found the row.
    explicit Lookups(SQLConnection& db)
        : mByIndex(db, QStringLiteral("Select ProgramDescription, DBIndex, isFavorite, OriginalName, AccumulatedRuntimes, "
                                      "Frequencies, ProgramName from Programs where DBIndex = :dbindex")),
          mByName(db, QStringLiteral("Select ProgramDescription, DBIndex, isFavorite, OriginalName, AccumulatedRuntimes, "
                                     "Frequencies, ProgramName  from Programs where ProgramName = :progname")),
          mByOriginalName(db, QStringLiteral("Select ProgramDescription, DBIndex, isFavorite, OriginalName, "
                                             "AccumulatedRuntimes, Frequencies, ProgramName   from Programs where "
                                             "OriginalName = :progname")),
          mRuntime(db, QStringLiteral("Update Programs set AccumulatedRuntimes = :Runtimes where DBIndex = :id"))
    {
    }

    // The library row of a device program; nullptr when none has it. The row
    // stays readable until the next Find.
    SQLCommand* Find(const VorelProgram& p)
    {
        // A later lookup runs only when the one before found no row, so a name is not consulted
        // while the index matches.
        mByIndex.SetParameters({{QStringLiteral("dbindex"), p.DatabaseIndex()}});
        if (mByIndex.Query())
            return &mByIndex;
        // Both name lookups use the placeholder progname, so one map serves the two.
        const QVariantMap name{{QStringLiteral("progname"), p.Name()}};
        mByName.SetParameters(name);
        if (mByName.Query())
            return &mByName;
        mByOriginalName.SetParameters(name);
        if (mByOriginalName.Query())
            return &mByOriginalName;
        return nullptr;
    }

    void StoreRuntime(qint64 index, qint64 total)
    {
        mRuntime.SetParameters({{QStringLiteral("Runtimes"), total}, {QStringLiteral("id"), index}});
        mRuntime.Execute();
    }

private:
    SQLCommand mByIndex, mByName, mByOriginalName, mRuntime;
};

DeviceSlotMatcher::DeviceSlotMatcher(SQLConnection& db, QHash<qint64, QString> localizedNames)
    : mDb(db), mLocalizedNames(std::move(localizedNames))
{
    // The lookup by index is the usual one: the library's opening makes its
    // index.
    mLookups = std::make_unique<Lookups>(mDb);
}

// Defined here because unique_ptr needs the complete type Lookups to delete it, and the header
// only declares that class.
DeviceSlotMatcher::~DeviceSlotMatcher() = default;

// Drops one trailing comma, then requires a number in each part: "1.5,20," gives 1.5 and 20, while
// "1,,2" throws because its middle part is empty. Empty text gives an empty list, not a null
// pointer. The error quotes at most 32 bytes of the offending part.
VorelProgram::FrequencyList DeviceSlotMatcher::ParseFrequencies(QByteArray text)
{
    if (text.endsWith(','))
        text.chop(1);
    auto list = std::make_shared<QList<double>>();
    if (text.isEmpty())
        return list;
    const QList<QByteArray> parts = text.split(',');
    list->reserve(parts.size());
    for (const QByteArray& part : parts) {
        bool ok = false;
        const double value = part.trimmed().toDouble(&ok);
        if (!ok)
            throw InvalidArgumentException(QStringLiteral("Not a frequency: \"%1\"").arg(QString::fromLatin1(part.left(32))), -1);
        list->append(value);
    }
    return list;
}

Result<DeviceSlotMatcher::Outcome>
DeviceSlotMatcher::CompleteSlots(const QList<VorelProgramPtr>& programs,
                                 const std::function<bool(const VorelProgramPtr&)>& addRuntime, QList<Note>* notesSoFar,
                                 std::vector<RuntimeAddition>* later)
{
    Outcome outcome;
    // Complete reads this member to choose between storing a runtime and collecting it. It is set
    // on each call, so a call without a list goes back to storing.
    mLater = later;
    // The event's runtime updates form one transaction, unless the caller
    // holds one open already or stores them later.
    const bool ownTransaction = !later && mDb.AutoCommit();
    if (ownTransaction)
        mDb.setAutoCommit(false);
    try {
        for (qsizetype i = 0; i < programs.size(); ++i) {
            const VorelProgramPtr& p = programs[i];
            // A null entry still uses up its position: the record at i = 4 is slot 5 whatever
            // comes before it.
            if (!p)
                continue;
            const qint64 slot = i + 1;
            p->Slot = slot;
            outcome.notes.append({QStringLiteral("Program %1 at slot %2: %3%4 Frequencies: %5 DB: %6")
                                      .arg(i)
                                      .arg(slot)
                                      .arg(p->Name(), p->isEmpty() ? QStringLiteral(" ** Empty **") : QString())
                                      .arg(p->FrequencyCount())
                                      .arg(p->DatabaseIndex()),
                                  QVLog::Debug});
            // Asked before the skips below, so the callback sees each non-null record, including
            // empty ones and those that are not matched. Without a callback no runtime is counted.
            const bool countRuntime = addRuntime && addRuntime(p);
            if (p->isEmptyByNameToo())
                continue;
            // The result is ignored on purpose of listing: a record without a library row still
            // goes into the list, as the device reported it.
            if (!p->isUnread() && !p->isIncomplete())
                Complete(*p, countRuntime, outcome.notes);
            outcome.listed.append(p);
        }
    } catch (const std::exception& e) {
        // The runtimes added before the failure stay added: they were
        // counted for their records, which are not counted again.
        if (ownTransaction) {
            // Switching automatic commit back on commits what was written so far. A second failure
            // here is dropped so that the first one reaches the caller.
            try {
                mDb.setAutoCommit(true);
            } catch (const std::exception&) {
                // the failure reported is the first one
            }
        }
        // A failed Result holds no Outcome, so this is the way the notes reach the caller in that
        // case.
        if (notesSoFar)
            *notesSoFar = outcome.notes;
        return FailureOf(e);
    }
    if (ownTransaction)
        mDb.setAutoCommit(true); // commits
    if (notesSoFar)
        *notesSoFar = outcome.notes;
    return outcome;
}

// Works in two stages: it first reads the row's values and deciphers the frequencies, and only
// then changes the record. A list that cannot be read therefore returns false with the record
// untouched.
bool DeviceSlotMatcher::Complete(VorelProgram& p, bool addRuntime, QList<Note>& notes)
{
    SQLCommand* found = mLookups->Find(p);
    if (!found)
        return false;
    const qint64 slot = p.Slot;
    const QString description = found->ColumnAt(0).StringValue();
    const qint64 rowIndex = found->ColumnAt(1).Int64Value();
    const bool favorite = found->ColumnAt(2).BooleanValue();
    const QString originalName = found->ColumnAt(3).StringValue();
    const QString rowName = found->Column(QStringLiteral("ProgramName")).StringValue();
    const qint64 runtimes = found->Column(QStringLiteral("AccumulatedRuntimes")).Int64Value();
    const VorelProgram::FrequencyList own = p.Frequencies();
    // A list the record already has is kept; the stored one is deciphered only when there is none
    // or it is empty.
    const bool needsFrequencies = !own || p.FrequencyCount() == 0;
    VorelProgram::FrequencyList frequencies;
    if (needsFrequencies) {
        const QByteArray stored = found->Column(QStringLiteral("Frequencies")).BytesValue();
        try {
            frequencies = ParseFrequencies(FrequencyCipher::DecryptFrequencies(stored));
        } catch (const std::exception& e) {
            notes.append({QStringLiteral("Frequencies for %1 at slot %2 could not be read from the library: %3")
                              .arg(p.Name())
                              .arg(slot)
                              .arg(messageOf(e)),
                          QVLog::Warning});
            return false;
        }
    }

    p.SetDescription(description);
    // The indices can differ when the row was found by name. Device index 12 with row index 40
    // becomes 40 with a note; device index 0 takes the row's index silently; a row index of 0 or
    // less does not replace a device index. This has to come before the localized name and the
    // runtime, which both use the record's index as it stands afterwards.
    const qint64 deviceIndex = p.DatabaseIndex();
    if (deviceIndex != 0 && rowIndex != deviceIndex && rowIndex > 0) {
        notes.append({QStringLiteral("DatabaseIndex for %1 at slot %2 incorrect: %3 <> %4")
                          .arg(p.Name())
                          .arg(slot)
                          .arg(deviceIndex)
                          .arg(rowIndex),
                      QVLog::Warning});
        p.SetDatabaseIndex(rowIndex);
    } else if (deviceIndex == 0) {
        p.SetDatabaseIndex(rowIndex);
    }
    // The comparison ignores case, so a name differing only in case keeps the device's spelling.
    // The note is built before SetName because it quotes the old name.
    if (!sameText(p.Name(), rowName)) {
        notes.append({QStringLiteral("Correcting name for %1 at slot %2 to %3").arg(p.Name()).arg(slot).arg(rowName),
                      QVLog::Warning});
        p.SetName(rowName);
    }
    // The row shows the library's name after every read, as after a write:
    // the device's own form of it (plain ASCII) is never the shown name.
    p.SetLocalizedName(mLocalizedNames.value(p.DatabaseIndex()));
    if (needsFrequencies) {
        notes.append({QStringLiteral("Loading frequencies for %1 at slot %2").arg(p.Name()).arg(slot), QVLog::Warning});
        p.Frequencies(frequencies);
    }
    p.SetFavorite(favorite);
    p.SetOriginalName(originalName);
    // A counter of 0 writes nothing. Direct storing adds to the total read with the row, so 120
    // held and 15 reported stores 135. When collecting, only the 15 is kept, because AddRuntimes
    // reads the total afresh.
    if (addRuntime && p.RuntimeInHours() > 0) {
        if (mLater)
            mLater->push_back({p.DatabaseIndex(), p.RuntimeInHours()});
        else
            mLookups->StoreRuntime(p.DatabaseIndex(), runtimes + p.RuntimeInHours());
    }
    return true;
}

// An empty list returns success before any transaction is begun.
Result<void> DeviceSlotMatcher::AddRuntimes(SQLConnection& db, const std::vector<RuntimeAddition>& additions)
{
    if (additions.empty())
        return {};
    return InTransaction(db, [&additions](SQLConnection& c) {
        SQLCommand current(c, QStringLiteral("Select AccumulatedRuntimes from Programs where DBIndex = :id"));
        SQLCommand store(c, QStringLiteral("Update Programs set AccumulatedRuntimes = :Runtimes where DBIndex = :id"));
        // The total is read anew for each addition, so two for the same row add up: 100 held with
        // 5 and then 3 stores 105, then 108. Reading all totals beforehand would lose the first of
        // them.
        for (const RuntimeAddition& addition : additions) {
            current.SetParameters({{QStringLiteral("id"), addition.dbIndex}});
            // Without a matching row the total counts as 0, and the update below then matches no
            // row either.
            const qint64 held = current.Query() ? current.ColumnAt(0).Int64Value() : 0;
            current.Reset();
            store.SetParameters({{QStringLiteral("Runtimes"), held + addition.hours}, {QStringLiteral("id"), addition.dbIndex}});
            store.Execute();
        }
    });
}
