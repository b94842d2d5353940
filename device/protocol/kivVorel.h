#pragma once
// The device object: the Vorel on its serial port. One instance lives with
// the main window (MainWindow.Vorel). It derives from the serial layer (the
// worker thread and the port) and from the slot side (the 30 program slots),
// and adds the device's line protocol: the command dispatcher, acknowledged
// command lines with tries and resets, the handshake with its authentication,
// the registers (identity, battery, execution state, brightness, modulation)
// with their periodic refresh, and firmware check and installation.
//
// Threads. An operation that needs the device has a main-thread entry that
// queues its command and returns, and a worker side that talks to the device
// (Read..., Write..., Run...); each checks that it runs on its own thread. A
// getter returns the cached value on any thread. Every result reaches the
// main thread as an update and becomes one of the signals below, in posting
// order.
//
// Signals that share a name with a member (VorelHandshake, isVorel) are
// reached with qOverload<bool>(&kivVorel::VorelHandshake). The device's
// disconnection and its periodic action are the bases' DeviceDisconnected
// and PeriodicAction signals, raised by this class after its own handling
// (the slot list forgotten; only while identified and not busy).
//
// Updates: the device class's kinds of DeviceUpdate (device/link/DeviceUpdate.h).
#include "device/link/QVThreadSerialDevice.h"
#include "device/protocol/VorelLineTransport.h"
#include "core/VorelProgram.h"
#include "device/slots/VorelSlotSide.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class kivVorel : public QVThreadSerialDevice, public VorelSlotSide {
    Q_OBJECT
public:
    enum ExecutionStates : qint64 { Stopped = 0, Paused = 1, Running = 2 };

    // Received lines longer than this are dropped by the framing: twice the
    // longest reply, so a device that pads its numbers is still heard.
    static constexpr qsizetype LongestLine = 2 * VorelSlotSide::LongestReplyLength;
    // Every exchange waits this long for its reply (3 s at 60 ticks a second).
    static constexpr qint64 ReplyTicks = VorelLineTransport::DefaultTimeoutTicks;

    explicit kivVorel(QObject* parent = nullptr, Clock& clock = Clock::system());
    ~kivVorel() override;

    // Device-off mark; nothing sets it, the handshake and the end of a worker
    // run clear it.
    std::atomic<bool> isOff{false};
    // Set (main thread) when the user chose to try again after DeviceIsOff.
    std::atomic<bool> Retry{false};
    // The last line received from the device.
    QString SerialResponse() const { return mTransport.serialResponse(); }
    // Failed tries of the command in progress.
    qint64 TimeoutCounter() const { return mTransport.timeoutCounter(); }

    // --- Cached device values ---------------------------------------------------
    // Each value has a getter of the cache (any thread) and, for the worker,
    // a Read... that asks the device and refreshes the cache. The main
    // thread's entries queue their command; each side checks its thread.
    qint64 BacklightBrightness() const;
    qint64 ReadBacklightBrightness();
    // Main thread, only while isFullyInitialized: queues "Brightness" (the
    // worker's WriteBacklightBrightness writes r20 and reads it back).
    void setBacklightBrightness(qint64 value);
    void WriteBacklightBrightness(qint64 value);
    qint64 BatteryChargePercent() const;
    qint64 BatteryMV() const;
    qint64 BatteryMA() const;
    QString CurrentProgName() const;
    QString ReadCurrentProgName();
    ExecutionStates ExecutionState() const;
    ExecutionStates ReadExecutionState();
    // Main thread: the cached version; while none is cached also queues
    // "Firmware". Worker (ReadFirmwareVersion): reads r00 while none is cached.
    QString FirmwareVersion();
    QString ReadFirmwareVersion();
    double FMod() const;
    double ReadFMod();
    void setFMod(double value);
    void WriteFMod(double value);
    // The hardware version with two decimals ("0.00" while never read).
    QString HardwareVersion() const;
    QString ReadHardwareVersion();
    QString SerialNumber() const;
    QString ReadSerialNumber();
    bool isVorel() const { return misVorel.load(); }
    // Main thread: identified, with a firmware version and a serial number
    // (a missing version is asked for).
    bool isFullyInitialized();
    // True while the worker installs a firmware image (from the queued
    // installation's start to its end). Any thread.
    bool FirmwareInstallRunning() const { return mInstalling.load(); }
    // Slots holding a record whose empty mark is not set.
    qint64 NonEmptyPrograms() const;
    // USB identity: never assigned, so 0 and "" ("kiv vorel 0").
    QString DeviceName() const;
    qint64 VendorID() const { return mVendorID; }
    qint64 ProductID() const { return mProductID; }
    qint64 USBAddress() const { return mUSBAddress; }
    QString SerialNum() const { return mSerialNum; }
    // Bare reads without cache (":r11", ":r10", ":r12", ":n00=?"); worker.
    qint64 Dwell();
    qint64 NumberOfFrequencies();
    bool ProgramIsEmpty();
    QString ProgramName();

    // --- Operations ---------------------------------------------------------
    // The memory form of the image check: reports the first fault (at
    // "kivVorel.CheckFirmware") and answers false. Any thread.
    bool CheckFirmware(const QByteArray& image);
    // The file form: true or false, reports nothing. Any thread.
    static bool CheckFirmware(const QFileInfo& file);
    // Worker: writes the loader command; false after reporting a failure.
    virtual bool EnterFirmwareUpgradeMode();
    // Worker: reads r52 into the battery values and posts "Battery".
    virtual void GetBatteryStatus();
    // Main thread: queues "Handshake" (the worker runs it when the device
    // counts as connected).
    virtual void VorelHandshake();
    // Main thread: queues "Install" and answers false. The worker's
    // RunFirmwareInstallation installs an image into an identified, fully
    // initialised device; true when every packet was acknowledged.
    virtual bool InstallFirmware(const QByteArray& image);
    bool RunFirmwareInstallation(const QByteArray& image);
    // The reset after a failed try: DTR off, reset, 40 ms, DTR on, open.
    virtual void ResetSerial();
    // Main thread: queues "Execute"; the worker's WriteExecutionState writes
    // r09 and reads it back.
    virtual void SetExecutionState(ExecutionStates state);
    void WriteExecutionState(ExecutionStates state);
    // Worker: one acknowledged command line (see VorelLineTransport).
    // Main thread: queues "Write" with the command (QueueWrite) and answers
    // "" at once; time-out and noEcho are the worker's own then.
    QString WriteToSerialWithAck(const QString& command, qint64 timeoutTicks, bool noEcho) override;

    // --- Authentication rules -------------------------------------------------
    static QString CreateQuestion(bool unique);
    static QString ExpectedGenAnswer(const QString& pcQuestion, const QString& deviceQuestion);
    static QString PCAnswer(const QString& pcQuestion, const QString& deviceQuestion);

signals:
    void BatteryStatus(qint64 chargePercent, qint64 milliVolts, qint64 milliAmperes);
    void ClearedProgram(qint64 slot);
    void ClearedProgramRuntimes();
    void DeviceIsOff(const QString& where);
    void FirmwareInstalled(bool success);
    void FirmwareInstalling();
    void GotFirmware(const QString& version);
    void GotPrograms(const QList<VorelProgramPtr>& programs);
    void GotSerialNumber(const QString& serialNumber);
    void VorelHandshake(bool passed);
    void isVorel(bool identified);
    void ProgramWritten(const VorelProgramPtr& program, qint64 slot);
    void Progress(const QString& caption, double percent);
    void SendProgress(double percent);
    void SortProgramStart();
    void WriteResult(const QString& reply);
    // The link was dropped because output could not be sent (held by flow
    // control even after a release, or refused by the port).
    void ConnectionLost();
    // The device answered at connection but its firmware version could not
    // be read from the answer: it is not identified.
    void NotIdentified();
    // A load ended without writing these programs (the connection was lost,
    // or a write failed).
    void ProgramsNotLoaded(const QStringList& names);

protected:
    // The unframed exchange of the firmware loader (worker).
    virtual QString WriteToSerialWithOneByteResponse(const QByteArray& data, qint64 timeoutTicks);

    // Serial layer hooks.
    bool subclass_InitializeSerial() override;
    bool subclass_DeInitializeSerial() override;
    void subclass_deviceConnected() override;
    bool Subclass_NewSerialData(const QString& line) override;
    bool subclass_ProcessCommand(const DeviceCommand& command) override;
    bool subclass_ProcessUserInterfaceUpdate(const DeviceUpdate& update) override;
    void RaiseDeviceDisconnected(bool expected) override;
    void RaisePeriodicAction() override;

    // Slot side services.
    QString WriteToSerialAndCheckVorelOff(const QString& command, const QString& where, bool noEcho) override;
    bool checkVorelOff(const QString& reply, const QString& where) override;
    bool WaitForDeviceRetry(const QString& where) override;
    void PostUpdate(const DeviceUpdate& update) override;
    void PostLog(const QString& text, qint64 level) override;
    void PostDebugLog(const QString& text, const QString& where) override;
    void ReportAndClearBusy(const RuntimeException& e, const QString& where) override;
    void ReportOnly(const RuntimeException& e, const QString& where) override;
    bool WorkerBusy() const override { return isBusy(); }
    void SetWorkerBusy(bool busy) override { setBusy(busy); }
    bool StopRequested() const override { return isQuitting(); }
    void WorkerSafeSleep(double ms) override { SafeSleep(ms); }
    void WorkerSleep(double ms) override;
    void QueueCommand(const QString& name, const QVariant& argument) override;
    bool OnMainThread() const override;
    bool SlotPortOpen() const override { return serialConnected(); }

private:
    class TransportBridge;

    bool ProcessCommand(const DeviceCommand& command);
    void runHandshake();
    void runIsVorel();
    void runNested(const char* name);
    bool WriteChunked(const QByteArray& data) { return mTransport.WriteChunked(data); }
    void PeriodicActionHandler();
    bool vorelSecurityHandshake();
    // The worker's isFullyInitialized (a missing value is read).
    bool fullyInitializedOnWorker();
    void queueSetting(const QString& command, const QVariant& value);
    void writeSetting(const QString& line, const QString& where, const std::function<void()>& readBack);
    // Up to three reads of a register until its value part is not empty.
    QString readValue(const QString& command, const QString& where);
    QString cachedText(const QString& field) const;
    void setCachedText(QString& field, const QString& value);

    std::unique_ptr<TransportBridge> mBridge;
    VorelLineTransport mTransport;

    std::atomic<bool> misVorel{false};
    std::atomic<bool> mInstalling{false};
    // Texts and the battery values change under StateLock().
    QString mFirmwareVersion;
    QString mSerialNumber;
    QString mCurrentProgName;
    qint64 mBatteryChargePercent = -1;
    qint64 mBatteryMV = -1;
    qint64 mBatteryMA = -1;
    std::atomic<double> mHardwareVersion{0};
    std::atomic<qint64> mBacklightBrightness{0};
    std::atomic<double> mFMod{0};
    std::atomic<qint64> mExecutionState{Stopped};
    const qint64 mUSBAddress = 0;
    const QString mSerialNum;
    const qint64 mProductID = 0;
    const qint64 mVendorID = 0;
};
