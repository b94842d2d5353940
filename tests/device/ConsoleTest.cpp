/*
 * Tests the console window from both ends: what its button queues for the device, and where the
 * device's replies are shown. The first test swaps in a device that records Write commands on its
 * worker thread instead of sending them; the second talks to the simulator and passes each echo to
 * the console's static entry point. The console finds its device through one static accessor, so a
 * test must set that before creating a console. Results cross threads, hence the waits before most
 * checks.
 */
#include "QtPrinters.h"
#include "TestSerial.h"
#include "ui/device/VorelConsole.h"
#include "tools/vorel-sim/VorelSimulator.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

using dtest::waitUntil;

namespace {

// Records the lines the console queues for the device instead of sending
// them.
class RecordingDevice : public dtest::TestSerial {
public:
    RecordingDevice()
    {
        // Runs on the worker thread. Returning true marks the command as handled, so a Write goes
        // no further; false leaves any other kind to the base class.
        onCommand = [this](const DeviceCommand& c) {
            const auto* write = LayeredKindIf<DeviceCommands::Write>(c);
            if (!write)
                return false;
            written.add(write->line);
            return true;
        };
    }
    // The worker must end here, because `written` is destroyed before the base destructor runs and
    // a late command would still add to it.
    ~RecordingDevice() override { StopAndWait(); }
    dtest::Trail written;
};

// The accessor is static and holds a bare device pointer, so it is emptied on leaving the test.
// Declared after the device, it goes first and leaves no pointer to a dead object.
struct Accessor {
    explicit Accessor(QVThreadSerialDevice* d) { VorelConsole::SetDeviceAccessor([d] { return d; }); }
    ~Accessor() { VorelConsole::SetDeviceAccessor({}); }
};

} // namespace

TEST(VorelConsole, SendsEachNonEmptyTrimmedLineAndClearsTheReplies)
{
    RecordingDevice device;
    Accessor accessor(&device);
    auto* closedConsole = new VorelConsole;
    EXPECT_EQ(closedConsole->windowTitle(), "vorel Console");
    EXPECT_EQ(closedConsole->size(), QSize(600, 400));
    EXPECT_TRUE(closedConsole->ProgressBar1()->isHidden());

    // Worker stopped: nothing is queued, the reply area is cleared anyway.
    closedConsole->TextArea1()->setPlainText(":r00=0,");
    closedConsole->ResponseArea()->setPlainText("old");
    closedConsole->Button1_Pressed();
    EXPECT_TRUE(device.written.get().isEmpty());
    EXPECT_TRUE(closedConsole->ResponseArea()->toPlainText().isEmpty());

    device.Start();
    ASSERT_TRUE(waitUntil([&] { return device.TaskRunning(); }));
    EXPECT_EQ(closedConsole->windowTitle(), "vorel Console"); // set only when opening
    // Line ends are mixed on purpose: "\r\n", a lone "\r" and "\n" each end a line. The empty line
    // and the one of three blanks are dropped, outer blanks and tabs are cut, and the double space
    // inside "My  Name" stays, which leaves four commands.
    closedConsole->TextArea1()->setPlainText(" :r00=0,\t\r\n\r\n:n01=My  Name\r:r52=0,\n   \n\t:w20=5,");
    closedConsole->Button1_Pressed();
    ASSERT_TRUE(waitUntil([&] { return device.written.get().size() == 4; }));
    EXPECT_EQ(device.written.get(), (QStringList{":r00=0,", ":n01=My  Name", ":r52=0,", ":w20=5,"}));
    EXPECT_TRUE(closedConsole->Button1()->isEnabled());
    closedConsole->close();
}

TEST(VorelConsole, RepliesFromTheSimulatedDeviceReachTheConsole)
{
    VorelSimulator sim;
    ASSERT_TRUE(sim.start());
    dtest::TestSerial device;
    Accessor accessor(&device);
    device.onEcho = [](const QString& reply) { VorelConsole::ShowWriteResult(reply); };
    dtest::Events ev;
    ev.attach(&device);
    device.Start();
    device.SetDevice({sim.portPath(), sim.portPath()}, true);
    ASSERT_TRUE(waitUntil([&] { return ev.has("DeviceConnected"); }));

    // Two consoles: the one further back in the window order gets the
    // replies (the first met walking from the last entry).
    auto* console = new VorelConsole;
    auto* other = new VorelConsole;
    EXPECT_EQ(VorelConsole::Consoles(), (QList<VorelConsole*>{other, console}));
    EXPECT_EQ(console->windowTitle(), "vorel Console " + sim.portPath());
    EXPECT_EQ(VorelConsole::ServingConsole(), console);
    console->TextArea1()->setPlainText(":r00=0,\n:r01=0,");
    console->Button1_Pressed();
    ASSERT_TRUE(waitUntil([&] { return device.echoes.size() == 2; }));
    // The button emptied the area and each reply is put after a line break, so the text begins
    // with one.
    EXPECT_EQ(console->ResponseArea()->toPlainText(), "\n:r00=Vure214,\n:r01=VS-000001,");
    EXPECT_TRUE(other->ResponseArea()->toPlainText().isEmpty());
    EXPECT_EQ(sim.receivedLines(), (QStringList{":r00=0,", ":r01=0,"}));

    VorelConsole::ShowSendProgress(40);
    EXPECT_FALSE(console->ProgressBar1()->isHidden());
    EXPECT_EQ(console->ProgressBar1()->value(), 40);
    other->close();
    console->close();
    // Closing leaves the deletion of the windows to the event loop; this carries it out at once,
    // so the list can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(VorelConsole::Consoles().isEmpty());
}
