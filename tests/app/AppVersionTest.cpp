/*
 * Pins the texts and the channel that AppVersionData derives from four numbers and a stage, for
 * the running build and for hand-made values.
 */
#include "appbase/AppVersion.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

TEST(AppVersion, ThisBuildIsOnePointThreePointOneFinal)
{
    const AppVersionData& v = AppVersionData::current();
    EXPECT_EQ(v.VersionString(), "1.3.1 (255)");
    EXPECT_EQ(v.ShortVersion(), "1.3.1");
    EXPECT_EQ(v.FullVersion(), "1.3.1.255");
    EXPECT_EQ(v.LibraryChannel(), "Live");
}

TEST(AppVersion, VersionTextFollowsStageAndNumbers)
{
    // At stage 3 the fourth number stands in brackets and is left out at 0; at stages 0 to 2 it
    // follows d, a or b, even at 0, as in 1.3.1b0.
    struct Case {
        int major, minor, bug, nonRelease, stage;
        const char* text;
        const char* channel;
    } cases[] = {
        {1, 3, 1, 255, 3, "1.3.1 (255)", "Live"}, {1, 3, 0, 255, 3, "1.3 (255)", "Live"},
        {1, 3, 1, 0, 3, "1.3.1", "Live"},         {1, 3, 1, 7, 0, "1.3.1d7", "Beta"},
        {2, 0, 0, 12, 1, "2.0a12", "Beta"},       {1, 3, 1, 0, 2, "1.3.1b0", "Beta"},
    };
    for (const Case& c : cases) {
        AppVersionData v{c.major, c.minor, c.bug, c.nonRelease, c.stage};
        EXPECT_EQ(v.VersionString(), QString::fromLatin1(c.text));
        EXPECT_EQ(v.LibraryChannel(), QString::fromLatin1(c.channel));
    }
}

TEST(AppVersion, AboutTextsAlwaysCarryTheThirdNumber)
{
    // The same values give 1.3 (255) in VersionString(), which drops a third number of 0.
    AppVersionData v{1, 3, 0, 255, 3};
    EXPECT_EQ(v.ShortVersion(), "1.3.0");
    EXPECT_EQ(v.FullVersion(), "1.3.0.255");
}
