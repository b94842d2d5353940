/*
 * Drives a POSIX terminal without blocking reads or writes in the kernel: settings are kept in
 * members and applySettings() writes them through termios. Reads take what is waiting, while
 * write() and waitUntilWritten() loop against a deadline from the Clock and share one way of
 * releasing output stopped by XON/XOFF. A failing read or write only records the hang-up in
 * mHungUp and mHangUpErrno; the next poll() closes the port and tells the handlers. Data, line
 * changes and hang-ups are therefore reported only as long as poll() keeps being called.
 */
#include "platform/SerialConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Leaves `speed` untouched when it returns false; open() refuses such a rate before it touches the
// device.
bool speedFor(int baud, speed_t& speed)
{
    switch (baud) {
    case 1200: speed = B1200; return true;
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    case 230400: speed = B230400; return true;
    case 460800: speed = B460800; return true;
    case 921600: speed = B921600; return true;
    default: return false;
    }
}

QString errnoText(int err)
{
    return QStringLiteral("errno %1: %2").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
}

// An `err` of 0 means that no system call failed, as for an unsupported speed, and the errno part
// is left out.
QString openErrorText(const QString& what, const QString& path, int err)
{
    QString message = what + QStringLiteral(": ") + path;
    if (err != 0)
        message += QStringLiteral(" (") + errnoText(err) + QLatin1Char(')');
    return message;
}

[[noreturn]] void throwOpenError(int number, const QString& what, const QString& path, int err)
{
    throw IOException(openErrorText(what, path, err), number);
}

[[noreturn]] void throwInUse(const QString& path, int err)
{
    throw SerialOpenRefused(SerialOpenRefused::Reason::InUse,
                            openErrorText(QStringLiteral("Serial port is in use by another program"), path, err));
}

// Whatever is not about permission or options counts as a missing port: ENOENT gives 101, EACCES
// 100. open() sorts out EBUSY before it asks here.
int openErrorNumber(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return SerialOpenError::AccessDenied;
    case EINVAL:
    case ENOTTY:
        return SerialOpenError::InvalidOptions;
    default:
        return SerialOpenError::PortNotFound;
    }
}

} // namespace

SerialConnection::SerialConnection(Clock& clock) : mClock(clock) {}

SerialConnection::~SerialConnection()
{
    closeFd();
}

void SerialConnection::setBaudRate(int baud)
{
    mBaud = baud;
    if (isOpen())
        applySettings();
}

void SerialConnection::setDataBits(int bits)
{
    mDataBits = bits;
    if (isOpen())
        applySettings();
}

void SerialConnection::setXonXoff(bool on)
{
    mXonXoff = on;
    if (isOpen())
        applySettings();
}

void SerialConnection::setCtsFlowControl(bool on)
{
    mCtsFlow = on;
    if (isOpen())
        applySettings();
}

void SerialConnection::setOutput(int line, bool on)
{
    mOutputs = on ? (mOutputs | line) : (mOutputs & ~line);
    if (mLines)
        mLines->set(line, on);
}

bool SerialConnection::CTS() const
{
    return lineState() & SerialLine::CTS;
}

int SerialConnection::lineState() const
{
    return mLines ? mLines->read() : 0;
}

QString SerialConnection::lineStrategy() const
{
    return mLines ? mLines->kind() : QString();
}

void SerialConnection::open()
{
    if (isOpen())
        return;
    if (!hasPort())
        throw IOException(QStringLiteral("No port selected"), SerialOpenError::NoPortSelected);
    const QString path = mPort.inputDriverName;
    speed_t speed;
    if (!speedFor(mBaud, speed))
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Unsupported speed %1").arg(mBaud), path, 0);
    if (mDataBits < 5 || mDataBits > 8)
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Unsupported data bits %1").arg(mDataBits), path, 0);

    const QByteArray native = path.toLocal8Bit();
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a carrier and makes read and write fail with
        // EAGAIN, which readAll() and write() rely on. O_NOCTTY stops the device from becoming the
        // controlling terminal, and O_CLOEXEC keeps it out of programs started later.
        fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // A terminal held exclusively by another program refuses the open
        // with EBUSY: in use, not a missing permission.
        if (err == EBUSY || err == EWOULDBLOCK)
            throwInUse(path, err);
        const int number = openErrorNumber(err);
        if (number == SerialOpenError::AccessDenied)
            throw SerialOpenRefused(
                SerialOpenRefused::Reason::NotPermitted,
                openErrorText(QStringLiteral("Access denied (for a USB serial port the user usually needs the dialout group)"),
                              path, err));
        throwOpenError(number, QStringLiteral("Cannot open serial port"), path, err);
    }
    // Exclusive: no second opener, not even a second device object of ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close() may change errno.
        const int err = errno;
        ::close(fd);
        throwInUse(path, err);
    }
    ::ioctl(fd, TIOCEXCL);
    termios tio{};
    // Fails for a path that opens but is no terminal, such as a regular file.
    if (::tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Not a serial port"), path, err);
    }
    // applySettings() works on mFd, so it is set before the port is fully ready; the handler below
    // takes it back, so that isOpen() is false after a failed open.
    mFd = fd;
    try {
        applySettings();
    } catch (...) {
        ::close(mFd);
        mFd = -1;
        throw;
    }
    ::tcflush(mFd, TCIOFLUSH);
    mHungUp = false;
    mHangUpErrno = 0;
    // No line state known yet: -1 makes the first checkLines() look at once and report every
    // watched line.
    mLastLines = -1;
    mLines = ModemLines::forOpenPort(mFd, path, mOutputs);
}

void SerialConnection::applySettings()
{
    termios tio{};
    if (::tcgetattr(mFd, &tio) != 0)
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Cannot read port settings"), mPort.inputDriverName, errno);
    ::cfmakeraw(&tio);
    // The character size is a field of several bits, so it is cleared before a size is or-ed in.
    // Clearing PARENB and CSTOPB gives no parity and one stop bit.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    switch (mDataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    // CLOCAL ignores the carrier line, so a device that does not drive it still works; CREAD turns
    // the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    if (mCtsFlow)
        tio.c_cflag |= CRTSCTS;
    // cfmakeraw() clears IXON but not IXOFF or IXANY, which could linger from an earlier user of
    // the port.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (mXonXoff)
        tio.c_iflag |= IXON | IXOFF;
    // With both at 0 a read never waits for input, whatever the descriptor's blocking mode.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed = B9600;
    speedFor(mBaud, speed);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(mFd, TCSANOW, &tio) != 0)
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Cannot apply port settings"), mPort.inputDriverName, errno);
}

void SerialConnection::close()
{
    closeFd();
}

void SerialConnection::closeFd()
{
    // The line strategy was made for this descriptor, so it is closed before the descriptor is.
    if (mLines) {
        mLines->close();
        mLines.reset();
    }
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

void SerialConnection::reset()
{
    if (!isOpen())
        return;
    ::tcflush(mFd, TCIOFLUSH);
    applySettings();
    if (mLines) {
        // Both groups are set again even if nothing changed here, first the lines that should be
        // off, then those that should be on.
        mLines->set(SerialLine::Outputs & ~mOutputs, false);
        mLines->set(mOutputs, true);
    }
}

void SerialConnection::clearBreak()
{
    if (isOpen())
        ::ioctl(mFd, TIOCCBRK);
}

QByteArray SerialConnection::readAll(qsizetype maxBytes)
{
    QByteArray data;
    if (!isOpen())
        return data;
    char buffer[4096];
    for (;;) {
        size_t want = sizeof buffer;
        if (maxBytes > 0) {
            if (data.size() >= maxBytes)
                break;
            // With maxBytes 5000 the first full read takes 4096, the next asks for 904, and the
            // check above then ends the loop.
            want = std::min<size_t>(want, size_t(maxBytes - data.size()));
        }
        const ssize_t n = ::read(mFd, buffer, want);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            // EIO: the other end is gone (device unplugged, pseudo-terminal
            // closed). poll() reports it and closes the port.
            mHungUp = true;
            // Bytes read before the failure are still returned to the caller.
            mHangUpErrno = errno;
        }
        break;
    }
    return data;
}

qint64 SerialConnection::bytesAvailable() const
{
    int n = 0;
    if (!isOpen() || ::ioctl(mFd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void SerialConnection::write(QByteArrayView data)
{
    if (!isOpen())
        throw IOException(QStringLiteral("Serial port is not open"), -1);
    OutputWait wait = startOutputWait();
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(mFd, data.data() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // A write that takes nothing is treated like a full buffer: wait and try again.
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR)
            continue;
        if (err != EAGAIN) {
            // The port stays open here; closing it and calling the error handler is left to the
            // next poll().
            mHungUp = true;
            mHangUpErrno = err;
            throw IOException(QStringLiteral("Write failed on ") + mPort.inputDriverName + QStringLiteral(" (")
                                  + errnoText(err) + QLatin1Char(')'),
                              -1);
        }
        // Comes before the deadline check, so that held output gets its release even when the
        // time-out is shorter than the grace time. After a release the write is tried again at
        // once.
        if (releaseIfDue(wait))
            continue;
        if (mClock.now() >= wait.deadline)
            throw IOException(QStringLiteral("Write timed out on ") + mPort.inputDriverName, -1);
        // Waits in short slices, since output held by an XOFF may never make the port writable,
        // and the release and deadline checks above must still run.
        const short r = mClock.waitForFd(mFd, POLLOUT, std::chrono::milliseconds(20));
        if (r & (POLLHUP | POLLERR | POLLNVAL)) {
            mHungUp = true;
            throw IOException(QStringLiteral("Serial port hung up: ") + mPort.inputDriverName, -1);
        }
    }
}

SerialConnection::OutputWait SerialConnection::startOutputWait() const
{
    const auto now = mClock.now();
    // With the default 10 s time-out, release is due after 1 s and the deadline is at 10 s; a
    // release at 1 s moves the deadline to about 11 s.
    return {now + mWriteTimeout, now + HeldOutputGrace};
}

bool SerialConnection::releaseIfDue(OutputWait& wait)
{
    // A release that fails leaves `released` false, so it is tried again on the next pass. With a
    // time-out of 500 ms the release is due at 500 ms, not at 1 s.
    if (wait.released || mClock.now() < std::min(wait.releaseAt, wait.deadline) || !releaseHeldOutput())
        return false;
    wait.released = true;
    wait.deadline = mClock.now() + mWriteTimeout;
    return true;
}

bool SerialConnection::releaseHeldOutput()
{
    // Only software flow control can hold output that the line would take;
    // without it a stall is the device's, and releasing changes nothing.
    if (!mXonXoff || !isOpen() || ::tcflow(mFd, TCOON) != 0)
        return false;
    // Linux restarts with TCOON only output that TCOOFF stopped; output that
    // an XOFF byte stopped restarts when IXON goes off. It comes back on at
    // once: the device keeps its flow control.
    termios tio{};
    if (::tcgetattr(mFd, &tio) == 0 && (tio.c_iflag & IXON)) {
        // Only the copy loses IXON; `tio` keeps the full settings for switching it back on.
        termios off = tio;
        off.c_iflag &= ~tcflag_t(IXON);
        ::tcsetattr(mFd, TCSANOW, &off);
        ::tcsetattr(mFd, TCSANOW, &tio);
    }
    ++mOutputReleases;
    return true;
}

void SerialConnection::waitUntilWritten()
{
    if (!isOpen())
        return;
    OutputWait wait = startOutputWait();
    // A failed query counts as 0 bytes left and ends the wait too.
    while (bytesLeftToSend() > 0) {
        if (releaseIfDue(wait))
            continue;
        if (mClock.now() >= wait.deadline)
            throw IOException(QStringLiteral("Output not sent in time on ") + mPort.inputDriverName, -1);
        // The queue is polled because tcdrain() has no time limit and would hang on output that is
        // held.
        mClock.sleepFor(std::chrono::milliseconds(2));
    }
    // The queue is empty, so this returns at once; it also waits out the
    // last character in the UART's shift register.
    ::tcdrain(mFd);
}

qint64 SerialConnection::bytesLeftToSend() const
{
    int n = 0;
    if (!isOpen() || ::ioctl(mFd, TIOCOUTQ, &n) != 0)
        return 0;
    return n;
}

void SerialConnection::poll(Clock::duration wait)
{
    if (!isOpen())
        return;
    const short events = mClock.waitForFd(mFd, POLLIN, wait);
    if (events & POLLIN) {
        // After a hang-up, bytes may still be waiting. The handler must read them now, because the
        // port is closed further down.
        if (bytesAvailable() > 0) {
            if (mOnData)
                mOnData(*this);
        } else if (events & POLLHUP) {
            mHungUp = true;
        }
    }
    if (events & (POLLHUP | POLLERR | POLLNVAL))
        mHungUp = true;
    if (!isOpen())
        return; // a handler closed the connection
    // Also true when an earlier readAll() or write() failed, or the data handler's own read just
    // did.
    if (mHungUp) {
        hangUp(mHangUpErrno);
        return;
    }
    checkLines();
}

void SerialConnection::checkLines()
{
    if (!mLines)
        return;
    const auto now = mClock.now();
    // Between looks the lines are left alone for the strategy's interval; the first look after
    // opening does not wait for it.
    if (mLastLines >= 0 && now - mLastLineCheck < mLines->monitorInterval())
        return;
    mLastLineCheck = now;
    const int lines = mLines->read();
    QList<int> changed;
    for (int id : std::as_const(mNotifyLines)) {
        // The exclusive or leaves the bits that differ: binary 0110 now against 0010 before gives
        // 0100, so only the line with that bit is reported.
        if (mLastLines < 0 || ((lines ^ mLastLines) & id))
            changed.append(id);
    }
    // Stored before the handler runs, so that a poll() made from inside it does not report the
    // same change again.
    mLastLines = lines;
    if (!changed.isEmpty() && mOnLines)
        mOnLines(*this, changed);
}

void SerialConnection::hangUp(int err)
{
    // Only a CTS that was reported on is reported dropping.
    const int before = mLastLines < 0 ? 0 : mLastLines;
    // Closed before any handler is called, so handlers find isOpen() and CTS() false.
    closeFd();
    mHungUp = false;
    // The device is gone: CTS has dropped.
    if ((before & SerialLine::CTS) && mNotifyLines.contains(SerialLine::CTS) && mOnLines)
        mOnLines(*this, {SerialLine::CTS});
    mLastLines = 0;
    if (mOnError) {
        SerialConnectionError error;
        error.kind = SerialConnectionError::HangUp;
        // Is 0 when poll() alone noticed the hang-up and no read or write had failed.
        error.sysErrno = err;
        error.message = QStringLiteral("Serial port hung up: ") + mPort.inputDriverName;
        mOnError(*this, error);
    }
}
