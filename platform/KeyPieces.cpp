/*
 * Puts a value together from picked characters, decodes it as Base64 and wipes the intermediate
 * text before returning.
 */
#include "platform/KeyPieces.h"

QByteArray KeyPieces::Assemble(const char* pick, std::size_t pickLength, const unsigned short* positions,
                               std::size_t count)
{
    QByteArray text(qsizetype(count), '\0');
    // A NUL is outside the Base64 alphabet, so fromBase64 skips it instead of failing.
    for (std::size_t i = 0; i < count; ++i)
        text[qsizetype(i)] = positions[i] < pickLength ? pick[positions[i]] : '\0';
    QByteArray value = QByteArray::fromBase64(text);
    SecureText::wipe(text);
    return value;
}

SecureText KeyPieces::Hold(QByteArray value)
{
    SecureText holder(value);
    SecureText::wipe(value);
    return holder;
}
