#include "SerialConnection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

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

[[noreturn]] void throwOpenError(int number, const QString& what, const QString& path, int err)
{
    QString message = what + QStringLiteral(": ") + path;
    if (err != 0)
        message += QStringLiteral(" (") + errnoText(err) + QLatin1Char(')');
    throw IOException(message, number);
}

int openErrorNumber(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
        return SerialOpenError::AccessDenied;
    case EINVAL:
    case ENOTTY:
        return SerialOpenError::InvalidOptions;
    default:
        return SerialOpenError::PortNotFound;
    }
}

} // namespace

SerialConnection::SerialConnection(Clock& clock) : m_clock(clock) {}

SerialConnection::~SerialConnection()
{
    closeFd();
}

void SerialConnection::setBaudRate(int baud)
{
    m_baud = baud;
    if (isOpen())
        applySettings();
}

void SerialConnection::setDataBits(int bits)
{
    m_dataBits = bits;
    if (isOpen())
        applySettings();
}

void SerialConnection::setXonXoff(bool on)
{
    m_xonXoff = on;
    if (isOpen())
        applySettings();
}

void SerialConnection::setCtsFlowControl(bool on)
{
    m_ctsFlow = on;
    if (isOpen())
        applySettings();
}

void SerialConnection::setOutput(int line, bool on)
{
    m_outputs = on ? (m_outputs | line) : (m_outputs & ~line);
    if (m_lines)
        m_lines->set(line, on);
}

bool SerialConnection::CTS() const
{
    return lineState() & SerialLine::CTS;
}

int SerialConnection::lineState() const
{
    return m_lines ? m_lines->read() : 0;
}

QString SerialConnection::lineStrategy() const
{
    return m_lines ? m_lines->kind() : QString();
}

void SerialConnection::open()
{
    if (isOpen())
        return;
    if (!hasPort())
        throw IOException(QStringLiteral("No port selected"), SerialOpenError::NoPortSelected);
    const QString path = m_port.inputDriverName;
    speed_t speed;
    if (!speedFor(m_baud, speed))
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Unsupported speed %1").arg(m_baud), path, 0);
    if (m_dataBits < 5 || m_dataBits > 8)
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Unsupported data bits %1").arg(m_dataBits), path, 0);

    const QByteArray native = path.toLocal8Bit();
    int fd;
    do {
        fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        const int number = openErrorNumber(err);
        throwOpenError(number,
                       number == SerialOpenError::AccessDenied
                           ? QStringLiteral("Access denied (for a USB serial port the user usually needs the dialout group)")
                           : QStringLiteral("Cannot open serial port"),
                       path, err);
    }
    // Exclusive: no second opener, not even a second device object of ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        throwOpenError(SerialOpenError::AccessDenied, QStringLiteral("Serial port is in use by another program"), path, err);
    }
    ::ioctl(fd, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Not a serial port"), path, err);
    }
    m_fd = fd;
    try {
        applySettings();
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
    ::tcflush(m_fd, TCIOFLUSH);
    m_hungUp = false;
    m_hangUpErrno = 0;
    m_lastLines = -1;
    m_lines = ModemLines::forOpenPort(m_fd, path, m_outputs);
}

void SerialConnection::applySettings()
{
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0)
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Cannot read port settings"), m_port.inputDriverName, errno);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    switch (m_dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    tio.c_cflag |= CLOCAL | CREAD;
    if (m_ctsFlow)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (m_xonXoff)
        tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed = B9600;
    speedFor(m_baud, speed);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0)
        throwOpenError(SerialOpenError::InvalidOptions, QStringLiteral("Cannot apply port settings"), m_port.inputDriverName, errno);
}

void SerialConnection::close()
{
    closeFd();
}

void SerialConnection::closeFd()
{
    if (m_lines) {
        m_lines->close();
        m_lines.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void SerialConnection::reset()
{
    if (!isOpen())
        return;
    ::tcflush(m_fd, TCIOFLUSH);
    applySettings();
    if (m_lines) {
        m_lines->set(SerialLine::Outputs & ~m_outputs, false);
        m_lines->set(m_outputs, true);
    }
}

void SerialConnection::clearBreak()
{
    if (isOpen())
        ::ioctl(m_fd, TIOCCBRK);
}

QByteArray SerialConnection::readAll()
{
    QByteArray data;
    if (!isOpen())
        return data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            // EIO: the other end is gone (device unplugged, pseudo-terminal
            // closed). poll() reports it and closes the port.
            m_hungUp = true;
            m_hangUpErrno = errno;
        }
        break;
    }
    return data;
}

qint64 SerialConnection::bytesAvailable() const
{
    int n = 0;
    if (!isOpen() || ::ioctl(m_fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void SerialConnection::write(QByteArrayView data)
{
    if (!isOpen())
        throw IOException(QStringLiteral("Serial port is not open"), -1);
    const auto deadline = m_clock.now() + m_writeTimeout;
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_fd, data.data() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR)
            continue;
        if (err != EAGAIN) {
            m_hungUp = true;
            m_hangUpErrno = err;
            throw IOException(QStringLiteral("Write failed on ") + m_port.inputDriverName + QStringLiteral(" (")
                                  + errnoText(err) + QLatin1Char(')'),
                              -1);
        }
        if (m_clock.now() >= deadline)
            throw IOException(QStringLiteral("Write timed out on ") + m_port.inputDriverName, -1);
        const short r = m_clock.waitForFd(m_fd, POLLOUT, std::chrono::milliseconds(20));
        if (r & (POLLHUP | POLLERR | POLLNVAL)) {
            m_hungUp = true;
            throw IOException(QStringLiteral("Serial port hung up: ") + m_port.inputDriverName, -1);
        }
    }
}

void SerialConnection::waitUntilWritten()
{
    if (!isOpen())
        return;
    const auto deadline = m_clock.now() + m_writeTimeout;
    while (bytesLeftToSend() > 0) {
        if (m_clock.now() >= deadline)
            throw IOException(QStringLiteral("Output not sent in time on ") + m_port.inputDriverName, -1);
        m_clock.sleepFor(std::chrono::milliseconds(2));
    }
    // The queue is empty, so this returns at once; it also waits out the
    // last character in the UART's shift register.
    ::tcdrain(m_fd);
}

qint64 SerialConnection::bytesLeftToSend() const
{
    int n = 0;
    if (!isOpen() || ::ioctl(m_fd, TIOCOUTQ, &n) != 0)
        return 0;
    return n;
}

void SerialConnection::poll(Clock::duration wait)
{
    if (!isOpen())
        return;
    const short events = m_clock.waitForFd(m_fd, POLLIN, wait);
    if (events & POLLIN) {
        if (bytesAvailable() > 0) {
            if (m_onData)
                m_onData(*this);
        } else if (events & POLLHUP) {
            m_hungUp = true;
        }
    }
    if (events & (POLLHUP | POLLERR | POLLNVAL))
        m_hungUp = true;
    if (!isOpen())
        return; // a handler closed the connection
    if (m_hungUp) {
        hangUp(m_hangUpErrno);
        return;
    }
    checkLines();
}

void SerialConnection::checkLines()
{
    if (!m_lines)
        return;
    const auto now = m_clock.now();
    if (m_lastLines >= 0 && now - m_lastLineCheck < m_lines->monitorInterval())
        return;
    m_lastLineCheck = now;
    const int lines = m_lines->read();
    QList<int> changed;
    for (int id : std::as_const(m_notifyLines)) {
        if (m_lastLines < 0 || ((lines ^ m_lastLines) & id))
            changed.append(id);
    }
    m_lastLines = lines;
    if (!changed.isEmpty() && m_onLines)
        m_onLines(*this, changed);
}

void SerialConnection::hangUp(int err)
{
    // Only a CTS that was reported on is reported dropping.
    const int before = m_lastLines < 0 ? 0 : m_lastLines;
    closeFd();
    m_hungUp = false;
    // The device is gone: CTS has dropped.
    if ((before & SerialLine::CTS) && m_notifyLines.contains(SerialLine::CTS) && m_onLines)
        m_onLines(*this, {SerialLine::CTS});
    m_lastLines = 0;
    if (m_onError) {
        SerialConnectionError error;
        error.kind = SerialConnectionError::HangUp;
        error.sysErrno = err;
        error.message = QStringLiteral("Serial port hung up: ") + m_port.inputDriverName;
        m_onError(*this, error);
    }
}
