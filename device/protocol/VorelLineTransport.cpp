/*
 * Carries commands and raw loader data to the device and waits for the reply, with a limited
 * number of tries. Both exchanges follow one path: empty the reply slot, send in pieces, wait
 * until a deadline, then return the reply or let failedTry decide about another round. The receive
 * handler fills the slot through setSerialResponse while the worker reads it, so a mutex guards
 * the response and the unread lines. Line commands take their reply from the unread lines and
 * judge it; loader data takes the last response as it stands. The try counter is shared by both
 * exchanges and returns to zero on success or when the tries are used up.
 */
#include "device/protocol/VorelLineTransport.h"

#include "platform/SerialConnection.h"
#include "device/protocol/VorelLogMask.h"

#include <QStringList>

#include <thread>

using namespace std::chrono;

namespace {

constexpr qint64 FailedTryNumber = -1;
constexpr qint64 RefusedCommandNumber = -2;
constexpr auto ClearToSendWait = seconds(3);

bool startsWith(const QString& text, const QString& head)
{
    return text.startsWith(head, Qt::CaseInsensitive);
}

// What the device echoes of a command: its text up to the first "=", or the
// whole command when it has none (the bare reads ":r10", ":r11", ":r12").
QString echoPrefix(const QString& command)
{
    // For ":r80=123456789," this gives ":r80", so a reply may carry any value after the echoed
    // name.
    const qsizetype eq = command.indexOf(QLatin1Char('='));
    return eq < 0 ? command : command.left(eq);
}

QString shownCommand(const QString& command)
{
    if (startsWith(command, QStringLiteral(":w19=")))
        return command.left(5) + QStringLiteral(" \u2026");
    return VorelLogMask::Command(command);
}

QString shownReply(const QString& command, const QString& reply)
{
    // Chosen by the command and not by the reply, so the text stays hidden even when the reply
    // does not echo the command.
    if (startsWith(command, QStringLiteral(":r19=")))
        return QStringLiteral("\u2026");
    return VorelLogMask::Reply(command, reply);
}

// Loader data as a failure message may show it: printable text as it is
// ("AD"), anything else by its size.
QString describeBytes(const QByteArray& data)
{
    // Bytes from 0x80 up are caught whether char is signed (negative, below 0x20) or unsigned
    // (above 0x7E).
    for (const char c : data) {
        if (c < 0x20 || c > 0x7E)
            return QStringLiteral("<%1 bytes>").arg(data.size());
    }
    return QString::fromLatin1(data);
}

QString base64Lines(const QByteArray& data)
{
    // A packet of 2060 bytes becomes 2748 characters, logged as 37 lines.
    const QString text = QString::fromLatin1(data.toBase64());
    QStringList lines;
    for (qsizetype at = 0; at < text.size(); at += 76)
        lines << text.mid(at, 76);
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace

Clock::time_point VorelLineTransport::deadlineFrom(Clock::time_point start, qint64 ticks) const
{
    // Multiplies before dividing to keep fractions of a second: 180 ticks give 3000000
    // microseconds and 1 tick gives 16666, where dividing first would give 0.
    return start + duration_cast<Clock::duration>(microseconds(ticks * 1000000 / TicksPerSecond));
}

qint64 VorelLineTransport::microsecondsSince(Clock::time_point start) const
{
    return duration_cast<microseconds>(mHost.transportClock().now() - start).count();
}

SerialConnection& VorelLineTransport::connection()
{
    SerialConnection* serial = mHost.transportConnection();
    if (!serial)
        throw NilObjectException(QStringLiteral("No serial connection"), -1);
    return *serial;
}

void VorelLineTransport::setSerialResponse(const QString& line)
{
    // Noted under the lock but logged after its release, so the host's log never runs while the
    // mutex is held.
    bool overflow = false;
    {
        std::lock_guard lock(mResponseLock);
        mSerialResponse = line;
        if (line.isEmpty()) {
            mUnread.clear();
            mOverflowLogged = false;
            return;
        }
        mUnread.push_back(line);
        if (qsizetype(mUnread.size()) > MaxUnreadLines) {
            mUnread.pop_front();
            // The exchange returns the old flag, so the message appears once until an empty line
            // clears it: the 65th unread line drops the oldest and logs, the 66th only drops.
            overflow = !std::exchange(mOverflowLogged, true);
        }
    }
    if (overflow)
        mHost.log(QStringLiteral("More than %1 received lines unread: the oldest are dropped").arg(MaxUnreadLines), 3);
}

qsizetype VorelLineTransport::unreadLines() const
{
    std::lock_guard lock(mResponseLock);
    return qsizetype(mUnread.size());
}

QStringList VorelLineTransport::takeUnread()
{
    // Copying and clearing under one lock means no line is lost or judged twice. The last response
    // stays in its slot.
    std::lock_guard lock(mResponseLock);
    QStringList lines(mUnread.begin(), mUnread.end());
    mUnread.clear();
    return lines;
}

QString VorelLineTransport::serialResponse() const
{
    std::lock_guard lock(mResponseLock);
    return mSerialResponse;
}

bool VorelLineTransport::checkVorelOff(const QString& reply, const QString&)
{
    return startsWith(reply, QStringLiteral(":chg="));
}

VorelLineTransport::ReplyKind VorelLineTransport::judgeReply(const QString& command, const QString& reply, bool noEcho)
{
    if (reply.isEmpty())
        return ReplyKind::None;
    // Comes before the noEcho test, so an error is an error in that mode too. It must be the whole
    // line: a longer line that begins with ":err" is not an error here.
    if (reply.compare(QLatin1String(":err"), Qt::CaseInsensitive) == 0)
        return ReplyKind::Error;
    if (noEcho || startsWith(reply, echoPrefix(command)) || checkVorelOff(reply) || startsWith(reply, QStringLiteral(":ok")))
        return ReplyKind::Accepted;
    return ReplyKind::Other;
}

QString VorelLineTransport::lastAnswer(const QString& command, const QString& reply)
{
    // The search starts at position 2 to skip the leading colon: ":r25=1:r25=2" gives ":r25=2". Of
    // three answers the second and third come back together.
    if (startsWith(command, QStringLiteral(":r25")) && reply.count(QLatin1Char(':')) >= 2)
        return reply.mid(reply.indexOf(QLatin1Char(':'), 2));
    return reply;
}

QString VorelLineTransport::WriteToSerialWithAck(const QString& command, qint64 timeoutTicks, bool noEcho)
{
    // A line break inside the text would reach the device as two commands. The refusal is final:
    // nothing is sent and no try is counted.
    if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n')) || command.contains(QChar(0))) {
        mHost.reportException(
            InvalidArgumentException(QStringLiteral("Command refused: it holds a line break or NUL"), RefusedCommandNumber),
            AckLocation);
        return {};
    }
    const QByteArray line = command.toUtf8() + "\r\n";
    for (;;) {
        // Read again on each round, because a failed try may have cost the connection.
        if (!mHost.connectedFlag())
            return {};
        try {
            // Taken before the send, so waiting for Clear To Send uses up part of the time-out.
            // awaitLine still looks at the unread lines once before it tests the deadline.
            const auto start = mHost.transportClock().now();
            mHost.setLineDelimiter(QStringLiteral("\n"));
            mHost.debugLog(QStringLiteral(" > ") + shownCommand(command));
            // Input and lines already received must go before the send; otherwise a late reply to
            // an earlier try could be taken for the answer to this one.
            mHost.clearSerialBuffer();
            setSerialResponse({});
            if (!send(line, AckLocation))
                return {};
            QString other;
            // When no line answers, the last unrelated one takes the reply's place, so the failure
            // reads "Unexpected reply" and "Timeout" is kept for silence.
            QString reply = awaitLine(command, noEcho, deadlineFrom(start, timeoutTicks), &other);
            if (reply.isEmpty())
                reply = other;
            QString failure;
            const ReplyKind kind = judgeReply(command, reply, noEcho);
            if (kind == ReplyKind::None) {
                failure = QStringLiteral("Timeout for ");
            } else {
                mHost.debugLog(QStringLiteral(" < [%1] ").arg(microsecondsSince(start)) + shownReply(command, reply));
                if (kind == ReplyKind::Error)
                    failure = QStringLiteral("vorel returned error  for ");
                else if (kind == ReplyKind::Accepted) {
                    mTimeoutCounter = 0;
                    return reply;
                } else {
                    // A reply to something else: a failed try like a
                    // time-out, so a confused device cannot keep the worker
                    // resending forever.
                    failure = QStringLiteral("Unexpected reply for ");
                }
            }
            if (failedTry(failure + VorelLogMask::Command(command), AckLocation) == TryEnd::GiveUp)
                return {};
        } catch (...) {
            // An exception ends the command at once, without another try.
            mHost.reportException(*RuntimeException::current(), AckLocation);
            return {};
        }
    }
}

bool VorelLineTransport::send(const QByteArray& data, const QString& where)
{
    try {
        // A stop request also makes WriteChunked return false, so it too clears the connected flag
        // and posts Timeout.
        if (!WriteChunked(data)) {
            // No Clear To Send (or a stop): the line counts as lost.
            mHost.clearConnectedFlag();
            mHost.post(DeviceUpdates::Timeout{});
            return false;
        }
        connection().flush();
    } catch (const IOException& e) {
        // The output could not go out, even after held output was released
        // once: the device is unreachable until it is plugged in again, and
        // the user is told so.
        mHost.reportException(e, where);
        mHost.clearConnectedFlag();
        mHost.post(DeviceUpdates::ConnectionLost{});
        return false;
    }
    return true;
}

VorelLineTransport::TryEnd VorelLineTransport::failedTry(const QString& message, const QString& where)
{
    // After a stop request a failure is expected, so it is neither reported nor answered with a
    // reset.
    if (!mHost.stopRequested()) {
        mHost.reportException(IOException(message, FailedTryNumber), where);
        mHost.debugLog(mHost.deviceName() + QStringLiteral(" Resetting serial"));
        mHost.resetSerial();
    }
    // With MaxTries at 3, the first and second failures allow another try and the third gives up.
    // The stop request is read again because it may have come during the reset.
    if (++mTimeoutCounter < MaxTries)
        return mHost.stopRequested() ? TryEnd::GiveUp : TryEnd::Again;
    // Zeroed so that the next command starts with its full number of tries.
    mTimeoutCounter = 0;
    if (!mHost.stopRequested()) {
        mHost.clearConnectedFlag();
        mHost.post(DeviceUpdates::Timeout{});
    }
    return TryEnd::GiveUp;
}

QString VorelLineTransport::awaitLine(const QString& command, bool noEcho, Clock::time_point deadline, QString* other)
{
    Clock& clock = mHost.transportClock();
    for (;;) {
        // Of the lines that came together the last answer counts (a stale
        // line may come joined with the reply); junk before it is passed over.
        QString reply;
        // A later answer replaces an earlier one: for ":r10", the lines "x", ":r10=1" and ":r10=2"
        // give ":r10=2" and leave "x" in other.
        for (const QString& line : takeUnread()) {
            const ReplyKind kind = judgeReply(command, line, noEcho);
            if (kind == ReplyKind::Accepted || kind == ReplyKind::Error)
                reply = line;
            else
                *other = line;
        }
        if (!reply.isEmpty())
            return reply;
        // Tested after the lines were taken, so a reply that arrives right at the deadline still
        // counts. The test is strict, which is why the poll below waits one microsecond beyond the
        // deadline.
        const auto now = clock.now();
        if (now > deadline)
            return {};
        // Fetched anew on each pass, since the connection may close or go away during the wait.
        SerialConnection* serial = mHost.transportConnection();
        if (!serial || !serial->isOpen())
            return {}; // the port is gone: no reply can come
        // Waits until input arrives (a reply is taken the moment it is
        // received) or the time-out has passed.
        serial->poll(deadline - now + microseconds(1));
        std::this_thread::yield();
    }
}

QString VorelLineTransport::WriteToSerialAndCheckVorelOff(const QString& command, const QString& where, bool noEcho)
{
    for (;;) {
        // Cleared before each send, so a choice made in an earlier wait cannot end the next one at
        // once.
        mHost.retryFlag() = false;
        const QString reply = WriteToSerialWithAck(command, DefaultTimeoutTicks, noEcho);
        // Each resend is a complete command with its own tries. The loop ends with a reply other
        // than ":chg=", an empty one included, or with a stop request.
        if (checkVorelOff(reply, where)) {
            if (!WaitForRetry(where))
                return {};
            continue;
        }
        return lastAnswer(command, reply);
    }
}

bool VorelLineTransport::WaitForRetry(const QString& where)
{
    std::atomic<bool>& retry = mHost.retryFlag();
    mHost.post(DeviceUpdates::DeviceBlocked{where});
    while (!retry && !mHost.stopRequested()) {
        mHost.waitForUserUpdates();
        mHost.safeSleep(50);
        std::this_thread::yield();
    }
    // Looks at the retry flag and not at the stop request: if both are set, the retry wins and the
    // caller sends again.
    if (!retry)
        return false;
    // Lets the main thread finish the posted updates, then pauses about 1.1 s (100 ms + 1000 ms)
    // before the command is repeated.
    mHost.waitForUserUpdates();
    mHost.safeSleep(100);
    mHost.transportClock().sleepFor(milliseconds(1000));
    return true;
}

bool VorelLineTransport::WriteChunked(const QByteArray& data)
{
    Clock& clock = mHost.transportClock();
    SerialConnection& serial = connection();
    qsizetype offset = 0;
    // The body runs at least once, so even empty data needs Clear To Send. 5000 bytes go out as
    // 4096 and 904; a firmware packet of 2060 fits in one piece.
    do {
        const QByteArray piece = data.mid(offset, PieceSize);
        // Each piece gets its own three seconds, so a long write may wait longer in total.
        const auto deadline = clock.now() + ClearToSendWait;
        while (!mHost.clearToSend() && clock.now() <= deadline && !mHost.stopRequested()) {
            mHost.debugLog(QStringLiteral("Serial has no CTS"));
            clock.sleepFor(milliseconds(50));
            std::this_thread::yield();
        }
        // The wait above ends for one of three reasons, so the signal and the stop request are
        // each tested again before anything is written.
        if (!mHost.clearToSend()) {
            mHost.debugLog(QStringLiteral("CTS timeout"));
            return false;
        }
        if (mHost.stopRequested())
            return false;
        serial.write(piece);
        serial.waitUntilWritten();
        // Holds the next piece back until fewer than 18 bytes are queued; 17 let it pass.
        for (qint64 left = serial.bytesLeftToSend(); left >= OutputBacklog; left = serial.bytesLeftToSend()) {
            mHost.log(QStringLiteral("Output Buffer: %1").arg(left), 0);
            mHost.safeSleep(50);
            clock.sleepFor(milliseconds(40));
            serial.poll();
            std::this_thread::yield();
        }
        std::this_thread::yield();
        offset += piece.size();
    } while (offset < data.size());
    return true;
}

QString VorelLineTransport::WriteToSerialWithOneByteResponse(const QByteArray& data, qint64 timeoutTicks)
{
    for (;;) {
        if (!mHost.connectedFlag())
            return {};
        try {
            const auto start = mHost.transportClock().now();
            mHost.debugLog(QStringLiteral(" > ") + base64Lines(data));
            setSerialResponse({});
            // Without a delimiter the loader's single characters are delivered although no line
            // end follows. WriteToSerialWithAck sets "\n" again before each of its sends.
            mHost.setLineDelimiter(QString());
            if (!send(data, OneByteLocation))
                return {};
            // Whatever arrives is returned unjudged, so the caller must compare it with what it
            // expects; only silence counts as a failed try.
            const QString reply = awaitByte(deadlineFrom(start, timeoutTicks));
            if (!reply.isEmpty()) {
                mHost.debugLog(QStringLiteral(" < [%1] ").arg(microsecondsSince(start)) + reply);
                mTimeoutCounter = 0;
                return reply;
            }
            if (failedTry(QStringLiteral("Timeout for ") + describeBytes(data), OneByteLocation) == TryEnd::GiveUp)
                return {};
        } catch (...) {
            mHost.reportException(*RuntimeException::current(), OneByteLocation);
            return {};
        }
    }
}

QString VorelLineTransport::awaitByte(Clock::time_point deadline)
{
    Clock& clock = mHost.transportClock();
    for (;;) {
        // Reads the slot before testing the deadline, so the last arrival still counts. If several
        // reads came in, the latest one is returned.
        QString reply = serialResponse();
        if (!reply.isEmpty() || clock.now() > deadline)
            return reply;
        mHost.safeSleep(20);
        SerialConnection* serial = mHost.transportConnection();
        // The slot is read once more, because a reply may have arrived during the sleep just
        // before the port closed.
        if (!serial || !serial->isOpen())
            return serialResponse();
        // The pause between passes doubles as the wait for input.
        if (mHost.receiving())
            clock.sleepFor(milliseconds(10));
        else
            serial->poll(milliseconds(10));
        std::this_thread::yield();
    }
}

void VorelLineTransport::ResetConnection()
{
    // Throws when there is no connection, before any signal is touched. The order matters: DTR
    // stays low across the reset and the 40 ms, and is raised before the port is opened.
    SerialConnection& serial = connection();
    serial.setDTR(false);
    serial.reset();
    mHost.safeSleep(40);
    serial.setDTR(true);
    serial.open();
}
