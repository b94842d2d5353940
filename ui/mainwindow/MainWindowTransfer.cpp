// Program transfer: loading library programs and quick packs into the
// device, the device's program list matched to the library, deleting device
// programs, and the progress of all of it on the transfer buttons and in the
// progress window.
#include "ui/mainwindow/MainWindow.h"

#include "core/Result.h"
#include "library/LibraryTree.h"
#include "core/AppProperties.h"
#include "platform/Clock.h"
#include "core/DazurevoSettings.h"
#include "ui/library/DazurevoWall.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "library/DeviceSlotMatcher.h"
#include "library/Favourites.h"
#include "ui/library/InfoControl.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/library/PackPanel.h"
#include "ui/controls/RoundButton.h"
#include "library/SQLConnection.h"
#include "ui/device/VorelConsole.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/library/VorelProgramControl.h"
#include "ui/library/VorelProgramListbox.h"
#include "ui/dialogs/VorelProgress.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScrollBar>

#include <cmath>

namespace {

using namespace std::chrono_literals;

const QString kDeviceOrigin = QStringLiteral("kiv vorel");
const QString kGotProgramsAt = QStringLiteral("MainWindow.Vorel.GotPrograms");

// Transfer names: the caption of every progress event of the transfer.
const QString kLibraryTransfer = QStringLiteral("LibraryVersion");
// startTransfer hands this name to AddPrograms and Vorel_Progress compares captions with it to
// find the pack button. A caption that matches none of the names falls through to the progress
// window.
const QString kPackTransfer = QStringLiteral("AddWifi");
// Vorel_Progress answers this caption on the delete button, not on the load or pack button.
const QString kSortTask = QStringLiteral("Sort");
const QString kSlotReadTask = QStringLiteral("GetDeviceInfo");

// Time between the event at 100 percent and ResetLoadButton, during which the load button stays in
// progress mode.
constexpr std::chrono::milliseconds kLoadResetDelay = 50ms;
constexpr std::chrono::milliseconds kDeleteResetDelay = 150ms;
constexpr std::chrono::milliseconds kDeleteResetAfterPack = 50ms;

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

// Captions are matched without regard to case, so "sort" and "Sort" name the same task.
bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool sortPreference()
{
    return AppProperties::Prefs().Get(Pref::SortVorelPrograms);
}

// A failed library statement of the device list, raised as the failure it
// was: the device's update dispatch reports it and the list stays as far as
// it got.
[[noreturn]] void raiseLibraryFailure(const ResultError& error)
{
    // The kind is told apart by its text. An SQL failure keeps its number as an int; any other
    // kind becomes a RuntimeException that carries the same message and number.
    if (error.kind == QLatin1String("SQLException"))
        throw SQLException(int(error.number), error.message);
    throw RuntimeException(error.message, error.number);
}

} // namespace

// ---------------------------------------------------------------- loading

bool MainWindow::LoadButton_Pressed(RoundButton*)
{
    try {
        return startTransfer(false);
    } catch (const std::exception& e) {
        HandleException(e, QStringLiteral("MainWindow.LoadButton.Pressed"));
        // The throw can come after startTransfer has switched the button to progress, so the mode
        // is put back here. The busy flag goes with it, or the next press would end at the isBusy
        // check.
        mLoadButton->SetMode(RoundButton::ModeButton);
        mVorel->setBusy(false);
    }
    return false;
}

void MainWindow::PackPanel1_PackDefaultsToVorel(PackPanel* panel)
{
    // The return value only tells whether a message was shown, which the panel has no use for, so
    // it is dropped here.
    try {
        startTransfer(true);
    } catch (const std::exception& e) {
        HandleException(e, QStringLiteral("MainWindow.PackPanel1.PackDefaultsToVorel"));
        panel->PackButton()->SetMode(RoundButton::ModeButton);
        mVorel->setBusy(false);
    }
}

// The common road of a library load and a quick-pack install: true after a
// message was shown.
bool MainWindow::startTransfer(bool quickPack)
{
    const QString loc = userLocale();
    RoundButton* pack = mPackPanel1->PackButton();
    // A device that is missing, of another kind or not yet initialized is turned away first,
    // before its slots are asked for.
    if (!mVorel->TaskRunning() || !mVorel->isVorel() || !mVorel->isFullyInitialized()) {
        showMessage(LocalizedStrings::kcap_NoVorelConnected(loc), LocalizedStrings::ktxt_NoVorelConnected(loc));
        return true;
    }
    // A busy device gets no message: the pressed button is just disabled and the call returns
    // false.
    if (mVorel->isBusy()) {
        (quickPack ? pack : mLoadButton)->SetEnabled(false);
        return false;
    }
    // Slots are counted before the selection is touched, so a full device ends the call with the
    // marks in the library still set.
    const qsizetype free = mVorel->EmptySlots().size();
    const QList<VorelProgramPtr> active = mVorel->ActivePrograms();
    if (free == 0) {
        showMessage(LocalizedStrings::kcap_NoProgramsToInstall(loc), LocalizedStrings::ktxt_NoSlotFree(loc));
        return true;
    }

    // A quick pack takes all programs of its panel, a library load just the marked ones of the
    // wall's tiles.
    QList<VorelProgramPtr> chosen;
    if (quickPack) {
        chosen = mPackPanel1->AllPrograms();
    } else {
        for (VorelProgramControl* tile : libraryTiles())
            for (const VorelProgramPtr& p : tile->SelectedPrograms()) {
                chosen.append(p->Clone());
                // The mark is cleared on the tile's own record, so these programs are unselected
                // even when the call ends below because all of them are installed.
                p->SetSelected(false);
            }
    }
    QList<VorelProgramPtr> load;
    for (const VorelProgramPtr& p : chosen) {
        // Only programs equal to one on the device are left out. Two equal entries within the
        // choice itself would both stay in the load.
        const bool installed =
            std::any_of(active.cbegin(), active.cend(), [&](const VorelProgramPtr& a) { return p->Equals(*a); });
        if (!installed)
            load.append(p->Clone());
    }

    const qsizetype n = load.size();
    if (n == 0) {
        showMessage(LocalizedStrings::kcap_NoProgramsToInstall(loc), LocalizedStrings::ktxt_AllProgramsOnVorel(loc));
        return true;
    }
    // At most one message is shown and the transfer goes on after it. With 5 chosen and 2
    // installed, n is 3: 4 free slots give the message about programs already there, 2 free slots
    // the one about space. With 3 chosen, none installed and 3 free there is no message.
    if (n < chosen.size() && free >= n)
        showMessage(LocalizedStrings::kcap_NotAllProgramsToInstall(loc), LocalizedStrings::ktxt_SomeProgramsOnVorel(loc));
    else if (free < n)
        showMessage(LocalizedStrings::kcap_NotAllProgramsToInstall(loc), LocalizedStrings::ktxt_NotEnoughFreeSlots(loc));

    if (quickPack) {
        pack->SetMode(RoundButton::ModeProgress);
        // The panel counts up to what fits: 5 programs with 3 free slots give a maximum of 3. The
        // value must be set before the transfer starts reporting.
        mPackPanel1->MaxValue = std::min(n, free);
        mPackPanel1->SetCurrentValue(0);
        mVorel->SetExecutionState(kivVorel::Stopped);
        mLoadButton->SetEnabled(false);
        // The pack button is enabled again by the finish step of Vorel_Progress, when the event at
        // 100 percent arrives.
        pack->SetEnabled(false);
        mVorel->AddPrograms(load, kPackTransfer, sortPreference());
        // Reached only when AddPrograms has returned, so an install that throws there is not
        // counted.
        mQuentaAPI->IncreaseQuickPackInstallCount(mVorel->SerialNumber());
    } else {
        mDeleteButton->SetEnabled(false);
        pack->SetEnabled(false);
        mLoadButton->SetMode(RoundButton::ModeProgress);
        mVorel->SetExecutionState(kivVorel::Stopped);
        // The transfer name differs from the quick pack's, and that alone makes the progress
        // appear on the load button.
        mVorel->AddPrograms(load, kLibraryTransfer, sortPreference());
        for (VorelProgramControl* tile : libraryTiles())
            tile->UnselectAll();
    }
    return false;
}

QList<VorelProgramControl*> MainWindow::libraryTiles() const
{
    QList<VorelProgramControl*> tiles;
    // The wall may hold items of other kinds. The cast gives null for them and they are skipped,
    // so callers get tiles without null entries.
    for (qint64 i = 0; i < mProgramWall->ItemCount(); ++i)
        if (auto* tile = qobject_cast<VorelProgramControl*>(mProgramWall->Item(i)))
            tiles.append(tile);
    return tiles;
}

void MainWindow::LoadButton_Opening(RoundButton* button)
{
    const QString loc = userLocale();
    button->SetFontName(AppProperties::BoldFont());
    button->SetFontNameProgress(AppProperties::StandardFont());
    button->SetCaption(LocalizedStrings::kcap_Load(loc));
    button->SetProgressCaption(LocalizedStrings::kcap_Installing(loc));
    // Captions and fonts are set before the resize, and keepDesignFrame comes last because it
    // reads the geometry that the resize and RepositionControls have left.
    button->Resize();
    RepositionControls();
    keepDesignFrame(button);
}

void MainWindow::LoadButton_PaintBackground(RoundButton*, QPainter&)
{
    // The button's corners show the window's background as it is.
}

// ---------------------------------------------------------------- the device list

void MainWindow::Vorel_GotPrograms(kivVorel* device, const QList<VorelProgramPtr>& programs)
{
    LogWindow::Log(QStringLiteral("Got Programs"), kDeviceOrigin, kGotProgramsAt, QVLog::Debug);
    // The old rows go first. A library failure below throws before new rows are added, so the list
    // is then left without rows.
    mVorelProgramControl1->ClearPrograms();
    QList<VorelProgramPtr> report;
    // Returns false for a record counted before and true for a new one. Only records with hours
    // are remembered: one with 12 hours is reported once and refused at the next event, one with 0
    // hours is accepted each time and never reported.
    const auto addRuntime = [&](const VorelProgramPtr& p) {
        if (runtimeCounted(p))
            return false;
        if (p->RuntimeInHours() > 0) {
            report.append(p);
            mCountedRuntimes.append(p);
        }
        return true;
    };
    const auto logNotes = [](const QList<DeviceSlotMatcher::Note>& notes) {
        for (const DeviceSlotMatcher::Note& note : notes)
            LogWindow::Log(note.text, kDeviceOrigin, kGotProgramsAt, note.level);
    };
    // Declared outside the block so that the rows can be filled after the hold on the slot records
    // has ended with it.
    QList<VorelProgramPtr> listed;
    {
        // The worker re-packs the slots from these records: it waits while
        // they are completed.
        const auto records = device->LockSlotRecords();
        SQLConnection* db = SQLDB();
        if (db && db->isConnected()) {
            QList<DeviceSlotMatcher::Note> notesSoFar;
            auto outcome =
                DeviceSlotMatcher(*db, libraryLocalizedNames()).CompleteSlots(programs, addRuntime, &notesSoFar);
            // The notes are logged before the outcome is tested, so those gathered up to a failure
            // still reach the log.
            logNotes(notesSoFar);
            if (!outcome)
                raiseLibraryFailure(outcome.error());
            listed = outcome.value().listed;
        } else {
            // No library: the slots are listed as the device reported them.
            for (qsizetype i = 0; i < programs.size(); ++i) {
                // A null entry is skipped but still uses up its number. With A, null, B the slots
                // become 1 and 3.
                if (const VorelProgramPtr& p = programs[i]) {
                    // The slot is set before the test for emptiness, so an empty record gets its
                    // number too although it is not listed.
                    p->Slot = i + 1;
                    addRuntime(p);
                    if (!p->isEmptyByNameToo())
                        listed.append(p);
                }
            }
        }
    }
    // Rows are counted without gaps, while the slot is passed beside them: programs in slots 1 and
    // 3 stand in rows 0 and 1.
    qint64 row = 0;
    for (const VorelProgramPtr& p : listed)
        mVorelProgramControl1->AddProgram(p, row++, p->Slot);

    mVorelProgramControl1->ClearSelection();
    mPackPanel1->PackButton()->SetEnabled(true);
    RefreshBackground();
    const QString serial = device->SerialNumber();
    // Every store rewrites the preferences file; the same value again would
    // change nothing but cost the main thread a file write per slot written.
    DazurevoSettings& prefs = AppProperties::Prefs();
    // The key is asked for first, so the first serial is stored whatever Get returns for a
    // preference that was never set.
    if (!prefs.HasKey(Pref::Serial) || prefs.Get(Pref::Serial) != serial)
        prefs.Set(Pref::Serial, serial);
    mVorelControlLabel->update();
    // Holds just the records that were new to this event. After a single write it may well be
    // empty, and it is sent all the same.
    mQuentaAPI->SendRuntimes(serial, report);
    LogWindow::Log(QStringLiteral("Leaving Port List"), QStringLiteral("MainWindow"), kGotProgramsAt, QVLog::Debug);
}

const QHash<qint64, QString>& MainWindow::libraryLocalizedNames()
{
    const std::shared_ptr<const LibraryTree> tree = DBVersionTree();
    // The names are rebuilt only when DBVersionTree returns another tree object. The member shares
    // ownership of the tree it was built from, so a new tree can't turn up at the same address and
    // be taken for the old one.
    if (tree == mLocalizedNamesOf)
        return mLocalizedNames;
    // The tree is remembered even when it is null, so without a library the map is emptied once
    // and then returned as it is.
    mLocalizedNamesOf = tree;
    mLocalizedNames.clear();
    if (!tree)
        return mLocalizedNames;
    const auto take = [this](const std::vector<LibraryProgramPtr>& programs) {
        // Programs without a localized name get no entry, so a lookup by their index finds
        // nothing.
        for (const LibraryProgramPtr& p : programs)
            if (p && !p->LocalizedName.isEmpty())
                mLocalizedNames.insert(p->DBindex, p->LocalizedName);
    };
    for (const LibraryCategoryNode& category : tree->Categories)
        take(category.Programs);
    // Taken after the categories: insert replaces an existing entry, so for an index found in both
    // the quick pack's name stays.
    take(tree->QuickPack);
    return mLocalizedNames;
}

// Whether a record's runtime counter has been added and reported already.
// Records of the device's slots live from one full read to the next, so the
// events after a single write or clear bring records counted before.
bool MainWindow::runtimeCounted(const VorelProgramPtr& p)
{
    // The list holds weak pointers so that it doesn't keep old records alive. Those of an earlier
    // full read are dropped here, which keeps it from growing with each read.
    mCountedRuntimes.removeIf([](const std::weak_ptr<VorelProgram>& w) { return w.expired(); });
    return std::any_of(mCountedRuntimes.cbegin(), mCountedRuntimes.cend(), [&](const std::weak_ptr<VorelProgram>& w) {
        // Neither pointer orders before the other exactly when both share one owner, so this tests
        // for the same record without locking it. Equal programs in two slots are separate records
        // and are counted apart.
        return !w.owner_before(p) && !p.owner_before(w);
    });
}

void MainWindow::VorelProgramControl1_Opening(VorelHeadlessProgramControl* list)
{
    SlotListDesign::Opening(*list);
}

void MainWindow::VorelProgramControl1_ProgSelectionChanged(VorelHeadlessProgramControl* list, const VorelProgramPtr&)
{
    // Deleting is offered only while at least one row is marked.
    mDeleteButton->SetEnabled(list->VorelProgramListbox1()->SelectedItemCount() > 0);
    list->Refresh(true);
}

void MainWindow::VorelProgramControl1_SelectionChanged(VorelHeadlessProgramControl* list, qint64 row)
{
    // A negative row means that no row is selected: the other selections and the info text stay,
    // and the list is just redrawn.
    if (row >= 0) {
        mPackPanel1->ClearSelection();
        ClearLibrarySelection();
        const VorelProgramPtr p = list->VorelProgramListbox1()->ProgramAt(row);
        // A row without a program, or with an empty one, clears the info text, so the text of the
        // row before does not linger.
        if (!p || p->isEmptyByNameToo()) {
            mProgInfo->setText(QString());
        } else {
            QString description = p->Description();
            // The bar stands for a line break in descriptions: "a|b" appears as two lines below
            // the name.
            description.replace(QLatin1Char('|'), QLatin1Char('\n'));
            mProgInfo->setText(p->Name() + QLatin1Char('\n') + description);
        }
    }
    list->Refresh(true);
}

void MainWindow::VorelProgramControl1_ProgFavoriteChanged(VorelHeadlessProgramControl* list, const VorelProgramPtr& p)
{
    try {
        const qint64 index = p->DatabaseIndex();
        // The library is written first. When that fails, the method returns before a tile is
        // changed, so the tiles go on showing what is stored.
        if (const Result<void> stored = Favourites(SQLDB()).Set(index, p->Favorite()); !stored) {
            HandleError(stored.error(), QStringLiteral("MainWindow.VorelProgramControl1.ProgFavoriteChanged"));
            return;
        }
        LogWindow::Log(QStringLiteral("Favorite Change ") + (p->Favorite() ? QStringLiteral("True") : QStringLiteral("False")),
                       kDeviceOrigin, p->Name(), QVLog::Debug);
        for (VorelProgramControl* tile : libraryTiles()) {
            VorelProgramListbox* rows = tile->VorelProgramListbox1();
            for (int row = 0; row < rows->rowCount(); ++row) {
                const VorelProgramPtr shown = rows->ProgramAt(row);
                // The first row with the same database index is updated and ends the method. The
                // refresh of the device list below is reached only when no tile shows the program.
                if (shown && shown->DatabaseIndex() == index) {
                    shown->SetFavorite(p->Favorite());
                    rows->refreshCell(row, 3);
                    return;
                }
            }
        }
        list->Refresh(true);
    } catch (const std::exception& e) {
        HandleException(e, QStringLiteral("MainWindow.VorelProgramControl1.ProgFavoriteChanged"));
    }
}

// ---------------------------------------------------------------- deleting

bool MainWindow::DeleteButton_Pressed(RoundButton* button)
{
    if (mVorel->isBusy()) {
        button->SetEnabled(false);
        return false;
    }
    // Both load buttons are off while the question is open, so no transfer can be started from
    // them under it. A refusal brings them back through Vorel_DeviceBusy.
    mLoadButton->SetEnabled(false);
    mPackPanel1->PackButton()->SetEnabled(false);

    // The hook in mServices takes precedence when it is set. Otherwise queryKeyboardModifiers
    // reads the keys as they are now, not as they were at the last event handled.
    const Qt::KeyboardModifiers held =
        mServices.KeyboardModifiers ? mServices.KeyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
    // Either key is enough: Shift alone or Alt alone turns the press into deleting all programs.
    const bool all = held & (Qt::ShiftModifier | Qt::AltModifier);
    const QString loc = userLocale();
    const QStringList captions{LocalizedStrings::kcap_delete(loc), LocalizedStrings::kcap_Cancel(loc)};
    const auto confirmed = [&](const QString& title, const QString& message, VorelMessage::DontShowDelegate dontShow) {
        // Only the first caption counts as consent. An empty answer, as from a question closed
        // without a button, is refused before the comparison.
        const QString answer = VorelMessage::RunModal(title, message, this, std::move(dontShow), captions);
        if (!answer.isEmpty() && answer == captions.first())
            return true;
        // Nothing runs now: the buttons come back as after the device's
        // last task, unless a task has started meanwhile.
        if (!mVorel->isBusy())
            Vorel_DeviceBusy(mVorel, false);
        return false;
    };

    if (all) {
        // With the preference set, the question is skipped and deletion starts at once. Each of
        // the two questions has its own preference, so silencing the one for single programs
        // leaves this one in place.
        if (AppProperties::Prefs().Get(Pref::DontShowDeleteAll)
            || confirmed(LocalizedStrings::kcap_deleteAllPrograms(loc), LocalizedStrings::ktxt_deleteAllPrograms(loc),
                         [this](bool value) { dontshowdeleteAllagain(value); }))
            deleteAllVorelPrograms();
        return false;
    }
    if (AppProperties::Prefs().Get(Pref::DontShowDelete)) {
        deleteSelectedVorelPrograms();
        return false;
    }
    const qsizetype marked = mVorelProgramControl1->SelectedPrograms().size();
    // One marked program gets the singular texts. For 3, the "%n" in the plural message is
    // replaced by "3".
    const QString title =
        marked == 1 ? LocalizedStrings::kcap_deleteProgram(loc) : LocalizedStrings::kcap_deletePrograms(loc);
    const QString message = marked == 1 ? LocalizedStrings::ktxt_deleteProgram(loc)
                                        : LocalizedStrings::FillFirst(LocalizedStrings::ktxt_deletePrograms(loc),
                                                                      QStringLiteral("%n"), QString::number(marked));
    if (confirmed(title, message, [this](bool value) { DontShowDeleteAgain(value); }))
        deleteSelectedVorelPrograms();
    return false;
}

void MainWindow::deleteAllVorelPrograms()
{
    try {
        // Asked again because the modal question lets events run, and a task may have started
        // since the button was pressed.
        if (mVorel->isBusy())
            return;
        mDeleteButton->SetEnabled(false);
        mPackPanel1->PackButton()->SetEnabled(false);
        mLoadButton->SetEnabled(false);
        QList<qint64> slotNumbers;
        // Slots are numbered from 1, so the loop includes SlotCount itself.
        for (qint64 slot = 1; slot <= VorelSlotSide::SlotCount; ++slot)
            slotNumbers.append(slot);
        // The second argument is where deleteSelectedVorelPrograms passes the sort preference.
        // With each slot cleared there is no order left to make.
        mVorel->ClearPrograms(slotNumbers, false);
    } catch (const std::exception& e) {
        HandleException(e, QStringLiteral("MainWindow.deleteAllVorelPrograms"));
    }
}

void MainWindow::deleteSelectedVorelPrograms()
{
    try {
        mDeleteButton->SetEnabled(false);
        mPackPanel1->PackButton()->SetEnabled(false);
        mLoadButton->SetEnabled(false);
        const bool sort = sortPreference();
        // Position in this list gives the slot, so it is fetched once, before the walk, and all
        // rows are looked up in the same state of the device.
        const QList<VorelProgramPtr> installed = mVorel->InstalledPrograms();
        VorelProgramListbox* rows = mVorelProgramControl1->VorelProgramListbox1();
        QList<qint64> slotNumbers;
        // Walked from the last row up, so the slots come out highest first as long as the rows
        // follow the slot order.
        for (int row = rows->lastRowIndex(); row >= 0; --row) {
            const VorelProgramPtr p = rows->ProgramAt(row);
            if (!p || !p->Selected())
                continue;
            p->SetSelected(false);
            // Pointers are compared, not contents, so two copies of one program are told apart.
            // Index 4 is slot 5.
            const qsizetype at = installed.indexOf(p);
            if (at < 0) {
                // A row of an earlier read: its slot is not known any more.
                LogWindow::Log(QStringLiteral("Program %1 is not in the device's slots; not deleted").arg(p->Name()),
                               kDeviceOrigin, QStringLiteral("MainWindow.deleteSelectedVorelPrograms"), QVLog::Warning);
                continue;
            }
            slotNumbers.append(at + 1);
        }
        mVorel->ClearPrograms(slotNumbers, sort);
    } catch (const std::exception& e) {
        HandleException(e, QStringLiteral("MainWindow.deleteSelectedVorelPrograms"));
        // Without this a failed start could leave the device marked busy, and DeleteButton_Pressed
        // would turn the next press away.
        mVorel->setBusy(false);
    }
}

void MainWindow::DontShowDeleteAgain(bool value)
{
    AppProperties::Prefs().Set(Pref::DontShowDelete, value);
}

void MainWindow::dontshowdeleteAllagain(bool value)
{
    AppProperties::Prefs().Set(Pref::DontShowDeleteAll, value);
}

void MainWindow::DeleteButton_Opening(RoundButton* button)
{
    button->SetFontName(AppProperties::BoldFont());
    button->SetCaption(LocalizedStrings::kcap_delete(userLocale()));
    button->SetProgressCaption(QStringLiteral(" "));
    button->SetFontNameProgress(AppProperties::StandardFont());
    button->Resize();
    const QWidget* list = mVorelProgramControl1;
    // Centres the button under the list and keeps its height in the window. A list at x 100 with
    // width 300 and a button 80 wide give 100 + 150 - 40 = 210. Halves are kept until the final
    // cut to int.
    button->move(int(list->x() + list->width() / 2.0 - button->width() / 2.0), button->y());
    keepDesignFrame(button);
}

void MainWindow::DeleteButton_PaintBackground(RoundButton*, QPainter&)
{
    // The button's corners show the window's background as it is.
}

// ---------------------------------------------------------------- progress

void MainWindow::Vorel_Progress(kivVorel*, const QString& caption, double percent)
{
    qDebug().noquote() << QStringLiteral(" Progress: ") + QString::number(percent) + QLatin1Char(' ') + caption;
    // Not-a-number counts as finished. Otherwise the test below would fail and the button or
    // window would stay in progress.
    if (std::isnan(percent))
        percent = 100;
    // The fraction is cut, not rounded: 99.9 is not yet the end, 100.7 is.
    const bool atHundred = std::trunc(percent) == 100;
    const QString loc = userLocale();

    // Stays null for tasks shown in the progress window. The branches below set either a button
    // with its finish step or the window's texts.
    RoundButton* button = nullptr;
    std::function<void()> finish;
    QString title, text;
    if (sameText(caption, kSlotReadTask)) {
        title = LocalizedStrings::kcap_gettingPrograms(loc);
        text = LocalizedStrings::ktxt_gettingPrograms(loc);
    } else if (sameText(caption, LocalizedStrings::kcap_FirmwareInstallation(loc))) {
        title = LocalizedStrings::kcap_FirmwareInstallation(loc);
        text = LocalizedStrings::ktxt_DontRemoveVorel(loc);
    } else if (sameText(caption, kPackTransfer)) {
        button = mPackPanel1->PackButton();
        // The pack button is released at once, while the delete button follows after a short
        // delay.
        finish = [this, button] {
            button->SetEnabled(true);
            button->SetMode(RoundButton::ModeButton);
            HandleProgramSelectionChange(nullptr, nullptr);
            mClock.callLater(kDeleteResetAfterPack, this, [this] { ResetDeleteButton(); });
        };
    } else if (sameText(caption, kSortTask)) {
        button = mDeleteButton;
        finish = [this] {
            // The delete button keeps its full progress for the delay, and ResetDeleteButton then
            // decides whether it is enabled.
            mClock.callLater(kDeleteResetDelay, this, [this] { ResetDeleteButton(); });
            HandleProgramSelectionChange(nullptr, nullptr);
            mPackPanel1->PackButton()->SetEnabled(true);
        };
    } else if (sameText(caption, kLibraryTransfer)) {
        button = mLoadButton;
        finish = [this] { mClock.callLater(kLoadResetDelay, this, [this] { ResetLoadButton(); }); };
    }

    if (button) {
        // The delete button enters progress mode here, at its first event, since the delete
        // methods only disable it. The test avoids setting the mode again at each later event.
        if (button->Mode() != RoundButton::ModeProgress)
            button->SetMode(RoundButton::ModeProgress);
        button->SetPercentage(percent);
        // Run after the percentage is set, because finish may switch the button out of progress
        // mode.
        if (atHundred)
            finish();
        mVorelControlLabel->update();
        return;
    }
    // An unknown caption also lands here, with an empty title and text.
    VorelProgress* window = GetProgWindow(true, title, text);
    window->SetProgress(percent, text);
    if (atHundred)
        window->CloseDelayed();
}

void MainWindow::ResetLoadButton()
{
    mLoadButton->SetMode(RoundButton::ModeButton);
    HandleProgramSelectionChange(nullptr, nullptr);
}

void MainWindow::ResetDeleteButton()
{
    mDeleteButton->SetMode(RoundButton::ModeButton);
    // Enabled only if rows are still marked. Vorel_GotPrograms clears the selection, so after a
    // fresh list the button stays off until the user marks a row.
    mDeleteButton->SetEnabled(mVorelProgramControl1->VorelProgramListbox1()->SelectedItemCount() > 0);
}

// A load that stopped before its last program: the user learns which
// programs are not on the device. The message outlives the disconnection
// that usually caused it.
void MainWindow::Vorel_ProgramsNotLoaded(kivVorel*, const QStringList& names)
{
    const QString loc = userLocale();
    LogWindow::Log(QStringLiteral("Programs not loaded: ") + names.join(QStringLiteral(", ")), kDeviceOrigin,
                   QStringLiteral("MainWindow.Vorel.ProgramsNotLoaded"), QVLog::Warning);
    auto* notice = new VorelMessage(LocalizedStrings::kcap_NotAllProgramsToInstall(loc),
                                    LocalizedStrings::ktxt_ProgramsNotLoaded(loc) + u'\n' + names.join(u'\n'), this, true);
    // Set before control returns to the event loop, so that a disconnection handled there already
    // finds it.
    notice->DontAutoClose = true;
}

void MainWindow::Vorel_ProgramWritten(kivVorel*, const VorelProgramPtr& program, qint64 slot)
{
    // A null program is logged with an empty name; the slot number still tells where the write
    // went.
    LogWindow::Log(QStringLiteral("Program %1 written to %2").arg(program ? program->Name() : QString()).arg(slot),
                   QStringLiteral("kivVorel"), QStringLiteral("MainWindow.Vorel.ProgramWritten"), QVLog::Success);
    mVorelControlLabel->update();
}

void MainWindow::Vorel_ClearedProgram(kivVorel*, qint64 slot)
{
    LogWindow::Log(QStringLiteral("Program deleted at slot %1").arg(slot), QStringLiteral("kivVorel"),
                   QStringLiteral("MainWindow.Vorel.ClearedProgram"), QVLog::Success);
    mVorelControlLabel->update();
}

void MainWindow::Vorel_ClearedProgramRuntimes(kivVorel* device)
{
    LogWindow::Log(QStringLiteral("Cleared Program runtimes"), kDeviceOrigin, device->PortName(), QVLog::Success);
}

void MainWindow::Vorel_WriteResult(kivVorel*, const QString& reply)
{
    VorelConsole::ShowWriteResult(reply);
}

void MainWindow::Vorel_SendProgress(kivVorel*, double percent)
{
    VorelConsole::ShowSendProgress(percent);
}

// ---------------------------------------------------------------- layout

// A control placed by its own opening keeps that frame when the window
// lays its controls out again.
void MainWindow::keepDesignFrame(QWidget* control)
{
    // How much larger the content is now than in the design; negative when it is smaller.
    const int dW = mContent->width() - kDesignWidth;
    const int dH = mContent->height() - kDesignHeight;
    for (Anchor& a : mAnchors) {
        if (a.control != control)
            continue;
        // Moves the design frame by the gap between where the control is and where the layout
        // would put it. If the design x is 100, the layout gives 140 and the control is at 150,
        // the design becomes 110 and the next layout at this size gives 150 again. The size is
        // corrected in the same way.
        const QRect now = control->geometry();
        const QRect grown = MainWindowLayout::anchored(a.design, a.locks, dW, dH);
        a.design = QRect(a.design.topLeft() + (now.topLeft() - grown.topLeft()),
                         a.design.size() + (now.size() - grown.size()));
    }
}
