#pragma once
// What the small windows' tests share: a fresh data folder (preferences and
// log) per test, the device object identified on the simulated Vorel, the
// web-service client against the fake service, and a host that records the
// main window's calls.
#include "core/AppProperties.h"
#include "platform/Appearance.h"
#include "core/DazurevoSettings.h"
#include "core/LogWindow.h"
#include "ui/dialogs/MessageFace.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "SlotPrograms.h"
#include "ui/windows/SmallWindowHost.h"
#include "TempDataDir.h"
#include "TransportFixture.h"
#include "tools/vorel-sim/VorelSimulator.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QImage>
#include <QMap>
#include <QPainter>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace wtest {

using vtest::waitUntil;

// Preferences and the log start empty in a private data folder and are
// forgotten again at the end; the appearance is light unless a test says so.
class FreshState {
public:
    FreshState()
    {
        AppProperties::Reset();
        LogWindow::Reset();
        Appearance::setOverride(false);
    }
    ~FreshState()
    {
        Appearance::setOverride(std::nullopt);
        LogWindow::Reset();
        AppProperties::Reset();
    }
    FreshState(const FreshState&) = delete;
    FreshState& operator=(const FreshState&) = delete;

    static QString pref(const QString& key)
    {
        return AppProperties::Prefs().HasKey(key) ? DazurevoSettings::ValueText(AppProperties::Prefs().Values.value(key))
                                                  : QStringLiteral("<missing>");
    }

private:
    vtest::TempDataDir mData;
};

// The card's colour at a point of a card of the given size: its fill with
// the card picture drawn over it, as the message windows' face paints it.
inline QColor cardColor(QSize size, bool dark, QPointF point)
{
    const MessageFace::Palette& p = dark ? MessageFace::Dark() : MessageFace::Light();
    QImage card(size, QImage::Format_ARGB32_Premultiplied);
    card.fill(p.card);
    const QImage picture = p.cardPicture();
    if (!picture.isNull()) {
        QPainter g(&card);
        g.setRenderHint(QPainter::SmoothPixmapTransform, true);
        g.drawImage(QRectF(2.5, 2.5, size.width() - 5, size.height() - 5), picture, QRectF(picture.rect()));
    }
    return card.pixelColor(point.toPoint());
}

// The device object on the simulated Vorel, identified and with its slots
// read. As the main window does, the slot list is numbered and the programs
// the test's library knows get their frequencies.
class SimDevice {
public:
    SimDevice()
    {
        clock.patience = std::chrono::milliseconds(1000);
        QObject::connect(vorel.get(), &kivVorel::GotPrograms, [this](const QList<VorelProgramPtr>& programs) {
            for (qsizetype i = 0; i < programs.size(); ++i) {
                if (!programs[i])
                    continue;
                programs[i]->Slot = i + 1;
                if (!programs[i]->Frequencies() && library.contains(programs[i]->DatabaseIndex()))
                    programs[i]->Frequencies(library.value(programs[i]->DatabaseIndex()));
            }
        });
    }
    // Puts a library program into a slot of the device.
    void putProgram(int slot, const VorelProgramPtr& program);
    ~SimDevice() { vorel.reset(); }

    testing::AssertionResult start()
    {
        QString error;
        if (!sim.start(&error))
            return testing::AssertionFailure() << error.toStdString();
        vorel->Start();
        vorel->SetDevice({sim.portPath(), sim.portPath()}, true);
        // Ready once the slot list has also reached this thread (its handler
        // gives the programs their frequencies, which a re-pack needs).
        const bool ready = waitUntil([this] {
            return vorel->isVorel() && vorel->isFullyInitialized() && vorel->RetrievedPrograms() && !vorel->isBusy()
                && vorel->pendingUpdates() == 0;
        });
        sim.clearReceivedLines();
        return ready ? testing::AssertionSuccess() : testing::AssertionFailure() << "the device was not identified";
    }

    // The brightness lines the device received, up to a marker value that
    // is queued after everything before it (the worker takes its commands
    // in order, so every earlier one has been sent when the marker arrives).
    QStringList brightnessLinesBefore(int marker)
    {
        vorel->setBacklightBrightness(marker);
        const QString markerLine = QStringLiteral(":w20=%1,").arg(marker);
        EXPECT_TRUE(waitUntil([&] { return sim.receivedLines().contains(markerLine); }));
        QStringList lines;
        const QStringList received = sim.receivedLines();
        for (const QString& line : received) {
            if (line == markerLine)
                break;
            if (line.startsWith(QLatin1String(":w20=")))
                lines << line;
        }
        sim.clearReceivedLines();
        return lines;
    }

    VorelSimulator sim;
    ptest::TestClock clock;
    QMap<qint64, VorelProgram::FrequencyList> library;
    std::unique_ptr<kivVorel> vorel = std::make_unique<kivVorel>(nullptr, clock);
};

inline void SimDevice::putProgram(int slot, const VorelProgramPtr& program)
{
    sim.setSlot(slot, stest::deviceSlot(program));
    library.insert(program->DatabaseIndex(), program->Frequencies());
}

// The web-service client against the fake service, which checks the
// reports it receives.
class FakeService {
public:
    FakeService()
    {
        EXPECT_TRUE(fake.start());
        fake.checkReports();
        use(api);
    }

    // Points a client (this one, or a main window's) at the fake and counts
    // its transfers.
    void use(kivQuentaAPI& client)
    {
        client.HostURL = fake.baseUrl();
        client.setExtraCaFile(fake.caFile());
        client.SetSharedSecretSource([] { return SecureText(QByteArray("test-secret")); });
        QObject::connect(&client, &CurlServerComm::AddedTransfer, [this] { ++added; });
    }

    // Waits for the requests of an action to reach the fake.
    QList<quentafake::RecordedRequest> waitForRequests(const QString& action, int count = 1)
    {
        EXPECT_TRUE(waitUntil([&] { return fake.requests(action).size() >= count; })) << action.toStdString();
        return fake.requests(action);
    }

    quentafake::QuentaFake fake{{"test-secret", "updater", "update-pass", false, 0}};
    kivQuentaAPI api;
    // Transfers the client queued (counted at once, before any answer).
    int added = 0;
};

// A host whose main-window calls are written down.
struct RecordingHost {
    RecordingHost()
    {
        host.OfflineMode = [this] { return offline; };
        host.SetOfflineMode = [this](bool value) {
            offline = value;
            calls << QStringLiteral("SetOfflineMode %1").arg(value);
        };
        host.RefreshLibrary = [this] { calls << QStringLiteral("RefreshLibrary"); };
        host.ShowMessage = [this](const QString& title, const QString& message, QWidget* parent) {
            messages << title + QStringLiteral(" / ") + message;
            messageParents << parent;
        };
    }
    SmallWindowHost host;
    bool offline = false;
    QStringList calls;
    QStringList messages;
    QList<QWidget*> messageParents;
};

} // namespace wtest
