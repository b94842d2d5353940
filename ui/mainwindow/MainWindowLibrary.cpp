// The library on the main window: the quick pack and the category tiles built
// from the library tree, tiles that fill themselves when they open, the wall
// refresh that trails a burst of fills, the one highlighted program, the Load
// button's state, favourites, the heading above the wall and the quick-pack
// panel's handlers.
#include "ui/mainwindow/MainWindow.h"

#include "ui/mainwindow/service/ServiceEvents.h"

#include "core/Result.h"
#include "core/AppProperties.h"
#include "core/OwnedThreads.h"
#include "platform/Appearance.h"
#include "device/link/BrenkoUSBWatcher.h"
#include "platform/ClockTimer.h"
#include "ui/controls/ControlPaint.h"
#include "service/CurlServerTransfer.h"
#include "core/DazurevoSettings.h"
#include "ui/library/DazurevoWall.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "core/ExtensionModule.h"
#include "ui/library/InfoControl.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryRecords.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/library/PackPanel.h"
#include "ui/controls/RoundButton.h"
#include "library/SQLConnection.h"
#include "service/UpdateCheckLink.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/library/VorelProgramControl.h"
#include "ui/library/VorelProgramListbox.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QPainter>
#include <QScrollBar>

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const QString kMainWindow = QStringLiteral("MainWindow");
constexpr auto kWallRefreshDelay = std::chrono::milliseconds(2000);
constexpr double kTileTitleSize = 14;

bool sortLibraryByName()
{
    return AppProperties::Prefs().Get(Pref::SortLibrary);
}

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

// A library build adds its tiles in slices of about this many program rows,
// or of this many tiles (making and opening a tile costs about as much as a
// few hundred rows), one slice per turn of the event loop, so that neither a
// large library nor one of many categories holds the window; a tile is
// always added whole.
constexpr qint64 kTileSliceRows = 2000;
constexpr int kTileSliceTiles = 12;

} // namespace

// ---------------------------------------------------------------- set-up

void MainWindow::createLibraryView()
{
    mRefreshWallTimer = new ClockTimer(mClock, this);
    mRefreshWallTimer->setObjectName(QStringLiteral("RefreshWallTimer"));
    mRefreshWallTimer->setPeriod(kWallRefreshDelay);
    mRefreshWallTimer->setRunMode(ClockTimer::RunModes::Off);
    connect(mRefreshWallTimer, &ClockTimer::Action, this, [this] { Guarded([this] { RefreshWall(); }); });
    mTileDisposals = new OwnedThreads(this);

    // A published tree builds the views; what the build throws is the load's failure.
    connect(mLibrary, &LibraryDatabase::LibraryLoaded, this, [this] {
        try {
            buildDataForGUI();
        } catch (const std::exception& error) {
            HandleException(error, QStringLiteral("MainWindow.LoadDBData"));
        }
    });
    connect(mLibrary, &LibraryDatabase::VersionTextChanged, this, [this](const QString& text) {
        mProgInfo->setText(text);
    });

    if (mServices.UpdateCheck)
        mQuentaAPI->SetUpdateCheckLink(mServices.UpdateCheck);
}

VorelProgramControl* MainWindow::tileAt(qint64 index) const
{
    auto* tile = qobject_cast<VorelProgramControl*>(mProgramWall->Item(index));
    if (!tile)
        throw TypeMismatchException(QStringLiteral("The wall holds an item that is not a category tile"), -1);
    return tile;
}

QString MainWindow::ProgramInfoText(const VorelProgram& program)
{
    QString description = program.Description();
    description.replace(QLatin1Char('|'), QLatin1Char('\n'));
    return program.Name() + QLatin1Char('\n') + description;
}

qint64 MainWindow::MarkedProgramCount() const
{
    qint64 count = 0;
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        count += tileAt(i)->SelectedProgramCount();
    return count;
}

// ---------------------------------------------------------------- building

void MainWindow::LoadDBData()
{
    mLibrary->LoadDBData();
}

// The tiles of one library build still to be added.
struct MainWindow::TileBuild {
    std::shared_ptr<const LibraryTree> tree;
    size_t next = 0;         // the next member of the tree's categories
    qint64 colourIndex = 0;  // the colour index of the next tile
};

void MainWindow::buildDataForGUI()
{
    const QString here = QStringLiteral("MainWindow.buildDataForGUI");
    LogWindow::Log(QStringLiteral("Building GUI Data"), kMainWindow, here, QVLog::Debug);
    mTileBuild.reset(); // a build still adding its tiles ends here

    resetTransferButtons();

    const std::shared_ptr<const LibraryTree> tree = mLibrary->DBVersionTree();
    if (!tree) {
        dropSpareTiles();
        return;
    }

    if (tree->HasQuickPack)
        mPackPanel1->SetList(
            LibraryRecords::Ordered(tree->QuickPack, &LibraryProgramNode::QPSort, "QPSort", sortLibraryByName()));

    auto build = std::make_shared<TileBuild>();
    build->tree = tree;
    mTileBuild = build;
    addTiles(build);
}

void MainWindow::resetTransferButtons()
{
    RoundButton* packButton = mPackPanel1->PackButton();
    mDeleteButton->SetEnabled(false);
    mLoadButton->SetEnabled(false);
    mLoadButton->SetMode(RoundButton::ModeButton);
    packButton->SetEnabled(false);
    packButton->SetMode(RoundButton::ModeButton);
}

// One slice of tiles; the next slice follows from the event loop, and the
// build goes on past the tiles once the last one is added. A failure ends
// the build as the load's failure.
void MainWindow::addTiles(const std::shared_ptr<TileBuild>& build)
{
    if (mTileBuild != build)
        return; // superseded by a newer build or a reload
    const std::vector<LibraryCategoryNode>& categories = build->tree->Categories;
    qint64 rows = 0;
    int tiles = 0;
    try {
        while (build->next < categories.size() && rows < kTileSliceRows && tiles < kTileSliceTiles) {
            const LibraryCategoryNode& category = categories[build->next++];
            bool ok = false;
            const qint64 dbIndex = category.Name.toLongLong(&ok);
            if (!ok)
                throw TypeMismatchException(QStringLiteral("Not a category index: ") + category.Name, -1);
            if (category.Programs.empty())
                continue;
            const QString title = category.LocalizedName.isEmpty() ? category.CategoryName : category.LocalizedName;
            VorelProgramControl* tile = makeTile(title, build->colourIndex);
            tile->DBIndex = dbIndex;
            connect(tile, &VorelProgramControl::Opening, this, [this, tile] { HandleProgramInit(tile); });
            connect(tile, &VorelProgramControl::ProgSelectionChanged, this, [this, tile](const VorelProgramPtr& p) {
                Guarded([&] { HandleProgramSelectionChange(tile, p); });
            });
            connect(tile, &VorelProgramControl::SelectionChanged, this,
                    [this, tile](qint64 row) { Guarded([&] { HandleListSelectionChange(tile, row); }); });
            connect(tile, &VorelProgramControl::ProgFavoriteChanged, this, [this, tile](const VorelProgramPtr& p) {
                Guarded([&] { HandleProgramsFavoriteChange(tile, p); });
            });
            connect(tile, &VorelProgramControl::Scroll, this,
                    [this, tile](qint64 dx, qint64 dy) { Guarded([&] { HandleListScroll(tile, dx, dy); }); });
            tile->SetIgnoreScroll(true);
            mProgramWall->AddItem(tile, true);
            ++build->colourIndex;
            ++tiles;
            rows += qint64(category.Programs.size());
        }
        if (build->next < categories.size()) {
            QTimer::singleShot(0, this, [this, build] { addTiles(build); });
            return;
        }
        mTileBuild.reset();
        dropSpareTiles();
        finishLibraryBuild();
    } catch (const std::exception& error) {
        mTileBuild.reset();
        dropSpareTiles();
        HandleException(error, QStringLiteral("MainWindow.LoadDBData"));
    }
}

// A tile for the next category: one of the last build's, else a new one.
// Handing a tile on costs much less than making one and deleting the old
// one does.
VorelProgramControl* MainWindow::makeTile(const QString& title, qint64 colourIndex)
{
    while (!mSpareTiles.isEmpty()) {
        if (VorelProgramControl* tile = mSpareTiles.takeFirst()) {
            tile->Rebind(title, colourIndex, kTileTitleSize);
            return tile;
        }
    }
    return new VorelProgramControl(title, colourIndex, kTileTitleSize);
}

void MainWindow::dropSpareTiles()
{
    for (const QPointer<VorelProgramControl>& tile : std::as_const(mSpareTiles)) {
        if (tile)
            tile->deleteLater();
    }
    mSpareTiles.clear();
}

// What a library build does once its tiles are on the wall.
void MainWindow::finishLibraryBuild()
{
    const QString here = QStringLiteral("MainWindow.buildDataForGUI");
    mPackPanel1->PackButton()->SetEnabled(true);
    mLibrary->ReleaseFreedMemory();

    LogWindow::Log(QStringLiteral("Initializing USB Watcher"), kMainWindow, here, QVLog::Debug);
    mUSBWatcher->Init();

    if (mServiceEvents->OfflineMode())
        return;
    mQuentaAPI->GetNews();

    const std::shared_ptr<UpdateCheckLink> link = mServices.UpdateCheck;
    if (!link)
        return;
    link->SetServerPublicRSAKey(link->UpdaterRSAKey());
    link->SetUpdateURL(mQuentaAPI->UpdateInformationURL);
    link->SetUserName(link->UpdateruserName());
    link->SetPassword(link->UpdaterPW());
    LogWindow::Log(QStringLiteral("Checking for Updates"), QStringLiteral("vude"), QStringLiteral("vude"),
                   QVLog::Debug);
    auto transfer = std::make_shared<CurlServerTransfer>(QStringLiteral("UpdateCheck"));
    transfer->setUrl(link->UpdateURL());
    transfer->setUserName(link->UpdateruserName());
    transfer->setPassword(link->UpdaterPW());
    if (!mQuentaAPI->AddTransfer(transfer))
        showMessage(QString(), QStringLiteral("Could not add updatecheck to curl") + QLatin1Char('\n') +
                                   QString::number(mQuentaAPI->Lasterror()));
}

// ---------------------------------------------------------------- tiles

void MainWindow::HandleProgramInit(VorelProgramControl* tile)
{
    const QString here = QStringLiteral("MainWindow.HandleProgramInit");
    try {
        LogWindow::Log(QStringLiteral("Loading Program Library Control"), tile->Title(), here, QVLog::Debug);
        mRefreshWallTimer->setRunMode(ClockTimer::RunModes::Off);

        const std::shared_ptr<const LibraryTree> tree = mLibrary->DBVersionTree();
        const QString name = QString::number(tile->DBIndex);
        const LibraryCategoryNode* category = tree ? tree->Category(name) : nullptr;
        if (!category)
            throw KeyNotFoundException(name, -1);
        if (category->HasPrograms) {
            // The records the load made ahead, else made here.
            const bool byName = sortLibraryByName();
            std::optional<QList<VorelProgramPtr>> ahead = tree->TakeRecords(*category, byName);
            const QList<VorelProgramPtr> records =
                ahead ? std::move(*ahead)
                      : LibraryRecords::Ordered(category->Programs, &LibraryProgramNode::CatSort, "CatSort", byName);
            tile->AddPrograms(records, 0);
            tile->Refresh(false);
        }

        mRefreshWallTimer->setPeriod(kWallRefreshDelay);
        mRefreshWallTimer->setRunMode(ClockTimer::RunModes::Single);
        LogWindow::Log(QStringLiteral("Loaded Program Library Control"), tile->Title(), here, QVLog::Debug);
    } catch (const std::exception& error) {
        HandleException(error, here);
    }
}

void MainWindow::RefreshLibrary()
{
    mTileBuild.reset();
    mPackPanel1->ClearAll();
    disposeTiles();
    // The tiles leave the wall as closing them would, but are kept for the
    // new library's categories.
    QList<QPointer<VorelProgramControl>> taken;
    for (QWidget* item : mProgramWall->TakeAll()) {
        if (auto* tile = qobject_cast<VorelProgramControl*>(item)) {
            disconnect(tile, nullptr, this, nullptr);
            taken.append(tile);
        } else {
            item->deleteLater();
        }
    }
    mSpareTiles = taken + mSpareTiles;
    // Read as the start reads it, on a worker: a large library re-sorted
    // does not hold the window. Meanwhile nothing can be sent from views
    // that are empty.
    resetTransferButtons();
    mLibrary->LoadDBDataInBackground();
}

// The tiles about to go hold the old library's records, often the last
// references to them: freeing 50,000 of them with the tiles held the window
// for over a tenth of a second. The tiles are emptied here and what their
// rows held is freed on a thread; the tiles themselves go as before.
void MainWindow::disposeTiles()
{
    std::vector<QVector<CellListBox::Row>> rows;
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i) {
        if (auto* tile = qobject_cast<VorelProgramControl*>(mProgramWall->Item(i)))
            rows.push_back(tile->TakePrograms());
    }
    if (rows.empty())
        return;
    mTileDisposals->Start([rows = std::move(rows)]() mutable { rows.clear(); }, nullptr);
}

void MainWindow::RefreshWall()
{
    mProgramWall->Update();
    // Every tile, the wall and the window are painted again in one paint of
    // the window at the next turn: painting each tile and then the wall at
    // once painted every tile three times over, in a single turn that held
    // the window.
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i) {
        QWidget* item = mProgramWall->Item(i);
        if (auto* tile = qobject_cast<VorelProgramControl*>(item))
            tile->Refresh(false);
        else if (item)
            item->update();
    }
    mProgramWall->update();
    update();
}

// ---------------------------------------------------------------- selection

void MainWindow::HandleListSelectionChange(VorelProgramControl* tile, qint64 row)
{
    if (row < 0)
        return;
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i) {
        VorelProgramControl* other = tileAt(i);
        if (other != tile)
            other->ClearSelection();
    }
    mVorelProgramControl1->ClearSelection();
    mPackPanel1->ClearSelection();
    const VorelProgramPtr program = tile->SelectedProgram();
    if (!program)
        return;
    mProgInfo->setText(ProgramInfoText(*program));
}

void MainWindow::ClearLibrarySelection()
{
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        tileAt(i)->ClearSelection();
}

void MainWindow::HandleProgramSelectionChange(VorelProgramControl*, const VorelProgramPtr&)
{
    qint64 count = 0;
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        count += tileAt(i)->SelectedItemCount();
    mLoadButton->SetEnabled(count >= 1 && !mVorel->isBusy());
    mLibraryLabel->update();
}

void MainWindow::HandleProgramsFavoriteChange(VorelProgramControl* tile, const VorelProgramPtr& program)
{
    const QString here = QStringLiteral("MainWindow.HandleProgramsFavoriteChange");
    const qint64 index = program->DatabaseIndex();
    const bool favorite = program->Favorite();
    // The tile shows the new star at once; while the library's file is
    // taken by an import or the opening's check the mark is stored (and
    // logged, and shown in the device's list) once it is free.
    const auto logged = [title = tile->Title(), name = program->Name(), favorite](const Result<void>& stored) {
        if (stored)
            LogWindow::Log(QStringLiteral("Favorite Change ") +
                               (favorite ? QStringLiteral("True") : QStringLiteral("False")),
                           title, name, QVLog::Debug, false);
    };
    const QPointer<VorelProgramControl> shownIn(tile);
    mLibrary->SetFavourite(index, favorite, logged, this, [this, shownIn, program, index, favorite, here](const Result<void>& stored) {
        if (!stored) {
            // Nothing was stored: the star goes back to what the library holds.
            program->SetFavorite(!favorite);
            if (shownIn)
                shownIn->Refresh(false);
            HandleError(stored.error(), here);
            return;
        }
        try {
            VorelProgramListbox* rows = mVorelProgramControl1->VorelProgramListbox1();
            for (int r = 0; r <= rows->lastRowIndex(); ++r) {
                const VorelProgramPtr held = rows->ProgramAt(r);
                if (held && held->DatabaseIndex() == index) {
                    held->SetFavorite(favorite);
                    rows->refreshCell(r, 3);
                }
            }
        } catch (const std::exception& error) {
            HandleException(error, here);
        }
    });
}

void MainWindow::HandleListScroll(VorelProgramControl* tile, qint64, qint64 deltaY)
{
    // A tile without height gives no step.
    if (tile->height() <= 0)
        return;
    const double factor = double(mProgramWall->height()) / double(tile->height());
    QScrollBar* bar = mProgramWall->Vert();
    const double value = std::trunc(double(bar->value()) + double(deltaY) * factor * 2);
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    bar->setValue(int(std::clamp(value, low, high)));
}

// ---------------------------------------------------------------- heading and quick pack

void MainWindow::LibraryLabel_Paint(DesktopCanvas* canvas, QPainter& g)
{
    const QColor colour = Appearance::isDark() ? QColor(0xAB, 0x4D, 0xFF) : QColor(0xB4, 0x5E, 0xE9);
    const QString locale = userLocale();
    const QString title = LocalizedStrings::kcap_FrequProgLib(locale);
    const qint64 count = MarkedProgramCount();
    QString text;
    if (count > 0) {
        text = count == 1 ? LocalizedStrings::kcap_ProgramSelected(locale)
                          : LocalizedStrings::kcap_ProgramsSelected(locale);
        const qsizetype at = text.indexOf(QStringLiteral("%n"));
        if (at >= 0)
            text.replace(at, 2, QString::number(count));
    }
    const double width = canvas->width();
    const HeadingFit fit = FitHeading(title, text, width);

    g.setRenderHint(QPainter::TextAntialiasing, true);
    g.setPen(colour);
    g.setFont(fit.bold);
    // The heading starts at the end its language reads from: a right to left
    // one at the right edge, the count following it to the left.
    const bool rightToLeft = title.isRightToLeft();
    const auto from = [&](double x, double textWidth) { return rightToLeft ? width - x - textWidth : x; };
    ControlPaint::DrawText(g, QPointF(from(0, ControlPaint::TextWidth(fit.bold, title)), 27), title);
    if (count == 0)
        return;
    g.setFont(fit.standard);
    ControlPaint::DrawText(g, QPointF(from(fit.countLeft, ControlPaint::TextWidth(fit.standard, text)), 27), text);
}

// The heading at 18 pixels, or, where the title and the count together are
// wider than the canvas (the narrowest windows, a long translation), both a
// pixel smaller at a time until the whole of them fits: the count is never
// cut short.
MainWindow::HeadingFit MainWindow::FitHeading(const QString& title, const QString& count, double width)
{
    constexpr int kHeadingSize = 18;
    constexpr int kSmallestSize = 8;
    HeadingFit fit;
    for (int size = kHeadingSize; size >= kSmallestSize; --size) {
        fit.bold = ControlPaint::Font(AppProperties::BoldFont(), size);
        fit.standard = ControlPaint::Font(AppProperties::StandardFont(), size);
        fit.countLeft = ControlPaint::TextWidth(fit.bold, title + QStringLiteral("   "));
        const double needed = count.isEmpty() ? ControlPaint::TextWidth(fit.bold, title)
                                              : fit.countLeft + ControlPaint::TextWidth(fit.standard, count);
        if (needed <= width)
            break;
    }
    return fit;
}

void MainWindow::PackPanel1_Opening(PackPanel* panel)
{
    panel->PackButton()->SetProgressCaption(LocalizedStrings::kcap_Installing(userLocale()));
}

void MainWindow::PackPanel1_ItemSelectionChanged(PackPanel* panel, qint64 item, bool selected)
{
    if (item < 0 || !selected)
        return;
    mVorelProgramControl1->ClearSelection();
    ClearLibrarySelection();
    const VorelProgramPtr program = panel->ProgramAtIndex(int(item));
    if (!program)
        return;
    mProgInfo->setText(ProgramInfoText(*program));
}


void MainWindow::PackPanel1_PaintButtonBackground(PackPanel* panel, QPainter& g)
{
    const RoundButton* button = panel->PackButton();
    ExtensionModule::CopyCorners(&g, QImage(), panel->x() + button->x(), panel->y() + button->y(), 15);
}
