#pragma once
// The line transport on a real serial connection to the simulated device (or
// a bare pseudo-terminal), under a test clock: time moves only when the code
// sleeps or waits, so time-outs of seconds pass at once, while waits for the
// port give the other end a real moment to answer.
#include "platform/Clock.h"
#include "PtyPair.h"
#include "platform/SerialConnection.h"
#include "device/protocol/VorelLineTransport.h"
#include "tools/vorel-sim/VorelSimulator.h"

#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>

namespace ptest {

// The lines of a list that start with prefix, in order.
inline QStringList startingWith(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            out << line;
    return out;
}

// Manual time. A wait for the port first waits for real (up to `patience`),
// then lets the simulated wait pass at once; so a reply that comes is taken,
// and silence costs only the patience, never the time-out.
class TestClock : public Clock {
public:
    time_point now() const override { return mManual.now(); }
    void sleepFor(duration d) override
    {
        mManual.advance(d);
        std::this_thread::yield();
    }
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& pred) override
    {
        return mManual.waitFor(lock, cv, d, pred);
    }
    short waitForFd(int fd, short events, duration d) override
    {
        using namespace std::chrono;
        const auto real = std::min(duration_cast<milliseconds>(d), patience.load());
        pollfd p{fd, events, 0};
        int r;
        do {
            r = ::poll(&p, 1, int(std::max<milliseconds::rep>(real.count(), 0)));
        } while (r < 0 && errno == EINTR);
        if (r > 0)
            return p.revents;
        if (d > duration::zero())
            mManual.advance(d);
        return 0;
    }
    void callLater(duration d, QObject* context, std::function<void()> fn) override
    {
        mManual.callLater(d, context, std::move(fn));
    }
    void advance(duration d) { mManual.advance(d); }

    std::atomic<std::chrono::milliseconds> patience{std::chrono::milliseconds(1000)};

private:
    ManualClock mManual;
};

// What the device object does around the transport, recorded as text.
class TestHost : public TransportHost {
public:
    TestHost() : transport(*this) {}

    // Opens the port with the device's settings and a receive framing that
    // keeps the last line (or, with an empty delimiter, the last read).
    void open(const QString& path)
    {
        serial.setPort({path, path});
        serial.setBaudRate(115200);
        serial.setXonXoff(true);
        serial.setRTS(true);
        serial.setDataReceivedHandler([this](SerialConnection& c) { receive(c.readAll()); });
        serial.setErrorHandler([this](SerialConnection&, const auto&) { events << QStringLiteral("SerialError"); });
        serial.open();
        connected = true;
    }

    Clock& transportClock() override { return clock; }
    SerialConnection* transportConnection() override { return &serial; }
    bool connectedFlag() const override { return connected; }
    void clearConnectedFlag() override { connected = false; }
    bool clearToSend() const override { return cts ? cts() : true; }
    bool stopRequested() const override { return stop; }
    bool receiving() const override { return false; }
    void setLineDelimiter(const QString& d) override { delimiter = d; }
    void clearSerialBuffer() override
    {
        if (serial.isOpen() && serial.bytesAvailable() > 0)
            serial.readAll();
    }
    void safeSleep(double ms) override
    {
        clock.sleepFor(std::chrono::microseconds(qint64(ms) * 1000));
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    void waitForUserUpdates() override
    {
        ++userWaits;
        if (onUserWait)
            onUserWait();
    }
    void debugLog(const QString& text) override { record(QStringLiteral("Debug ") + text); }
    void log(const QString& text, qint64 level) override { record(QStringLiteral("Log %1 %2").arg(level).arg(text)); }
    void reportException(const RuntimeException& e, const QString& where) override
    {
        record(QStringLiteral("Exception %1 %2 %3 @%4").arg(e.className()).arg(e.errorNumber()).arg(e.message(), where));
    }
    void post(const DeviceUpdate& update) override
    {
        namespace U = DeviceUpdates;
        QVariant value;
        if (const auto* u = LayeredKindIf<U::Progress>(update))
            value = QVariantList{u->caption, u->percent};
        else if (const auto* u = LayeredKindIf<U::DeviceBlocked>(update))
            value = u->where;
        const QString type = DeviceUpdateName(update);
        QString text = type;
        if (value.typeId() == QMetaType::QVariantList) {
            QStringList parts;
            for (const QVariant& v : value.toList())
                parts << v.toString();
            text += QLatin1Char(' ') + parts.join(QLatin1Char('|'));
        } else if (value.isValid()) {
            text += QLatin1Char(' ') + value.toString();
        }
        record(QStringLiteral("Post ") + text);
        if (onPost)
            onPost(type, value);
    }
    void resetSerial() override
    {
        record(QStringLiteral("ResetSerial"));
        transport.ResetConnection();
        if (onReset)
            onReset();
    }
    QString deviceName() const override { return QStringLiteral("kiv vorel 0"); }
    std::atomic<bool>& retryFlag() override { return retry; }

    // Events whose text starts with prefix.
    QStringList starting(const QString& prefix) const { return startingWith(all(), prefix); }
    QStringList all() const
    {
        std::lock_guard lock(mEventsLock);
        return events;
    }
    // Everything except the debug lines.
    QStringList reports() const
    {
        QStringList out;
        for (const QString& e : all())
            if (!e.startsWith(QLatin1String("Debug ")))
                out << e;
        return out;
    }

    TestClock clock;
    SerialConnection serial{clock};
    VorelLineTransport transport;
    std::atomic<bool> connected{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> retry{false};
    std::function<bool()> cts;
    std::function<void()> onUserWait;
    std::function<void()> onReset;
    std::function<void(const QString&, const QVariant&)> onPost;
    int userWaits = 0;
    QString delimiter = QStringLiteral("\n");
    QStringList events;

private:
    void record(const QString& text)
    {
        std::lock_guard lock(mEventsLock);
        events << text;
    }
    void receive(const QByteArray& data)
    {
        if (delimiter.isEmpty()) {
            transport.setSerialResponse(QString::fromLatin1(data));
            return;
        }
        mBuffer += data;
        qsizetype end;
        while ((end = mBuffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromLatin1(mBuffer.left(end)).trimmed();
            mBuffer.remove(0, end + 1);
            if (!line.isEmpty())
                transport.setSerialResponse(line);
        }
    }

    mutable std::mutex mEventsLock;
    QByteArray mBuffer;
};

// The simulated device and the program's end of its line.
class SimulatedLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        host.open(sim.portPath());
    }

    VorelSimulator sim;
    TestHost host;
};

// A device played by the test on a bare pseudo-terminal: each line the
// program sends (without CR LF) goes to `answer`, whose result (when not
// empty) is sent back with LF.
class ScriptedDevice {
public:
    explicit ScriptedDevice(std::function<QByteArray(const QString&)> answer) : mAnswer(std::move(answer))
    {
        mThread = std::thread([this] { run(); });
    }
    ~ScriptedDevice()
    {
        mStop = true;
        mThread.join();
    }
    const QString& path() const { return mPty.path(); }
    QStringList lines() const
    {
        std::lock_guard lock(mLock);
        return mLines;
    }

private:
    void run()
    {
        QByteArray buffer;
        while (!mStop) {
            buffer += mPty.receive(10);
            qsizetype end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                const QString line = QString::fromLatin1(buffer.left(end)).trimmed();
                buffer.remove(0, end + 1);
                {
                    std::lock_guard lock(mLock);
                    mLines << line;
                }
                const QByteArray reply = mAnswer(line);
                if (!reply.isEmpty())
                    mPty.send(reply + '\n');
            }
        }
    }

    PtyPair mPty;
    std::function<QByteArray(const QString&)> mAnswer;
    mutable std::mutex mLock;
    QStringList mLines;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

} // namespace ptest
