#pragma once
// The serial-port layer of the device object: one serial connection per
// worker run, the port listing, selecting and opening a port on the worker,
// the connection decision from the modem lines, the process-wide record of
// the ports that device objects hold, the receive framing into reply lines,
// and the serial commands and update types.
//
// The connection's notifications (data, error, line state) are delivered on
// the worker: when the worker opens a port, while it waits for replies, and
// while it idles between commands (it watches the port instead of sleeping
// blind). So "DeviceConnected" is posted from the worker and a hang-up is
// noticed within one poll.
//
// Order of handling: a subclass overrides subclass_ProcessCommand and
// subclass_ProcessUserInterfaceUpdate, handles its own names first and hands
// the rest to this class's versions, which try the serial tables.
#include "device/link/QVThreadDevice.h"
#include "platform/SerialConnection.h"
#include "platform/SerialPortInfo.h"

#include <QHash>
#include <QList>

#include <memory>

class QVThreadSerialDevice : public QVThreadDevice {
    Q_OBJECT
public:
    explicit QVThreadSerialDevice(QObject* parent = nullptr, Clock& clock = Clock::system());
    ~QVThreadSerialDevice() override;

    // When true, port listings keep the ports that device objects hold.
    bool IgnoreDict = false;

    // Worker: the filtered port list. Main thread: queues "PortList" (the
    // list comes back as PortList) and returns an empty list.
    QList<SerialPortInfo> GetPortList();
    // Worker: selects and claims the port, and queues "Connect" when open is
    // true. Main thread: queues "SetLED" with (port, open).
    void SetDevice(const SerialPortInfo& port, bool open);
    // Worker: run "ClearSamples", "Reset", "WaitForClick" at once; main
    // thread: queue them.
    void ClearSerialBuffer();
    void ResetDevice();
    void WaitForPath(const QString& path);

    bool serialConnected() const { return mserialConnected.load(); }
    // On the worker also posts "DeviceConnected" with the value and clears
    // the serial buffer; on the main thread only stores.
    void setSerialConnected(bool connected);
    bool hasCTS() const { return mhasCTS.load(); }
    bool GettingPortList() const { return mGettngPortList.load(); }
    QString PortName() const;
    QString Delimiter() const;
    void setDelimiter(const QString& delimiter);
    // The connection (worker only); null outside a worker run.
    SerialConnection* Serial() const { return mSerial.get(); }

    // The ports that device objects hold, keyed by device node (a copy).
    static QHash<QString, bool> HandledDevicesDict();
    // Empties that record, for every device object (the device class does
    // so at the end of each worker run).
    static void ClearHandledDevicesDict();

    // Main thread: queues ("Write", command); the device's reply comes back
    // as the Write update (the console's lines).
    void QueueWrite(const QString& command);

    // Port names the listing always leaves out.
    static const QStringList SystemPorts;

    // The receive framing: data appended to what the buffer kept, split at
    // the delimiter (not empty) into trimmed, non-empty lines; the
    // unterminated rest stays in the buffer.
    static QStringList FrameLines(QString& buffer, const QString& data, const QString& delimiter);

    // Bounded framing. A line longer than maxLine characters can be no reply:
    // it is dropped whole (what arrived of it and the rest up to its
    // delimiter), and `dropped` counts each such line once, when the
    // dropping starts. `discarding` carries "inside a dropped line" from one
    // read to the next.
    struct Framing {
        QString buffer;
        bool discarding = false;
    };
    static QStringList FrameLines(Framing& framing, const QString& data, const QString& delimiter, qsizetype maxLine,
                                  int* dropped);

    // The longest line the framing keeps (characters, delimiter excluded)
    // and the most bytes taken from the port in one read. Set before Start.
    qsizetype MaxLineLength = 64 * 1024;
    static constexpr qsizetype ReadChunk = 64 * 1024;
    // The most reads "ClearSamples" drops at once (what still comes after
    // them is framed, and dropped there when it is junk).
    static constexpr int ClearChunks = 16;

signals:
    void ConnectionFailed();
    void DeviceConnected();
    void DeviceDisconnected(bool expected);
    void LineStateChanged(const QList<int>& changed);
    void NewData(const QString& data);
    void PortList(const QList<SerialPortInfo>& ports);
    void Reconnect();
    void SerialError(const SerialConnectionError& error);
    void TimeoutOccurred();


protected:
    // Hooks for the device class.
    // At the start of each run; true when the subclass set up the
    // connection itself (the layer's default set-up is then skipped).
    virtual bool subclass_InitializeSerial() { return false; }
    // At the end of each run; true skips the layer's own tear-down.
    virtual bool subclass_DeInitializeSerial() { return false; }
    // The device has just counted as connected (thread of the notification).
    virtual void subclass_deviceConnected() {}
    // Each framed line (or whole read with an empty delimiter); true when
    // taken, otherwise NewData is emitted.
    virtual bool Subclass_NewSerialData(const QString&) { return false; }
    // Raised for "DeviceConnected" false and "DeviceDisconnected" (main
    // thread); the device class extends it.
    virtual void RaiseDeviceDisconnected(bool expected) { emit DeviceDisconnected(expected); }

    // Creates the connection with the layer's notifications attached.
    void CreateSerial();
    void ReconnectionHandler();
    void HandleSerialDataReceived(SerialConnection& connection);
    void HandleSerialError(SerialConnection& connection, const SerialConnectionError& error);
    void HandleSerialLineStateChange(SerialConnection& connection, const QList<int>& changed);
    void SerialConnect();

    // Base hooks answered here.
    void subclass_Initialize() override;
    void subclass_DeInitialize() override;
    void subclass_ConnectDevice() override;
    void subclass_DisconnectDevice() override;
    bool subclass_ProcessCommand(const DeviceCommand& command) override;
    bool subclass_GetInstrumentIsConnected() override { return serialConnected(); }
    bool subclass_ProcessUserInterfaceUpdate(const DeviceUpdate& update) override;
    void IdleWait(double ms) override;

    std::unique_ptr<SerialConnection> mSerial;
    std::atomic<bool> mserialConnected{false};
    std::atomic<bool> mhasCTS{false};
    std::atomic<bool> ProcessingSerialBuffer{false};

private:
    // Posts "DeviceConnected" with the value, tagged with the current run.
    void postConnected(bool connected);
    void ProcessCommand(const DeviceCommands::Serial& command);
    QList<SerialPortInfo> listPorts();
    void setDeviceOnWorker(const SerialPortInfo& port, bool open);
    // Reports the failure being handled at where; an I/O error also installs
    // the reconnection action.
    void reportSetDeviceFailure(const QString& where);
    void releasePort(const QString& node);

    std::atomic<bool> mGettngPortList{false};
    QString mPortName;  // under StateLock()
    QString mDelimiter; // under StateLock()
    Framing mFraming; // the text after the last delimiter: ReceiveBuffer
};
