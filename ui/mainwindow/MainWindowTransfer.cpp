// Program transfer: loading library programs and quick packs into the
// device, the device's program list matched to the library, deleting device
// programs, and the progress of all of it on the transfer buttons and in the
// progress window.
#include "ui/mainwindow/MainWindow.h"

#include "core/AppProperties.h"
#include "platform/Clock.h"
#include "core/DazurevoSettings.h"
#include "ui/library/DazurevoWall.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "library/Favourites.h"
#include "library/FrequencyCipher.h"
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
const QString kPackTransfer = QStringLiteral("AddWifi");
const QString kSortTask = QStringLiteral("Sort");
const QString kSlotReadTask = QStringLiteral("GetDeviceInfo");

constexpr std::chrono::milliseconds kLoadResetDelay = 50ms;
constexpr std::chrono::milliseconds kDeleteResetDelay = 150ms;
constexpr std::chrono::milliseconds kDeleteResetAfterPack = 50ms;

QString userLocale()
{
    return AppProperties::UserLocale().identifier();
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool sortPreference()
{
    return AppProperties::Prefs().Get(Pref::SortVorelPrograms);
}

// A deciphered frequency list: decimal numbers with a point, separated by
// ",", perhaps with a trailing ",". Throws for a part that is no number.
VorelProgram::FrequencyList parseFrequencies(QByteArray text)
{
    if (text.endsWith(','))
        text.chop(1);
    auto list = std::make_shared<QList<double>>();
    if (text.isEmpty())
        return list;
    const QList<QByteArray> parts = text.split(',');
    list->reserve(parts.size());
    for (const QByteArray& part : parts) {
        bool ok = false;
        const double value = part.trimmed().toDouble(&ok);
        if (!ok)
            throw InvalidArgumentException(QStringLiteral("Not a frequency: \"%1\"").arg(QString::fromLatin1(part.left(32))), -1);
        list->append(value);
    }
    return list;
}

} // namespace

// The library lookups of one event, prepared once and run for every slot.
class DeviceSlotLookups {
public:
    explicit DeviceSlotLookups(SQLConnection& db)
        : mByIndex(db, QStringLiteral("Select ProgramDescription, DBIndex, isFavorite, OriginalName, AccumulatedRuntimes, "
                                      "Frequencies, ProgramName from Programs where DBIndex = :dbindex")),
          mByName(db, QStringLiteral("Select ProgramDescription, DBIndex, isFavorite, OriginalName, AccumulatedRuntimes, "
                                     "Frequencies, ProgramName  from Programs where ProgramName = :progname")),
          mByOriginalName(db, QStringLiteral("Select ProgramDescription, DBIndex, isFavorite, OriginalName, "
                                             "AccumulatedRuntimes, Frequencies, ProgramName   from Programs where "
                                             "OriginalName = :progname")),
          mRuntime(db, QStringLiteral("Update Programs set AccumulatedRuntimes = :Runtimes where DBIndex = :id"))
    {
    }

    // The library row of a device program: by its index, then by its name,
    // then by the library's original name; nullptr when none has it. The row
    // stays readable until the next Find.
    SQLCommand* Find(const VorelProgram& p)
    {
        mByIndex.SetParameters({{QStringLiteral("dbindex"), p.DatabaseIndex()}});
        if (mByIndex.Query())
            return &mByIndex;
        const QVariantMap name{{QStringLiteral("progname"), p.Name()}};
        mByName.SetParameters(name);
        if (mByName.Query())
            return &mByName;
        mByOriginalName.SetParameters(name);
        if (mByOriginalName.Query())
            return &mByOriginalName;
        return nullptr;
    }

    void StoreRuntime(qint64 index, qint64 total)
    {
        mRuntime.SetParameters({{QStringLiteral("Runtimes"), total}, {QStringLiteral("id"), index}});
        mRuntime.Execute();
    }

private:
    SQLCommand mByIndex, mByName, mByOriginalName, mRuntime;
};

namespace {

// What a library row gives a device program.
struct LibraryRow {
    QString description;
    qint64 index = 0;
    bool favorite = false;
    QString originalName;
    qint64 runtimes = 0;
    QString name;
    VorelProgram::FrequencyList frequencies; // only when the record needs them
};

} // namespace

// ---------------------------------------------------------------- loading

bool MainWindow::LoadButton_Pressed(RoundButton*)
{
    try {
        return startTransfer(false);
    } catch (const std::exception& e) {
        HandleException(e, QStringLiteral("MainWindow.LoadButton.Pressed"));
        mLoadButton->SetMode(RoundButton::ModeButton);
        mVorel->setBusy(false);
    }
    return false;
}

void MainWindow::PackPanel1_PackDefaultsToVorel(PackPanel* panel)
{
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
    if (!mVorel->TaskRunning() || !mVorel->isVorel() || !mVorel->isFullyInitialized()) {
        showMessage(LocalizedStrings::kcap_NoVorelConnected(loc), LocalizedStrings::ktxt_NoVorelConnected(loc));
        return true;
    }
    if (mVorel->isBusy()) {
        (quickPack ? pack : mLoadButton)->SetEnabled(false);
        return false;
    }
    const qsizetype free = mVorel->EmptySlots().size();
    const QList<VorelProgramPtr> active = mVorel->ActivePrograms();
    if (free == 0) {
        showMessage(LocalizedStrings::kcap_NoProgramsToInstall(loc), LocalizedStrings::ktxt_NoSlotFree(loc));
        return true;
    }

    QList<VorelProgramPtr> chosen;
    if (quickPack) {
        chosen = mPackPanel1->AllPrograms();
    } else {
        for (VorelProgramControl* tile : libraryTiles())
            for (const VorelProgramPtr& p : tile->SelectedPrograms()) {
                chosen.append(p->Clone());
                p->SetSelected(false);
            }
    }
    QList<VorelProgramPtr> load;
    for (const VorelProgramPtr& p : chosen) {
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
    if (n < chosen.size() && free >= n)
        showMessage(LocalizedStrings::kcap_NotAllProgramsToInstall(loc), LocalizedStrings::ktxt_SomeProgramsOnVorel(loc));
    else if (free < n)
        showMessage(LocalizedStrings::kcap_NotAllProgramsToInstall(loc), LocalizedStrings::ktxt_NotEnoughFreeSlots(loc));

    if (quickPack) {
        pack->SetMode(RoundButton::ModeProgress);
        mPackPanel1->MaxValue = std::min(n, free);
        mPackPanel1->SetCurrentValue(0);
        mVorel->SetExecutionState(kivVorel::Stopped);
        mLoadButton->SetEnabled(false);
        pack->SetEnabled(false);
        mVorel->AddPrograms(load, kPackTransfer, sortPreference());
        mQuentaAPI->IncreaseQuickPackInstallCount(mVorel->SerialNumber());
    } else {
        mDeleteButton->SetEnabled(false);
        pack->SetEnabled(false);
        mLoadButton->SetMode(RoundButton::ModeProgress);
        mVorel->SetExecutionState(kivVorel::Stopped);
        mVorel->AddPrograms(load, kLibraryTransfer, sortPreference());
        for (VorelProgramControl* tile : libraryTiles())
            tile->UnselectAll();
    }
    return false;
}

QList<VorelProgramControl*> MainWindow::libraryTiles() const
{
    QList<VorelProgramControl*> tiles;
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
    mVorelProgramControl1->ClearPrograms();
    SQLConnection* db = SQLDB();
    std::optional<DeviceSlotLookups> lookups;
    // The event's runtime updates form one transaction (unless the caller
    // holds one open already); what was written stays when a step fails.
    bool ownTransaction = false;
    if (db && db->isConnected()) {
        // Every lookup goes through an index: a device program the library
        // does not hold is looked up three times, and this runs again after
        // every program a transfer writes; a scan of a large library for
        // each would hold the window. The import makes the first index too.
        db->SQLExecute(QStringLiteral("Create index if not exists ProgramsDBIndex on Programs (DBIndex)"));
        db->SQLExecute(QStringLiteral("Create index if not exists ProgramsProgramName on Programs (ProgramName)"));
        db->SQLExecute(QStringLiteral("Create index if not exists ProgramsOriginalName on Programs (OriginalName)"));
        lookups.emplace(*db);
        ownTransaction = db->AutoCommit();
        if (ownTransaction)
            db->setAutoCommit(false);
    }
    const auto endTransaction = [&] {
        if (ownTransaction)
            db->setAutoCommit(true); // commits the open transaction
    };

    QList<VorelProgramPtr> report;
    try {
        // The worker re-packs the slots from these records: it waits while
        // they are completed.
        const auto records = device->LockSlotRecords();
        qint64 row = 0;
        for (qsizetype i = 0; i < programs.size(); ++i) {
            const VorelProgramPtr& p = programs[i];
            if (!p)
                continue;
            const qint64 slot = i + 1;
            p->Slot = slot;
            LogWindow::Log(QStringLiteral("Program %1 at slot %2: %3%4 Frequencies: %5 DB: %6")
                               .arg(i)
                               .arg(slot)
                               .arg(p->Name(), p->isEmpty() ? QStringLiteral(" ** Empty **") : QString())
                               .arg(p->FrequencyCount())
                               .arg(p->DatabaseIndex()),
                           kDeviceOrigin, kGotProgramsAt, QVLog::Debug);
            const bool counted = runtimeCounted(p);
            if (!counted && p->RuntimeInHours() > 0) {
                report.append(p);
                mCountedRuntimes.append(p);
            }
            if (p->isEmptyByNameToo())
                continue;
            if (!p->isUnread() && lookups)
                completeFromLibrary(*p, *lookups, !counted);
            mVorelProgramControl1->AddProgram(p, row++, slot);
        }
    } catch (...) {
        lookups.reset();
        endTransaction();
        throw;
    }
    lookups.reset();
    endTransaction();

    mVorelProgramControl1->ClearSelection();
    mPackPanel1->PackButton()->SetEnabled(true);
    RefreshBackground();
    const QString serial = device->SerialNumber();
    // Every store rewrites the preferences file; the same value again would
    // change nothing but cost the main thread a file write per slot written.
    DazurevoSettings& prefs = AppProperties::Prefs();
    if (!prefs.HasKey(Pref::Serial) || prefs.Get(Pref::Serial) != serial)
        prefs.Set(Pref::Serial, serial);
    mVorelControlLabel->update();
    mQuentaAPI->SendRuntimes(serial, report);
    LogWindow::Log(QStringLiteral("Leaving Port List"), QStringLiteral("MainWindow"), kGotProgramsAt, QVLog::Debug);
}

// Whether a record's runtime counter has been added and reported already.
// Records of the device's slots live from one full read to the next, so the
// events after a single write or clear bring records counted before.
bool MainWindow::runtimeCounted(const VorelProgramPtr& p)
{
    mCountedRuntimes.removeIf([](const std::weak_ptr<VorelProgram>& w) { return w.expired(); });
    return std::any_of(mCountedRuntimes.cbegin(), mCountedRuntimes.cend(), [&](const std::weak_ptr<VorelProgram>& w) {
        return !w.owner_before(p) && !p.owner_before(w);
    });
}

// Completes a device program from its library row. A row whose frequencies
// cannot be read leaves the program as the device reported it.
void MainWindow::completeFromLibrary(VorelProgram& p, DeviceSlotLookups& lookups, bool addRuntime)
{
    SQLCommand* found = lookups.Find(p);
    if (!found)
        return;
    const qint64 slot = p.Slot;
    LibraryRow row;
    row.description = found->ColumnAt(0).StringValue();
    row.index = found->ColumnAt(1).Int64Value();
    row.favorite = found->ColumnAt(2).BooleanValue();
    row.originalName = found->ColumnAt(3).StringValue();
    row.name = found->Column(QStringLiteral("ProgramName")).StringValue();
    row.runtimes = found->Column(QStringLiteral("AccumulatedRuntimes")).Int64Value();
    const VorelProgram::FrequencyList own = p.Frequencies();
    const bool needsFrequencies = !own || p.FrequencyCount() == 0;
    if (needsFrequencies) {
        const QByteArray stored = found->Column(QStringLiteral("Frequencies")).BytesValue();
        try {
            row.frequencies = parseFrequencies(FrequencyCipher::DecryptFrequencies(stored));
        } catch (const std::exception& e) {
            const auto* runtime = dynamic_cast<const RuntimeException*>(&e);
            LogWindow::Log(QStringLiteral("Frequencies for %1 at slot %2 could not be read from the library: %3")
                               .arg(p.Name())
                               .arg(slot)
                               .arg(runtime ? runtime->message() : QString::fromUtf8(e.what())),
                           kDeviceOrigin, kGotProgramsAt, QVLog::Warning);
            return;
        }
    }

    p.SetDescription(row.description);
    const qint64 deviceIndex = p.DatabaseIndex();
    if (deviceIndex != 0 && row.index != deviceIndex && row.index > 0) {
        LogWindow::Log(QStringLiteral("DatabaseIndex for %1 at slot %2 incorrect: %3 <> %4")
                           .arg(p.Name())
                           .arg(slot)
                           .arg(deviceIndex)
                           .arg(row.index),
                       kDeviceOrigin, kGotProgramsAt, QVLog::Warning);
        p.SetDatabaseIndex(row.index);
    } else if (deviceIndex == 0) {
        p.SetDatabaseIndex(row.index);
    }
    if (!sameText(p.Name(), row.name)) {
        LogWindow::Log(QStringLiteral("Correcting name for %1 at slot %2 to %3").arg(p.Name()).arg(slot).arg(row.name),
                       kDeviceOrigin, kGotProgramsAt, QVLog::Warning);
        p.SetLocalizedName(p.Name());
        p.SetName(row.name);
    }
    if (needsFrequencies) {
        LogWindow::Log(QStringLiteral("Loading frequencies for %1 at slot %2").arg(p.Name()).arg(slot), kDeviceOrigin,
                       kGotProgramsAt, QVLog::Warning);
        p.Frequencies(row.frequencies);
    }
    p.SetFavorite(row.favorite);
    p.SetOriginalName(row.originalName);
    if (addRuntime && p.RuntimeInHours() > 0)
        lookups.StoreRuntime(p.DatabaseIndex(), row.runtimes + p.RuntimeInHours());
}

void MainWindow::VorelProgramControl1_Opening(VorelHeadlessProgramControl* list)
{
    SlotListDesign::Opening(*list);
}

void MainWindow::VorelProgramControl1_ProgSelectionChanged(VorelHeadlessProgramControl* list, const VorelProgramPtr&)
{
    mDeleteButton->SetEnabled(list->VorelProgramListbox1()->SelectedItemCount() > 0);
    list->Refresh(true);
}

void MainWindow::VorelProgramControl1_SelectionChanged(VorelHeadlessProgramControl* list, qint64 row)
{
    if (row >= 0) {
        mPackPanel1->ClearSelection();
        ClearLibrarySelection();
        const VorelProgramPtr p = list->VorelProgramListbox1()->ProgramAt(row);
        if (!p || p->isEmptyByNameToo()) {
            mProgInfo->setText(QString());
        } else {
            QString description = p->Description();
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
    mLoadButton->SetEnabled(false);
    mPackPanel1->PackButton()->SetEnabled(false);

    const Qt::KeyboardModifiers held =
        mServices.KeyboardModifiers ? mServices.KeyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
    const bool all = held & (Qt::ShiftModifier | Qt::AltModifier);
    const QString loc = userLocale();
    const QStringList captions{LocalizedStrings::kcap_delete(loc), LocalizedStrings::kcap_Cancel(loc)};
    const auto confirmed = [&](const QString& title, const QString& message, VorelMessage::DontShowDelegate dontShow) {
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
        if (mVorel->isBusy())
            return;
        mDeleteButton->SetEnabled(false);
        mPackPanel1->PackButton()->SetEnabled(false);
        mLoadButton->SetEnabled(false);
        QList<qint64> slotNumbers;
        for (qint64 slot = 1; slot <= VorelSlotSide::SlotCount; ++slot)
            slotNumbers.append(slot);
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
        const QList<VorelProgramPtr> installed = mVorel->InstalledPrograms();
        VorelProgramListbox* rows = mVorelProgramControl1->VorelProgramListbox1();
        QList<qint64> slotNumbers;
        for (int row = rows->lastRowIndex(); row >= 0; --row) {
            const VorelProgramPtr p = rows->ProgramAt(row);
            if (!p || !p->Selected())
                continue;
            p->SetSelected(false);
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
    if (std::isnan(percent))
        percent = 100;
    const bool atHundred = std::trunc(percent) == 100;
    const QString loc = userLocale();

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
        finish = [this, button] {
            button->SetEnabled(true);
            button->SetMode(RoundButton::ModeButton);
            HandleProgramSelectionChange(nullptr, nullptr);
            mClock.callLater(kDeleteResetAfterPack, this, [this] { ResetDeleteButton(); });
        };
    } else if (sameText(caption, kSortTask)) {
        button = mDeleteButton;
        finish = [this] {
            mClock.callLater(kDeleteResetDelay, this, [this] { ResetDeleteButton(); });
            HandleProgramSelectionChange(nullptr, nullptr);
            mPackPanel1->PackButton()->SetEnabled(true);
        };
    } else if (sameText(caption, kLibraryTransfer)) {
        button = mLoadButton;
        finish = [this] { mClock.callLater(kLoadResetDelay, this, [this] { ResetLoadButton(); }); };
    }

    if (button) {
        if (button->Mode() != RoundButton::ModeProgress)
            button->SetMode(RoundButton::ModeProgress);
        button->SetPercentage(percent);
        if (atHundred)
            finish();
        mVorelControlLabel->update();
        return;
    }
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
    mDeleteButton->SetEnabled(mVorelProgramControl1->VorelProgramListbox1()->SelectedItemCount() > 0);
}

void MainWindow::Vorel_ProgramWritten(kivVorel*, const VorelProgramPtr& program, qint64 slot)
{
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
    const int dW = mContent->width() - kDesignWidth;
    const int dH = mContent->height() - kDesignHeight;
    for (Anchor& a : mAnchors) {
        if (a.control != control)
            continue;
        const QRect now = control->geometry();
        const QRect grown = MainWindowLayout::anchored(a.design, a.locks, dW, dH);
        a.design = QRect(a.design.topLeft() + (now.topLeft() - grown.topLeft()),
                         a.design.size() + (now.size() - grown.size()));
    }
}
