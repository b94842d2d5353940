#pragma once
// The slot side on a thin test worker: the real serial connection on the
// simulator's pseudo-terminal, a small acknowledged line transport (echo,
// ":ok", ":chg=", ":err", three tries), and recorders for every update,
// report and queued command. The "main thread" handling of the slot list is
// mimicked in PostUpdate: records are numbered by position and, when the
// test's library knows their index, given its frequency list.
//
// Sleeps go through a manual clock (they take no real time); the reply wait
// uses the system clock (the simulator answers at once) unless a test hands
// it the manual clock to let a silent device time out without waiting.
#include "platform/SerialConnection.h"
#include "tools/vorel-sim/VorelSimulator.h"
#include "device/slots/VorelSlotSide.h"

#include <QMap>
#include <QPair>
#include <QVariantList>

#include <atomic>
#include <mutex>
#include <thread>

struct PostedUpdate {
    QString type;
    QVariant value;
};

struct Report {
    QString className;
    qint64 number = 0;
    QString message;
    QString where;
    bool clearedBusy = false;
};

class SlotTestDevice : public VorelSlotSide {
public:
    explicit SlotTestDevice(VorelSimulator& sim)
    {
        serial.setPort({sim.portPath(), sim.portPath()});
        serial.setBaudRate(115200);
        serial.setXonXoff(true);
        serial.setRTS(true);
        serial.setDataReceivedHandler([this](SerialConnection& c) {
            const QByteArray data = c.readAll();
            bytesReceived += data.size();
            mBuffer += data;
        });
        serial.open();
        ResetSlotTable();
    }

    // --- What the test sees ---------------------------------------------------
    QList<PostedUpdate> updates() const
    {
        std::lock_guard lock(mMutex);
        return mUpdates;
    }
    QList<PostedUpdate> updatesOf(const QString& type) const
    {
        QList<PostedUpdate> out;
        for (const PostedUpdate& u : updates())
            if (u.type == type)
                out << u;
        return out;
    }
    QList<double> progress(const QString& caption) const
    {
        QList<double> out;
        for (const PostedUpdate& u : updatesOf(QStringLiteral("Progress"))) {
            const QVariantList pair = u.value.toList();
            if (pair.value(0).toString() == caption)
                out << pair.value(1).toDouble();
        }
        return out;
    }
    QList<Report> reports() const
    {
        std::lock_guard lock(mMutex);
        return mReports;
    }
    void clearRecords()
    {
        std::lock_guard lock(mMutex);
        mUpdates.clear();
        mReports.clear();
        queued.clear();
        debugLines.clear();
        logLines.clear();
    }

    // The test's library: frequency lists by program index, as the main
    // window fills matched device records.
    QMap<qint64, VorelProgram::FrequencyList> library;

    SerialConnection serial;
    Clock* replyClock = &Clock::system();
    ManualClock clock;
    // The worker's pauses: the manual clock, or the system clock to let them
    // take their real time (the benchmark).
    Clock* sleepClock = &clock;
    std::atomic<bool> onMainThread{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> retry{false};
    std::atomic<bool> busy{false};
    std::function<void(const QString& where)> onDeviceBlocked;
    QList<DeviceCommand> queued;
    QStringList debugLines;
    QStringList logLines;
    int timeouts = 0;
    // Bytes on the wire, both ways.
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;

protected:
    QString WriteToSerialWithAck(const QString& command, qint64 timeoutTicks, bool noEcho) override
    {
        const QString prefix = command.left(command.indexOf(QLatin1Char('=')) < 0 ? command.size()
                                                                                  : command.indexOf(QLatin1Char('=')));
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!serial.isOpen() || stop)
                return {};
            mBuffer.clear();
            serial.poll();
            mBuffer.clear();
            serial.write(command.toLatin1() + "\r\n");
            bytesSent += command.size() + 2;
            serial.waitUntilWritten();
            const QString reply = nextLine(std::chrono::milliseconds(timeoutTicks * 1000 / 60));
            if (reply.isEmpty()) {
                failedTry(QStringLiteral("Timeout for ") + command);
                continue;
            }
            if (reply.compare(QLatin1String(":err"), Qt::CaseInsensitive) == 0) {
                failedTry(QStringLiteral("vorel returned error  for ") + command);
                continue;
            }
            if (noEcho || reply.startsWith(prefix, Qt::CaseInsensitive)
                || reply.startsWith(QLatin1String(":chg="), Qt::CaseInsensitive)
                || reply.startsWith(QLatin1String(":ok"), Qt::CaseInsensitive))
                return reply;
            failedTry(QStringLiteral("No answer to ") + command);
        }
        ++timeouts;
        PostUpdate(DeviceUpdates::Timeout{});
        return {};
    }

    QString WriteToSerialAndCheckVorelOff(const QString& command, const QString& where, bool noEcho) override
    {
        for (;;) {
            retry = false;
            const QString reply = WriteToSerialWithAck(command, ReplyTicks, noEcho);
            if (!reply.startsWith(QLatin1String(":chg="), Qt::CaseInsensitive)) {
                if (command.startsWith(QLatin1String(":r25")) && reply.count(QLatin1Char(':')) >= 2)
                    return reply.mid(reply.indexOf(QLatin1Char(':'), 2));
                return reply;
            }
            if (!WaitForDeviceRetry(where))
                return {};
        }
    }

    bool checkVorelOff(const QString& reply, const QString&) override
    {
        return reply.startsWith(QLatin1String(":chg="), Qt::CaseInsensitive);
    }

    bool WaitForDeviceRetry(const QString& where) override
    {
        retry = false;
        PostUpdate(DeviceUpdates::DeviceBlocked{where});
        if (onDeviceBlocked)
            onDeviceBlocked(where);
        while (!retry && !stop) {
            clock.sleepFor(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!retry)
            return false;
        retry = false;
        return true;
    }

    // Recorded by name, with the values the tests look at.
    void PostUpdate(const DeviceUpdate& update) override
    {
        namespace U = DeviceUpdates;
        QVariant value;
        if (const auto* u = LayeredKindIf<U::Progress>(update))
            value = QVariantList{u->caption, u->percent};
        else if (const auto* u = LayeredKindIf<U::GetDeviceInfo>(update))
            value = QVariant::fromValue(u->programs);
        else if (const auto* u = LayeredKindIf<U::WriteProgram>(update))
            value = QVariantList{QVariant::fromValue(u->program), u->slot};
        else if (const auto* u = LayeredKindIf<U::ClearDisplay>(update))
            value = u->slot ? QVariant(*u->slot) : QVariant();
        else if (const auto* u = LayeredKindIf<U::DeviceBlocked>(update))
            value = u->where;
        else if (const auto* u = LayeredKindIf<U::DeviceBusy>(update))
            value = u->busy;
        else if (const auto* u = LayeredKindIf<U::NotLoaded>(update))
            value = u->names;
        const QString type = DeviceUpdateName(update);
        if (type == QLatin1String("GetDeviceInfo"))
            mimicGotPrograms(value.value<QList<VorelProgramPtr>>());
        std::lock_guard lock(mMutex);
        mUpdates.append({type, value});
    }
    void PostLog(const QString& text, qint64 level) override
    {
        std::lock_guard lock(mMutex);
        logLines << QStringLiteral("%1 %2").arg(level).arg(text);
    }
    void PostDebugLog(const QString& text, const QString& where) override
    {
        std::lock_guard lock(mMutex);
        debugLines << (where.isEmpty() ? text : text + QStringLiteral(" @") + where);
    }
    void ReportAndClearBusy(const RuntimeException& e, const QString& where) override
    {
        record(e, where, true);
        SetWorkerBusy(false);
    }
    void ReportOnly(const RuntimeException& e, const QString& where) override { record(e, where, false); }
    bool WorkerBusy() const override { return busy; }
    void SetWorkerBusy(bool value) override
    {
        busy = value;
        PostUpdate(DeviceUpdates::DeviceBusy{value});
    }
    bool StopRequested() const override { return stop; }
    void WorkerSafeSleep(double ms) override { sleepClock->sleepFor(std::chrono::microseconds(qint64(ms * 1000))); }
    void WorkerSleep(double ms) override { sleepClock->sleepFor(std::chrono::microseconds(qint64(ms * 1000))); }
    void QueueCommand(const DeviceCommand& command) override
    {
        std::lock_guard lock(mMutex);
        queued.append(command);
    }
    bool OnMainThread() const override { return onMainThread; }
    bool SlotPortOpen() const override { return serial.isOpen(); }

private:
    // As the device class's transport does: each failed try is reported by
    // the common handler, which ends the busy state.
    void failedTry(const QString& message)
    {
        if (stop)
            return;
        record(IOException(message, -1), QStringLiteral("kivVorel.WriteToSerialWithAck"), true);
        SetWorkerBusy(false);
    }

    QString nextLine(std::chrono::milliseconds wait)
    {
        const auto deadline = replyClock->now() + wait;
        while (!mBuffer.contains('\n') && serial.isOpen()) {
            if (replyClock->now() >= deadline)
                return {};
            // A real short wait for input; a manual reply clock then moves on
            // by a larger step, so a silent device times out in little real time.
            serial.poll(std::chrono::milliseconds(10));
            if (replyClock != &Clock::system())
                replyClock->sleepFor(std::chrono::milliseconds(250));
        }
        const qsizetype end = mBuffer.indexOf('\n');
        if (end < 0)
            return {};
        const QString line = QString::fromLatin1(mBuffer.left(end)).trimmed();
        mBuffer.remove(0, end + 1);
        return line;
    }

    void record(const RuntimeException& e, const QString& where, bool clearedBusy)
    {
        std::lock_guard lock(mMutex);
        mReports.append({e.className(), e.errorNumber(), e.message(), where, clearedBusy});
    }

    // What the main window does with a received slot list.
    void mimicGotPrograms(const QList<VorelProgramPtr>& programs)
    {
        for (qsizetype i = 0; i < programs.size(); ++i) {
            const VorelProgramPtr& p = programs[i];
            if (!p)
                continue;
            p->Slot = i + 1;
            if (!p->Frequencies() && library.contains(p->DatabaseIndex()))
                p->Frequencies(library.value(p->DatabaseIndex()));
        }
    }

    QByteArray mBuffer;
    mutable std::mutex mMutex;
    QList<PostedUpdate> mUpdates;
    QList<Report> mReports;
};
