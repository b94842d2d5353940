// Program transfer: loading library programs and quick packs into the
// device, the device's program list matched to the library, deleting device
// programs, and the progress of all of it on the transfer buttons and in the
// progress window.
#include "ui/mainwindow/transfer/ProgramTransfer.h"

#include "core/Result.h"
#include "library/LibraryTree.h"
#include "core/AppProperties.h"
#include "platform/Clock.h"
#include "core/DazurevoSettings.h"
#include "library/DeviceSlotMatcher.h"
#include "library/LibraryDatabase.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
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

// A failed library statement of the device list, raised as the failure it
// was: the device's update dispatch reports it and the list stays as far as
// it got.
[[noreturn]] void raiseLibraryFailure(const ResultError& error)
{
    if (error.kind == QLatin1String("SQLException"))
        throw SQLException(int(error.number), error.message);
    throw RuntimeException(error.message, error.number);
}

} // namespace

ProgramTransfer::ProgramTransfer(Ports ports, Clock& clock, QObject* parent)
    : QObject(parent), mPorts(std::move(ports)), mClock(clock), mVorel(mPorts.Device)
{
    connectParts();
}

void ProgramTransfer::connectParts()
{
    PackPanel* pp = mPorts.Pack;
    connect(pp, &PackPanel::PackDefaultsToVorel, this, [this, pp] { PackPanel1_PackDefaultsToVorel(pp); });

    VorelHeadlessProgramControl* pc = mPorts.SlotList;
    using PC = VorelHeadlessProgramControl;
    connect(pc, &PC::ProgSelectionChanged, this,
            [this, pc](const VorelProgramPtr& p) { VorelProgramControl1_ProgSelectionChanged(pc, p); });
    connect(pc, &PC::SelectionChanged, this, [this, pc](qint64 row) { VorelProgramControl1_SelectionChanged(pc, row); });
    connect(pc, &PC::ProgFavoriteChanged, this,
            [this, pc](const VorelProgramPtr& p) { VorelProgramControl1_ProgFavoriteChanged(pc, p); });

    RoundButton* load = mPorts.LoadButton;
    load->Pressed = [this, load] { return LoadButton_Pressed(load); };
    RoundButton* del = mPorts.DeleteButton;
    del->Pressed = [this, del] { return DeleteButton_Pressed(del); };

    kivVorel* v = mVorel;
    connect(v, &kivVorel::GotPrograms, this, [this, v](const QList<VorelProgramPtr>& p) { Vorel_GotPrograms(v, p); });
    connect(v, &kivVorel::ProgramsNotLoaded, this,
            [this, v](const QStringList& names) { Vorel_ProgramsNotLoaded(v, names); });
    connect(v, &kivVorel::WriteResult, this, [this, v](const QString& reply) { Vorel_WriteResult(v, reply); });
    connect(v, &kivVorel::SendProgress, this, [this, v](double percent) { Vorel_SendProgress(v, percent); });
    connect(v, &kivVorel::ProgramWritten, this,
            [this, v](const VorelProgramPtr& p, qint64 slot) { Vorel_ProgramWritten(v, p, slot); });
    connect(v, &kivVorel::ClearedProgram, this, [this, v](qint64 slot) { Vorel_ClearedProgram(v, slot); });
    connect(v, &kivVorel::Progress, this,
            [this, v](const QString& caption, double percent) { Vorel_Progress(v, caption, percent); });
    connect(v, &kivVorel::ClearedProgramRuntimes, this, [this, v] { Vorel_ClearedProgramRuntimes(v); });
}

// ---------------------------------------------------------------- loading

bool ProgramTransfer::LoadButton_Pressed(RoundButton*)
{
    try {
        return startTransfer(false);
    } catch (const std::exception& e) {
        mPorts.HandleException(e, QStringLiteral("MainWindow.LoadButton.Pressed"));
        mPorts.LoadButton->SetMode(RoundButton::ModeButton);
        mVorel->setBusy(false);
    }
    return false;
}

void ProgramTransfer::PackPanel1_PackDefaultsToVorel(PackPanel* panel)
{
    try {
        startTransfer(true);
    } catch (const std::exception& e) {
        mPorts.HandleException(e, QStringLiteral("MainWindow.PackPanel1.PackDefaultsToVorel"));
        panel->PackButton()->SetMode(RoundButton::ModeButton);
        mVorel->setBusy(false);
    }
}

bool ProgramTransfer::startTransfer(bool quickPack)
{
    const QString loc = userLocale();
    if (!mVorel->TaskRunning() || !mVorel->isVorel() || !mVorel->isFullyInitialized()) {
        mPorts.ShowMessage(LocalizedStrings::kcap_NoVorelConnected(loc), LocalizedStrings::ktxt_NoVorelConnected(loc));
        return true;
    }
    if (mVorel->isBusy()) {
        (quickPack ? mPorts.Pack->PackButton() : mPorts.LoadButton)->SetEnabled(false);
        return false;
    }
    const qsizetype free = mVorel->EmptySlots().size();
    const QList<VorelProgramPtr> active = mVorel->ActivePrograms();
    if (free == 0) {
        mPorts.ShowMessage(LocalizedStrings::kcap_NoProgramsToInstall(loc), LocalizedStrings::ktxt_NoSlotFree(loc));
        return true;
    }

    const QList<VorelProgramPtr> chosen = chosenPrograms(quickPack);
    QList<VorelProgramPtr> load;
    for (const VorelProgramPtr& p : chosen) {
        const bool installed =
            std::any_of(active.cbegin(), active.cend(), [&](const VorelProgramPtr& a) { return p->Equals(*a); });
        if (!installed)
            load.append(p->Clone());
    }

    const qsizetype n = load.size();
    if (n == 0) {
        mPorts.ShowMessage(LocalizedStrings::kcap_NoProgramsToInstall(loc), LocalizedStrings::ktxt_AllProgramsOnVorel(loc));
        return true;
    }
    if (n < chosen.size() && free >= n)
        mPorts.ShowMessage(LocalizedStrings::kcap_NotAllProgramsToInstall(loc), LocalizedStrings::ktxt_SomeProgramsOnVorel(loc));
    else if (free < n)
        mPorts.ShowMessage(LocalizedStrings::kcap_NotAllProgramsToInstall(loc), LocalizedStrings::ktxt_NotEnoughFreeSlots(loc));
    sendPrograms(load, quickPack, free);
    return false;
}

// The quick pack's programs, or copies of the programs marked in the
// library's tiles (their marks go).
QList<VorelProgramPtr> ProgramTransfer::chosenPrograms(bool quickPack) const
{
    if (quickPack)
        return mPorts.Pack->AllPrograms();
    QList<VorelProgramPtr> chosen;
    for (VorelProgramControl* tile : mPorts.LibraryTiles())
        for (const VorelProgramPtr& p : tile->SelectedPrograms()) {
            chosen.append(p->Clone());
            p->SetSelected(false);
        }
    return chosen;
}

void ProgramTransfer::sendPrograms(const QList<VorelProgramPtr>& load, bool quickPack, qsizetype free)
{
    RoundButton* pack = mPorts.Pack->PackButton();
    if (quickPack) {
        pack->SetMode(RoundButton::ModeProgress);
        mPorts.Pack->MaxValue = std::min(load.size(), free);
        mPorts.Pack->SetCurrentValue(0);
        mVorel->SetExecutionState(kivVorel::Stopped);
        mPorts.LoadButton->SetEnabled(false);
        pack->SetEnabled(false);
        mVorel->AddPrograms(load, kPackTransfer, sortPreference());
        mPorts.Client->IncreaseQuickPackInstallCount(mVorel->SerialNumber());
    } else {
        mPorts.DeleteButton->SetEnabled(false);
        pack->SetEnabled(false);
        mPorts.LoadButton->SetMode(RoundButton::ModeProgress);
        mVorel->SetExecutionState(kivVorel::Stopped);
        mVorel->AddPrograms(load, kLibraryTransfer, sortPreference());
        for (VorelProgramControl* tile : mPorts.LibraryTiles())
            tile->UnselectAll();
    }
}

// ---------------------------------------------------------------- the device list

void ProgramTransfer::Vorel_GotPrograms(kivVorel* device, const QList<VorelProgramPtr>& programs)
{
    LogWindow::Log(QStringLiteral("Got Programs"), kDeviceOrigin, kGotProgramsAt, QVLog::Debug);
    mPorts.SlotList->ClearPrograms();
    QList<VorelProgramPtr> report;
    // While an import or the opening's check holds the library's file the
    // runtimes are added once it is free, and only then reported (the device's counters are
    // reset once the service has them).
    std::vector<DeviceSlotMatcher::RuntimeAddition> later;
    LibraryDatabase* library = mPorts.Library;
    const bool addLater = library && !library->WritableNow();
    const QList<VorelProgramPtr> listed = listedSlots(device, programs, report, addLater ? &later : nullptr);
    qint64 row = 0;
    for (const VorelProgramPtr& p : listed)
        mPorts.SlotList->AddProgram(p, row++, p->Slot);

    mPorts.SlotList->ClearSelection();
    mPorts.Pack->PackButton()->SetEnabled(true);
    const QString serial = device->SerialNumber();
    // Every store rewrites the preferences file; the same value again would
    // change nothing but cost the main thread a file write per slot written.
    DazurevoSettings& prefs = AppProperties::Prefs();
    if (!prefs.HasKey(Pref::Serial) || prefs.Get(Pref::Serial) != serial)
        prefs.Set(Pref::Serial, serial);
    mPorts.DeviceLabel->update();
    if (later.empty()) {
        mPorts.Client->SendRuntimes(serial, report);
    } else {
        auto added = std::make_shared<Result<void>>(Result<void>());
        library->WhenWritable([library, later, added] { *added = DeviceSlotMatcher::AddRuntimes(*library->SQLDB(), later); },
                              this, [this, added, serial, report] {
                                  if (!*added)
                                      mPorts.HandleError(added->error(), kGotProgramsAt);
                                  else
                                      mPorts.Client->SendRuntimes(serial, report);
                              });
    }
    LogWindow::Log(QStringLiteral("Leaving Port List"), QStringLiteral("MainWindow"), kGotProgramsAt, QVLog::Debug);
}

QList<VorelProgramPtr> ProgramTransfer::listedSlots(kivVorel* device, const QList<VorelProgramPtr>& programs,
                                                    QList<VorelProgramPtr>& report,
                                                    std::vector<DeviceSlotMatcher::RuntimeAddition>* later)
{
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
    QList<VorelProgramPtr> listed;
    // The worker re-packs the slots from these records: it waits while
    // they are completed.
    const auto records = device->LockSlotRecords();
    SQLConnection* db = mPorts.Library->SQLDB();
    if (db && db->isConnected()) {
        QList<DeviceSlotMatcher::Note> notesSoFar;
        auto outcome = DeviceSlotMatcher(*db, libraryLocalizedNames()).CompleteSlots(programs, addRuntime, &notesSoFar, later);
        logNotes(notesSoFar);
        if (!outcome)
            raiseLibraryFailure(outcome.error());
        listed = outcome.value().listed;
    } else {
        // No library: the slots are listed as the device reported them.
        for (qsizetype i = 0; i < programs.size(); ++i) {
            if (const VorelProgramPtr& p = programs[i]) {
                p->Slot = i + 1;
                addRuntime(p);
                if (!p->isEmptyByNameToo())
                    listed.append(p);
            }
        }
    }
    return listed;
}

const QHash<qint64, QString>& ProgramTransfer::libraryLocalizedNames()
{
    const std::shared_ptr<const LibraryTree> tree = mPorts.Library->DBVersionTree();
    if (tree == mLocalizedNamesOf)
        return mLocalizedNames;
    mLocalizedNamesOf = tree;
    mLocalizedNames.clear();
    if (!tree)
        return mLocalizedNames;
    const auto take = [this](const std::vector<LibraryProgramPtr>& programs) {
        for (const LibraryProgramPtr& p : programs)
            if (p && !p->LocalizedName.isEmpty())
                mLocalizedNames.insert(p->DBindex, p->LocalizedName);
    };
    for (const LibraryCategoryNode& category : tree->Categories)
        take(category.Programs);
    take(tree->QuickPack);
    return mLocalizedNames;
}

// Whether a record's runtime counter has been added and reported already.
// Records of the device's slots live from one full read to the next, so the
// events after a single write or clear bring records counted before.
bool ProgramTransfer::runtimeCounted(const VorelProgramPtr& p)
{
    mCountedRuntimes.removeIf([](const std::weak_ptr<VorelProgram>& w) { return w.expired(); });
    return std::any_of(mCountedRuntimes.cbegin(), mCountedRuntimes.cend(), [&](const std::weak_ptr<VorelProgram>& w) {
        return !w.owner_before(p) && !p.owner_before(w);
    });
}


void ProgramTransfer::VorelProgramControl1_ProgSelectionChanged(VorelHeadlessProgramControl* list, const VorelProgramPtr&)
{
    mPorts.DeleteButton->SetEnabled(list->VorelProgramListbox1()->SelectedItemCount() > 0);
    list->Refresh(true);
}

void ProgramTransfer::VorelProgramControl1_SelectionChanged(VorelHeadlessProgramControl* list, qint64 row)
{
    if (row >= 0) {
        mPorts.Pack->ClearSelection();
        mPorts.ClearLibrarySelection();
        const VorelProgramPtr p = list->VorelProgramListbox1()->ProgramAt(row);
        if (!p || p->isEmptyByNameToo()) {
            mPorts.ShowProgramInfo(QString());
        } else {
            QString description = p->Description();
            description.replace(QLatin1Char('|'), QLatin1Char('\n'));
            mPorts.ShowProgramInfo(p->Name() + QLatin1Char('\n') + description);
        }
    }
    list->Refresh(true);
}

void ProgramTransfer::VorelProgramControl1_ProgFavoriteChanged(VorelHeadlessProgramControl* list, const VorelProgramPtr& p)
{
    const QString here = QStringLiteral("MainWindow.VorelProgramControl1.ProgFavoriteChanged");
    try {
        const qint64 index = p->DatabaseIndex();
        const bool favorite = p->Favorite();
        // While an import or the opening's check holds the library's file the
        // mark is stored, logged and shown on the library's tile once it is free.
        const auto logged = [name = p->Name(), favorite](const Result<void>& stored) {
            if (stored)
                LogWindow::Log(QStringLiteral("Favorite Change ") +
                                   (favorite ? QStringLiteral("True") : QStringLiteral("False")),
                               kDeviceOrigin, name, QVLog::Debug);
        };
        const QPointer<VorelHeadlessProgramControl> deviceList(list);
        mPorts.Library->SetFavourite(index, favorite, logged, this, [this, deviceList, index, favorite, here](const Result<void>& stored) {
            if (!stored) {
                mPorts.HandleError(stored.error(), here);
                return;
            }
            try {
                for (VorelProgramControl* tile : mPorts.LibraryTiles()) {
                    VorelProgramListbox* rows = tile->VorelProgramListbox1();
                    for (int row = 0; row < rows->rowCount(); ++row) {
                        const VorelProgramPtr shown = rows->ProgramAt(row);
                        if (shown && shown->DatabaseIndex() == index) {
                            shown->SetFavorite(favorite);
                            rows->refreshCell(row, 3);
                            return;
                        }
                    }
                }
                if (deviceList)
                    deviceList->Refresh(true);
            } catch (const std::exception& e) {
                mPorts.HandleException(e, here);
            }
        });
    } catch (const std::exception& e) {
        mPorts.HandleException(e, here);
    }
}

// ---------------------------------------------------------------- deleting

bool ProgramTransfer::DeleteButton_Pressed(RoundButton* button)
{
    if (mVorel->isBusy()) {
        button->SetEnabled(false);
        return false;
    }
    mPorts.LoadButton->SetEnabled(false);
    mPorts.Pack->PackButton()->SetEnabled(false);

    const Qt::KeyboardModifiers held =
        mPorts.KeyboardModifiers ? mPorts.KeyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
    const bool all = held & (Qt::ShiftModifier | Qt::AltModifier);
    const QString loc = userLocale();
    const QStringList captions{LocalizedStrings::kcap_delete(loc), LocalizedStrings::kcap_Cancel(loc)};
    const auto confirmed = [&](const QString& title, const QString& message, VorelMessage::DontShowDelegate dontShow) {
        const QString answer = VorelMessage::RunModal(title, message, mPorts.DialogParent, std::move(dontShow), captions);
        if (!answer.isEmpty() && answer == captions.first())
            return true;
        // Nothing runs now: the buttons come back as after the device's
        // last task, unless a task has started meanwhile.
        if (!mVorel->isBusy())
            mPorts.DeviceIdle();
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
    const qsizetype marked = mPorts.SlotList->SelectedPrograms().size();
    const QString title =
        marked == 1 ? LocalizedStrings::kcap_deleteProgram(loc) : LocalizedStrings::kcap_deletePrograms(loc);
    const QString message = marked == 1 ? LocalizedStrings::ktxt_deleteProgram(loc)
                                        : LocalizedStrings::FillFirst(LocalizedStrings::ktxt_deletePrograms(loc),
                                                                      QStringLiteral("%n"), QString::number(marked));
    if (confirmed(title, message, [this](bool value) { DontShowDeleteAgain(value); }))
        deleteSelectedVorelPrograms();
    return false;
}

void ProgramTransfer::deleteAllVorelPrograms()
{
    try {
        if (mVorel->isBusy())
            return;
        mPorts.DeleteButton->SetEnabled(false);
        mPorts.Pack->PackButton()->SetEnabled(false);
        mPorts.LoadButton->SetEnabled(false);
        QList<qint64> slotNumbers;
        for (qint64 slot = 1; slot <= VorelSlotSide::SlotCount; ++slot)
            slotNumbers.append(slot);
        mVorel->ClearPrograms(slotNumbers, false);
    } catch (const std::exception& e) {
        mPorts.HandleException(e, QStringLiteral("MainWindow.deleteAllVorelPrograms"));
    }
}

void ProgramTransfer::deleteSelectedVorelPrograms()
{
    try {
        mPorts.DeleteButton->SetEnabled(false);
        mPorts.Pack->PackButton()->SetEnabled(false);
        mPorts.LoadButton->SetEnabled(false);
        const bool sort = sortPreference();
        const QList<VorelProgramPtr> installed = mVorel->InstalledPrograms();
        VorelProgramListbox* rows = mPorts.SlotList->VorelProgramListbox1();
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
        mPorts.HandleException(e, QStringLiteral("MainWindow.deleteSelectedVorelPrograms"));
        mVorel->setBusy(false);
    }
}

void ProgramTransfer::DontShowDeleteAgain(bool value)
{
    AppProperties::Prefs().Set(Pref::DontShowDelete, value);
}

void ProgramTransfer::dontshowdeleteAllagain(bool value)
{
    AppProperties::Prefs().Set(Pref::DontShowDeleteAll, value);
}



// ---------------------------------------------------------------- progress

void ProgramTransfer::Vorel_Progress(kivVorel*, const QString& caption, double percent)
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
        button = mPorts.Pack->PackButton();
        finish = [this, button] {
            button->SetEnabled(true);
            button->SetMode(RoundButton::ModeButton);
            mPorts.LibrarySelectionChanged();
            mClock.callLater(kDeleteResetAfterPack, this, [this] { ResetDeleteButton(); });
        };
    } else if (sameText(caption, kSortTask)) {
        button = mPorts.DeleteButton;
        finish = [this] {
            mClock.callLater(kDeleteResetDelay, this, [this] { ResetDeleteButton(); });
            mPorts.LibrarySelectionChanged();
            mPorts.Pack->PackButton()->SetEnabled(true);
        };
    } else if (sameText(caption, kLibraryTransfer)) {
        button = mPorts.LoadButton;
        finish = [this] { mClock.callLater(kLoadResetDelay, this, [this] { ResetLoadButton(); }); };
    }

    if (button) {
        if (button->Mode() != RoundButton::ModeProgress)
            button->SetMode(RoundButton::ModeProgress);
        button->SetPercentage(percent);
        if (atHundred)
            finish();
        mPorts.DeviceLabel->update();
        return;
    }
    VorelProgress* window = mPorts.ProgressWindow(true, title, text);
    window->SetProgress(percent, text);
    if (atHundred)
        window->CloseDelayed();
}

void ProgramTransfer::ResetLoadButton()
{
    mPorts.LoadButton->SetMode(RoundButton::ModeButton);
    mPorts.LibrarySelectionChanged();
}

void ProgramTransfer::ResetDeleteButton()
{
    mPorts.DeleteButton->SetMode(RoundButton::ModeButton);
    mPorts.DeleteButton->SetEnabled(mPorts.SlotList->VorelProgramListbox1()->SelectedItemCount() > 0);
}

// A load that stopped before its last program: the user learns which
// programs are not on the device. The message outlives the disconnection
// that usually caused it.
void ProgramTransfer::Vorel_ProgramsNotLoaded(kivVorel*, const QStringList& names)
{
    const QString loc = userLocale();
    LogWindow::Log(QStringLiteral("Programs not loaded: ") + names.join(QStringLiteral(", ")), kDeviceOrigin,
                   QStringLiteral("MainWindow.Vorel.ProgramsNotLoaded"), QVLog::Warning);
    auto* notice = new VorelMessage(LocalizedStrings::kcap_NotAllProgramsToInstall(loc),
                                    LocalizedStrings::ktxt_ProgramsNotLoaded(loc) + u'\n' + names.join(u'\n'),
                                    mPorts.DialogParent, true);
    notice->DontAutoClose = true;
}

void ProgramTransfer::Vorel_ProgramWritten(kivVorel*, const VorelProgramPtr& program, qint64 slot)
{
    LogWindow::Log(QStringLiteral("Program %1 written to %2").arg(program ? program->Name() : QString()).arg(slot),
                   QStringLiteral("kivVorel"), QStringLiteral("MainWindow.Vorel.ProgramWritten"), QVLog::Success);
    mPorts.DeviceLabel->update();
}

void ProgramTransfer::Vorel_ClearedProgram(kivVorel*, qint64 slot)
{
    LogWindow::Log(QStringLiteral("Program deleted at slot %1").arg(slot), QStringLiteral("kivVorel"),
                   QStringLiteral("MainWindow.Vorel.ClearedProgram"), QVLog::Success);
    mPorts.DeviceLabel->update();
}

void ProgramTransfer::Vorel_ClearedProgramRuntimes(kivVorel* device)
{
    LogWindow::Log(QStringLiteral("Cleared Program runtimes"), kDeviceOrigin, device->PortName(), QVLog::Success);
}

void ProgramTransfer::Vorel_WriteResult(kivVorel*, const QString& reply)
{
    VorelConsole::ShowWriteResult(reply);
}

void ProgramTransfer::Vorel_SendProgress(kivVorel*, double percent)
{
    VorelConsole::ShowSendProgress(percent);
}
