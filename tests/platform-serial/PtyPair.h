#pragma once
// A bare pseudo-terminal for the serial tests: the test plays the device on
// the master side; the code under test opens the slave by its path.
#include <QByteArray>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

class PtyPair {
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
        // Keep one slave descriptor so the master never sees a hang-up while
        // the code under test has the port closed.
        m_keep = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(m_master, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_master, TCSANOW, &tio);
    }
    ~PtyPair()
    {
        closeMaster();
        if (m_keep >= 0)
            ::close(m_keep);
    }

    const QString& path() const { return m_path; }
    // The terminal settings as the program left them (shared by both ends).
    termios settings() const
    {
        termios tio{};
        ::tcgetattr(m_master, &tio);
        return tio;
    }
    bool valid() const { return m_master >= 0 && !m_path.isEmpty(); }

    void send(const QByteArray& data) { (void)!::write(m_master, data.constData(), size_t(data.size())); }
    // Reads what the program sent, waiting up to timeoutMs for the first byte.
    QByteArray receive(int timeoutMs = 2000, qsizetype atLeast = 1)
    {
        QByteArray out;
        while (out.size() < atLeast) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    // Pulls the plug: the slave side sees a hang-up and the port's name
    // disappears. The kept slave descriptor holds the terminal's number until
    // the pair is destroyed, so no other process gets a terminal of that name
    // meanwhile.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_keep = -1;
    QString m_path;
};
