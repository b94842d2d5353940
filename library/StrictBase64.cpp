#include "library/StrictBase64.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::uint8_t kNot = 0x80; // not in the alphabet

constexpr std::array<std::uint8_t, 256> kValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(kNot);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i)
        values[std::uint8_t(alphabet[i])] = i;
    return values;
}();

template <typename Char>
std::uint32_t valueOf(Char c)
{
    const auto code = std::make_unsigned_t<Char>(c);
    if constexpr (sizeof(Char) > 1) {
        if (code > 0xff)
            return kNot;
    }
    return kValues[code];
}

template <typename Char>
std::optional<qsizetype> decode(const Char* in, qsizetype length, unsigned char* out)
{
    // One or two "=" may end a text of whole quads, and nothing else may
    // hold one: an "=" left in the body is refused below as any other
    // character outside the alphabet.
    qsizetype body = length;
    if (length > 0 && in[length - 1] == Char('=')) {
        if (length % 4 != 0)
            return std::nullopt;
        body = in[length - 2] == Char('=') ? length - 2 : length - 1;
    }
    unsigned char* at = out;
    const qsizetype quads = body / 4;
    for (qsizetype q = 0; q < quads; ++q, in += 4) {
        const std::uint32_t a = valueOf(in[0]), b = valueOf(in[1]), c = valueOf(in[2]), d = valueOf(in[3]);
        if ((a | b | c | d) & kNot)
            return std::nullopt;
        const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
        at[0] = static_cast<unsigned char>(v >> 16);
        at[1] = static_cast<unsigned char>(v >> 8);
        at[2] = static_cast<unsigned char>(v);
        at += 3;
    }
    // 1 to 3 characters left: 6 bits make no byte, 12 make one, 18 two.
    std::uint32_t v = 0, bad = 0;
    const qsizetype left = body % 4;
    for (qsizetype i = 0; i < left; ++i) {
        const std::uint32_t value = valueOf(in[i]);
        bad |= value;
        v = v << 6 | value;
    }
    if (bad & kNot)
        return std::nullopt;
    if (left == 2) {
        *at++ = static_cast<unsigned char>(v >> 4);
    } else if (left == 3) {
        *at++ = static_cast<unsigned char>(v >> 10);
        *at++ = static_cast<unsigned char>(v >> 2);
    }
    return at - out;
}

} // namespace

namespace StrictBase64 {

std::optional<qsizetype> Decode(QByteArrayView text, unsigned char* out)
{
    return decode(text.data(), text.size(), out);
}

std::optional<qsizetype> Decode(QStringView text, unsigned char* out)
{
    return decode(text.utf16(), text.size(), out);
}

} // namespace StrictBase64
