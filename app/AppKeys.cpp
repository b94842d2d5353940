/*
 * Builds each credential on demand: characters are picked from one array at the listed positions,
 * and the text they form is Base64-decoded. The getters go through build() to Assemble(), which
 * wipes that text before it returns. The AES key and IV come back as SecureText by way of
 * holderOf(); the others are plain QByteArrays, which nothing here wipes once they are returned.
 */
#include "AppKeys.h"

#include "VorelKeyPieces.h"

#include <iterator>

namespace {
template <std::size_t P, std::size_t N>
QByteArray build(const char (&pick)[P], const unsigned short (&positions)[N])
{
    // P - 1 keeps the array's last char, the NUL that ends a string literal, out of the positions'
    // reach.
    return AppKeys::Assemble(pick, P - 1, positions, N);
}

SecureText holderOf(QByteArray value)
{
    SecureText holder(value);
    SecureText::wipe(value);
    return holder;
}
} // namespace

QByteArray AppKeys::Assemble(const char* pick, std::size_t pickLength, const unsigned short* positions,
                             std::size_t count)
{
    QByteArray text(qsizetype(count), '\0');
    // Base64 decoding skips characters outside its alphabet, so a position at or past pickLength,
    // such as 4 with a length of 4, adds nothing to the value.
    for (std::size_t i = 0; i < count; ++i)
        text[qsizetype(i)] = positions[i] < pickLength ? pick[positions[i]] : '\0';
    QByteArray value = QByteArray::fromBase64(text);
    SecureText::wipe(text);
    return value;
}

QByteArray AppKeys::UpdateruserName()
{
    return build(vorel_key_pieces::kUpdaterUserNamePick, vorel_key_pieces::kUpdaterUserNamePositions);
}

QByteArray AppKeys::UpdaterPW()
{
    return build(vorel_key_pieces::kUpdaterPasswordPick, vorel_key_pieces::kUpdaterPasswordPositions);
}

QByteArray AppKeys::UpdaterRSAKey()
{
    return build(vorel_key_pieces::kUpdaterRSAKeyPick, vorel_key_pieces::kUpdaterRSAKeyPositions);
}

SecureText AppKeys::AESDecryptKey()
{
    return holderOf(build(vorel_key_pieces::kAESKeyPick, vorel_key_pieces::kAESKeyPositions));
}

SecureText AppKeys::AESDecryptIV()
{
    return holderOf(build(vorel_key_pieces::kAESIVPick, vorel_key_pieces::kAESIVPositions));
}

QByteArray AppKeys::DBEncrpytionKey()
{
    return build(vorel_key_pieces::kDatabaseKeyPick, vorel_key_pieces::kDatabaseKeyPositions);
}

QByteArray AppKeys::DatabaseKeyText()
{
    QByteArray key = DBEncrpytionKey();
    QByteArray text = QByteArray(kDatabaseKeyPrefix) + key;
    SecureText::wipe(key);
    return text;
}
