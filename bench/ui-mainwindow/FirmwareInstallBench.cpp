// A firmware installation through the main window on the simulated device
// with its link throttled to 115200 baud and the real clock: the carried
// firmware of 64 packets goes from the window's install step to the device's
// "installed" report. Printed: the total against the bytes on the wire plus
// the loader's own pauses (3 s before its dialogue, three of 100 ms between
// steps, 200 ms at the end), and the main thread's longest stall meanwhile.
#include "bench/common/BenchStats.h"
#include "core/LocalizedStrings.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/device/DeviceConnection.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "platform/SerialPortEnumerator.h"
#include "tools/vorel-sim/VorelSimulator.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

int main(int argc, char** argv)
{
    bench::printMachine("bench_mainwindow_firmware");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("TMPDIR", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    VorelSimulator sim;
    if (!sim.start())
        return 1;
    const QString serial = QStringLiteral("BENCH01");
    sim.setSerialNumber(serial);
    sim.setFirmwareNumber(214);
    FixedSerialPortEnumerator ports({{sim.portPath() + QStringLiteral(" [serial BENCH01]"), sim.portPath()}});
    SerialPortEnumerator::setInstance(&ports);

    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
    MainWindow window(services);
    // No service is asked: the firmware check of the connection fails fast,
    // and offline its failure asks nothing.
    window.Controls().QuentaAPI->HostURL = QStringLiteral("https://127.0.0.1:9");
    window.Service()->SetOfflineMode(true);
    int slotReads = 0;
    QObject::connect(window.Controls().Vorel, &kivVorel::GotPrograms, [&] { ++slotReads; });
    window.Device()->USBWatcher_MacDeviceAdded(window.Controls().USBWatcher,
                                     {{"idVendor", 0x10C4}, {"idProduct", 0xEA60}, {"USB Serial Number", serial}},
                                     true, {}, {}, 0);
    if (!vtest::waitUntil([&] { return slotReads > 0 && !window.Controls().Vorel->isBusy(); }, 60000)) {
        std::fprintf(stderr, "the device was not identified\n");
        return 1;
    }

    constexpr int kPackets = 64;
    QByteArray data(kPackets * 2048, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 2048) & 0xFF);
    data += "R0Av";
    sim.setSlowLink(true);

    bool done = false, ok = false;
    QObject::connect(window.Controls().Vorel, &kivVorel::FirmwareInstalled, [&](bool success) {
        done = true;
        ok = success;
    });
    // The main thread's longest stall: the largest gap between the turns of
    // a 1 ms timer.
    QElapsedTimer tick;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, tick.restart());
    });
    QElapsedTimer total;
    total.start();
    tick.start();
    probe.start();
    window.Device()->HandleFirmwareInstall({{"url", QString()},
                                  {"firmwarename", QStringLiteral("bench.bin")},
                                  {"firmwaredata", data},
                                  {"offeredfor", serial}});
    if (!vtest::waitUntil([&] { return done; }, 300000) || !ok) {
        std::fprintf(stderr, "the installation failed\n");
        return 1;
    }
    probe.stop();
    const double seconds = double(total.elapsed()) / 1000;
    const double wire = double(kPackets * 2060 + 20) / VorelSimulator::LinkBytesPerSecond;
    const double pauses = 3.0 + 0.3 + 0.2;
    std::printf("firmware through the window, 115200 baud, %d packets: %.2f s (wire %.2f s + loader pauses %.2f s "
                "= %.2f s, %.0f %%); main thread's longest stall %lld ms (goal < 50 ms)\n",
                kPackets, seconds, wire, pauses, wire + pauses, 100.0 * (wire + pauses) / seconds, longest);
    return sim.packetsAcknowledged() >= kPackets ? 0 : 1;
}
