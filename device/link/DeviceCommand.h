#pragma once
// What the device worker is asked to do: one small struct per command,
// carried as one variant and queued to the worker, which runs the commands in
// queue order. The variant holds one variant per layer that runs its commands
// (the worker's own, the serial layer's, the device class's, the slot
// side's), and each layer runs its own with one std::visit: a command a layer
// forgets does not compile. A command that no layer of the device object runs
// (a device-class command queued to a bare serial device) is reported as
// unknown.
//
// Each command keeps its name (Name), which the debug trace and the report of
// an unknown command show.
#include "core/VorelProgram.h"
#include "device/link/LayeredVariant.h"
#include "platform/SerialPortInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace DeviceCommands {

// --- the worker (QVThreadDevice) ---------------------------------------------
struct Connect { static constexpr const char* Name = "Connect"; };
struct Disconnect { static constexpr const char* Name = "Disconnect"; };

// --- the serial layer (QVThreadSerialDevice) -----------------------------------
// Drops what waits in the serial input.
struct ClearSamples { static constexpr const char* Name = "ClearSamples"; };
// Lists the serial ports (posts PortList).
struct PortList { static constexpr const char* Name = "PortList"; };
struct Reset { static constexpr const char* Name = "Reset"; };
// Opens or closes the device on that port.
struct SetLED { static constexpr const char* Name = "SetLED"; SerialPortInfo port; bool open = false; };
// Waits for the device to come back on the port of that path.
struct WaitForClick { static constexpr const char* Name = "WaitForClick"; QString path; };

// --- the device class (kivVorel) -------------------------------------------------
struct Brightness { static constexpr const char* Name = "Brightness"; qint64 value = 0; };
// Clears a slot, or (no slot) every runtime counter.
struct ClearDisplay { static constexpr const char* Name = "ClearDisplay"; std::optional<qint64> slot; };
// Sets the execution state (kivVorel::ExecutionStates).
struct Execute { static constexpr const char* Name = "Execute"; qint64 state = 0; };
struct Firmware { static constexpr const char* Name = "Firmware"; };
struct Handshake { static constexpr const char* Name = "Handshake"; };
// Installs the firmware image.
struct Install { static constexpr const char* Name = "Install"; QByteArray image; };
struct IsVorel { static constexpr const char* Name = "isVorel"; };
struct Modulation { static constexpr const char* Name = "Modulation"; double value = 0; };
struct SerialNumber { static constexpr const char* Name = "SerialNumber"; };
// Writes a line and posts the device's reply (the console's lines).
struct Write { static constexpr const char* Name = "Write"; QString line; };

// --- the slot side (VorelSlotSide) ------------------------------------------------
// Installs a set of programs.
struct AddWifi {
    static constexpr const char* Name = "AddWifi";
    QList<VorelProgramPtr> programs;
    QString caption;
    bool sort = false;
};
// Deletes the programs of those slots.
struct DeletedFile {
    static constexpr const char* Name = "DeletedFile";
    QList<qint64> slotNumbers;
    bool sort = false;
};
// Reads every slot (posts GetDeviceInfo).
struct GetDeviceInfo { static constexpr const char* Name = "GetDeviceInfo"; };
struct Sort { static constexpr const char* Name = "Sort"; };
struct WriteProgram { static constexpr const char* Name = "WriteProgram"; VorelProgramPtr program; qint64 slot = 0; };

using Worker = std::variant<Connect, Disconnect>;
using Serial = std::variant<ClearSamples, PortList, Reset, SetLED, WaitForClick>;
using DeviceClass =
    std::variant<Brightness, ClearDisplay, Execute, Firmware, Handshake, Install, IsVorel, Modulation, SerialNumber, Write>;
using Slot = std::variant<AddWifi, DeletedFile, GetDeviceInfo, Sort, WriteProgram>;

} // namespace DeviceCommands

// Any command converts to it: DeviceCommand(DeviceCommands::Install{image}).
using DeviceCommand =
    std::variant<DeviceCommands::Worker, DeviceCommands::Serial, DeviceCommands::DeviceClass, DeviceCommands::Slot>;

// The command's name ("Install", ...).
inline QString DeviceCommandName(const DeviceCommand& command)
{
    return LayeredKindName(command);
}
