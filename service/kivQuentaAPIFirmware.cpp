// The firmware side of the web-service client: the check request and its
// answer, the download and its answer, the packet image and its check.
#include "service/kivQuentaAPI.h"

#include "core/AppProperties.h"
#include "core/LocalizedStrings.h"
#include "platform/Crc16.h"
#include "platform/FirmwarePacket.h"
#include "service/ServiceJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

using namespace ServiceJson;

namespace {

const QString kDownloadTag = QStringLiteral("firmware_download");

// The number a version text begins with; 0 when it begins with none.
double leadingNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toDouble() : 0.0;
}

// The address of a download as it will be fetched: an https address as it
// stands, and an address without a scheme ("host/path", "host:port/path"),
// which the service gives, over https. Anything else (http, file, ftp, ...)
// is refused: the result is then empty.
QString downloadUrl(const QString& url)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"));
    static const QRegularExpression port(QStringLiteral("^[0-9]+(/|$)"));
    QString checked;
    const QRegularExpressionMatch match = scheme.match(url);
    if (match.hasMatch() && !port.match(match.captured(2)).hasMatch()) {
        if (match.captured(1).compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
            || !match.captured(2).startsWith(QLatin1String("//")))
            return {};
        checked = url;
    } else {
        checked = QStringLiteral("https://") + url;
    }
    const QUrl parsed(checked, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || parsed.scheme() != QLatin1String("https"))
        return {};
    return url;
}

bool isInside(const QString& path, const QString& folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    return !canonicalFolder.isEmpty() && canonicalPath.startsWith(canonicalFolder + u'/');
}

quint16 storedCrc(const QByteArray& image, qsizetype offset)
{
    return quint16(quint8(image[offset]) | (quint16(quint8(image[offset + 1])) << 8));
}

bool hasHeader(const QByteArray& image, qsizetype offset)
{
    return image[offset] == 'A' && image[offset + 1] == 'B';
}

} // namespace

// ---------------------------------------------------------------------------
// Check request and answer

void kivQuentaAPI::CheckFirmware(const QString& version, const QString& kind, bool inform)
{
    if (version.isEmpty() || leadingNumber(version) == 0.0)
        return;
    const QString effectiveKind = kind.isEmpty() ? QStringLiteral("Live") : kind;
    SendRequest(QStringLiteral("check_firmware"),
                QStringLiteral("check_firmware ") + (inform ? QStringLiteral("True") : QStringLiteral("False")),
                {QStringLiteral("firmware_version: ") + version, QStringLiteral("kind: ") + effectiveKind}, false);
}

void kivQuentaAPI::ProcessFirmwareCheck(const QString& tag, const QJsonObject& answer)
{
    const QString status = readText(answer, QStringLiteral("status"), QStringLiteral("error"));
    const QString version = readText(answer, QStringLiteral("firmware_version"));
    const QString description = readText(answer, QStringLiteral("description"));
    const QString url = readText(answer, QStringLiteral("firmware_url"));

    QVariantMap info;
    info.insert(QStringLiteral("status"), status);
    info.insert(QStringLiteral("version"), version);
    info.insert(QStringLiteral("description"), description);
    info.insert(QStringLiteral("inform"), tag.endsWith(QLatin1String("True"), Qt::CaseInsensitive));
    info.insert(QStringLiteral("url"), url);

    const QJsonValue firmware = answer.value(QStringLiteral("firmware_info"));
    if (!firmware.isUndefined() && !firmware.isNull()) {
        if (!firmware.isObject())
            throw RuntimeException(QStringLiteral("\"firmware_info\" is not an object"), -1);
        const QJsonObject node = firmware.toObject();
        const QString name = readText(node, QStringLiteral("firmware_name"));
        QString base64 = readText(node, QStringLiteral("firmware_base64Zip"));
        if (!base64.isEmpty()) {
            // Strict decoding: a damaged text must not become firmware (the
            // packet CRCs are computed from whatever it gives).
            base64.remove(QRegularExpression(QStringLiteral("\\s")));
            auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                throw RuntimeException(QStringLiteral("\"firmware_base64Zip\" is not Base64"), -1);
            info.insert(QStringLiteral("firmwarename"), name);
            info.insert(QStringLiteral("firmwaredata"), *decoded);
        }
    }
    QTimer::singleShot(0, this, [this, info] { RaiseFirmwareCheck(info); });
}

void kivQuentaAPI::RaiseFirmwareCheck(const QVariantMap& info)
{
    emit FirmwareCheck(info);
}

// ---------------------------------------------------------------------------
// Download and its answer

void kivQuentaAPI::DownloadFirmware(const QString& url)
{
    auto transfer = std::make_shared<CurlServerTransfer>(kDownloadTag);
    if (downloadUrl(url).isEmpty()) {
        RaiseError(transfer, RuntimeException(QStringLiteral("Wrong URL \u2013 no http allowed"), -3));
        return;
    }
    if (!mUpdateLink)
        throw RuntimeException(QStringLiteral("No update checker"), -1);

    transfer->setUrl(url);
    transfer->setUserName(mUpdateLink->UpdateruserName());
    transfer->setPassword(mUpdateLink->UpdaterPW());
    // An address without a scheme goes over https; redirects are followed,
    // but only to https addresses; the size is limited so a wrong address
    // cannot fill the disk.
    transfer->setHttpsOnly(true);
    curl_easy_setopt(transfer->handle(), CURLOPT_DEFAULT_PROTOCOL, "https");
    transfer->setFollowRedirects(true);
    transfer->setMaxReceiveBytes(kMaxFirmwareDownload);

    // Each download gets a new folder of its own, so the file is always
    // created new under the name the address gives it.
    QString output;
    try {
        const QString folder = mTempFolder.newSubfolder(QStringLiteral("download"));
        const QString name = url.mid(url.lastIndexOf(u'/') + 1);
        output = QDir(folder).filePath(ServiceFiles::safeFileName(name, QStringLiteral("firmware")));
        transfer->setTag(kDownloadTag + u' ' + QUrl::fromLocalFile(output).toString(QUrl::FullyEncoded));
    } catch (const RuntimeException&) {
        output.clear();
    }
    if (output.isEmpty() || !transfer->createOutputFile(output, true)) {
        RaiseError(transfer, RuntimeException(QStringLiteral("Could not create output file"), -2));
        return;
    }
    if (!AddTransfer(transfer))
        ReportRefused(transfer);
}

// The firmware file of a stored download: the file itself, or for an archive
// the file inside it named like the archive without ".zip" (empty when it
// holds none). Delivered archives may hold it without the first four
// characters of that name (orShortName).
static QString firmwareFileOf(const QString& path, bool orShortName = false)
{
    const QFileInfo info(path);
    QString name = info.fileName();
    if (!name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return path;
    name.remove(name.indexOf(QLatin1String(".zip"), 0, Qt::CaseInsensitive), 4);
    const QString file = ServiceFiles::extractEntry(path, name, info.absolutePath(), kivQuentaAPI::kMaxFirmwareFile);
    if (!file.isEmpty() || !orShortName || name.size() <= 4)
        return file;
    return ServiceFiles::extractEntry(path, name.mid(4), info.absolutePath(), kivQuentaAPI::kMaxFirmwareFile);
}

void kivQuentaAPI::ProcessFirmwareDownload(const CurlServerTransferPtr& transfer, const QString& tag)
{
    QString text = tag;
    text.remove(text.indexOf(kDownloadTag, 0, Qt::CaseInsensitive), kDownloadTag.size());
    const QString path = QUrl(text.trimmed()).toLocalFile();
    // A server that answers with an error page (a missing file, refused
    // credentials) has sent no firmware: the download failed with that
    // status, and its page is not kept.
    const long status = transfer ? transfer->responseCode() : 0;
    if (status < 200 || status > 299) {
        if (!path.isEmpty() && isInside(path, mTempFolder.path()))
            QFile::remove(path);
        throw QuentaAPIException(LocalizedStrings::kcap_FirmwareDownloadFailed(AppProperties::UserLocale()) +
                                     QStringLiteral(": HTTP status %1").arg(status),
                                 status);
    }
    // Only a file this client created is taken. A download that holds no
    // firmware file still ends the download's road: with no image.
    const auto noImage = [this] { QTimer::singleShot(0, this, [this] { RaiseFirmwareVerified(QByteArray(), false); }); };
    if (path.isEmpty() || !QFileInfo(path).isFile() || !isInside(path, mTempFolder.path())) {
        noImage();
        return;
    }
    const QString firmware = firmwareFileOf(path);
    if (firmware.isEmpty() || !QFileInfo::exists(firmware)) {
        noImage();
        return;
    }

    const std::optional<QByteArray> image = ExtendFirmware(firmware);
    if (!image)
        throw RuntimeException(QStringLiteral("No firmware image to check"), -1);
    const bool verified = mImageCheck ? mImageCheck(*image) : CheckFirmware(*image);
    const QByteArray result = *image;
    QTimer::singleShot(0, this, [this, result, verified] { RaiseFirmwareVerified(result, verified); });
}

QString kivQuentaAPI::StoreFirmwareFile(const QString& name, const QByteArray& data)
{
    const QString folder = mTempFolder.newSubfolder(QStringLiteral("firmware"));
    const QString file = QDir(folder).filePath(ServiceFiles::safeFileName(name, QStringLiteral("firmware")));
    ServiceFiles::writeNewFile(file, data);
    return firmwareFileOf(file, true);
}

void kivQuentaAPI::RaiseFirmwareVerified(const QByteArray& image, bool verified)
{
    emit FirmwareVerified(image, verified);
}

// ---------------------------------------------------------------------------
// Packet image

std::optional<QByteArray> kivQuentaAPI::ExtendFirmware(const QString& file)
{
    using namespace FirmwarePacket;
    static const QString location = QStringLiteral("kivQuentaAPI.ExtendFirmware");

    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (input.size() > kMaxFirmwareFile) {
        HandleException(InvalidArgumentException(QStringLiteral("Firmware too large: more than %1 packets")
                                                     .arg(MaxPackets),
                                                 -3),
                        location);
        return std::nullopt;
    }
    const QByteArray content = input.readAll();
    if (content.size() != input.size())
        return std::nullopt;

    if (content.size() < KindTag.size()
        || QByteArrayView(content).last(KindTag.size()).compare(KindTag, Qt::CaseInsensitive) != 0) {
        HandleException(InvalidArgumentException(QStringLiteral("No ID 'R0AV' at end of File"), -2), location);
        return std::nullopt;
    }

    const QByteArrayView data = QByteArrayView(content).first(content.size() - KindTag.size());
    const qsizetype count = (data.size() + ChunkSize - 1) / ChunkSize;
    QByteArray image(count * PacketSize, '\0');
    for (qsizetype i = 0; i < count; ++i) {
        char* packet = image.data() + i * PacketSize;
        const QByteArrayView slice = data.sliced(i * ChunkSize, std::min<qsizetype>(ChunkSize, data.size() - i * ChunkSize));
        std::copy(slice.begin(), slice.end(), packet + DataOffset);
        std::fill(packet + DataOffset + slice.size(), packet + DataOffset + ChunkSize, char(0xFF));
        packet[HeaderOffset] = 'A';
        packet[HeaderOffset + 1] = 'B';
        packet[IndexOffset] = char(quint8(i));
        packet[LastIndexOffset] = char(quint8(count - 1));
        const quint16 crc = Crc16::compute(QByteArrayView(packet + CrcStart, CrcLength));
        packet[CrcOffset] = char(crc & 0xFF);
        packet[CrcOffset + 1] = char(crc >> 8);
        if (i == count - 1)
            std::copy(KindTag.begin(), KindTag.end(), packet + KindTagOffset);
    }
    return image;
}

bool kivQuentaAPI::CheckFirmware(const QByteArray& image)
{
    using namespace FirmwarePacket;
    static const QString location = QStringLiteral("kivQuentaAPI.CheckFirmware");
    const auto fail = [this](const QString& message, int number) {
        HandleException(InvalidArgumentException(message, number), location);
        return false;
    };

    // Every read below stays inside the image: one that is too short for
    // what it announces is not a failed test but an error of the caller's.
    if (image.size() < 2)
        throw RuntimeException(QStringLiteral("The firmware image is empty"), -6);
    if (!hasHeader(image, 0))
        return fail(QStringLiteral("First Bytes <> 'AB'"), -1);
    if (image.size() <= LastIndexOffset)
        throw RuntimeException(QStringLiteral("The firmware image ends before its packet count"), -6);
    const int last = quint8(image[LastIndexOffset]);
    if (image.size() < qsizetype(last + 1) * PacketSize)
        throw RuntimeException(QStringLiteral("The firmware image ends before packet %1").arg(image.size() / PacketSize),
                               -6);

    for (int i = 0; i <= last; ++i) {
        const qsizetype d = qsizetype(i) * PacketSize;
        if (!hasHeader(image, d))
            return fail(QStringLiteral("Header Bytes <> 'AB' at packet %1").arg(i), -3);
        const quint16 stored = storedCrc(image, d + CrcOffset);
        const int index = quint8(image[d + IndexOffset]);
        if (index != i)
            return fail(QStringLiteral("Packet ID %1 <> %2").arg(index).arg(i), -4);
        if (Crc16::compute(QByteArrayView(image).sliced(d + CrcStart, CrcLength)) != stored)
            return fail(QStringLiteral("Wrong CRC at packet %1").arg(i), -5);
    }
    return true;
}
