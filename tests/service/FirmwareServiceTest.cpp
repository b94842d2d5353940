// The firmware check and download against the fake service over HTTPS: the
// request, the answer's dictionary, delivered and downloaded firmware that
// ends in a verified image, and the addresses and archives that are refused.
#include "ServiceTestSupport.h"

#include "tools/quenta-fake/FakeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

using namespace vtest;
using quentafake::Fault;
namespace fw = quentafake::firmware;

namespace {

const QString kTooLarge =
    QStringLiteral("Error QuentaAPIException 63 Server Error: the answer is larger than 4 MB and was refused");

class Credentials : public UpdateCheckLink {
public:
    QString user = "updater";
    QString UpdaterRSAKey() override { return {}; }
    QString UpdateruserName() override { return user; }
    QString UpdaterPW() override { return "update-pass"; }
    void SetInformOnUpdateResult(bool) override {}
    void SetServerPublicRSAKey(const QString&) override {}
    void SetUpdateURL(const QString&) override {}
    void SetUserName(const QString&) override {}
    void SetPassword(const QString&) override {}
    QString UpdateURL() override { return {}; }
    void HandleCurlFinished(CurlServerComm&, const std::shared_ptr<CurlServerTransfer>&, int, int) override {}
};

class FirmwareServiceTest : public ServiceTest {
protected:
    FirmwareServiceTest()
    {
        api.SetUpdateCheckLink(credentials);
        QObject::connect(&api, &kivQuentaAPI::FirmwareCheck, [this](const QVariantMap& i) {
            info = i;
            log.events << "FirmwareCheck";
        });
        QObject::connect(&api, &kivQuentaAPI::FirmwareVerified, [this](const QByteArray& image, bool ok) {
            verifiedImage = image;
            log.events << QStringLiteral("FirmwareVerified %1").arg(ok);
        });
    }

    // Downloads a path of the fake and returns the events.
    QStringList download(const QString& path)
    {
        log.events.clear();
        const int before = int(log.added.size());
        api.DownloadFirmware(fake.baseUrl() + path);
        EXPECT_EQ(log.added.size(), before + 1) << qPrintable(path);
        waitForFinished();
        return log.events;
    }

    // The downloaded file named in the tag of the last transfer.
    QString downloadedFile() const
    {
        QString tag = log.added.last()->tag().toString();
        return QUrl(tag.mid(QStringLiteral("firmware_download ").size())).toLocalFile();
    }

    QByteArray imageOfFakeFirmware()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath("fw.bin"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(fw::file()) > 0);
        f.close();
        return api.ExtendFirmware(f.fileName()).value_or(QByteArray());
    }

    std::shared_ptr<Credentials> credentials = std::make_shared<Credentials>();
    QVariantMap info;
    QByteArray verifiedImage;
};

TEST_F(FirmwareServiceTest, TheCheckAsksWithVersionAndKindAndNothingForVersionZero)
{
    for (const QString& version : {QString(), QString("0"), QString("0.0.7"), QString("beta"), QString("  ")})
        api.CheckFirmware(version, "Live", true);
    EXPECT_TRUE(log.added.isEmpty());

    api.CheckFirmware("1.07", "", false);
    api.CheckFirmware(" 2", "All", true);
    ASSERT_EQ(log.added.size(), 2);
    EXPECT_EQ(log.added[0]->tag().toString(), "check_firmware False");
    EXPECT_EQ(log.added[1]->tag().toString(), "check_firmware True");
    waitForFinished(2);
    // The two run side by side and may arrive in either order.
    QList<QList<QByteArray>> lines;
    for (const auto& r : fake.requests("check_firmware")) {
        EXPECT_TRUE(r.problems.isEmpty()) << qPrintable(r.problems.join("; "));
        lines << r.ownHeaderLines().mid(2);
    }
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.contains(QList<QByteArray>{"firmware_version: 1.07", "kind: Live"}));
    EXPECT_TRUE(lines.contains(QList<QByteArray>{"firmware_version:  2", "kind: All"}));
}

TEST_F(FirmwareServiceTest, TheAnswerBecomesOneDictionaryAfterTheTransfer)
{
    const struct {
        QByteArray answer;
        bool inform;
        QStringList events;
        QVariantMap expected;
    } cases[] = {
        {{}, true, {"TransferFinished 0", "FirmwareCheck"},
         {{"status", "success"}, {"version", "2.1"}, {"description", "Faster start"}, {"inform", true},
          {"url", fake.baseUrl() + fw::kPlainPath}}},
        {R"({"code":200,"firmware_info":{"firmware_name":"x.zip","firmware_base64Zip":""}})", false,
         {"TransferFinished 0", "FirmwareCheck"},
         {{"status", "error"}, {"version", ""}, {"description", ""}, {"inform", false}, {"url", ""}}},
        {R"({"code":200,"status":"success","firmware_info":"x"})", true,
         {"Error RuntimeException -1 \"firmware_info\" is not an object", "TransferFinished 0"}, {}},
        {R"({"code":200,"firmware_info":{"firmware_name":"a.bin","firmware_base64Zip":"@@not base64@@"}})", true,
         {"Error RuntimeException -1 \"firmware_base64Zip\" is not Base64", "TransferFinished 0"}, {}},
        {R"({"code":500,"message":"down"})", true, {"Error QuentaAPIException 500 down", "TransferFinished 0"}, {}},
    };
    for (const auto& c : cases) {
        fake.setAnswer("check_firmware", c.answer.isEmpty() ? quentafake::QuentaFake::defaultAnswer("check_firmware")
                                                            : c.answer);
        log.events.clear();
        info.clear();
        api.CheckFirmware("2.0", "Live", c.inform);
        waitForFinished();
        EXPECT_EQ(log.events, c.events) << c.answer.constData();
        EXPECT_EQ(info, c.expected) << c.answer.constData();
    }
}

TEST_F(FirmwareServiceTest, DeliveredZippedFirmwareEndsInAVerifiedImage)
{
    fake.setAnswer("check_firmware", R"({"code":200,"status":"success","firmware_version":"2.1","firmware_info":)"
                                     R"({"firmware_name":"vorel-2.1.bin.zip","firmware_base64Zip":")"
                                         + fw::zip().toBase64() + R"("}})");
    api.CheckFirmware("2.0", "Live", false);
    waitForFinished();
    ASSERT_EQ(log.events, (QStringList{"TransferFinished 0", "FirmwareCheck"}));
    EXPECT_EQ(info.value("firmwarename").toString(), "vorel-2.1.bin.zip");
    EXPECT_EQ(info.value("firmwaredata").toByteArray(), fw::zip());

    // What the window does with it: store, unpack, build and check.
    const QString file = api.StoreFirmwareFile(info.value("firmwarename").toString(),
                                               info.value("firmwaredata").toByteArray());
    EXPECT_EQ(QFileInfo(file).fileName(), "vorel-2.1.bin");
    EXPECT_TRUE(file.startsWith(api.TemporaryFolder() + '/'));
    const auto image = api.ExtendFirmware(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), 3 * 2060);
    EXPECT_TRUE(api.CheckFirmware(*image));

    // An archive may hold the firmware under the name without its first
    // four characters; one that holds neither name gives no file.
    const QByteArray shortNamed = quentafake::makeArchive({{"2.10.bin", fw::file()}});
    EXPECT_EQ(QFileInfo(api.StoreFirmwareFile("fw1_2.10.bin.ZIP", shortNamed)).fileName(), "2.10.bin");
    EXPECT_EQ(api.StoreFirmwareFile("other.bin.zip", shortNamed), QString());

    // A second delivery of the same name goes into a folder of its own.
    const QString again = api.StoreFirmwareFile("vorel-2.1.bin.zip", fw::zip());
    EXPECT_NE(again, file);
    EXPECT_EQ(QFileInfo(again).fileName(), "vorel-2.1.bin");
    // Names from outside stay inside the private folder.
    for (const QString& name : {QString("../../escape.bin"), QString(".."), QString("")}) {
        const QString stored = api.StoreFirmwareFile(name, fw::file());
        EXPECT_TRUE(stored.startsWith(api.TemporaryFolder() + '/')) << qPrintable(stored);
        EXPECT_EQ(QFileInfo(stored).dir().dirName().left(9), "firmware-") << qPrintable(stored);
    }
}

TEST_F(FirmwareServiceTest, DownloadedFirmwarePlainOrZippedEndsInAVerifiedImage)
{
    const QByteArray expected = imageOfFakeFirmware();
    ASSERT_FALSE(expected.isEmpty());
    for (const char* path : {fw::kPlainPath, fw::kZipPath, fw::kRedirectHttpsPath}) {
        verifiedImage.clear();
        EXPECT_EQ(download(path), (QStringList{"TransferFinished 0", "FirmwareVerified 1"})) << path;
        EXPECT_EQ(verifiedImage, expected) << path;
        const auto r = fake.requests().last();
        EXPECT_TRUE(r.problems.isEmpty()) << qPrintable(r.problems.join("; "));
        EXPECT_TRUE(r.ownHeaderLines().isEmpty()) << "no signing lines on a download";
    }
    // The downloaded file holds exactly the body: no header block in front.
    const QString file = downloadedFile();
    EXPECT_EQ(QFileInfo(file).fileName(), "latest.bin");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), fw::file());

    // The private folder and each download's folder are the user's alone.
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    EXPECT_EQ(QFile::permissions(api.TemporaryFolder()) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              ownerOnly);
    EXPECT_EQ(QFile::permissions(QFileInfo(file).absolutePath()) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              ownerOnly);

    // The device object's check is used when the window installed one.
    QList<QByteArray> checked;
    api.SetFirmwareImageCheck([&](const QByteArray& image) {
        checked << image;
        return false;
    });
    EXPECT_EQ(download(fw::kPlainPath), (QStringList{"TransferFinished 0", "FirmwareVerified 0"}));
    EXPECT_EQ(checked, QList<QByteArray>{expected});
}

TEST_F(FirmwareServiceTest, RefusedArchivesAndFilesGiveNoVerifiedImage)
{
    const struct {
        const char* path;
        QStringList events;
    } cases[] = {
        // No file named like the archive: the road ends without an image.
        {fw::kZipWithoutEntryPath, {"TransferFinished 0", "FirmwareVerified 0"}},
        {fw::kZipEscapingPath,
         {"Error RuntimeException -13 The archive holds an entry outside its folder: ../vorel-2.3.bin",
          "TransferFinished 0"}},
        {fw::kZipLinkPath,
         {"Error RuntimeException -13 The archive holds an entry outside its folder: vorel-2.4.bin",
          "TransferFinished 0"}},
        {fw::kZipOversizeEntryPath,
         {"Error RuntimeException -14 The archive entry is too large: vorel-2.5.bin", "TransferFinished 0"}},
        // CURLE_FILESIZE_EXCEEDED: an announced length beyond the limit is
        // refused at once, one that is not announced once past the limit.
        {fw::kOversizePath, {kTooLarge, "TransferFinished 63"}},
        {fw::kOversizeStreamPath, {kTooLarge, "TransferFinished 63"}},
        // A redirect may lead to https only (CURLE_UNSUPPORTED_PROTOCOL).
        {fw::kRedirectHttpPath, {"Error IOException 1 Server Error", "TransferFinished 1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download(c.path), c.events) << c.path;
        // Nothing was written beside or above the download's folder.
        const QDir folder = QFileInfo(downloadedFile()).dir();
        const QStringList names = folder.entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::System);
        EXPECT_LE(names.size(), 1) << c.path << qPrintable(names.join(","));
        EXPECT_FALSE(QFileInfo::exists(api.TemporaryFolder() + "/vorel-2.3.bin"));
        // A download that went over its limit leaves nothing behind.
        if (c.events.value(0) == kTooLarge) {
            EXPECT_FALSE(QFileInfo::exists(downloadedFile())) << c.path;
        }
    }
}

TEST_F(FirmwareServiceTest, AnErrorStatusIsAFailedDownloadWithThatStatus)
{
    // Refused credentials and a missing file: the server's page is no
    // firmware and is not kept.
    credentials->user = "someone";
    EXPECT_EQ(download(fw::kPlainPath), (QStringList{"Error QuentaAPIException 401 Firmware download failed: "
                                                     "HTTP status 401",
                                                     "TransferFinished 0"}));
    EXPECT_FALSE(QFileInfo::exists(downloadedFile()));
    credentials->user = "updater";
    EXPECT_EQ(download("/files/firmware/vorel-9.9.zip"),
              (QStringList{"Error QuentaAPIException 404 Firmware download failed: HTTP status 404",
                           "TransferFinished 0"}));
    EXPECT_FALSE(QFileInfo::exists(downloadedFile()));
}

TEST_F(FirmwareServiceTest, OnlyHttpsAddressesAreDownloaded)
{
    const QString error = QStringLiteral("Error RuntimeException -3 Wrong URL \u2013 no http allowed");
    const QString hostPort = "127.0.0.1:" + QString::number(fake.port());
    for (const QString& url :
         {"http://" + hostPort + fw::kPlainPath, "HTTP://" + hostPort + fw::kPlainPath, "file://" + hostPort + "/x.bin",
          QString("file:///etc/passwd"), QString("file:etc/passwd"), QString("ftp://127.0.0.1/vorel.bin"),
          QString("sftp://127.0.0.1/vorel.bin"), QString("localhost:x/vorel.bin"), QString("/tmp/vorel.bin"),
          QString("https:///nohost.bin"), QString("https:nohost.bin"), QString(" https://127.0.0.1/vorel.bin"),
          QString()}) {
        log.events.clear();
        api.DownloadFirmware(url);
        EXPECT_EQ(log.events, QStringList{error}) << qPrintable(url);
    }
    EXPECT_TRUE(log.added.isEmpty());

    // https in any letter case is taken, and so is an address without a
    // scheme, which is fetched over https.
    const QByteArray expected = imageOfFakeFirmware();
    for (const QString& url : {"HtTpS://" + hostPort + fw::kPlainPath, hostPort + fw::kPlainPath,
                               hostPort + fw::kZipPath}) {
        log.events.clear();
        verifiedImage.clear();
        api.DownloadFirmware(url);
        waitForFinished();
        EXPECT_EQ(log.events, (QStringList{"TransferFinished 0", "FirmwareVerified 1"})) << qPrintable(url);
        EXPECT_EQ(verifiedImage, expected) << qPrintable(url);
    }
}

TEST_F(FirmwareServiceTest, AnAddressWithoutAFileNameStillGetsASafeOne)
{
    QStringList names;
    for (const char* tail : {"/files/firmware/", "/files/firmware/.."}) {
        api.DownloadFirmware(fake.baseUrl() + tail);
        const QString file = downloadedFile();
        EXPECT_TRUE(file.startsWith(api.TemporaryFolder() + '/')) << qPrintable(file);
        names << QFileInfo(file).fileName();
        log.events.clear();
        waitForFinished();
    }
    EXPECT_EQ(names, (QStringList{"firmware", "firmware"}));
}

TEST_F(FirmwareServiceTest, ARefusedTransferIsReportedTwice)
{
    api.refuse = true;
    api.CheckFirmware("1.0", "Live", true);
    api.DownloadFirmware(fake.baseUrl() + fw::kPlainPath);
    EXPECT_EQ(log.events, (QStringList{"Error RuntimeException -1024 Could not add Transfer to Curl.",
                                       "Error RuntimeException -1 Could not send curl to server",
                                       "Error RuntimeException -1024 Could not add Transfer to Curl.",
                                       "Error RuntimeException -1 Could not send curl to server"}));
}

// The library content and a firmware download, each of announced length,
// trickle in fast enough for the low-speed check: each fails at the
// deadline that its length gives, as a time-out through the error road,
// and nothing of it is taken as the answer.
TEST_F(FirmwareServiceTest, ADownloadOfAnnouncedLengthFailsAtItsDeadlineThroughTheErrorRoad)
{
    ManualClock clock;
    api.setClock(clock);
    fake.setTrickleInterval(std::chrono::milliseconds(2));
    // 64 KiB and a little: at the floor of 32 KiB a second, 3 s, and 30 s more.
    const QByteArray padding(64 * 1024 + 100, 'x');
    fake.setAnswer("program_library", R"({"code":200,"message":"ok","data":{"pad":")" + padding + R"("}})");
    fake.setFile("/files/firmware/vorel-slow.bin", padding, false);
    const struct {
        const char* road;
        std::function<void()> start;
        QString fault;
    } roads[] = {
        {"library content", [&] { api.GetProgramLibrary("Live"); }, "program_library"},
        {"firmware", [&] { api.DownloadFirmware(fake.baseUrl() + "/files/firmware/vorel-slow.bin"); }, QString()},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        fake.clearFaults();
        fake.setFault(road.fault, Fault::TrickleBody);
        log.events.clear();
        const qsizetype added = log.added.size();
        road.start();
        ASSERT_EQ(log.added.size(), added + 1);
        const CurlServerTransferPtr transfer = log.added.last();
        ASSERT_TRUE(quentafake::waitUntil([&] { return transfer->deadline().has_value(); }));
        const auto deadline = *transfer->deadline();
        EXPECT_EQ(deadline, clock.now() + std::chrono::seconds(33));
        while (api.runningTransfers() > 0) {
            ASSERT_LE(clock.now(), deadline) << "still running past its deadline";
            const qint64 before = fake.trickledBytes();
            ASSERT_TRUE(quentafake::waitUntil([&] { return fake.trickledBytes() >= before + 2; }));
            settle();
            clock.advance(std::chrono::seconds(1));
            api.checkStalls();
            settle();
        }
        EXPECT_GT(clock.now(), deadline);
        EXPECT_EQ(log.count("Error IOException 28"), 1) << log.events.join("\n").toStdString();
        EXPECT_EQ(log.count("FirmwareVerified"), 0);
        EXPECT_TRUE(log.data.isUndefined() || log.data.isNull());
    }
}

} // namespace
