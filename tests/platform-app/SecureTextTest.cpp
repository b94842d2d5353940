/*
 * Checks that a holder returns its bytes unchanged, gives them up when moved from and shares no
 * storage with another holder, and that the static helpers clear a plain QByteArray.
 */
#include "platform/SecureText.h"

#include <gtest/gtest.h>

#include <utility>

TEST(SecureText, GivesBackExactlyTheBytesItTook)
{
    // The length 18 is 17 written characters plus the literal's closing NUL, so NULs stand at the
    // start, middle and end.
    const QByteArray binary("\x00\xff key\x00with NULs\x80", 18);
    for (const QByteArray& value : {QByteArray("secret"), binary, QByteArray(5000, 'x')}) {
        SecureText holder(value);
        ASSERT_EQ(holder.size(), std::size_t(value.size()));
        EXPECT_EQ(QByteArray(holder.data(), qsizetype(holder.size())), value);
        EXPECT_EQ(holder.text(), value);
        EXPECT_TRUE(holder.isLocked()) << "the secret's pages should be locked into RAM";
    }
    SecureText empty{QByteArrayView()};
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.text(), QByteArray());
}

TEST(SecureText, MovesOwnershipAndLeavesTheSourceEmpty)
{
    SecureText a(QByteArrayView("first"));
    SecureText b(std::move(a));
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(b.text(), QByteArray("first"));

    SecureText c(QByteArrayView("second"));
    // The target already holds text here, so the assignment has to replace it.
    c = std::move(b);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(c.text(), QByteArray("first"));
}

TEST(SecureText, TwoHoldersOfOneTextAreIndependent)
{
    SecureText a(QByteArrayView("same"));
    SecureText b(QByteArrayView("same"));
    EXPECT_NE(a.data(), b.data());
    EXPECT_EQ(a.text(), b.text());
}

TEST(SecureText, OverwriteZerosAPlainBufferButNeverASharedOne)
{
    QByteArray plain("password");
    // Overwriting keeps the length, leaving eight zero bytes; wiping then empties the array.
    ASSERT_TRUE(SecureText::overwrite(plain));
    EXPECT_EQ(plain, QByteArray(8, '\0'));
    SecureText::wipe(plain);
    EXPECT_TRUE(plain.isEmpty());

    QByteArray original("shared");
    // Qt's implicit sharing puts both arrays on one buffer, so zeroing it through the copy would
    // destroy the original too.
    QByteArray copy = original;
    EXPECT_FALSE(SecureText::overwrite(copy));
    SecureText::wipe(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(original, QByteArray("shared"));
}
