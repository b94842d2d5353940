#pragma once
// Secrets of the build (keys, credentials) are never stored whole in the
// program: the build writes each one as a pick text and a list of positions
// (vorel_key_pieces() in cmake/VorelSecrets.cmake). The characters of the pick
// text taken at those positions, in order, form a Base64 text whose decoded
// bytes are the value. Callers build a value anew at every use, keep it no
// longer than that use and never log it.
#include "platform/SecureText.h"

#include <QByteArray>

#include <cstddef>

class KeyPieces {
public:
    // pick[positions[0]], pick[positions[1]], ... joined, then decoded as
    // Base64 (a position outside the pick text gives a NUL character). The
    // intermediate text is wiped; the caller wipes the result when done.
    static QByteArray Assemble(const char* pick, std::size_t pickLength, const unsigned short* positions,
                               std::size_t count);

    // Assemble() for a generated pick text and position list.
    template <std::size_t P, std::size_t N>
    static QByteArray Build(const char (&pick)[P], const unsigned short (&positions)[N])
    {
        return Assemble(pick, P - 1, positions, N);
    }

    // Build() into a new locked holder; the plain value is wiped.
    template <std::size_t P, std::size_t N>
    static SecureText BuildSecret(const char (&pick)[P], const unsigned short (&positions)[N])
    {
        return Hold(Build(pick, positions));
    }

    // Moves a plain value into a new holder and wipes the plain one.
    static SecureText Hold(QByteArray value);
};
