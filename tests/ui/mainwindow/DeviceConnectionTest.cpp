// Finding and opening the device: arrivals, the port list, candidates, the
// no-device timer, refused ports and removals, on the simulated device.
#include "DeviceWindowFixture.h"

#include "core/DazurevoSettings.h"
#include "core/AppProperties.h"
#include "core/LocalizedStrings.h"
#include "platform/SerialConnection.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/library/VorelProgramListbox.h"
#include "ui/windows/VorelPopover.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace mwtest;

namespace {

// Holds a port the way another program would: open with an exclusive lock.
struct HeldPort {
    int fd;
    explicit HeldPort(const QString& path) : fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (fd >= 0)
            ::flock(fd, LOCK_EX | LOCK_NB);
    }
    ~HeldPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

TEST_F(DeviceWindow, ArrivalOpensIdentifiesAndRemembersThePortAndRemovalClearsTheList)
{
    plugIn();
    ASSERT_TRUE(waitIdentified()) << logged("").join('\n').toStdString();
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossibleMacPorts, QStringList{kSerial});
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossiblePorts, QStringList{port().name});
    EXPECT_EQ(AppProperties::Prefs().GetValue("VorelPort").toString(), port().name);
    EXPECT_EQ(window->NoVorelFoundTimer()->runMode(), ClockTimer::RunModes::Off) << logged("").join("\n").toStdString();
    EXPECT_EQ(logged("Trying connection to "), QStringList{"Trying connection to " + port().name});
    EXPECT_FALSE(logged("serial connected").isEmpty());
    // The dispatcher's own lines stay out of the log.
    EXPECT_TRUE(logged("UserInterfaceUpdate").isEmpty());

    // A second arrival while identified leaves the device connected past
    // the no-device period.
    plugIn(kSerial, "2-2");
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossibleMacPorts, QStringList{kSerial});
    clock.advance(31s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(identified());

    // Removal with CTS gone: the lists are emptied and the worker ends.
    sim.unplug();
    ASSERT_TRUE(waitFor([this] { return !vorel().hasCTS(); }));
    unplug();
    ASSERT_TRUE(waitStopped()) << logged("").mid(logged("").size() - 25).join("\n").toStdString();
    EXPECT_TRUE(MainWindowTestSeam(*window).deviceSearch().PossiblePorts.isEmpty());
    EXPECT_EQ(window->VorelProgramControl1()->VorelProgramListbox1()->rowCount(), 0);
    EXPECT_EQ(logged("Connection to vorel was lost").size(), 1);
}

TEST_F(DeviceWindow, AccessDeniedOnTheOnlyCandidateGivesTheSerialInUseMessageThirtySecondsLater)
{
    HeldPort held(sim.portPath());
    ASSERT_GE(held.fd, 0);
    plugIn();
    ASSERT_TRUE(waitStopped());
    EXPECT_TRUE(MainWindowTestSeam(*window).deviceSearch().PossiblePorts.isEmpty());
    EXPECT_EQ(logged("Exception: 100 of type IOException").size(), 1);
    // Nothing until the no-device period has passed.
    EXPECT_TRUE(notices().isEmpty());
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([] { return !notices().isEmpty(); }));
    ASSERT_EQ(notices().size(), 1);
    EXPECT_EQ(notices().first()->Title(), "IOException 100");
    EXPECT_TRUE(notices().first()->Message().endsWith("\nThe serial is occupied by another application."));
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().LastVorelException, nullptr);
}

// The message after a refused port says what is true of the refusal: a
// missing permission asks for the dialout group, a port held elsewhere (or
// a refusal of unknown kind) is told as in use.
TEST_F(DeviceWindow, TheRefusalMessageTellsAPermissionFromAPortInUse)
{
    using Reason = SerialOpenRefused::Reason;
    const struct {
        const char* name;
        ExceptionRef error;
        QString advice;
    } cases[] = {
        {"not permitted",
         std::make_shared<SerialOpenRefused>(Reason::NotPermitted, "Access denied (for a USB serial port the user "
                                                                   "usually needs the dialout group): /dev/ttyUSB0"),
         "You may not open the serial port. Add your user to the dialout group, then log out and log in again."},
        {"in use", std::make_shared<SerialOpenRefused>(Reason::InUse, "Serial port is in use by another program: /dev/ttyUSB0"),
         "The serial is occupied by another application."},
        {"of unknown kind", std::make_shared<IOException>("Refused", 100), "The serial is occupied by another application."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->Vorel_ExceptionOccurred(window->Vorel(), c.error, "QVThreadSerialDevice.subclass_ConnectDevice");
        window->NoVorelFoundTimer_Action(window->NoVorelFoundTimer());
        ASSERT_EQ(notices().size(), 1);
        EXPECT_EQ(notices().first()->Title(), "IOException 100");
        EXPECT_EQ(notices().first()->Message(), c.error->message() + "\n" + c.advice);
        notices().first()->close();
        QCoreApplication::processEvents();
    }
}

TEST_F(DeviceWindow, OfTwoCandidatesTheRefusedOneIsSkipped)
{
    VorelSimulator busy;
    ASSERT_TRUE(busy.start());
    HeldPort held(busy.portPath());
    // Listed first, and held by another program.
    enumerator.setPorts({{busy.portPath() + " [serial SIM0001-A]", busy.portPath()}, port()});
    plugIn();
    ASSERT_TRUE(waitIdentified()) << logged("").join('\n').toStdString();
    EXPECT_EQ(vorel().PortName(), port().name);
    EXPECT_EQ(logged("Trying connection to ").size(), 2);
    // The next port list cleared the stored refusal: no message follows.
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().LastVorelException, nullptr);
}

TEST_F(DeviceWindow, PortListRulesForCandidates)
{
    // Device-less checks of the port list: the window's own worker is not
    // needed, the list is handed in directly.
    MainWindowTestSeam(*window).SetPossibleMacPorts({"ab12", "12C"});
    const QList<SerialPortInfo> ports{{"/dev/ttyUSB0 [serial AB12C]", "/dev/ttyUSB0"},
                                      {"/dev/ttyUSB1 [serial other]", "/dev/ttyUSB1"}};
    // A name that holds two ids stands twice.
    window->Vorel_PortList(window->Vorel(), ports);
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossiblePorts, (QStringList{ports[0].name, ports[0].name}));
    // With candidates the new list is not examined.
    window->Vorel_PortList(window->Vorel(), {{"/dev/ttyUSB9 [serial AB12]", "/dev/ttyUSB9"}});
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossiblePorts.size(), 2);

    // No match: no attempt, the timer off, no message.
    MainWindowTestSeam(*window).SetPossiblePorts({});
    window->Vorel_PortList(window->Vorel(), {ports[1]});
    EXPECT_TRUE(MainWindowTestSeam(*window).deviceSearch().PossiblePorts.isEmpty());
    EXPECT_EQ(window->NoVorelFoundTimer()->runMode(), ClockTimer::RunModes::Off);

    // A port list closes one stale no-device notice: the one met last.
    auto* older = new VorelMessage("No kiv vorel connected", "", window.get(), true);
    auto* newer = new VorelMessage("NO KIV VOREL CONNECTED", "", window.get(), true);
    window->Vorel_PortList(window->Vorel(), {});
    QCoreApplication::processEvents();
    EXPECT_EQ(notices(), QList<VorelMessage*>{newer});
    Q_UNUSED(older);
}

TEST_F(DeviceWindow, UsbIdsAndLogLines)
{
    const struct {
        QVariantMap properties;
        QString id;
    } cases[] = {
        {{{"idVendor", 4292}, {"idProduct", 60000}, {"USB Serial Number", "S1"}, {"locationID", 0x14200000}}, "S1"},
        {{{"idVendor", 4292}, {"idProduct", 60000}, {"locationID", 0x14200000}}, "14200000"},
        {{{"idVendor", 4292}, {"idProduct", 60000}}, "0"},
    };
    for (const auto& c : cases)
        window->USBWatcher_MacDeviceAdded(window->USBWatcher(), c.properties, true, {}, {}, 0);
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossibleMacPorts, (QStringList{"S1", "14200000", "0"}));
    window->USBWatcher_MacDeviceAdded(window->USBWatcher(), cases[0].properties, true, {}, {}, 0);
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossibleMacPorts.size(), 3);
    EXPECT_EQ(logged("possible vorel port found with IDs ").first(),
              "possible vorel port found with IDs 10C4/EA60 USB: 0 Ser: S1");

    window->USBWatcher_MacDeviceAdded(window->USBWatcher(), {{"idVendor", 1}, {"idProduct", 2}, {"USB Address", 7}},
                                      true, {}, {}, 0);
    EXPECT_EQ(logged("unmatching"), QStringList{"unmatching serial port found with IDs 1/2 USB: 7 Ser: "});
    EXPECT_EQ(MainWindowTestSeam(*window).deviceSearch().PossibleMacPorts.size(), 3);

    // The device object's lines: its dispatcher's are dropped in any case.
    for (const char* text : {"UserInterfaceUpdate: Log", "USERINTERFACEUPDATE x", "userinterfaceupdate"})
        window->Vorel_Log(window->Vorel(), text, 0);
    window->Vorel_Log(window->Vorel(), "reply :ok", 2);
    EXPECT_TRUE(logged("User").isEmpty());
    EXPECT_TRUE(logged("USER").isEmpty());
    EXPECT_EQ(logged("reply"), QStringList{"reply :ok"});
}

TEST_F(DeviceWindow, TimeoutBeforeIdentificationDropsThePortAndTheTimerClearsWithoutMessage)
{
    sim.setFault(VorelSimulator::Fault::Silence);
    plugIn();
    ASSERT_TRUE(waitFor([&] { return !logged("timeout").isEmpty(); }));
    ASSERT_TRUE(waitStopped());
    EXPECT_TRUE(MainWindowTestSeam(*window).deviceSearch().PossiblePorts.isEmpty());
    // Before identification the timer ends the attempt without a message.
    clock.advance(31s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_FALSE(vorel().TaskRunning());
}

TEST_F(DeviceWindow, AStartBeforeThePreviousRunsEndIsReportedKeepsTheNewRun)
{
    plugIn();
    ASSERT_TRUE(waitIdentified());
    // A time-out of the identified device ends the worker and keeps its
    // port; the end is reported a little later. An arrival meanwhile starts
    // a new run, which the late report must neither end nor restart.
    window->Vorel_TimeoutOccurred(&vorel());
    ASSERT_TRUE(waitUntil([&] { return !vorel().TaskRunning(); }, 5000));
    ASSERT_TRUE(logged("task stopped").isEmpty());
    plugIn();
    ASSERT_TRUE(waitIdentified());
    const qsizetype tries = logged("Trying connection to ").size();
    for (int i = 0; i < 20; ++i) {
        clock.advance(250ms);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(identified());
    EXPECT_TRUE(logged("task stopped").isEmpty());
    EXPECT_EQ(logged("Trying connection to ").size(), tries);
}
