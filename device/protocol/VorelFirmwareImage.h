#pragma once
// The check of a firmware packet image (layout in FirmwarePacket.h) before it
// goes to the device's loader: header bytes, size, and every packet from the
// first to the last one with its header, index and CRC.
//
// Every read is bounds-checked: the image must hold exactly the packets its
// last-index byte announces, so a short image, trailing bytes, or an image of
// more than 256 packets (whose one-byte last index has wrapped) are refused.
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace VorelFirmwareImage {

// The first fault found, as the device class reports it (an invalid-argument
// failure with this message and number).
struct Fault {
    QString message;
    qint64 number = 0;
};

// Numbers of the faults.
enum FaultNumber : int {
    FaultFirstBytes = -1,  // "First Bytes <> 'AB'"
    FaultSize = -2,        // image size does not match its packet count
    FaultHeaderBytes = -3, // "Header Bytes <> 'AB' at packet k"
    FaultPacketId = -4,    // "Packet ID i <> k"
    FaultCrc = -5,         // "Wrong CRC at packet k"
    FaultKindTag = -6,     // no "R0Av" in the last packet
};

// The image in memory. With requireKindTag the last packet must also carry
// the kind tag. Returns the first fault, or nothing when the image passed.
std::optional<Fault> check(QByteArrayView image, bool requireKindTag = false);

// The image stored in a file: true when it can be read whole, starts with
// "AB", carries the kind tag in its last packet and passes the packet walk.
// Reports nothing.
bool checkFile(const QString& path);

// The index of the last packet (byte 5), or -1 when the image is too short to
// hold it.
int lastIndex(QByteArrayView image);

// Packet k of the image (empty when the image does not hold it whole).
QByteArrayView packet(QByteArrayView image, int k);

} // namespace VorelFirmwareImage
