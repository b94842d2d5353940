// The firmware update through the window, against the fake service over
// HTTPS and the simulated device's loader: the check, the offer and its
// confirmation, carried and downloaded firmware, a picked file, and the
// failures on each road.
#include "DeviceWindowFixture.h"

#include "tools/quenta-fake/FakeFiles.h"
#include "core/LocalizedStrings.h"
#include "platform/FirmwarePacket.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "ui/windows/VorelPopover.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace mwtest;
namespace fw = quentafake::firmware;

namespace {

const QString kOffer = QStringLiteral("New vorel Firmware Available");
const QString kInstalled = QStringLiteral("Firmware successfully installed");

QByteArray answerJson(const QJsonObject& extra)
{
    QJsonObject o{{"code", 200},       {"message", "success"},        {"status", "Success"},
                  {"firmware_version", "2.20"}, {"description", "Fixes"}, {"firmware_url", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray carried(const QString& name, const QByteArray& data)
{
    return answerJson({{"firmware_info", QJsonObject{{"firmware_name", name},
                                                     {"firmware_base64Zip", QString::fromLatin1(data.toBase64())}}}});
}

class Firmware : public DeviceWindow {
protected:
    void connectDevice()
    {
        plugIn();
        ASSERT_TRUE(waitIdentified());
    }
    VorelMessage* waitNotice(const QString& title)
    {
        VorelMessage* found = nullptr;
        waitFor([&] {
            for (auto* n : notices())
                if (n->Title() == title)
                    found = n;
            return found != nullptr;
        });
        return found;
    }
    // The offer and the second confirmation, each answered with caption.
    void confirm(const QString& caption = QStringLiteral("Install"))
    {
        VorelMessage* offer = waitNotice(kOffer);
        ASSERT_NE(offer, nullptr);
        const QString text = offer->Message();
        ASSERT_TRUE(press(offer, caption));
        if (caption != QLatin1String("Install"))
            return;
        QCoreApplication::processEvents();
        VorelMessage* second = nullptr;
        for (auto* n : notices())
            if (n->Title() == kOffer && n->Message() != text)
                second = n;
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(second->Message().startsWith("If upgrading vorel\u2019s firmware should fail"));
        ASSERT_TRUE(press(second, "Install"));
    }
    // The image's data as the loader received it.
    static QByteArray firmwareData() { return fw::file().chopped(4); }
    bool installedData() const { return sim.installedFirmware().startsWith(firmwareData()); }
};

} // namespace

TEST_F(Firmware, MenuCheckWithoutDeviceSendsNothing)
{
    EXPECT_TRUE(window->_menuCheckFirmware_Action());
    EXPECT_EQ(noticeTitles(), QStringList{"No kiv vorel connected"});
    EXPECT_FALSE(informOnUpdateResult);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake.requests("check_firmware").isEmpty());
}

TEST_F(Firmware, CarriedArchiveIsOfferedConfirmedAndInstalled)
{
    fake.setAnswer("check_firmware", carried("vorel-2.1.bin.zip", fw::zip()));
    connectDevice();
    // The menu check: Alt asks every channel, and the user is told.
    modifiers = Qt::AltModifier;
    MainWindowTestSeam(*window).SetOfflineMode(true);
    EXPECT_TRUE(window->_menuCheckFirmware_Action());
    EXPECT_TRUE(informOnUpdateResult);
    EXPECT_FALSE(window->OfflineMode());
    ASSERT_TRUE(waitFor([this] { return fake.requests("check_firmware").size() == 2; }));
    EXPECT_EQ(fake.requests("check_firmware")[0].header("kind"), "Live"); // the silent one
    EXPECT_EQ(fake.requests("check_firmware")[1].header("kind"), "All");

    VorelMessage* offer = waitNotice(kOffer);
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->Message(), "Firmware version 2.20 is available.\nCurrently installed is 2.14.\n"
                                "Do you want to install the new version?\n\nFixes");
    QSignalSpy progress(window->Vorel(), &kivVorel::Progress);
    confirm();
    ASSERT_NE(waitNotice(kInstalled), nullptr);
    EXPECT_TRUE(installedData());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(1).toDouble(), 100);
    EXPECT_EQ(waitNotice(kInstalled)->Message(), "Please restart vorel.");
}

// The silent check's answer can come before the device is identified: the
// identification closes the messages about a missing device but leaves the
// offer (and its confirmation) to the user.
TEST_F(Firmware, OfferStaysWhenTheIdentificationComesAfterIt)
{
    fake.setAnswer("check_firmware", answerJson({}));
    connectDevice();
    EXPECT_TRUE(window->_menuCheckFirmware_Action());
    VorelMessage* offer = waitNotice(kOffer);
    ASSERT_NE(offer, nullptr);
    new VorelMessage("No kiv vorel connected", "Connect it.", window.get(), true);

    window->Vorel_isVorel(window->Vorel(), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(noticeTitles(), QStringList{kOffer});
    ASSERT_TRUE(press(offer, "Install"));
    QCoreApplication::processEvents();
    window->Vorel_isVorel(window->Vorel(), true);
    QCoreApplication::processEvents();
    const QList<VorelMessage*> open = notices();
    EXPECT_TRUE(std::any_of(open.cbegin(), open.cend(), [](VorelMessage* n) {
        return n->Message().startsWith("If upgrading vorel\u2019s firmware should fail");
    })) << "the confirmation stays too";
}

TEST_F(Firmware, DownloadedFirmwareIsInstalledAndItsFailuresCloseTheDownloadWindow)
{
    fake.setAnswer("check_firmware", answerJson({{"status", "error"}}));
    connectDevice();
    ASSERT_TRUE(waitFor([this] { return !logged("Firmware up to date").isEmpty(); }));
    fake.setAnswer("check_firmware", answerJson({{"firmware_url", "{{BASE}}" + QString(fw::kZipPath)}}));
    window->_menuCheckFirmware_Action();
    confirm();
    ASSERT_NE(waitNotice(kInstalled), nullptr);
    EXPECT_TRUE(installedData());
    EXPECT_EQ(fake.requests().last().path, QByteArray(fw::kZipPath));

    // A download without firmware and an image that fails the device's check.
    const struct {
        const char* path;
        QString title;
    } cases[] = {{fw::kZipWithoutEntryPath, "Firmware download failed"}};
    for (const auto& c : cases) {
        VorelMessage::CloseMessages();
        window->HandleFirmwareInstall({{"url", fake.baseUrl() + c.path}, {"offeredfor", kSerial}});
        ASSERT_NE(waitNotice(c.title), nullptr) << c.path;
        EXPECT_EQ(noticeTitles(), QStringList{c.title});
        QCoreApplication::processEvents();
        EXPECT_FALSE(progressOpen()) << c.path;
    }
    VorelMessage::CloseMessages();
    new VorelProgress("Firmware Installation", "Downloading", window.get());
    window->QuentaAPI_FirmwareVerified(window->QuentaAPI(), QByteArray(2060, 'x'), false);
    EXPECT_EQ(noticeTitles(), QStringList{"Firmware verification failed"});
}

// A download that trickles in at a pace the low-speed check lets pass ends at
// the deadline of its announced length on the window's clock: the progress
// window closes and the failure is reported as any failed download's.
TEST_F(Firmware, ATricklingDownloadEndsAtItsDeadlineAsAFailedOne)
{
    fake.setFile("/files/firmware/vorel-slow.bin", QByteArray(40 * 1024, 'x'), false);
    fake.setFault(QString(), quentafake::Fault::TrickleBody);
    fake.setTrickleInterval(2ms);
    window->HandleFirmwareInstall({{"url", fake.baseUrl() + "/files/firmware/vorel-slow.bin"}, {"offeredfor", kSerial}});
    ASSERT_TRUE(progressOpen());
    ASSERT_EQ(window->QuentaAPI()->curls().size(), 1);
    const std::shared_ptr<CurlEasy> download = window->QuentaAPI()->curls().first();
    ASSERT_TRUE(waitUntil([&] { return download->deadline().has_value(); }));
    const auto deadline = *download->deadline();
    while (window->QuentaAPI()->runningTransfers() > 0) {
        ASSERT_LE(clock.now(), deadline) << "still running past its deadline";
        const qint64 before = fake.trickledBytes();
        ASSERT_TRUE(waitUntil([&] { return fake.trickledBytes() >= before + 2; }));
        QCoreApplication::processEvents();
        clock.advance(1s);
        window->QuentaAPI()->checkStalls();
    }
    EXPECT_TRUE(waitFor([] { return !progressOpen(); }));
    EXPECT_EQ(questions, QStringList{LocalizedStrings::kcap_exception("en_US")});
    EXPECT_FALSE(installedData());
    fake.clearFaults();
}

TEST_F(Firmware, AnswerFailuresAndCancel)
{
    connectDevice();
    VorelMessage::CloseMessages();
    const int installs = sim.packetsAcknowledged();

    // Neither firmware nor address: the -10 report, no progress window.
    window->HandleFirmwareInstall({{"url", ""}, {"status", "success"}});
    EXPECT_FALSE(logged("An exception of type VorelException with errorcode -10").isEmpty());
    EXPECT_FALSE(progressOpen());

    // A carried archive without the firmware: the download failed.
    const QByteArray readme = quentafake::makeArchive({{"readme.txt", "hello"}});
    window->HandleFirmwareInstall({{"url", ""}, {"firmwarename", "fw.zip"}, {"firmwaredata", readme}, {"offeredfor", kSerial}});
    EXPECT_EQ(noticeTitles(), QStringList{"Firmware download failed"});

    // Firmware offered for another device goes nowhere.
    VorelMessage::CloseMessages();
    window->HandleFirmwareInstall(
        {{"url", ""}, {"firmwarename", "vorel-2.1.bin"}, {"firmwaredata", fw::file()}, {"offeredfor", "OTHER"}});
    EXPECT_EQ(noticeTitles(), QStringList{"No kiv vorel connected"});

    // Cancel in the offer installs nothing.
    VorelMessage::CloseMessages();
    window->QuentaAPI_FirmwareCheck(window->QuentaAPI(), {{"status", "success"}, {"version", "2.20"}, {"description", "%d"},
                                                          {"inform", false}, {"url", "https://127.0.0.1/x.bin"}});
    // Placeholders are filled in the template only.
    EXPECT_TRUE(waitNotice(kOffer)->Message().endsWith("Currently installed is 2.14.\nDo you want to install the new version?\n\n%d"));
    confirm("Cancel");
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices().isEmpty());
    EXPECT_EQ(sim.packetsAcknowledged(), installs);

    // An answer without newer firmware, with inform: the up-to-date notice.
    window->QuentaAPI_FirmwareCheck(window->QuentaAPI(),
                                    {{"status", "error"}, {"version", "2.14"}, {"description", ""}, {"inform", true}, {"url", ""}});
    EXPECT_EQ(noticeTitles(), QStringList{"No New Firmware"});
}

TEST_F(Firmware, LoaderFaultGivesTheInstallationFailedMessage)
{
    connectDevice();
    VorelMessage::CloseMessages();
    sim.setLoaderFault(VorelSimulator::LoaderFault::MissingC, 1);
    window->HandleFirmwareInstall(
        {{"url", ""}, {"firmwarename", "vorel-2.1.bin"}, {"firmwaredata", fw::file()}, {"offeredfor", kSerial}});
    ASSERT_NE(waitNotice("Firmware installation failed"), nullptr);
    EXPECT_FALSE(progressOpen());
}

TEST_F(Firmware, PickedFileIsUnpackedPrivatelyAndInstalled)
{
    connectDevice();
    VorelMessage::CloseMessages();
    // Cancelled dialog: nothing.
    window->InstallFirmwareManually();
    EXPECT_TRUE(notices().isEmpty());

    // Not firmware: the verification failed.
    chosenFile = data.filePath("notes.txt");
    QFile notes(chosenFile);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("no firmware here");
    notes.close();
    window->InstallFirmwareManually();
    EXPECT_EQ(noticeTitles(), QStringList{"Firmware verification failed"});
    VorelMessage::CloseMessages();

    // An archive picked by the user: unpacked into the client's folder.
    chosenFile = data.filePath("VOREL-2.1.BIN.ZIP");
    QFile archive(chosenFile);
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.write(quentafake::makeArchive({{"VOREL-2.1.BIN", fw::file()}}));
    archive.close();
    window->InstallFirmwareManually();
    ASSERT_NE(waitNotice(kInstalled), nullptr);
    EXPECT_TRUE(installedData());
    EXPECT_FALSE(QFileInfo::exists(data.filePath("VOREL-2.1.BIN")));
}
