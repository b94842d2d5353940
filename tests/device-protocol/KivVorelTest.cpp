// The device object end to end: its worker on the simulated device's
// pseudo-terminal, its signals on the main thread.
#include "WaitUntil.h"
#include "FirmwareImage.h"
#include "QtPrinters.h"
#include "TempDataDir.h"
#include "TransportFixture.h"
#include "device/protocol/kivVorel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <mutex>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using AuthMode = VorelSimulator::AuthMode;
using Fault = VorelSimulator::Fault;

namespace {

using vtest::waitUntil;

// The device object with its command queue at hand.
class TestVorel : public kivVorel {
public:
    using kivVorel::kivVorel;
    ~TestVorel() override { StopAndWait(); }
    using kivVorel::AddCommand;
};

// The test clock, able to write down the worker's pauses for a while.
class RecordingClock : public ptest::TestClock {
public:
    void sleepFor(duration d) override
    {
        {
            std::lock_guard lock(mLock);
            if (mRecording)
                mSleeps << qint64(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        }
        TestClock::sleepFor(d);
    }
    void record()
    {
        std::lock_guard lock(mLock);
        mSleeps.clear();
        mRecording = true;
    }
    QList<qint64> recorded()
    {
        std::lock_guard lock(mLock);
        mRecording = false;
        return mSleeps;
    }

private:
    std::mutex mLock;
    bool mRecording = false;
    QList<qint64> mSleeps;
};

// A device object on the simulated device, its signals written down as text.
class Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        clock.patience = 1000ms;
        device = std::make_unique<TestVorel>(nullptr, clock);
        device->Debug = true;
        record();
    }
    void TearDown() override { device.reset(); }

    void record()
    {
        kivVorel* d = device.get();
        const auto add = [this](const QString& line) { events << line; };
        QObject::connect(d, &kivVorel::BatteryStatus, [=](qint64 c, qint64 v, qint64 a) {
            add(QStringLiteral("BatteryStatus %1 %2 %3").arg(c).arg(v).arg(a));
        });
        QObject::connect(d, &kivVorel::ClearedProgram, [=](qint64 s) { add(QStringLiteral("ClearedProgram %1").arg(s)); });
        QObject::connect(d, &kivVorel::ClearedProgramRuntimes, [=] { add("ClearedProgramRuntimes"); });
        QObject::connect(d, &kivVorel::DeviceIsOff, [=](const QString& w) { add("DeviceIsOff " + w); });
        QObject::connect(d, &kivVorel::FirmwareInstalled, [=](bool ok) { add(QStringLiteral("FirmwareInstalled %1").arg(ok)); });
        QObject::connect(d, &kivVorel::FirmwareInstalling, [=] { add("FirmwareInstalling"); });
        QObject::connect(d, &kivVorel::GotFirmware, [=](const QString& v) { add("GotFirmware " + v); });
        QObject::connect(d, &kivVorel::GotPrograms, [=](const QList<VorelProgramPtr>& p) {
            add(QStringLiteral("GotPrograms %1").arg(p.size()));
        });
        QObject::connect(d, &kivVorel::GotSerialNumber, [=](const QString& s) { add("GotSerialNumber " + s); });
        QObject::connect(d, qOverload<bool>(&kivVorel::VorelHandshake),
                         [=](bool ok) { add(QStringLiteral("VorelHandshake %1").arg(ok)); });
        QObject::connect(d, qOverload<bool>(&kivVorel::isVorel), [=](bool ok) { add(QStringLiteral("isVorel %1").arg(ok)); });
        QObject::connect(d, &kivVorel::ProgramWritten, [=](const VorelProgramPtr& p, qint64 s) {
            add(QStringLiteral("ProgramWritten %1 %2").arg(p ? p->Name() : QString()).arg(s));
        });
        QObject::connect(d, &kivVorel::Progress, [=](const QString& c, double p) {
            add(QStringLiteral("Progress %1 %2").arg(c).arg(p));
        });
        QObject::connect(d, &kivVorel::SortProgramStart, [=] { add("SortProgramStart"); });
        QObject::connect(d, &kivVorel::WriteResult, [=](const QString& r) { add("WriteResult " + r); });
        QObject::connect(d, &kivVorel::DeviceDisconnected, [=](bool e) {
            add(QStringLiteral("DeviceDisconnected %1 serial %2").arg(e).arg(d->SerialNumber()));
        });
        QObject::connect(d, &kivVorel::PeriodicAction, [=] { add("PeriodicAction"); });
        QObject::connect(d, &kivVorel::DeviceBusy, [=](bool b) { add(QStringLiteral("DeviceBusy %1").arg(b)); });
        QObject::connect(d, &kivVorel::TimeoutOccurred, [=] { add("TimeoutOccurred"); });
        QObject::connect(d, &kivVorel::ConnectionLost, [=] { add("ConnectionLost"); });
        QObject::connect(d, &kivVorel::NotIdentified, [=] { add("NotIdentified"); });
        QObject::connect(d, &kivVorel::ExceptionOccurred, [=](ExceptionRef e, const QString& where) {
            add(QStringLiteral("Exception %1 %2 %3 @%4").arg(e->className()).arg(e->errorNumber()).arg(e->message(), where));
        });
        QObject::connect(d, &kivVorel::Log, [this](const QString& text, qint64 level) {
            logs << QStringLiteral("%1 %2").arg(level).arg(text);
        });
    }

    void connectDevice()
    {
        device->Start();
        device->SetDevice({sim.portPath(), sim.portPath()}, true);
    }
    // Connects and waits until the slots have been read.
    void identify()
    {
        connectDevice();
        ASSERT_TRUE(waitFor("GotPrograms")) << events.join(QLatin1Char('\n')).toStdString() << "\n--- log\n"
                                            << logs.join(QLatin1Char('\n')).toStdString();
    }
    bool waitFor(const QString& prefix, int count = 1)
    {
        return waitUntil([&] { return starting(prefix).size() >= count; });
    }
    QStringList starting(const QString& prefix) const { return ptest::startingWith(events, prefix); }
    // Ends a worker run, so that the next connection starts afresh.
    void stopWorker()
    {
        if (!device->TaskRunning())
            return;
        device->Stop();
        ASSERT_TRUE(waitUntil([&] { return !device->TaskRunning(); }));
    }
    // The events of the protocol, without busy changes and connections.
    QStringList protocolEvents() const
    {
        QStringList out;
        for (const QString& e : events)
            if (!e.startsWith("DeviceBusy") && !e.startsWith("DeviceConnected") && !e.startsWith("Progress GetDeviceInfo")
                && !e.startsWith("DeviceDisconnected"))
                out << e;
        return out;
    }
    QStringList sent(const QString& prefix) const { return sim.receivedLines().filter(QRegularExpression("^" + prefix)); }

    vtest::TempDataDir temp;
    VorelSimulator sim;
    RecordingClock clock;
    std::unique_ptr<TestVorel> device;
    QStringList events;
    QStringList logs;
};

} // namespace

TEST_F(Device, ConnectedDeviceIsReadAuthenticatedIdentifiedAndRefreshed)
{
    sim.setFirmwareNumber(214);
    sim.setRunningProgramName("Morning");
    identify();
    EXPECT_EQ(protocolEvents(), (QStringList{"GotFirmware 2.14", "VorelHandshake 1", "isVorel 1",
                                             "BatteryStatus 87 4012 -120", "GotPrograms 30"}));
    // The slot read: busy, thirty steps to exactly 100, the list, idle again.
    const QStringList progress = starting("Progress GetDeviceInfo");
    ASSERT_EQ(progress.size(), 31);
    EXPECT_EQ(progress.first(), "Progress GetDeviceInfo 0");
    EXPECT_EQ(progress[1], "Progress GetDeviceInfo 3.33333");
    EXPECT_EQ(progress.last(), "Progress GetDeviceInfo 100");
    const qsizetype firstBusy = events.indexOf("DeviceBusy 1");
    EXPECT_GT(firstBusy, events.indexOf("Progress GetDeviceInfo 0"));
    // The idle report is a later update than the list: the main thread may take
    // the list in one turn and the report in the next.
    EXPECT_TRUE(waitUntil([&] { return events.last() == "DeviceBusy 0"; })) << events.last().toStdString();

    EXPECT_TRUE(device->isVorel());
    EXPECT_TRUE(sim.authenticated());
    EXPECT_EQ(device->SerialNumber(), "VS-000001");
    EXPECT_EQ(device->FirmwareVersion(), "2.14");
    EXPECT_EQ(device->HardwareVersion(), "1.20");
    EXPECT_EQ(device->BacklightBrightness(), 5);
    EXPECT_EQ(device->BatteryMV(), 4012);
    EXPECT_TRUE(device->isFullyInitialized());
    EXPECT_EQ(device->Programs().size(), 30);
    for (const char* reg : {":r26=0,", ":r20=0,", ":r03=0,", ":r52=0,", ":r09=0,", ":n00=\\?"})
        EXPECT_EQ(sent(reg).size(), 1) << reg;
    EXPECT_EQ(starting("Exception"), QStringList());
    // No answer of the exchange reaches the log.
    EXPECT_EQ(logs.filter(QRegularExpression(":w81=\\d")), QStringList());
    EXPECT_EQ(logs.filter(QRegularExpression(":r80=\\d{9},\\d")), QStringList());

    // The periodic refresh: battery, state, running program, then the event.
    sim.setBattery("55,3900,-80");
    sim.clearReceivedLines();
    events.clear();
    clock.advance(61s);
    ASSERT_TRUE(waitFor("PeriodicAction"));
    EXPECT_EQ(events.filter(QRegularExpression("^(BatteryStatus|PeriodicAction)")),
              (QStringList{"BatteryStatus 55 3900 -80", "PeriodicAction"}));
    EXPECT_EQ(sim.receivedLines().mid(0, 3), (QStringList{":r52=0,", ":r09=0,", ":n00=?"}));
}

TEST_F(Device, OnlyFirmwareAbove213ReadsModulationBrightnessAndHardware)
{
    for (int number : {199, 200, 213}) {
        SCOPED_TRACE(number);
        stopWorker();
        events.clear();
        sim.clearReceivedLines();
        sim.setFirmwareNumber(number);
        identify();
        EXPECT_EQ(protocolEvents().value(0), "GotFirmware " + QString::number(number / 100.0, 'f', 2));
        EXPECT_TRUE(device->isVorel());
        for (const char* reg : {":r26=", ":r20=", ":r03="})
            EXPECT_EQ(sent(reg), QStringList()) << reg;
        EXPECT_EQ(device->HardwareVersion(), "0.00");
    }
}

TEST_F(Device, AWrongRuleDeviceOrAShortChallengeFailsTheHandshake)
{
    for (AuthMode mode : {AuthMode::WrongRule, AuthMode::ShortChallenge}) {
        stopWorker();
        events.clear();
        sim.clearReceivedLines();
        sim.setAuthMode(mode);
        connectDevice();
        ASSERT_TRUE(waitFor("VorelHandshake"));
        QCoreApplication::processEvents();
        EXPECT_EQ(protocolEvents(), (QStringList{"GotFirmware 2.14", "VorelHandshake 0"}));
        EXPECT_FALSE(device->isVorel());
        EXPECT_EQ(sent(":w81="), QStringList());
        EXPECT_EQ(sent(":r01="), QStringList());
    }
    // Brightness and modulation wait for an identified device.
    device->setBacklightBrightness(3);
    device->setFMod(100);
    device->QueueWrite(":r09=0,");
    ASSERT_TRUE(waitFor("WriteResult"));
    EXPECT_EQ(sent(":w2"), QStringList());
}

TEST_F(Device, BatteryRepliesOfOneOrTwoFields)
{
    // One field is the voltage alone: no event, the values change.
    sim.setBattery("3980");
    identify();
    EXPECT_EQ(starting("BatteryStatus"), QStringList());
    EXPECT_EQ(device->BatteryMV(), 3980);
    EXPECT_EQ(device->BatteryChargePercent(), -1);
    stopWorker();

    // Two fields are asked three times, then reported; identification goes on.
    events.clear();
    logs.clear();
    sim.setBattery("87,4012");
    identify();
    EXPECT_EQ(logs.filter("Return value content < 3, retrying: 2").size(), 2);
    EXPECT_EQ(starting("Exception"),
              QStringList{"Exception VorelException -3 Return value content < 3: 2 @kivVorel.GetBatteryStatus"});
    EXPECT_EQ(starting("BatteryStatus"), QStringList());
    EXPECT_EQ(sent(":r52=0,").size(), 4); // one read of the first run, three of this one
}

TEST_F(Device, ASwitchedOffDeviceWaitsForRetry)
{
    sim.setFault(Fault::SwitchedOff, 1);
    connectDevice();
    ASSERT_TRUE(waitFor("DeviceIsOff"));
    EXPECT_EQ(starting("DeviceIsOff"), QStringList{"DeviceIsOff kivVorel.FirmwareVersion.Get"});
    device->Retry = true;
    ASSERT_TRUE(waitFor("GotPrograms"));
    EXPECT_TRUE(device->isVorel());
    EXPECT_FALSE(device->Retry);
}

TEST_F(Device, InstallsFirmwareIntoAnIdentifiedDevice)
{
    identify();
    events.clear();
    const QByteArray firmware = testimage::firmwareData(3);
    EXPECT_FALSE(device->InstallFirmware(testimage::build(firmware)));
    ASSERT_TRUE(waitFor("FirmwareInstalled"));
    EXPECT_EQ(protocolEvents(), (QStringList{"FirmwareInstalling", "Progress Firmware Installation 0",
                                             "Progress Firmware Installation 50",
                                             "Progress Firmware Installation 100", "FirmwareInstalled 1"}));
    EXPECT_EQ(sim.installedFirmware().left(firmware.size()), firmware);

    // A loader fault ends in its error and the outcome is reported.
    events.clear();
    sim.setLoaderFault(VorelSimulator::LoaderFault::WrongN);
    device->InstallFirmware(testimage::build(firmware));
    ASSERT_TRUE(waitFor("FirmwareInstalled"));
    EXPECT_EQ(protocolEvents(),
              (QStringList{"FirmwareInstalling",
                           "Exception IOException -2 vorel firmware handshake incorrect, X <> N @kivVorel.InstallFirmware",
                           "FirmwareInstalled 0"}));
}

// The installation is marked as running from its start until its outcome is
// posted, so whoever learns of the outcome finds the mark gone.
TEST_F(Device, AnInstallationIsMarkedUntilItsOutcome)
{
    identify();
    events.clear();
    EXPECT_FALSE(device->FirmwareInstallRunning());
    bool markedAtEnd = true;
    QObject::connect(device.get(), &kivVorel::FirmwareInstalled, [&] { markedAtEnd = device->FirmwareInstallRunning(); });
    sim.setLoaderFault(VorelSimulator::LoaderFault::MissingC, 1);
    device->InstallFirmware(testimage::build(testimage::firmwareData(3)));
    ASSERT_TRUE(waitUntil([&] { return device->FirmwareInstallRunning(); }));
    ASSERT_TRUE(waitFor("FirmwareInstalled"));
    EXPECT_FALSE(markedAtEnd);
    EXPECT_FALSE(device->FirmwareInstallRunning());
}

TEST_F(Device, ABoundedStopJoinsAnIdleWorker)
{
    identify();
    EXPECT_TRUE(device->StopAndWaitFor(10s));
    EXPECT_FALSE(device->TaskRunning());
    EXPECT_TRUE(device->StopAndWaitFor(10s)) << "nothing left to stop";
}

TEST_F(Device, FirmwareNeedsAnIdentifiedDevice)
{
    sim.setAuthMode(AuthMode::WrongRule);
    connectDevice();
    ASSERT_TRUE(waitFor("VorelHandshake"));
    events.clear();
    device->InstallFirmware(testimage::build(testimage::firmwareData(1)));
    ASSERT_TRUE(waitFor("FirmwareInstalled"));
    EXPECT_EQ(protocolEvents(), (QStringList{"FirmwareInstalling",
                                             "Exception IOException -5 Firmware installation needs an identified "
                                             "device @kivVorel.InstallFirmware",
                                             "FirmwareInstalled 0"}));
    EXPECT_EQ(sent(":w60="), QStringList());
}

TEST_F(Device, CommandsQueuedOnTheMainThread)
{
    identify();
    events.clear();
    sim.clearReceivedLines();

    // Brightness: the cached value stays until the worker has read it back.
    device->setBacklightBrightness(9);
    EXPECT_EQ(device->BacklightBrightness(), 5);
    // The device console's line: an acknowledged write called here is
    // queued as "Write" and answers "" at once; the reply comes as the
    // update, after the brightness queued before it.
    EXPECT_EQ(device->WriteToSerialWithAck(":r09=0,", 180, false), QString());
    ASSERT_TRUE(waitFor("WriteResult"));
    EXPECT_EQ(device->BacklightBrightness(), 9);
    EXPECT_EQ(starting("WriteResult"), QStringList{"WriteResult :r09=0,"});

    // Clearing a slot of a running device stops it first.
    device->SetExecutionState(kivVorel::Running);
    device->ClearProgram(7);
    ASSERT_TRUE(waitFor("ClearedProgram"));
    EXPECT_EQ(sim.executionState(), 0);
    const QStringList lines = sim.receivedLines();
    EXPECT_LT(lines.lastIndexOf(":w09=0,"), lines.indexOf(":w16=7,")) << lines.join(' ').toStdString();
    EXPECT_EQ(starting("GotPrograms"), QStringList{"GotPrograms 30"});

    // Modulation goes out in the device's number format and is read back.
    device->setFMod(20000);
    device->ClearProgramRuntimes();
    ASSERT_TRUE(waitFor("ClearedProgramRuntimes"));
    EXPECT_EQ(sent(":w26="), QStringList{":w26=" + kivVorel::FrequencyToVorelNumber(20000) + ","});
    EXPECT_EQ(device->FMod(), 20000);

}

TEST_F(Device, AnExecutionStateTheDeviceNeverConfirmsIsTriedThreeTimes)
{
    identify();
    // Runs the worker's queue up to here: the console line answers last.
    const auto finishQueue = [&] {
        events.clear();
        device->QueueWrite(":r01=0,");
        return waitFor("WriteResult");
    };
    // The pause before each read-back, and SafeSleep(20) (a quarter of it
    // while updates wait) and 80 ms after each try.
    const auto triesPaused = [](const QList<qint64>& sleeps, bool readBack) {
        QList<qint64> shown;
        for (qint64 ms : sleeps)
            shown << (ms == 5 ? 20 : ms);
        const QList<qint64> one = readBack ? QList<qint64>{300, 20, 80} : QList<qint64>{20, 80};
        return shown == one + one + one;
    };

    // The device keeps its state: three writes, each read back.
    sim.setExecutionStateHeld(true);
    sim.clearReceivedLines();
    clock.record();
    device->SetExecutionState(kivVorel::Running);
    ASSERT_TRUE(finishQueue());
    QList<qint64> sleeps = clock.recorded();
    EXPECT_EQ(sent(":w09="), QStringList(3, ":w09=2,"));
    EXPECT_EQ(sent(":r09="), QStringList(3, ":r09=0,"));
    EXPECT_TRUE(triesPaused(sleeps, true)) << ::testing::PrintToString(sleeps);
    EXPECT_EQ(device->ExecutionState(), kivVorel::Stopped);
    EXPECT_EQ(starting("Exception"), QStringList()); // nothing reported

    // Switched off: three writes, no read-back, no wait for the user.
    sim.setExecutionStateHeld(false);
    sim.setFault(Fault::SwitchedOff, 3);
    sim.clearReceivedLines();
    clock.record();
    device->SetExecutionState(kivVorel::Paused);
    ASSERT_TRUE(finishQueue());
    sleeps = clock.recorded();
    EXPECT_EQ(sent(":w09="), QStringList(3, ":w09=1,"));
    EXPECT_EQ(sent(":r09="), QStringList());
    EXPECT_TRUE(triesPaused(sleeps, false)) << ::testing::PrintToString(sleeps);
    EXPECT_EQ(starting("DeviceIsOff"), QStringList());
    EXPECT_EQ(sim.executionState(), 0);

    // A device that confirms at once: one write, one read-back.
    sim.clearReceivedLines();
    device->SetExecutionState(kivVorel::Paused);
    ASSERT_TRUE(finishQueue());
    EXPECT_EQ(sent(":w09="), QStringList{":w09=1,"});
    EXPECT_EQ(device->ExecutionState(), kivVorel::Paused);
}

TEST_F(Device, OccupiedSlotsAndTheRunningProgramsName)
{
    for (int s : {1, 4, 9, 20, 30}) {
        VorelSimulator::Slot slot;
        slot.name = QStringLiteral("P%1").arg(s);
        slot.empty = false;
        slot.dwell = 8;
        slot.frequencyCount = 1;
        slot.modulation = "209";
        slot.pages = {{"7834", "-12346"}};
        sim.setSlot(s, slot);
    }
    sim.setRunningProgramName("Morning");
    identify();
    EXPECT_EQ(device->NonEmptyPrograms(), 5);
    EXPECT_EQ(device->CurrentProgName(), "Morning");

    // A failed read of the running program's name leaves an empty name, and
    // the failure is reported.
    // The periodic refresh reads battery and state, then the name: its three
    // tries get a reply that is no name echo.
    events.clear();
    sim.setFault(Fault::RunTogether, 3, 2);
    clock.advance(61s);
    ASSERT_TRUE(waitFor("PeriodicAction"));
    EXPECT_EQ(device->CurrentProgName(), "");
    EXPECT_EQ(starting("Exception"),
              QStringList{"Exception VorelException -4 Program name included no command @kivVorel.GetProgramName"});
    EXPECT_EQ(device->NonEmptyPrograms(), 5);
}

TEST_F(Device, DisconnectionForgetsSlotsAndThenTheSerialNumber)
{
    identify();
    sim.unplug();
    ASSERT_TRUE(waitFor("DeviceDisconnected"));
    EXPECT_EQ(starting("DeviceDisconnected"), QStringList{"DeviceDisconnected 1 serial VS-000001"});
    EXPECT_EQ(device->SerialNumber(), "");
    EXPECT_TRUE(device->Programs().isEmpty());
    EXPECT_TRUE(device->isVorel()); // until the worker ends

    stopWorker();
    EXPECT_FALSE(device->isVorel());
    EXPECT_EQ(device->BatteryMV(), -1);
    EXPECT_EQ(device->FirmwareVersion(), "");
    EXPECT_EQ(device->HardwareVersion(), "1.20"); // kept for the device object's life
}

TEST_F(Device, UpdatesBecomeTheirEvents)
{
    namespace U = DeviceUpdates;
    const VorelProgramPtr written = VorelProgram::Create("Calm", QString(), 12, nullptr, false, false, -1, 0.0, -1);
    struct Case {
        DeviceUpdate update;
        QStringList expected;
    } const cases[] = {
        {U::ClearDisplay{}, {"ClearedProgramRuntimes"}},
        {U::ClearDisplay{7}, {"ClearedProgram 7", "GotPrograms 0"}},
        {U::Install{}, {"FirmwareInstalling"}},
        {U::Install{false}, {"FirmwareInstalled 0"}},
        {U::Sort{3, 12}, {"Progress Sort 25"}},
        {U::Sort{0, 0}, {"SortProgramStart"}},
        {U::WriteProgram{written, 4}, {"ProgramWritten Calm 4", "GotPrograms 0"}},
        {U::Battery{}, {"BatteryStatus -1 -1 -1"}},
        {U::Period{}, {}}, // not identified: no periodic action
        {U::ConnectionLost{}, {"ConnectionLost"}},
        {U::NotIdentified{}, {"NotIdentified"}},
        {U::WriteProgram{nullptr, 4},
         {"Exception TypeMismatchException -1 WriteProgram carries no program @kivVorel.subclass_ProcessUserInterfaceUpdate",
          "DeviceBusy 0"}},
    };
    for (const Case& c : cases) {
        events.clear();
        device->AddUserInterfaceUpdate(c.update);
        QCoreApplication::processEvents();
        EXPECT_EQ(events, c.expected) << DeviceUpdateName(c.update).toStdString();
    }
}

// Hostile input before a reply: an overlong line is dropped with one log
// line, a flood of junk lines costs at most the bound of unread lines, an
// XOFF byte in the noise holds the program's output only until the write
// releases it; in each case the reply that follows answers its command.
TEST_F(Device, JunkBeforeAReplyNeitherGrowsWithoutBoundNorTakesTheReplysPlace)
{
    identify();
    struct Case {
        Fault fault;
        qint64 junk;
        QString log; // a log line the case writes (empty: none expected)
    } const cases[] = {
        {Fault::LongLine, 4 * 1024 * 1024, "3 Dropped 1 received line(s) longer than 24016 characters"},
        {Fault::Flood, 256 * 1024, "3 More than 64 received lines unread: the oldest are dropped"},
        {Fault::Xoff, 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        events.clear();
        logs.clear();
        sim.setJunkSize(c.junk);
        sim.setFault(c.fault, 1);
        device->QueueWrite(":r52=0,");
        ASSERT_TRUE(waitFor("WriteResult")) << logs.join('\n').toStdString();
        // The next command goes out too (after an XOFF only once the held
        // output was released) and gets its own reply.
        device->QueueWrite(":r09=0,");
        ASSERT_TRUE(waitFor("WriteResult", 2)) << logs.join('\n').toStdString() << "\n--- sent\n"
                                               << sim.receivedLines().join('\n').toStdString();
        EXPECT_EQ(starting("WriteResult"), (QStringList{"WriteResult :r52=87,4012,-120,", "WriteResult :r09=0,"}));
        EXPECT_EQ(starting("Exception"), QStringList());
        EXPECT_EQ(starting("ConnectionLost"), QStringList());
        if (!c.log.isEmpty()) {
            EXPECT_EQ(logs.filter(c.log).size(), 1) << logs.join('\n').toStdString();
        }
    }
    EXPECT_TRUE(device->serialConnected());
}

// A firmware version that is no number (NUL bytes in its digits): the device
// is not identified, and that is said, not only logged.
TEST_F(Device, AnUnreadableFirmwareVersionIsReportedAsNotIdentified)
{
    sim.setFault(Fault::NulReply, 1);
    connectDevice();
    ASSERT_TRUE(waitFor("isVorel"));
    QCoreApplication::processEvents();
    EXPECT_EQ(protocolEvents().filter(QRegularExpression("^(NotIdentified|VorelHandshake|isVorel|GotFirmware)")),
              (QStringList{"NotIdentified", "VorelHandshake 0", "GotFirmware 2.14", "isVorel 0"}));
    EXPECT_EQ(starting("Exception InvalidArgumentException -20").size(), 1);
    EXPECT_FALSE(device->isVorel());
}

// The worker's side of an operation does nothing on the main thread (it
// would block the window on the port): no line goes out, the cache answers.
TEST_F(Device, WorkerSidesRefuseTheMainThread)
{
    identify();
    sim.clearReceivedLines();
    EXPECT_EQ(device->ReadExecutionState(), kivVorel::Stopped);
    EXPECT_EQ(device->ReadSerialNumber(), "VS-000001");
    device->WriteBacklightBrightness(3);
    EXPECT_FALSE(device->RunFirmwareInstallation(QByteArray(16, 'x')));
    // A line the worker would send reaches the device well within this.
    device->QueueWrite(":r52=0,");
    ASSERT_TRUE(waitFor("WriteResult"));
    EXPECT_EQ(sim.receivedLines(), QStringList{":r52=0,"});
}
