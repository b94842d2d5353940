/*
 * Checks that a Result holds either a value or an error, converts to true only with a value, and
 * throws std::logic_error when asked for the one it lacks.
 */
#include "core/Result.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Both returns convert implicitly into the Result: half(8) holds 4, half(7) holds the error.
Result<int> half(int n)
{
    if (n % 2)
        return ResultError{-1, QStringLiteral("%1 is odd").arg(n), QStringLiteral("RuntimeException")};
    return n / 2;
}

struct RichError : ResultError {
    bool retry = false;
};

TEST(ResultTest, HoldsAValueOrAnErrorAndRefusesTheOtherAsk)
{
    const Result<int> good = half(8);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 4);
    EXPECT_EQ(good.value_or(0), 4);
    EXPECT_THROW((void)good.error(), std::logic_error);

    const Result<int> bad = half(7);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().number, -1);
    EXPECT_EQ(bad.error().message, "7 is odd");
    EXPECT_EQ(bad.value_or(-9), -9);
    EXPECT_THROW((void)bad.value(), std::logic_error);

    Result<std::unique_ptr<int>> moved = std::make_unique<int>(3);
    // A unique_ptr cannot be copied, so value() has to be called on the moved Result to give it
    // up.
    std::unique_ptr<int> taken = std::move(moved).value();
    EXPECT_EQ(*taken, 3);

    const Result<void, RichError> done;
    EXPECT_TRUE(done);
    RichError why;
    why.message = QStringLiteral("later");
    why.retry = true;
    const Result<void, RichError> failed = why;
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().retry);
    // The richer error is stored whole and still reads as its base.
    const ResultError& plain = failed.error();
    EXPECT_EQ(plain.message, "later");
}

} // namespace
