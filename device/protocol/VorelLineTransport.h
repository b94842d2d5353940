#pragma once
// The device's line protocol on the worker thread: a command line goes out
// (CR LF added) in pieces of at most 4096 bytes, each after Clear To Send;
// the one reply line is awaited on the clock and judged:
//   - it begins with the command up to its first "=" (the whole command when
//     it has none), letter case ignored: the echo, accepted;
//   - it begins with ":ok", or with ":chg=" (the device is switched off):
//     accepted and returned to the caller;
//   - it is ":err", or nothing came within the time-out, or it matches none
//     of the above: a failed try. Each failed try is reported (unless a stop
//     is requested) and followed by a serial reset; after the third one the
//     connection counts as lost and "Timeout" is posted.
//   Lines that answer nothing and arrive before the reply are passed over.
// A write that cannot go out (output held past the write time-out even after
// one release) drops the connection and posts "ConnectionLost".
// With noEcho any reply but ":err" is accepted (the authentication replies).
// Command text never carries CR, LF or NUL: such a command is refused.
//
// The transport holds the reply slot (the last line received) and the try
// counter. Everything else it
// needs of the device object (connection, flags, sleeps, reports, posts) comes
// through TransportHost, so it runs the same under the device worker and in
// tests on a bare serial connection.
#include "device/link/DeviceUpdate.h"
#include "platform/Clock.h"
#include "platform/RuntimeException.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>
#include <deque>
#include <mutex>

class SerialConnection;

class TransportHost {
public:
    virtual ~TransportHost() = default;

    virtual Clock& transportClock() = 0;
    // The device's serial connection; null when there is none.
    virtual SerialConnection* transportConnection() = 0;
    // The serial layer's connection flag; the transport clears it directly
    // (without posting anything) when the line is lost.
    virtual bool connectedFlag() const = 0;
    virtual void clearConnectedFlag() = 0;
    // The device's clear-to-send as the serial layer keeps it.
    virtual bool clearToSend() const = 0;
    // The worker's stop request.
    virtual bool stopRequested() const = 0;
    // True while the receive handler runs.
    virtual bool receiving() const = 0;
    // The receive framing's delimiter ("\n", or "" for whole reads).
    virtual void setLineDelimiter(const QString& delimiter) = 0;
    // Reads and drops pending input.
    virtual void clearSerialBuffer() = 0;
    // The worker's paced sleep and its wait for the main thread to have
    // dispatched every posted update.
    virtual void safeSleep(double ms) = 0;
    virtual void waitForUserUpdates() = 0;
    virtual void debugLog(const QString& text) = 0;
    virtual void log(const QString& text, qint64 level) = 0;
    virtual void reportException(const RuntimeException& e, const QString& where) = 0;
    virtual void post(const DeviceUpdate& update) = 0;
    // The reset after a failed try (overridable on the device class; the
    // usual one is VorelLineTransport::ResetConnection).
    virtual void resetSerial() = 0;
    // The name at the head of the " Resetting serial" line.
    virtual QString deviceName() const = 0;
    // Set by the owner when the user chose to try again after a switched-off
    // answer; cleared by the transport before each send of that wait.
    virtual std::atomic<bool>& retryFlag() = 0;
};

class VorelLineTransport {
public:
    // 60 ticks a second; every caller waits 180 ticks (3 s).
    static constexpr qint64 TicksPerSecond = 60;
    static constexpr qint64 DefaultTimeoutTicks = 180;
    static constexpr int MaxTries = 3;
    static constexpr qsizetype PieceSize = 4096;
    // Output still queued in the driver from which the writer waits.
    static constexpr qint64 OutputBacklog = 18;
    // Received lines kept unread; beyond this the oldest go (a flood of
    // junk then costs at most this many lines of memory).
    static constexpr qsizetype MaxUnreadLines = 64;

    static inline const QString AckLocation = QStringLiteral("kivVorel.WriteToSerialWithAck");
    static inline const QString OneByteLocation = QStringLiteral("kivVorel.WriteToSerialWithOneByteResponse");

    explicit VorelLineTransport(TransportHost& host) : mHost(host) {}

    // One command line; the accepted reply, or "" when there is none.
    QString WriteToSerialWithAck(const QString& command, qint64 timeoutTicks, bool noEcho);
    // The same for callers that must wait while the device is switched off:
    // a ":chg=" reply posts "DeviceBlocked" with `where` and waits until
    // Retry is set (then sends again) or a stop is requested (then "").
    QString WriteToSerialAndCheckVorelOff(const QString& command, const QString& where, bool noEcho);
    // That wait alone: announces the switched-off device and returns true
    // once the user chose to retry (after the pause before sending again),
    // false when a stop was requested.
    bool WaitForRetry(const QString& where);
    // True when the reply is the switched-off answer (":chg=...").
    static bool checkVorelOff(const QString& reply, const QString& where = QString());
    // How a reply line answers a command (the rules at the top of this file).
    enum class ReplyKind { None, Error, Accepted, Other };
    static ReplyKind judgeReply(const QString& command, const QString& reply, bool noEcho);
    // A ":r25" reply that holds more than one answer: the answers after the
    // first; any other reply unchanged.
    static QString lastAnswer(const QString& command, const QString& reply);
    // Writes the bytes in pieces of at most 4096, each after Clear To Send;
    // false on a Clear To Send time-out (3 s) or a stop request.
    bool WriteChunked(const QByteArray& data);
    // The unframed exchange of the firmware loader: bytes out, whatever
    // arrives first back ("" when nothing did).
    QString WriteToSerialWithOneByteResponse(const QByteArray& data, qint64 timeoutTicks);
    // DTR off, reset, 40 ms, DTR on, open.
    void ResetConnection();

    // The reply slot: the receive handler stores every line here. The last
    // line is kept as the response; every line also joins the unread lines
    // that the reply wait goes through, so a reply that follows junk is
    // still found. An empty line empties both.
    void setSerialResponse(const QString& line);
    QString serialResponse() const;
    qsizetype unreadLines() const;

    // Failed tries of the command in progress.
    qint64 timeoutCounter() const { return mTimeoutCounter.load(); }
    void resetTimeoutCounter() { mTimeoutCounter = 0; }

private:
    enum class TryEnd { Again, GiveUp };
    // Writes and flushes; false when the pieces could not go out: without
    // Clear To Send the line is lost with "Timeout" posted, after a failed
    // write with "ConnectionLost" posted (the failure reported at where).
    bool send(const QByteArray& data, const QString& where);
    // The end of a failed try: report, reset, count; whether to try again.
    TryEnd failedTry(const QString& message, const QString& where);
    // Polls until a line answers the command (the echo, ":ok", ":chg=",
    // ":err") or the deadline has passed; lines that answer nothing are
    // passed over, the last of them left in `other`.
    QString awaitLine(const QString& command, bool noEcho, Clock::time_point deadline, QString* other);
    QStringList takeUnread();
    QString awaitByte(Clock::time_point deadline);
    Clock::time_point deadlineFrom(Clock::time_point start, qint64 ticks) const;
    qint64 microsecondsSince(Clock::time_point start) const;
    SerialConnection& connection();

    TransportHost& mHost;
    mutable std::mutex mResponseLock;
    QString mSerialResponse;
    std::deque<QString> mUnread;
    bool mOverflowLogged = false;
    std::atomic<qint64> mTimeoutCounter{0};
};
