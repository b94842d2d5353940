#pragma once
// A serial connection on a POSIX terminal device: raw 8N1 at a chosen speed,
// optional XON/XOFF, exclusive open, modem lines through a ModemLines
// strategy, and notifications (data received, error, line-state change) that
// are delivered synchronously on the thread that calls poll().
//
// Not thread-safe: one thread (the device worker) uses a connection at a time.
#include "platform/Clock.h"
#include "platform/ModemLines.h"
#include "platform/RuntimeException.h"
#include "platform/SerialPortInfo.h"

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

// Opening the port was refused (error number 100, AccessDenied): the user
// may not open it, or another program holds it. Logged and shown as any
// IOException; the reason tells the user what to do.
class SerialOpenRefused : public IOException {
public:
    enum class Reason { NotPermitted, InUse };
    SerialOpenRefused(Reason reason, const QString& message)
        : IOException(message, SerialOpenError::AccessDenied), mReason(reason)
    {
    }
    Reason reason() const { return mReason; }
    QString className() const override { return QStringLiteral("IOException"); }
    ExceptionRef clone() const override { return std::make_shared<SerialOpenRefused>(*this); }
    [[noreturn]] void raise() const override { throw *this; }

private:
    Reason mReason;
};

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
    void setPort(const SerialPortInfo& port) { mPort = port; }
    const SerialPortInfo& port() const { return mPort; }
    bool hasPort() const { return !mPort.isNull(); }

    // Settings; applied when the port opens, and at once while it is open.
    void setBaudRate(int baud);
    int baudRate() const { return mBaud; }
    void setDataBits(int bits);
    int dataBits() const { return mDataBits; }
    void setXonXoff(bool on);
    bool xonXoff() const { return mXonXoff; }
    // Hardware CTS flow control (the connection's CTS setting); off by default.
    void setCtsFlowControl(bool on);
    bool ctsFlowControl() const { return mCtsFlow; }
    // The DTR flow-control option. Linux terminals have no DTR flow control:
    // the value is kept and reported, nothing more.
    void setDtrFlowControl(bool on) { mDtrFlow = on; }
    bool dtrFlowControl() const { return mDtrFlow; }

    // The program's own lines; remembered while closed and asserted on open.
    void setRTS(bool on) { setOutput(SerialLine::RTS, on); }
    bool RTS() const { return mOutputs & SerialLine::RTS; }
    void setDTR(bool on) { setOutput(SerialLine::DTR, on); }
    bool DTR() const { return mOutputs & SerialLine::DTR; }
    // The device's clear-to-send line as it is now (false while closed).
    bool CTS() const;
    // All six lines now (SerialLine bits; 0 while closed).
    int lineState() const;
    // Which strategy reads the lines of the open port ("modem lines", ...).
    QString lineStrategy() const;

    // Lines whose changes are notified, in the order they are reported.
    void setLineNotifications(const QList<int>& lines) { mNotifyLines = lines; }

    // Opens the selected port: exclusive, raw, with the settings above.
    // Throws IOException numbered as SerialOpenError. Opening an open
    // connection does nothing.
    void open();
    void close();
    bool isOpen() const { return mFd >= 0; }
    // Drops pending input and output and applies the settings afresh; the
    // port stays open. Does nothing while closed.
    void reset();
    void clearBreak();

    // All input waiting now, without blocking; at most maxBytes of it when
    // maxBytes is positive (the rest stays for the next read), so a peer
    // that sends faster than the program reads cannot grow one read
    // without end.
    QByteArray readAll(qsizetype maxBytes = -1);
    qint64 bytesAvailable() const;
    // Writes everything, waiting while the driver's buffer is full. Throws
    // IOException when the port is closed or hung up, or output stays
    // blocked for longer than the write time-out. With XON/XOFF on, output
    // held for HeldOutputGrace or the write time-out, whichever is shorter
    // (an XOFF byte in the input, perhaps line noise; a device that wants a
    // pause sends XON within milliseconds), is released once (tcflow TCOON),
    // and the time-out counts again from there.
    void write(QByteArrayView data);
    // Writes reach the driver at once; nothing is held back here.
    void flush() {}
    // Waits until the driver has sent everything (bounded and released like
    // write()).
    void waitUntilWritten();
    // How often held output was released since the port was opened.
    int outputReleases() const { return mOutputReleases; }
    qint64 bytesLeftToSend() const;
    void setWriteTimeout(Clock::duration d) { mWriteTimeout = d; }
    static constexpr Clock::duration HeldOutputGrace = std::chrono::seconds(1);

    // Waits up to `wait` for input or a hang-up, then delivers the pending
    // notifications on this thread: data received, line-state changes (the
    // first look after opening reports every watched line), and on a
    // hang-up CTS dropping, then the error; a hung-up port is closed.
    void poll(Clock::duration wait = Clock::duration::zero());

    void setDataReceivedHandler(DataHandler h) { mOnData = std::move(h); }
    void setErrorHandler(ErrorHandler h) { mOnError = std::move(h); }
    void setLineStateHandler(LineStateHandler h) { mOnLines = std::move(h); }

private:
    void setOutput(int line, bool on);
    void applySettings();
    void checkLines();
    void hangUp(int err);
    void closeFd();
    // At a write deadline: releases output held by flow control once per
    // stall; true when it did (the caller then waits again).
    bool releaseHeldOutput();
    // One wait for output to leave: its deadline, moved once when held
    // output is released after the grace time.
    struct OutputWait {
        Clock::time_point deadline;
        Clock::time_point releaseAt;
        bool released = false;
    };
    OutputWait startOutputWait() const;
    // True when held output was released just now (the wait starts over).
    bool releaseIfDue(OutputWait& wait);

    Clock& mClock;
    SerialPortInfo mPort;
    int mFd = -1;
    std::unique_ptr<ModemLines> mLines;
    int mBaud = 9600;
    int mDataBits = 8;
    bool mXonXoff = false;
    bool mCtsFlow = false;
    bool mDtrFlow = false;
    int mOutputs = 0;
    QList<int> mNotifyLines;
    int mLastLines = -1;
    Clock::time_point mLastLineCheck{};
    bool mHungUp = false;
    int mHangUpErrno = 0;
    Clock::duration mWriteTimeout = std::chrono::seconds(10);
    int mOutputReleases = 0;
    DataHandler mOnData;
    ErrorHandler mOnError;
    LineStateHandler mOnLines;
};
