// The device number format: any double through the encoders, any reply text
// through the decoders and back. No undefined conversion, and what the
// encoder returns is at most 9 characters and decodes close to its input.
#include "FuzzSupport.h"

#include "platform/RuntimeException.h"
#include "device/slots/VorelSlotSide.h"

#include <cmath>
#include <cstring>

namespace {

void encodeChecked(double hz)
{
    QString text;
    try {
        text = VorelSlotSide::FrequencyToVorelNumber(hz);
    } catch (const InvalidArgumentException& e) {
        FUZZ_REQUIRE(e.errorNumber() == -12 || e.errorNumber() == -13);
        FUZZ_REQUIRE(std::isnan(hz) || hz > 4294967295.0 || hz < 0);
        return;
    }
    FUZZ_REQUIRE(text.size() >= 2 && text.size() <= 9);
    FUZZ_REQUIRE(text.back().isDigit());
    const double back = VorelSlotSide::vorelFrequencyToDouble(text);
    // Eight mantissa digits (seven after a minus sign), one millionth of a
    // hertz at the finest.
    FUZZ_REQUIRE(std::fabs(back - hz) <= 1e-6 * std::fabs(hz) + 1e-6);
    // Encoding is stable, except where rounding went past the top of the
    // range (4,294,967,295 Hz is written as 4,294,967,300 Hz).
    if (back <= 4294967295.0)
        FUZZ_REQUIRE(VorelSlotSide::FrequencyToVorelNumber(back) == text);
    VorelSlotSide::vorelFrequencyToInteger(text);

    const QString second = VorelSlotSide::ExponentFrequencyStrn(hz);
    FUZZ_REQUIRE(second.size() >= 2 && second.size() <= 10);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray raw = in.bytes(8);
    double hz = 0;
    if (raw.size() == 8)
        std::memcpy(&hz, raw.constData(), sizeof hz);
    encodeChecked(hz);

    // The rest as a reply field: decoded, then encoded again.
    const QString text = QString::fromLatin1(in.rest());
    const double decoded = VorelSlotSide::vorelFrequencyToDouble(text);
    VorelSlotSide::vorelFrequencyToInteger(text);
    encodeChecked(decoded);
    return 0;
}
