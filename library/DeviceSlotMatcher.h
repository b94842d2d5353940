#pragma once
// The device's slots matched to the library: each program a read of the
// device reports (name, index, runtime counter; no frequencies) is looked up
// in the table Programs, first by its index, then by its name, then by the
// library's original name, and completed from the row found: description,
// corrected index, the library's name, the deciphered frequencies, the
// favourite mark, the original name; its runtime counter is added to the
// row's accumulated runtime.
//
// Plain inputs and outputs: records in, records completed in place and the
// log lines of what was corrected out. Runs on any thread that owns the
// connection; needs no window.
#include "core/QVLog.h"
#include "core/Result.h"
#include "core/VorelProgram.h"
#include "library/SQLConnection.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class DeviceSlotMatcher {
public:
    // A log line the caller writes (message and level; the location is the
    // caller's).
    struct Note {
        QString text;
        QVLog::LogLevel level;
    };
    struct Outcome {
        QList<Note> notes;
        // The records to list, in slot order: every slot that is not empty.
        QList<VorelProgramPtr> listed;
    };

    // localizedNames: the library's names in the user's language by library
    // index, where it has them; a matched record shows that name (else the
    // library's own), as the library's tiles do.
    explicit DeviceSlotMatcher(SQLConnection& db, QHash<qint64, QString> localizedNames = {});
    ~DeviceSlotMatcher();
    DeviceSlotMatcher(const DeviceSlotMatcher&) = delete;
    DeviceSlotMatcher& operator=(const DeviceSlotMatcher&) = delete;

    // A runtime counter to add to the accumulated runtime of the row with
    // that library index.
    struct RuntimeAddition {
        qint64 dbIndex = 0;
        qint64 hours = 0;
    };

    // One event's slot table (index = slot - 1; entries may be null): numbers
    // the records, completes the matched ones and adds the runtimes that
    // addRuntime allows, all runtime writes in one transaction. A slot that
    // could not be read or whose program is incomplete is listed but matched
    // to nothing. A failing statement ends the work: the failure comes back,
    // with the notes so far in `notes`; the runtimes added before it stay
    // added (their records count as counted).
    //
    // With `later`, nothing is written and no transaction is opened (the
    // look-ups only read): the runtimes to add are appended to `later`, in
    // slot order, for AddRuntimes.
    Result<Outcome> CompleteSlots(const QList<VorelProgramPtr>& programs,
                                           const std::function<bool(const VorelProgramPtr&)>& addRuntime,
                                           QList<Note>* notes = nullptr,
                                           std::vector<RuntimeAddition>* later = nullptr);
    // Adds each counter to its row's accumulated runtime as the row holds it
    // then (NULL counts as 0), in order, in one transaction.
    static Result<void> AddRuntimes(SQLConnection& db, const std::vector<RuntimeAddition>& additions);

    // One record: true when a library row was found (and the record
    // completed). A row whose frequencies cannot be deciphered leaves the
    // record as the device reported it (a note says why). Throws on a
    // failing statement.
    bool Complete(VorelProgram& p, bool addRuntime, QList<Note>& notes);

    // A deciphered frequency list: decimal numbers with a point, separated
    // by ",", perhaps with a trailing ",". Throws for a part that is no number.
    static VorelProgram::FrequencyList ParseFrequencies(QByteArray text);

private:
    class Lookups;
    SQLConnection& mDb;
    QHash<qint64, QString> mLocalizedNames;
    std::unique_ptr<Lookups> mLookups;
    std::vector<RuntimeAddition>* mLater = nullptr;
};
