#pragma once
// The slot side of the device class kivVorel: the device's 30 program slots
// as the program keeps them (the slot table), the slot registers through
// which a program's name, parameters, frequency pages, runtime counter and
// library index are read and written, the device's number format, and the
// whole-set operations that write one program, install a set, delete a set
// and sort the slots.
//
// kivVorel derives from this class beside its serial base and answers the
// worker services below (the line transport, update posting, sleeping, the
// busy flag, the stop request, the command queue). Everything here that talks
// to the device runs on the device worker (the Run... operations); the main
// thread's entries only queue their device command.
//
// Updates posted: Progress, GetDeviceInfo (a copy of the slot table),
// WriteProgram, ClearDisplay (a slot), NotLoaded (programs a load did not
// write).
// Commands queued: the slot side's own (AddWifi, DeletedFile, WriteProgram,
// Sort, GetDeviceInfo) and ClearDisplay.
#include "device/link/DeviceCommand.h"
#include "device/link/DeviceUpdate.h"
#include "platform/RuntimeException.h"
#include "core/VorelProgram.h"

#include <QList>
#include <QStringList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <mutex>

class VorelSlotSide {
public:
    static constexpr qint64 SlotCount = 30;
    // Entries of one frequency page.
    static constexpr qint64 PageSize = 1000;
    // Frequencies above this are halved until they fit.
    static constexpr double HighestFrequency = 2000000.0;
    // The longest reply any command gets: a frequency page read (":r19=" and
    // 1000 entries of at most 9 characters, an index entry with its 2-digit
    // mark, each followed by ","). Names and registers are far shorter.
    static constexpr qsizetype LongestReplyLength = 8 + PageSize * (9 + 2 + 1);
    // The reply time-out the slot exchanges pass to the transport (3 s).
    static constexpr qint64 ReplyTicks = 180;

    VorelSlotSide() = default;
    virtual ~VorelSlotSide() = default;
    VorelSlotSide(const VorelSlotSide&) = delete;
    VorelSlotSide& operator=(const VorelSlotSide&) = delete;

    // --- Frequency number format (any thread, no state) ---------------------
    // Hertz to the device's text: mantissa and one exponent digit, in
    // millionths of a hertz, at most 9 characters; 0 is "06". Throws
    // InvalidArgumentException -12 above 4,294,967,295 Hz (and for NaN),
    // -13 when the exponent would pass 9 (large negative values).
    static QString FrequencyToVorelNumber(double hz);
    static double vorelFrequencyToDouble(const QString& text);
    // Whole hertz, fraction dropped.
    static qint64 vorelFrequencyToInteger(const QString& text);
    // The second encoder of the class; nothing in the program calls it.
    static QString ExponentFrequencyStrn(double hz);

    // A program name as it may travel in a name write: plain ASCII, printable,
    // without the protocol's delimiters (":", "=", ",") and not starting with
    // the name read's "?"; anything else is replaced by "_".
    static QString DeviceProgramName(const QString& name);

    // --- Slot table (either thread) -----------------------------------------
    // Throws VorelException -1 above 30, -2 below 1 (below 0 with allowZero).
    void checkProgram(qint64 slot, bool allowZero) const;
    QList<qint64> EmptySlots() const;
    QList<VorelProgramPtr> ActivePrograms() const;
    // A copy of the table: 30 entries (or none), index = slot - 1; an entry
    // may be null (slot not read yet). The records are the table's own.
    QList<VorelProgramPtr> Programs() const;
    QList<VorelProgramPtr> InstalledPrograms() const { return Programs(); }
    // The table's lock, held while records of the table are changed in
    // place: the main thread completes the records of a read under it, and
    // the worker takes the records it re-packs under it. The table's own
    // queries may be called while it is held.
    std::unique_lock<std::recursive_mutex> LockSlotRecords() const
    {
        return std::unique_lock<std::recursive_mutex>(mProgramsLock);
    }
    // Queues "GetDeviceInfo" on whichever thread it is called.
    void GetProgramDetails();
    bool RetrievedPrograms() const { return mRetrievedPrograms.load(); }
    void SetRetrievedPrograms(bool value) { mRetrievedPrograms.store(value); }
    // Worker set-up: 30 entries holding no record.
    void ResetSlotTable();
    // Device disconnected: no entries, RetrievedPrograms false.
    void ForgetSlotTable();

    // --- Slot register reads (worker) ---------------------------------------
    void GetFullProgramParameters(qint64 slot, QString& name, bool& empty, qint64& dwell, qint64& count,
                                  double& modulation, qint64& runtime, qint64& index);
    void GetProgramParameters(qint64 slot, bool& empty, qint64& dwell, qint64& count, double& modulation);
    QString GetProgramName(qint64 slot);
    qint64 GetProgramRuntime(qint64 slot);
    QString GetProgramFrequencies(qint64 slot);
    qint64 GetProgramDBIndex(qint64 slot, qint64 frequencyCount);

    // --- Slot register writes (worker, except the queueing branches) --------
    // Main thread: queue "ClearDisplay"; the worker's Run... clear.
    void ClearProgram(qint64 slot);
    void RunClearProgram(qint64 slot);
    void ClearProgramRuntimes();
    void RunClearProgramRuntimes();
    void SetDefaultProgram(qint64 slot);
    void LoadProgram(qint64 slot);
    void SaveProgramToVRam(qint64 slot);
    void SetProgramIsEmpty(qint64 slot, bool empty);
    void setNumberOfFrequencies(qint64 count);
    void setDwell(qint64 dwell);
    bool SetProgramName(qint64 slot, const QString& name);
    bool SetProgramParameters(qint64 slot, bool empty, qint64 dwell, qint64 count, double modulation);
    bool WriteToProgram(qint64 slot, qint64 page);
    bool WriteFrequenciesPage(const QList<double>& values);

    // --- Programs and sets ---------------------------------------------------
    // Each has a main-thread entry that queues its command and a worker
    // side (Run...) that carries it out; each checks its thread.
    void WriteProgram(const VorelProgramPtr& program, qint64 slot);
    void RunWriteProgram(const VorelProgramPtr& program, qint64 slot);
    void AddPrograms(const QList<VorelProgramPtr>& programs, const QString& caption, bool sort);
    void RunAddPrograms(const QList<VorelProgramPtr>& programs, const QString& caption, bool sort);
    void ClearPrograms(const QList<qint64>& slotNumbers, bool sort);
    void RunClearPrograms(const QList<qint64>& slotNumbers, bool sort);
    // Queues "Sort": on the main thread, or on any thread with queueOnly.
    void SortPrograms(bool queueOnly);
    void RunSortPrograms();
    // The worker side of "GetDeviceInfo": reads slots 1 to 30 into the table
    // and posts the table. Slots that could not be read get unread records
    // (reported once, -26); after a slot without any reply the rest are not
    // asked.
    void ReadAllSlots();

    // Runs a slot command (AddWifi, DeletedFile, Sort, WriteProgram,
    // GetDeviceInfo). Worker.
    void ProcessSlotCommand(const DeviceCommands::Slot& command);

protected:
    // --- Worker services the device class answers ---------------------------
    // The line transport: one command line out, the accepted reply back
    // ("" when the exchange failed; the transport has reported it).
    virtual QString WriteToSerialWithAck(const QString& command, qint64 timeoutTicks, bool noEcho) = 0;
    // The same, waiting for the user's retry while the device says it is
    // switched off; "" when the worker was stopped meanwhile.
    virtual QString WriteToSerialAndCheckVorelOff(const QString& command, const QString& where, bool noEcho) = 0;
    // True when the reply says the device is switched off or charging.
    virtual bool checkVorelOff(const QString& reply, const QString& where) = 0;
    // Announces a switched-off device ("DeviceBlocked" with where) and waits
    // for the user's retry (true) or the stop request (false).
    virtual bool WaitForDeviceRetry(const QString& where) = 0;

    // Posts an update to the main thread.
    virtual void PostUpdate(const DeviceUpdate& update) = 0;
    // A log line at a QVLog level (0 debug, 3 warning), posted.
    virtual void PostLog(const QString& text, qint64 level) = 0;
    // A debug line, only while the device object's debug flag is set.
    virtual void PostDebugLog(const QString& text, const QString& where) = 0;
    // Reports a failure and clears the busy flag.
    virtual void ReportAndClearBusy(const RuntimeException& e, const QString& where) = 0;
    // Reports a failure; the busy flag stays as it is.
    virtual void ReportOnly(const RuntimeException& e, const QString& where) = 0;
    virtual bool WorkerBusy() const = 0;
    // On the worker: stores the flag and posts "Devicebusy".
    virtual void SetWorkerBusy(bool busy) = 0;
    // The worker has been asked to stop.
    virtual bool StopRequested() const = 0;
    // The device object's SafeSleep: ms, a quarter of it while updates wait.
    virtual void WorkerSafeSleep(double ms) = 0;
    // A plain sleep of the worker thread.
    virtual void WorkerSleep(double ms) = 0;
    // Appends a device command to the queue (any thread).
    virtual void QueueCommand(const DeviceCommand& command) = 0;
    // True on the main thread (public operations then only queue).
    virtual bool OnMainThread() const = 0;
    // The serial port is open.
    virtual bool SlotPortOpen() const = 0;

private:
    class PassScope;
    // One read: the slot check, then at most three tries 40 ms apart until a
    // try says it is done; a failure is reported at where.
    // True when a try said it was done.
    bool readTries(const QString& where, qint64 slot, bool allowZero, const std::function<bool(int attempt)>& attempt);
    // How one slot's read ended: read (empty or a program), replies that
    // could not be used, or no reply at all.
    // Incomplete: read, but its frequencies fall short of its parameters.
    enum class SlotRead { Read, Incomplete, Unusable, Silent };
    SlotRead readFullProgramParameters(qint64 slot, QString& name, bool& empty, qint64& dwell, qint64& count,
                                       double& modulation, qint64& runtime, qint64& index);
    // The name read; outcome (when given) says whether a name echo came.
    enum class NameRead { Answered, Unusable, Silent };
    QString readProgramName(qint64 slot, NameRead* outcome);
    // The index read; complete (when given) says whether the frequencies the
    // parameters announce are all stored.
    qint64 readProgramDBIndex(qint64 slot, qint64 frequencyCount, bool* complete);
    // The number of entries on a page of the slot; -1 when it was not read.
    qsizetype pageEntryCount(qint64 slot, qint64 page, const QString& where);
    // A reply that came but cannot be used: the third try raises
    // what + detail, the first two log what + ", retrying" + detail.
    void unusableReply(int attempt, const QString& what, const QString& detail, qint64 number);
    // The fields of one ":r25=" try; none when the try failed.
    // replied (when given) is set once a non-empty reply came.
    QStringList parameterFields(qint64 slot, const QString& where, int attempt, qsizetype minimum,
                                bool* replied = nullptr);
    bool clearProgram(qint64 slot);
    bool writeProgram(const VorelProgramPtr& program, qint64 slot);
    // The device-off retry of the slot writes.
    bool sendWrite(const QString& line, const QString& where, double offPause, double offSleep);
    void report(const RuntimeException& e, const QString& where);
    // Whether the caller runs on the main thread (mainThread) or the worker;
    // a call on the other one is reported on the debug console.
    bool onThread(bool mainThread, const char* where) const;
    void keepBusy();
    void postProgress(const QString& caption, double percent);
    void postSlotTable();
    // "NotLoaded" with the names of the programs a load did not write.
    void postNotLoaded(const QStringList& names);
    void storeProgram(qint64 slot, const VorelProgramPtr& program);
    VorelProgramPtr recordOfSlot(qint64 slot) const;
    QString locale() const;

    // A re-pack of the slots: entries written in order into the slots that
    // are not pinned, the rest cleared. See the .cpp.
    struct Repack;
    void repack(Repack& plan);

    mutable std::recursive_mutex mProgramsLock;
    QList<VorelProgramPtr> mPrograms;
    std::atomic<bool> mRetrievedPrograms{false};
    // A whole-set pass or the slot read is running: failures inside it do
    // not end the busy state.
    int mPassDepth = 0;
};

