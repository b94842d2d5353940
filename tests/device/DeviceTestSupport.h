#pragma once
// Helpers for the device-link tests: a paced manual clock, a main-thread
// wait, a recorder of a device object's signals, and a worker subclass whose
// hooks the tests script.
#include "WaitUntil.h"
#include "platform/Clock.h"
#include "device/link/QVThreadDevice.h"
#include "device/link/QVThreadSerialDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <QThread>

#include <functional>
#include <mutex>
#include <thread>

namespace dtest {

// Time moves only when code sleeps on it or a test advances it. Each sleep
// also gives up a sliver of real time, so an idling worker does not spin.
class PacedClock : public ManualClock {
public:
    void sleepFor(duration d) override
    {
        ManualClock::sleepFor(d);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
};

// Time moves only when a test advances it; sleeps take a little real time
// (at most a millisecond) and leave the clock alone, so a loop that waits for
// a deadline on it never ends: only for workers that wait on nothing but the
// test.
class FrozenClock : public ManualClock {
public:
    void sleepFor(duration d) override
    {
        std::this_thread::sleep_for(std::min<duration>(d, std::chrono::milliseconds(1)));
    }
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& pred) override
    {
        return cv.wait_for(lock, std::min<duration>(d, std::chrono::milliseconds(1)), pred);
    }
};

using vtest::waitUntil;

// The signals of a device object as text, in the order they came.
struct Events {
    QStringList lines;
    QList<ExceptionRef> exceptions;

    void attach(QVThreadDevice* d)
    {
        QObject::connect(d, &QVThreadDevice::ActionCancelled, [this] { lines << "ActionCancelled"; });
        QObject::connect(d, &QVThreadDevice::DeviceBusy, [this](bool b) { lines << QStringLiteral("DeviceBusy %1").arg(b); });
        QObject::connect(d, &QVThreadDevice::ExceptionOccurred, [this](ExceptionRef e, const QString& where) {
            exceptions << e;
            lines << QStringLiteral("Exception %1 %2 %3 @%4").arg(e->className()).arg(e->errorNumber()).arg(e->message(), where);
        });
        QObject::connect(d, &QVThreadDevice::HelperConnected, [this] { lines << "HelperConnected"; });
        QObject::connect(d, &QVThreadDevice::Log, [this](const QString& t, qint64 l) { lines << QStringLiteral("Log %1 %2").arg(l).arg(t); });
        QObject::connect(d, &QVThreadDevice::PeriodicAction, [this] { lines << "PeriodicAction"; });
        QObject::connect(d, &QVThreadDevice::TaskStopped, [this] { lines << "TaskStopped"; });
        if (auto* s = qobject_cast<QVThreadSerialDevice*>(d)) {
            QObject::connect(s, &QVThreadSerialDevice::DeviceConnected, [this] { lines << "DeviceConnected"; });
            QObject::connect(s, &QVThreadSerialDevice::DeviceDisconnected,
                             [this](bool expected) { lines << QStringLiteral("DeviceDisconnected %1").arg(expected); });
            QObject::connect(s, &QVThreadSerialDevice::PortList, [this](const QList<SerialPortInfo>& ports) {
                QStringList names;
                for (const auto& p : ports)
                    names << p.name;
                lines << QStringLiteral("PortList %1").arg(names.join(','));
            });
            QObject::connect(s, &QVThreadSerialDevice::Reconnect, [this] { lines << "Reconnect"; });
            QObject::connect(s, &QVThreadSerialDevice::ConnectionFailed, [this] { lines << "ConnectionFailed"; });
            QObject::connect(s, &QVThreadSerialDevice::TimeoutOccurred, [this] { lines << "TimeoutOccurred"; });
            QObject::connect(s, &QVThreadSerialDevice::LineStateChanged, [this](const QList<int>&) { lines << "LineStateChanged"; });
        }
    }
    bool has(const QString& line) const { return lines.contains(line); }
    // Lines that start with prefix, in order.
    QStringList starting(const QString& prefix) const
    {
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
};

// Thread-safe list of what the worker did.
struct Trail {
    mutable std::mutex m;
    QStringList items;
    void add(const QString& s)
    {
        std::lock_guard l(m);
        items << s;
    }
    // A copy of its own: a list sharing its array with the worker's would
    // be read here while the worker grows it in place.
    QStringList get() const
    {
        std::lock_guard l(m);
        QStringList copy = items;
        copy.detach();
        return copy;
    }
};

// The commands the tests script a worker with: commands of the device
// class, which neither base layer runs itself, named for what the scripts
// make of them. Echo posts its text back as a Write update (the reply to a
// written line); the others do what a test's onCommand makes of them; Unknown
// is left to the base, which reports it.
namespace cmd {
using Hold = DeviceCommands::Firmware;
using Throw = DeviceCommands::SerialNumber;
using Report = DeviceCommands::IsVorel;
using Long = DeviceCommands::Execute;
using Arm = DeviceCommands::Handshake;
using Unknown = DeviceCommands::Brightness;
inline DeviceCommand Echo(const QString& text)
{
    return DeviceCommands::Install{text.toUtf8()};
}
} // namespace cmd

// True when the command is of that kind.
template <typename Kind>
bool Is(const DeviceCommand& c)
{
    return LayeredKindIf<Kind>(c) != nullptr;
}

// The command's name in a test's trail.
inline QString ScriptName(const DeviceCommand& c)
{
    static const QHash<QString, QString> scripted{
        {DeviceCommands::Install::Name, "Echo"}, {cmd::Hold::Name, "Hold"}, {cmd::Throw::Name, "Throw"},
        {cmd::Report::Name, "Report"},          {cmd::Long::Name, "Long"}, {cmd::Arm::Name, "Arm"}};
    const QString name = DeviceCommandName(c);
    return scripted.value(name, name);
}

// Scripted hooks over either base (see cmd); the main thread collects the
// echoes in `echoes`.
template <typename Base>
class Scripted : public Base {
public:
    explicit Scripted(Clock& clock = Clock::system()) : Base(nullptr, clock) {}
    ~Scripted() override { this->StopAndWait(); }

    std::function<void()> onInitialize;
    std::function<bool(const DeviceCommand&)> onCommand;
    std::function<void(const QString&)> onEcho;
    Trail trail;
    QStringList echoes;

    using Base::AddCommand;
    using Base::AddUserInterfaceUpdate;
    void Echo(const QString& text) { this->AddUserInterfaceUpdate(DeviceUpdates::Write{text}); }
    using Base::DebugLog;
    using Base::HandleException;
    using Base::PostLog;
    using Base::SafeSleep;
    using Base::TaskWaitForUserUpdates;

protected:
    void subclass_Initialize() override
    {
        trail.add("Initialize");
        if (onInitialize)
            onInitialize();
        Base::subclass_Initialize();
    }
    void subclass_DeInitialize() override
    {
        trail.add("DeInitialize");
        Base::subclass_DeInitialize();
    }
    void subclass_ConnectDevice() override
    {
        trail.add("Connect");
        Base::subclass_ConnectDevice();
    }
    void subclass_DisconnectDevice() override
    {
        trail.add("Disconnect");
        Base::subclass_DisconnectDevice();
    }
    bool subclass_ProcessCommand(const DeviceCommand& c) override
    {
        trail.add(ScriptName(c));
        if (const auto* echo = LayeredKindIf<DeviceCommands::Install>(c)) {
            Echo(QString::fromUtf8(echo->image));
            return true;
        }
        if (onCommand && onCommand(c))
            return true;
        return Base::subclass_ProcessCommand(c);
    }
    bool subclass_ProcessUserInterfaceUpdate(const DeviceUpdate& u) override
    {
        if (const auto* echo = LayeredKindIf<DeviceUpdates::Write>(u)) {
            echoes << echo->reply;
            if (onEcho)
                onEcho(echo->reply);
            return true;
        }
        return Base::subclass_ProcessUserInterfaceUpdate(u);
    }
};

using TestWorker = Scripted<QVThreadDevice>;

} // namespace dtest
