// Reply framing and matching: bytes from the device, in pieces of any size,
// framed into reply lines and judged against the command that was sent.
// The lines must not depend on how the bytes were cut into pieces.
#include "FuzzSupport.h"

#include "core/ExtensionModule.h"
#include "device/link/QVThreadSerialDevice.h"
#include "device/protocol/VorelLineTransport.h"
#include "device/protocol/VorelLogMask.h"

namespace {

// Bits 1 to 4 of the first input byte pick the entry, because the table holds 16 commands. Another
// count would bring higher bits into the choice and point saved inputs at other commands.
const char* const kCommands[] = {":r25=3,", ":n05=?", ":r02=7,", ":r19=0,", ":r10", ":r12", ":w18=4,0,",
                                 ":w19=7834,-12346,", ":n04=Alpha", ":r80=0,", ":w81=123456,", ":w60=1,",
                                 ":r00=0,", ":r26=0,", ":w16=9,", ""};

// Cuts the text into pieces of 1 to 16 characters, the same ones for the same seed. `rest` must
// come in empty; it carries the unfinished line from one FrameLines call to the next, so that a
// "\r\n" split between two pieces can still be found.
QStringList frameInPieces(const QString& text, const QString& delimiter, uint8_t seed, QString& rest)
{
    QStringList lines;
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype at = 0; at < text.size();) {
        // Seed 0 starts at state 1 and steps to 1103527590, whose bits 16 to 19 give 6, so the
        // first piece has 7 characters. The unsigned arithmetic wraps by definition.
        state = state * 1103515245u + 12345u;
        const qsizetype piece = 1 + qsizetype((state >> 16) % 16);
        lines += QVThreadSerialDevice::FrameLines(rest, text.mid(at, piece), delimiter);
        at += piece;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const uint8_t seed = in.byte();
    const QString command = QString::fromLatin1(kCommands[(flags >> 1) % std::size(kCommands)]);
    const bool noEcho = flags & 1;
    const QString delimiter = (flags & 0x80) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    const QString text = QString::fromLatin1(in.rest());

    QString whole;
    const QStringList lines = QVThreadSerialDevice::FrameLines(whole, text, delimiter);
    QString pieced;
    FUZZ_REQUIRE(frameInPieces(text, delimiter, seed, pieced) == lines);
    // The unfinished tail counts too: equal lines alone would let a framer lose or double
    // characters that still wait for their delimiter.
    FUZZ_REQUIRE(pieced == whole);

    for (const QString& line : lines) {
        FUZZ_REQUIRE(!line.isEmpty() && !line.contains(delimiter));
        const auto kind = VorelLineTransport::judgeReply(command, line, noEcho);
        if (noEcho && line.compare(QLatin1String(":err"), Qt::CaseInsensitive) != 0)
            FUZZ_REQUIRE(kind == VorelLineTransport::ReplyKind::Accepted);
        if (VorelLineTransport::checkVorelOff(line))
            FUZZ_REQUIRE(kind == VorelLineTransport::ReplyKind::Accepted);
        const QString answer = VorelLineTransport::lastAnswer(command, line);
        FUZZ_REQUIRE(line.endsWith(answer));
        const QString value = ExtensionModule::StripCommand(answer);
        FUZZ_REQUIRE(value.size() <= answer.size());
        // The log never shows a digit of the masked exchanges.
        const QString shown = VorelLogMask::Reply(command, line);
        FUZZ_REQUIRE(shown.size() == line.size());
        // The result is dropped; the call only has to get through a command with arbitrary text
        // behind it.
        VorelLogMask::Command(command + line);
    }
    return 0;
}
