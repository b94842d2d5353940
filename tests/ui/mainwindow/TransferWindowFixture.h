#pragma once
// The real main window offscreen for the program transfer: its device
// object on the simulated Vorel (a pseudo-terminal, connected directly), its
// web-service client on the fake service, programs in its real encrypted
// library, library tiles on its wall, notices and questions written down,
// the modifier keys the test's, time on a test clock.
#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "ui/library/DazurevoWall.h"
#include "library/FrequencyCipher.h"
#include "LogCapture.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/device/DeviceConnection.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/transfer/ProgramTransfer.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "ui/library/PackPanel.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "ui/controls/RoundButton.h"
#include "library/SQLConnection.h"
#include "TempDataDir.h"
#include "TransportFixture.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/dialogs/VorelMessage.h"
#include "ui/dialogs/VorelMessageDialog.h"
#include "ui/library/VorelProgramControl.h"
#include "ui/library/VorelProgramListbox.h"
#include "tools/vorel-sim/VorelSimulator.h"
#include "device/slots/VorelSlotSide.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace transfertest {

using namespace std::chrono_literals;

// Test time whose sleeps also take a little real time, so an idle worker
// does not run the clock ahead of the test.
class WindowClock : public ptest::TestClock {
public:
    void sleepFor(duration d) override
    {
        std::this_thread::sleep_for(std::min<duration>(d, std::chrono::milliseconds(2)));
        advance(d);
    }
};

struct Notice {
    QString title, message;
};

inline VorelProgram::FrequencyList frequencies(int count, double start = 100.0)
{
    auto list = std::make_shared<QList<double>>();
    for (int i = 0; i < count; ++i)
        list->append(start + i * 1.5);
    return list;
}

// A library program as the views hold it.
inline VorelProgramPtr program(const QString& name, qint64 index, int count = 3)
{
    return VorelProgram::Create(name, QStringLiteral("About ") + name, 8, frequencies(count), false, false, 1, 0,
                                index);
}

// A device slot holding a program as a write leaves it: the name, the
// frequency pages and the library index after the frequencies.
inline VorelSimulator::Slot deviceSlot(const QString& name, qint64 index, int count = 3, qint64 runtime = 0)
{
    VorelSimulator::Slot s;
    s.name = name;
    s.empty = false;
    s.dwell = 8;
    s.frequencyCount = count;
    s.runtime = runtime;
    QStringList entries;
    const VorelProgram::FrequencyList list = frequencies(count);
    for (double f : *list)
        entries << VorelSlotSide::FrequencyToVorelNumber(f);
    entries << VorelSlotSide::FrequencyToVorelNumber(-double(index));
    s.pages << entries;
    return s;
}

class TransferWindow : public ::testing::Test {
protected:
    static constexpr const char* kSerial = "SIM0023";

    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QString error;
        ASSERT_TRUE(sim.start(&error)) << error.toStdString();
        sim.setSerialNumber(kSerial);
        sim.setFirmwareNumber(214);
        clock.patience = 1000ms;
        ASSERT_TRUE(fake.start());
        VorelMessage::SetTestAnswerer([this](VorelMessageDialog& question) {
            questions << question.Title() + QLatin1Char('|') + question.Message();
            return answer ? answer(question) : QString();
        });

        MainWindowTestSeam::ResetRunState();
        MainWindowServices services;
        services.ShowMessage = [this](const QString& title, const QString& message, QWidget*) {
            notices << Notice{title, message};
        };
        services.ShowLastingMessage = [this](const QString& title, const QString& message, QWidget*,
                                             std::function<void()>) { notices << Notice{title, message}; };
        services.KeyboardModifiers = [this] { return modifiers; };
        window = std::make_unique<MainWindow>(services, clock);
        // The opening's news request went to the build's service (unreachable
        // here); each test starts with an idle queue.
        window->Controls().QuentaAPI->removeAll();
        window->Controls().QuentaAPI->HostURL = fake.baseUrl();
        window->Controls().QuentaAPI->setExtraCaFile(fake.caFile());
        window->Controls().QuentaAPI->SetSharedSecretSource([] { return SecureText(QByteArray("test-secret")); });
        QObject::connect(window->Controls().Vorel, &kivVorel::GotPrograms, [this] { ++slotReads; });
        QObject::connect(window->Controls().Vorel, &kivVorel::DeviceBusy, [this](bool busy) { idleEvents += busy ? 0 : 1; });
        QObject::connect(window->Controls().Vorel, &kivVorel::TaskStopped, [this] { ++stops; });
        window->show();
        QCoreApplication::processEvents();
        notices.clear(); // the disclaimer of a first run
    }

    void TearDown() override
    {
        if (window && vorel().TaskRunning()) {
            vorel().Stop();
            waitFor([&] { return !vorel().TaskRunning(); }, 5000);
        }
        window.reset();
        VorelMessage::SetTestAnswerer({});
        for (QWidget* w : QApplication::topLevelWidgets())
            delete w;
    }

    MainWindow& w() { return *window; }
    kivVorel& vorel() { return *window->Controls().Vorel; }
    SQLConnection& db() { return *window->SQLDB(); }
    RoundButton* packButton() { return window->Controls().PackPanel1->PackButton(); }
    VorelProgramListbox* deviceRows() { return window->Controls().VorelProgramControl1->VorelProgramListbox1(); }

    // A library row; a null runtime or index is stored as NULL.
    void addToLibrary(const QString& name, const QVariant& index, int count = 3, const QString& originalName = {},
                      bool favorite = false, const QVariant& runtimes = {}, const QString& description = {})
    {
        QStringList list;
        const VorelProgram::FrequencyList values = frequencies(count);
        for (double f : *values)
            list << QString::number(f);
        addToLibraryRaw(name, index, FrequencyCipher::EncryptFrequencies(list.join(QLatin1Char(',')).toUtf8() + ","),
                        originalName, favorite, runtimes,
                        description.isEmpty() ? QStringLiteral("About ") + name : description);
    }
    void addToLibraryRaw(const QString& name, const QVariant& index, const QByteArray& stored,
                         const QString& originalName, bool favorite, const QVariant& runtimes,
                         const QString& description)
    {
        db().SQLExecute(QStringLiteral("Insert into Programs (ProgramName, ProgramDescription, CategoryID, Frequencies, "
                                       "isFavorite, DBIndex, OriginalName, AccumulatedRuntimes) values (:n, :d, 1, "
                                       ":f, :fav, :i, :o, :r)"),
                        {SQLArg(":n", name), SQLArg(":d", description), SQLArg(":f", stored),
                         SQLArg(":fav", favorite), SQLArg(":i", index),
                         SQLArg(":o", originalName.isEmpty() ? QVariant() : QVariant(originalName)),
                         SQLArg(":r", runtimes)});
    }
    QString librarySelect(const QString& sql) { return db().SQLSelect(sql); }

    // A category tile on the wall with these programs.
    VorelProgramControl* addTile(const QList<VorelProgramPtr>& programs)
    {
        auto* tile = new VorelProgramControl(QStringLiteral("Category"), 0, 20);
        w().Controls().ProgramWall->AddItem(tile, true);
        for (const VorelProgramPtr& p : programs)
            tile->AddProgram(p, 0);
        return tile;
    }

    // Connects the device object to the simulator and waits until the
    // device is identified and its slots are listed. A device connected
    // before is let go first, as when it is unplugged: the window has no
    // port to go back to and sees the end of the worker.
    void connectDevice()
    {
        if (vorel().TaskRunning()) {
            const int stopsBefore = stops;
            w().Device()->SetPossiblePorts({});
            vorel().Stop();
            ASSERT_TRUE(waitFor([&] { return stops > stopsBefore && !vorel().TaskRunning(); }));
        }
        const int before = slotReads;
        vorel().Start();
        vorel().SetDevice({sim.portPath(), sim.portPath()}, true);
        ASSERT_TRUE(waitFor([&] { return vorel().isVorel() && slotReads > before && !vorel().isBusy(); }));
    }
    // Waits for pred while the test clock moves on slowly.
    bool waitFor(const std::function<bool()>& pred, int limitMs = 20000)
    {
        return vtest::waitUntil(
            [&] {
                if (pred())
                    return true;
                clock.advance(1ms);
                return false;
            },
            limitMs);
    }
    // Waits for the end of a device task started after `idleBefore` idle
    // events: the slots read again and the device's idle event handled.
    bool waitForTransferEnd(int readsBefore, int idleBefore)
    {
        return waitFor([&] { return slotReads > readsBefore && idleEvents > idleBefore && !vorel().isBusy(); });
    }
    // The device list as "slot name" lines.
    QStringList listed()
    {
        QStringList out;
        for (int row = 0; row < deviceRows()->rowCount(); ++row)
            out << deviceRows()->cellTag(row, 0).toString() + QLatin1Char(' ') + deviceRows()->ProgramAt(row)->Name();
        return out;
    }
    QStringList simNames(int from, int to)
    {
        QStringList out;
        for (int s = from; s <= to; ++s)
            out << sim.slot(s).name;
        return out;
    }
    QStringList noticeTitles() const
    {
        QStringList out;
        for (const Notice& n : notices)
            out << n.title + QLatin1Char('|') + n.message;
        return out;
    }

    vtest::TempDataDir data;
    vtest::LogCapture logs;
    VorelSimulator sim;
    WindowClock clock;
    quentafake::QuentaFake fake{{"test-secret", "updater", "update-pass", false, 0}};
    std::unique_ptr<MainWindow> window;
    QList<Notice> notices;
    QStringList questions;
    std::function<QString(VorelMessageDialog&)> answer;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int slotReads = 0;
    int idleEvents = 0;
    int stops = 0;
};

} // namespace transfertest
