#pragma once
// The machine's serial ports. The default enumerator lists, through libudev,
// the terminal devices that have a USB parent, named so that the name holds
// the USB serial number and location id (UsbIds::portName); the simulated
// port of UsbIds::simulatedPort() is listed too. Tests install their own.
#include "platform/SerialPortInfo.h"

#include <QList>

class SerialPortEnumerator {
public:
    virtual ~SerialPortEnumerator();
    virtual QList<SerialPortInfo> ports() = 0;

    // The enumerator in use (process-wide).
    static SerialPortEnumerator& instance();
    // Installs another enumerator (not owned); nullptr restores the default.
    static void setInstance(SerialPortEnumerator* enumerator);
    // The listed port of that name; a null descriptor when there is none.
    static SerialPortInfo find(const QString& name);
};

class UdevSerialPortEnumerator final : public SerialPortEnumerator {
public:
    QList<SerialPortInfo> ports() override;
};

// A fixed list, for tests.
class FixedSerialPortEnumerator final : public SerialPortEnumerator {
public:
    explicit FixedSerialPortEnumerator(QList<SerialPortInfo> ports = {}) : mPorts(std::move(ports)) {}
    QList<SerialPortInfo> ports() override { return mPorts; }
    void setPorts(QList<SerialPortInfo> ports) { mPorts = std::move(ports); }

private:
    QList<SerialPortInfo> mPorts;
};
