// The device connection without a window: its own controls on a bare
// widget, an unconnected device object, the no-device timer on a manual
// clock, and what the road asks of the window written down.
#include "RoadTestSupport.h"

#include "core/AppProperties.h"
#include "core/LocalizedStrings.h"
#include "device/link/BrenkoUSBWatcher.h"
#include "device/link/VorelException.h"
#include "device/protocol/kivVorel.h"
#include "LogCapture.h"
#include "platform/Clock.h"
#include "platform/ClockTimer.h"
#include "platform/UsbIds.h"
#include "platform/WindowRegistry.h"
#include "service/kivQuentaAPI.h"
#include "TempDataDir.h"
#include "ui/controls/RoundButton.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelProgress.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/mainwindow/device/DeviceConnection.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

class DeviceConnectionRoad : public vtest::RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        timer.setPeriod(30000ms);
        timer.setRunMode(ClockTimer::RunModes::Single);
        road = std::make_unique<DeviceConnection>(ports(), clock);
    }
    void TearDown() override
    {
        road.reset();
        for (VorelMessage* n : notices())
            delete n;
        RoadTest::TearDown();
    }

    DeviceConnection::Ports ports()
    {
        DeviceConnection::Ports p;
        p.Device = &device;
        p.Watcher = &watcher;
        p.Client = &api;
        p.NoDeviceTimer = &timer;
        p.Label = label;
        p.LoadButton = load;
        p.DeleteButton = del;
        p.Pack = pack;
        p.SlotList = slotList;
        p.DialogParent = &host;
        p.LibrarySelectionChanged = [this] { ++selectionChanges; };
        p.ShowMessage = [this](const QString& title, const QString&) { shown << title; };
        p.ShowLastingMessage = [this](const QString& title, const QString&) { shown << title; };
        p.ProgressWindow = progressWindow();
        p.ClearNotifications = [] {};
        p.Closing = [] { return false; };
        p.CloseWindow = [] {};
        p.RestoreMenuSelection = [this] { ++menuRestores; };
        p.SetInformOnUpdateResult = [](bool) {};
        p.GoOnline = [] {};
        p.KeyboardModifiers = [] { return Qt::KeyboardModifiers(); };
        p.HandleException = [this](const std::exception& e, const QString& where) {
            failures << where + QStringLiteral(": ") + QString::fromUtf8(e.what());
        };
        p.Guarded = [](const std::function<void()>& fn) { fn(); };
        return p;
    }
    // The device's notices on screen, over the road's widget.
    static QList<VorelMessage*> notices()
    {
        QList<VorelMessage*> out;
        for (QObject* w : WindowRegistry::Windows())
            if (auto* n = qobject_cast<VorelMessage*>(w); n && !n->isClosed())
                out << n;
        return out;
    }
    void setButtons(bool enabled)
    {
        load->SetEnabled(enabled);
        del->SetEnabled(enabled);
        pack->PackButton()->SetEnabled(enabled);
    }
    bool buttons(bool enabled) const
    {
        return load->Enabled() == enabled && del->Enabled() == enabled && pack->PackButton()->Enabled() == enabled;
    }

    kivVorel device{nullptr, clock};
    BrenkoUSBWatcher watcher;
    ClockTimer timer{clock};
    RoundButton* load = new RoundButton(&host);
    RoundButton* del = new RoundButton(&host);
    PackPanel* pack = new PackPanel(&host, clock);
    VorelHeadlessProgramControl* slotList = new VorelHeadlessProgramControl(&host);
    DesktopCanvas* label = new DesktopCanvas(&host);
    std::unique_ptr<DeviceConnection> road;

    QStringList shown;
    QStringList failures;
    int selectionChanges = 0;
    int menuRestores = 0;
};

} // namespace

// Another USB device is only logged; the watcher's report reaches the road
// by its own connection.
TEST_F(DeviceConnectionRoad, OtherUsbDevicesAreOnlyLogged)
{
    emit watcher.MacDeviceAdded({{"idVendor", 0x1234}, {"idProduct", 0x5678}, {"locationID", 0xAB}}, true, "", "", 0);
    EXPECT_TRUE(logs.contains("unmatching serial port found with IDs 1234/5678", QVLog::Debug));
    EXPECT_TRUE(road->SearchState().PossibleMacPorts.isEmpty());
    EXPECT_FALSE(device.TaskRunning());
}

// A port held by another program: the candidate goes; when the search ends
// with nothing found, the user learns why, once.
TEST_F(DeviceConnectionRoad, APortInUseIsToldWhenTheSearchEnds)
{
    road->SetPossiblePorts({"/dev/ttyACM0", "/dev/ttyACM1"});
    emit device.ExceptionOccurred(std::make_shared<IOException>(QStringLiteral("Port busy"), 100), "open");
    DeviceConnection::Search search = road->SearchState();
    EXPECT_EQ(search.PossiblePorts, QStringList{"/dev/ttyACM1"});
    ASSERT_TRUE(search.LastVorelException);
    EXPECT_TRUE(logs.contains("Exception: 100 of type IOException: Port busy", QVLog::Failure));

    timer.setRunMode(ClockTimer::RunModes::Single);
    clock.advance(30s);
    QCoreApplication::processEvents();
    search = road->SearchState();
    EXPECT_TRUE(search.PossiblePorts.isEmpty());
    EXPECT_FALSE(search.LastVorelException);
    const QList<VorelMessage*> told = notices();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0]->Title(), "IOException 100");
    EXPECT_EQ(told[0]->Message(), "Port busy\n" + LocalizedStrings::ktxt_serialinuse("en_US"));
}

// The transfer buttons follow the device: off while it is busy and from the
// start to the end of a firmware installation.
TEST_F(DeviceConnectionRoad, ButtonsFollowTheDeviceAndAFirmwareInstallation)
{
    setButtons(true);
    emit device.DeviceBusy(true);
    EXPECT_TRUE(buttons(false));
    emit device.DeviceBusy(false);
    EXPECT_TRUE(pack->PackButton()->Enabled());
    EXPECT_FALSE(del->Enabled()) << "no marked program";
    EXPECT_EQ(selectionChanges, 1);

    emit device.FirmwareInstalling();
    EXPECT_TRUE(road->FirmwareInstalling());
    EXPECT_TRUE(buttons(false));
    emit device.DeviceBusy(false);
    EXPECT_TRUE(buttons(false));
    EXPECT_EQ(selectionChanges, 1);

    emit device.FirmwareInstalled(false);
    EXPECT_FALSE(road->FirmwareInstalling());
    ASSERT_EQ(notices().size(), 1);
    EXPECT_EQ(notices()[0]->Title(), LocalizedStrings::kcap_FirmwareInstallFailed("en_US"));
    emit device.DeviceBusy(false);
    EXPECT_TRUE(pack->PackButton()->Enabled());
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

// Without an identified device the firmware check asks nothing of the
// service: the user is told and the sidebar selection goes back.
TEST_F(DeviceConnectionRoad, AFirmwareCheckNeedsADevice)
{
    EXPECT_TRUE(road->_menuCheckFirmware_Action());
    EXPECT_EQ(menuRestores, 1);
    ASSERT_EQ(notices().size(), 1);
    EXPECT_EQ(notices()[0]->Title(), LocalizedStrings::kcap_NoVorelConnected("en_US"));
    EXPECT_EQ(api.runningTransfers(), 0);
}
