#include "ui/controls/DazurevoSVG.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A black rectangle filling a viewBox of the given size.
QString box(int w, int h)
{
    return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %1 %2">)"
                          R"(<rect x="0" y="0" width="%1" height="%2"/></svg>)")
        .arg(w)
        .arg(h);
}

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

class SvgRenderer : public ::testing::Test {
protected:
    void SetUp() override { DazurevoSVG::ResetForTesting(); }
    void TearDown() override { DazurevoSVG::ResetForTesting(); }

    static void becomeReady()
    {
        DazurevoSVG::Initialize();
        ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    }
};

TEST_F(SvgRenderer, QueuedCallbacksRunOnceInOrderWhenReadyAndLaterOnesAtOnce)
{
    std::vector<int> calls;
    DazurevoSVG::Initialize([&] {
        calls.push_back(1);
        // Queued while the queue runs: runs in the same pass.
        DazurevoSVG::Initialize([&] { calls.push_back(3); });
    });
    DazurevoSVG::Initialize();
    DazurevoSVG::Initialize([&] { calls.push_back(2); });
    EXPECT_FALSE(DazurevoSVG::IsInitialized());
    EXPECT_TRUE(calls.empty());

    ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 2}));

    QCoreApplication::processEvents();
    DazurevoSVG::Initialize([&] { calls.push_back(4); });
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 2, 4})); // before Initialize returned, and no repeats
}

TEST_F(SvgRenderer, CompleteStartRunsTheQueuedCallbacksNowAndOnlyOnce)
{
    std::vector<int> calls;
    DazurevoSVG::CompleteStart(); // not started: stays so
    EXPECT_FALSE(DazurevoSVG::IsInitialized());

    DazurevoSVG::Initialize([&] { calls.push_back(1); });
    DazurevoSVG::Initialize([&] { calls.push_back(2); });
    DazurevoSVG::CompleteStart();
    EXPECT_TRUE(DazurevoSVG::IsInitialized());
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_FALSE(DazurevoSVG::Render(box(4, 4), 4, 4).isNull());

    // The notice's own turn comes and goes without running them again.
    QCoreApplication::processEvents();
    DazurevoSVG::CompleteStart();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST_F(SvgRenderer, RenderStartsTheRendererButGivesNothingUntilItIsReady)
{
    EXPECT_TRUE(DazurevoSVG::Render(box(10, 10), 10, 10).isNull());
    EXPECT_FALSE(DazurevoSVG::IsInitialized());
    ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    const QImage picture = DazurevoSVG::Render(box(10, 10), 10, 10);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(10, 10));
}

TEST_F(SvgRenderer, GivesNothingForUnusableRequests)
{
    becomeReady();
    struct Case {
        const char* what;
        QString svg;
        qint64 width;
        qint64 height;
    };
    const Case cases[] = {
        {"empty text", QString(), 10, 10},
        {"width 0", box(10, 10), 0, 10},
        {"height -5", box(10, 10), 10, -5},
        {"larger than a picture can be", box(10, 10), 40000, 10},
        {"no viewBox", QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="5" height="5"/></svg>)"),
         10, 10},
        {"viewBox of three items", QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10"/>)"), 10,
         10},
        {"viewBox not split by single spaces",
         QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0,0,10,10"/>)"), 10, 10},
        {"not SVG at all", QStringLiteral("hello"), 10, 10},
        {"broken markup", QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 9 9"><rect)"), 10,
         10},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(DazurevoSVG::Render(c.svg, c.width, c.height).isNull()) << c.what;
}

TEST_F(SvgRenderer, DrawsTheViewBoxAtTheLargestFittingSizeCentredOnATransparentPicture)
{
    becomeReady();

    // 576 × 512 into 26 × 26: 26 wide, 23.1 high, 1.44 from the top.
    const QImage wide = DazurevoSVG::Render(box(576, 512), 26, 26);
    ASSERT_EQ(wide.size(), QSize(26, 26));
    ASSERT_TRUE(wide.hasAlphaChannel());
    EXPECT_EQ(alphaAt(wide, 13, 0), 0);
    EXPECT_GT(alphaAt(wide, 13, 1), 100); // 0.56 of the row covered
    EXPECT_LT(alphaAt(wide, 13, 1), 180);
    EXPECT_EQ(alphaAt(wide, 13, 2), 255);
    EXPECT_EQ(alphaAt(wide, 13, 23), 255);
    EXPECT_GT(alphaAt(wide, 13, 24), 100);
    EXPECT_LT(alphaAt(wide, 13, 24), 180);
    EXPECT_EQ(alphaAt(wide, 13, 25), 0);
    EXPECT_EQ(alphaAt(wide, 0, 13), 255); // full width
    EXPECT_EQ(alphaAt(wide, 25, 13), 255);

    // 512 × 512 into 12 × 24: 12 × 12 from y 6.
    const QImage tall = DazurevoSVG::Render(box(512, 512), 12, 24);
    ASSERT_EQ(tall.size(), QSize(12, 24));
    for (int y = 0; y < 24; ++y)
        EXPECT_EQ(alphaAt(tall, 6, y), y >= 6 && y < 18 ? 255 : 0) << "row " << y;
}

} // namespace
