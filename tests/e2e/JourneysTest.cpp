// A user's journeys through the installed program, from the first start to
// closing, against the simulated device and the fake service.
#include "Journey.h"

namespace e2e {
namespace {

// First start: the seed library is copied and opens under the library key,
// the disclaimer is shown once and answered with Return, a second start shows
// none.
TEST_F(Journey, FirstStartCopiesTheSeedAndShowsTheDisclaimerOnce)
{
    Program first(*this);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(waitFor([&] { return first.messageWindow().has_value(); }, kStart, "the disclaimer"));
    screenshot("disclaimer");
    keyInto(*first.messageWindow(), "Return");
    ASSERT_TRUE(waitFor([&] { return !first.messageWindow().has_value(); }, kStep, "the disclaimer to close"));
    EXPECT_EQ(prefs().value("DontShowDisclaimer"), "True");

    ASSERT_TRUE(waitFor([&] { return logHas("Database Version"); }, kStart, "the library check"));
    const auto seed = libraryPrograms(prefix() + "/share/kivVorel/kivVorel.sqlite");
    const auto copied = libraryPrograms();
    ASSERT_TRUE(seed.has_value() && !seed->isEmpty());
    ASSERT_TRUE(copied.has_value()) << "the library file opens under the library key";
    EXPECT_EQ(*copied, *seed);

    quitProgram(first);

    Program second(*this);
    ASSERT_TRUE(startProgram(second));
    EXPECT_FALSE(second.messageWindow().has_value()) << "the disclaimer comes only once";
    EXPECT_EQ(logCount("The library file could not be read and was moved to ", true), 0);
    quitProgram(second);
}

// The library's tiles are on the window after the first start.
TEST_F(Journey, FirstStartShowsTheLibraryTiles)
{
    GTEST_SKIP() << "not yet: the main window does not read the library onto its tile wall";
    writePrefs({{"DontShowDisclaimer", "True"}});
    Program program(*this);
    ASSERT_TRUE(startProgram(program));
    EXPECT_TRUE(waitForLog("Loading Database Data", kStart)) << "the library is read for the tiles";
    screenshot("library");
    quitProgram(program);
}

// Closing: "App Shutdown" is logged, the exit status is 0 and the
// single-instance lock is free again.
TEST_F(Journey, ClosingEndsCleanlyAndFreesTheLock)
{
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    EXPECT_FALSE(lockIsFree()) << "the running program holds the lock";
    quitProgram(program);
    EXPECT_TRUE(logHas("App Shutdown"));
    EXPECT_TRUE(lockIsFree());
}

// Closing stores the window's frame.
TEST_F(Journey, ClosingStoresTheFrame)
{
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    const QRect frame = program.mainWindow()->frame;
    quitProgram(program);
    const auto stored = prefs();
    EXPECT_EQ(stored.value("MainWinFrame"), "True");
    EXPECT_EQ(stored.value("w").toDouble(), frame.width());
    EXPECT_GT(stored.value("h").toDouble(), 0);
}

// Closing sends the user's favourites to the service once.
TEST_F(Journey, ClosingSendsTheFavouritesOnce)
{
    GTEST_SKIP() << "not yet: the seed library marks no favourite, and marking one needs the library's tiles "
                    "on the window";
    Program program(*this);
    ASSERT_TRUE(startReturning(program));
    quitProgram(program);
    EXPECT_EQ(fake.requests("add_favorites"), 1);
}

} // namespace
} // namespace e2e
