#include "platform/Appearance.h"
#include "ui/controls/DazurevoColors.h"
#include "LibraryTestSupport.h"
#include "LogCapture.h"
#include "Screenshot.h"
#include "ui/library/VorelColors.h"
#include "ui/library/VorelProgramListbox.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTest>
#include <QSignalSpy>
#include <gtest/gtest.h>

using libtest::near;
using libtest::program;

namespace {

class ProgramListbox : public testing::Test {
protected:
    void SetUp() override
    {
        list.resize(290, 120);
        list.StarColor = QColor(0x88, 0xBE, 0x9C);
        list.StarColorDM = QColor(0x2C, 0x43, 0x3A);
        list.SetHighlightColor(QColor(0xCF, 0xE2, 0xD3));
        list.SetHighlightColorDM(QColor(0x6D, 0xAE, 0x85));
        for (const VorelProgramPtr& p : programs)
            list.AddProgram(p, 0);
        list.show();
    }
    void TearDown() override { Appearance::setOverride(std::nullopt); }

    QList<VorelProgramPtr> programs{program("Alpha", 4, 900, 1), program("Beta", 4, 10, 2), program("Gamma", 4, 10, 3)};
    VorelProgramListbox list;
};

} // namespace

TEST_F(ProgramListbox, OpeningAppliesTheFixedLayout)
{
    EXPECT_TRUE(list.isOpen());
    EXPECT_EQ(list.columnCount(), 4);
    EXPECT_EQ(list.rowHeight(), 16);
    EXPECT_EQ(list.cellFont().pixelSize(), 12);
    EXPECT_EQ(list.currentColumnWidths(), (QVector<int>{20, 193, 57, 20}));
    EXPECT_EQ(list.columnAlignment(2), CellListBox::Alignment::Right);
    EXPECT_EQ(list.columnAlignment(3), CellListBox::Alignment::Center);
}

TEST_F(ProgramListbox, PressTable)
{
    QSignalSpy marks(&list, &VorelProgramListbox::ProgSelectionChanged);
    QSignalSpy favourites(&list, &VorelProgramListbox::ProgFavoriteChanged);
    QSignalSpy rows(&list, &CellListBox::SelectionChanged);

    // Dot, name and runtime toggle the mark, once each, and select nothing.
    for (int column : {0, 1, 2}) {
        libtest::click(list, 1, column);
        EXPECT_EQ(programs[1]->Selected(), column != 1) << column;
    }
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks.at(2).at(0).value<VorelProgramPtr>(), programs[1]);
    EXPECT_EQ(list.selectedRow(), -1);
    EXPECT_EQ(list.SelectedItemCount(), 1);

    // The star toggles the favourite and selects the row.
    libtest::click(list, 2, 3);
    EXPECT_TRUE(programs[2]->Favorite());
    EXPECT_FALSE(programs[2]->Selected());
    ASSERT_EQ(favourites.size(), 1);
    EXPECT_EQ(list.selectedRow(), 2);
    EXPECT_EQ(rows.size(), 1);

    // Below the rows nothing is marked or selected.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(100, 110));
    EXPECT_EQ(list.currentRow(), -1);
    EXPECT_EQ(marks.size(), 3);
    EXPECT_EQ(favourites.size(), 1);
    EXPECT_EQ(list.selectedRow(), 2);
    EXPECT_FALSE(programs[2]->Selected());

    // A double press is two presses: the mark ends as it was.
    libtest::doubleClick(list, 0, 1);
    EXPECT_FALSE(programs[0]->Selected());
    EXPECT_EQ(marks.size(), 5);
}

TEST_F(ProgramListbox, EmptySlotsOnlySelect)
{
    auto empty = program("eMpTy");
    auto slot = program("Real");
    slot->SetisEmpty(true);
    list.AddProgram(empty, 7);
    list.AddProgram(slot, 8);
    QSignalSpy marks(&list, &VorelProgramListbox::ProgSelectionChanged);
    QSignalSpy favourites(&list, &VorelProgramListbox::ProgFavoriteChanged);
    for (int row : {3, 4}) {
        for (int column : {0, 3}) {
            libtest::click(list, row, column);
            EXPECT_EQ(list.selectedRow(), row);
        }
    }
    EXPECT_FALSE(empty->Selected() || empty->Favorite() || slot->Selected() || slot->Favorite());
    EXPECT_TRUE(marks.isEmpty());
    EXPECT_TRUE(favourites.isEmpty());
}

TEST_F(ProgramListbox, RowLookUps)
{
    VorelProgramListbox empty;
    EXPECT_EQ(empty.RowForSlot(0), -1);
    EXPECT_EQ(empty.RowForVorelprog(programs[0]), -1);
    EXPECT_EQ(empty.SelectedItemCount(), 0);

    list.AddProgram(program("beta", 4, 10, 2), 5); // the same record by its database index
    list.AddProgram(program("Delta", 4, 10, 4), 1, 5);
    EXPECT_EQ(list.RowForVorelprog(programs[1]), 4);
    EXPECT_EQ(list.RowForVorelprog(program("Zeta", 4, 10, 9)), -1);
    EXPECT_EQ(list.RowForSlot(5), 4);
    EXPECT_EQ(list.RowForSlot(0), 3);
    EXPECT_EQ(list.RowForSlot(9), -1);
    EXPECT_EQ(list.cellText(1, 1), "Delta");

    auto replacement = program("Omega");
    list.SetProgram(replacement, 0);
    EXPECT_EQ(list.ProgramAt(0), replacement);
    EXPECT_EQ(list.cellTag(0, 0).toLongLong(), 0);

    // The list's own selected row is not a mark.
    list.setSelectedRow(2);
    EXPECT_EQ(list.SelectedItemCount(), 0);
}

TEST_F(ProgramListbox, PixelsInBothAppearancesAndRatios)
{
    programs[0]->SetSelected(true);
    programs[1]->SetFavorite(true);
    list.setSelectedRow(2);
    list.SetShowSelection(true);
    const auto shots = vtest::renderShots(list, "program-listbox");
    for (const vtest::Shot& shot : shots) {
        const bool dark = shot.dark;
        const QColor star = dark ? list.StarColorDM : list.StarColor;
        // The star pictures keep the colour of their first painting (light).
        const QColor starPicture = list.StarColor;
        // In the dark appearance the highlight is the palette's, made dark
        // enough for the light names (the marked-row test below).
        const QColor highlight = dark ? vtest::probe(shot.image, {150, 14}) : list.HighlightColor();
        if (dark) {
            EXPECT_GE(vtest::contrast(highlight, QColor(0xE6, 0xE6, 0xE6)), 4.5);
        }
        const QColor body = dark ? QColor(0x15, 0x15, 0x19) : QColor(0xFD, 0xFD, 0xFD);
        SCOPED_TRACE(testing::Message() << (dark ? "dark@" : "light@") << shot.ratio);
        // Marked row 0: highlight across the row, the dot and its light centre.
        EXPECT_EQ(vtest::probe(shot.image, {150, 14}), highlight);
        EXPECT_EQ(vtest::probe(shot.image, {5, 8}), star);
        EXPECT_TRUE(near(vtest::probe(shot.image, {8.2, 8.2}), DazurevoColors::Lighten(star, 70), 48));
        // Row 1: plain body, an outlined dot with an empty middle, a filled star.
        EXPECT_EQ(vtest::probe(shot.image, {150, 30}), body);
        EXPECT_TRUE(near(vtest::probe(shot.image, {4.6, 24}), star, 48));
        EXPECT_EQ(vtest::probe(shot.image, {8, 24}), body);
        EXPECT_EQ(vtest::probe(shot.image, {276, 23}), starPicture);
        // Row 2 is the highlighted row; its star is hollow.
        EXPECT_EQ(vtest::probe(shot.image, {150, 46}), highlight);
        EXPECT_EQ(vtest::probe(shot.image, {276, 39.5}), highlight);
        EXPECT_TRUE(libtest::hasColour(shot.image, QRectF(270, 33, 12, 12), starPicture, 8));
        // Phantom rows below the last one.
        EXPECT_EQ(vtest::probe(shot.image, {150, 100}), body);
        // Text in the name column.
        const QColor ink = dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x28, 0x28, 0x28);
        EXPECT_TRUE(libtest::hasColour(shot.image, QRectF(22, 18, 38, 12), ink, 24));
    }
}

TEST_F(ProgramListbox, RuntimeEndsAtTheColumnsRightEdge)
{
    // 900 frequencies of one second: 00:15:00; the others 00:00:10.
    QImage image = vtest::renderWidget(list, false, 2);
    const int right = 20 + 193 + 57; // end of column 2
    auto inkIn = [&](int row, int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            for (int y = row * 16 + 2; y < row * 16 + 14; ++y)
                if (vtest::probe(image, {x + 0.25, y + 0.25}).lightness() < 128)
                    return true;
        return false;
    };
    for (int row : {0, 1}) {
        EXPECT_TRUE(inkIn(row, right - 4, right)) << row;
        EXPECT_FALSE(inkIn(row, right, right + 3)) << row;
    }
}

TEST_F(ProgramListbox, StarsAreKeptUntilTheTextColourChanges)
{
    programs[0]->SetFavorite(true);
    vtest::renderWidget(list, false, 1);
    const QColor before = list.StarColor;
    list.StarColor = Qt::red;
    EXPECT_EQ(vtest::probe(vtest::renderWidget(list, false, 1), {276, 7}), before);
    // The appearance does not rebuild them either.
    EXPECT_EQ(vtest::probe(vtest::renderWidget(list, true, 1), {276, 7}), before);
    list.SetColoredTextColor(Qt::blue);
    EXPECT_EQ(vtest::probe(vtest::renderWidget(list, false, 1), {276, 7}), QColor(Qt::red));

    // An owner can take the background over.
    list.PaintCellBackground = [](QPainter& g, int, int) {
        g.fillRect(0, 0, 400, 400, Qt::green);
        return true;
    };
    EXPECT_EQ(vtest::probe(vtest::renderWidget(list, false, 1), {150, 60}), QColor(Qt::green));
}

TEST(ProgramListboxStars, HollowStarFileIsWrittenOnceAndNeverOverwritten)
{
    const QString folder = QDir(libtest::picturesFolder()).filePath("vorelIMG");
    const QString path = QDir(folder).filePath("HollowStar.png");
    QDir(folder).removeRecursively();

    VorelProgramListbox first;
    ASSERT_FALSE(first.HollowStar().isNull());
    QImage written(path);
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), QSize(36, 36));
    EXPECT_EQ(written.pixelColor(18, 20).alpha(), 0); // outlined: the middle is open
    EXPECT_TRUE(libtest::hasColour(written, QRectF(0, 0, 36, 36), Qt::black, 0));

    QFile::remove(path);
    QFile marker(path);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("kept");
    marker.close();
    VorelProgramListbox second;
    second.HollowStar();
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "kept");
    again.close();
    QFile::remove(path);
}

TEST(ProgramListboxStars, UnwritableFolderIsLoggedOnceAndStarsStillPaint)
{
    const QString blocked = QDir(libtest::picturesFolder()).filePath("blocked");
    QFile file(blocked); // a file where the folder would have to be
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    VorelProgramListbox::SetPicturesFolder(blocked);
    vtest::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        VorelProgramListbox list;
        EXPECT_FALSE(list.HollowStar().isNull());
    }
    VorelProgramListbox::SetPicturesFolder(libtest::picturesFolder());
    EXPECT_EQ(log.count("vorelIMG"), 1);
}

TEST(ProgramListboxStars, ListsOfOneTintRenderTheStarOnceAndANewTintAgain)
{
    int calls = 0;
    VorelProgramListbox::SetIconRenderer(
        [&calls](VorelProgramListbox::IconStyle, const QString&, const QColor& tint, int w, int h) {
            ++calls;
            QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
            picture.fill(tint);
            return picture;
        });
    VorelProgramListbox first, second;
    EXPECT_EQ(first.FilledStar().forRatio(1).pixelColor(5, 5), first.StarColor);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(second.FilledStar().forRatio(2).size(), QSize(24, 24));
    EXPECT_EQ(calls, 3);
    // Another tint is another rendering; each list still keeps its own.
    second.StarColor = Qt::red;
    second.SetColoredTextColor(Qt::blue);
    EXPECT_EQ(second.FilledStar().forRatio(1).pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(calls, 6);
    EXPECT_NE(first.FilledStar().forRatio(1).pixelColor(5, 5), QColor(Qt::red));
    VorelProgramListbox::SetIconRenderer({});
}

TEST(ProgramListboxStars, NoPictureFromTheRendererMeansNoStarAndATryLater)
{
    int calls = 0;
    VorelProgramListbox::SetIconRenderer(
        [&calls](VorelProgramListbox::IconStyle, const QString&, const QColor&, int, int) {
            ++calls;
            return QImage();
        });
    VorelProgramListbox list;
    EXPECT_TRUE(list.FilledStar().isNull());
    EXPECT_TRUE(list.FilledStar().isNull());
    EXPECT_EQ(calls, 6);
    VorelProgramListbox::SetIconRenderer({});
}

// The names of marked rows stay readable (4.5:1 against the highlight really
// painted) in the dark appearance, for every category palette and the device
// list's highlight; in the light appearance the highlight is the palette's own.
TEST_F(ProgramListbox, MarkedRowsKeepTheirNamesReadableInTheDarkAppearance)
{
    programs[0]->SetSelected(true);
    const QRectF nameCell(20, 0, 150, 16);
    std::vector<std::pair<QString, QColor>> highlights;
    for (int i = 0; i < 12; ++i)
        highlights.emplace_back(QStringLiteral("palette %1").arg(i), vorelColors::ProgramHighlightColor(i, true));
    highlights.emplace_back(QStringLiteral("device list"), QColor(0xD7, 0x64, 0xD4));
    for (const auto& [name, highlightDM] : highlights) {
        SCOPED_TRACE(name.toStdString());
        list.SetHighlightColorDM(highlightDM);
        for (qreal ratio : {1.0, 2.0}) {
            programs[0]->SetName(QStringLiteral("Alpha"));
            const QImage with = vtest::renderWidget(list, true, ratio);
            programs[0]->SetName(QStringLiteral(" "));
            const QImage without = vtest::renderWidget(list, true, ratio);
            const vtest::TextInk ink = vtest::textInk(without, with, nameCell);
            ASSERT_GT(ink.pixels, 20) << ratio;
            EXPECT_GE(ink.leastContrast, 4.5) << ratio;
            // Still a highlight of the palette's hue, not the plain body.
            const QColor painted = vtest::probe(without, {150, 8});
            EXPECT_NE(painted, QColor(0x15, 0x15, 0x19));
            EXPECT_NEAR(painted.hsvHueF(), highlightDM.hsvHueF(), 0.02);
            if (ratio == 2.0 && name.endsWith(u'2'))
                vtest::saveShot(with, QStringLiteral("program-listbox-marked-dark@2x"));
        }
        list.SetHighlightColor(QColor(0xCF, 0xE2, 0xD3));
        EXPECT_EQ(vtest::probe(vtest::renderWidget(list, false, 1), {150, 8}), QColor(0xCF, 0xE2, 0xD3));
    }
}

// A name wider than its cell ends with an ellipsis inside the cell instead of
// being cut off mid-letter: the last ink of the name is the ellipsis's dots,
// low on the line, and it stays left of the runtime column.
TEST_F(ProgramListbox, LongNamesEndWithAnEllipsisInsideTheirCell)
{
    programs[1]->SetName(QStringLiteral("Tiefe Entspannung – Abendprogramm mit langen Wellen und Ruhe"));
    for (qreal ratio : {1.0, 2.0}) {
        const QImage shot = vtest::renderWidget(list, false, ratio);
        vtest::saveShot(shot, QStringLiteral("program-listbox-long-name-light@%1x").arg(int(ratio)));
        const int r = int(ratio);
        const int cellEnd = (20 + 193) * r; // the runtime column's left edge
        const int top = 16 * r, bottom = 32 * r;
        const auto inked = [&](int x, int y) { return shot.pixelColor(x, y) != QColor(0xFD, 0xFD, 0xFD); };
        int last = -1;
        for (int x = 20 * r; x < cellEnd + 4 * r; ++x)
            for (int y = top; y < bottom; ++y)
                if (inked(x, y))
                    last = std::max(last, x);
        ASSERT_GT(last, 100 * r) << ratio;
        EXPECT_LT(last, cellEnd) << ratio;
        // The dots sit on the baseline: nothing in the upper half of the line.
        for (int x = last - 2 * r; x <= last; ++x)
            for (int y = top; y < top + 8 * r; ++y)
                EXPECT_FALSE(inked(x, y)) << ratio << " at " << x << "," << y;
    }
}
