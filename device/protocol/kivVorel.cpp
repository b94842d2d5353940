/*
 * Runs a serial device from two threads. Main-thread calls return cached values or queue a
 * command; the worker takes the command, exchanges lines through the transport, keeps the result
 * under the state lock or in an atomic, and posts updates that the main thread turns into signals.
 * Identification goes from the firmware version through the security handshake to the serial
 * number and the register reads, and ends by asking for the program list. Brightness and
 * modulation writes and the firmware installation are refused until the device is identified.
 */
#include "device/protocol/kivVorel.h"

#include "core/AppProperties.h"
#include "core/ExtensionModule.h"
#include "core/LocalizedStrings.h"
#include "core/MainThread.h"
#include "device/protocol/VorelAuthentication.h"
#include "device/link/VorelException.h"
#include "device/protocol/VorelFirmwareImage.h"
#include "device/protocol/VorelFirmwareLoader.h"
#include "device/protocol/VorelRegisters.h"

#include <thread>

using namespace std::chrono;
namespace R = VorelRegisters;

namespace {

const QString ProcessCommandLocation = QStringLiteral("kivVorel.ProcessCommand");
const QString UpdateLocation = QStringLiteral("kivVorel.subclass_ProcessUserInterfaceUpdate");

bool is(const QString& name, const char* other)
{
    return name.compare(QLatin1String(other), Qt::CaseInsensitive) == 0;
}

// A missing value, or the empty text.
bool isEmptyValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return true;
    return value.typeId() == QMetaType::QString && value.toString().isEmpty();
}

qint64 integerArgument(const QVariant& value, const QString& command)
{
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    // A missing argument fails here as well, so a command queued without its value ends in a
    // reported exception instead of acting on 0.
    if (!ok)
        throw TypeMismatchException(QStringLiteral("The argument of ") + command + QStringLiteral(" is no integer"), -1);
    return n;
}

} // namespace

// What the line transport needs of the device object.
class kivVorel::TransportBridge final : public TransportHost {
public:
    explicit TransportBridge(kivVorel& device) : d(device) {}

    Clock& transportClock() override { return d.clock(); }
    SerialConnection* transportConnection() override { return d.Serial(); }
    bool connectedFlag() const override { return d.serialConnected(); }
    // Once the transport has given up the line, clearing this flag also ends the loop in
    // ReadFirmwareVersion, which would otherwise keep asking.
    void clearConnectedFlag() override { d.mserialConnected = false; }
    bool clearToSend() const override { return d.hasCTS(); }
    bool stopRequested() const override { return d.isQuitting(); }
    bool receiving() const override { return d.ProcessingSerialBuffer.load(); }
    void setLineDelimiter(const QString& delimiter) override { d.setDelimiter(delimiter); }
    void clearSerialBuffer() override { d.ClearSerialBuffer(); }
    void safeSleep(double ms) override { d.SafeSleep(ms); }
    void waitForUserUpdates() override { d.TaskWaitForUserUpdates(); }
    void debugLog(const QString& text) override { d.DebugLog(text, QString()); }
    void log(const QString& text, qint64 level) override { d.QVThreadDevice::PostLog(text, level); }
    void reportException(const RuntimeException& e, const QString& where) override { d.HandleException(e, where); }
    void post(const DeviceUpdate& update) override { d.AddUserInterfaceUpdate(update); }
    void resetSerial() override { d.ResetSerial(); }
    QString deviceName() const override { return d.DeviceName(); }
    std::atomic<bool>& retryFlag() override { return d.Retry; }

private:
    kivVorel& d;
};

// The transport is built from *mBridge, so the bridge must exist first. Members are initialised in
// declaration order, whatever the order written here, so mBridge has to stay declared before
// mTransport.
kivVorel::kivVorel(QObject* parent, Clock& clock)
    : QVThreadSerialDevice(parent, clock), mBridge(std::make_unique<TransportBridge>(*this)), mTransport(*mBridge)
{
    // Queued signal connections can carry these types between threads only when the meta-type
    // system knows them.
    qRegisterMetaType<VorelProgramPtr>();
    qRegisterMetaType<QList<VorelProgramPtr>>();
}

kivVorel::~kivVorel()
{
    // The worker uses the members below: it ends first.
    StopAndWait();
}

// --- set-up, end of a run, port events --------------------------------------

bool kivVorel::subclass_InitializeSerial()
{
    // An existing connection keeps its settings and slot table; a repeated call changes nothing.
    if (Serial())
        return true;
    CreateSerial();
    SerialConnection* serial = Serial();
    serial->setBaudRate(115200);
    serial->setDataBits(8);
    setDelimiter(QStringLiteral("\n"));
    MaxLineLength = LongestLine;
    serial->setXonXoff(true);
    serial->setRTS(true);
    serial->reset();
    ResetSlotTable();
    return true;
}

bool kivVorel::subclass_DeInitializeSerial()
{
    {
        std::lock_guard lock(StateLock());
        mBatteryChargePercent = mBatteryMV = mBatteryMA = -1;
        // ReadSerialNumber and ReadFirmwareVersion return a filled cache without asking the
        // device. Both texts must be emptied here, or the next device would be taken for this one.
        mSerialNumber.clear();
        mFirmwareVersion.clear();
    }
    // runIsVorel requests the program list only while this mark is unset, so clearing it makes the
    // next connection load the list again.
    SetRetrievedPrograms(false);
    mTransport.resetTimeoutCounter();
    isOff = false;
    ClearHandledDevicesDict();
    misVorel = false;
    return false;
}

void kivVorel::subclass_deviceConnected()
{
    // The connection's notifications come on the worker, inside its polls:
    // the handshake runs at once, as its command would.
    VOREL_OFF_MAIN_THREAD("kivVorel.subclass_deviceConnected");
    runNested("Handshake");
}

bool kivVorel::Subclass_NewSerialData(const QString& line)
{
    mTransport.setSerialResponse(line);
    return true;
}

void kivVorel::RaiseDeviceDisconnected(bool expected)
{
    ForgetSlotTable();
    // Emitted with the state lock free, because a directly connected handler may call
    // SerialNumber(), which takes that lock itself.
    emit DeviceDisconnected(expected);
    // After the event: its handlers still see the serial number.
    std::lock_guard lock(StateLock());
    mSerialNumber.clear();
}

void kivVorel::RaisePeriodicAction()
{
    // misVorel is set by a passed handshake, so there is no periodic event before that, and none
    // while a command is running.
    if (misVorel && !isBusy())
        emit PeriodicAction();
}

// --- update dispatch (main thread) ------------------------------------------

bool kivVorel::subclass_ProcessUserInterfaceUpdate(const DeviceUpdate& update)
{
    namespace U = DeviceUpdates;
    // Stays true for each update type that has its own case below. The last, generic lambda clears
    // it, which passes the update on to the base class. An exception thrown in a case is reported
    // and the update still counts as handled.
    bool mine = true;
    try {
        std::visit(Overloaded{
                       [this](const U::Battery&) {
                           // The update carries no values of its own. The three are copied under
                           // one lock so that they belong to the same reading, and the lock is
                           // released before the signal so that handlers can call the battery
                           // getters.
                           qint64 charge, mv, ma;
                           {
                               std::lock_guard lock(StateLock());
                               charge = mBatteryChargePercent;
                               mv = mBatteryMV;
                               ma = mBatteryMA;
                           }
                           emit BatteryStatus(charge, mv, ma);
                       },
                       [this](const U::DeviceBlocked& u) { emit DeviceIsOff(u.where); },
                       [this](const U::ClearDisplay& u) {
                           // An update without a slot is what the ClearDisplay command posts after
                           // clearing the runtimes; with a slot, listeners also get the program
                           // list again.
                           if (!u.slot) {
                               emit ClearedProgramRuntimes();
                               return;
                           }
                           emit ClearedProgram(*u.slot);
                           emit GotPrograms(Programs());
                       },
                       [this](const U::ConnectionLost&) { emit ConnectionLost(); },
                       [this](const U::NotIdentified&) { emit NotIdentified(); },
                       [this](const U::NotLoaded& u) { emit ProgramsNotLoaded(u.names); },
                       [this](const U::Firmware& u) { emit GotFirmware(u.version); },
                       [this](const U::GetDeviceInfo& u) { emit GotPrograms(u.programs); },
                       [this](const U::Handshake& u) { emit VorelHandshake(u.passed); },
                       [this](const U::Install& u) {
                           // The Install command posts this update first without a value, for the
                           // start, and later with the outcome. The test asks whether a value is
                           // present, so an outcome of false still reaches the second branch.
                           if (!u.installed)
                               emit FirmwareInstalling();
                           else
                               emit FirmwareInstalled(*u.installed);
                       },
                       [this](const U::IsVorel& u) { emit isVorel(u.identified); },
                       [this](const U::Progress& u) { emit Progress(u.caption, u.percent); },
                       [this](const U::SerialNumber& u) { emit GotSerialNumber(u.serial); },
                       [this](const U::Sort& u) {
                           // A total of 0 announces the start of a sort and therefore does not
                           // reach the division below.
                           if (u.total == 0)
                               emit SortProgramStart();
                           else
                               emit Progress(QStringLiteral("Sort"), u.done / u.total * 100.0);
                       },
                       [this](const U::Write& u) { emit WriteResult(u.reply); },
                       [this](const U::WriteProgram& u) {
                           if (!u.program)
                               throw TypeMismatchException(QStringLiteral("WriteProgram carries no program"), -1);
                           emit ProgramWritten(u.program, u.slot);
                           emit GotPrograms(Programs());
                       },
                       [&mine](const auto&) { mine = false; },
                   },
                   update);
    } catch (...) {
        HandleException(RuntimeException::current(), UpdateLocation);
    }
    return mine || QVThreadSerialDevice::subclass_ProcessUserInterfaceUpdate(update);
}

// --- commands (worker) -------------------------------------------------------

bool kivVorel::subclass_ProcessCommand(const DeviceCommand& command)
{
    return ProcessCommand(command) || QVThreadSerialDevice::subclass_ProcessCommand(command);
}

bool kivVorel::ProcessCommand(const DeviceCommand& command)
{
    const QString& name = command.name;
    if (is(name, "AddWifi") || is(name, "DeletedFile") || is(name, "Sort") || is(name, "WriteProgram")
        || is(name, "GetDeviceInfo"))
        return ProcessSlotCommand(name, command.argument);
    // This list and the branches below must be kept in step. A name missing here is returned as
    // unknown and goes to the base class; a name listed here without its own branch falls into the
    // last else and is sent to the device as a "Write".
    static const char* const own[] = {"Brightness", "ClearDisplay", "Execute",      "Firmware", "Handshake",
                                      "Install",    "isVorel",      "Modulation",   "SerialNumber", "Write"};
    if (std::none_of(std::begin(own), std::end(own), [&](const char* t) { return is(name, t); }))
        return false;
    const QVariant& argument = command.argument;
    try {
        if (is(name, "Brightness")) {
            WriteBacklightBrightness(integerArgument(argument, name));
        } else if (is(name, "ClearDisplay")) {
            if (isEmptyValue(argument)) {
                RunClearProgramRuntimes();
                AddUserInterfaceUpdate(DeviceUpdates::ClearDisplay{});
            } else {
                const qint64 slot = integerArgument(argument, name);
                // The program is cleared only after a stop has been requested. Reading the state
                // first saves the write, and its 300 ms wait, when the device already stands
                // still.
                if (ReadExecutionState() != Stopped)
                    WriteExecutionState(Stopped);
                RunClearProgram(slot);
            }
        } else if (is(name, "Execute")) {
            WriteExecutionState(ExecutionStates(integerArgument(argument, name)));
        } else if (is(name, "Firmware")) {
            AddUserInterfaceUpdate(DeviceUpdates::Firmware{ReadFirmwareVersion()});
        } else if (is(name, "Handshake")) {
            runHandshake();
        } else if (is(name, "Install")) {
            // Tested before the installing mark is set and before the start is announced, so an
            // argument of the wrong type triggers neither.
            if (argument.typeId() != QMetaType::QByteArray)
                throw TypeMismatchException(QStringLiteral("Install carries no firmware image"), -1);
            // The mark ends before the outcome is posted, so that whoever
            // learns of the end finds the installation over.
            bool installed = false;
            {
                struct Installing {
                    std::atomic<bool>& flag;
                    explicit Installing(std::atomic<bool>& f) : flag(f) { flag = true; }
                    // Runs on each way out of the block, an exception included, so the mark cannot
                    // stay set after an installation that threw.
                    ~Installing() { flag = false; }
                } installing(mInstalling);
                AddUserInterfaceUpdate(DeviceUpdates::Install{});
                SafeSleep(50);
                installed = RunFirmwareInstallation(argument.toByteArray());
            }
            AddUserInterfaceUpdate(DeviceUpdates::Install{installed});
        } else if (is(name, "isVorel")) {
            runIsVorel();
        } else if (is(name, "Modulation")) {
            bool ok = false;
            const double value = argument.toDouble(&ok);
            if (!ok)
                throw TypeMismatchException(QStringLiteral("The argument of Modulation is no number"), -1);
            WriteFMod(value);
        } else if (is(name, "SerialNumber")) {
            AddUserInterfaceUpdate(DeviceUpdates::SerialNumber{ReadSerialNumber()});
        } else { // "Write"
            // This runs on the worker, where WriteToSerialWithAck sends the line; on the main
            // thread the same call would only queue another "Write".
            AddUserInterfaceUpdate(DeviceUpdates::Write{WriteToSerialWithAck(argument.toString(), ReplyTicks, false)});
        }
    } catch (...) {
        // A failed command still counts as handled: the exception is reported, the busy state ends
        // and true is returned, so the base class does not get the command a second time.
        HandleException(RuntimeException::current(), ProcessCommandLocation);
        setBusy(false);
    }
    return true;
}

// Runs a command at once on the calling thread, inside the one in progress, instead of queueing it
// behind others. Commands that ProcessCommand carries out itself also catch their own exceptions
// there, so their failure does not break off the calling sequence.
void kivVorel::runNested(const char* name)
{
    ProcessCommand(DeviceCommand(QString::fromLatin1(name)));
}

void kivVorel::runHandshake()
{
    // Without a version the security exchange is not attempted. The failed handshake is posted,
    // and the nested isVorel still runs, so that listeners also learn the identification result.
    if (ReadFirmwareVersion().isEmpty()) {
        AddUserInterfaceUpdate(DeviceUpdates::Handshake{false});
        runNested("isVorel");
        return;
    }
    const bool passed = vorelSecurityHandshake();
    // When isOff is set after the exchange, the result says nothing about the device's identity,
    // so neither a passed nor a failed handshake is posted.
    if (isOff)
        return;
    AddUserInterfaceUpdate(DeviceUpdates::Handshake{passed});
    if (!passed)
        return;
    // Must be set before the nested isVorel, which reports this flag and stops early while it is
    // false.
    misVorel = true;
    SafeSleep(100);
    clock().sleepFor(milliseconds(100));
    runNested("isVorel");
}

void kivVorel::runIsVorel()
{
    // ReadSerialNumber asks up to three times. If that brings nothing, the nested command asks up
    // to three times more and posts what it got, even an empty text.
    if (ReadSerialNumber().isEmpty())
        runNested("SerialNumber");
    // An empty version counts as 0 and skips these reads. "2.13" itself does not pass either;
    // "2.14" is the first two-decimal version that does.
    if (R::VersionNumber(ReadFirmwareVersion()) > 2.13) {
        ReadFMod();
        ReadBacklightBrightness();
        ReadHardwareVersion();
    }
    AddUserInterfaceUpdate(DeviceUpdates::IsVorel{misVorel.load()});
    if (!misVorel)
        return;
    GetBatteryStatus();
    ReadExecutionState();
    ReadCurrentProgName();
    // Set only for a device that passed the handshake; the handler repeats the three reads just
    // made. It captures this, which is one more reason why the worker has to end before the object
    // goes.
    ActionDel = [this] { PeriodicActionHandler(); };
    // A handshake repeated on the same connection finds the mark set and keeps the list already
    // loaded.
    if (!RetrievedPrograms()) {
        AddUserInterfaceUpdate(DeviceUpdates::Progress{QStringLiteral("GetDeviceInfo"), 0.0});
        runNested("GetDeviceInfo");
    }
}

void kivVorel::VorelHandshake()
{
    VOREL_ON_MAIN_THREAD("kivVorel.VorelHandshake");
    AddCommand(DeviceCommand(QStringLiteral("Handshake")));
}

bool kivVorel::vorelSecurityHandshake()
{
    return VorelAuthentication::SecurityHandshake(mTransport, *mBridge, isOff);
}

QString kivVorel::CreateQuestion(bool unique)
{
    return VorelAuthentication::CreateQuestion(unique);
}

QString kivVorel::ExpectedGenAnswer(const QString& pcQuestion, const QString& deviceQuestion)
{
    return VorelAuthentication::ExpectedGenAnswer(pcQuestion, deviceQuestion);
}

QString kivVorel::PCAnswer(const QString& pcQuestion, const QString& deviceQuestion)
{
    return VorelAuthentication::PCAnswer(pcQuestion, deviceQuestion);
}

// --- transport -----------------------------------------------------------------

QString kivVorel::WriteToSerialWithAck(const QString& command, qint64 timeoutTicks, bool noEcho)
{
    // On the main thread the line goes to the worker as "Write", which sends
    // it with its own time-out; the reply comes back as the "Write" update.
    if (IsMainThread()) {
        QueueWrite(command);
        // The empty text means that the line was queued, not that the device gave no answer.
        return QString();
    }
    return mTransport.WriteToSerialWithAck(command, timeoutTicks, noEcho);
}

QString kivVorel::WriteToSerialAndCheckVorelOff(const QString& command, const QString& where, bool noEcho)
{
    // There is no thread test here: unlike WriteToSerialWithAck, this does not divert a
    // main-thread call to the queue.
    return mTransport.WriteToSerialAndCheckVorelOff(command, where, noEcho);
}

bool kivVorel::checkVorelOff(const QString& reply, const QString& where)
{
    return VorelLineTransport::checkVorelOff(reply, where);
}

bool kivVorel::WaitForDeviceRetry(const QString& where)
{
    // The transport reaches the same flag through the bridge's retryFlag(). It is cleared first so
    // that a value left from an earlier wait does not count for this one.
    Retry = false;
    return mTransport.WaitForRetry(where);
}

QString kivVorel::WriteToSerialWithOneByteResponse(const QByteArray& data, qint64 timeoutTicks)
{
    return mTransport.WriteToSerialWithOneByteResponse(data, timeoutTicks);
}

void kivVorel::ResetSerial()
{
    // The bridge's resetSerial() also ends up here, so a reset requested through the bridge
    // returns to the transport's own ResetConnection.
    mTransport.ResetConnection();
}

// --- slot side services --------------------------------------------------------

void kivVorel::PostUpdate(const DeviceUpdate& update)
{
    AddUserInterfaceUpdate(update);
}

void kivVorel::PostLog(const QString& text, qint64 level)
{
    QVThreadDevice::PostLog(text, level);
}

void kivVorel::PostDebugLog(const QString& text, const QString& where)
{
    DebugLog(text, where);
}

void kivVorel::ReportAndClearBusy(const RuntimeException& e, const QString& where)
{
    HandleException(e, where);
}

// The update gets a clone because e may no longer exist when the main thread reaches it.
void kivVorel::ReportOnly(const RuntimeException& e, const QString& where)
{
    // Posted from either thread: the main thread raises it in order with the
    // updates before it.
    AddUserInterfaceUpdate(DeviceUpdates::Exception{e.clone(), where});
}

void kivVorel::WorkerSleep(double ms)
{
    // Converting to microseconds keeps pauses below a millisecond: 0.5 ms becomes 500. Anything
    // finer than a microsecond is cut off.
    clock().sleepFor(microseconds(qint64(ms * 1000)));
}

void kivVorel::QueueCommand(const QString& name, const QVariant& argument)
{
    AddCommand(DeviceCommand(name, argument));
}

bool kivVorel::OnMainThread() const
{
    return IsMainThread();
}

// --- registers -------------------------------------------------------------------

QString kivVorel::cachedText(const QString& field) const
{
    // field refers to a member that the other thread may be changing, so the copy has to be made
    // while the lock is held; the caller can then use it without the lock.
    std::lock_guard lock(StateLock());
    return field;
}

void kivVorel::setCachedText(QString& field, const QString& value)
{
    std::lock_guard lock(StateLock());
    field = value;
}

// Asks up to three times, until StripCommand leaves something. An empty where selects the plain
// write without the check for a device that is off, as the execution state read does. An empty
// result means that all three tries brought nothing, and the callers then keep their cached value.
QString kivVorel::readValue(const QString& command, const QString& where)
{
    for (int i = 0; i < 3; ++i) {
        const QString reply = where.isEmpty() ? mTransport.WriteToSerialWithAck(command, ReplyTicks, false)
                                              : mTransport.WriteToSerialAndCheckVorelOff(command, where, false);
        const QString value = ExtensionModule::StripCommand(reply);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// --- cached values: main-thread entries and the worker's reads ---------------

QString kivVorel::FirmwareVersion()
{
    VOREL_ON_MAIN_THREAD("kivVorel.FirmwareVersion", cachedText(mFirmwareVersion));
    const QString version = cachedText(mFirmwareVersion);
    // The caller gets the empty text now; the version follows as a Firmware update once the worker
    // has read it.
    if (version.isEmpty())
        AddCommand(DeviceCommand(QStringLiteral("Firmware")));
    return version;
}

QString kivVorel::ReadFirmwareVersion()
{
    VOREL_OFF_MAIN_THREAD("kivVorel.ReadFirmwareVersion", cachedText(mFirmwareVersion));
    QString version = cachedText(mFirmwareVersion);
    if (!version.isEmpty())
        return version;
    // Asks until the device names a version. Once the line counts as lost
    // (the transport gave up and cleared the connection flag) no answer can
    // come any more: the read ends without a version.
    while (!isQuitting() && serialConnected()) {
        const QString reply =
            mTransport.WriteToSerialAndCheckVorelOff(R::FirmwareRead, QStringLiteral("kivVorel.FirmwareVersion.Get"), false)
                .trimmed();
        if (!reply.isEmpty()) {
            R::FirmwareAnswer answer;
            try {
                answer = R::ParseFirmware(reply);
            } catch (const InvalidArgumentException& e) {
                // A version that is no number (line noise, NUL bytes): the
                // device cannot be identified, and the user is told so.
                HandleException(e, QStringLiteral("kivVorel.FirmwareVersion.Get"));
                AddUserInterfaceUpdate(DeviceUpdates::NotIdentified{});
                break;
            }
            // An answer without "Vure" ends the read with the cache still empty, so the next call
            // asks the device again.
            if (!answer.hasVure)
                break;
            if (answer.number / 100 > 0) {
                version = R::FormatVersion(answer.number);
                // Stored before the update is posted, so that a GotFirmware handler calling
                // FirmwareVersion() finds the version and does not queue another read.
                setCachedText(mFirmwareVersion, version);
                AddUserInterfaceUpdate(DeviceUpdates::Firmware{version});
                break;
            }
        }
        // Reached after an empty reply or a number of 0 or less; the thread gives up its time
        // slice before asking again.
        std::this_thread::yield();
    }
    return cachedText(mFirmwareVersion);
}

QString kivVorel::HardwareVersion() const
{
    return R::FormatVersion(mHardwareVersion.load() * 100);
}

QString kivVorel::ReadHardwareVersion()
{
    VOREL_OFF_MAIN_THREAD("kivVorel.ReadHardwareVersion", HardwareVersion());
    // A stored 0 stands for "not read yet", so a known version skips the loop. The reply
    // ":r03=105," is kept as 1.05, and HardwareVersion() multiplies by 100 again because
    // FormatVersion expects hundredths. Three empty replies give "0.00".
    for (int i = 0; i < 3 && mHardwareVersion.load() == 0; ++i) {
        const QString text = R::ParseHardwareText(
            mTransport.WriteToSerialAndCheckVorelOff(R::HardwareRead, QStringLiteral("kivVorel.HardwareVersion.Get"), false));
        if (!text.isEmpty())
            mHardwareVersion = R::ToDecimal(text) / 100;
    }
    return HardwareVersion();
}

QString kivVorel::SerialNumber() const
{
    return cachedText(mSerialNumber);
}

QString kivVorel::ReadSerialNumber()
{
    VOREL_OFF_MAIN_THREAD("kivVorel.ReadSerialNumber", SerialNumber());
    QString serial = cachedText(mSerialNumber);
    // A known serial number skips the loop. Each attempt is stored at once, even when empty, so
    // the cache and the returned text agree.
    for (int i = 0; i < 3 && serial.isEmpty(); ++i) {
        serial = R::ParseSerialNumber(
            mTransport.WriteToSerialAndCheckVorelOff(R::SerialNumberRead, QStringLiteral("kivVorel.SerialNumber.Get"), false));
        setCachedText(mSerialNumber, serial);
    }
    return serial;
}

QString kivVorel::CurrentProgName() const
{
    return cachedText(mCurrentProgName);
}

QString kivVorel::ReadCurrentProgName()
{
    VOREL_OFF_MAIN_THREAD("kivVorel.ReadCurrentProgName", CurrentProgName());
    // Read anew on each call, without a look at the cache, so that the periodic handler can pick
    // up a change of program.
    const QString name = GetProgramName(0);
    setCachedText(mCurrentProgName, name);
    return name;
}

kivVorel::ExecutionStates kivVorel::ExecutionState() const
{
    return ExecutionStates(mExecutionState.load());
}

kivVorel::ExecutionStates kivVorel::ReadExecutionState()
{
    VOREL_OFF_MAIN_THREAD("kivVorel.ReadExecutionState", ExecutionState());
    const QString value = readValue(R::ExecutionStateRead, QString());
    // Without an answer the last known state stays and is returned, so the result can be older
    // than this call. Text that is no integer throws.
    if (!value.isEmpty())
        mExecutionState = R::ToInteger(value);
    return ExecutionState();
}

qint64 kivVorel::BacklightBrightness() const
{
    return mBacklightBrightness.load();
}

qint64 kivVorel::ReadBacklightBrightness()
{
    VOREL_OFF_MAIN_THREAD("kivVorel.ReadBacklightBrightness", BacklightBrightness());
    const QString value = readValue(R::BrightnessRead, QStringLiteral("kivVorel.BacklightBrightness.Get"));
    if (!value.isEmpty())
        mBacklightBrightness = R::ToInteger(value);
    return BacklightBrightness();
}

double kivVorel::FMod() const
{
    return mFMod.load();
}

double kivVorel::ReadFMod()
{
    VOREL_OFF_MAIN_THREAD("kivVorel.ReadFMod", FMod());
    const QString value = readValue(R::ModulationRead, QStringLiteral("kivVorel.FMod.Get"));
    if (!value.isEmpty())
        mFMod = vorelFrequencyToDouble(value);
    return FMod();
}

// --- setters: main-thread entries queue, the worker writes ---------------------

// A setter's main-thread entry: nothing before the device is fully
// initialised, else the command is queued.
void kivVorel::queueSetting(const QString& command, const QVariant& value)
{
    if (isFullyInitialized())
        AddCommand(DeviceCommand(command, value));
}

// A setter's worker side: the register line, then the value read back.
void kivVorel::writeSetting(const QString& line, const QString& where, const std::function<void()>& readBack)
{
    // queueSetting made a similar test when the command was queued, but the connection may have
    // changed before the worker got to it.
    if (!fullyInitializedOnWorker())
        return;
    mTransport.WriteToSerialAndCheckVorelOff(line, where, false);
    // The cache is filled from the device's own answer and not from the value sent, so it shows
    // what the device really took over.
    readBack();
}

void kivVorel::setBacklightBrightness(qint64 value)
{
    VOREL_ON_MAIN_THREAD("kivVorel.setBacklightBrightness");
    queueSetting(QStringLiteral("Brightness"), value);
}

void kivVorel::WriteBacklightBrightness(qint64 value)
{
    VOREL_OFF_MAIN_THREAD("kivVorel.WriteBacklightBrightness");
    writeSetting(R::BrightnessWrite(value), QStringLiteral("kivVorel.BacklightBrightness.Set"),
                 [this] { ReadBacklightBrightness(); });
}

void kivVorel::setFMod(double value)
{
    VOREL_ON_MAIN_THREAD("kivVorel.setFMod");
    queueSetting(QStringLiteral("Modulation"), value);
}

void kivVorel::WriteFMod(double value)
{
    VOREL_OFF_MAIN_THREAD("kivVorel.WriteFMod");
    writeSetting(R::ModulationWrite(FrequencyToVorelNumber(value)), QStringLiteral("kivVorel.FMod.Set"),
                 [this] { ReadFMod(); });
}

void kivVorel::SetExecutionState(ExecutionStates state)
{
    VOREL_ON_MAIN_THREAD("kivVorel.SetExecutionState");
    // Queued without the isFullyInitialized test that the brightness and modulation setters make.
    AddCommand(DeviceCommand(QStringLiteral("Execute"), qint64(state)));
}

void kivVorel::WriteExecutionState(ExecutionStates state)
{
    VOREL_OFF_MAIN_THREAD("kivVorel.WriteExecutionState");
    // Each attempt writes the state, waits 300 ms and reads it back; a match ends the method. When
    // checkVorelOff returns true, the wait and the read-back are skipped. Between attempts another
    // 100 ms pass. After the third the method returns without an exception, so a caller that
    // depends on the change has to compare the state itself.
    for (int i = 0; i < 3; ++i) {
        const QString reply = mTransport.WriteToSerialWithAck(R::ExecutionStateWrite(state), ReplyTicks, false);
        if (!checkVorelOff(reply, QStringLiteral("kivVorel.SetExecutionState"))) {
            clock().sleepFor(milliseconds(300));
            if (ReadExecutionState() == state)
                return;
        }
        SafeSleep(20);
        clock().sleepFor(milliseconds(80));
    }
}

void kivVorel::GetBatteryStatus()
{
    const QString where = QStringLiteral("kivVorel.GetBatteryStatus");
    try {
        // An empty value or one with two fields is asked for again: the first two attempts only
        // log it, the third reports an exception. A field that is no number throws, and the catch
        // below ends the method without another attempt.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const QString value =
                ExtensionModule::StripCommand(mTransport.WriteToSerialWithAck(R::BatteryRead, ReplyTicks, false).trimmed());
            if (value.isEmpty()) {
                if (attempt < 3)
                    QVThreadDevice::PostLog(QStringLiteral("Return value is empty, retrying"), 3);
                else
                    HandleException(VorelException(QStringLiteral("Return value is empty"), -1), where);
            } else {
                const R::Battery battery = R::ParseBattery(value);
                // "87,3950,120" stores all three values and posts the update. "3950" alone stores
                // the voltage, sets charge and current to -1 and posts nothing.
                if (battery.fields != 2) {
                    {
                        std::lock_guard lock(StateLock());
                        mBatteryChargePercent = battery.chargePercent;
                        mBatteryMV = battery.milliVolts;
                        mBatteryMA = battery.milliAmperes;
                    }
                    if (battery.fields >= 3)
                        AddUserInterfaceUpdate(DeviceUpdates::Battery{});
                    return;
                }
                if (attempt < 3)
                    QVThreadDevice::PostLog(QStringLiteral("Return value content < 3, retrying: %1").arg(battery.fields), 3);
                else
                    HandleException(VorelException(QStringLiteral("Return value content < 3: %1").arg(battery.fields), -3),
                                    where);
            }
            SafeSleep(40);
        }
    } catch (...) {
        HandleException(RuntimeException::current(), where);
    }
}

qint64 kivVorel::BatteryChargePercent() const
{
    // The lock makes this one value consistent, but separate calls to the three getters can
    // straddle two readings; the BatteryStatus signal delivers a matching set.
    std::lock_guard lock(StateLock());
    return mBatteryChargePercent;
}

qint64 kivVorel::BatteryMV() const
{
    std::lock_guard lock(StateLock());
    return mBatteryMV;
}

qint64 kivVorel::BatteryMA() const
{
    std::lock_guard lock(StateLock());
    return mBatteryMA;
}

bool kivVorel::isFullyInitialized()
{
    VOREL_ON_MAIN_THREAD("kivVorel.isFullyInitialized", false);
    // The order matters: FirmwareVersion() queues a read when its cache is empty, and testing
    // isVorel() first avoids that for a device that is not identified.
    return isVorel() && !FirmwareVersion().isEmpty() && !SerialNumber().isEmpty();
}

bool kivVorel::fullyInitializedOnWorker()
{
    // The worker's variant fills empty caches by asking the device, so it can block for as long as
    // those reads take.
    return isVorel() && !ReadFirmwareVersion().isEmpty() && !ReadSerialNumber().isEmpty();
}

qint64 kivVorel::NonEmptyPrograms() const
{
    qint64 count = 0;
    for (const VorelProgramPtr& program : Programs()) {
        // The list may hold null pointers, which are passed over like empty programs.
        if (program && !program->isEmpty())
            ++count;
    }
    return count;
}

QString kivVorel::DeviceName() const
{
    return QStringLiteral("kiv vorel %1").arg(mUSBAddress);
}

// GetBatteryStatus catches its own exceptions, so a malformed battery reply does not keep the
// other two reads from running.
void kivVorel::PeriodicActionHandler()
{
    GetBatteryStatus();
    ReadExecutionState();
    ReadCurrentProgName();
}

namespace {

// The value of a bare read: the part after "=" when the device echoed the
// register, else the whole line; 0 when it is no number.
qint64 bareInteger(const QString& reply)
{
    return (reply.contains(QLatin1Char('=')) ? ExtensionModule::StripCommand(reply) : reply.trimmed()).toLongLong();
}

} // namespace

qint64 kivVorel::Dwell()
{
    // On the main thread the line is only queued and the empty text yields 0, so a real value
    // comes back only on the worker. The same holds for the other reads here that go through
    // bareInteger.
    return bareInteger(WriteToSerialWithAck(QStringLiteral(":r11"), ReplyTicks, false));
}

qint64 kivVorel::NumberOfFrequencies()
{
    return bareInteger(WriteToSerialWithAck(QStringLiteral(":r10"), ReplyTicks, false));
}

bool kivVorel::ProgramIsEmpty()
{
    // A missing or unreadable answer counts as 0 and therefore as a program that is not empty.
    return bareInteger(WriteToSerialWithAck(QStringLiteral(":r12"), ReplyTicks, false)) == 1;
}

QString kivVorel::ProgramName()
{
    // Returns the reply as the transport gives it, without StripCommand.
    return WriteToSerialWithAck(QStringLiteral(":n00=?"), ReplyTicks, false);
}

// --- firmware ----------------------------------------------------------------------

bool kivVorel::CheckFirmware(const QByteArray& image)
{
    // The fault becomes an exception only to go through HandleException; nothing is thrown, and
    // the caller sees false.
    if (const auto fault = VorelFirmwareImage::check(image)) {
        HandleException(InvalidArgumentException(fault->message, fault->number), QStringLiteral("kivVorel.CheckFirmware"));
        return false;
    }
    return true;
}

bool kivVorel::CheckFirmware(const QFileInfo& file)
{
    return VorelFirmwareImage::checkFile(file.filePath());
}

bool kivVorel::EnterFirmwareUpgradeMode()
{
    return VorelFirmwareLoader::EnterFirmwareUpgradeMode(*mBridge);
}

bool kivVorel::InstallFirmware(const QByteArray& image)
{
    VOREL_ON_MAIN_THREAD("kivVorel.InstallFirmware", false);
    AddCommand(DeviceCommand(QStringLiteral("Install"), image));
    // The result is false even when the installation later succeeds, because the work is only
    // queued here; the outcome arrives with the FirmwareInstalled signal.
    return false;
}

bool kivVorel::RunFirmwareInstallation(const QByteArray& image)
{
    VOREL_OFF_MAIN_THREAD("kivVorel.RunFirmwareInstallation", false);
    // A setting for an unidentified device is dropped silently, but an installation reports -5,
    // and the false returned here makes the Install command post a failed outcome.
    if (!fullyInitializedOnWorker()) {
        HandleException(IOException(QStringLiteral("Firmware installation needs an identified device"), -5),
                        VorelFirmwareLoader::InstallLocation);
        return false;
    }
    const QString caption = LocalizedStrings::kcap_FirmwareInstallation(AppProperties::UserLocale().identifier());
    return VorelFirmwareLoader::Install(mTransport, *mBridge, image, caption);
}
