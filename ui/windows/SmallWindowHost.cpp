#include "SmallWindowHost.h"

#include "kivVorel.h"

#include <QMessageBox>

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
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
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
