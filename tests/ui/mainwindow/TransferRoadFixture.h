#pragma once
// The program transfer without a window: the transfer buttons, the quick
// pack and the device program list as controls of a bare widget, an
// unconnected device object, a library that is not open, a client pointed at
// the fake service, time on a manual clock, and what the road asks of the
// window written down.
#include "RoadTestSupport.h"

#include "core/AppProperties.h"
#include "core/Result.h"
#include "device/protocol/kivVorel.h"
#include "library/LibraryDatabase.h"
#include "LogCapture.h"
#include "platform/Clock.h"
#include "service/kivQuentaAPI.h"
#include "TempDataDir.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "ui/controls/RoundButton.h"
#include "ui/dialogs/VorelProgress.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/mainwindow/DesktopCanvas.h"
#include "ui/mainwindow/transfer/ProgramTransfer.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace vtest {

class TransferRoad : public RoadTest {
protected:
    struct Told {
        QString title, message;
    };
    // The parts by the names the window gives them.
    struct Parts {
        TransferRoad& road;
        RoundButton* LoadButton() const { return road.load; }
        RoundButton* DeleteButton() const { return road.del; }
        PackPanel* PackPanel1() const { return road.pack; }
        VorelHeadlessProgramControl* VorelProgramControl1() const { return road.slotList; }
        kivVorel* Vorel() const { return &road.device; }
        ProgramTransfer* Transfer() const { return road.transfer.get(); }
    };

    void TearDown() override
    {
        transfer.reset();
        RoadTest::TearDown();
    }
    // Makes the road over its parts.
    Parts& open()
    {
        transfer = std::make_unique<ProgramTransfer>(ports(), clock);
        return parts;
    }
    ProgramTransfer::Ports ports()
    {
        ProgramTransfer::Ports p;
        p.Device = &device;
        p.Client = &api;
        p.Library = &library;
        p.LoadButton = load;
        p.DeleteButton = del;
        p.Pack = pack;
        p.SlotList = slotList;
        p.DeviceLabel = label;
        p.DialogParent = &host;
        p.LibraryTiles = [] { return QList<VorelProgramControl*>(); };
        p.ClearLibrarySelection = [this] { ++libraryCleared; };
        p.LibrarySelectionChanged = [this] { ++selectionChanges; };
        p.ShowProgramInfo = [this](const QString& text) { info = text; };
        p.ShowMessage = [this](const QString& title, const QString& message) { messages.push_back({title, message}); };
        p.ProgressWindow = progressWindow();
        p.DeviceIdle = [this] { ++idles; };
        p.KeyboardModifiers = [] { return Qt::KeyboardModifiers(); };
        p.HandleError = [this](const ResultError& error, const QString& where) {
            failures << where + QStringLiteral(": ") + error.message;
        };
        p.HandleException = [this](const std::exception& error, const QString& where) {
            failures << where + QStringLiteral(": ") + QString::fromUtf8(error.what());
        };
        return p;
    }
    void advance(std::chrono::milliseconds ms)
    {
        clock.advance(ms);
        QCoreApplication::processEvents();
    }

    kivVorel device;
    // Never opened: the device's slots are listed as it reports them.
    LibraryDatabase library;
    RoundButton* load = new RoundButton(&host);
    RoundButton* del = new RoundButton(&host);
    PackPanel* pack = new PackPanel(&host, clock);
    VorelHeadlessProgramControl* slotList = new VorelHeadlessProgramControl(&host);
    DesktopCanvas* label = new DesktopCanvas(&host);
    std::unique_ptr<ProgramTransfer> transfer;
    Parts parts{*this};

    // What the road asked of the window.
    std::vector<Told> messages;
    QString info;
    QStringList failures;
    int libraryCleared = 0;
    int selectionChanges = 0;
    int idles = 0;
};

} // namespace vtest
