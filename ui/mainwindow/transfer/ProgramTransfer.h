#pragma once
// Program transfer: loading library programs and quick packs into the
// device, the device's program list matched to the library (with the
// runtimes it reports), deleting device programs, and the progress of all of
// it on the transfer buttons and in the progress window.
//
// The object connects itself to the device object, the transfer buttons, the
// quick pack's install button and the device program list when it is made,
// and keeps the handlers' names (Vorel_GotPrograms, LoadButton_Pressed, ...).
// The window keeps the controls and their layout; what the transfer needs of
// the window comes through its Ports.
//
// Main thread only.
#include "core/VorelProgram.h"
#include "platform/Clock.h"
#include "library/DeviceSlotMatcher.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class LibraryDatabase;
class PackPanel;
class QWidget;
class RoundButton;
class VorelHeadlessProgramControl;
class VorelProgramControl;
class VorelProgress;
class kivQuentaAPI;
class kivVorel;
struct LibraryTree;
struct ResultError;

class ProgramTransfer : public QObject {
    Q_OBJECT
public:
    struct Ports {
        kivVorel* Device = nullptr;
        // Reports the runtimes of the programs read and the quick packs installed.
        kivQuentaAPI* Client = nullptr;
        // Matches the device's slots and stores the favourites.
        LibraryDatabase* Library = nullptr;
        RoundButton* LoadButton = nullptr;
        RoundButton* DeleteButton = nullptr;
        // The quick pack with its install button.
        PackPanel* Pack = nullptr;
        // The device program list.
        VorelHeadlessProgramControl* SlotList = nullptr;
        // The device heading, repainted when the slots change.
        QWidget* DeviceLabel = nullptr;
        // The window the questions and notices stand over.
        QWidget* DialogParent = nullptr;
        // The library's tiles, in wall order.
        std::function<QList<VorelProgramControl*>()> LibraryTiles;
        // No tile keeps a highlighted row.
        std::function<void()> ClearLibrarySelection;
        // The Load button and the library heading follow the marked programs.
        std::function<void()> LibrarySelectionChanged;
        // The information view's text.
        std::function<void(const QString& text)> ShowProgramInfo;
        std::function<void(const QString& title, const QString& message)> ShowMessage;
        // The open progress window, or with create a new one.
        std::function<VorelProgress*(bool create, const QString& title, const QString& message)> ProgressWindow;
        // The buttons come back as after the device's last task.
        std::function<void()> DeviceIdle;
        std::function<Qt::KeyboardModifiers()> KeyboardModifiers;
        std::function<void(const ResultError& error, const QString& where)> HandleError;
        std::function<void(const std::exception& error, const QString& where)> HandleException;
    };

    ProgramTransfer(Ports ports, Clock& clock, QObject* parent = nullptr);

    void PackPanel1_PackDefaultsToVorel(PackPanel* panel);
    void VorelProgramControl1_ProgSelectionChanged(VorelHeadlessProgramControl* list, const VorelProgramPtr& program);
    void VorelProgramControl1_SelectionChanged(VorelHeadlessProgramControl* list, qint64 row);
    void VorelProgramControl1_ProgFavoriteChanged(VorelHeadlessProgramControl* list, const VorelProgramPtr& program);
    bool LoadButton_Pressed(RoundButton* button);
    bool DeleteButton_Pressed(RoundButton* button);
    void Vorel_GotPrograms(kivVorel* device, const QList<VorelProgramPtr>& programs);
    void Vorel_WriteResult(kivVorel* device, const QString& reply);
    void Vorel_SendProgress(kivVorel* device, double percent);
    void Vorel_ProgramWritten(kivVorel* device, const VorelProgramPtr& program, qint64 slot);
    void Vorel_ClearedProgram(kivVorel* device, qint64 slot);
    void Vorel_Progress(kivVorel* device, const QString& caption, double percent);
    void Vorel_ClearedProgramRuntimes(kivVorel* device);
    void Vorel_ProgramsNotLoaded(kivVorel* device, const QStringList& names);
    // Deferred 50 or 150 ms after a transfer or deletion reported 100 percent.
    void ResetLoadButton();
    void ResetDeleteButton();
    // Clear every slot / the marked rows' slots; neither asks.
    void deleteAllVorelPrograms();
    void deleteSelectedVorelPrograms();
    // The delete questions' "Do not show this message again" box.
    void DontShowDeleteAgain(bool value);
    void dontshowdeleteAllagain(bool value);

private:
    void connectParts();
    // The common road of a library load and a quick-pack install: true after
    // a message was shown.
    bool startTransfer(bool quickPack);
    QList<VorelProgramPtr> chosenPrograms(bool quickPack) const;
    void sendPrograms(const QList<VorelProgramPtr>& load, bool quickPack, qsizetype free);
    // The device's slots completed from the library (or as the device
    // reported them without one), the ones to list; records whose runtime
    // is new are added to report. With `later`, the runtimes to add are
    // collected there instead of written.
    QList<VorelProgramPtr> listedSlots(kivVorel* device, const QList<VorelProgramPtr>& programs,
                                       QList<VorelProgramPtr>& report,
                                       std::vector<DeviceSlotMatcher::RuntimeAddition>* later);
    bool runtimeCounted(const VorelProgramPtr& program);
    // The library's names in the user's language by library index (those it
    // has), from the library shown; built once per library.
    const QHash<qint64, QString>& libraryLocalizedNames();

    Ports mPorts;
    Clock& mClock;
    kivVorel* mVorel;
    std::shared_ptr<const LibraryTree> mLocalizedNamesOf;
    QHash<qint64, QString> mLocalizedNames;
    // Slot records whose runtime counter has been added to the library and
    // reported (records of a read live until the next full read).
    QList<std::weak_ptr<VorelProgram>> mCountedRuntimes;
};
