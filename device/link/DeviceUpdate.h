#pragma once
// What the device worker hands to the main thread: one small struct per kind
// of update, carried as one variant, queued in posting order and dispatched
// on the main thread. The variant holds one variant per layer (the worker's
// own kinds, the serial layer's, the device class's), and each layer
// dispatches its own with one std::visit: a kind a layer forgets, or a
// misspelt one, does not compile. A kind that no layer of the device object
// handles is reported as unknown.
//
// Each kind keeps the update's name (Name), which the debug trace of the
// dispatch shows.
#include "core/VorelProgram.h"
#include "device/link/LayeredVariant.h"
#include "platform/RuntimeException.h"
#include "platform/SerialPortInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace DeviceUpdates {

// --- the worker (QVThreadDevice) ---------------------------------------------
struct Cancel { static constexpr const char* Name = "Cancel"; };
struct DeviceBusy { static constexpr const char* Name = "Devicebusy"; bool busy = false; };
struct Exception {
    static constexpr const char* Name = "Exception";
    ExceptionRef error;
    QString location; // "Class.Method"
};
struct Init { static constexpr const char* Name = "Init"; };
struct Log { static constexpr const char* Name = "Log"; QString text; qint64 level = 0; };
struct Period { static constexpr const char* Name = "Period"; };
// The end of worker run `run` (a report of an ended run may arrive after the
// next run began).
struct Quit { static constexpr const char* Name = "Quit"; qint64 run = 0; };

// --- the serial layer (QVThreadSerialDevice) -----------------------------------
struct DeviceConnected { static constexpr const char* Name = "DeviceConnected"; bool connected = false; qint64 run = 0; };
struct DeviceDisconnected { static constexpr const char* Name = "DeviceDisconnected"; bool expected = true; };
struct PortList { static constexpr const char* Name = "PortList"; QList<SerialPortInfo> ports; };
struct Reconnect { static constexpr const char* Name = "Reconnect"; };
struct WaitForClick { static constexpr const char* Name = "WaitForClick"; };
struct Timeout { static constexpr const char* Name = "Timeout"; };

// --- the device class (kivVorel) -------------------------------------------------
struct Battery { static constexpr const char* Name = "Battery"; };
struct DeviceBlocked { static constexpr const char* Name = "DeviceBlocked"; QString where; };
// A slot cleared, or (no slot) every runtime counter cleared.
struct ClearDisplay { static constexpr const char* Name = "ClearDisplay"; std::optional<qint64> slot; };
struct ConnectionLost { static constexpr const char* Name = "ConnectionLost"; };
struct Firmware { static constexpr const char* Name = "Firmware"; QString version; };
struct GetDeviceInfo { static constexpr const char* Name = "GetDeviceInfo"; QList<VorelProgramPtr> programs; };
struct Handshake { static constexpr const char* Name = "Handshake"; bool passed = false; };
// An installation started (no outcome yet) or ended with its outcome.
struct Install { static constexpr const char* Name = "Install"; std::optional<bool> installed; };
struct IsVorel { static constexpr const char* Name = "isVorel"; bool identified = false; };
struct NotIdentified { static constexpr const char* Name = "NotIdentified"; };
struct NotLoaded { static constexpr const char* Name = "NotLoaded"; QStringList names; };
struct Progress { static constexpr const char* Name = "Progress"; QString caption; double percent = 0; };
struct SerialNumber { static constexpr const char* Name = "SerialNumber"; QString serial; };
// Sorting: `done` of `total` programs moved; total 0 announces the start.
struct Sort { static constexpr const char* Name = "Sort"; double done = 0; double total = 0; };
// The device's reply to a line written on request (the console's lines).
struct Write { static constexpr const char* Name = "Write"; QString reply; };
struct WriteProgram { static constexpr const char* Name = "WriteProgram"; VorelProgramPtr program; qint64 slot = 0; };

using Worker = std::variant<Cancel, DeviceBusy, Exception, Init, Log, Period, Quit>;
using Serial = std::variant<DeviceConnected, DeviceDisconnected, PortList, Reconnect, WaitForClick, Timeout>;
using DeviceClass =
    std::variant<Battery, DeviceBlocked, ClearDisplay, ConnectionLost, Firmware, GetDeviceInfo, Handshake, Install,
                 IsVorel, NotIdentified, NotLoaded, Progress, SerialNumber, Sort, Write, WriteProgram>;

} // namespace DeviceUpdates

// Any kind converts to it: DeviceUpdate(DeviceUpdates::Install{true}).
using DeviceUpdate = std::variant<DeviceUpdates::Worker, DeviceUpdates::Serial, DeviceUpdates::DeviceClass>;

// The update's name ("GetDeviceInfo", ...).
inline QString DeviceUpdateName(const DeviceUpdate& update)
{
    return LayeredKindName(update);
}
