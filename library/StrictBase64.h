#pragma once
// Decoding of standard Base64 text (RFC 4648 alphabet, no line breaks) that
// refuses what is not Base64: the text accepted and the bytes given are
// those of QByteArray::fromBase64Encoding with AbortOnBase64DecodingErrors.
// Padding is optional, but where it stands it is one or two "=" at the end of
// a text whose length is a multiple of 4; bits left over after the last
// whole byte are dropped. It reads four characters a step, where Qt's decoder
// goes a character at a time.
#include <QByteArrayView>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace StrictBase64 {

// At most how many bytes `length` characters decode to.
constexpr qsizetype DecodedSizeAtMost(qsizetype length)
{
    return length / 4 * 3 + 2;
}

// Decodes into out, which holds at least DecodedSizeAtMost(text.size())
// bytes; gives the number of bytes written, or none for text that is not
// Base64 (out then holds nothing of use).
std::optional<qsizetype> Decode(QByteArrayView text, unsigned char* out);
std::optional<qsizetype> Decode(QStringView text, unsigned char* out);

} // namespace StrictBase64
