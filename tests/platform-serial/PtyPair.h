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
        mMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (mMaster < 0 || ::grantpt(mMaster) != 0 || ::unlockpt(mMaster) != 0)
            return;
        mPath = QString::fromLocal8Bit(::ptsname(mMaster));
        // Keep one slave descriptor so the master never sees a hang-up while
        // the code under test has the port closed.
        mKeep = ::open(mPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        ::tcgetattr(mMaster, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(mMaster, TCSANOW, &tio);
    }
    ~PtyPair()
    {
        closeMaster();
        if (mKeep >= 0)
            ::close(mKeep);
    }

    const QString& path() const { return mPath; }
    // The terminal settings as the program left them (shared by both ends).
    termios settings() const
    {
        termios tio{};
        ::tcgetattr(mMaster, &tio);
        return tio;
    }
    bool valid() const { return mMaster >= 0 && !mPath.isEmpty(); }

    void send(const QByteArray& data) { (void)!::write(mMaster, data.constData(), size_t(data.size())); }
    // Reads what the program sent, waiting up to timeoutMs for the first byte.
    QByteArray receive(int timeoutMs = 2000, qsizetype atLeast = 1)
    {
        QByteArray out;
        while (out.size() < atLeast) {
            pollfd p{mMaster, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(mMaster, buf, sizeof buf);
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
        if (mMaster >= 0)
            ::close(mMaster);
        mMaster = -1;
    }

private:
    int mMaster = -1;
    int mKeep = -1;
    QString mPath;
};
