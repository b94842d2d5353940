// The main window's web-service client against the fake service: firmware it
// downloads is checked by the window's device object; firmware delivered with
// a check answer is stored in the client's private folder.
#include "MainWindowTestSupport.h"

#include "tools/quenta-fake/FakeFiles.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"
#include "device/protocol/kivVorel.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

namespace fw = quentafake::firmware;

// The download credentials the application would hand the client.
class Credentials : public UpdateCheckLink {
public:
    QString UpdaterRSAKey() override { return {}; }
    // This name and password must equal the ones the fake is constructed with in the first test;
    // change them in both places together.
    QString UpdateruserName() override { return "updater"; }
    QString UpdaterPW() override { return "update-pass"; }
    void SetInformOnUpdateResult(bool) override {}
    void SetServerPublicRSAKey(const QString&) override {}
    void SetUpdateURL(const QString&) override {}
    void SetUserName(const QString&) override {}
    void SetPassword(const QString&) override {}
    QString UpdateURL() override { return {}; }
    void HandleCurlFinished(CurlServerComm&, const std::shared_ptr<CurlServerTransfer>&, int, int) override {}
};

class MainWindowServiceTest : public ::testing::Test, public vtest::MainWindowFixture {};

// The client reports its verdict by signal, so the test records signals in lists and waits for
// those lists to fill.
TEST_F(MainWindowServiceTest, DownloadedFirmwareIsCheckedByTheDeviceObject)
{
    quentafake::QuentaFake fake({"test-secret", "updater", "update-pass", false, 0});
    ASSERT_TRUE(fake.start());
    MainWindow& w = open();
    kivQuentaAPI* api = w.Controls().QuentaAPI;
    // Address, CA file and credentials are all in place before DownloadFirmware is called.
    api->HostURL = fake.baseUrl();
    api->setExtraCaFile(fake.caFile());
    api->SetUpdateCheckLink(std::make_shared<Credentials>());

    QList<bool> verified;
    QObject::connect(api, &kivQuentaAPI::FirmwareVerified, [&](const QByteArray&, bool ok) { verified << ok; });
    // Connected before the download starts, so that an empty list afterwards means the good image
    // raised no report.
    QStringList deviceReports;
    QObject::connect(w.Controls().Vorel, &kivVorel::ExceptionOccurred,
                     [&](const ExceptionRef&, const QString& where) { deviceReports << where; });

    api->DownloadFirmware(fake.baseUrl() + fw::kPlainPath);
    ASSERT_TRUE(vtest::waitUntil([&] { return !verified.isEmpty(); }));
    // Comparing the whole list, not just its first entry, also fails if a second verdict has
    // arrived by now.
    EXPECT_EQ(verified, QList<bool>{true});
    // This also prepares the last step: with the list empty here, the first entry found below
    // comes after the good image's verdict.
    EXPECT_TRUE(deviceReports.isEmpty());

    // An image the device's own check refuses is reported at the device class.
    EXPECT_FALSE(w.Controls().Vorel->CheckFirmware(QByteArray("not an image")));
    // The refusal is returned directly, but its report is waited for, as it need not have reached
    // the list when the call returns.
    ASSERT_TRUE(vtest::waitUntil([&] { return !deviceReports.isEmpty(); }));
    EXPECT_EQ(deviceReports.value(0), "kivVorel.CheckFirmware");
}

TEST_F(MainWindowServiceTest, DeliveredFirmwareIsStoredInTheClientsPrivateFolder)
{
    MainWindow& w = open();
    // An answer with no firmware fields yields an empty path.
    EXPECT_EQ(w.Device()->StoreDeliveredFirmware({}), "");
    // The name carries a "../" step, so this is not the plain file name case.
    const QString file = w.Device()->StoreDeliveredFirmware(
        {{"firmwarename", "../vorel-2.1.bin"}, {"firmwaredata", fw::file()}});
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(QFileInfo(file).absoluteFilePath().startsWith(w.Controls().QuentaAPI->TemporaryFolder()));
    // Reading through a separate QFile requires the bytes to be written out by the time the call
    // returns, not left in a buffer.
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), fw::file());
}

} // namespace
