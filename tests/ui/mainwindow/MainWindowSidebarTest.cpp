// The sidebar of the real main window offscreen: its painting in both
// appearances at ratio 1 and 2, its hit test and the actions of its buttons.
#include "MainWindowTestSupport.h"

#include "core/AppProperties.h"
#include "appbase/AppVersion.h"
#include "platform/Appearance.h"
#include "core/DazurevoSettings.h"
#include "ui/controls/DazurevoSVG.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/mainwindow/HiDPIPicture.h"
#include "core/LocalizedStrings.h"
#include "ui/library/InfoControl.h"
#include "ui/library/DazurevoWall.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VirtualPagePanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "appbase/NamedPictures.h"
#include "PaintedTexts.h"
#include "QtPrinters.h"
#include "ui/controls/RoundButton.h"
#include "Screenshot.h"
#include "ui/windows/SmallWindowHost.h"
#include "ui/windows/VorelPopover.h"
#include "WaitUntil.h"
#include "core/ResourcePaths.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

using vtest::MainWindowFixture;

class SidebarTest : public ::testing::Test, public MainWindowFixture {
protected:
    MainWindow& openRendered()
    {
        MainWindow& w = open();
        // The library's build repaints the window when it ends, and so does
        // the wall's deferred layout after it: a test that counts paints
        // starts after both.
        EXPECT_TRUE(vtest::waitUntil([&] {
            const MainWindowTestSeam seam(w);
            return seam.IconsRendered() && seam.LibraryBuilt() && w.Controls().ProgramWall->updatesEnabled();
        }));
        return w;
    }
    void TearDown() override { Appearance::setOverride(std::nullopt); }
};

QColor mix(QColor a, QColor b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The position of a point along a gradient from (0, 0) to end, clamped.
double along(QPointF p, QPointF end)
{
    const double t = (p.x() * end.x() + p.y() * end.y()) / (end.x() * end.x() + end.y() * end.y());
    return std::clamp(t, 0.0, 1.0);
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 6)
{
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

bool isGold(QColor c)
{
    return c.red() > 180 && c.green() > 130 && c.blue() < 90;
}

// Whether a rectangle (logical points) of the picture holds a pixel of a kind.
bool holds(const QImage& image, QRectF area, const std::function<bool(QColor)>& kind)
{
    const qreal r = image.devicePixelRatio();
    for (int y = int(area.top() * r); y < int(area.bottom() * r); ++y)
        for (int x = int(area.left() * r); x < int(area.right() * r); ++x)
            if (kind(image.pixelColor(x, y)))
                return true;
    return false;
}

bool holdsGold(const QImage& image, QRectF area)
{
    return holds(image, area, isGold);
}

QRectF captionBox(int row)
{
    return QRectF(15, 128 + 60 * row, 95, 14);
}
QRectF iconBox(int row)
{
    return QRectF(49, 100 + 60 * row, 27, 27);
}

TEST_F(SidebarTest, PaintsBandContentPanesAndTheSelectedRowInBothAppearancesAndRatios)
{
    MainWindow& w = openRendered();
    DesktopCanvas& canvas = *w.Controls().BackgroundCanvas;
    const double H = w.Controls().Content->height();
    const QPointF band(110, H - 12);
    const QPointF content(140, 285); // left of the heading, below the quick-pack panel
    const QPointF pane(540, 625); // the device pane, left of its Delete button

    for (const vtest::Shot& shot : vtest::renderShots(canvas, "mainwindow-sidebar")) {
        SCOPED_TRACE(std::string(shot.dark ? "dark@" : "light@") + std::to_string(int(shot.ratio)));
        const QImage& img = shot.image;
        const QColor bandStart = shot.dark ? QColor(0x23174D) : QColor(0x8771E2);
        const QColor bandEnd = shot.dark ? QColor(0x3F1339) : QColor(0xD764D4);
        EXPECT_TRUE(near(vtest::probe(img, {4, 4}), bandStart));
        EXPECT_TRUE(near(vtest::probe(img, band), mix(bandStart, bandEnd, along(band, {160, H}))));
        const QColor canvasColour = shot.dark ? QColor(0x0D0D1A)
                                              : mix(QColor(0xE5C9F1), QColor(0xB6C6F5),
                                                    along(content, {double(canvas.width()), double(canvas.height())}));
        EXPECT_TRUE(near(vtest::probe(img, content), canvasColour));
        EXPECT_TRUE(near(vtest::probe(img, pane), shot.dark ? QColor(0x181819) : QColor(0xD4D4FF)));

        // Home is selected at start: its caption and icon are gold, the
        // other rows' are not.
        EXPECT_TRUE(holdsGold(img, captionBox(0)));
        EXPECT_TRUE(holdsGold(img, iconBox(0)));
        EXPECT_FALSE(holdsGold(img, captionBox(3)));
        EXPECT_FALSE(holdsGold(img, iconBox(3)));
    }
}

// The first frame copies the background layer painted on a thread while the
// window was shown, and that layer is the one this thread paints for it.
TEST_F(SidebarTest, TheFirstFrameCopiesTheLayerPaintedAheadAsThisThreadPaintsIt)
{
    MainWindow& w = openRendered();
    ASSERT_FALSE(Appearance::isDark());
    DesktopCanvas& canvas = *w.Controls().BackgroundCanvas;
    EXPECT_TRUE(MainWindowTestSeam(w).LayerPaintedAhead());
    const QImage ahead = vtest::renderWidget(canvas, false, 1);
    EXPECT_TRUE(MainWindowTestSeam(w).LayerPaintedAhead());
    // Another appearance and back: the layer is painted again, here.
    vtest::renderWidget(canvas, true, 1);
    const QImage here = vtest::renderWidget(canvas, false, 1);
    EXPECT_FALSE(MainWindowTestSeam(w).LayerPaintedAhead());
    EXPECT_EQ(ahead, here);
}

// Pictures read before the window is made, as the application reads them
// from its start, are what its first frame's layer is painted from; read
// for the other appearance, they are left alone and that frame paints its
// layer here, from its own.
TEST_F(SidebarTest, TheFirstFrameTakesPicturesReadAheadOnlyForItsOwnAppearance)
{
    for (const bool readDark : {false, true}) {
        SCOPED_TRACE(readDark ? "read for the dark appearance" : "read for the light appearance");
        Appearance::setOverride(readDark);
        std::shared_ptr<FirstFramePictures> ahead = ReadFirstFramePicturesAhead();
        Appearance::setOverride(false);
        configure = [ahead](MainWindowServices& services) { services.PicturesAhead = ahead; };
        MainWindow& w = openRendered();
        DesktopCanvas& canvas = *w.Controls().BackgroundCanvas;
        EXPECT_EQ(MainWindowTestSeam(w).LayerPaintedAhead(), !readDark);
        const QImage first = vtest::renderWidget(canvas, false, 1);
        vtest::renderWidget(canvas, true, 1);
        const QImage here = vtest::renderWidget(canvas, false, 1);
        EXPECT_FALSE(MainWindowTestSeam(w).LayerPaintedAhead());
        EXPECT_EQ(first, here);
        close();
    }
}

TEST_F(SidebarTest, SelectionAndPageDecideWhatIsPainted)
{
    MainWindow& w = openRendered();
    DesktopCanvas& canvas = *w.Controls().BackgroundCanvas;

    // The Language row shows its gold picture with a caption of the normal colour.
    MainWindowTestSeam(w).SetSelectedMenuButton(8);
    QImage img = vtest::renderWidget(canvas, false, 2);
    EXPECT_TRUE(holdsGold(img, iconBox(8)));
    EXPECT_FALSE(holdsGold(img, captionBox(8)));
    EXPECT_FALSE(holdsGold(img, captionBox(0)));

    // Outside 0 to 8 no row is selected.
    for (qint64 none : {-1, 9}) {
        MainWindowTestSeam(w).SetSelectedMenuButton(none);
        img = vtest::renderWidget(canvas, true, 1);
        for (int row = 0; row < 9; ++row)
            EXPECT_FALSE(holdsGold(img, iconBox(row)) || holdsGold(img, captionBox(row))) << none << " row " << row;
    }

    // On the web page neither the ribbon nor the panes are painted: the
    // content background shows where the device pane was.
    MainWindowTestSeam(w).SetSelectedMenuButton(0);
    clock.advance(std::chrono::milliseconds(0)); // the page panel registers its pages
    QCoreApplication::processEvents();
    w.Controls().VPagePanel->SetPanelIndex(1);
    MainWindowTestSeam(w).Viewer()->hide(); // the page itself is not under test
    for (const bool dark : {false, true}) {
        img = vtest::renderWidget(canvas, dark, 2);
        vtest::saveShot(img, QStringLiteral("mainwindow-sidebar-webpage-%1").arg(dark ? "dark" : "light"));
        const QPointF pane(540, 625); // the device pane, left of its Delete button
        const QColor expected = dark ? QColor(0x0D0D1A)
                                     : mix(QColor(0xE5C9F1), QColor(0xB6C6F5),
                                           along(pane, {double(canvas.width()), double(canvas.height())}));
        EXPECT_TRUE(near(vtest::probe(img, pane), expected)) << dark;
        EXPECT_TRUE(near(vtest::probe(img, {500, 100}), expected == QColor(0x0D0D1A) ? expected
                                                          : mix(QColor(0xE5C9F1), QColor(0xB6C6F5),
                                                                along({500, 100}, {double(canvas.width()),
                                                                                   double(canvas.height())}))))
            << "no ribbon";
    }
}

// A damaged install: pictures that do not decode and a translation table
// that does not parse. The sidebar paints in full without the logo and the
// ribbon, the captions fall back to English, the damage is logged once and
// no repaint is reported as a failure (the canvas repaints at every pointer
// movement over the band); the library page still loads.
TEST_F(SidebarTest, ADamagedInstallPaintsTheWholeSidebarAndReportsNoFailure)
{
    const QString built = ResourcePaths::Root();
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    const QDir root(resources.path());
    ASSERT_TRUE(root.mkpath("pictures") && root.mkpath("strings"));
    ASSERT_TRUE(QFile::copy(built + "/kivVorel.sqlite", root.filePath("kivVorel.sqlite")));
    for (const char* name : {"VorelLogoWhite", "VorelLogoColor", "Ribbon", "DarkModeRibbon"}) {
        QFile picture(root.filePath(QStringLiteral("pictures/%1.png").arg(name)));
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
        picture.write("\x89PNG\r\n\x1a\n cut off in the middle of its first chunk");
    }
    QFile table(root.filePath("strings/de_DE.json"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("{\"LocalizedStrings.kcap_home\": \"Startseite\", \"LocalizedStrings.kcap_kivQu");
    table.close();

    const QByteArray before = qgetenv("VOREL_RESOURCE_DIR");
    const auto restore = qScopeGuard([&] {
        if (before.isNull())
            qunsetenv("VOREL_RESOURCE_DIR");
        else
            qputenv("VOREL_RESOURCE_DIR", before);
        LocalizedStrings::Reload();
    });
    qputenv("VOREL_RESOURCE_DIR", resources.path().toLocal8Bit());
    LocalizedStrings::Reload();
    AppProperties::SetUserLocale("de_DE");

    MainWindow& w = openRendered();
    DesktopCanvas& canvas = *w.Controls().BackgroundCanvas;
    EXPECT_TRUE(vtest::waitUntil([&] { return logs.contains("Translation table cannot be read", QVLog::Warning); }));
    logs.clear();

    // Where the ribbon would be: the content background's own colour. The
    // logo, once read, is kept for the run; read first here, it is missing.
    const bool noLogo = VorelLogoWhite().isNull();
    const QPointF ribbon(800, 185); // right of the quick pack, below its button
    for (const vtest::Shot& shot : vtest::renderShots(canvas, "mainwindow-sidebar-damaged-install")) {
        SCOPED_TRACE(std::string(shot.dark ? "dark@" : "light@") + std::to_string(int(shot.ratio)));
        const QImage& img = shot.image;
        const QColor canvasColour = shot.dark ? QColor(0x0D0D1A)
                                              : mix(QColor(0xE5C9F1), QColor(0xB6C6F5),
                                                    along(ribbon, {double(canvas.width()), double(canvas.height())}));
        EXPECT_TRUE(near(vtest::probe(img, ribbon), canvasColour));
        if (noLogo) {
            // The logo's frame shows the band's gradient alone.
            const QColor bandStart = shot.dark ? QColor(0x23174D) : QColor(0x8771E2);
            const QColor bandEnd = shot.dark ? QColor(0x3F1339) : QColor(0xD764D4);
            int inked = 0;
            for (double y = 40; y < 76; y += 3)
                for (double x = 26; x < 101; x += 3)
                    inked += !near(vtest::probe(img, {x, y}),
                                   mix(bandStart, bandEnd, along({x, y}, {160, double(w.Controls().Content->height())})));
            EXPECT_EQ(inked, 0);
        }
        // Every row keeps its icon; Home's is gold.
        EXPECT_TRUE(holdsGold(img, iconBox(0)));
        for (int row = 1; row < 9; ++row)
            EXPECT_TRUE(holds(img, iconBox(row), [&](QColor c) {
                return bool(near(c, shot.dark ? QColor(0xE6E6E6) : QColor(Qt::white), 24));
            })) << row;
    }

    // Nine captions, in English, and the version.
    const QStringList texts = vtest::paintedTexts([&](QPainter& g) { w.BackgroundCanvas_Paint(&canvas, g); },
                                                  canvas.size());
    EXPECT_EQ(texts.join(" | "), (QStringList{"Home", LocalizedStrings::kcap_kivQuenta("en_US"), "Video Guide", "FAQ",
                                              "Software Update", "Suggestions", "Email", "Forum", "Language",
                                              AppVersionData::current().VersionString()})
                                     .join(" | "));
    for (const QVLog& entry : logs.entries())
        EXPECT_NE(entry.Level, QVLog::Failure) << entry.TextValue.toStdString();
    EXPECT_FALSE(w.Controls().PackPanel1->AllPrograms().isEmpty()) << "the seed library's quick pack";
    EXPECT_EQ(unhandled, 0);
}

// Until the icon renderer is ready (it answers one event-loop turn after it
// starts), and for every picture it could not make, a row has no picture:
// it shows its caption alone, exactly where the caption stands beside the
// icon, and nothing is reported.
TEST_F(SidebarTest, ARowWithoutItsPictureShowsItsCaptionAloneInItsPlace)
{
    DazurevoSVG::ResetForTesting(); // as at the start of a run
    MainWindow& w = build();
    ASSERT_FALSE(MainWindowTestSeam(w).IconsRendered());
    DesktopCanvas& canvas = *w.Controls().BackgroundCanvas;
    Appearance::setOverride(false);
    const auto paint = [&] {
        QImage image(canvas.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        canvas.render(&image);
        return image;
    };
    const auto dense = [](QRectF area) { return QRectF(area.topLeft() * 2, area.size() * 2).toRect(); };
    const auto ink = [](QColor c) { return isGold(c) || bool(near(c, Qt::white, 24)); };

    const QImage bare = paint();
    vtest::saveShot(bare, "mainwindow-sidebar-captions-only");
    ASSERT_FALSE(MainWindowTestSeam(w).IconsRendered());
    ASSERT_TRUE(vtest::waitUntil([&] { return MainWindowTestSeam(w).IconsRendered(); }));
    const QImage drawn = paint();
    for (int row = 0; row < 9; ++row) {
        EXPECT_TRUE(holds(bare, captionBox(row), ink)) << row;
        EXPECT_TRUE(bare.copy(dense(captionBox(row))) == drawn.copy(dense(captionBox(row)))) << row;
        EXPECT_FALSE(holds(bare, iconBox(row), ink)) << row;
        EXPECT_TRUE(holds(drawn, iconBox(row), ink)) << row;
    }
    EXPECT_FALSE(logs.contains("MainWindow.BackgroundCanvas.Paint"));
    EXPECT_EQ(unhandled, 0);
}

TEST_F(SidebarTest, IconsHaveThreeDensitiesAndTheOneOfTheRatioIsDrawn)
{
    MainWindow& w = openRendered();
    const HiDPIPicture& home = MainWindowTestSeam(w).HomeIcon();
    EXPECT_EQ(home.size(), QSizeF(26, 26));
    EXPECT_EQ(home.forRatio(1).size(), QSize(26, 26));
    EXPECT_EQ(home.forRatio(1.5).size(), QSize(52, 52));
    EXPECT_EQ(home.forRatio(2).size(), QSize(52, 52));
    EXPECT_EQ(home.forRatio(3).size(), QSize(78, 78));
    EXPECT_EQ(home.forRatio(4).size(), QSize(78, 78));

    // Drawn at ratio 2 the picture is its dense form pixel for pixel.
    QImage sharp(52, 52, QImage::Format_ARGB32_Premultiplied);
    sharp.setDevicePixelRatio(2);
    sharp.fill(Qt::transparent);
    {
        QPainter g(&sharp);
        home.draw(g, {0, 0});
    }
    EXPECT_EQ(sharp.convertToFormat(QImage::Format_ARGB32), home.forRatio(2).convertToFormat(QImage::Format_ARGB32));
}

TEST(HiDPIPicture, DenserFormsAreMadeOnceWhenADeviceOfTheirDensityFirstAsks)
{
    QList<int> made;
    QImage one(26, 26, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::red);
    const HiDPIPicture picture(QSizeF(26, 26), one, [&](int density) {
        made << density;
        return density == 3 ? QImage() : QImage(26 * density, 26 * density, QImage::Format_ARGB32_Premultiplied);
    });
    EXPECT_EQ(picture.forRatio(1).size(), QSize(26, 26));
    EXPECT_TRUE(made.isEmpty()) << "nothing denser is made for a plain display";
    EXPECT_EQ(picture.forRatio(2).size(), QSize(52, 52));
    EXPECT_EQ(picture.forRatio(1.5).size(), QSize(52, 52));
    EXPECT_EQ(made, QList<int>{2});
    EXPECT_EQ(picture.forRatio(3).size(), QSize(52, 52)) << "a form that fails is replaced by the densest made";
    EXPECT_EQ(picture.forRatio(3).size(), QSize(52, 52));
    EXPECT_EQ(made, (QList<int>{2, 3}));
}

// ---------------------------------------------------------------- hit test

TEST_F(SidebarTest, HitTestTable)
{
    const struct {
        int x, y;
        qint64 button;
    } cases[] = {
        {10, 40, -1},  {115, 40, -1}, {11, 40, 0},   {11, 75, 0},  {11, 76, -1},  {11, 94, -1},  {11, 95, 1},
        {114, 145, 1}, {60, 146, -1}, {60, 160, 2},  {60, 580, 9}, {60, 635, 9},  {60, 639, -1}, {60, 640, 10},
        {11, 699, 10}, {11, 700, -1}, {60, 39, -1},  {60, 279, -1}, {60, 280, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::SidebarButtonAt(c.x, c.y), c.button) << c.x << "," << c.y;
}

// Counts the canvas's paint events.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

TEST_F(SidebarTest, PointerMovesSetTheButtonAndRepaintOnlyInsideTheColumn)
{
    MainWindow& w = openRendered();
    DesktopCanvas* canvas = w.Controls().BackgroundCanvas;
    PaintCounter counter;
    canvas->installEventFilter(&counter);
    const auto moveTo = [&](int x, int y) {
        QCoreApplication::processEvents();
        counter.paints = 0;
        w.BackgroundCanvas_MouseMove(canvas, x, y);
        QCoreApplication::processEvents();
        return counter.paints;
    };
    EXPECT_EQ(moveTo(11, 40), 1);
    EXPECT_EQ(w.SelectedIcon(), 0);
    EXPECT_EQ(moveTo(11, 40), 1) << "every movement in the column repaints";
    EXPECT_EQ(moveTo(11, 76), 1);
    EXPECT_EQ(w.SelectedIcon(), -1);
    EXPECT_EQ(moveTo(115, 100), 0);
    EXPECT_EQ(w.SelectedIcon(), -1);
    EXPECT_EQ(moveTo(60, 699), 1);
    EXPECT_EQ(w.SelectedIcon(), 10);
    canvas->removeEventFilter(&counter);
}

TEST_F(SidebarTest, PressAndReleaseWithRealMouseEvents)
{
    MainWindow& w = openRendered();
    DesktopCanvas* canvas = w.Controls().BackgroundCanvas;
    ASSERT_EQ(w.Controls().VPagePanel->PanelIndex(), 0);

    // A press before any movement acts on the logo: nothing changes.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(w.SelectedMenuButton(), 0);

    // Pressed on FAQ, dragged away, released elsewhere: FAQ is pressed.
    QTest::mouseMove(canvas, QPoint(60, 300));
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(60, 300));
    QTest::mouseMove(canvas, QPoint(60, 150)); // held: no change of button
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(400, 150));
    EXPECT_EQ(w.SelectedMenuButton(), 3);
    EXPECT_EQ(viewerLoads, QStringList{MainWindow::WebPageURL(4)});

    // A press on a gap is claimed and does nothing; outside the column it is
    // not claimed.
    EXPECT_TRUE(w.BackgroundCanvas_MouseDown(canvas, 60, 150));
    EXPECT_FALSE(w.BackgroundCanvas_MouseDown(canvas, 10, 150));
    QTest::mouseMove(canvas, QPoint(60, 150));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(60, 150));
    EXPECT_EQ(w.SelectedMenuButton(), 3);

    // After the pointer left the canvas a press does nothing.
    w.BackgroundCanvas_MouseExit(canvas);
    w.BackgroundCanvas_MouseUp(canvas, 60, 120);
    EXPECT_EQ(w.SelectedMenuButton(), 3);
    EXPECT_EQ(viewerLoads.size(), 1);
}

// ---------------------------------------------------------------- actions

// Presses a button through a movement onto it and a click.
void press(MainWindow& w, qint64 button, Qt::MouseButton mouse = Qt::LeftButton)
{
    const int y = button == 0 ? 60 : 100 + 60 * int(button - 1) + 10;
    ASSERT_EQ(MainWindow::SidebarButtonAt(60, y), button);
    // Two steps: a move to where the pointer is already reports nothing.
    QTest::mouseMove(w.Controls().BackgroundCanvas, QPoint(61, y));
    QTest::mouseMove(w.Controls().BackgroundCanvas, QPoint(60, y));
    QTest::mouseClick(w.Controls().BackgroundCanvas, mouse, {}, QPoint(60, y));
}

TEST_F(SidebarTest, WebPagesOpenInTheViewOrTheSystemBrowser)
{
    MainWindow& w = openRendered();
    DazurevoSettings& prefs = AppProperties::Prefs();
    ASSERT_FALSE(prefs.HasKey("UseSystemBrowser"));

    for (const qint64 button : {2, 3, 4, 6, 7, 8}) {
        w.Controls().VPagePanel->SetPanelIndex(0);
        viewerLoads.clear();
        press(w, button);
        EXPECT_EQ(viewerLoads, QStringList{MainWindow::WebPageURL(button)}) << button;
        EXPECT_TRUE(MainWindow::WebPageURL(button).startsWith("https://")) << button;
        EXPECT_EQ(w.Controls().VPagePanel->PanelIndex(), 1);
        EXPECT_EQ(w.SelectedMenuButton(), button - 1);
    }
    EXPECT_EQ(prefs.GetValue("UseSystemBrowser").toString(), "False") << "stored when missing";
    EXPECT_TRUE(opened.isEmpty());

    // With the system browser the page panel stays as it is.
    prefs.SetValue("UseSystemBrowser", "True");
    press(w, 1);
    viewerLoads.clear();
    press(w, 7);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(MainWindow::WebPageURL(7))});
    EXPECT_TRUE(viewerLoads.isEmpty());
    EXPECT_EQ(w.Controls().VPagePanel->PanelIndex(), 0);
    EXPECT_EQ(w.SelectedMenuButton(), 6);
}

// Counts the update checks the client starts (each tells the link whether
// to inform).
struct UpdateLink : UpdateCheckLink {
    int checks = 0;
    QString UpdaterRSAKey() override { return {}; }
    QString UpdateruserName() override { return "u"; }
    QString UpdaterPW() override { return "p"; }
    void SetInformOnUpdateResult(bool) override { ++checks; }
    void SetServerPublicRSAKey(const QString&) override {}
    void SetUpdateURL(const QString&) override {}
    void SetUserName(const QString&) override {}
    void SetPassword(const QString&) override {}
    QString UpdateURL() override { return "https://127.0.0.1:1/update.json"; }
    void HandleCurlFinished(CurlServerComm&, const std::shared_ptr<CurlServerTransfer>&, int, int) override {}
};

TEST_F(SidebarTest, UpdateButtonPlainAltAndRightClick)
{
    MainWindow& w = openRendered();
    auto link = std::make_shared<UpdateLink>();
    w.Controls().QuentaAPI->SetUpdateCheckLink(link);
    w.Controls().QuentaAPI->UpdateInformationURL = "https://127.0.0.1:1/update.json";

    const struct {
        const char* name;
        Qt::KeyboardModifiers keys;
        Qt::MouseButton mouse;
        int checks;
        bool checkForAll;
    } cases[] = {
        {"plain", Qt::NoModifier, Qt::LeftButton, 1, false},
        {"alt", Qt::AltModifier, Qt::LeftButton, 0, true},
        {"right-click", Qt::NoModifier, Qt::RightButton, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link->checks = 0;
        informs.clear();
        w.Service()->SetOfflineMode(true);
        w.Service()->SetCheckForAll(false);
        modifiers = c.keys;
        press(w, 5, c.mouse);
        EXPECT_EQ(link->checks, c.checks);
        EXPECT_EQ(w.Service()->CheckForAllRequested(), c.checkForAll);
        EXPECT_FALSE(w.Service()->OfflineMode());
        EXPECT_EQ(informs, QList<bool>{true});
        EXPECT_EQ(w.SelectedMenuButton(), 4);
    }
}

// What the updater asks of the main window: a new check through the
// window's web-service client ("Try Again"), and the sidebar's selection put
// back after "No Updates Found".
TEST_F(SidebarTest, TheUpdatersCheckAndSelectionRestoreReachTheWindow)
{
    MainWindow& w = openRendered();
    auto link = std::make_shared<UpdateLink>();
    w.Controls().QuentaAPI->SetUpdateCheckLink(link);
    w.Controls().QuentaAPI->UpdateInformationURL = "https://127.0.0.1:1/update.json";
    AppMainWindow& asTheUpdaterSeesIt = w;

    // (Offline: the refused request is only logged.)
    w.Service()->SetOfflineMode(true);
    asTheUpdaterSeesIt.CheckForUpdate(true);
    EXPECT_EQ(link->checks, 1);
    w.Controls().QuentaAPI->removeAll();

    press(w, 1);
    press(w, 3);
    EXPECT_EQ(w.SelectedMenuButton(), 2) << "Video Guide";
    asTheUpdaterSeesIt.RestoreMenuSelection();
    EXPECT_EQ(w.SelectedMenuButton(), 0) << "Home again";
}

TEST_F(SidebarTest, LogoOpensThePopoverOnlyWithAltAndAnIdentifiedRunningDevice)
{
    MainWindow& w = openRendered();
    press(w, 1);
    modifiers = Qt::AltModifier;
    press(w, 0);
    EXPECT_EQ(VorelPopover::Find(), nullptr) << "no worker runs";
    EXPECT_EQ(w.SelectedMenuButton(), 0) << "the selection stays";
    modifiers = Qt::NoModifier;
    press(w, 0, Qt::RightButton);
    EXPECT_EQ(VorelPopover::Find(), nullptr);
}

TEST_F(SidebarTest, PeriodicDeviceActionRefreshesAnOpenPopoversCharge)
{
    MainWindow& w = open();
    w.Device()->Vorel_PeriodicAction(w.Controls().Vorel); // none open: nothing to do
    SmallWindowHost host;
    host.Vorel = w.Controls().Vorel;
    QPointer<VorelPopover> popover = new VorelPopover(host);
    EXPECT_FALSE(popover->VorelCharge()->Enabled()) << "no device at opening";
    w.Device()->Vorel_PeriodicAction(w.Controls().Vorel);
    EXPECT_TRUE(popover->VorelCharge()->Enabled());
    EXPECT_EQ(popover->VorelCharge()->Percentage(), 0);
    close();
    EXPECT_FALSE(popover) << "it goes with the main window";
}

// Answers the language menu once it is open: keys typed into it.
void answerMenu(std::function<void(QMenu*)> keys)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, keys] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            poll->stop();
            poll->deleteLater();
            keys(menu);
        }
    });
    poll->start(5);
}

TEST_F(SidebarTest, LanguageMenuMarksTheLanguageAndAChoiceAsksForARestart)
{
    MainWindow& w = openRendered();
    press(w, 3); // FAQ selected before
    AppProperties::SetUserLocale("zh_TW");
    messages.clear(); // the disclaimer

    QStringList captions;
    QList<bool> checked;
    answerMenu([&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            captions << a->text();
            checked << a->isChecked();
        }
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    press(w, 9);
    EXPECT_EQ(captions.size(), 8);
    EXPECT_EQ(captions.value(1), LocalizedStrings::kcap_german("de_DE"));
    EXPECT_EQ(checked, (QList<bool>{true, false, false, false, false, false, false, false}));
    EXPECT_EQ(w.SelectedMenuButton(), 2) << "restored after Escape";
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(AppProperties::UserLocale().identifier(), "zh_TW");

    // Brazilian Portuguese: no mark. Down twice and Return choose German.
    AppProperties::SetUserLocale("pt_BR");
    checked.clear();
    answerMenu([&](QMenu* menu) {
        for (QAction* a : menu->actions())
            checked << a->isChecked();
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    press(w, 9);
    EXPECT_EQ(checked, QList<bool>(8, false));
    EXPECT_EQ(AppProperties::UserLocale().identifier(), "de_DE");
    EXPECT_EQ(AppProperties::Prefs().GetValue("UserLocale").toString(), "de_DE");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].title, LocalizedStrings::kcap_RestartNeeded("de_DE"));
    EXPECT_EQ(messages[0].message, LocalizedStrings::ktxt_LanguageChangesRequireRestart("de_DE"));
    EXPECT_EQ(w.SelectedMenuButton(), 2);
}

TEST_F(SidebarTest, HomeShowsTheLibraryPageAndBelowTheRowsSelectsNothing)
{
    MainWindow& w = openRendered();
    press(w, 2);
    ASSERT_EQ(w.Controls().VPagePanel->PanelIndex(), 1);
    press(w, 1);
    EXPECT_EQ(w.Controls().VPagePanel->PanelIndex(), 0);
    EXPECT_EQ(w.SelectedMenuButton(), 0);
    press(w, 10);
    EXPECT_EQ(w.SelectedMenuButton(), 9);
    w.RestoreMenuSelection(); // the selection before the last press
    EXPECT_EQ(w.SelectedMenuButton(), 0);
}

} // namespace
