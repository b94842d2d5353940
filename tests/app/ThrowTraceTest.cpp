/*
 * Throws from named functions and checks that ThrowTrace, asked for the exception being handled or
 * for a given exception object, returns the stack of the point of throw rather than that of the
 * handler.
 */
#include "app/ThrowTrace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

// Named, not inlined, so its frame shows in the recorded stack.
[[gnu::noinline]] void vorelTestThrowingFunction()
{
    throw std::runtime_error("thrown on purpose");
}

[[gnu::noinline]] int vorelTestOutOfRange(const std::vector<int>& values)
{
    // Past the end whatever the size: two values give index 5, so the throw happens in library
    // code called from here.
    return values.at(values.size() + 3);
}

TEST(ThrowTrace, RecordsTheStackOfTheThrowPoint)
{
    try {
        vorelTestThrowingFunction();
        FAIL();
    } catch (const std::exception& error) {
        const QStringList stack = ThrowTrace::CurrentExceptionStack();
        ASSERT_FALSE(stack.isEmpty());
        EXPECT_TRUE(stack.first().contains("vorelTestThrowingFunction")) << stack.join('\n').toStdString();
        EXPECT_EQ(ThrowTrace::StackOf(error), stack);
    }
}

TEST(ThrowTrace, RecordsThrowsInsideTheStandardLibrary)
{
    try {
        vorelTestOutOfRange({1, 2});
        FAIL();
    } catch (const std::out_of_range&) {
        const QString stack = ThrowTrace::CurrentExceptionStack().join('\n');
        EXPECT_TRUE(stack.contains("vorelTestOutOfRange")) << stack.toStdString();
    }
}

TEST(ThrowTrace, NestedHandlersEachSeeTheirOwnException)
{
    try {
        vorelTestThrowingFunction();
    } catch (const std::exception& outer) {
        try {
            throw std::logic_error("inner");
        } catch (const std::logic_error& inner) {
            // The outer exception is still alive here, so the lookup has to go by the object and
            // not just return the first stack recorded.
            EXPECT_FALSE(ThrowTrace::StackOf(inner).first().contains("vorelTestThrowingFunction"));
        }
        EXPECT_TRUE(ThrowTrace::StackOf(outer).first().contains("vorelTestThrowingFunction"));
    }
    EXPECT_TRUE(ThrowTrace::CurrentExceptionStack().isEmpty()) << "no exception is being handled";
}
