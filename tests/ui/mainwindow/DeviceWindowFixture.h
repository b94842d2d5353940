#pragma once
// The real main window offscreen with its device object on the simulated
// Vorel (a pseudo-terminal) and its web-service client on the fake service:
// USB arrivals come from the watcher's fake udev source, the port list from a
// fixed enumerator, time from a test clock (time-outs pass at once, the
// window's timers move when the test advances it), questions are answered by
// caption and modifier keys and the file dialog are the test's.
#include "device/link/BrenkoUSBWatcher.h"
#include "platform/ClockTimer.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/device/DeviceConnection.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/transfer/ProgramTransfer.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "ui/dialogs/MessageWindowBase.h"
#include "ui/controls/RoundButton.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "platform/WindowRegistry.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "platform/SerialPortEnumerator.h"
#include "TempDataDir.h"
#include "TransportFixture.h"
#include "service/UpdateCheckLink.h"
#include "tools/vorel-sim/VorelSimulator.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace mwtest {

using namespace std::chrono_literals;
using vtest::waitUntil;

// The download credentials of the update service.
class Credentials : public UpdateCheckLink {
public:
    QString UpdaterRSAKey() override { return {}; }
    QString UpdateruserName() override { return QStringLiteral("updater"); }
    QString UpdaterPW() override { return QStringLiteral("update-pass"); }
    void SetInformOnUpdateResult(bool) override {}
    void SetServerPublicRSAKey(const QString&) override {}
    void SetUpdateURL(const QString&) override {}
    void SetUserName(const QString&) override {}
    void SetPassword(const QString&) override {}
    QString UpdateURL() override { return {}; }
    void HandleCurlFinished(CurlServerComm&, const std::shared_ptr<CurlServerTransfer>&, int, int) override {}
};

// The test clock with sleeps that take real time too (up to 200 ms): a
// worker that idles without a port sleeps instead of spinning the clock
// ahead of the test.
class WindowClock : public ptest::TestClock {
public:
    void sleepFor(duration d) override
    {
        std::this_thread::sleep_for(std::min<duration>(d, std::chrono::milliseconds(200)));
        advance(d);
    }
};

class DeviceWindow : public ::testing::Test {
protected:
    static constexpr const char* kSerial = "SIM0001";

    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        LogWindow::SetCapture([this](const QVLog& entry) { logs << entry; });
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        sim.setSerialNumber(kSerial);
        sim.setFirmwareNumber(214);
        clock.patience = 1000ms;
        enumerator.setPorts({port()});
        SerialPortEnumerator::setInstance(&enumerator);
        BrenkoUSBWatcher::SetEventSourceFactory([this] {
            auto source = std::make_unique<FakeUsbEventSource>();
            usb = source.get();
            return source;
        });
        VorelMessage::SetTestAnswerer([this](VorelMessageDialog& question) {
            questions << question.Title();
            return answer ? answer(question) : QString();
        });

        MainWindowTestSeam::ResetRunState();
        MainWindowServices services;
        services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
        if (!realLastingMessages)
            services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
        services.KeyboardModifiers = [this] { return modifiers; };
        services.ChooseFile = [this](QWidget*, const QString&) {
            ++filesAsked;
            return chosenFile;
        };
        services.SetInformOnUpdateResult = [this](bool inform) { informOnUpdateResult = inform; };
        window = std::make_unique<MainWindow>(services, clock);
        // The opening's news request went to the build's service (unreachable
        // here); each test starts with an idle queue.
        window->Controls().QuentaAPI->removeAll();
        window->Controls().QuentaAPI->HostURL = fake.baseUrl();
        window->Controls().QuentaAPI->setExtraCaFile(fake.caFile());
        window->Controls().QuentaAPI->SetSharedSecretSource([] { return SecureText(QByteArray("test-secret")); });
        window->Controls().QuentaAPI->SetUpdateCheckLink(std::make_shared<Credentials>());
        QObject::connect(window->Controls().Vorel, &kivVorel::GotPrograms, [this] { ++slotReads; });
        window->Controls().USBWatcher->Init();
        QCoreApplication::processEvents();
        // The opening's library is read on a worker; its build, and the
        // requests it makes (news, the update check), are over before a
        // test begins.
        waitUntil([this] {
            const MainWindowTestSeam seam(*window);
            return seam.IconsRendered() && seam.LibraryBuilt() && window->Controls().QuentaAPI->runningTransfers() == 0;
        });
    }

    void TearDown() override
    {
        window.reset();
        VorelMessage::SetTestAnswerer({});
        BrenkoUSBWatcher::SetEventSourceFactory({});
        SerialPortEnumerator::setInstance(nullptr);
        LogWindow::SetCapture(nullptr);
        for (QObject* w : WindowRegistry::Windows())
            if (auto* widget = qobject_cast<QWidget*>(w))
                widget->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The simulated device's port as the enumeration lists it.
    SerialPortInfo port(const QString& serial = kSerial) const
    {
        return {sim.portPath() + QStringLiteral(" [serial ") + serial + QStringLiteral(", location 2140000]"),
                sim.portPath()};
    }

    static UsbEventSource::Event usbEvent(const QString& action, const QString& sysName, const QString& serial)
    {
        UsbEventSource::Event e{action, QStringLiteral("/sys/devices/pci0000:00/usb2/") + sysName,
                                {{QStringLiteral("PRODUCT"), QStringLiteral("10c4/ea60/100")},
                                 {QStringLiteral("DEVNUM"), QStringLiteral("004")}}};
        if (action == QLatin1String("add"))
            e.properties.insert({{QStringLiteral("ATTR{idVendor}"), QStringLiteral("10c4")},
                                 {QStringLiteral("ATTR{idProduct}"), QStringLiteral("ea60")},
                                 {QStringLiteral("ATTR{serial}"), serial}});
        return e;
    }

    // A Vorel arrives; one second later the window asks for the port list.
    void plugIn(const QString& serial = kSerial, const QString& sysName = QStringLiteral("2-1"))
    {
        usb->send(usbEvent(QStringLiteral("add"), sysName, serial));
        QCoreApplication::processEvents();
        clock.advance(1000ms);
    }
    void unplug(const QString& serial = kSerial, const QString& sysName = QStringLiteral("2-1"))
    {
        usb->send(usbEvent(QStringLiteral("remove"), sysName, serial));
        QCoreApplication::processEvents();
        clock.advance(50ms);
    }

    kivVorel& vorel() const { return *window->Controls().Vorel; }
    bool identified() const { return vorel().TaskRunning() && vorel().isVorel(); }
    // Waits for pred while the clock moves on slowly (10 ms a turn), as
    // time does for the window's deferred calls.
    bool waitFor(const std::function<bool()>& pred, int limitMs = 15000)
    {
        return waitUntil(
            [&] {
                if (pred())
                    return true;
                clock.advance(10ms);
                return false;
            },
            limitMs);
    }
    // Waits until the window accepted the device and its slots were read.
    bool waitIdentified()
    {
        const int before = slotReads;
        // The slot read's progress window closes shortly after the read.
        return waitFor([this, before] {
            return identified() && slotReads > before && !vorel().isBusy() && !progressOpen();
        });
    }
    // Lets the worker end and its end be reported.
    bool waitStopped()
    {
        const qsizetype before = logged(QStringLiteral("task stopped")).size();
        return waitFor([&] { return !vorel().TaskRunning() && logged(QStringLiteral("task stopped")).size() > before; });
    }

    // The open notices and their titles, oldest first.
    static QList<VorelMessage*> notices()
    {
        QList<VorelMessage*> out;
        for (QObject* w : WindowRegistry::Windows())
            if (auto* n = qobject_cast<VorelMessage*>(w); n && n->isVisible() && !n->isClosed())
                out.prepend(n);
        return out;
    }
    // Presses the window's button of that caption; false when it has none.
    static bool press(MessageWindowBase* window, const QString& caption)
    {
        for (RoundButton* b : {window->OKButton(), window->CancelButton(), window->Button0(), window->Button1(),
                               window->Button2()})
            if (b && !b->isHidden() && b->Caption() == caption) {
                b->Press();
                QCoreApplication::processEvents();
                return true;
            }
        return false;
    }
    static bool progressOpen()
    {
        for (QObject* w : WindowRegistry::Windows())
            if (auto* p = qobject_cast<VorelProgress*>(w); p && !p->isClosed())
                return true;
        return false;
    }
    static QStringList noticeTitles()
    {
        QStringList out;
        for (auto* n : notices())
            out << n->Title();
        return out;
    }
    QStringList logged(const QString& prefix) const
    {
        QStringList out;
        for (const QVLog& entry : logs)
            if (entry.TextValue.startsWith(prefix))
                out << entry.TextValue;
        return out;
    }

    vtest::TempDataDir data;
    VorelSimulator sim;
    WindowClock clock;
    FixedSerialPortEnumerator enumerator;
    FakeUsbEventSource* usb = nullptr;
    quentafake::QuentaFake fake{{"test-secret", "updater", "update-pass", false, 0}};
    bool fakeStarted = fake.start();
    // The disclaimer and the library's notices as real windows (set before
    // SetUp); otherwise they are left out like the other notices.
    bool realLastingMessages = false;
    std::unique_ptr<MainWindow> window;
    QList<QVLog> logs;
    QStringList questions;
    std::function<QString(VorelMessageDialog&)> answer;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString chosenFile;
    int filesAsked = 0; // how often the file dialog was opened
    bool informOnUpdateResult = false;
    int slotReads = 0;
};

} // namespace mwtest
