#include "VorelSimulator.h"

#include "Crc16.h"
#include "FirmwarePacket.h"
#include "VorelAuthRules.h"
#include "VorelDeviceSecrets.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

using FirmwarePacket::ChunkSize;
using FirmwarePacket::KindTag;
using FirmwarePacket::PacketSize;
constexpr char XON = 0x11, XOFF = 0x13;

// Nine digits 1..9 in random order, as the program makes its challenge.
QString makeChallenge()
{
    QString digits = QStringLiteral("123456789");
    for (int i = digits.size() - 1; i > 0; --i)
        std::swap(digits[i], digits[int(QRandomGenerator::global()->bounded(i + 1))]);
    return digits;
}

QByteArray garbageLine()
{
    QByteArray line;
    const int n = 5 + int(QRandomGenerator::global()->bounded(20));
    while (line.size() < n) {
        const char c = char(0x21 + QRandomGenerator::global()->bounded(0x7E - 0x21));
        if (c != ':')
            line.append(c);
    }
    return line;
}

void closeAll(std::initializer_list<int*> fds)
{
    for (int* fd : fds) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

QString stripTerminator(QString args)
{
    if (args.endsWith(QLatin1Char(',')) || args.endsWith(QLatin1Char('.')))
        args.chop(1);
    return args;
}

} // namespace

VorelSimulator::VorelSimulator()
{
    for (int i = 0; i < SlotCount; ++i)
        m_slots.append(Slot());
}

VorelSimulator::~VorelSimulator()
{
    stop();
}

bool VorelSimulator::start(QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        closeTerminal();
        return false;
    };
    if (m_thread.joinable())
        return true;
    // Plugged back in after an unplug: the old terminal goes first.
    stop();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_path = QString::fromLocal8Bit(name);
    // The simulator holds a slave descriptor of its own (never read), so the
    // master does not see a hang-up while the program has the port closed.
    m_keepSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_keepSlave < 0)
        return fail("open slave");
    termios tio{};
    ::tcgetattr(m_master, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(m_master, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return fail("eventfd");

    m_lines = FakeModemLines::attach(m_path);
    m_plugged->store(true);
    std::weak_ptr<FakeModemLines> weakLines = m_lines;
    auto plugged = m_plugged;
    // CTS follows the program's RTS while the port is open.
    m_lines->setProgramObserver([weakLines, plugged](int program, bool open) {
        if (auto lines = weakLines.lock())
            lines->setDeviceLines(SerialLine::CTS, open && (program & SerialLine::RTS) && plugged->load());
    });
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void VorelSimulator::stop()
{
    m_stop = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    closeTerminal();
    if (m_lines) {
        m_lines->setProgramObserver({});
        m_lines->detach();
        m_lines.reset();
    }
}

bool VorelSimulator::isRunning() const
{
    return m_thread.joinable() && !m_stop;
}

QString VorelSimulator::portPath() const
{
    return m_path;
}

void VorelSimulator::unplug()
{
    m_plugged->store(false);
    if (m_lines)
        m_lines->setDeviceLines(SerialLine::CTS | SerialLine::DSR | SerialLine::DCD, false);
    m_stop = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    // Only the master closes: the program's side hangs up and the port's
    // name disappears. The simulator's own slave descriptor stays open until
    // stop(), so the system cannot hand the same name to another terminal
    // (of another process) while the program may still try to reopen it.
    closeAll({&m_master, &m_wake});
}

bool VorelSimulator::isPlugged() const
{
    return m_plugged->load();
}

void VorelSimulator::wake()
{
    if (m_wake >= 0) {
        const quint64 one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
}

void VorelSimulator::closeTerminal()
{
    closeAll({&m_keepSlave, &m_master, &m_wake});
}

void VorelSimulator::refillCredits(steady_clock::time_point now)
{
    if (!m_slow) {
        m_lastRefill = now;
        return;
    }
    const double seconds = duration<double>(now - m_lastRefill).count();
    m_lastRefill = now;
    // At most a few milliseconds' worth of bytes may pile up.
    const double cap = LinkBytesPerSecond * 0.005;
    m_readCredit = std::min(cap, m_readCredit + seconds * LinkBytesPerSecond);
    m_writeCredit = std::min(cap, m_writeCredit + seconds * LinkBytesPerSecond);
}

bool VorelSimulator::programHasUnread() const
{
    // Polling the terminal's own side first moves what the kernel still has
    // in transit into the input queue, so the answer is exact: POLLIN means
    // bytes the program has not read yet.
    pollfd fd{m_keepSlave, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

// Writes what is due. True when the terminal's buffer is full (wait for
// POLLOUT); heldBack when a chunk waits for the program to read.
bool VorelSimulator::writePending(steady_clock::time_point now, bool* heldBack)
{
    // A program that stopped reading gets the rest after this long anyway.
    constexpr auto readWait = seconds(3);
    *heldBack = false;
    while (!m_out.empty() && m_out.front().due <= now) {
        Chunk& chunk = m_out.front();
        if (chunk.afterRead) {
            if (now < chunk.due + readWait && programHasUnread()) {
                *heldBack = true;
                return false;
            }
            // Read: the piece follows after its gap, counted from now.
            chunk.afterRead = false;
            chunk.due = now + chunk.gap;
            continue;
        }
        qsizetype n = chunk.data.size();
        if (m_slow)
            n = std::min<qsizetype>(n, qsizetype(m_writeCredit));
        if (n <= 0)
            return false; // out of credit: the run loop comes back in a millisecond
        const ssize_t written = ::write(m_master, chunk.data.constData(), size_t(n));
        if (written <= 0)
            return true;
        if (m_slow)
            m_writeCredit -= double(written);
        m_bytesOut += written;
        chunk.data.remove(0, written);
        if (chunk.data.isEmpty())
            m_out.pop_front();
    }
    return false;
}

void VorelSimulator::run()
{
    while (!m_stop) {
        const auto now = steady_clock::now();
        int timeoutMs = 100;
        bool wantWrite = false;
        bool mayRead = true;
        {
            std::lock_guard lock(m_mutex);
            refillCredits(now);
            bool heldBack = false;
            wantWrite = writePending(now, &heldBack);
            if (heldBack) {
                timeoutMs = 1; // the terminal cannot tell when the program reads
            } else if (!m_out.empty()) {
                const auto due = m_out.front().due;
                if (due > now)
                    timeoutMs = std::min<int>(timeoutMs, int(duration_cast<milliseconds>(due - now).count()) + 1);
                else if (m_slow)
                    timeoutMs = 1;
            }
            if (m_slow && m_readCredit < 1) {
                mayRead = false;
                timeoutMs = 1;
            }
        }
        pollfd fds[2] = {{m_master, short((mayRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0},
                         {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            quint64 count;
            (void)!::read(m_wake, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            char buffer[4096];
            size_t limit = sizeof buffer;
            {
                std::lock_guard lock(m_mutex);
                if (m_slow)
                    limit = std::max<size_t>(1, std::min<size_t>(limit, size_t(m_readCredit)));
            }
            const ssize_t n = ::read(m_master, buffer, limit);
            if (n > 0) {
                std::lock_guard lock(m_mutex);
                if (m_slow)
                    m_readCredit -= double(n);
                m_bytesIn += n;
                feed(QByteArray(buffer, n));
            }
        }
    }
}

void VorelSimulator::feed(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (m_mode != Mode::Lines) {
            m_loaderBuffer.append(bytes.mid(i));
            feedLoader();
            return;
        }
        const char c = bytes[i];
        if (c == XON || c == XOFF)
            continue; // flow control from the terminal, not data
        if (c != '\n') {
            m_lineBuffer.append(c);
            continue;
        }
        const QString line = QString::fromLatin1(m_lineBuffer).trimmed();
        m_lineBuffer.clear();
        if (!line.isEmpty())
            handleLine(line);
    }
}

void VorelSimulator::record(const QString& line)
{
    m_receivedLines.append(line);
    m_received.notify_all();
}

void VorelSimulator::handleLine(const QString& line)
{
    record(line);
    Fault fault = Fault::None;
    if (m_faultLines != 0 && m_faultAfter > 0) {
        --m_faultAfter;
    } else if (m_faultLines != 0) {
        fault = m_fault;
        if (m_faultLines > 0 && --m_faultLines == 0)
            m_fault = Fault::None;
    }
    switch (fault) {
    case Fault::Silence:
        return;
    case Fault::Error:
        queueReply(QStringLiteral(":err"), Fault::None);
        return;
    case Fault::Garbage:
        queueBytes(garbageLine() + '\n');
        return;
    case Fault::SwitchedOff:
        queueReply(QStringLiteral(":chg=0,"), Fault::None);
        return;
    default:
        break;
    }
    const QString reply = respond(line);
    if (!reply.isEmpty())
        queueReply(reply, fault);
}

void VorelSimulator::queueBytes(const QByteArray& bytes)
{
    m_out.push_back({bytes, steady_clock::now()});
    wake();
}

void VorelSimulator::queueReply(const QString& reply, Fault delivery)
{
    const QByteArray line = reply.toLatin1() + '\n';
    const auto now = steady_clock::now();
    switch (delivery) {
    case Fault::Split: {
        const qsizetype a = std::max<qsizetype>(1, line.size() / 3);
        const qsizetype b = std::max<qsizetype>(a + 1, 2 * line.size() / 3);
        m_out.push_back({line.left(a), now});
        m_out.push_back({line.mid(a, b - a), now, true, milliseconds(3)});
        if (b < line.size())
            m_out.push_back({line.mid(b), now, true, milliseconds(3)});
        break;
    }
    case Fault::Joined: {
        const QString stale = m_lastReply.isEmpty() ? QStringLiteral(":ok") : m_lastReply;
        m_out.push_back({stale.toLatin1() + '\n' + line, now});
        break;
    }
    case Fault::RunTogether:
        m_out.push_back({":ok" + line, now});
        break;
    default:
        m_out.push_back({line, now});
        break;
    }
    m_lastReply = reply;
    wake();
}

QString VorelSimulator::respond(const QString& line)
{
    const QString lower = line.toLower();
    if (lower.size() < 4 || lower[0] != QLatin1Char(':'))
        return QStringLiteral(":err");
    const QChar op = lower[1];
    bool ok = false;
    const int reg = lower.mid(2, 2).toInt(&ok);
    if (!ok || !lower[2].isDigit() || !lower[3].isDigit())
        return QStringLiteral(":err");
    const QString head = lower.left(4);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const bool bare = eq < 0;
    if (!bare && eq != 4)
        return QStringLiteral(":err");
    const QString args = bare ? QString() : line.mid(eq + 1);
    const QStringList fields = stripTerminator(args).split(QLatin1Char(','));
    if (op == QLatin1Char('r'))
        return respondRead(reg, head, fields, bare);
    if (op == QLatin1Char('w') && !bare)
        return respondWrite(reg, fields, args);
    if (op == QLatin1Char('n') && !bare)
        return respondName(reg, head, args);
    return QStringLiteral(":err");
}

VorelSimulator::Slot* VorelSimulator::slotAt(const QString& field)
{
    bool ok = false;
    const int n = field.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > SlotCount)
        return nullptr;
    return &m_slots[n - 1];
}

QString VorelSimulator::pageEntries(int slotNumber, int page) const
{
    if (slotNumber < 1 || slotNumber > SlotCount || page < 0)
        return {};
    const Slot& s = m_slots[slotNumber - 1];
    if (page >= s.pages.size())
        return {};
    QStringList entries;
    for (const QString& e : s.pages[page]) {
        // A negative entry (the library index) reads back as "13" + its digits.
        entries << (e.startsWith(QLatin1Char('-')) ? QStringLiteral("13") + e.mid(1) : e);
    }
    return entries.join(QLatin1Char(','));
}

QString VorelSimulator::respondRead(int reg, const QString& head, const QStringList& fields, bool bare)
{
    const auto echo = [&](const QString& value) { return head + QLatin1Char('=') + value; };
    const Slot& selected = m_slots[m_selectedSlot - 1];
    switch (reg) {
    case 0:
        return echo(QStringLiteral("Vure%1,").arg(m_firmware));
    case 1:
        return echo(m_serial + QLatin1Char(','));
    case 2: {
        if (fields.value(0).trimmed() == QLatin1String("0")) {
            for (Slot& s : m_slots)
                s.runtime = 0;
            return QStringLiteral(":ok");
        }
        const Slot* s = slotAt(fields.value(0));
        if (!s)
            return QStringLiteral(":err");
        return echo(QStringLiteral("%1,%2,").arg(fields.value(0).trimmed()).arg(s->runtime));
    }
    case 3:
        return echo(QStringLiteral("%1,").arg(m_hardware));
    case 9:
        return echo(QStringLiteral("%1,").arg(m_state));
    case 10:
        return echo(QStringLiteral("%1,").arg(selected.frequencyCount));
    case 11:
        return echo(QStringLiteral("%1,").arg(selected.dwell));
    case 12:
        return echo(QStringLiteral("%1,").arg(selected.empty ? 1 : 0));
    default:
        break;
    }
    if (bare)
        return QStringLiteral(":err");
    switch (reg) {
    case 19: {
        bool ok = false;
        const int page = fields.value(0).trimmed().toInt(&ok);
        if (!ok)
            return QStringLiteral(":err");
        return echo(pageEntries(m_selectedSlot, page) + QLatin1Char(','));
    }
    case 20:
        return echo(QStringLiteral("%1,").arg(m_brightness));
    case 25: {
        const Slot* s = slotAt(fields.value(0));
        if (!s)
            return QStringLiteral(":err");
        return echo(QStringLiteral("%1,%2,%3,%4,%5,")
                        .arg(fields.value(0).trimmed())
                        .arg(s->empty ? 1 : 0)
                        .arg(s->dwell)
                        .arg(s->frequencyCount)
                        .arg(s->modulation));
    }
    case 26:
        return echo(m_modulation + QLatin1Char(','));
    case 52:
        return echo(m_battery + QLatin1Char(','));
    case 80: {
        m_pcQuestion = fields.value(0).trimmed();
        m_deviceQuestion = makeChallenge();
        if (m_authMode == AuthMode::ShortChallenge)
            m_deviceQuestion.chop(1);
        QString answer = VorelAuthRules::expectedGenAnswer(m_pcQuestion, m_deviceQuestion);
        if (m_authMode == AuthMode::WrongRule && !answer.isEmpty())
            answer[0] = QChar(u'0' + (answer[0].digitValue() + 1) % 10);
        m_authenticated = false;
        return echo(answer + QLatin1Char(',') + m_deviceQuestion + QLatin1Char(','));
    }
    default:
        return QStringLiteral(":err");
    }
}

QString VorelSimulator::respondWrite(int reg, const QStringList& fields, const QString& args)
{
    const QString ok = QStringLiteral(":ok");
    const QString err = QStringLiteral(":err");
    const auto number = [&](int i, int& out) {
        bool good = false;
        out = fields.value(i).trimmed().toInt(&good);
        return good;
    };
    int value = 0;
    switch (reg) {
    case 9:
        if (!number(0, value))
            return err;
        if (!m_stateHeld)
            m_state = value;
        return ok;
    case 10:
        if (!number(0, value))
            return err;
        m_slots[m_selectedSlot - 1].frequencyCount = value;
        return ok;
    case 11:
        if (!number(0, value))
            return err;
        m_slots[m_selectedSlot - 1].dwell = value;
        return ok;
    case 13:
    case 14:
    case 15:
        return slotAt(fields.value(0)) ? ok : err;
    case 16:
        if (Slot* s = slotAt(fields.value(0))) {
            *s = Slot();
            return ok;
        }
        return err;
    case 17:
        if (Slot* s = slotAt(fields.value(0)); s && number(1, value)) {
            s->empty = value != 0;
            return ok;
        }
        return err;
    case 18: {
        int page = 0;
        if (!slotAt(fields.value(0)) || !number(1, page) || page < 0)
            return err;
        number(0, m_selectedSlot);
        m_selectedPage = page;
        return ok;
    }
    case 19: {
        Slot& s = m_slots[m_selectedSlot - 1];
        while (s.pages.size() <= m_selectedPage)
            s.pages.append(QStringList());
        QStringList entries = fields;
        if (entries.size() == 1 && entries[0].isEmpty())
            entries.clear();
        s.pages[m_selectedPage] = entries;
        return ok;
    }
    case 20:
        if (!number(0, value))
            return err;
        m_brightness = value;
        return ok;
    case 25: {
        Slot* s = slotAt(fields.value(0));
        int empty = 0, dwell = 0, count = 0;
        if (!s || fields.size() < 5 || !number(1, empty) || !number(2, dwell) || !number(3, count))
            return err;
        s->empty = empty != 0;
        s->dwell = dwell;
        s->frequencyCount = count;
        s->modulation = fields.value(4).trimmed();
        return ok;
    }
    case 26:
        m_modulation = fields.value(0).trimmed();
        return ok;
    case 60:
        if (fields.value(0).trimmed() != QLatin1String(VorelDeviceSecrets::LoaderGuard))
            return err;
        // Into the loader: no reply; from now on one-byte requests.
        m_mode = Mode::ExpectAD;
        m_loaderBuffer.clear();
        m_loading.clear();
        m_nextPacket = 0;
        m_acknowledged = 0;
        return {};
    case 81: {
        const QString answer = stripTerminator(args).trimmed();
        m_authenticated = !m_deviceQuestion.isEmpty()
                       && answer == VorelAuthRules::pcAnswer(m_pcQuestion, m_deviceQuestion);
        return m_authenticated ? ok : QStringLiteral(":w81=fail,");
    }
    default:
        return err;
    }
}

QString VorelSimulator::respondName(int slotNumber, const QString& head, const QString& args)
{
    if (slotNumber < 0 || slotNumber > SlotCount)
        return QStringLiteral(":err");
    if (args == QLatin1String("?")) {
        const QString name = slotNumber == 0 ? m_runningName : m_slots[slotNumber - 1].name;
        return head + QLatin1Char('=') + name;
    }
    if (slotNumber == 0)
        return QStringLiteral(":err");
    m_slots[slotNumber - 1].name = args;
    return QStringLiteral(":ok");
}

void VorelSimulator::feedLoader()
{
    const auto answer = [this](char expected, LoaderFault wrong) {
        queueBytes(QByteArray(1, m_loaderFault == wrong ? 'X' : expected));
    };
    for (;;) {
        if (m_mode == Mode::Lines) {
            // Back from the loader: whatever followed goes to the line parser.
            const QByteArray rest = m_loaderBuffer;
            m_loaderBuffer.clear();
            feed(rest);
            return;
        }
        if (m_mode != Mode::Packets) {
            if (m_loaderBuffer.size() < 2)
                return;
            const QByteArray request = m_loaderBuffer.left(2);
            m_loaderBuffer.remove(0, 2);
            record(QString::fromLatin1(request));
            if (m_mode == Mode::ExpectAD && request == "AD") {
                answer('D', LoaderFault::WrongD);
                m_mode = Mode::ExpectAR;
            } else if (m_mode == Mode::ExpectAR && request == "AR") {
                answer('N', LoaderFault::WrongN);
                m_mode = Mode::ExpectAN;
            } else if (m_mode == Mode::ExpectAN && request == "AN") {
                answer('0', LoaderFault::WrongZero);
                m_mode = Mode::Packets;
            } else {
                queueBytes("?");
            }
            continue;
        }
        if (m_loaderBuffer.size() < PacketSize)
            return;
        const QByteArray packet = m_loaderBuffer.left(PacketSize);
        m_loaderBuffer.remove(0, PacketSize);
        const int index = quint8(packet[4]);
        const int last = quint8(packet[5]);
        record(QStringLiteral("<packet %1>").arg(index));
        const quint16 stored = quint16(quint8(packet[2]) | (quint8(packet[3]) << 8));
        const bool good = packet.startsWith("AB") && index == m_nextPacket
                       && Crc16::compute(QByteArrayView(packet).sliced(4, 2050)) == stored;
        if (!good) {
            queueBytes("E");
            continue;
        }
        m_loading.append(packet.mid(6, ChunkSize));
        ++m_nextPacket;
        if (m_loaderFault == LoaderFault::MissingC && index == m_loaderFaultPacket) {
            // no acknowledgement
        } else if (m_loaderFault == LoaderFault::DoubleC && index == m_loaderFaultPacket) {
            queueBytes("CC");
            ++m_acknowledged;
        } else {
            queueBytes("C");
            ++m_acknowledged;
        }
        if (index == last) {
            if (QByteArrayView(packet).sliced(FirmwarePacket::KindTagOffset, KindTag.size()) == KindTag) {
                m_installed = m_loading;
                if (m_firmwareAfterInstall > 0)
                    m_firmware = m_firmwareAfterInstall;
            }
            m_mode = Mode::Lines;
        }
    }
}

#define VOREL_SIM_SETTER(Type, setter, field)                                            \
    void VorelSimulator::setter(Type value)                                                       \
    {                                                                                             \
        std::lock_guard lock(m_mutex);                                                            \
        field = value;                                                                            \
    }
VOREL_SIM_SETTER(int, setFirmwareNumber, m_firmware)
VOREL_SIM_SETTER(int, setFirmwareNumberAfterInstall, m_firmwareAfterInstall)
VOREL_SIM_SETTER(const QString&, setSerialNumber, m_serial)
VOREL_SIM_SETTER(int, setHardwareNumber, m_hardware)
VOREL_SIM_SETTER(int, setExecutionState, m_state)
VOREL_SIM_SETTER(bool, setExecutionStateHeld, m_stateHeld)
VOREL_SIM_SETTER(int, setBrightness, m_brightness)
VOREL_SIM_SETTER(const QString&, setModulation, m_modulation)
VOREL_SIM_SETTER(const QString&, setBattery, m_battery)
VOREL_SIM_SETTER(const QString&, setRunningProgramName, m_runningName)
VOREL_SIM_SETTER(AuthMode, setAuthMode, m_authMode)
VOREL_SIM_SETTER(bool, setSlowLink, m_slow)
#undef VOREL_SIM_SETTER

int VorelSimulator::firmwareNumber() const
{
    return locked([&] { return m_firmware; });
}

QString VorelSimulator::serialNumber() const
{
    return locked([&] { return m_serial; });
}

int VorelSimulator::executionState() const
{
    return locked([&] { return m_state; });
}

int VorelSimulator::brightness() const
{
    return locked([&] { return m_brightness; });
}

QString VorelSimulator::modulation() const
{
    return locked([&] { return m_modulation; });
}

VorelSimulator::Slot VorelSimulator::slot(int number) const
{
    std::lock_guard lock(m_mutex);
    if (number < 1 || number > SlotCount)
        return Slot();
    // The pages as lists of the caller's own (see receivedLines).
    Slot copy = m_slots[number - 1];
    QList<QStringList> pages;
    for (const QStringList& page : std::as_const(copy.pages))
        pages.append(QStringList(page.cbegin(), page.cend()));
    copy.pages = pages;
    return copy;
}

void VorelSimulator::setSlot(int number, const Slot& slot)
{
    std::lock_guard lock(m_mutex);
    if (number >= 1 && number <= SlotCount)
        m_slots[number - 1] = slot;
}

bool VorelSimulator::authenticated() const
{
    return locked([&] { return m_authenticated; });
}

void VorelSimulator::setFault(Fault fault, int commandLines, int afterLines)
{
    std::lock_guard lock(m_mutex);
    m_fault = fault;
    m_faultLines = fault == Fault::None ? 0 : commandLines;
    m_faultAfter = afterLines;
}

void VorelSimulator::setLoaderFault(LoaderFault fault, int packet)
{
    std::lock_guard lock(m_mutex);
    m_loaderFault = fault;
    m_loaderFaultPacket = packet;
}

bool VorelSimulator::inLoader() const
{
    return locked([&] { return m_mode != Mode::Lines; });
}

QByteArray VorelSimulator::installedFirmware() const
{
    return locked([&] { return m_installed; });
}

int VorelSimulator::packetsAcknowledged() const
{
    return locked([&] { return m_acknowledged; });
}

qint64 VorelSimulator::bytesReceived() const
{
    return locked([&] { return m_bytesIn; });
}

qint64 VorelSimulator::bytesSent() const
{
    return locked([&] { return m_bytesOut; });
}

void VorelSimulator::resetByteCounts()
{
    std::lock_guard lock(m_mutex);
    m_bytesIn = m_bytesOut = 0;
}

QStringList VorelSimulator::receivedLines() const
{
    // A list of the caller's own, not one sharing the recorded list's data:
    // the caller's thread would detach that copy while the device thread
    // appends to the recorded list.
    return locked([&] { return QStringList(m_receivedLines.cbegin(), m_receivedLines.cend()); });
}

void VorelSimulator::clearReceivedLines()
{
    std::lock_guard lock(m_mutex);
    m_receivedLines.clear();
}

bool VorelSimulator::waitForLines(int count, milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_received.wait_for(lock, timeout, [&] { return m_receivedLines.size() >= count; });
}
