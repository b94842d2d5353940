// The firmware image check, in both of its forms: the device class's check
// of a packet image and the service client's (kivQuentaAPI.CheckFirmware),
// on any bytes; and a firmware file made into an image by the client, which
// both checks must pass, and which fails them once one byte is changed.
#include "FuzzSupport.h"

#include "platform/FirmwarePacket.h"
#include "device/protocol/VorelFirmwareImage.h"
#include "service/kivQuentaAPI.h"

#include <QDir>

namespace {

class Client : public kivQuentaAPI {
public:
    // Nothing here goes to the network.
    bool addCurl(const std::shared_ptr<CurlEasy>&) override { return false; }
};

// Both checks of an image; the service's answers a short image with an
// exception of its own (a caller's error, not a failed check).
bool checkBoth(Client& client, const QByteArray& image, bool& deviceOk)
{
    const auto fault = VorelFirmwareImage::check(image, false);
    deviceOk = !fault.has_value();
    VorelFirmwareImage::check(image, true);
    const int last = VorelFirmwareImage::lastIndex(image);
    for (int k = 0; k <= last + 1; ++k) {
        const QByteArrayView packet = VorelFirmwareImage::packet(image, k);
        FUZZ_REQUIRE(packet.isEmpty() || packet.size() == FirmwarePacket::PacketSize);
    }
    try {
        return client.CheckFirmware(image);
    } catch (const RuntimeException&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Client client;
    fuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const quint32 position = in.u32();
    const QByteArray bytes = in.rest();
    bool deviceOk = false;

    if (!(mode & 1)) {
        // Any bytes as an image.
        checkBoth(client, bytes, deviceOk);
        return 0;
    }
    // The bytes as a firmware file (with its closing kind tag when the mode
    // says so), made into an image.
    QByteArray file = bytes;
    if (mode & 2)
        file += "R0Av";
    const QString path = QDir(fuzz::scratchFolder()).filePath("firmware.bin");
    FUZZ_REQUIRE(fuzz::writeFile(path, file));
    const std::optional<QByteArray> image = client.ExtendFirmware(path);
    // A file of the tag alone gives an empty image, which no check passes.
    if (!image || image->isEmpty()) {
        if (image)
            FUZZ_REQUIRE(!checkBoth(client, *image, deviceOk) && !deviceOk);
        return 0;
    }
    FUZZ_REQUIRE(image->size() % FirmwarePacket::PacketSize == 0);
    FUZZ_REQUIRE(checkBoth(client, *image, deviceOk));
    FUZZ_REQUIRE(deviceOk);
    FUZZ_REQUIRE(!VorelFirmwareImage::check(*image, true).has_value());

    // One changed byte inside a packet's checked part is always found.
    QByteArray damaged = *image;
    const qsizetype packet = qsizetype(position % quint32(damaged.size() / FirmwarePacket::PacketSize));
    const qsizetype at = packet * FirmwarePacket::PacketSize + qsizetype((position >> 8) % FirmwarePacket::CrcLength)
                       + FirmwarePacket::CrcStart;
    damaged[at] = char(damaged[at] ^ (1 + (mode >> 2)));
    FUZZ_REQUIRE(!checkBoth(client, damaged, deviceOk));
    FUZZ_REQUIRE(!deviceOk);
    return 0;
}
