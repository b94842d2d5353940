/*
 * Chooses how the modem lines of a port just opened are read and set, and keeps the record that a
 * simulated device shares with the program. forOpenPort looks for a registered record first, then
 * asks the driver, and falls back to lines held in memory. The table of records does not keep them
 * alive; their holders do. Changes from the program's side are stored under the record's mutex,
 * then reported to the observer with that mutex released.
 */
#include "platform/ModemLines.h"

#include <QFileInfo>
#include <QHash>

#include <sys/ioctl.h>

namespace {

// The SerialLine values are the program's own and not the driver's, so each bit is mapped by name;
// bits without a counterpart are dropped.
int toTiocm(int lines)
{
    int bits = 0;
    if (lines & SerialLine::DTR) bits |= TIOCM_DTR;
    if (lines & SerialLine::RTS) bits |= TIOCM_RTS;
    if (lines & SerialLine::CTS) bits |= TIOCM_CTS;
    if (lines & SerialLine::DCD) bits |= TIOCM_CAR;
    if (lines & SerialLine::RI) bits |= TIOCM_RNG;
    if (lines & SerialLine::DSR) bits |= TIOCM_DSR;
    return bits;
}

int fromTiocm(int bits)
{
    int lines = 0;
    if (bits & TIOCM_DTR) lines |= SerialLine::DTR;
    if (bits & TIOCM_RTS) lines |= SerialLine::RTS;
    if (bits & TIOCM_CTS) lines |= SerialLine::CTS;
    if (bits & TIOCM_CAR) lines |= SerialLine::DCD;
    if (bits & TIOCM_RNG) lines |= SerialLine::RI;
    if (bits & TIOCM_DSR) lines |= SerialLine::DSR;
    return lines;
}

// A real serial port: the lines come from the driver.
class IoctlModemLines final : public ModemLines {
public:
    explicit IoctlModemLines(int fd) : mFd(fd) {}
    int read() override
    {
        int bits = 0;
        // A failed query reads as all lines off.
        if (::ioctl(mFd, TIOCMGET, &bits) != 0)
            return 0;
        return fromTiocm(bits);
    }
    void set(int lines, bool on) override
    {
        // TIOCMBIS and TIOCMBIC touch only the bits passed, so the other lines keep their state;
        // input lines are masked out first.
        int bits = toTiocm(lines & SerialLine::Outputs);
        ::ioctl(mFd, on ? TIOCMBIS : TIOCMBIC, &bits);
    }
    std::chrono::milliseconds monitorInterval() const override { return std::chrono::milliseconds(10); }
    QString kind() const override { return QStringLiteral("modem lines"); }

private:
    int mFd;
};

// A port without modem lines: the program's own lines as set, and a device
// that is always clear to send.
class StaticModemLines final : public ModemLines {
public:
    explicit StaticModemLines(int outputs) : mOutputs(outputs & SerialLine::Outputs) {}
    // With DTR and RTS set this gives 1 | 2 | 4 = 7.
    int read() override { return mOutputs | SerialLine::CTS; }
    void set(int lines, bool on) override
    {
        lines &= SerialLine::Outputs;
        mOutputs = on ? (mOutputs | lines) : (mOutputs & ~lines);
    }
    QString kind() const override { return QStringLiteral("no modem lines"); }

private:
    int mOutputs;
};

// A pseudo-terminal whose device end is the in-process simulator.
class SharedFakeModemLines final : public ModemLines {
public:
    SharedFakeModemLines(std::shared_ptr<FakeModemLines> fake, int outputs) : mFake(std::move(fake))
    {
        mFake->programOpened(outputs);
    }
    ~SharedFakeModemLines() override { close(); }
    int read() override { return mFake->lines(); }
    void set(int lines, bool on) override { mFake->programSet(lines, on); }
    void close() override
    {
        // close() may come before the destructor, which calls it again; the flag lets the record
        // hear of the closing once.
        if (!mClosed) {
            mClosed = true;
            mFake->programClosed();
        }
    }
    QString kind() const override { return QStringLiteral("simulated modem lines"); }

private:
    std::shared_ptr<FakeModemLines> mFake;
    bool mClosed = false;
};

QString canonicalPath(const QString& path)
{
    // A symbolic link and its target must give the same key. canonicalFilePath() is empty for a
    // path that does not exist, which is then used as given.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

std::mutex registryMutex;
QHash<QString, std::weak_ptr<FakeModemLines>>& registry()
{
    static QHash<QString, std::weak_ptr<FakeModemLines>> r;
    return r;
}

} // namespace

ModemLines::~ModemLines() = default;

std::unique_ptr<ModemLines> ModemLines::forOpenPort(int fd, const QString& path, int outputs)
{
    if (auto fake = FakeModemLines::find(path))
        return std::make_unique<SharedFakeModemLines>(std::move(fake), outputs);
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) == 0) {
        auto lines = std::make_unique<IoctlModemLines>(fd);
        // Lines not wanted are dropped before the wanted ones are raised: with outputs = RTS (2),
        // 3 & ~2 = 1 clears DTR, then RTS is set.
        lines->set(SerialLine::Outputs & ~outputs, false);
        lines->set(outputs, true);
        return lines;
    }
    return std::make_unique<StaticModemLines>(outputs);
}

FakeModemLines::FakeModemLines(QString path) : mPath(std::move(path)) {}

std::shared_ptr<FakeModemLines> FakeModemLines::attach(const QString& portPath)
{
    auto lines = std::make_shared<FakeModemLines>(canonicalPath(portPath));
    std::lock_guard lock(registryMutex);
    registry().insert(lines->mPath, lines);
    return lines;
}

std::shared_ptr<FakeModemLines> FakeModemLines::find(const QString& portPath)
{
    std::lock_guard lock(registryMutex);
    // Null both for an unknown path and for a record whose last holder has gone.
    return registry().value(canonicalPath(portPath)).lock();
}

void FakeModemLines::detach()
{
    std::lock_guard lock(registryMutex);
    auto it = registry().find(mPath);
    // A later attach() may have put another record under this path; that one must stay.
    if (it != registry().end() && it->lock().get() == this)
        registry().erase(it);
}

void FakeModemLines::setDeviceLines(int lines, bool on)
{
    // The device side cannot change DTR or RTS: CTS | RTS (6) leaves 4. The observer is not
    // called; the program sees the change at its next lines().
    lines &= ~SerialLine::Outputs;
    std::lock_guard lock(mMutex);
    mDevice = on ? (mDevice | lines) : (mDevice & ~lines);
}

int FakeModemLines::programLines() const
{
    std::lock_guard lock(mMutex);
    return mProgram;
}

bool FakeModemLines::portOpen() const
{
    std::lock_guard lock(mMutex);
    return mOpen;
}

void FakeModemLines::setProgramObserver(std::function<void(int, bool)> observer)
{
    std::lock_guard lock(mMutex);
    mObserver = std::move(observer);
}

void FakeModemLines::programOpened(int outputs)
{
    {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mProgram = outputs & SerialLine::Outputs;
    }
    notify();
}

void FakeModemLines::programSet(int lines, bool on)
{
    {
        std::lock_guard lock(mMutex);
        lines &= SerialLine::Outputs;
        mProgram = on ? (mProgram | lines) : (mProgram & ~lines);
    }
    notify();
}

void FakeModemLines::programClosed()
{
    {
        std::lock_guard lock(mMutex);
        mOpen = false;
        mProgram = 0;
    }
    notify();
}

int FakeModemLines::lines() const
{
    std::lock_guard lock(mMutex);
    return mProgram | mDevice;
}

void FakeModemLines::notify()
{
    // Copied under the lock and called after it, so the observer may call programLines() or set
    // another observer without a deadlock.
    std::function<void(int, bool)> observer;
    int program;
    bool open;
    {
        std::lock_guard lock(mMutex);
        observer = mObserver;
        program = mProgram;
        open = mOpen;
    }
    if (observer)
        observer(program, open);
}
