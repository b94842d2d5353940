#include "platform/Appearance.h"
#include "ui/library/DazurevoWall.h"
#include "LibraryTestSupport.h"
#include "platform/RuntimeException.h"
#include "Screenshot.h"
#include "ui/library/VorelColors.h"
#include "ui/library/VorelProgramControl.h"
#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The wall as the main window sets it up.
void mainWindowSettings(DazurevoWall& wall)
{
    wall.SetColumnCount(-1);
    wall.SetGutterHeight(8);
    wall.SetGutterWidth(8);
    wall.SetMinColumns(1);
    wall.Animated = false;
}

QWidget* plainTile(int width, int height)
{
    auto* tile = new QWidget;
    tile->resize(width, height);
    return tile;
}

// Adds the tiles and runs the refresh the additions scheduled.
void addAll(DazurevoWall& wall, const QList<QWidget*>& tiles)
{
    for (QWidget* tile : tiles)
        wall.AddItem(tile, true);
    wall.doRefresh();
}

class Wall : public testing::Test {
protected:
    void SetUp() override
    {
        mainWindowSettings(wall);
        wall.resize(640, 460);
        wall.show();
    }
    DazurevoWall wall;
};

} // namespace

TEST_F(Wall, AddItemOpensTheTileAtOnceAndRefusesADuplicate)
{
    auto* tile = new VorelProgramControl("One", 0, 14);
    QSignalSpy opening(tile, &ContainerControl::Opening);
    wall.AddItem(tile, true);
    EXPECT_EQ(opening.size(), 1);
    EXPECT_EQ(tile->parentWidget(), &wall);
    EXPECT_EQ(tile->pos(), QPoint(0, 0));
    // Shown once the additions pause; one its owner hides meanwhile stays
    // hidden.
    auto* hidden = plainTile(50, 50);
    wall.AddItem(hidden, true);
    hidden->hide();
    EXPECT_FALSE(tile->isVisible());
    EXPECT_TRUE(vtest::waitUntil([&] { return tile->isVisible(); }));
    EXPECT_TRUE(hidden->isHidden());

    wall.refreshTimer().stop();
    try {
        wall.AddItem(tile, true);
        ADD_FAILURE() << "a tile added twice was accepted";
    } catch (const RuntimeException& e) {
        const QStringList sentences = e.message().split('\n');
        ASSERT_EQ(sentences.size(), 2);
        EXPECT_TRUE(sentences[0].contains("unable to attach an event listener"));
        EXPECT_TRUE(sentences[1].contains("not embedded twice"));
    }
    EXPECT_EQ(wall.ItemCount(), 3);
    EXPECT_FALSE(wall.refreshTimer().isActive());
    wall.AddItem(nullptr, true);
    EXPECT_EQ(wall.ItemCount(), 3);
}

TEST_F(Wall, AdditionsAreLaidOutByOneDeferredRefreshWhilePaintingWaits)
{
    QSignalSpy placed(&wall, &DazurevoWall::PositioningComplete);
    for (int i = 0; i < 3; ++i)
        wall.AddItem(plainTile(200, 100), true);
    EXPECT_TRUE(wall.refreshTimer().isActive());
    EXPECT_EQ(wall.refreshTimer().interval(), 250);
    EXPECT_FALSE(wall.updatesEnabled());
    EXPECT_TRUE(placed.isEmpty());
    EXPECT_EQ(wall.Item(2)->pos(), QPoint(0, 0));

    wall.refreshTimer().stop();
    wall.doRefresh();
    EXPECT_EQ(placed.size(), 1);
    EXPECT_TRUE(wall.updatesEnabled());
    EXPECT_EQ(wall.Item(2)->pos(), QPoint(8, 116));

    // A live resize keeps painting and defers its own refresh.
    wall.resize(700, 460);
    EXPECT_TRUE(wall.refreshTimer().isActive());
    EXPECT_TRUE(wall.updatesEnabled());
    wall.refreshTimer().stop();
    wall.Animated = true;
    wall.resize(720, 460);
    EXPECT_FALSE(wall.refreshTimer().isActive());
}

TEST_F(Wall, ThreeAdditionsWithinTheDelayGiveOneRefreshInRealTime)
{
    QSignalSpy placed(&wall, &DazurevoWall::PositioningComplete);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i)
        wall.AddItem(plainTile(200, 100), true);
    ASSERT_TRUE(vtest::waitUntil([&] { return !placed.isEmpty(); }));
    EXPECT_GE(clock.elapsed(), 237); // a coarse timer may fire up to 5 % early
    vtest::waitUntil([&] { return clock.elapsed() > 600; });
    EXPECT_EQ(placed.size(), 1);
}

TEST_F(Wall, MasonryOnTheWidgets)
{
    addAll(wall, {plainTile(200, 100), plainTile(200, 50), plainTile(200, 70)});
    EXPECT_EQ(wall.Item(0)->pos(), QPoint(8, 8));
    EXPECT_EQ(wall.Item(1)->pos(), QPoint(216, 8));
    EXPECT_EQ(wall.Item(2)->pos(), QPoint(216, 66));
    EXPECT_EQ(wall.columnsY(), (QVector<qint64>{116, 144}));

    wall.resize(641, 460);
    wall.ResizedHook();
    EXPECT_EQ(wall.Item(2)->pos(), QPoint(424, 8));

    wall.SetColumnCount(1);
    EXPECT_EQ(wall.Item(2)->pos(), QPoint(8, 174));
    wall.SetColumnCount(-1);
    wall.SetMinColumns(4);
    EXPECT_EQ(wall.columnsY().size(), 4);

    // A hidden tile keeps its place and takes no room.
    wall.SetMinColumns(1);
    wall.Item(0)->hide();
    wall.Update();
    EXPECT_EQ(wall.Item(0)->pos(), QPoint(8, 8));
    EXPECT_EQ(wall.Item(1)->pos(), QPoint(8, 8));

    // The scroll bars stay above the tiles.
    const QObjectList children = wall.children();
    EXPECT_EQ(children.at(children.size() - 2), wall.Vert());
    EXPECT_EQ(children.last(), wall.Horz());
}

TEST_F(Wall, ListOperations)
{
    addAll(wall, {plainTile(200, 100), plainTile(200, 50)});
    EXPECT_EQ(wall.Item(-1), nullptr);
    EXPECT_EQ(wall.Item(wall.ItemCount()), nullptr);
    wall.RemoveItem(wall.ItemCount());
    EXPECT_EQ(wall.ItemCount(), 2);

    QWidget* front = plainTile(250, 40);
    wall.InsertItem(-5, front, true);
    EXPECT_EQ(wall.Item(0), front);
    wall.doRefresh();
    EXPECT_EQ(front->pos(), QPoint(8, 8));

    QPointer<QWidget> second = wall.Item(1);
    wall.RemoveItem(1);
    EXPECT_EQ(wall.ItemCount(), 2);
    EXPECT_TRUE(wall.refreshTimer().isActive());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());

    QSignalSpy placed(&wall, &DazurevoWall::PositioningComplete);
    wall.RemoveAll();
    EXPECT_EQ(wall.ItemCount(), 0);
    EXPECT_TRUE(wall.columnsY().isEmpty());
    EXPECT_TRUE(placed.isEmpty());
    wall.RemoveAll();
    EXPECT_EQ(wall.ItemCount(), 0);
}

// TakeAll empties the wall as RemoveAll does but hands the tiles back; one
// added again opens anew, waits for the layout at (0, 0) and is shown by it.
TEST_F(Wall, TakenTilesComeBackWhenAddedAgain)
{
    auto* first = new VorelProgramControl("One", 0, 14);
    auto* second = new VorelProgramControl("Two", 1, 14);
    addAll(wall, {first, second});
    ASSERT_NE(second->pos(), QPoint(0, 0));
    QSignalSpy opening(second, &ContainerControl::Opening);

    const QList<QWidget*> taken = wall.TakeAll();
    EXPECT_EQ(taken, (QList<QWidget*>{first, second}));
    EXPECT_EQ(wall.ItemCount(), 0);
    EXPECT_TRUE(wall.columnsY().isEmpty());
    EXPECT_TRUE(second->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(second->parentWidget(), &wall) << "not deleted";

    second->AllowReopening();
    wall.AddItem(second, true);
    EXPECT_EQ(opening.size(), 1);
    EXPECT_EQ(second->pos(), QPoint(0, 0));
    wall.Vert()->setValue(1); // a scroll before the layout leaves it there
    EXPECT_EQ(second->pos(), QPoint(0, 0));
    wall.doRefresh();
    EXPECT_EQ(second->pos(), QPoint(8, 8));
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(first->isHidden());
    delete first;
}

TEST_F(Wall, ExtentSetsTheBars)
{
    struct Case {
        int tileHeight; // one tile at (8, 8)
        int tileWidth;
        bool vert, horz;
        int vertMax, horzMax;
    };
    const Case cases[] = {
        {1192, 300, true, false, 756, 0},  // reaching 1200 in 460: 1200 + 16 - 460
        {300, 300, false, false, 0, 0},
        {436, 300, false, false, 0, 0},    // 444 + 16 = 460: no overflow
        {437, 300, true, false, 1, 0},
        {300, 700, false, true, 0, 84},    // 708 + 16 - 640
        {1192, 700, true, true, 756, 84},
    };
    for (const Case& c : cases) {
        wall.RemoveAll();
        addAll(wall, {plainTile(c.tileWidth, c.tileHeight)});
        SCOPED_TRACE(testing::Message() << c.tileWidth << " x " << c.tileHeight);
        EXPECT_EQ(wall.Vert()->isVisible(), c.vert);
        EXPECT_EQ(wall.Horz()->isVisible(), c.horz);
        EXPECT_EQ(wall.Vert()->minimum(), 0);
        EXPECT_EQ(wall.Vert()->maximum(), c.vertMax);
        EXPECT_EQ(wall.Horz()->maximum(), c.horzMax);
        if (c.vert) {
            EXPECT_EQ(wall.Vert()->geometry(), QRect(624, 0, 16, c.horz ? 444 : 460));
        }
        if (c.horz) {
            EXPECT_EQ(wall.Horz()->geometry(), QRect(0, 444, c.vert ? 624 : 640, 16));
        }
    }
}

TEST_F(Wall, WheelTable)
{
    // Content 2000 high and 1000 wide: k = 20 vertically, 5 horizontally.
    addAll(wall, {plainTile(992, 1992)});
    ASSERT_EQ(wall.intHeight(), 2000);
    ASSERT_EQ(wall.intWidth(), 1000);
    QWidget holder;
    wall.setParent(&holder);
    libtest::WheelSpy passedOn(&holder);
    holder.show();
    wall.show();

    struct Case {
        int startV, startH;
        QPoint angle, pixels;
        int endV, endH;
    };
    const Case cases[] = {
        {100, 0, {0, -120}, {}, 120, 0},  // deltaY 1: +20
        {100, 0, {0, 360}, {}, 40, 0},    // deltaY -3: -60
        {100, 0, {0, 0}, {}, 100, 0},     // nothing moves
        {100, 0, {0, -3600}, {}, 1000, 0}, // deltaY 30: 30 × 30
        {0, 0, {-240, 0}, {}, 0, 10},     // deltaX 2: +10
        {100, 0, {0, -60}, {}, 100, 0},   // half a notch waits ...
        {100, 0, {0, -60}, {}, 120, 0},   // ... for the other half
        {100, 0, {0, 0}, {0, -7}, 240, 0}, // touchpad pixels: deltaY 7 moves 7 × 20
    };
    for (const Case& c : cases) {
        wall.Vert()->setValue(c.startV);
        wall.Horz()->setValue(c.startH);
        const int before = passedOn.count;
        EXPECT_FALSE(libtest::wheel(&wall, QPoint(300, 200), c.angle, c.pixels));
        EXPECT_EQ(wall.Vert()->value(), c.endV) << c.angle.y() << " " << c.pixels.y();
        EXPECT_EQ(wall.Horz()->value(), c.endH) << c.angle.x();
        EXPECT_EQ(passedOn.count, before + 1) << c.angle.y() << " " << c.pixels.y();
    }

    // Truncation toward zero: k = 20.5.
    wall.RemoveAll();
    addAll(wall, {plainTile(300, 2042)});
    wall.Vert()->setValue(100);
    EXPECT_FALSE(wall.MouseWheelHook(0, 0, 0, -1));
    EXPECT_EQ(wall.Vert()->value(), 79);
    wall.setParent(nullptr);
}

TEST_F(Wall, ScrollMovesRecordedTilesAndLayoutPlacesThemUnscrolled)
{
    addAll(wall, {plainTile(300, 900), plainTile(300, 600)});
    wall.Vert()->setValue(100);
    EXPECT_EQ(wall.Item(0)->pos(), QPoint(8, -92));
    EXPECT_EQ(wall.Item(1)->pos(), QPoint(316, -92));

    // Not yet recorded: left alone by Scroll until the refresh places it.
    QWidget* late = plainTile(300, 100);
    wall.AddItem(late, true);
    wall.Vert()->setValue(120);
    EXPECT_EQ(late->pos(), QPoint(0, 0));
    EXPECT_EQ(wall.Item(0)->pos(), QPoint(8, -112));
    wall.doRefresh();
    EXPECT_EQ(late->pos(), QPoint(316, 616 - 120));

    // A layout while scrolled puts the tiles unscrolled; the range shrinking
    // under the bar does not scroll them back behind the layout's back.
    wall.Vert()->setValue(400);
    wall.Item(0)->hide();
    wall.Update();
    EXPECT_EQ(wall.Vert()->maximum(), 608 + 16 - 460);
    EXPECT_EQ(wall.Item(1)->pos(), QPoint(8, 8));
    wall.Scroll();
    EXPECT_EQ(wall.Item(1)->pos(), QPoint(8, 8 - 164));
}

TEST_F(Wall, TileThatResizesItselfIsLaidOutAgain)
{
    addAll(wall, {plainTile(300, 100), plainTile(300, 100), plainTile(300, 100)});
    EXPECT_EQ(wall.Item(2)->pos(), QPoint(8, 116));
    QSignalSpy resized(&wall, &DazurevoWall::ContainerResized);
    wall.Item(0)->resize(300, 300);
    ASSERT_EQ(resized.size(), 1);
    EXPECT_EQ(resized.at(0).at(0).value<QWidget*>(), wall.Item(0));
    EXPECT_EQ(wall.Item(2)->pos(), QPoint(316, 116));
}

TEST_F(Wall, AnimationSlidesInFiveTicks)
{
    DazurevoWall animated;
    animated.resize(640, 460);
    animated.SetGutterWidth(100);
    animated.SetGutterHeight(50);
    animated.SetMinColumns(1);
    animated.SetColumnCount(1);
    animated.show();
    QWidget* tile = plainTile(200, 100);
    QWidget* slow = plainTile(200, 100);
    animated.AddItem(tile, true);
    animated.AddItem(slow, true);
    animated.refreshTimer().stop();
    slow->move(10, 50 + 100 + 50 - 4); // 4 above its target: a step of 0.8 moves nothing
    QSignalSpy placed(&animated, &DazurevoWall::PositioningComplete);
    animated.Update();
    ASSERT_TRUE(animated.animTimer());
    EXPECT_TRUE(animated.animTimer()->isActive());
    EXPECT_EQ(animated.animTimer()->interval(), 10);
    EXPECT_EQ(animated.animParts().size(), 2);

    const QPoint path[] = {{20, 10}, {40, 20}, {60, 30}, {80, 40}, {100, 50}};
    for (int tick = 0; tick < 5; ++tick) {
        animated.anim_Action();
        EXPECT_EQ(tile->pos(), path[tick]) << tick;
        if (tick < 4) {
            EXPECT_EQ(slow->pos(), QPoint(slow->x(), 196)) << tick;
            EXPECT_TRUE(placed.isEmpty());
        }
    }
    EXPECT_EQ(placed.size(), 1);
    EXPECT_EQ(slow->pos(), QPoint(100, 200));
    EXPECT_FALSE(animated.animTimer()->isActive());
    EXPECT_TRUE(animated.Animated);
    EXPECT_TRUE(animated.animParts().isEmpty());

    // A tile removed while it moves leaves the animation at once.
    tile->move(0, 0);
    animated.Update();
    animated.RemoveItem(0);
    EXPECT_EQ(animated.animParts().size(), 1);
    animated.anim_Action();
    animated.animTimer()->stop();
}

TEST_F(Wall, EmptyWallLayoutTouchesNothing)
{
    DazurevoWall empty;
    QSignalSpy placed(&empty, &DazurevoWall::PositioningComplete);
    empty.Update();
    EXPECT_TRUE(empty.columnsY().isEmpty());
    EXPECT_EQ(empty.animTimer(), nullptr);
    EXPECT_TRUE(placed.isEmpty());
    empty.Scroll(); // nothing recorded yet: nothing moves
}

TEST_F(Wall, ScreenshotsOfALibraryPage)
{
    const char* titles[] = {"Allergies", "Detox", "Sleep", "Energy", "Pain"};
    const int rows[] = {6, 14, 3, 9, 4};
    for (int i = 0; i < 5; ++i) {
        auto* tile = new VorelProgramControl(titles[i], i, 14);
        tile->SetIgnoreScroll(true);
        tile->resize(300, 33 + rows[i] * 16 + 5);
        for (int r = 0; r < rows[i]; ++r) {
            auto p = libtest::program(QString("%1 %2").arg(titles[i]).arg(r + 1), 4 + r, 30 + 20 * r);
            p->SetSelected(r == 1);
            p->SetFavorite(r == 2);
            tile->AddProgram(p, 0);
        }
        wall.AddItem(tile, true);
    }
    wall.doRefresh();
    const auto shots = vtest::renderShots(wall, "library-wall");
    for (const vtest::Shot& shot : shots) {
        SCOPED_TRACE(testing::Message() << (shot.dark ? "dark@" : "light@") << shot.ratio);
        for (int i = 0; i < 5; ++i) {
            const QPoint at = wall.Item(i)->pos();
            EXPECT_EQ(vtest::probe(shot.image, at + QPoint(200, 10)),
                      vorelColors::ProgramTitleBackgroundColor(i, shot.dark));
            // The card's lower corners are round on short cards too: the
            // corner shows the wall, as beside the card.
            const int corner = wall.Item(i)->height() - 9;
            EXPECT_EQ(vtest::probe(shot.image, at + QPoint(0, corner)), vtest::probe(shot.image, at + QPoint(-2, corner)))
                << "tile " << i;
        }
    }
}

// Tiles keep the pictures of their card and rows between repaints: after a
// scroll each tile must still show at its new place, in both appearances and
// at both ratios, and a program marked meanwhile must show its mark.
TEST_F(Wall, AScrolledWallPaintsEveryTileAtItsNewPlace)
{
    QList<QList<VorelProgramPtr>> programs;
    for (int i = 0; i < 8; ++i) {
        auto* tile = new VorelProgramControl(QString("Category %1").arg(i + 1), i, 14);
        tile->resize(300, 200);
        programs.append(QList<VorelProgramPtr>());
        for (int r = 0; r < 12; ++r) {
            programs[i].append(libtest::program(QString("Program %1.%2").arg(i).arg(r), 4, 10, 1 + 100 * i + r));
            tile->AddProgram(programs[i].last(), 0);
        }
        wall.AddItem(tile, true);
    }
    wall.doRefresh();
    (void)vtest::renderWidget(wall, false, 1); // the tiles' pictures are made here
    const QPoint before = wall.Item(4)->pos();
    wall.Vert()->setValue(150);
    ASSERT_EQ(wall.Item(4)->pos(), before - QPoint(0, 150));
    programs[4][0]->SetSelected(true); // no refresh of its own: the tile sees it

    const QRect view(0, 0, wall.width() - wall.Vert()->width(), wall.height());
    const auto shots = vtest::renderShots(wall, "library-wall-scrolled");
    for (const vtest::Shot& shot : shots) {
        SCOPED_TRACE(testing::Message() << (shot.dark ? "dark@" : "light@") << shot.ratio);
        int seen = 0;
        for (int i = 0; i < 8; ++i) {
            const QPoint header = wall.Item(i)->pos() + QPoint(200, 10);
            if (!view.contains(header))
                continue;
            ++seen;
            EXPECT_EQ(vtest::probe(shot.image, header), vorelColors::ProgramTitleBackgroundColor(i, shot.dark)) << i;
        }
        EXPECT_GE(seen, 4);
        const QPoint marked = wall.Item(4)->pos() + QPoint(150, 33 + 8);
        ASSERT_TRUE(view.contains(marked));
        const QColor highlight = vtest::probe(shot.image, marked);
        if (shot.dark)
            EXPECT_NEAR(highlight.hsvHueF(), vorelColors::ProgramHighlightColor(4, true).hsvHueF(), 0.02);
        else
            EXPECT_EQ(highlight, vorelColors::ProgramHighlightColor(4, false));
        EXPECT_NE(vtest::probe(shot.image, marked + QPoint(0, 16)), highlight);
    }
}

// While the wall waits for its layout, the tiles of about its first screenful
// make the pictures their repaints copy, one per turn of the event loop; the
// layout's frame shows them as the tiles would have painted themselves.
TEST_F(Wall, TilesOfTheFirstScreenfulArePaintedAheadOfTheLayout)
{
    QList<VorelProgramControl*> tiles;
    for (int i = 0; i < 6; ++i) {
        auto* tile = new VorelProgramControl(QString("Category %1").arg(i + 1), i, 14);
        tile->AddProgram(libtest::program(QString("Program %1").arg(i), 4, 10, 1 + i), 0);
        tiles << tile;
        wall.AddItem(tile, true);
    }
    wall.refreshTimer().stop(); // the layout waits for the test
    EXPECT_FALSE(tiles[0]->HoldsPictures()) << "made in the turn of the additions";
    // 640 x 460 shows two rows of two tiles of 300 x 300, the second in part;
    // the fifth is not made.
    ASSERT_TRUE(vtest::waitUntil([&] { return tiles[3]->HoldsPictures(); }));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tiles[i]->HoldsPictures()) << i;
    for (int i = 4; i < 6; ++i)
        EXPECT_FALSE(tiles[i]->HoldsPictures()) << i;
    EXPECT_FALSE(wall.updatesEnabled());

    wall.doRefresh();
    const QImage shown = vtest::renderWidget(wall, false, 1);
    EXPECT_EQ(vtest::probe(shown, tiles[1]->pos() + QPoint(200, 10)), vorelColors::ProgramTitleBackgroundColor(1, false));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(tiles[5]->HoldsPictures()) << "nothing is painted ahead once the wall paints";
}

// Scrolling through a large library keeps pictures only for the tiles near the
// part on the screen; a tile that let go of its pictures paints anew when it
// comes back.
TEST_F(Wall, TilesFarFromTheScreenLetGoOfTheirPictures)
{
    for (int i = 0; i < 40; ++i) {
        auto* tile = new VorelProgramControl(QString("Category %1").arg(i + 1), i, 14);
        tile->resize(300, 200);
        for (int r = 0; r < 8; ++r)
            tile->AddProgram(libtest::program(QString("Program %1.%2").arg(i).arg(r), 4, 10, 1 + 100 * i + r), 0);
        wall.AddItem(tile, true);
    }
    wall.doRefresh();
    auto* first = qobject_cast<VorelProgramControl*>(wall.Item(0));
    ASSERT_NE(first, nullptr);
    (void)vtest::renderWidget(wall, false, 1);
    ASSERT_TRUE(first->HoldsPictures());
    ASSERT_GT(wall.Vert()->maximum(), 3 * wall.height());

    wall.Vert()->setValue(wall.Vert()->maximum());
    EXPECT_FALSE(first->HoldsPictures());
    wall.Vert()->setValue(0);
    const QImage back = vtest::renderWidget(wall, false, 1);
    EXPECT_EQ(vtest::probe(back, first->pos() + QPoint(200, 10)), vorelColors::ProgramTitleBackgroundColor(0, false));
    EXPECT_TRUE(first->HoldsPictures());
}
