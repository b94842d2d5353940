#pragma once
// A device command: a name and an argument of any kind (most carry none),
// queued to the device worker. A default-constructed command is the empty
// element, which the worker drops.
#include <QString>
#include <QVariant>

struct DeviceCommand {
    DeviceCommand() = default;
    DeviceCommand(QString commandName, QVariant commandArgument = {})
        : name(std::move(commandName)), argument(std::move(commandArgument)), valid(true)
    {
    }

    QString name;
    QVariant argument;
    bool valid = false;

    bool isNull() const { return !valid; }
    // Command names are compared without regard to letter case.
    bool is(const QString& other) const { return name.compare(other, Qt::CaseInsensitive) == 0; }
};
