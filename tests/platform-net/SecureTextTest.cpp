/*
 * Checks a byte container through its public calls: what goes in by constructor, string or Base64
 * must come out of view() unchanged, NUL and non-ASCII bytes included. Copies must own separate
 * memory, while a move leaves its source empty.
 */
#include "SecureText.h"

#include <gtest/gtest.h>

TEST(SecureText, HoldsExactlyTheBytesGiven)
{
    // The length is explicit, since the bytes hold a NUL.
    const QByteArray bytes("a\0b\xff", 4);
    const SecureText t(bytes);
    EXPECT_EQ(t.view(), bytes);
    EXPECT_EQ(SecureText::fromString(QString::fromUtf8("é")).view(), QByteArray("\xc3\xa9"));
    EXPECT_TRUE(SecureText().isEmpty());
    EXPECT_EQ((SecureText(QByteArray("ab")) + SecureText(QByteArray("cd"))).view(), QByteArray("abcd"));
}

TEST(SecureText, CopiesAreDeepAndMovesEmptyTheSource)
{
    SecureText a(QByteArray("secret"));
    SecureText b = a;
    EXPECT_NE(a.data(), b.data());
    EXPECT_TRUE(a == b);
    SecureText c = std::move(a);
    EXPECT_TRUE(a.isEmpty()); // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
    EXPECT_EQ(c.view(), QByteArray("secret"));
    c = b;
    EXPECT_EQ(c.view(), QByteArray("secret"));
}

TEST(SecureText, DecodesBase64IntoItsOwnMemory)
{
    // Malformed input gives an empty value, just as empty input does, so a caller cannot tell the
    // two apart by the result.
    const struct {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"B4EBHNtFHWFZyscawBGLcBXPon8GP1Ki", QByteArray::fromBase64("B4EBHNtFHWFZyscawBGLcBXPon8GP1Ki")},
        {"", ""},
        {"abc", ""},      // not a multiple of four
        {"a#c=", ""},     // not Base64
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecureText::fromBase64(c.in).view(), c.out) << c.in.constData();
}
