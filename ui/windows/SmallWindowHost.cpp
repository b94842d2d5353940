#include "ui/windows/SmallWindowHost.h"

#include "ui/dialogs/VorelMessage.h"
#include "device/protocol/kivVorel.h"


#include <cmath>

bool SmallWindowHost::DeviceIdentified() const
{
    return Vorel && Vorel->TaskRunning() && Vorel->isVorel();
}

void SmallWindowHost::Message(const QString& title, const QString& message, QWidget* parent) const
{
    if (ShowMessage) {
        ShowMessage(title, message, parent);
        return;
    }
    // A notice over parent; it deletes itself when it closes.
    new VorelMessage(title, message, parent, true);
}

bool SmallWindowHost::FirmwareSupportsBrightness(const QString& version)
{
    bool ok = false;
    const double number = version.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    // Versions carry two decimals: compared in hundredths, 2.14 read back as
    // 2.13999... still counts as 2.14.
    return std::round(number * 100) >= 214;
}
