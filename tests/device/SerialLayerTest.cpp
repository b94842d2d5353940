/*
 * Runs the serial device class against pseudo-terminals, mostly with its worker thread running.
 * Commands go from the test to the worker's queue; its updates come back as signals, which Events
 * records as text while waitUntil lets the main thread handle events. Because of that delay a test
 * waits for a line before it clears or counts, and often sends an Echo command as a marker that
 * earlier work is done. The framing and line-state tests start no worker and call the handlers
 * directly.
 */
#include "DeviceTestSupport.h"
#include "TestSerial.h"
#include "PtyPair.h"
#include "QtPrinters.h"
#include "platform/SerialPortEnumerator.h"
#include "tools/vorel-sim/VorelSimulator.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using dtest::Events;
using dtest::TestSerial;
using dtest::waitUntil;
namespace cmd = dtest::cmd;

namespace {

// The enumerator is installed globally by pointer, so the guard has to outlive whatever lists
// ports, and it takes the pointer back before `ports` is destroyed.
struct PortsGuard {
    FixedSerialPortEnumerator ports;
    explicit PortsGuard(QList<SerialPortInfo> list) : ports(std::move(list)) { SerialPortEnumerator::setInstance(&ports); }
    ~PortsGuard() { SerialPortEnumerator::setInstance(nullptr); }
};

SerialPortInfo portOf(const VorelSimulator& sim)
{
    return {sim.portPath() + " [serial VS-1, location 0]", sim.portPath()};
}

// Members are destroyed in reverse order, so the simulator and its port are still there while the
// device is torn down.
struct Running {
    VorelSimulator sim;
    TestSerial device;
    Events ev;
    Running()
    {
        EXPECT_TRUE(sim.start());
        ev.attach(&device);
        device.Start();
    }
    // The worker posts "DeviceConnected" twice for one connection; a test
    // that clears the recorded lines afterwards must not see a late second.
    bool connect()
    {
        device.SetDevice(portOf(sim), true);
        // Counts every recorded "DeviceConnected", including old ones: a second call would succeed
        // at once unless ev.lines was cleared in between.
        return waitUntil([&] { return ev.starting("DeviceConnected").size() >= 2; });
    }
    QString exchange(const QString& line)
    {
        // The reply is recognised only by the list growing, so no other echo may be outstanding
        // when this is called.
        const qsizetype before = device.echoes.size();
        device.AddCommand(DeviceCommands::Write{line});
        if (!waitUntil([&] { return device.echoes.size() > before; }))
            return "<hang>";
        return device.echoes.last();
    }
};

} // namespace

TEST(SerialLayer, ConnectsThroughTheRealSerialCodeAndTalksInLines)
{
    Running r;
    PortsGuard ports({portOf(r.sim)});
    r.device.GetPortList(); // main thread: queued, answered by PortList
    ASSERT_TRUE(waitUntil([&] { return !r.ev.starting("PortList").isEmpty(); }));
    EXPECT_EQ(r.ev.starting("PortList").value(0), "PortList " + portOf(r.sim).name);
    EXPECT_FALSE(r.device.GettingPortList());

    ASSERT_TRUE(r.connect()); // "DeviceConnected" posted twice
    EXPECT_TRUE(r.device.serialConnected());
    EXPECT_TRUE(r.device.hasCTS());
    EXPECT_TRUE(r.device.InstrumentIsConnected());
    EXPECT_EQ(r.device.PortName(), portOf(r.sim).name);
    // The device class hears of the connection after the posts went out.
    EXPECT_TRUE(waitUntil([&] { return r.device.connections.load() > 0; }));
    // Two posts, but the device class itself is told of the connection only once.
    EXPECT_EQ(r.device.connections.load(), 1);
    EXPECT_TRUE(QVThreadSerialDevice::HandledDevicesDict().contains(r.sim.portPath()));

    EXPECT_EQ(r.exchange(":r00=0,"), ":r00=Vure214,");
    // The answer must come out as one line even with the Split fault set. The command is also sent
    // in upper case while the reply is in lower case, and it is still accepted.
    r.sim.setFault(VorelSimulator::Fault::Split, 1);
    EXPECT_EQ(r.exchange(":R01=0,"), ":r01=VS-000001,");

    // The end of the run reports the disconnection and releases the port.
    r.device.Stop();
    ASSERT_TRUE(waitUntil([&] { return !r.device.TaskRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return r.ev.has("DeviceDisconnected 1"); }));
    EXPECT_FALSE(r.device.serialConnected());
    EXPECT_FALSE(QVThreadSerialDevice::HandledDevicesDict().contains(r.sim.portPath()));
    EXPECT_TRUE(r.device.PortName().isEmpty());
}

TEST(SerialLayer, UnplugMidExchangeEndsInADisconnectionNotAHang)
{
    Running r;
    ASSERT_TRUE(r.connect());
    // Set before the write, so that the command is sent but stays unanswered.
    r.sim.setFault(VorelSimulator::Fault::Silence);
    r.device.AddCommand(DeviceCommands::Write{":r52=0,"});
    // Once the simulator has the line, the worker is past sending and waits for a reply.
    // Unplugging sooner could hit the write instead.
    ASSERT_TRUE(r.sim.waitForLines(1, 5s));
    r.sim.unplug();
    ASSERT_TRUE(waitUntil([&] { return r.device.echoes.contains("<none>"); }));
    ASSERT_TRUE(waitUntil([&] { return r.ev.has("DeviceDisconnected 1"); }));
    EXPECT_FALSE(r.device.serialConnected());
    EXPECT_FALSE(r.device.hasCTS());
    // The worker is still responsive and stops normally.
    r.device.AddCommand(cmd::Echo("alive"));
    ASSERT_TRUE(waitUntil([&] { return r.device.echoes.contains("alive"); }));
    r.device.Stop();
    EXPECT_TRUE(waitUntil([&] { return !r.device.TaskRunning(); }));
}

TEST(SerialLayer, SwitchingPortsClosesTheFirstAndConnectsTheSecond)
{
    Running r;
    VorelSimulator other;
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(r.connect());
    // Looked up while the first port is open and kept, so that its closing can be checked after
    // the switch.
    auto firstLines = FakeModemLines::find(r.sim.portPath());
    ASSERT_TRUE(firstLines && firstLines->portOpen());
    // connect() has waited for both posts, so a "DeviceConnected" seen from here on belongs to the
    // second port.
    r.ev.lines.clear();
    r.device.SetDevice(portOf(other), true);
    ASSERT_TRUE(waitUntil([&] { return r.ev.has("DeviceConnected"); }));
    // The order matters: the first port's disconnection is reported before anything about the
    // second.
    EXPECT_EQ(r.ev.lines.value(0), "DeviceDisconnected 1");
    EXPECT_FALSE(firstLines->portOpen());
    EXPECT_FALSE(QVThreadSerialDevice::HandledDevicesDict().contains(r.sim.portPath()));
    EXPECT_TRUE(QVThreadSerialDevice::HandledDevicesDict().contains(other.portPath()));
    EXPECT_EQ(r.exchange(":r01=0,"), ":r01=VS-000001,");
    EXPECT_EQ(other.receivedLines(), QStringList{":r01=0,"});
}

TEST(SerialLayer, SelectingWithoutOpeningDisconnectingAndFailingToOpen)
{
    Running r;
    r.device.SetDevice(portOf(r.sim), false);
    // The whole line is compared, and the logged text ends in a space.
    ASSERT_TRUE(waitUntil([&] { return r.ev.has("Log 0 SetDevice called without open "); }));
    EXPECT_FALSE(r.device.serialConnected());
    EXPECT_FALSE(r.device.trail.get().contains("Connect"));

    ASSERT_TRUE(r.connect());
    r.ev.lines.clear();
    r.device.DisconnectDevice();
    ASSERT_TRUE(waitUntil([&] { return r.device.trail.get().contains("Disconnect"); }));
    ASSERT_TRUE(waitUntil([&] { return !r.device.serialConnected(); }));
    // A marker through the same worker: when its echo is back, anything the disconnection had
    // posted before it would have been recorded too. Without it the empty list below would prove
    // little.
    r.device.AddCommand(cmd::Echo("after"));
    ASSERT_TRUE(waitUntil([&] { return r.device.echoes.contains("after"); }));
    EXPECT_TRUE(r.ev.lines.isEmpty()) << r.ev.lines.join('|').toStdString(); // silently

    // A port that does not exist: I/O error 101 from opening.
    r.device.SetDevice({"gone", r.sim.portPath() + "-gone"}, true);
    ASSERT_TRUE(waitUntil([&] { return !r.ev.exceptions.isEmpty(); }));
    // Only the first three words are compared, kind, class and number; the message after them is
    // left open.
    EXPECT_EQ(r.ev.starting("Exception").value(0).section(' ', 0, 2), "Exception IOException 101");
    EXPECT_TRUE(r.ev.starting("Exception").value(0).endsWith("@QVThreadSerialDevice.subclass_ConnectDevice"));
}

TEST(SerialLayer, AFailedOpenWaitsForTheDeviceWithTheReconnectionAction)
{
    // Time passes on this clock only by sleeping or by advance(), so the 100 ms periods take
    // little real time. It is declared before the device, which uses it by reference until its
    // end.
    dtest::PacedClock clock;
    VorelSimulator sim;
    ASSERT_TRUE(sim.start());
    TestSerial device(clock);
    device.PeriodicActionPeriod_ms = 100;
    Events ev;
    ev.attach(&device);
    device.Start();

    // The port SetDevice selected cannot be opened: reported, and from then
    // on "Reconnect" comes every period.
    device.SetDevice({"gone", sim.portPath() + "-gone"}, true);
    ASSERT_TRUE(waitUntil([&] { return ev.starting("Reconnect").size() >= 3; }));
    // Three periods have gone by with a single exception: waiting for the device does not report
    // the failure again.
    ASSERT_EQ(ev.starting("Exception").size(), 1);
    EXPECT_EQ(ev.starting("Exception").value(0).section(' ', 0, 2), "Exception IOException 101");
    EXPECT_FALSE(device.serialConnected());

    // A connection ends the waiting; the worker raised DeviceConnected once
    // for each of its two posts.
    device.SetDevice(portOf(sim), true);
    ASSERT_TRUE(waitUntil([&] { return ev.starting("DeviceConnected").size() >= 2; }));
    // Lets "Reconnect" posts still on their way arrive before they are counted; a late one would
    // look like an action that had not ended.
    device.AddCommand(cmd::Echo("connected"));
    ASSERT_TRUE(waitUntil([&] { return device.echoes.contains("connected"); }));
    const qsizetype reconnects = ev.starting("Reconnect").size();
    for (int i = 0; i < 3; ++i) {
        // 150 ms is more than the 100 ms period, so an action still installed would be due in each
        // of the three rounds. The echo shows that the worker has gone round since the clock
        // moved.
        clock.advance(std::chrono::milliseconds(150));
        device.AddCommand(cmd::Echo(QString::number(i)));
        ASSERT_TRUE(waitUntil([&] { return device.echoes.contains(QString::number(i)); }));
    }
    EXPECT_EQ(ev.starting("Reconnect").size(), reconnects);
    EXPECT_EQ(ev.starting("DeviceConnected").size(), 2);
    device.Stop();
}

TEST(SerialLayer, EveryRunEndsWithADisconnectionEvenWithoutAPort)
{
    TestSerial device;
    Events ev;
    ev.attach(&device);
    device.Start();
    // Makes sure the run has really begun before it is stopped.
    ASSERT_TRUE(waitUntil([&] { return ev.has("HelperConnected"); }));
    device.Stop();
    ASSERT_TRUE(waitUntil([&] { return ev.has("DeviceDisconnected 1"); }));
    EXPECT_EQ(ev.starting("DeviceConnected").size(), 0);
}

TEST(SerialLayer, PortListingLeavesOutSystemAndHeldPorts)
{
    // Declared before the two devices, so the list outlives them. The unnamed entry, the two debug
    // names and the Bluetooth one appear in neither listing; only "A" and "B" can.
    PortsGuard ports({{"", "/dev/x0"},
                      {"wlan-debug", "/dev/x1"},
                      {"B", "/dev/held"},
                      {"debug-console", "/dev/x2"},
                      {"A", "/dev/free"},
                      {"Bluetooth-Incoming-Port", "/dev/x3"}});
    TestSerial holder, lister;
    Events ev;
    ev.attach(&lister);
    holder.Start();
    holder.SetDevice({"B", "/dev/held"}, false); // claims without opening
    // The claim is made on the holder's worker. Listing before it is entered could still show "B"
    // as free.
    ASSERT_TRUE(waitUntil([&] { return QVThreadSerialDevice::HandledDevicesDict().contains("/dev/held"); }));
    lister.Start();
    lister.GetPortList();
    ASSERT_TRUE(waitUntil([&] { return ev.starting("PortList").size() == 1; }));
    lister.IgnoreDict = true;
    lister.GetPortList();
    ASSERT_TRUE(waitUntil([&] { return ev.starting("PortList").size() == 2; }));
    // The first listing leaves out the held "B"; with IgnoreDict set it is listed as well, in the
    // enumerator's order, so "B" comes before "A".
    EXPECT_EQ(ev.starting("PortList"), (QStringList{"PortList A", "PortList B,A"}));
}

TEST(SerialLayer, FramingCutsReadsIntoTrimmedLines)
{
    struct Case {
        QString delimiter;
        QList<QByteArray> reads;
        QStringList lines; // handed on after all reads
        // All lines handed on so far, joined with '|', after each read in turn.
        QStringList afterEach;
    };
    // In the first case "AB" holds no delimiter and is kept back; "C\r\nD" completes "ABC\r",
    // trimmed to "ABC", and keeps "D" until the last "\n". Lines that are blank after trimming are
    // dropped. With "\r\n" as delimiter, a "\r" at the end of a read has to wait for its "\n". An
    // empty delimiter turns framing off: each read is passed on untrimmed.
    const Case cases[] = {
        {"\n", {"AB", "C\r\nD", "\n"}, {"ABC", "D"}, {"", "ABC", "ABC|D"}},
        {"\n", {"\n\n  \t\n", "x\r", "\n"}, {"x"}, {"", "", "x"}},
        {"\r\n", {"one\r\ntwo\r", "\n"}, {"one", "two"}, {"one", "one|two"}},
        {"", {" raw \r\n", "AB"}, {" raw \r\n", "AB"}, {" raw \r\n", " raw \r\n|AB"}},
    };
    for (const Case& c : cases) {
        PtyPair pty;
        ASSERT_TRUE(pty.valid());
        TestSerial device; // no worker: the handler is driven from here
        device.configure();
        device.setDelimiter(c.delimiter);
        device.Serial()->setPort({pty.path(), pty.path()});
        device.Serial()->open();
        QStringList seen;
        for (qsizetype i = 0; i < c.reads.size(); ++i) {
            pty.send(c.reads[i]);
            // Waits for the whole piece, so that one send is one read for the handler; a piece
            // arriving in parts would shift the results after each read.
            ASSERT_TRUE(waitUntil([&] { return device.Serial()->bytesAvailable() == c.reads[i].size(); }));
            device.HandleSerialDataReceived(*device.Serial());
            seen << device.received.get().join('|');
        }
        EXPECT_EQ(device.received.get(), c.lines) << c.reads.join("+").toStdString();
        EXPECT_EQ(seen, c.afterEach) << c.reads.join("+").toStdString();
    }
}

// Bounded framing: a line longer than the bound is dropped whole, counted
// once, however many reads it spans and wherever its delimiter falls; the
// line after it is kept.
TEST(SerialLayer, FramingDropsOverlongLinesOnceAndKeepsTheNext)
{
    struct Case {
        const char* name;
        QString delimiter;
        QStringList reads;
        QStringList lines;
        int dropped;
    };
    const QString ten(10, QLatin1Char('x'));
    // The bound is 8 characters, so `ten` is too long by two. In "over reads" 10 + 10 + 1
    // characters form one line of 21, counted once. In "delimiter split" the "\r" must be
    // remembered while the line is being dropped, or the "\n" in the next read would not end it
    // and ":ok" would be lost. Exactly 8 characters still pass.
    const Case cases[] = {
        {"in one read", "\n", {ten + "\n:ok\n"}, {":ok"}, 1},
        {"over reads", "\n", {ten, ten, "x\n:r09=0,\n"}, {":r09=0,"}, 1},
        {"delimiter split", "\r\n", {ten + "\r", "\n:ok\r\n"}, {":ok"}, 1},
        {"two in a row", "\n", {ten + "\n" + ten + "\n", "short\n"}, {"short"}, 2},
        {"at the bound", "\n", {"12345678\n"}, {"12345678"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Carries the unfinished line and the dropping state from one read to the next, so each
        // case needs a fresh one.
        QVThreadSerialDevice::Framing framing;
        QStringList lines;
        int dropped = 0;
        for (const QString& read : c.reads)
            lines += QVThreadSerialDevice::FrameLines(framing, read, c.delimiter, 8, &dropped);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(dropped, c.dropped);
        // Each case ends with a delimiter, so nothing may be left over, neither text nor the
        // dropping state.
        EXPECT_TRUE(framing.buffer.isEmpty());
        EXPECT_FALSE(framing.discarding);
    }
}

TEST(SerialLayer, LinesNobodyTakesBecomeNewData)
{
    PtyPair pty;
    TestSerial device;
    device.configure();
    // The device class now declines its lines, which makes the base raise them as a signal.
    device.takeLines = false;
    QStringList data;
    QObject::connect(&device, &QVThreadSerialDevice::NewData, [&](const QString& d) { data << d; });
    device.Serial()->setPort({pty.path(), pty.path()});
    device.Serial()->open();
    pty.send("a\nb\n");
    ASSERT_TRUE(waitUntil([&] { return device.Serial()->bytesAvailable() == 4; }));
    // Called on this thread, so the signal is raised before the call returns and needs no wait.
    device.HandleSerialDataReceived(*device.Serial());
    EXPECT_EQ(data, (QStringList{"a", "b"}));
}

TEST(SerialLayer, ACtsChangeSeenOnTheMainThreadPostsNothing)
{
    VorelSimulator sim;
    ASSERT_TRUE(sim.start());
    TestSerial device;
    Events ev;
    ev.attach(&device);
    QCoreApplication::processEvents();
    device.configure();
    device.Serial()->setPort(portOf(sim));
    device.Serial()->open();
    device.HandleSerialLineStateChange(*device.Serial(), {SerialLine::DSR, SerialLine::CTS});
    // On the main thread the change takes effect directly instead of through the update queue: the
    // device is connected as soon as the handler returns. The trail holds only "deviceConnected",
    // and no "DeviceConnected" signal is recorded.
    EXPECT_EQ(device.pendingUpdates(), 0);
    EXPECT_TRUE(device.serialConnected());
    EXPECT_EQ(device.trail.get(), QStringList{"deviceConnected"});
    EXPECT_EQ(ev.lines, QStringList{"LineStateChanged"});
    // A second CTS change only updates hasCTS.
    device.HandleSerialLineStateChange(*device.Serial(), {SerialLine::CTS});
    EXPECT_EQ(device.connections.load(), 1);
    // RTS off: no connection.
    device.setSerialConnected(false);
    device.Serial()->setRTS(false);
    device.HandleSerialLineStateChange(*device.Serial(), {SerialLine::CTS});
    EXPECT_FALSE(device.serialConnected());
    EXPECT_EQ(device.connections.load(), 1);
}

TEST(SerialLayer, SerialUpdateTypesAndTheReconnectionWait)
{
    dtest::PacedClock clock;
    TestSerial device(clock);
    device.PeriodicActionPeriod_ms = 100;
    Events ev;
    ev.attach(&device);
    device.AddUserInterfaceUpdate(DeviceUpdates::DeviceConnected{}); // connected false: a disconnection
    device.AddUserInterfaceUpdate(DeviceUpdates::Timeout{});
    device.AddUserInterfaceUpdate(DeviceUpdates::Reconnect{});
    ASSERT_TRUE(waitUntil([&] { return ev.has("Reconnect"); }));
    // Compares from the disconnection onwards, so lines recorded before it do not matter, but the
    // three updates must come in the order they were posted.
    EXPECT_EQ(ev.lines.mid(ev.lines.indexOf("DeviceDisconnected 1")),
              (QStringList{"DeviceDisconnected 1", "TimeoutOccurred", "Reconnect"}));

    // WaitForClick installs the reconnection action once; it then posts
    // "Reconnect" every period.
    ev.lines.clear();
    device.Start();
    device.WaitForPath("/dev/ttyUSB7");
    ASSERT_TRUE(waitUntil([&] { return ev.has("ConnectionFailed"); }));
    EXPECT_EQ(device.PortName(), "/dev/ttyUSB7");
    ASSERT_TRUE(waitUntil([&] { return ev.starting("Reconnect").size() >= 2; }));
    device.WaitForPath("/dev/ttyUSB8");
    device.AddCommand(cmd::Echo("done"));
    ASSERT_TRUE(waitUntil([&] { return device.echoes.contains("done"); }));
    EXPECT_EQ(device.PortName(), "/dev/ttyUSB8");
    // The second path replaced the port name but raised no second "ConnectionFailed", as the
    // device was already waiting.
    EXPECT_EQ(ev.starting("ConnectionFailed").size(), 1);
    device.Stop();
}

// A run's last report ("not connected") can reach the main thread after the
// next run has connected: it raises its event, but the live connection of
// the next run stands.
TEST(SerialLayer, AReportOfAnEndedRunLeavesTheNextRunsConnection)
{
    Running r;
    ASSERT_TRUE(r.connect());
    // The run ends and the next one connects while the main thread runs no
    // events, so the ended run's reports are still queued.
    ASSERT_TRUE(r.device.StopAndWaitFor(10s));
    ASSERT_FALSE(r.device.serialConnected());
    r.device.Start();
    r.device.SetDevice(portOf(r.sim), true);
    QElapsedTimer limit;
    limit.start();
    // Spins instead of using waitUntil, which would run events and deliver the old report before
    // the new connection stands. The limit of 10 seconds turns a connection that never comes into
    // a failure, not a hang.
    while (!r.device.serialConnected() && limit.elapsed() < 10000)
        std::this_thread::yield();
    ASSERT_TRUE(r.device.serialConnected());

    int reports = 0;
    bool connectedAtReport = false;
    // The state is read inside the signal, since a report that wrongly cleared the connection
    // might be masked by the time the wait returns.
    QObject::connect(&r.device, &QVThreadSerialDevice::DeviceDisconnected, [&](bool) {
        ++reports;
        connectedAtReport = r.device.serialConnected();
    });
    // Events run again only here, so this is where the ended run's queued report arrives.
    ASSERT_TRUE(waitUntil([&] { return reports > 0; }));
    EXPECT_TRUE(connectedAtReport);
    EXPECT_TRUE(r.device.serialConnected());
    // An exchange shows that the link itself still works, not just that the flag is set.
    EXPECT_EQ(r.exchange(":r00=0,"), ":r00=Vure214,");
}
