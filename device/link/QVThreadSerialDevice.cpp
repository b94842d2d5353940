/*
 * Runs a device's serial connection on the worker and turns what the port reports into updates for
 * the main thread. Calls such as SetDevice, GetPortList and ResetDevice become queued commands
 * when made on the main thread and reach the worker through subclass_ProcessCommand; made on the
 * worker, they act at once. Selecting a port claims it in a process-wide table and queues its
 * opening, and a CTS notification then decides that the device is connected. Received bytes go
 * through FrameLines to Subclass_NewSerialData. An I/O error while selecting or opening installs a
 * periodic action that asks for a reconnection.
 */
#include "device/link/QVThreadSerialDevice.h"

#include "core/MainThread.h"
#include "platform/SerialPortEnumerator.h"

#include <algorithm>

using namespace std::chrono;

namespace {

// Guards the table behind handled(), which all device objects and their workers share. It is not
// recursive, so releasePort must not be called with it held.
std::mutex handledLock;
// Returns a reference into shared state, so the caller must hold handledLock for as long as it
// uses the result. The table is built on first use.
QHash<QString, bool>& handled()
{
    static QHash<QString, bool> ports;
    return ports;
}

QString boolText(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

// Compared with the whole port name, case included, so a port whose name merely contains one of
// these is still listed.
const QStringList QVThreadSerialDevice::SystemPorts = {
    QStringLiteral("wlan-debug"), QStringLiteral("debug-console"), QStringLiteral("Bluetooth-Incoming-Port")};

QVThreadSerialDevice::QVThreadSerialDevice(QObject* parent, Clock& clock) : QVThreadDevice(parent, clock)
{
    // Lets queued signal connections carry these types, which matters for SerialError because it
    // is emitted directly on the worker.
    qRegisterMetaType<SerialConnectionError>();
    qRegisterMetaType<QList<SerialPortInfo>>();
}

QVThreadSerialDevice::~QVThreadSerialDevice()
{
    // The worker also uses mSerial, mFraming and the handlers that capture this; they are
    // destroyed right after this body, so the thread must have ended by then.
    StopAndWait();
}

QHash<QString, bool> QVThreadSerialDevice::HandledDevicesDict()
{
    std::lock_guard lock(handledLock);
    // The copy is made before the lock is released, so the caller can walk it while workers claim
    // and release ports.
    return handled();
}

void QVThreadSerialDevice::ClearHandledDevicesDict()
{
    std::lock_guard lock(handledLock);
    // Only the record is emptied: no port is closed, and one still in use shows up in listings
    // again.
    handled().clear();
}

void QVThreadSerialDevice::releasePort(const QString& node)
{
    std::lock_guard lock(handledLock);
    // The key must be the inputDriverName used when claiming, not the port's display name.
    // Removing a node that is not recorded does nothing, so releasing twice does no harm.
    handled().remove(node);
}

QString QVThreadSerialDevice::PortName() const
{
    std::lock_guard lock(StateLock());
    return mPortName;
}

QString QVThreadSerialDevice::Delimiter() const
{
    std::lock_guard lock(StateLock());
    return mDelimiter;
}

void QVThreadSerialDevice::setDelimiter(const QString& delimiter)
{
    std::lock_guard lock(StateLock());
    // Takes effect with the next read, since HandleSerialDataReceived takes one copy per read.
    // Text already kept in mFraming is then searched for the new delimiter.
    mDelimiter = delimiter;
}

void QVThreadSerialDevice::setSerialConnected(bool connected)
{
    // Stored before the update is posted, so serialConnected() already gives the new value to
    // whoever handles that update.
    mserialConnected = connected;
    if (!IsMainThread()) {
        postConnected(connected);
        ClearSerialBuffer();
    }
}

void QVThreadSerialDevice::postConnected(bool connected)
{
    // The run number lets the main thread recognise a late report. If run 4 posts this and run 5
    // has begun before it is dispatched, 4 differs from 5 and the live flag is left alone.
    AddUserInterfaceUpdate(DeviceUpdates::DeviceConnected{connected, RunNumber()});
}

void QVThreadSerialDevice::QueueWrite(const QString& command)
{
    VOREL_ON_MAIN_THREAD("QVThreadSerialDevice.QueueWrite");
    AddCommand(DeviceCommands::Write{command});
}

// --- ports -----------------------------------------------------------------

QList<SerialPortInfo> QVThreadSerialDevice::GetPortList()
{
    if (IsMainThread()) {
        AddCommand(DeviceCommands::PortList{});
        return {};
    }
    return listPorts();
}

QList<SerialPortInfo> QVThreadSerialDevice::listPorts()
{
    mGettngPortList = true;
    QList<SerialPortInfo> result;
    try {
        const QList<SerialPortInfo> ports = SerialPortEnumerator::instance().ports();
        for (const SerialPortInfo& port : ports) {
            Trace(QStringLiteral("Portlist: ") + port.name);
            // Unnamed ports and the fixed system names are left out even when IgnoreDict is set;
            // that flag lifts only the check for held ports.
            if (port.name.isEmpty() || SystemPorts.contains(port.name))
                continue;
            if (!IgnoreDict) {
                std::lock_guard lock(handledLock);
                // Only the presence of the key counts, not the stored bool. The lock is taken per
                // port, so the enumeration itself runs without blocking other devices.
                if (handled().contains(port.inputDriverName))
                    continue;
            }
            result.append(port);
        }
    } catch (...) {
        // The flag is lowered on the failure path too; left up, it would make later PortList
        // commands skip their listing.
        mGettngPortList = false;
        HandleException(RuntimeException::current(), QStringLiteral("QVThreadSerialDevice.GetPortList"));
        return {};
    }
    mGettngPortList = false;
    return result;
}

void QVThreadSerialDevice::SetDevice(const SerialPortInfo& port, bool open)
{
    if (IsMainThread()) {
        // Comes back on the worker through ProcessCommand to setDeviceOnWorker, so both routes run
        // the same code.
        AddCommand(DeviceCommands::SetLED{port, open});
        return;
    }
    setDeviceOnWorker(port, open);
}

// Switches the connection to another port in a fixed order: release the old claim, report the old
// connection as ended, set the port, record its name, claim it, then queue the opening. Failures
// end in reportSetDeviceFailure and do not reach the caller.
void QVThreadSerialDevice::setDeviceOnWorker(const SerialPortInfo& port, bool open)
{
    try {
        if (!mSerial)
            throw NilObjectException(QStringLiteral("No serial connection"), -1);
        // The old node has to be read before setPort replaces it; otherwise its claim would stay
        // in the table and listings would keep hiding that port.
        if (mSerial->hasPort()) {
            releasePort(mSerial->port().inputDriverName);
            if (serialConnected())
                mSerial->close();
        }
        // Done before setPort, so the buffer clearing inside setSerialConnected still concerns the
        // old port.
        if (serialConnected())
            setSerialConnected(false);
        mSerial->setPort(port);
        {
            std::lock_guard lock(StateLock());
            mPortName = port.name;
        }
        {
            // Claimed before the queued opening runs, so another device's listing already leaves
            // the port out in between. Claiming the same node again just overwrites its entry.
            std::lock_guard lock(handledLock);
            handled().insert(port.inputDriverName, true);
        }
        // ConnectDevice only queues the opening, which runs in a later pass of the worker loop;
        // its failure is therefore caught in subclass_ConnectDevice, not here.
        if (open)
            ConnectDevice();
        else
            PostLog(QStringLiteral("SetDevice called without open "), 0);
    } catch (...) {
        reportSetDeviceFailure(QStringLiteral("QVThreadSerialDevice.SetDevice"));
    }
}

void QVThreadSerialDevice::reportSetDeviceFailure(const QString& where)
{
    // An I/O error leaves the device waiting for its port: the reconnection
    // action posts "Reconnect" every period until a connection is made.
    const ExceptionRef e = RuntimeException::current();
    // Other failures, such as a missing connection object, are only reported, since waiting for
    // the port would not cure them. With the default PeriodicActionPeriod_ms of 60000, the action
    // asks for a reconnection about once a minute.
    if (isException<IOException>(e))
        ActionDel = [this] { ReconnectionHandler(); };
    HandleException(e, where);
}

// --- the connection --------------------------------------------------------

void QVThreadSerialDevice::CreateSerial()
{
    mSerial = std::make_unique<SerialConnection>(clock());
    mSerial->setLineNotifications({SerialLine::CTS, SerialLine::DCD, SerialLine::DSR, SerialLine::DTR,
                                   SerialLine::RTS, SerialLine::RI});
    // The handlers capture this and run inside calls on the connection such as poll(), so the
    // connection must not outlive the device object.
    mSerial->setDataReceivedHandler([this](SerialConnection& c) { HandleSerialDataReceived(c); });
    mSerial->setErrorHandler([this](SerialConnection& c, const SerialConnectionError& e) { HandleSerialError(c, e); });
    mSerial->setLineStateHandler([this](SerialConnection& c, const QList<int>& l) { HandleSerialLineStateChange(c, l); });
}

void QVThreadSerialDevice::subclass_Initialize()
{
    // A subclass that returns true takes over creating mSerial; if it leaves it null, SetDevice
    // and the Connect command fail with NilObjectException.
    if (subclass_InitializeSerial())
        return;
    CreateSerial();
}

void QVThreadSerialDevice::subclass_DeInitialize()
{
    if (subclass_DeInitializeSerial())
        return;
    // Comes first because it clears the serial buffer through mSerial, which must still exist. It
    // posts the end of the connection even when none was made in this run.
    setSerialConnected(false);
    if (mSerial) {
        // Detached before close(), so closing cannot call back into a device that is being torn
        // down.
        mSerial->setDataReceivedHandler({});
        mSerial->setErrorHandler({});
        mSerial->setLineStateHandler({});
    }
    if (!mSerial)
        throw NilObjectException(QStringLiteral("No serial connection"), -1);
    // The claim is released while the connection can still name its port; after mSerial.reset()
    // the node would be unknown.
    if (mSerial->hasPort())
        releasePort(mSerial->port().inputDriverName);
    // Drops a pending reconnection action, so that it does not carry over into the next run.
    ActionDel = nullptr;
    mSerial->close();
    mSerial.reset();
    mhasCTS = false;
    std::lock_guard lock(StateLock());
    mPortName.clear();
}

void QVThreadSerialDevice::subclass_ConnectDevice()
{
    try {
        if (!mSerial)
            throw NilObjectException(QStringLiteral("No serial connection"), -1);
        mSerial->open();
        // The first look at the lines after opening is the connection
        // decision; make it now rather than on the next idle pass.
        mSerial->poll();
    } catch (...) {
        // The open that SetDevice queued: its failure is one of SetDevice's.
        reportSetDeviceFailure(QStringLiteral("QVThreadSerialDevice.subclass_ConnectDevice"));
    }
}

void QVThreadSerialDevice::subclass_DisconnectDevice()
{
    // Closing comes before the check, so a missing port is reported only after the connection has
    // been closed.
    if (mSerial)
        mSerial->close();
    if (!mSerial || !mSerial->hasPort())
        throw NilObjectException(QStringLiteral("No serial port selected"), -1);
    releasePort(mSerial->port().inputDriverName);
    // Written directly: unlike setSerialConnected(false), this neither posts an update nor clears
    // the buffer.
    mserialConnected = false;
}

void QVThreadSerialDevice::SerialConnect()
{
    try {
        if (mSerial)
            mSerial->open();
    } catch (...) {
        HandleException(RuntimeException::current(), QStringLiteral("QVThreadSerialDevice.SerialConnect"));
    }
}

void QVThreadSerialDevice::ReconnectionHandler()
{
    // Runs on the worker as ActionDel and opens nothing itself; the main thread emits Reconnect,
    // and its receivers decide what to do.
    AddUserInterfaceUpdate(DeviceUpdates::Reconnect{});
}

void QVThreadSerialDevice::IdleWait(double ms)
{
    // Without an open port there is nothing to poll, so the base class waits on the command queue
    // and wakes as soon as a command arrives.
    if (!mSerial || !mSerial->isOpen()) {
        QVThreadDevice::IdleWait(ms);
        return;
    }
    // Watch the port while idling: a hang-up or line change is handled at
    // once instead of after the sleep; a queued command ends the pause
    // within one slice.
    const auto deadline = clock().now() + SafeSleepPeriod(ms);
    // The deadline is fixed once, so time spent handling notifications counts towards the pause.
    // The queue and the stop request are looked at between slices, which is why both can wait up
    // to one slice.
    for (auto now = clock().now(); now < deadline && !CommandWaiting() && !isQuitting(); now = clock().now()) {
        // A handler run by poll() may have seen a hang-up, so the port is checked again on every
        // pass. Adding 999 microseconds before the cast rounds a part millisecond up: 20.3 ms left
        // becomes 21, not 20.
        if (!mSerial || !mSerial->isOpen()) {
            // The port went away meanwhile: the rest of the pause as without one.
            WaitForCommand(duration_cast<milliseconds>(deadline - now + microseconds(999)));
            return;
        }
        // Slices of at most 20 ms keep queued commands from waiting long; near the end the slice
        // shrinks to the time left, so 7 ms remaining polls for 7 ms.
        mSerial->poll(std::min<Clock::duration>(deadline - now, milliseconds(20)));
    }
}

// --- notifications ---------------------------------------------------------

QStringList QVThreadSerialDevice::FrameLines(QString& buffer, const QString& data, const QString& delimiter)
{
    // A maxLine of -1 means no limit, so this overload never enters the dropping state and only
    // the buffer has to be handed back.
    Framing framing{std::exchange(buffer, QString()), false};
    const QStringList lines = FrameLines(framing, data, delimiter, -1, nullptr);
    buffer = framing.buffer;
    return lines;
}

// Splits the kept text plus the new data at each delimiter. With maxLine 4 and delimiter CR LF,
// reading "abcdef" and CR leaves 7 characters: the line is counted as dropped and only the CR is
// kept. If LF, "OK", CR, LF come next, the first delimiter ends the dropped line and "OK" is
// returned. The delimiter must not be empty, or the search would find it at the same place
// forever.
QStringList QVThreadSerialDevice::FrameLines(Framing& framing, const QString& data, const QString& delimiter,
                                             qsizetype maxLine, int* dropped)
{
    const auto tooLong = [maxLine](qsizetype size) { return maxLine >= 0 && size > maxLine; };
    // The buffer is bounded (a line's start, or while a line is dropped only
    // what may begin its delimiter), so joining it to the read is too.
    const QString text = framing.buffer + data;
    framing.buffer.clear();
    QStringList lines;
    qsizetype from = 0;
    for (qsizetype end; (end = text.indexOf(delimiter, from)) >= 0; from = end + delimiter.size()) {
        // The first delimiter after dropping began closes that line, which was counted when the
        // dropping started. The continue still moves from past the delimiter.
        if (std::exchange(framing.discarding, false))
            continue; // the end of a dropped line
        if (tooLong(end - from)) {
            if (dropped)
                ++*dropped;
            continue;
        }
        // Trimming also removes a carriage return left before a plain line feed delimiter. Lines
        // that are blank after it are skipped, so consecutive delimiters yield nothing.
        const QString line = text.mid(from, end - from).trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    const qsizetype rest = text.size() - from;
    // An unfinished line that is already too long starts the dropping now, instead of growing the
    // buffer until its delimiter comes. While dropping is on, it is not counted again.
    if (!framing.discarding && tooLong(rest)) {
        framing.discarding = true;
        if (dropped)
            ++*dropped;
    }
    // A delimiter can be split between two reads, so its length minus one characters are kept to
    // complete it; a one-character delimiter needs none.
    if (framing.discarding)
        framing.buffer = text.right(std::min<qsizetype>(rest, delimiter.size() - 1));
    else
        framing.buffer = text.mid(from);
    return lines;
}

void QVThreadSerialDevice::HandleSerialDataReceived(SerialConnection& connection)
{
    ProcessingSerialBuffer = true;
    try {
        const QString delimiter = Delimiter();
        // Latin-1 turns each byte into exactly one character, so a read may end anywhere without
        // splitting one, and lengths in characters equal lengths in bytes.
        const QString data = QString::fromLatin1(connection.readAll(ReadChunk));
        // An empty delimiter switches framing off: the read goes on as it came, untrimmed and
        // without the length limit. It also keeps an empty delimiter away from FrameLines.
        if (delimiter.isEmpty()) {
            if (!Subclass_NewSerialData(data))
                emit NewData(data);
        } else {
            int dropped = 0;
            const QStringList lines = FrameLines(mFraming, data, delimiter, MaxLineLength, &dropped);
            if (dropped > 0)
                PostLog(QStringLiteral("Dropped %1 received line(s) longer than %2 characters: no reply is that long")
                            .arg(dropped)
                            .arg(MaxLineLength),
                        3);
            for (const QString& line : lines) {
                if (!Subclass_NewSerialData(line))
                    emit NewData(line);
            }
        }
    } catch (...) {
        // An exception from one line's handler ends the loop, so the remaining lines of this read
        // are not delivered.
        HandleException(RuntimeException::current(), QStringLiteral("QVThreadSerialDevice.HandleSerialDataReceived"));
    }
    ProcessingSerialBuffer = false;
}

void QVThreadSerialDevice::HandleSerialError(SerialConnection&, const SerialConnectionError& error)
{
    // Emitted for every kind of error and on the calling thread; only a hang-up goes on to change
    // the connection state below.
    emit SerialError(error);
    if (error.kind != SerialConnectionError::HangUp)
        return;
    // The port is gone (unplugged, or the other end closed): the platform
    // has closed it. A connected device is reported as a disconnection.
    mhasCTS = false;
    DebugLog(error.message, QStringLiteral("QVThreadSerialDevice.HandleSerialError"));
    // The check keeps a port that was lost before it counted as connected from being reported as a
    // disconnection.
    if (serialConnected())
        setSerialConnected(false);
}

void QVThreadSerialDevice::HandleSerialLineStateChange(SerialConnection& connection, const QList<int>& changed)
{
    try {
        Trace(QStringLiteral("Line state changed"));
        for (int id : changed) {
            switch (id) {
            case SerialLine::DTR: Trace(QStringLiteral("Data Terminal Ready")); break;
            case SerialLine::RTS: Trace(QStringLiteral("Request to Send")); break;
            case SerialLine::DCD: Trace(QStringLiteral("Data Carrier detect")); break;
            case SerialLine::RI: Trace(QStringLiteral("Ring Indicator")); break;
            case SerialLine::DSR: Trace(QStringLiteral("Data Set Ready")); break;
            case SerialLine::CTS: {
                const bool cts = connection.CTS();
                Trace(QStringLiteral("ClearToSend ") + boolText(cts) + QStringLiteral("; ")
                      + boolText(connection.ctsFlowControl()));
                // hasCTS follows the device's clear-to-send line.
                mhasCTS = cts;
                // The connection is made by a CTS notification that finds the port open with RTS
                // raised; the CTS level itself is not tested, and mhasCTS is set true with it.
                // Once connected, further CTS changes only update mhasCTS.
                if (!serialConnected() && connection.isOpen() && connection.RTS()) {
                    mhasCTS = true;
                    setSerialConnected(true);
                    // The connection exists, so the periodic reconnection requests stop. ActionDel
                    // belongs to the worker, hence the thread check.
                    if (!IsMainThread())
                        ActionDel = nullptr;
                    ClearSerialBuffer();
                    if (!IsMainThread())
                        postConnected(true);
                    subclass_deviceConnected();
                }
                break;
            }
            default:
                break;
            }
        }
        if (IsMainThread())
            emit LineStateChanged(changed);
    } catch (...) {
        HandleException(RuntimeException::current(), QStringLiteral("QVThreadSerialDevice.HandleSerialLineStateChange"));
    }
}

// --- serial commands --------------------------------------------------------

void QVThreadSerialDevice::ClearSerialBuffer()
{
    if (IsMainThread())
        AddCommand(DeviceCommands::ClearSamples{});
    else
        ProcessCommand(DeviceCommands::ClearSamples{});
}

void QVThreadSerialDevice::ResetDevice()
{
    if (IsMainThread())
        AddCommand(DeviceCommands::Reset{});
    else
        ProcessCommand(DeviceCommands::Reset{});
}

void QVThreadSerialDevice::WaitForPath(const QString& path)
{
    if (IsMainThread())
        AddCommand(DeviceCommands::WaitForClick{path});
    else
        ProcessCommand(DeviceCommands::WaitForClick{path});
}

bool QVThreadSerialDevice::subclass_ProcessCommand(const DeviceCommand& command)
{
    // The serial commands form a variant of their own inside DeviceCommand. Null means another
    // kind, and returning false leaves it to the caller.
    const auto* serial = std::get_if<DeviceCommands::Serial>(&command);
    if (!serial)
        return false;
    ProcessCommand(*serial);
    return true;
}

void QVThreadSerialDevice::ProcessCommand(const DeviceCommands::Serial& command)
{
    namespace C = DeviceCommands;
    try {
        // Every alternative needs its own lambda, so a command type added to the variant without
        // one here does not compile.
        std::visit(Overloaded{
                       [this](const C::ClearSamples&) {
                           // The bounds multiply: 16 reads of at most 65536 bytes discard up to 1
                           // MiB per command.
                           if (mSerial && mSerial->hasPort() && mSerial->bytesAvailable() > 0) {
                               DebugLog(QStringLiteral("Clearing serial buffer"), QString());
                               // What waits now, in bounded reads: a peer that keeps
                               // sending cannot hold the worker here.
                               for (int chunk = 0; chunk < ClearChunks && mSerial->bytesAvailable() > 0; ++chunk)
                                   mSerial->readAll(ReadChunk);
                           }
                       },
                       [this](const C::Reset&) {
                           DebugLog(QStringLiteral("Resetting serial"), QString());
                           if (!mSerial)
                               throw NilObjectException(QStringLiteral("No serial connection"), -1);
                           // Flow control over DTR is switched off before the line is set by hand
                           // and restored only after the pulse, just before the port is opened
                           // again.
                           mSerial->setDtrFlowControl(false);
                           mSerial->setDTR(false);
                           mSerial->reset();
                           // SafeSleep shortens to a quarter while updates are pending, so this
                           // pause can be about 12 ms instead of 50.
                           SafeSleep(50);
                           mSerial->clearBreak();
                           SafeSleep(50);
                           mSerial->setDtrFlowControl(true);
                           mSerial->setDTR(true);
                           mSerial->open();
                       },
                       [this](const C::PortList&) {
                           // listPorts catches its own failures and returns an empty list, so the
                           // main thread still gets a PortList after a failed listing.
                           if (!GettingPortList())
                               AddUserInterfaceUpdate(DeviceUpdates::PortList{listPorts()});
                       },
                       [this](const C::SetLED& c) { setDeviceOnWorker(c.port, c.open); },
                       [this](const C::WaitForClick& c) {
                           {
                               std::lock_guard lock(StateLock());
                               mPortName = c.path;
                           }
                           // An action already installed means the device is waiting, so a
                           // repeated command changes only the port name and ConnectionFailed is
                           // not raised again.
                           if (!ActionDel) {
                               ActionDel = [this] { ReconnectionHandler(); };
                               AddUserInterfaceUpdate(DeviceUpdates::WaitForClick{});
                           }
                       },
                   },
                   command);
    } catch (...) {
        HandleException(RuntimeException::current(), QStringLiteral("QVThreadSerialDevice.ProcessCommand"));
    }
}

// --- serial updates ----------------------------------------------------------

bool QVThreadSerialDevice::subclass_ProcessUserInterfaceUpdate(const DeviceUpdate& update)
{
    namespace U = DeviceUpdates;
    const auto* serial = std::get_if<U::Serial>(&update);
    if (!serial)
        return false;
    try {
        std::visit(Overloaded{
                       [this](const U::DeviceConnected& u) {
                           // The worker stored the flag before it posted. A report of an
                           // ended run can arrive after the next run has connected: it
                           // still raises its event, but must not undo the live flag.
                           if (u.run == RunNumber())
                               mserialConnected = u.connected;
                           if (u.connected)
                               emit DeviceConnected();
                           else
                               RaiseDeviceDisconnected(true);
                       },
                       [this](const U::DeviceDisconnected& u) { RaiseDeviceDisconnected(u.expected); },
                       [this](const U::PortList& u) {
                           mGettngPortList = false;
                           emit PortList(u.ports);
                       },
                       [this](const U::Reconnect&) { emit Reconnect(); },
                       [this](const U::WaitForClick&) { emit ConnectionFailed(); },
                       [this](const U::Timeout&) { emit TimeoutOccurred(); },
                   },
                   *serial);
    } catch (...) {
        HandleException(RuntimeException::current(),
                        QStringLiteral("QVThreadSerialDevice.subclass_ProcessUserInterfaceUpdate"));
    }
    // True even when a handler threw: the failure has been reported, and the update must not be
    // taken for an unknown kind.
    return true;
}
