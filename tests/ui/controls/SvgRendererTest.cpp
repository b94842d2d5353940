/*
 * Tests the SVG renderer: how it starts, what it draws and when the Qt SVG library is loaded. Its
 * state is static and shared by the whole process, so the fixture resets it around each test. A
 * start is requested by Initialize or Render and completes in a later turn of the event loop, or
 * at once through CompleteStart; until then Render gives a null image. Whether a library is loaded
 * can be judged only in a fresh process, so the module tests run this same executable again as a
 * child, with one helper test selected.
 */
#include "ui/controls/DazurevoSVG.h"
#include "core/LocalizedStrings.h"
#include "core/UserNotice.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace {

// A black rectangle filling a viewBox of the given size.
QString box(int w, int h)
{
    // Each marker occurs twice. The first arg() replaces both %1 with the width and the second
    // both %2 with the height, so the rectangle covers its viewBox exactly.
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
    // Without the reset a test could find the renderer already started by the one before it.
    void SetUp() override { DazurevoSVG::ResetForTesting(); }
    void TearDown() override { DazurevoSVG::ResetForTesting(); }

    // Starts the renderer and runs the event loop until it is ready. A failed ASSERT in here
    // leaves this helper alone, not the calling test.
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
    // A further call without a callback neither restarts the start nor adds anything to the queue.
    DazurevoSVG::Initialize();
    DazurevoSVG::Initialize([&] { calls.push_back(2); });
    EXPECT_FALSE(DazurevoSVG::IsInitialized());
    EXPECT_TRUE(calls.empty());

    ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    // 3 comes before 2, although 2 was registered first: a call made from inside a running
    // callback does not wait behind those still queued.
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
    // Completes the start inside the call, without the event loop, which has not run in this test
    // so far.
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
    // Initialize was never called here, so becoming ready shows that the Render above requested
    // the start.
    ASSERT_TRUE(vtest::waitUntil([] { return DazurevoSVG::IsInitialized(); }));
    const QImage picture = DazurevoSVG::Render(box(10, 10), 10, 10);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(10, 10));
}

TEST_F(SvgRenderer, GivesNothingForUnusableRequests)
{
    // Readiness comes first, as otherwise the null images would come from the missing start and
    // not from the requests.
    becomeReady();
    struct Case {
        const char* what;
        QString svg;
        qint64 width;
        qint64 height;
    };
    // The viewBox must be four numbers parted by single spaces. The comma form is valid SVG but is
    // turned down here as well.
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
    // The scale is the smaller of 26 / 576 and 26 / 512, so the width decides: 512 × 26 / 576 =
    // 23.11 high, with (26 - 23.11) / 2 = 1.44 left free above and below.
    ASSERT_EQ(wide.size(), QSize(26, 26));
    ASSERT_TRUE(wide.hasAlphaChannel());
    EXPECT_EQ(alphaAt(wide, 13, 0), 0);
    EXPECT_GT(alphaAt(wide, 13, 1), 100); // 0.56 of the row covered
    // 0.56 of 255 is about 142, and the bounds of 100 and 180 leave room for differences in
    // antialiasing.
    EXPECT_LT(alphaAt(wide, 13, 1), 180);
    EXPECT_EQ(alphaAt(wide, 13, 2), 255);
    EXPECT_EQ(alphaAt(wide, 13, 23), 255);
    // The box ends at 24.56, so row 24 is partly covered, like row 1.
    EXPECT_GT(alphaAt(wide, 13, 24), 100);
    EXPECT_LT(alphaAt(wide, 13, 24), 180);
    EXPECT_EQ(alphaAt(wide, 13, 25), 0);
    EXPECT_EQ(alphaAt(wide, 0, 13), 255); // full width
    EXPECT_EQ(alphaAt(wide, 25, 13), 255);

    // 512 × 512 into 12 × 24: 12 × 12 from y 6.
    const QImage tall = DazurevoSVG::Render(box(512, 512), 12, 24);
    // The width limits the scale again, and the 12 spare rows are split evenly: rows 6 to 17 are
    // filled, with no partial rows.
    ASSERT_EQ(tall.size(), QSize(12, 24));
    for (int y = 0; y < 24; ++y)
        EXPECT_EQ(alphaAt(tall, 6, y), y >= 6 && y < 18 ? 255 : 0) << "row " << y;
}

// Qt SVG is a module loaded with the first picture drawn, not with the
// program. The helpers below are such a program's run, each in a process of
// its own: this test process has drawn pictures already.
bool qtSvgLoaded()
{
    // RTLD_NOLOAD gives a handle only if the library is in the process already, so asking does not
    // load it. A handle obtained this way still counts as a reference and has to be closed.
    void* handle = dlopen("libQt6Svg.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// The DISABLED_ prefix keeps this out of ordinary runs, where earlier drawing would spoil it.
// runHelper starts it in a process of its own.
TEST(SvgModuleHelper, DISABLED_LoadsQtSvgWithTheFirstPicture)
{
    // (This program's test environment has started the renderer already.)
    ASSERT_FALSE(qtSvgLoaded()) << "loaded with the program or the renderer's start";
    DazurevoSVG::Initialize();
    DazurevoSVG::CompleteStart();
    ASSERT_TRUE(DazurevoSVG::IsInitialized());
    // Text that is not SVG is refused before the library is needed, as the next check shows.
    ASSERT_TRUE(DazurevoSVG::Render(QStringLiteral("no picture"), 4, 4).isNull());
    ASSERT_FALSE(qtSvgLoaded()) << "loaded before a picture was drawn";
    const QImage picture = DazurevoSVG::Render(box(4, 4), 4, 4);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(alphaAt(picture, 2, 2), 255);
    EXPECT_TRUE(qtSvgLoaded());
}

TEST(SvgModuleHelper, DISABLED_WithoutTheModuleDrawsNothingAndWarnsOnce)
{
    vtest::LogCapture log;
    UserNotice::Reset();
    QStringList shown;
    // Title and text are appended as two entries, so a size of 2 below means a single notice.
    UserNotice::SetPresenter([&](const QString& title, const QString& text) { shown << title << text; });
    DazurevoSVG::Initialize();
    DazurevoSVG::CompleteStart();
    EXPECT_TRUE(DazurevoSVG::Render(box(4, 4), 4, 4).isNull());
    // A second picture of another size makes the renderer face the missing module again, without a
    // second warning.
    EXPECT_TRUE(DazurevoSVG::Render(box(8, 8), 8, 8).isNull());
    EXPECT_FALSE(qtSvgLoaded());
    EXPECT_EQ(log.count(QStringLiteral("libVorelSvg.so was not found"), QVLog::Warning), 1);
    // The user is told too, once, with the reason.
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_EQ(shown[0], LocalizedStrings::ktit_PicturesUnavailable(QString()));
    EXPECT_TRUE(shown[1].startsWith("The picture module could not be loaded (libVorelSvg.so was not found"))
        << shown[1].toStdString();
    // The presenter refers to the local list, so it is taken out before the list goes.
    UserNotice::SetPresenter({});
}

// Runs one helper, from `program`; its failures in the message.
void runHelper(const QString& program, const QString& name)
{
    // Both output streams are read as one, so that a failure message holds what the child wrote to
    // either.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, {"--gtest_also_run_disabled_tests", "--gtest_filter=SvgModuleHelper." + name});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray output = child.readAll();
    // The exit code is not enough: a filter that matches no test also ends with 0. The summary
    // line proves that the one helper really ran.
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                output.contains("[  PASSED  ] 1 test"))
        << output.toStdString();
}

TEST(SvgModule, LoadsWithTheFirstPictureDrawn)
{
    runHelper(QCoreApplication::applicationFilePath(), "DISABLED_LoadsQtSvgWithTheFirstPicture");
}

TEST(SvgModule, AProgramWithoutItDrawsNoPicturesAndSaysSoOnce)
{
    // A copy of this program in a tree of its own, where no lib/ holds the
    // module (a hard link on the build's file system; a copy otherwise).
    QTemporaryDir tree(QCoreApplication::applicationDirPath() + "/../svg-module-test-XXXXXX");
    ASSERT_TRUE(tree.isValid());
    ASSERT_TRUE(QDir(tree.path()).mkpath("bin"));
    // Keeps the bin/ level and the file name, so that places looked up relative to the program lie
    // inside the new tree.
    const QString program = tree.filePath("bin/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // A hard link gives the program a path of its own, whereas a symbolic link would be resolved
    // back to the original location. Linking fails across file systems, and then the file is
    // copied.
    if (::link(QFile::encodeName(QCoreApplication::applicationFilePath()).constData(),
               QFile::encodeName(program).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
    }
    runHelper(program, "DISABLED_WithoutTheModuleDrawsNothingAndWarnsOnce");
}

} // namespace
