// The firmware update: the check with the web service, the offer and its
// second confirmation, the firmware carried by the answer or downloaded, the
// installation from a file the user picks, and the installation's progress
// window and result. No step waits: each handler opens a window, queues a
// request or a device command, and the flow goes on in the next event.
//
// Firmware goes only to a checked device: at the moment of the installation
// the worker runs and the device is identified and fully initialised, and
// firmware the service offered goes only to the device it was offered for
// (the same serial number). The firmware carries no signature; what vouches
// for it is the service's verified TLS connection, the packet checks and the
// user's two confirmations.
#include "ui/mainwindow/device/DeviceConnection.h"

#include "core/AppProperties.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/dialogs/MessageWindows.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/dialogs/VorelProgress.h"
#include "platform/WindowRegistry.h"
#include "ui/controls/RoundButton.h"
#include "service/ServiceFiles.h"
#include "device/link/VorelException.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// The serial number of the device an offer was made for, carried with the
// answer through the two confirmations.
const QString kOfferedFor = QStringLiteral("offeredfor");

QString locale()
{
    return AppProperties::UserLocale().identifier();
}

// A key the service's answer always holds.
QVariant required(const QVariantMap& answer, const QString& key)
{
    if (!answer.contains(key))
        throw KeyNotFoundException(QStringLiteral("The firmware answer has no \"%1\"").arg(key), -1);
    return answer.value(key);
}

// Fills the first "%n" and the first "%d" of the template; an inserted value
// is never searched for markers itself.
QString fillTemplate(const QString& text, const QString& n, const QString& d)
{
    struct Fill {
        qsizetype at;
        QString value;
    };
    QList<Fill> fills;
    if (const qsizetype at = text.indexOf(QLatin1String("%n")); at >= 0)
        fills.append({at, n});
    if (const qsizetype at = text.indexOf(QLatin1String("%d")); at >= 0)
        fills.append({at, d});
    std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.at < b.at; });
    QString out;
    qsizetype from = 0;
    for (const Fill& fill : fills) {
        out += text.mid(from, fill.at - from) + fill.value;
        from = fill.at + 2;
    }
    return out + text.mid(from);
}

bool readable(const QString& file)
{
    QFile probe(file);
    return probe.open(QIODevice::ReadOnly);
}

// The name without its first ".zip" (letter case ignored); "" when the name
// does not end with ".zip".
QString archiveBaseName(const QString& name)
{
    if (!name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return QString();
    QString base = name;
    return base.remove(base.indexOf(QLatin1String(".zip"), 0, Qt::CaseInsensitive), 4);
}

} // namespace

void DeviceConnection::showDeviceMessage(const QString& title, const QString& message)
{
    new VorelMessage(title, message, mPorts.DialogParent, true);
}

bool DeviceConnection::deviceReady()
{
    return mVorel->TaskRunning() && mVorel->isVorel() && mVorel->isFullyInitialized();
}

bool DeviceConnection::installFirmwareImage(const QByteArray& image, const std::optional<QString>& offeredFor)
{
    const bool ready = deviceReady() && (!offeredFor || (!offeredFor->isEmpty() && *offeredFor == mVorel->SerialNumber()));
    if (!ready) {
        const QString locale = ::locale();
        showDeviceMessage(LocalizedStrings::kcap_NoVorelConnected(locale), LocalizedStrings::ktxt_NoVorelConnected(locale));
        return false;
    }
    mVorel->InstallFirmware(image);
    return true;
}

bool DeviceConnection::_menuCheckFirmware_Action()
{
    const QString locale = ::locale();
    if (!mVorel->isVorel() || !mVorel->TaskRunning()) {
        showDeviceMessage(LocalizedStrings::kcap_NoVorelConnected(locale), LocalizedStrings::ktxt_NoVorelConnected(locale));
        mPorts.RestoreMenuSelection();
        return true;
    }
    if (mPorts.SetInformOnUpdateResult)
        mPorts.SetInformOnUpdateResult(true);
    mPorts.GoOnline();
    const QString kind = (mPorts.KeyboardModifiers() & Qt::AltModifier) ? QStringLiteral("All") : QStringLiteral("Live");
    mPorts.Client->CheckFirmware(mVorel->FirmwareVersion(), kind, true);
    return true;
}

void DeviceConnection::QuentaAPI_FirmwareCheck(kivQuentaAPI*, const QVariantMap& answer)
{
    try {
        mPorts.RestoreMenuSelection();
        const bool inform = required(answer, QStringLiteral("inform")).toBool();
        const bool newer =
            required(answer, QStringLiteral("status")).toString().compare(QLatin1String("success"), Qt::CaseInsensitive) == 0;
        const QString version = required(answer, QStringLiteral("version")).toString();
        const QString description = required(answer, QStringLiteral("description")).toString();
        required(answer, QStringLiteral("url"));
        LogWindow::Log(newer ? QStringLiteral("New firmware available") : QStringLiteral("Firmware up to date"), version,
                       QStringLiteral("QuentaAPI"), newer ? QVLog::Info : QVLog::Debug);
        if (!newer && !inform)
            return;
        const QString locale = ::locale();
        if (!newer) {
            showDeviceMessage(LocalizedStrings::kcap_FirmwareUptoDate(locale),
                              fillTemplate(LocalizedStrings::ktxt_FirmwareUptoDate(locale), version, QString()));
            return;
        }
        QString text = fillTemplate(LocalizedStrings::ktxt_NewFirmware(locale), version, mVorel->FirmwareVersion());
        text += QStringLiteral("\n\n") + description;
        auto* offer = new VorelMessage(LocalizedStrings::kcap_NewFirmware(locale), text, mPorts.DialogParent,
                                                {LocalizedStrings::kcap_Install(locale), LocalizedStrings::kcap_Cancel(locale)},
                                                true);
        QVariantMap data = answer;
        data.insert(kOfferedFor, mVorel->SerialNumber());
        offer->ActionDel = [this](const QVariantMap& a) { HandleFirmwareSecurityQ(a); };
        offer->ActionDelegateData = data;
    } catch (const std::exception& error) {
        mPorts.HandleException(error, QStringLiteral("MainWindow.QuentaAPI.FirmwareCheck"));
    }
}

bool DeviceConnection::isFirmwareOffer(const VorelMessage& notice)
{
    return notice.ActionDelegateData.contains(kOfferedFor);
}

void DeviceConnection::HandleFirmwareSecurityQ(const QVariantMap& answer)
{
    const QString locale = ::locale();
    auto* confirm = new VorelMessage(LocalizedStrings::kcap_NewFirmware(locale),
                                              LocalizedStrings::ktxt_newfirmwareSecurityQ(locale), mPorts.DialogParent,
                                              {LocalizedStrings::kcap_Install(locale), LocalizedStrings::kcap_Cancel(locale)},
                                              true);
    QVariantMap data = answer;
    // An offer that came before the device's serial number was read is for
    // the device the user confirms it on.
    if (data.value(kOfferedFor).toString().isEmpty() && deviceReady())
        data.insert(kOfferedFor, mVorel->SerialNumber());
    confirm->ActionDelegateData = data;
    confirm->ActionDel = [this](const QVariantMap& a) { HandleFirmwareInstall(a); };
}

void DeviceConnection::HandleFirmwareInstall(const QVariantMap& answer)
{
    const QString where = QStringLiteral("MainWindow.HandleFirmwareInstall");
    const QString locale = ::locale();
    bool downloading = false;
    try {
        const QString url = answer.value(QStringLiteral("url")).toString();
        const QByteArray data = answer.value(QStringLiteral("firmwaredata")).toByteArray();
        const QString offeredFor = answer.value(kOfferedFor).toString();
        if (data.isEmpty() && url.isEmpty()) {
            mPorts.HandleException(VorelException(QStringLiteral("URL for firmware download is empty"), -10), where);
            return;
        }
        if (data.isEmpty()) {
            mPorts.ProgressWindow(true, LocalizedStrings::kcap_FirmwareInstallation(locale),
                          LocalizedStrings::kcap_Downloading(locale));
            downloading = true;
            mFirmwareDownloadSerial = offeredFor;
            mPorts.Client->DownloadFirmware(url);
            return;
        }

        // The carried firmware: a file that cannot be stored, unpacked or
        // read ends the road with a message.
        QString file;
        try {
            file = StoreDeliveredFirmware(answer);
        } catch (const std::exception& error) {
            mPorts.HandleException(error, where);
        }
        if (file.isEmpty() || !readable(file)) {
            showDeviceMessage(LocalizedStrings::kcap_FirmwareDownloadFailed(locale), QString());
            return;
        }
        // A file without the firmware tag and an image that fails its checks
        // are reported by the client.
        const std::optional<QByteArray> image = mPorts.Client->ExtendFirmware(file);
        if (!image || !mPorts.Client->CheckFirmware(*image))
            return;
        installFirmwareImage(*image, offeredFor);
    } catch (const std::exception& error) {
        if (downloading)
            if (VorelProgress* progress = mPorts.ProgressWindow(false, QString(), QString()))
                progress->close();
        mPorts.HandleException(error, where);
    }
}

void DeviceConnection::QuentaAPI_FirmwareVerified(kivQuentaAPI*, const QByteArray& image, bool verified)
{
    const QString offeredFor = std::exchange(mFirmwareDownloadSerial, QString());
    const QString locale = ::locale();
    // Every end of the download's road but an installation closes its window.
    const auto fail = [this](const QString& title) {
        if (VorelProgress* progress = mPorts.ProgressWindow(false, QString(), QString()))
            progress->close();
        if (!title.isEmpty())
            showDeviceMessage(title, QString());
    };
    if (image.isEmpty())
        fail(LocalizedStrings::kcap_FirmwareDownloadFailed(locale));
    else if (!verified)
        fail(LocalizedStrings::kcap_FirmwareVerifyFailed(locale));
    else if (!installFirmwareImage(image, offeredFor))
        fail(QString());
}

void DeviceConnection::InstallFirmwareManually()
{
    const QString where = QStringLiteral("MainWindow.InstallFirmwareManually");
    try {
        const QString mimeType = QStringLiteral("application/octet-stream");
        QWidget* parent = mPorts.DialogParent;
        const QString chosen = mPorts.ChooseFile ? mPorts.ChooseFile(parent, mimeType) : [parent, &mimeType] {
            QFileDialog dialog(parent);
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setMimeTypeFilters({mimeType});
            return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        }();
        if (chosen.isEmpty() || !QFileInfo(chosen).isFile())
            return;
        const QString failed = LocalizedStrings::kcap_FirmwareVerifyFailed(::locale());

        // An archive is unpacked into a new folder of the client's own; only
        // the entry named like it without ".zip" is taken.
        QString firmware = chosen;
        if (const QString base = archiveBaseName(QFileInfo(chosen).fileName()); !base.isEmpty()) {
            try {
                QTemporaryDir folder(QDir(mPorts.Client->TemporaryFolder()).filePath(QStringLiteral("manual-XXXXXX")));
                folder.setAutoRemove(false);
                firmware = folder.isValid() && ServiceFiles::isPlainFileName(base)
                               ? ServiceFiles::extractEntry(chosen, base, folder.path(), kivQuentaAPI::kMaxFirmwareFile)
                               : QString();
            } catch (const std::exception& error) {
                mPorts.HandleException(error, where);
                firmware.clear();
            }
        }
        if (firmware.isEmpty() || !readable(firmware)) {
            showDeviceMessage(failed, QString());
            return;
        }
        const std::optional<QByteArray> image = mPorts.Client->ExtendFirmware(firmware);
        if (!image || !mPorts.Client->CheckFirmware(*image)) {
            showDeviceMessage(failed, QString());
            return;
        }
        installFirmwareImage(*image, std::nullopt);
    } catch (const std::exception& error) {
        mPorts.HandleException(error, where);
    }
}

bool DeviceConnection::_menuInstallFirmware_Action()
{
    try {
        InstallFirmwareManually();
        return true;
    } catch (const std::exception& error) {
        mPorts.HandleException(error, QStringLiteral("MainWindow.menuInstallFirmware"));
        return false;
    }
}

void DeviceConnection::Vorel_FirmwareInstalling(kivVorel*)
{
    mFirmwareInstalling = true;
    setTransferButtonsEnabled(false);
    const QString locale = ::locale();
    VorelProgress* progress = mPorts.ProgressWindow(true, LocalizedStrings::kcap_FirmwareInstallation(locale),
                                                     LocalizedStrings::ktxt_DontRemoveVorel(locale));
    progress->SetProgress(0, LocalizedStrings::kcap_Verifying(locale));
}

void DeviceConnection::Vorel_FirmwareInstalled(kivVorel*, bool success)
{
    try {
        mFirmwareInstalling = false;
        if (VorelProgress* progress = mPorts.ProgressWindow(false, QString(), QString()))
            progress->close();
        const QString locale = ::locale();
        if (success)
            showDeviceMessage(LocalizedStrings::kcap_FirmwareInstalled(locale), LocalizedStrings::ktxt_RestartVorel(locale));
        else
            showDeviceMessage(LocalizedStrings::kcap_FirmwareInstallFailed(locale), LocalizedStrings::ktxt_ResetVorel(locale));
    } catch (const std::exception& error) {
        mPorts.HandleException(error, QStringLiteral("MainWindow.Vorel.FirmwareInstalled"));
    }
}

QString DeviceConnection::StoreDeliveredFirmware(const QVariantMap& answer)
{
    const QString name = answer.value(QStringLiteral("firmwarename")).toString();
    const QByteArray data = answer.value(QStringLiteral("firmwaredata")).toByteArray();
    if (name.isEmpty() || data.isEmpty())
        return QString();
    return mPorts.Client->StoreFirmwareFile(name, data);
}
