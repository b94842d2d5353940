/*
 * Plays the device's end of a serial link on a pseudo-terminal, so that a program can open the
 * slave path like a port and talk to it. The thread in run() polls the master and hands incoming
 * bytes to feed(), which passes them to the line parser or, after the loader command, to the
 * packet loader. Replies become timed chunks in mOut, and writePending() sends them in queue
 * order. The setters and getters share the device's state with that thread under mMutex, and the
 * parsing and queueing helpers expect the lock to be held already. start() builds the terminal,
 * unplug() closes only the master, and stop() ends the thread before it releases the rest. Faults
 * set from outside change what is answered, or how the answer is cut up and delivered.
 */
#include "tools/vorel-sim/VorelSimulator.h"

#include "platform/Crc16.h"
#include "platform/FirmwarePacket.h"
#include "device/auth/VorelAuthRules.h"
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
    // Shuffles from the end: i runs from 8 down to 1, and each digit swaps with one at a random
    // position from 0 to i. bounded() excludes its argument, hence i + 1. No digit is repeated or
    // lost.
    QString digits = QStringLiteral("123456789");
    for (int i = digits.size() - 1; i > 0; --i)
        std::swap(digits[i], digits[int(QRandomGenerator::global()->bounded(i + 1))]);
    return digits;
}

// Gives 5 to 24 printable characters without a space, a line end or a colon, so the line cannot be
// taken for a reply, which starts with ":". The caller adds the line end.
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

// Each descriptor is set to -1 after closing, so closing twice does nothing. stop() relies on this
// after unplug() has already closed two of the three.
void closeAll(std::initializer_list<int*> fds)
{
    for (int* fd : fds) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Takes off one terminator at most, so "5," gives the single field "5" instead of "5" and an empty
// one, while "5,," still leaves "5,".
QString stripTerminator(QString args)
{
    if (args.endsWith(QLatin1Char(',')) || args.endsWith(QLatin1Char('.')))
        args.chop(1);
    return args;
}

} // namespace

VorelSimulator::VorelSimulator()
{
    // Slots are numbered from 1 in the protocol and stored from 0, so slot n is mSlots[n - 1]
    // throughout.
    for (int i = 0; i < SlotCount; ++i)
        mSlots.append(Slot());
}

VorelSimulator::~VorelSimulator()
{
    stop();
}

// Does nothing while the thread exists. After unplug() it builds a new terminal, possibly under
// another path, while the slots and settings keep their values.
bool VorelSimulator::start(QString* error)
{
    // errno is turned into text before closeTerminal(), because the close calls there may change
    // it.
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
        closeTerminal();
        return false;
    };
    if (mThread.joinable())
        return true;
    // Plugged back in after an unplug: the old terminal goes first.
    stop();
    mMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (mMaster < 0)
        return fail("posix_openpt");
    // The slave side cannot be opened until both calls have succeeded.
    if (::grantpt(mMaster) != 0 || ::unlockpt(mMaster) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(mMaster, name, sizeof name) != 0)
        return fail("ptsname");
    mPath = QString::fromLocal8Bit(name);
    // The simulator holds a slave descriptor of its own (never read), so the
    // master does not see a hang-up while the program has the port closed.
    mKeepSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (mKeepSlave < 0)
        return fail("open slave");
    // Raw mode stops the terminal from echoing the device's replies back to it and from
    // translating line ends or control bytes, which would spoil the binary packets. The master is
    // non-blocking because writePending() writes with mMutex held; a blocking write to a full
    // terminal would stall every setter and getter too.
    termios tio{};
    ::tcgetattr(mMaster, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(mMaster, TCSANOW, &tio);
    ::fcntl(mMaster, F_SETFL, ::fcntl(mMaster, F_GETFL) | O_NONBLOCK);
    // Lets other threads end the poll in run() early, after a stop request or a new chunk.
    mWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWake < 0)
        return fail("eventfd");

    mLines = FakeModemLines::attach(mPath);
    mPlugged->store(true);
    // The observer is stored in the object it refers to, so a strong pointer would keep that
    // object alive for good. Neither capture is the simulator itself.
    std::weak_ptr<FakeModemLines> weakLines = mLines;
    auto plugged = mPlugged;
    // CTS follows the program's RTS while the port is open.
    mLines->setProgramObserver([weakLines, plugged](int program, bool open) {
        // CTS needs all three: the port open, RTS raised and the device plugged in. If the program
        // raises RTS after an unplug, CTS stays low.
        if (auto lines = weakLines.lock())
            lines->setDeviceLines(SerialLine::CTS, open && (program & SerialLine::RTS) && plugged->load());
    });
    // The stop() above has set this flag; unless it is cleared before the thread starts, run()
    // would return at once.
    mStop = false;
    mThread = std::thread([this] { run(); });
    return true;
}

// The thread is joined before its descriptors are closed, or run() could poll a number the system
// has already given to another file. A repeated call finds no thread, descriptors or lines left
// and does nothing.
void VorelSimulator::stop()
{
    mStop = true;
    wake();
    if (mThread.joinable())
        mThread.join();
    closeTerminal();
    if (mLines) {
        mLines->setProgramObserver({});
        mLines->detach();
        mLines.reset();
    }
}

bool VorelSimulator::isRunning() const
{
    // False after unplug() as well, although the slave descriptor is still held then.
    return mThread.joinable() && !mStop;
}

QString VorelSimulator::portPath() const
{
    return mPath;
}

void VorelSimulator::unplug()
{
    // Cleared before the lines drop, so that the RTS observer cannot raise CTS again afterwards.
    mPlugged->store(false);
    if (mLines)
        mLines->setDeviceLines(SerialLine::CTS | SerialLine::DSR | SerialLine::DCD, false);
    mStop = true;
    wake();
    if (mThread.joinable())
        mThread.join();
    // Only the master closes: the program's side hangs up and the port's
    // name disappears. The simulator's own slave descriptor stays open until
    // stop(), so the system cannot hand the same name to another terminal
    // (of another process) while the program may still try to reopen it.
    closeAll({&mMaster, &mWake});
}

bool VorelSimulator::isPlugged() const
{
    return mPlugged->load();
}

void VorelSimulator::wake()
{
    // Writes add up in the event counter and one read in run() clears them all, so several wakes
    // in a row cost one extra round. Without a terminal the descriptor is -1 and the call does
    // nothing.
    if (mWake >= 0) {
        const quint64 one = 1;
        (void)!::write(mWake, &one, sizeof one);
    }
}

void VorelSimulator::closeTerminal()
{
    closeAll({&mKeepSlave, &mMaster, &mWake});
}

// Limits the link to LinkBytesPerSecond by handing out credit for the time passed, separately for
// each direction. At 10000 bytes per second, for example, 1 ms adds 10 bytes and the cap is 50.
void VorelSimulator::refillCredits(steady_clock::time_point now)
{
    if (!mSlow) {
        // Keeping the time current while the limit is off means that switching it on later does
        // not grant credit for the whole time before.
        mLastRefill = now;
        return;
    }
    const double seconds = duration<double>(now - mLastRefill).count();
    mLastRefill = now;
    // At most a few milliseconds' worth of bytes may pile up.
    const double cap = LinkBytesPerSecond * 0.005;
    mReadCredit = std::min(cap, mReadCredit + seconds * LinkBytesPerSecond);
    mWriteCredit = std::min(cap, mWriteCredit + seconds * LinkBytesPerSecond);
}

bool VorelSimulator::programHasUnread() const
{
    // Polling the terminal's own side first moves what the kernel still has
    // in transit into the input queue, so the answer is exact: POLLIN means
    // bytes the program has not read yet.
    pollfd fd{mKeepSlave, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

// Writes what is due. True when the terminal's buffer is full (wait for
// POLLOUT); heldBack when a chunk waits for the program to read.
bool VorelSimulator::writePending(steady_clock::time_point now, bool* heldBack)
{
    // A program that stopped reading gets the rest after this long anyway.
    constexpr auto readWait = seconds(3);
    *heldBack = false;
    // Only the front chunk is looked at. One that is not due yet holds back those behind it, so
    // bytes leave in the order they were queued.
    while (!mOut.empty() && mOut.front().due <= now) {
        Chunk& chunk = mOut.front();
        if (chunk.afterRead) {
            // A chunk marked afterRead goes through two stages. It first waits until the program
            // has emptied its input or three seconds have passed since its due time; then the mark
            // is cleared and a new due time set, after which it is an ordinary delayed chunk. With
            // a gap of 3 ms the loop ends here and a later call sends it.
            if (now < chunk.due + readWait && programHasUnread()) {
                *heldBack = true;
                return false;
            }
            // Read: the piece follows after its gap, counted from now.
            chunk.afterRead = false;
            chunk.due = now + chunk.gap;
            continue;
        }
        // Credit is rounded down to whole bytes: 0.8 sends nothing yet, 5.7 sends at most five.
        qsizetype n = chunk.data.size();
        if (mSlow)
            n = std::min<qsizetype>(n, qsizetype(mWriteCredit));
        if (n <= 0)
            return false; // out of credit: the run loop comes back in a millisecond
        // The terminal may take only part of the chunk. The rest stays at the front of the queue,
        // and a write that takes nothing makes run() wait for POLLOUT.
        const ssize_t written = ::write(mMaster, chunk.data.constData(), size_t(n));
        if (written <= 0)
            return true;
        if (mSlow)
            mWriteCredit -= double(written);
        mBytesOut += written;
        chunk.data.remove(0, written);
        if (chunk.data.isEmpty())
            mOut.pop_front();
    }
    return false;
}

void VorelSimulator::run()
{
    while (!mStop) {
        const auto now = steady_clock::now();
        // The longest wait when nothing is pending; wake() or incoming bytes end it sooner.
        int timeoutMs = 100;
        bool wantWrite = false;
        bool mayRead = true;
        {
            // Released before poll(), so other threads can use the setters and getters while the
            // device thread waits.
            std::lock_guard lock(mMutex);
            refillCredits(now);
            bool heldBack = false;
            wantWrite = writePending(now, &heldBack);
            if (heldBack) {
                timeoutMs = 1; // the terminal cannot tell when the program reads
            } else if (!mOut.empty()) {
                const auto due = mOut.front().due;
                // The cast drops the fraction, so one is added: with 2.7 ms to go the wait is 3
                // ms. A wait of 2 ms would end before the chunk is due.
                if (due > now)
                    timeoutMs = std::min<int>(timeoutMs, int(duration_cast<milliseconds>(due - now).count()) + 1);
                else if (mSlow)
                    timeoutMs = 1;
            }
            // Without credit POLLIN is left out, because unread bytes would make poll() return at
            // once, over and over. The bytes stay in the terminal, where they slow the program
            // down as a slow link would.
            if (mSlow && mReadCredit < 1) {
                mayRead = false;
                timeoutMs = 1;
            }
        }
        pollfd fds[2] = {{mMaster, short((mayRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0},
                         {mWake, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        // The counter has to be read, or the descriptor stays readable and poll() no longer waits.
        if (fds[1].revents & POLLIN) {
            quint64 count;
            (void)!::read(mWake, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            char buffer[4096];
            size_t limit = sizeof buffer;
            {
                // The lock was free during the poll, so the slow link may have been switched on
                // since. At least one byte is allowed even then, since a read of length 0 would
                // look like no data.
                std::lock_guard lock(mMutex);
                if (mSlow)
                    limit = std::max<size_t>(1, std::min<size_t>(limit, size_t(mReadCredit)));
            }
            const ssize_t n = ::read(mMaster, buffer, limit);
            if (n > 0) {
                // Held for the whole batch: command handling, replies and recording all happen
                // before another thread can look at the state.
                std::lock_guard lock(mMutex);
                if (mSlow)
                    mReadCredit -= double(n);
                mBytesIn += n;
                feed(QByteArray(buffer, n));
            }
        }
    }
}

// Bytes may arrive in pieces of any size, so an unfinished line stays in mLineBuffer until a later
// call completes it. The mode is checked for each byte because a line handled in this loop can
// switch to the loader, and whatever follows it in the same read then belongs there.
void VorelSimulator::feed(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (mMode != Mode::Lines) {
            mLoaderBuffer.append(bytes.mid(i));
            feedLoader();
            return;
        }
        const char c = bytes[i];
        // Dropped in line mode only. The loader branch comes first, since the same byte values can
        // be ordinary data in a packet.
        if (c == XON || c == XOFF)
            continue; // flow control from the terminal, not data
        if (c != '\n') {
            mLineBuffer.append(c);
            continue;
        }
        // Latin-1 keeps one character per byte, and trimming removes the carriage return of a
        // "\r\n" ending.
        const QString line = QString::fromLatin1(mLineBuffer).trimmed();
        mLineBuffer.clear();
        if (!line.isEmpty())
            handleLine(line);
    }
}

// Called with mMutex held, so a thread in waitForLines() wakes only to wait for the lock and sees
// the line after it has been acted on.
void VorelSimulator::record(const QString& line)
{
    mReceivedLines.append(line);
    mReceived.notify_all();
}

void VorelSimulator::handleLine(const QString& line)
{
    record(line);
    Fault fault = Fault::None;
    // The first mFaultAfter lines pass normally, then mFaultLines lines get the fault; a negative
    // count does not run out. With Error, 2 lines and 1 before them, the first line is answered
    // properly, the next two get ":err", and the fourth is normal again.
    if (mFaultLines != 0 && mFaultAfter > 0) {
        --mFaultAfter;
    } else if (mFaultLines != 0) {
        fault = mFault;
        if (mFaultLines > 0 && --mFaultLines == 0)
            mFault = Fault::None;
    }
    // The faults that return here skip respond(), so the command changes nothing in the device.
    // Those that break out send their junk first and then still carry out and answer the command.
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
    case Fault::LongLine:
        queueBytes(QByteArray(mJunkSize, 'x') + '\n');
        break;
    case Fault::Flood: {
        // One line is repeated until mJunkSize is reached. The last copy may run past it by less
        // than its own length, which the reserve allows for.
        const QByteArray junk = garbageLine() + '\n';
        QByteArray flood;
        flood.reserve(mJunkSize + junk.size());
        while (flood.size() < mJunkSize)
            flood += junk;
        queueBytes(flood);
        break;
    }
    case Fault::Xoff:
        queueBytes(QByteArray("noise ") + XOFF + "noise\n");
        break;
    default:
        break;
    }
    QString reply = respond(line);
    if (fault == Fault::NulReply) {
        // Only digits after "=" become NUL, so the register number stays readable: in ":r20=80,"
        // the 80 is replaced. Without "=" the start is 0 and the loop does not run, which leaves
        // ":ok" as it is.
        for (qsizetype i = reply.indexOf(QLatin1Char('=')) + 1; i > 0 && i < reply.size(); ++i)
            if (reply[i].isDigit())
                reply[i] = QChar(0);
    }
    // An empty reply means that the command is not answered, as on entry to the loader.
    if (!reply.isEmpty())
        queueReply(reply, fault);
}

void VorelSimulator::queueBytes(const QByteArray& bytes)
{
    mOut.push_back({bytes, steady_clock::now()});
    wake();
}

void VorelSimulator::queueReply(const QString& reply, Fault delivery)
{
    const QByteArray line = reply.toLatin1() + '\n';
    const auto now = steady_clock::now();
    switch (delivery) {
    case Fault::Split: {
        // Cuts the line into thirds, with the first two pieces at least one byte long. ":ok" and
        // its line end are 4 bytes, so a is 1 and b is 2, giving ":", "o" and "k" with the line
        // end. Each later piece waits until the program has read the one before, so the program
        // cannot receive them in one read.
        const qsizetype a = std::max<qsizetype>(1, line.size() / 3);
        const qsizetype b = std::max<qsizetype>(a + 1, 2 * line.size() / 3);
        mOut.push_back({line.left(a), now});
        mOut.push_back({line.mid(a, b - a), now, true, milliseconds(3)});
        if (b < line.size())
            mOut.push_back({line.mid(b), now, true, milliseconds(3)});
        break;
    }
    case Fault::Joined: {
        // The previous reply goes out in front of the new one in the same chunk, like an answer
        // that came late. Before the first reply, ":ok" takes its place.
        const QString stale = mLastReply.isEmpty() ? QStringLiteral(":ok") : mLastReply;
        mOut.push_back({stale.toLatin1() + '\n' + line, now});
        break;
    }
    case Fault::RunTogether:
        // There is no line end between the two, so the program receives one line such as
        // ":ok:r20=80,".
        mOut.push_back({":ok" + line, now});
        break;
    default:
        mOut.push_back({line, now});
        break;
    }
    mLastReply = reply;
    wake();
}

// Accepts ":", a letter, two digits and then either nothing or "=" with arguments. ":R25=3." gives
// the head ":r25" and the single field "3". Commands that do not fit this form get ":err".
QString VorelSimulator::respond(const QString& line)
{
    const QString lower = line.toLower();
    if (lower.size() < 4 || lower[0] != QLatin1Char(':'))
        return QStringLiteral(":err");
    const QChar op = lower[1];
    bool ok = false;
    const int reg = lower.mid(2, 2).toInt(&ok);
    // toInt() would also take "+5" or "-5" as a number, so both characters are checked to be
    // digits.
    if (!ok || !lower[2].isDigit() || !lower[3].isDigit())
        return QStringLiteral(":err");
    const QString head = lower.left(4);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const bool bare = eq < 0;
    if (!bare && eq != 4)
        return QStringLiteral(":err");
    // Taken from the line as it was sent, not from the lower-case copy, so that names keep their
    // capitals.
    const QString args = bare ? QString() : line.mid(eq + 1);
    // Splitting an empty text gives one empty field, so the list has at least one entry even for a
    // bare command.
    const QStringList fields = stripTerminator(args).split(QLatin1Char(','));
    if (op == QLatin1Char('r'))
        return respondRead(reg, head, fields, bare);
    if (op == QLatin1Char('w') && !bare)
        return respondWrite(reg, fields, args);
    if (op == QLatin1Char('n') && !bare)
        return respondName(reg, head, args);
    return QStringLiteral(":err");
}

// Returns null for text that is not a number and for numbers outside 1 to SlotCount. Callers turn
// that into ":err", so a pointer they go on to use is valid.
VorelSimulator::Slot* VorelSimulator::slotAt(const QString& field)
{
    bool ok = false;
    const int n = field.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > SlotCount)
        return nullptr;
    return &mSlots[n - 1];
}

QString VorelSimulator::pageEntries(int slotNumber, int page) const
{
    if (slotNumber < 1 || slotNumber > SlotCount || page < 0)
        return {};
    const Slot& s = mSlots[slotNumber - 1];
    // A page that was not written reads as empty, not as an error, so r19 answers ":r19=," for it.
    if (page >= s.pages.size())
        return {};
    QStringList entries;
    for (const QString& e : s.pages[page]) {
        // A negative entry (the library index) reads back as "13" + its digits.
        entries << (e.startsWith(QLatin1Char('-')) ? QStringLiteral("13") + e.mid(1) : e);
    }
    return entries.join(QLatin1Char(','));
}

// Registers in the first switch also answer a bare command such as ":r00"; those in the second
// need "=". Replies repeat the head of the command, then "=", the values and a closing comma.
QString VorelSimulator::respondRead(int reg, const QString& head, const QStringList& fields, bool bare)
{
    const auto echo = [&](const QString& value) { return head + QLatin1Char('=') + value; };
    const Slot& selected = mSlots[mSelectedSlot - 1];
    switch (reg) {
    case 0:
        return echo(QStringLiteral("Vure%1,").arg(mFirmware));
    case 1:
        return echo(mSerial + QLatin1Char(','));
    case 2: {
        // The argument 0 clears the runtime of all slots. Any other must be a slot number, so a
        // bare ":r02" ends in ":err".
        if (fields.value(0).trimmed() == QLatin1String("0")) {
            for (Slot& s : mSlots)
                s.runtime = 0;
            return QStringLiteral(":ok");
        }
        const Slot* s = slotAt(fields.value(0));
        if (!s)
            return QStringLiteral(":err");
        return echo(QStringLiteral("%1,%2,").arg(fields.value(0).trimmed()).arg(s->runtime));
    }
    case 3:
        return echo(QStringLiteral("%1,").arg(mHardware));
    case 9:
        return echo(QStringLiteral("%1,").arg(mState));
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
        return echo(pageEntries(mSelectedSlot, page) + QLatin1Char(','));
    }
    case 20:
        return echo(QStringLiteral("%1,").arg(mBrightness));
    // Uses the field order that w25 accepts: slot, empty flag, dwell, frequency count, modulation.
    // A filled slot 3 with dwell 180 and 12 frequencies answers ":r25=3,0,180,12," followed by its
    // modulation and a comma.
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
        return echo(mModulation + QLatin1Char(','));
    case 52:
        return echo(mBattery + QLatin1Char(','));
    // First half of the login: the program's question is stored, the device adds one of its own,
    // and the reply carries the answer and the new question. Each r80 cancels an earlier login,
    // and w81 has to answer the latest question.
    case 80: {
        mPcQuestion = fields.value(0).trimmed();
        mDeviceQuestion = makeChallenge();
        // Shortened before the answer is worked out, so that the answer matches the question
        // actually sent.
        if (mAuthMode == AuthMode::ShortChallenge)
            mDeviceQuestion.chop(1);
        QString answer = VorelAuthRules::expectedGenAnswer(mPcQuestion, mDeviceQuestion);
        // Raises the first digit by one, with 9 turning into 0, so that exactly one digit is
        // wrong.
        if (mAuthMode == AuthMode::WrongRule && !answer.isEmpty())
            answer[0] = QChar(u'0' + (answer[0].digitValue() + 1) % 10);
        mAuthenticated = false;
        return echo(answer + QLatin1Char(',') + mDeviceQuestion + QLatin1Char(','));
    }
    default:
        return QStringLiteral(":err");
    }
}

QString VorelSimulator::respondWrite(int reg, const QStringList& fields, const QString& args)
{
    const QString ok = QStringLiteral(":ok");
    const QString err = QStringLiteral(":err");
    // False for a missing field as well as for text that is not a number. out is overwritten with
    // 0 in that case, so callers check the result before they store anything.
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
        // A held state still answers ":ok", so the program sees a command accepted that has no
        // effect.
        if (!mStateHeld)
            mState = value;
        return ok;
    case 10:
        if (!number(0, value))
            return err;
        mSlots[mSelectedSlot - 1].frequencyCount = value;
        return ok;
    case 11:
        if (!number(0, value))
            return err;
        mSlots[mSelectedSlot - 1].dwell = value;
        return ok;
    // These three only check the slot number; nothing in the slot changes.
    case 13:
    case 14:
    case 15:
        return slotAt(fields.value(0)) ? ok : err;
    // Puts the whole slot back to its defaults, including its name, pages and runtime.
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
        // Stored only after both fields have passed, so a rejected w18 keeps the old selection.
        // mSelectedSlot therefore stays a valid slot number for the registers that index with it
        // directly.
        number(0, mSelectedSlot);
        mSelectedPage = page;
        return ok;
    }
    case 19: {
        Slot& s = mSlots[mSelectedSlot - 1];
        // Fills the gap with empty pages: writing page 2 of a slot without pages creates 0, 1 and
        // 2. The write then replaces the page as a whole instead of adding to it.
        while (s.pages.size() <= mSelectedPage)
            s.pages.append(QStringList());
        QStringList entries = fields;
        // An empty argument arrives as one empty field and has to mean a page without entries.
        if (entries.size() == 1 && entries[0].isEmpty())
            entries.clear();
        s.pages[mSelectedPage] = entries;
        return ok;
    }
    case 20:
        if (!number(0, value))
            return err;
        mBrightness = value;
        return ok;
    case 25: {
        Slot* s = slotAt(fields.value(0));
        int empty = 0, dwell = 0, count = 0;
        // All the numbers are read before the first one is stored, so a bad field leaves the slot
        // unchanged.
        if (!s || fields.size() < 5 || !number(1, empty) || !number(2, dwell) || !number(3, count))
            return err;
        s->empty = empty != 0;
        s->dwell = dwell;
        s->frequencyCount = count;
        s->modulation = fields.value(4).trimmed();
        return ok;
    }
    case 26:
        mModulation = fields.value(0).trimmed();
        return ok;
    case 60:
        if (fields.value(0).trimmed() != QLatin1String(VorelDeviceSecrets::LoaderGuard))
            return err;
        // Into the loader: no reply; from now on one-byte requests.
        mMode = Mode::ExpectAD;
        mLoaderBuffer.clear();
        mLoading.clear();
        mNextPacket = 0;
        mAcknowledged = 0;
        return {};
    case 81: {
        const QString answer = stripTerminator(args).trimmed();
        // Without an earlier r80 the device's question is empty and the login fails whatever the
        // answer is.
        mAuthenticated = !mDeviceQuestion.isEmpty()
                       && answer == VorelAuthRules::pcAnswer(mPcQuestion, mDeviceQuestion);
        return mAuthenticated ? ok : QStringLiteral(":w81=fail,");
    }
    default:
        return err;
    }
}

// Slot 0 stands for the running program, whose name can be read with "?" but not written. Other
// names are stored exactly as sent, including a closing comma or full stop, which is why the
// unstripped args come in here.
QString VorelSimulator::respondName(int slotNumber, const QString& head, const QString& args)
{
    if (slotNumber < 0 || slotNumber > SlotCount)
        return QStringLiteral(":err");
    if (args == QLatin1String("?")) {
        const QString name = slotNumber == 0 ? mRunningName : mSlots[slotNumber - 1].name;
        return head + QLatin1Char('=') + name;
    }
    if (slotNumber == 0)
        return QStringLiteral(":err");
    mSlots[slotNumber - 1].name = args;
    return QStringLiteral(":ok");
}

// Works through the buffer for as long as it holds a complete request or packet, and leaves a
// partial one for the next call. It starts with three two-byte requests in fixed order, goes on to
// packets, and returns to line mode after the last of them.
void VorelSimulator::feedLoader()
{
    // A fault replaces only the byte that is sent. The loader moves to its next stage as if it had
    // answered correctly.
    const auto answer = [this](char expected, LoaderFault wrong) {
        queueBytes(QByteArray(1, mLoaderFault == wrong ? 'X' : expected));
    };
    for (;;) {
        if (mMode == Mode::Lines) {
            // Back from the loader: whatever followed goes to the line parser.
            const QByteArray rest = mLoaderBuffer;
            // Emptied before feed() runs, because the remaining bytes may hold another loader
            // command, which leads back into this function.
            mLoaderBuffer.clear();
            feed(rest);
            return;
        }
        if (mMode != Mode::Packets) {
            if (mLoaderBuffer.size() < 2)
                return;
            const QByteArray request = mLoaderBuffer.left(2);
            mLoaderBuffer.remove(0, 2);
            record(QString::fromLatin1(request));
            if (mMode == Mode::ExpectAD && request == "AD") {
                answer('D', LoaderFault::WrongD);
                mMode = Mode::ExpectAR;
            } else if (mMode == Mode::ExpectAR && request == "AR") {
                answer('N', LoaderFault::WrongN);
                mMode = Mode::ExpectAN;
            } else if (mMode == Mode::ExpectAN && request == "AN") {
                answer('0', LoaderFault::WrongZero);
                mMode = Mode::Packets;
            } else {
                // A request that is unknown or out of turn is used up, but the stage stays, so the
                // program can send the right one next.
                queueBytes("?");
            }
            continue;
        }
        if (mLoaderBuffer.size() < PacketSize)
            return;
        const QByteArray packet = mLoaderBuffer.left(PacketSize);
        mLoaderBuffer.remove(0, PacketSize);
        const int index = quint8(packet[4]);
        const int last = quint8(packet[5]);
        record(QStringLiteral("<packet %1>").arg(index));
        // The checksum is stored low byte first: 0x34 followed by 0x12 reads as 0x1234. It covers
        // 2050 bytes from offset 4, so a damaged packet number or last number is caught too.
        const quint16 stored = quint16(quint8(packet[2]) | (quint8(packet[3]) << 8));
        const bool good = packet.startsWith("AB") && index == mNextPacket
                       && Crc16::compute(QByteArrayView(packet).sliced(4, 2050)) == stored;
        if (!good) {
            // mNextPacket does not move, so the same number is expected again. A repeat of a
            // packet already accepted is refused here as well.
            queueBytes("E");
            continue;
        }
        mLoading.append(packet.mid(6, ChunkSize));
        ++mNextPacket;
        // The packet has been stored and counted as received in either case; only the
        // acknowledgement differs. A missing one is left out of mAcknowledged, and a double one
        // counts once.
        if (mLoaderFault == LoaderFault::MissingC && index == mLoaderFaultPacket) {
            // no acknowledgement
        } else if (mLoaderFault == LoaderFault::DoubleC && index == mLoaderFaultPacket) {
            queueBytes("CC");
            ++mAcknowledged;
        } else {
            queueBytes("C");
            ++mAcknowledged;
        }
        if (index == last) {
            // The tag in the last packet decides whether the image is installed. Without it the
            // earlier image and firmware number stay, but the loader ends all the same.
            if (QByteArrayView(packet).sliced(FirmwarePacket::KindTagOffset, KindTag.size()) == KindTag) {
                mInstalled = mLoading;
                if (mFirmwareAfterInstall > 0)
                    mFirmware = mFirmwareAfterInstall;
            }
            mMode = Mode::Lines;
        }
    }
}

// Prefers the number found in the installed image and falls back on the configured one when the
// image is empty or has no readable number.
int VorelSimulator::firmwareNumberAtRestart() const
{
    return locked([&] {
        const int installed = firmwareNumberIn(mInstalled);
        return installed > 0 ? installed : mFirmware;
    });
}

int VorelSimulator::firmwareNumberIn(const QByteArray& image)
{
    const qsizetype at = image.indexOf("Vure");
    if (at < 0)
        return 0;
    // The digits after it, as r00 answers them ("Vure214,"): one to four,
    // ended by any other byte.
    qsizetype end = at + 4;
    // The limit lets the scan reach a fifth digit, so that a number that is too long is noticed:
    // "Vure214," gives 214, while "Vure12345" gives 0 rather than 1234.
    while (end < image.size() && image[end] >= '0' && image[end] <= '9' && end - at <= 8)
        ++end;
    const qsizetype digits = end - at - 4;
    return digits >= 1 && digits <= 4 ? image.mid(at + 4, digits).toInt() : 0;
}

// Each of these setters changes one field under the lock, so a change falls between two batches of
// input and not in the middle of one.
#define VOREL_SIM_SETTER(Type, setter, field)                                            \
    void VorelSimulator::setter(Type value)                                                       \
    {                                                                                             \
        std::lock_guard lock(mMutex);                                                            \
        field = value;                                                                            \
    }
VOREL_SIM_SETTER(int, setFirmwareNumber, mFirmware)
VOREL_SIM_SETTER(int, setFirmwareNumberAfterInstall, mFirmwareAfterInstall)
VOREL_SIM_SETTER(const QString&, setSerialNumber, mSerial)
VOREL_SIM_SETTER(int, setHardwareNumber, mHardware)
VOREL_SIM_SETTER(int, setExecutionState, mState)
VOREL_SIM_SETTER(bool, setExecutionStateHeld, mStateHeld)
VOREL_SIM_SETTER(int, setBrightness, mBrightness)
VOREL_SIM_SETTER(const QString&, setModulation, mModulation)
VOREL_SIM_SETTER(const QString&, setBattery, mBattery)
VOREL_SIM_SETTER(const QString&, setRunningProgramName, mRunningName)
VOREL_SIM_SETTER(AuthMode, setAuthMode, mAuthMode)
VOREL_SIM_SETTER(bool, setSlowLink, mSlow)
#undef VOREL_SIM_SETTER

int VorelSimulator::firmwareNumber() const
{
    return locked([&] { return mFirmware; });
}

QString VorelSimulator::serialNumber() const
{
    return locked([&] { return mSerial; });
}

int VorelSimulator::executionState() const
{
    return locked([&] { return mState; });
}

int VorelSimulator::brightness() const
{
    return locked([&] { return mBrightness; });
}

QString VorelSimulator::modulation() const
{
    return locked([&] { return mModulation; });
}

VorelSimulator::Slot VorelSimulator::slot(int number) const
{
    std::lock_guard lock(mMutex);
    // A number outside the range gives a default slot, which the caller cannot tell from a slot
    // that was reset.
    if (number < 1 || number > SlotCount)
        return Slot();
    // The pages as lists of the caller's own (see receivedLines).
    Slot copy = mSlots[number - 1];
    QList<QStringList> pages;
    for (const QStringList& page : std::as_const(copy.pages))
        pages.append(QStringList(page.cbegin(), page.cend()));
    copy.pages = pages;
    return copy;
}

void VorelSimulator::setSlot(int number, const Slot& slot)
{
    std::lock_guard lock(mMutex);
    // Other numbers are ignored without a report.
    if (number >= 1 && number <= SlotCount)
        mSlots[number - 1] = slot;
}

bool VorelSimulator::authenticated() const
{
    return locked([&] { return mAuthenticated; });
}

// A negative commandLines keeps the fault until the next call. Fault::None sets the count to 0,
// which ends a running fault at once.
void VorelSimulator::setFault(Fault fault, int commandLines, int afterLines)
{
    std::lock_guard lock(mMutex);
    mFault = fault;
    mFaultLines = fault == Fault::None ? 0 : commandLines;
    mFaultAfter = afterLines;
}

// The size applies to the LongLine and Flood faults, and it is read when the junk is made.
void VorelSimulator::setJunkSize(qint64 bytes)
{
    std::lock_guard lock(mMutex);
    mJunkSize = bytes;
}

// The packet number matters only for the missing and the doubled acknowledgement; the wrong
// handshake answers ignore it.
void VorelSimulator::setLoaderFault(LoaderFault fault, int packet)
{
    std::lock_guard lock(mMutex);
    mLoaderFault = fault;
    mLoaderFaultPacket = packet;
}

// True from the accepted loader command until the last packet has been accepted, the handshake
// included.
bool VorelSimulator::inLoader() const
{
    return locked([&] { return mMode != Mode::Lines; });
}

QByteArray VorelSimulator::installedFirmware() const
{
    return locked([&] { return mInstalled; });
}

// Counts from the latest entry into the loader and keeps its value after the load has ended.
int VorelSimulator::packetsAcknowledged() const
{
    return locked([&] { return mAcknowledged; });
}

qint64 VorelSimulator::bytesReceived() const
{
    return locked([&] { return mBytesIn; });
}

// Bytes count once the terminal has taken them; chunks still waiting in the queue are not
// included.
qint64 VorelSimulator::bytesSent() const
{
    return locked([&] { return mBytesOut; });
}

void VorelSimulator::resetByteCounts()
{
    std::lock_guard lock(mMutex);
    mBytesIn = mBytesOut = 0;
}

QStringList VorelSimulator::receivedLines() const
{
    // A list of the caller's own, not one sharing the recorded list's data:
    // the caller's thread would detach that copy while the device thread
    // appends to the recorded list.
    return locked([&] { return QStringList(mReceivedLines.cbegin(), mReceivedLines.cend()); });
}

// Also restarts the count that waitForLines() compares with.
void VorelSimulator::clearReceivedLines()
{
    std::lock_guard lock(mMutex);
    mReceivedLines.clear();
}

// count is the total since the list was last cleared, not the number of new lines, so the call
// returns at once if enough are there already. Loader requests and packets are recorded too and
// count as lines. The lock is released during the wait so that the device thread can go on, and
// the result is false if the time runs out first.
bool VorelSimulator::waitForLines(int count, milliseconds timeout) const
{
    std::unique_lock lock(mMutex);
    return mReceived.wait_for(lock, timeout, [&] { return mReceivedLines.size() >= count; });
}
