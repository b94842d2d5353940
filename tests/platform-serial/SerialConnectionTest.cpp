/*
 * Drives a serial connection against a pseudo-terminal whose master end plays the device. The
 * tests send on the master and poll the connection, and the attached handlers turn its
 * notifications into lines of text, so that data, line and error reports can be compared as one
 * ordered list. Notifications are expected out of poll, so a test has to poll before it looks for
 * one. Line states come either from the bare terminal, which has no modem lines, or from simulated
 * lines attached to the same path.
 */
#include "PtyPair.h"
#include "QtPrinters.h"
#include "platform/SerialConnection.h"

#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Records what a connection notifies, in order.
struct Recorder {
    QStringList events;
    QByteArray data;

    void attach(SerialConnection& c)
    {
        c.setDataReceivedHandler([this](SerialConnection& s) {
            data += s.readAll();
            events << QStringLiteral("data");
        });
        c.setLineStateHandler([this](SerialConnection& s, const QList<int>& changed) {
            QStringList ids;
            for (int id : changed)
                ids << QString::number(id);
            events << QStringLiteral("lines %1 cts=%2").arg(ids.join(QLatin1Char(','))).arg(s.CTS());
        });
        c.setErrorHandler([this](SerialConnection&, const SerialConnectionError& e) {
            events << QStringLiteral("error %1").arg(int(e.kind));
        });
    }
};

SerialPortInfo portAt(const QString& path)
{
    // The path serves as both the port's name and the path to open.
    return {path, path};
}

void configure(SerialConnection& c)
{
    c.setBaudRate(115200);
    c.setDataBits(8);
    c.setXonXoff(true);
    c.setRTS(true);
    // The order of this list matters: the first line report names the lines in it, which is where
    // "4,8,32,1,2,16" in the tests below comes from.
    c.setLineNotifications({SerialLine::CTS, SerialLine::DCD, SerialLine::DSR, SerialLine::DTR,
                            SerialLine::RTS, SerialLine::RI});
}

// A configured connection on a fresh pseudo-terminal, its notifications
// recorded; opened by open().
class SerialOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.valid());
        configure(c);
        c.setPort(portAt(pty.path()));
        r.attach(c);
    }
    // The condition is asked before each poll, so one already met costs no wait. After 100 rounds
    // of 20 ms, about two seconds, this returns anyway and leaves it to the caller's expectation
    // to fail.
    void pollUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 100 && !done(); ++i)
            c.poll(std::chrono::milliseconds(20));
    }

    // Members are destroyed in reverse order, so the connection goes while its terminal still
    // exists.
    PtyPair pty;
    SerialConnection c;
    Recorder r;
};

} // namespace

TEST(SerialConnection, OpenFailuresCarryTheirNumbers)
{
    QTemporaryDir dir;
    QFile plain(dir.filePath("not-a-tty"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        SerialPortInfo port;
        int number;
    };
    // The three failures are told apart by number: nothing chosen, a path that does not exist, and
    // a path that exists but is an ordinary file, on which terminal settings cannot be applied.
    const Case cases[] = {
        {SerialPortInfo{}, SerialOpenError::NoPortSelected},
        {portAt(dir.filePath("no-such-port")), SerialOpenError::PortNotFound},
        {portAt(plain.fileName()), SerialOpenError::InvalidOptions},
    };
    for (const Case& c : cases) {
        SerialConnection connection;
        connection.setPort(c.port);
        try {
            connection.open();
            // A non-fatal failure, so the remaining cases still run.
            ADD_FAILURE() << "opened " << c.port.inputDriverName.toStdString();
        } catch (const IOException& e) {
            EXPECT_EQ(e.errorNumber(), c.number) << e.message().toStdString();
            EXPECT_FALSE(connection.isOpen());
        }
    }
}

TEST(SerialConnection, SecondOpenerIsRefusedAsAccessDenied)
{
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    SerialConnection first, second;
    first.setPort(portAt(pty.path()));
    second.setPort(portAt(pty.path()));
    first.open();
    try {
        second.open();
        FAIL() << "the port was opened twice";
    } catch (const SerialOpenRefused& e) {
        EXPECT_EQ(e.errorNumber(), SerialOpenError::AccessDenied);
        // The class name given is the general one; the narrower kind shows only in the C++ type
        // and in reason().
        EXPECT_EQ(e.className(), "IOException");
        EXPECT_EQ(e.reason(), SerialOpenRefused::Reason::InUse) << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Serial port is in use by another program: ")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("errno"))) << e.message().toStdString();
        // It keeps its kind on its way to another thread.
        const ExceptionRef copy = e.clone();
        const auto* refused = dynamic_cast<const SerialOpenRefused*>(copy.get());
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->reason(), SerialOpenRefused::Reason::InUse);
    }
    // The refused attempt must leave the second connection usable: the same object opens the port
    // as soon as the first lets go.
    first.close();
    EXPECT_NO_THROW(second.open());
}

// A port the user has no right to open is refused for want of permission,
// not as in use. Run by a user without the right (a child that gives up
// root, when the tests run as root).
TEST(SerialConnection, APortTheUserMayNotOpenIsRefusedAsNotPermitted)
{
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    const QByteArray path = pty.path().toLocal8Bit();
    const bool root = ::geteuid() == 0;
    // The bits must shut out whoever makes the attempt. An ordinary user owns the terminal, so the
    // owner bits have to go as well; root ignores the bits, so there they shut out the
    // unprivileged child instead.
    ASSERT_EQ(::chmod(path.constData(), root ? 0600 : 0000), 0);
    // The outcome is returned as a small number because it may have to travel as a child's exit
    // status; a failed expectation inside the child would not reach this process.
    const auto attempt = [&] {
        SerialConnection c;
        c.setPort(portAt(pty.path()));
        try {
            c.open();
        } catch (const SerialOpenRefused& e) {
            return e.reason() == SerialOpenRefused::Reason::NotPermitted && e.errorNumber() == 100 &&
                           e.message().contains(QStringLiteral("dialout"))
                       ? 0
                       : 2;
        } catch (...) {
            return 3;
        }
        return 4;
    };
    if (!root) {
        EXPECT_EQ(attempt(), 0);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups and group id are given up before the user id, since a process that is no longer
        // root may not change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(5);
        ::_exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this is checked before the status
    // is used.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: another reason, 3: another exception, 4: opened, 5: no user to become";
}

TEST_F(SerialOnPty, OpensRaw8N1At115200WithXonXoff)
{
    c.open();
    // Both ends share one set of terminal settings, so the master shows what opening the slave
    // applied.
    const termios tio = pty.settings();
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B115200));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_TRUE(tio.c_iflag & IXON);
    EXPECT_TRUE(tio.c_iflag & IXOFF);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(tio.c_oflag & OPOST);
}

TEST_F(SerialOnPty, MovesBytesBothWaysAndNotifiesOnPoll)
{
    c.open();

    c.write(":r00=0,\r\n");
    c.waitUntilWritten();
    EXPECT_EQ(c.bytesLeftToSend(), 0);
    // Nine is the full length of the message; receive goes on reading until it has that many, so a
    // message that arrives in parts is still compared whole.
    EXPECT_EQ(pty.receive(2000, 9), QByteArray(":r00=0,\r\n"));

    pty.send(":r00=Vure214,\n");
    pollUntil([&] { return r.data.size() >= 14; });
    EXPECT_EQ(r.data, QByteArray(":r00=Vure214,\n"));
    // The recorder's handler has read everything, so nothing is left in the connection's buffer.
    EXPECT_EQ(c.bytesAvailable(), 0);

    // Binary bytes pass untouched (no CR/LF translation in raw mode).
    const QByteArray binary("AB\r\n\x00\xff\r", 7);
    // No wait is needed here, since the receiving side collects until all seven bytes, the zero
    // byte among them, have come.
    c.write(binary);
    EXPECT_EQ(pty.receive(2000, binary.size()), binary);
}

TEST_F(SerialOnPty, PortWithoutModemLinesReportsCtsOnceAfterOpening)
{
    c.open();
    EXPECT_EQ(c.lineStrategy(), QStringLiteral("no modem lines"));
    c.poll();
    c.poll();
    // Every watched line counts as changed on the first look, in the order
    // they were asked for; nothing changes afterwards.
    EXPECT_EQ(r.events, QStringList{QStringLiteral("lines 4,8,32,1,2,16 cts=1")});
    // Without real lines the state still follows what setRTS was last given.
    EXPECT_TRUE(c.lineState() & SerialLine::RTS);
    c.setRTS(false);
    EXPECT_FALSE(c.lineState() & SerialLine::RTS);
}

TEST_F(SerialOnPty, SimulatedModemLinesAreSharedWithTheDeviceSide)
{
    // The lines are attached to the path before the connection opens, and the open then chooses
    // them over the plain terminal's behaviour.
    auto lines = FakeModemLines::attach(pty.path());
    QList<std::pair<int, bool>> seen;
    // The device answers the program's RTS with CTS, as the simulator does.
    lines->setProgramObserver([&](int program, bool open) {
        seen.append({program, open});
        lines->setDeviceLines(SerialLine::CTS, open && (program & SerialLine::RTS));
    });
    c.open();
    EXPECT_EQ(c.lineStrategy(), QStringLiteral("simulated modem lines"));
    ASSERT_FALSE(seen.isEmpty());
    // RTS was set by the fixture before the open, so the observer learns of it with the open
    // itself; DTR was never raised and is absent.
    EXPECT_EQ(seen.last(), std::make_pair(int(SerialLine::RTS), true));
    c.poll();
    EXPECT_EQ(r.events.value(0), QStringLiteral("lines 4,8,32,1,2,16 cts=1"));

    c.setRTS(false);
    c.poll();
    // Dropping RTS makes the observer drop CTS at once, so one poll finds both changed and reports
    // them together, in the watch list's order and not in the order they changed.
    EXPECT_EQ(r.events.value(1), QStringLiteral("lines 4,2 cts=0"));
    lines->setDeviceLines(SerialLine::DSR, true);
    c.poll();
    EXPECT_EQ(r.events.value(2), QStringLiteral("lines 32 cts=0"));
    EXPECT_EQ(r.events.size(), 3);

    c.close();
    // Closing takes the program's lines down, and the device side is told that the port is no
    // longer open.
    EXPECT_EQ(seen.last(), std::make_pair(0, false));
    lines->detach();
    EXPECT_EQ(FakeModemLines::find(pty.path()), nullptr);
}

TEST_F(SerialOnPty, HangUpDropsCtsClosesThePortAndDoesNotSpin)
{
    c.open();
    // This takes the first line report out of the way, so the later one shows only what the
    // hang-up changed.
    c.poll();
    pty.send("last words\n");
    pollUntil([&] { return !r.data.isEmpty(); });
    pty.closeMaster();
    c.poll(std::chrono::milliseconds(500));
    EXPECT_FALSE(c.isOpen());
    // CTS goes down before the error is raised, and the data received earlier is reported ahead of
    // both.
    EXPECT_EQ(r.events, (QStringList{QStringLiteral("lines 4,8,32,1,2,16 cts=1"), QStringLiteral("data"),
                                     QStringLiteral("lines 4 cts=0"), QStringLiteral("error 0")}));
    EXPECT_EQ(r.data, QByteArray("last words\n"));
    // A closed connection neither reports again nor accepts writes.
    c.poll(std::chrono::milliseconds(10));
    EXPECT_EQ(r.events.size(), 4);
    EXPECT_THROW(c.write("x"), IOException);
    // The vanished port cannot be opened again.
    try {
        c.open();
        FAIL() << "reopened a vanished port";
    } catch (const IOException& e) {
        EXPECT_EQ(e.errorNumber(), SerialOpenError::PortNotFound);
    }
}

TEST_F(SerialOnPty, ResetKeepsThePortOpenAndDropsPendingInput)
{
    // With a handler in place the poll below would hand the bytes over, and reset would find
    // nothing to drop.
    c.setDataReceivedHandler({}); // leave the input waiting
    c.open();
    pty.send("stale");
    pollUntil([&] { return c.bytesAvailable() > 0; });
    c.reset();
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.bytesAvailable(), 0);
    EXPECT_NO_THROW(c.open()); // opening an open connection does nothing
    EXPECT_TRUE(pty.settings().c_iflag & IXON);
}
