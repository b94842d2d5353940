#pragma once
// A serial connection on a POSIX terminal device: raw 8N1 at a chosen speed,
// optional XON/XOFF, exclusive open, modem lines through a ModemLines
// strategy, and notifications (data received, error, line-state change) that
// are delivered synchronously on the thread that calls poll().
//
// Not thread-safe: one thread (the device worker) uses a connection at a time.
#include "Clock.h"
#include "ModemLines.h"
#include "RuntimeException.h"
#include "SerialPortInfo.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>

// Error numbers of a failed open.
namespace SerialOpenError {
enum : int {
    AccessDenied = 100,
    PortNotFound = 101,
    InvalidOptions = 102,
    BreakCondition = 103,
    FramingError = 104,
    NoPortSelected = 105,
};
}

// What the error notification carries.
struct SerialConnectionError {
    enum Kind { HangUp, ReadFailed };
    Kind kind = HangUp;
    int sysErrno = 0;
    QString message;
};
Q_DECLARE_METATYPE(SerialConnectionError)

class SerialConnection {
public:
    using DataHandler = std::function<void(SerialConnection&)>;
    using ErrorHandler = std::function<void(SerialConnection&, const SerialConnectionError&)>;
    using LineStateHandler = std::function<void(SerialConnection&, const QList<int>& changed)>;

    explicit SerialConnection(Clock& clock = Clock::system());
    ~SerialConnection();
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    // The selected port.
    void setPort(const SerialPortInfo& port) { m_port = port; }
    const SerialPortInfo& port() const { return m_port; }
    bool hasPort() const { return !m_port.isNull(); }

    // Settings; applied when the port opens, and at once while it is open.
    void setBaudRate(int baud);
    int baudRate() const { return m_baud; }
    void setDataBits(int bits);
    int dataBits() const { return m_dataBits; }
    void setXonXoff(bool on);
    bool xonXoff() const { return m_xonXoff; }
    // Hardware CTS flow control (the connection's CTS setting); off by default.
    void setCtsFlowControl(bool on);
    bool ctsFlowControl() const { return m_ctsFlow; }
    // The DTR flow-control option. Linux terminals have no DTR flow control:
    // the value is kept and reported, nothing more.
    void setDtrFlowControl(bool on) { m_dtrFlow = on; }
    bool dtrFlowControl() const { return m_dtrFlow; }

    // The program's own lines; remembered while closed and asserted on open.
    void setRTS(bool on) { setOutput(SerialLine::RTS, on); }
    bool RTS() const { return m_outputs & SerialLine::RTS; }
    void setDTR(bool on) { setOutput(SerialLine::DTR, on); }
    bool DTR() const { return m_outputs & SerialLine::DTR; }
    // The device's clear-to-send line as it is now (false while closed).
    bool CTS() const;
    // All six lines now (SerialLine bits; 0 while closed).
    int lineState() const;
    // Which strategy reads the lines of the open port ("modem lines", ...).
    QString lineStrategy() const;

    // Lines whose changes are notified, in the order they are reported.
    void setLineNotifications(const QList<int>& lines) { m_notifyLines = lines; }

    // Opens the selected port: exclusive, raw, with the settings above.
    // Throws IOException numbered as SerialOpenError. Opening an open
    // connection does nothing.
    void open();
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // Drops pending input and output and applies the settings afresh; the
    // port stays open. Does nothing while closed.
    void reset();
    void clearBreak();

    // All input waiting now, without blocking.
    QByteArray readAll();
    qint64 bytesAvailable() const;
    // Writes everything, waiting while the driver's buffer is full. Throws
    // IOException when the port is closed or hung up, or output stays
    // blocked (the device holds XOFF) for longer than the write time-out.
    void write(QByteArrayView data);
    // Writes reach the driver at once; nothing is held back here.
    void flush() {}
    // Waits until the driver has sent everything (bounded like write()).
    void waitUntilWritten();
    qint64 bytesLeftToSend() const;
    void setWriteTimeout(Clock::duration d) { m_writeTimeout = d; }

    // Waits up to `wait` for input or a hang-up, then delivers the pending
    // notifications on this thread: data received, line-state changes (the
    // first look after opening reports every watched line), and on a
    // hang-up CTS dropping, then the error; a hung-up port is closed.
    void poll(Clock::duration wait = Clock::duration::zero());

    void setDataReceivedHandler(DataHandler h) { m_onData = std::move(h); }
    void setErrorHandler(ErrorHandler h) { m_onError = std::move(h); }
    void setLineStateHandler(LineStateHandler h) { m_onLines = std::move(h); }

private:
    void setOutput(int line, bool on);
    void applySettings();
    void checkLines();
    void hangUp(int err);
    void closeFd();

    Clock& m_clock;
    SerialPortInfo m_port;
    int m_fd = -1;
    std::unique_ptr<ModemLines> m_lines;
    int m_baud = 9600;
    int m_dataBits = 8;
    bool m_xonXoff = false;
    bool m_ctsFlow = false;
    bool m_dtrFlow = false;
    int m_outputs = 0;
    QList<int> m_notifyLines;
    int m_lastLines = -1;
    Clock::time_point m_lastLineCheck{};
    bool m_hungUp = false;
    int m_hangUpErrno = 0;
    Clock::duration m_writeTimeout = std::chrono::seconds(10);
    DataHandler m_onData;
    ErrorHandler m_onError;
    LineStateHandler m_onLines;
};
