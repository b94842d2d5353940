/*
 * Checks that key text is rebuilt by picking characters by index and Base64-decoding the result,
 * through each of the three entry points.
 */
#include "platform/KeyPieces.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

TEST(KeyPieces, AssemblePicksCharactersByPositionAndDecodesBase64)
{
    // "aGk=" is Base64 of "hi"; positions may repeat characters of the pick text.
    const char pick[] = "=kGa";
    const unsigned short positions[] = {3, 2, 1, 0};
    EXPECT_EQ(KeyPieces::Assemble(pick, 4, positions, 4), QByteArray("hi"));
    EXPECT_EQ(KeyPieces::Build(pick, positions), QByteArray("hi"));
    const char pick2[] = "QU";
    // Alternating indices spell QUQUQUQU, whose eight characters decode to six bytes.
    const unsigned short positions2[] = {0, 1, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(KeyPieces::Assemble(pick2, 2, positions2, 8), QByteArray::fromBase64("QUQUQUQU"));
    EXPECT_EQ(KeyPieces::BuildSecret(pick2, positions2).text(), QByteArray::fromBase64("QUQUQUQU"));
}
