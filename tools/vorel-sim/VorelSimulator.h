#pragma once
// The simulated Vorel: it owns the master side of a pseudo-terminal and
// answers the device's serial line protocol on it, so the program talks to it
// through its real serial code by opening the slave (portPath()).
//
// What it speaks: command lines ended by CR LF (letter case ignored), one
// LF-ended reply line each: reads echo the register ("r00" firmware "Vure"+n,
// "r01" serial number, "r03" hardware, "r09" execution state, "r20"
// brightness, "r26" modulation, "r52" battery, "r25" slot parameters, "r02"
// runtimes, "r19" frequency pages, "nNN" names), writes are acknowledged with
// ":ok"; the authentication exchange on registers 80/81 with the shared rule
// set; 30 slots with their frequency pages; the firmware loader behind
// register 60 with its one-byte dialogue and 2060-byte packets.
//
// The modem lines are shared in-process (FakeModemLines): CTS follows the
// program's RTS while the port is open; unplug() drops CTS and hangs up.
//
// Fault modes: silence, ":err", garbage lines, switched off (":chg="), replies
// split over several writes or joined with a stale line, hostile input before
// the reply (an overlong line, a flood of junk lines, an XOFF byte), NUL bytes
// in the reply, a slow link throttled to 115200 baud 8N1 in both directions,
// and loader faults.
//
// Thread-safe: the protocol runs on the simulator's own thread; every public
// member may be called from any thread.
#include "platform/ModemLines.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class VorelSimulator {
public:
    static constexpr int SlotCount = 30;
    // 115200 baud, 8 data bits, no parity, one stop bit: 10 bits a byte.
    static constexpr int LinkBytesPerSecond = 11520;

    enum class Fault {
        None,
        Silence,     // no reply at all
        Error,       // ":err"
        Garbage,     // a line of printable junk
        SwitchedOff, // ":chg=0,"
        Split,       // the right reply, in three writes a few ms apart, each read on its own
        Joined,      // a stale line and the right reply in one write
        RunTogether, // ":ok" and the right reply on one line
        LongLine,    // a junk line of junkSize() bytes, then the right reply
        Flood,       // junkSize() bytes of short junk lines, then the right reply
        Xoff,        // a junk line holding an XOFF byte (the program's output
                     // stops), then the right reply
        NulReply,    // the right reply with every digit after "=" a NUL byte
    };
    enum class AuthMode {
        Correct,
        WrongRule,      // the device's answer does not follow the rules
        ShortChallenge, // the device's challenge has eight digits
    };
    enum class LoaderFault {
        None,
        WrongD,    // "AD" is answered with another byte
        WrongN,    // "AR" likewise
        WrongZero, // "AN" likewise
        MissingC,  // packet k gets no acknowledgement
        DoubleC,   // packet k is acknowledged with "CC"
    };

    struct Slot {
        QString name = QStringLiteral("Empty");
        bool empty = true;
        int dwell = 0;
        int frequencyCount = 0;
        QString modulation = QStringLiteral("06"); // a device number
        qint64 runtime = 0;
        QList<QStringList> pages; // entries as written (device numbers)
    };

    VorelSimulator();
    ~VorelSimulator();
    VorelSimulator(const VorelSimulator&) = delete;
    VorelSimulator& operator=(const VorelSimulator&) = delete;

    // Creates the pseudo-terminal and starts answering. False (with a reason)
    // when no pseudo-terminal can be had.
    bool start(QString* error = nullptr);
    // Stops answering and closes the pseudo-terminal.
    void stop();
    bool isRunning() const;
    // The slave's path, for the program to open ("/dev/pts/3").
    QString portPath() const;

    // Pulls the plug: CTS drops, then the pseudo-terminal hangs up.
    void unplug();
    bool isPlugged() const;

    // Identity and registers.
    void setFirmwareNumber(int n); // r00 answers "Vure" + n; 214 is version 2.14
    int firmwareNumber() const;
    void setSerialNumber(const QString& serial);
    QString serialNumber() const;
    void setHardwareNumber(int n); // r03; 120 is version 1.20
    void setExecutionState(int state);
    // While held, ":w09=" is acknowledged but the state does not change (a
    // device that never confirms a new execution state).
    void setExecutionStateHeld(bool held);
    int executionState() const;
    void setBrightness(int value);
    int brightness() const;
    void setModulation(const QString& deviceNumber);
    QString modulation() const;
    // r52's value as sent: "charge,mV,mA", or any other field layout.
    void setBattery(const QString& value);
    void setRunningProgramName(const QString& name); // n00

    // Slots 1 to 30.
    Slot slot(int number) const;
    void setSlot(int number, const Slot& slot);

    // Authentication.
    void setAuthMode(AuthMode mode);
    bool authenticated() const;

    // Faults of the line protocol. A count of -1 keeps the fault until it is
    // changed; a positive count applies it to that many command lines only.
    // With afterLines the fault starts once that many more lines were
    // answered normally (a fault in the middle of a sequence).
    void setFault(Fault fault, int commandLines = -1, int afterLines = 0);
    // The bytes of junk that LongLine and Flood send before the reply.
    void setJunkSize(qint64 bytes);
    void setSlowLink(bool on);

    // Firmware loader.
    void setLoaderFault(LoaderFault fault, int packet = 0);
    bool inLoader() const;
    // The data of the last complete installation (packets' 2048-byte
    // chunks, in order) and the number of packets acknowledged.
    QByteArray installedFirmware() const;
    int packetsAcknowledged() const;
    // r00's number after an installation completes (unchanged when 0).
    void setFirmwareNumberAfterInstall(int n);
    // The number r00 answers once the device has restarted: the version the
    // last firmware installed names (the one to four digits after the first
    // "Vure" in its image, as r00 answers them), else the current one.
    int firmwareNumberAtRestart() const;
    static int firmwareNumberIn(const QByteArray& image);

    // Bytes that crossed the link since the last reset, each way (for
    // measuring transfers against the link's speed).
    qint64 bytesReceived() const;
    qint64 bytesSent() const;
    void resetByteCounts();

    // Every command line received, as sent (without CR LF); loader requests
    // appear as "AD", "AR", "AN" and "<packet k>".
    QStringList receivedLines() const;
    void clearReceivedLines();
    // Blocks until at least `count` lines were received or the real time-out
    // passed (for tests that wait for the program to send something).
    bool waitForLines(int count, std::chrono::milliseconds timeout) const;

private:
    enum class Mode { Lines, ExpectAD, ExpectAR, ExpectAN, Packets };
    struct Chunk {
        QByteArray data;
        std::chrono::steady_clock::time_point due;
        // Held back (from `due` on, for at most a few seconds) until the
        // program has read everything written before it, and then for `gap`,
        // so that it arrives in a read of its own however late the program's
        // thread runs.
        bool afterRead = false;
        std::chrono::milliseconds gap{0};
    };

    void run();
    void wake();
    void closeTerminal();
    void refillCredits(std::chrono::steady_clock::time_point now);
    bool writePending(std::chrono::steady_clock::time_point now, bool* heldBack);
    bool programHasUnread() const;
    void feed(const QByteArray& bytes);
    void feedLoader();
    void handleLine(const QString& line);
    QString respond(const QString& line);
    QString respondRead(int reg, const QString& head, const QStringList& fields, bool bare);
    QString respondWrite(int reg, const QStringList& fields, const QString& args);
    QString respondName(int slotNumber, const QString& head, const QString& args);
    void queueReply(const QString& reply, Fault delivery);
    void queueBytes(const QByteArray& bytes);
    Slot* slotAt(const QString& field);
    QString pageEntries(int slotNumber, int page) const;
    void record(const QString& line);
    template <typename F>
    auto locked(F read) const
    {
        std::lock_guard lock(mMutex);
        return read();
    }

    mutable std::mutex mMutex;
    mutable std::condition_variable mReceived;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    int mMaster = -1;
    int mKeepSlave = -1;
    int mWake = -1;
    QString mPath;
    std::shared_ptr<FakeModemLines> mLines;
    std::shared_ptr<std::atomic<bool>> mPlugged = std::make_shared<std::atomic<bool>>(false);

    // Protocol state (under mMutex).
    Mode mMode = Mode::Lines;
    QByteArray mLineBuffer;
    QByteArray mLoaderBuffer;
    std::deque<Chunk> mOut;
    QString mLastReply;
    QStringList mReceivedLines;
    Fault mFault = Fault::None;
    int mFaultLines = 0;
    int mFaultAfter = 0;
    qint64 mJunkSize = 32 * 1024 * 1024;
    bool mSlow = false;
    double mReadCredit = 0, mWriteCredit = 0;
    qint64 mBytesIn = 0, mBytesOut = 0;
    std::chrono::steady_clock::time_point mLastRefill{};

    int mFirmware = 214;
    int mFirmwareAfterInstall = 0;
    QString mSerial = QStringLiteral("VS-000001");
    int mHardware = 120;
    int mState = 0;
    bool mStateHeld = false;
    int mBrightness = 5;
    QString mModulation = QStringLiteral("209");
    QString mBattery = QStringLiteral("87,4012,-120");
    QString mRunningName;
    QList<Slot> mSlots;
    int mSelectedSlot = 1;
    int mSelectedPage = 0;

    AuthMode mAuthMode = AuthMode::Correct;
    QString mPcQuestion, mDeviceQuestion;
    bool mAuthenticated = false;

    LoaderFault mLoaderFault = LoaderFault::None;
    int mLoaderFaultPacket = 0;
    int mNextPacket = 0;
    QByteArray mLoading;
    QByteArray mInstalled;
    int mAcknowledged = 0;
};
