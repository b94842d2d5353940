#pragma once
#include "DeviceTestSupport.h"

#include <atomic>

namespace dtest {

using namespace std::chrono_literals;

// The serial layer with the device class's connection set-up, and a plain
// Write command: one line out, the next framed line back, posted as an echo
// ("<none>" when nothing came).
class TestSerial : public Scripted<QVThreadSerialDevice> {
public:
    explicit TestSerial(Clock& clock = Clock::system()) : Scripted(clock)
    {
        SleepPeriod = 1;
        onCommand = [this](const DeviceCommand& c) {
            const auto* write = LayeredKindIf<DeviceCommands::Write>(c);
            if (!write)
                return false;
            SerialConnection* s = Serial();
            const int before = int(received.get().size());
            s->write(write->line.toLatin1() + "\r\n");
            const auto deadline = this->clock().now() + 3s;
            while (s->isOpen() && this->clock().now() < deadline && received.get().size() == before)
                s->poll(20ms);
            const QStringList lines = received.get();
            Echo(lines.size() > before ? lines.last() : QStringLiteral("<none>"));
            return true;
        };
    }
    ~TestSerial() override { StopAndWait(); }

    Trail received;
    std::atomic<int> connections{0};
    bool takeLines = true;

    using QVThreadSerialDevice::CreateSerial;
    using QVThreadSerialDevice::HandleSerialDataReceived;
    using QVThreadSerialDevice::HandleSerialLineStateChange;

    // As the device class configures a new connection.
    void configure()
    {
        CreateSerial();
        Serial()->setBaudRate(115200);
        Serial()->setDataBits(8);
        setDelimiter("\n");
        Serial()->setXonXoff(true);
        Serial()->setRTS(true);
        Serial()->reset();
    }

protected:
    bool subclass_InitializeSerial() override
    {
        configure();
        return true;
    }
    void subclass_deviceConnected() override
    {
        ++connections;
        trail.add("deviceConnected");
    }
    bool Subclass_NewSerialData(const QString& line) override
    {
        received.add(line);
        return takeLines;
    }
};

} // namespace dtest
