// The update window offscreen against the fake service: offering, the
// download with its digest and unpacking, the hand-over, every failure, the
// buttons and the screenshots. The notes view is the plain one here.
#include "appbase/AppKeys.h"
#include "ClosedPort.h"
#include "InstallTestSupport.h"
#include "LogCapture.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "QuentaFakeDefaults.h"
#include "Screenshot.h"
#include "TempDataDir.h"
#include "updater/UpdateChecker.h"
#include "UpdaterAppFake.h"
#include "updater/Vude.h"
#include "updater/VudeLocale.h"
#include "updater/VudeUpdateWindow.h"
#include "WaitUntil.h"
#include "service/kivQuentaAPI.h"

#include <QBuffer>
#include <QPointer>
#include <QComboBox>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace {

using quentafake::update::ArchiveKind;
using Stage = Vude::VudeUpdateWindow::Stage;
using Vude::VudeUpdateWindow;

class UpdateWindowTest : public ::testing::Test {
protected:
    UpdateWindowTest()
    {
        EXPECT_TRUE(fake.start());
        Vude::HTTPSocketAsync::SetExtraCaFile(fake.caFile());
        QDir().mkpath(temp.appDataPath());
        checker = std::make_unique<Vude::UpdateChecker>(temp.appDataPath(), "Vude_Preferences");
        VudeUpdateWindow::Environment() = {};
        app.configure(*checker);
        // The test's own tree stands for the installed one.
        checker->Environment.InstallationIsReplaceable = [] { return true; };
        Vude::UpdateWindowEnvironment& env = VudeUpdateWindow::Environment();
        env.StageCode = [] { return qint64(3); };
        env.MakeNotesView = [](QWidget* parent) { return Vude::NotesView::MakePlain(parent); };
        env.InstalledRoot = [this] { return install.root(); };
        env.Time = &clock;
        Vude::StartUpdate(nullptr);
    }
    ~UpdateWindowTest() override
    {
        if (VudeUpdateWindow::IsOpen())
            VudeUpdateWindow::Instance()->Cancel();
        // A cancelled required update leaves the window to the program's
        // quit, which this test's "program" only writes down.
        if (VudeUpdateWindow::IsOpen())
            VudeUpdateWindow::Instance()->close();
        Vude::StartUpdate(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Serves an archive and offers it through the checker; the window.
    VudeUpdateWindow* offer(const QByteArray& archive, QString hash = "", const QString& extra = QString(),
                            QString url = QString())
    {
        fake.setFile("/files/update/kivVorel-1.3.2.zip", archive, false);
        if (hash.isEmpty())
            hash = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex());
        if (hash == "none")
            hash.clear();
        if (url.isEmpty())
            url = fake.baseUrl() + "/files/update/kivVorel-1.3.2.zip";
        return offerBody("[" + quentafake::update::manifestEntry("1.3.2", url, hash, extra) + "]");
    }
    VudeUpdateWindow* offerBody(const QByteArray& body)
    {
        checker->ProcessUpdateData(body);
        EXPECT_TRUE(VudeUpdateWindow::IsOpen());
        return VudeUpdateWindow::Instance();
    }
    // Presses Install Update and waits for the end of the download side.
    void install_(VudeUpdateWindow* w)
    {
        w->btnOK()->click();
        ASSERT_NE(w->CurrentStage, Stage::Offering);
        ASSERT_TRUE(vtest::waitUntil([&] { return w->CurrentStage != Stage::Downloading; }));
    }
    // Try Later: the window closes and its temporary items go.
    void tryLater(VudeUpdateWindow* w)
    {
        const QStringList items = w->DeleteOnCancel() + w->DeleteOnClose();
        w->btnCancel()->click();
        EXPECT_FALSE(VudeUpdateWindow::IsOpen());
        for (const QString& item : items)
            EXPECT_FALSE(QFileInfo::exists(item)) << qPrintable(item);
    }
    static QByteArray archive(ArchiveKind kind) { return quentafake::update::archive(kind, "1.3.2"); }

    vtest::TempDataDir temp;
    vtest::LogCapture log;
    vtest::FakeInstall install;
    quentafake::QuentaFake fake{{"test-secret", "updater", "update-pass", false, 0}};
    // The main window: a window of its own, for the update window to stand
    // in front of.
    struct MainWindowStandIn : QWidget, vtest::UpdaterApp {};
    MainWindowStandIn app;
    std::unique_ptr<Vude::UpdateChecker> checker;
    ManualClock clock;
    const QStringList& libraryChecks = app.libraryChecks;
    const QStringList& boxes = app.boxes;
};

TEST_F(UpdateWindowTest, InstallsDownloadsVerifiesUnpacksAndHandsOverTheNewTree)
{
    const QByteArray zip = archive(ArchiveKind::Valid);
    // The manifest's digest in upper case is accepted.
    VudeUpdateWindow* w =
        offer(zip, QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Md5).toHex().toUpper()));
    EXPECT_EQ(w->CurrentStage, Stage::Offering);
    EXPECT_FALSE(w->pumUpdates()->isVisible());
    EXPECT_EQ(w->lblSecondary()->text(), "You have version 1.3.1 (255). Would you like to install version 1.3.2?");
    EXPECT_EQ(w->lblMain()->text(), "A new version of kivVorel is available!");
    vtest::renderShots(*w, "update-window-offer");

    install_(w);
    ASSERT_EQ(w->CurrentStage, Stage::ReadyToInstall) << qPrintable(w->lblInstallMessage()->text());
    EXPECT_EQ(w->btnOK()->text(), "Quit && Install");
    EXPECT_EQ(w->lblInstallMessage()->text(), "Ready to install");
    EXPECT_FALSE(QFileInfo::exists(w->DownloadFile()));
    const std::shared_ptr<Vude::UpdateInitiater> prepared = w->Initiater();
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(QFileInfo(prepared->ReplacementAppFolder).dir().dirName().startsWith(".kivVorel-update-"));
    EXPECT_EQ(QFileInfo(QFileInfo(prepared->ReplacementAppFolder).absolutePath()).absolutePath(), install.parent());
    vtest::renderShots(*w, "update-window-ready");

    // Quit & Install: the window lets go and closes, the application holds
    // the last reference and the program is asked to quit.
    w->btnOK()->click();
    EXPECT_EQ(app.quits, QList<bool>{true});
    EXPECT_FALSE(VudeUpdateWindow::IsOpen());
    EXPECT_EQ(Vude::InstallationHolder().get(), prepared.get());
    EXPECT_EQ(prepared.use_count(), 2); // the holder and this test

    // The end of the run: the script swaps the trees once this "program"
    // (a stand-in process) has ended, and the stub starts with its lock.
    QProcess program;
    program.start("/bin/sleep", {"0.3"});
    ASSERT_TRUE(program.waitForStarted());
    prepared->ProcessId = program.processId();
    prepared->LockFile = install.lock();
    qputenv("VUDE_STUB_RECORD", install.record().toLocal8Bit());
    qputenv("VUDE_STUB_LOCK", install.lock().toLocal8Bit());
    qputenv("VUDE_STUB_HOLD", "1");
    Vude::InstallationHolder()->RunScript();
    const QString scriptFolder = prepared->ScriptFolder();
    ASSERT_TRUE(vtest::waitUntil([&] { return !QFileInfo::exists(scriptFolder); }, 20000));
    EXPECT_EQ(install.records(), QStringList{"1.3.2 --vude-success 1.3.1 (255)_64-bit"});
    EXPECT_EQ(install.installedStrings(), "kivVorel 1.3.2\n");
    EXPECT_EQ(install.parentEntries(), QStringList{"kivVorel"});
    program.waitForFinished();
}

TEST_F(UpdateWindowTest, EveryFailureEndsInTheErrorStageAndTryLaterLeavesNothing)
{
    struct Case {
        const char* what;
        QByteArray archive;
        QString hash;
        QString url;
        QString text;
    } cases[] = {
        {"hash mismatch", archive(ArchiveKind::Valid), "0123456789abcdef0123456789abcdef", {},
         "The downloaded file appears to be corrupted."},
        {"empty hash", archive(ArchiveKind::Valid), "none", {}, "The downloaded file appears to be corrupted."},
        {"404", archive(ArchiveKind::Valid), {}, fake.baseUrl() + "/files/update/missing.zip", "An error has occurred."},
        {"redirect", archive(ArchiveKind::Valid), {}, fake.baseUrl() + "/files/update/moved.zip", "An error has occurred."},
        {"plain http", archive(ArchiveKind::Valid), {}, "http://127.0.0.1:1/k.zip", "An error has occurred."},
        {"damaged zip", archive(ArchiveKind::Damaged), {}, {}, "An error has occurred."},
        {"escaping entry", archive(ArchiveKind::Escaping), {}, {}, "An error has occurred."},
        {"link out", archive(ArchiveKind::LinkOut), {}, {}, "An error has occurred."},
        {"no executable", archive(ArchiveKind::NoExecutable), {}, {}, "An error has occurred."},
    };
    fake.setRedirect("/files/update/moved.zip", "{{BASE}}/files/update/kivVorel-1.3.2.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VudeUpdateWindow* w = offer(c.archive, c.hash, {}, c.url);
        install_(w);
        EXPECT_EQ(w->CurrentStage, Stage::ErrorShown);
        EXPECT_EQ(w->lblInstallMessage()->text(), c.text);
        EXPECT_FALSE(w->btnOK()->isEnabled());
        EXPECT_EQ(w->btnCancel()->text(), "Try Later");
        EXPECT_EQ(log.count("Error " + c.text, QVLog::Debug), 1);
        tryLater(w);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(install.installedStrings(), "kivVorel 1.3.1\n");
        EXPECT_EQ(install.parentEntries(), QStringList{"kivVorel"});
        log.clear();
    }
    EXPECT_FALSE(QFileInfo::exists(install.base.filePath("outside.txt")));
}

TEST_F(UpdateWindowTest, AStalledOrRefusedDownloadEndsInItsOwnText)
{
    // Stalled: no progress for 30 s of the window's clock.
    fake.holdAnswers();
    VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid));
    w->btnOK()->click();
    clock.advance(std::chrono::seconds(29));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->CurrentStage, Stage::Downloading);
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(vtest::waitUntil([&] { return w->CurrentStage == Stage::ErrorShown; }));
    EXPECT_EQ(w->lblInstallMessage()->text(), "The operation has timed out.");
    tryLater(w);
    fake.releaseAnswers();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Refused: the connection's message and number.
    w = offer(archive(ArchiveKind::Valid), {}, {}, QString("https://127.0.0.1:%1/k.zip").arg(vtest::closedPort()));
    install_(w);
    const QString text = w->lblInstallMessage()->text();
    EXPECT_TRUE(text.contains("  (") && text.endsWith(')')) << qPrintable(text);
    vtest::renderShots(*w, "update-window-error");
    tryLater(w);
}

// An archive that trickles in keeps the progress coming, so the window's
// inactivity timer never fires; its connection still ends it at the
// deadline its announced length gives (30 s and its size at 32 KiB a
// second, on the window's clock), and the window shows the failure.
TEST_F(UpdateWindowTest, ATricklingDownloadFailsAtTheDeadlineOfItsLength)
{
    QByteArray big = archive(ArchiveKind::Valid);
    big.append(QByteArray(40 * 1024, '\0')); // 2 s at 32 KiB a second
    VudeUpdateWindow* w = offer(big);
    fake.setFault(QString(), quentafake::Fault::TrickleBody);
    fake.setTrickleInterval(std::chrono::milliseconds(2));
    w->btnOK()->click();
    ASSERT_TRUE(vtest::waitUntil([&] { return fake.trickledBytes() > 0; }));
    // Steps of 8 s, each with bytes that restart the inactivity timer and
    // pass the connection's low-speed check: past the deadline at 32 s the
    // connection's one-second check ends the download.
    for (int second = 8; second <= 40 && w->CurrentStage == Stage::Downloading; second += 8) {
        const qint64 before = fake.trickledBytes();
        ASSERT_TRUE(vtest::waitUntil([&] { return fake.trickledBytes() >= before + 80; }));
        clock.advance(std::chrono::seconds(8));
        if (second < 32) {
            QCoreApplication::processEvents();
            EXPECT_EQ(w->CurrentStage, Stage::Downloading) << "at " << second << " s";
        }
    }
    ASSERT_TRUE(vtest::waitUntil([&] { return w->CurrentStage == Stage::ErrorShown; }));
    // libcurl's time-out, CURLE_OPERATION_TIMEDOUT.
    EXPECT_TRUE(w->lblInstallMessage()->text().endsWith("  (28)")) << qPrintable(w->lblInstallMessage()->text());
    EXPECT_LT(fake.trickledBytes(), big.size());
    tryLater(w);
    fake.clearFaults();
}

TEST_F(UpdateWindowTest, ProgressIsScaledToAThousandSteps)
{
    struct Case {
        qint64 received, total, value, maximum;
    } cases[] = {{1000000, 2500000, 400, 1000}, {500, 1999, 500, 1999}, {1000, 2000, 500, 1000},
                 {10, 1000, 10, 1000},           {0, 0, 0, 0},           {5, -1, 5, -1}};
    VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(VudeUpdateWindow::ScaleProgress(c.received, c.total), std::make_pair(c.value, c.maximum));
        w->hsSocket_ReceivingProgressed(c.received, c.total);
        EXPECT_EQ(w->pbProgress()->maximum(), std::max<qint64>(c.maximum, 0));
    }
}

TEST_F(UpdateWindowTest, CancelAtEachStageIgnoresLateEvents)
{
    // Stage 0: Remind Me Later closes and asks for the library check.
    VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid));
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(VudeUpdateWindow::IsOpen());
    EXPECT_EQ(libraryChecks, QStringList{"Live"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Stage 1: Stop; the answer that arrives afterwards changes nothing.
    fake.holdAnswers();
    w = offer(archive(ArchiveKind::Valid));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_EQ(w->CurrentStage, Stage::Downloading);
    const QString folder = w->DeleteOnCancel().value(0);
    EXPECT_EQ(w->btnCancel()->text(), "Stop");
    w->btnCancel()->click();
    EXPECT_EQ(w->CurrentStage, Stage::Cancelled);
    w->hsSocket_FileReceived("x", 200, w->DownloadFile());
    w->hsSocket_ReceivingProgressed(1, 2);
    w->shZipper_Error();
    EXPECT_EQ(w->CurrentStage, Stage::Cancelled);
    EXPECT_FALSE(QFileInfo::exists(folder));
    fake.releaseAnswers();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Stage 2: Cancel withdraws the prepared installation and deletes the
    // unpacked tree.
    w = offer(archive(ArchiveKind::Valid));
    install_(w);
    ASSERT_EQ(w->CurrentStage, Stage::ReadyToInstall);
    const std::shared_ptr<Vude::UpdateInitiater> prepared = w->Initiater();
    const QString tree = prepared->ReplacementAppFolder;
    w->btnCancel()->click();
    EXPECT_TRUE(prepared->ReplacementAppFolder.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_FALSE(Vude::InstallationHolder());
    EXPECT_EQ(install.parentEntries(), QStringList{"kivVorel"});
    EXPECT_TRUE(app.quits.isEmpty());
}

TEST_F(UpdateWindowTest, RefusingARequiredUpdateQuitsAndStillChecksTheLibrary)
{
    VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid), {}, R"("MinimumRequiredVersion":"1.3.2",)");
    ASSERT_EQ(checker->Result(), AppUpdateChecker::RequiredUpdateAvailable);
    w->btnCancel()->click();
    EXPECT_EQ(app.quits, QList<bool>{true});
    EXPECT_EQ(libraryChecks, QStringList{"Live"});
    EXPECT_EQ(w->CurrentStage, Stage::Cancelled);
    // The program's quit closes the window past its close guard.
    EXPECT_TRUE(w->close());
}

TEST_F(UpdateWindowTest, SkipVersionIgnoresOneEntryOrIsRefusedBelowTheMinimum)
{
    const QString url = fake.baseUrl() + "/files/update/k.zip";
    const auto entry = [&](const char* v, const QString& extra = {}) {
        return quentafake::update::manifestEntry(v, url, "ab", extra);
    };
    VudeUpdateWindow* w = offerBody("[" + entry("1.4") + "," + entry("1.3.5") + "," + entry("1.5") + "]");
    ASSERT_EQ(w->pumUpdates()->count(), 3);
    EXPECT_EQ(w->pumUpdates()->itemText(0), "1.5");
    EXPECT_EQ(w->pumUpdates()->itemText(2), "1.3.5");
    EXPECT_TRUE(w->lblSecondary()->text().startsWith("You have version 1.3.1 (255) and there are multiple"));
    w->btnSkipVersion()->click();
    EXPECT_EQ(checker->IgnoredVersions(), QStringList{"1.5"});
    EXPECT_EQ(w->pumUpdates()->count(), 2);
    EXPECT_EQ(w->CurrentUpdate()->Version, "1.4");
    EXPECT_TRUE(VudeUpdateWindow::IsOpen());
    w->Cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    w = offerBody("[" + entry("1.6") + "]");
    w->btnSkipVersion()->click();
    EXPECT_FALSE(VudeUpdateWindow::IsOpen());
    EXPECT_TRUE(checker->IgnoredVersions().contains("1.6"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    app.inform = false;
    w = offerBody("[" + entry("1.7", R"("MinimumRequiredVersion":"1.7",)") + "]");
    w->btnSkipVersion()->click();
    EXPECT_EQ(boxes, QStringList{"You cannot skip versions until you have updated to version 1.7 or beyond."});
    EXPECT_FALSE(checker->IgnoredVersions().contains("1.7"));
    EXPECT_TRUE(VudeUpdateWindow::IsOpen());
    EXPECT_EQ(libraryChecks.size(), 3);
}

TEST_F(UpdateWindowTest, ATreeTheUserCannotChangeIsReportedBeforeAnyDownload)
{
    checker->Environment.InstallationIsReplaceable = {};
    app.inform = true;
    // The running test program's tree (the build folder) made read-only
    // would be the real case; here an unwritable tree is checked directly.
    QFile::setPermissions(install.root(), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(Vude::InstallationIsReplaceable(install.root()));
    EXPECT_FALSE(Vude::InstallationIsReplaceable(install.base.filePath("nowhere")));
    checker->Environment.InstallationIsReplaceable = [&] { return Vude::InstallationIsReplaceable(install.root()); };
    checker->ProcessUpdateData("[" + quentafake::update::manifestEntry("1.3.2", fake.baseUrl() + "/k.zip", "ab") + "]");
    EXPECT_EQ(checker->Result(), AppUpdateChecker::NoWritePermission);
    EXPECT_FALSE(VudeUpdateWindow::IsOpen());
    EXPECT_EQ(app.messages, QStringList{"Update Available|" + VudeLocale::kInstallFolderReadOnlyMessage("")});
    EXPECT_EQ(app.menuRestored, 1) << "the sidebar's selection goes back";
    EXPECT_TRUE(fake.requests().isEmpty());
    QFile::setPermissions(install.root(), vtest::kExecutable);
}

// The update window belongs to the main window: the window manager keeps it
// in front of it. A close from the window manager (where it shows a close
// button anyway) acts as Remind Me Later; while that button is not offered
// the window stays.
TEST_F(UpdateWindowTest, StandsInFrontOfTheMainWindowAndTheFramesCloseIsItsLater)
{
    app.show();
    VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid));
    ASSERT_TRUE(w->windowHandle());
    EXPECT_EQ(w->windowHandle()->transientParent(), app.windowHandle());

    const auto closeFromTheFrame = [&] {
        QCloseEvent close;
        // As the window system delivers it (sendEvent would make it the
        // program's own).
        QSpontaneKeyEvent::setSpontaneous(&close);
        QCoreApplication::instance()->notify(w, &close);
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(VudeUpdateWindow::IsOpen());
    w->btnCancel()->setEnabled(false);
    closeFromTheFrame();

    EXPECT_TRUE(VudeUpdateWindow::IsOpen());
    w->btnCancel()->setEnabled(true);
    QPointer<VudeUpdateWindow> window(w);
    closeFromTheFrame();
    EXPECT_FALSE(VudeUpdateWindow::IsOpen());
    // The closed window may be gone already; while it lives it says why.
    if (window) {
        EXPECT_EQ(window->CurrentStage, Stage::Cancelled);
    }
    EXPECT_TRUE(checker->IgnoredVersions().isEmpty()) << "postponed, not skipped";
    EXPECT_EQ(libraryChecks, QStringList{"Live"});
}

TEST_F(UpdateWindowTest, APaidUpdateIsDownloadedOnlyOnceTheUserConfirmsIt)
{
    QStringList asked;
    bool paymentAnswer = true;
    VudeUpdateWindow::Environment().ConfirmPayment = [&](const QString& message, const QString& proceed) {
        asked << message + "|" + proceed;
        return paymentAnswer;
    };
    const auto downloads = [&] {
        int n = 0;
        for (const auto& r : fake.requests())
            n += r.path == "/files/update/kivVorel-1.3.2.zip";
        return n;
    };
    VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid), {}, R"("RequiresPayment":true,)");
    const QString question = "This update is not free and will require payment. Proceed anyway?|Proceed";

    // Cancelled: the offer stands and nothing is fetched.
    paymentAnswer = false;
    w->btnOK()->click();
    EXPECT_EQ(asked, QStringList{question});
    EXPECT_EQ(w->CurrentStage, Stage::Offering);
    EXPECT_TRUE(w->btnOK()->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(downloads(), 0);

    // Confirmed: the download goes ahead.
    paymentAnswer = true;
    install_(w);
    EXPECT_EQ(asked, (QStringList{question, question}));
    EXPECT_EQ(downloads(), 1);
    EXPECT_EQ(w->CurrentStage, Stage::ReadyToInstall);
}

TEST_F(UpdateWindowTest, TheEntrysPictureBecomesTheBackgroundAtHalfOpacityWhenAskedFor)
{
    QImage bitmap(40, 20, QImage::Format_ARGB32);
    bitmap.fill(QColor(200, 40, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    bitmap.save(&buffer, "PNG");
    fake.setFile("/img/back.png", png, 200, "image/png", false);
    for (bool transparent : {true, false}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        const QString extra = QString(R"("ImageURL":"%1/img/back.png","UseTransparency":%2,)")
                                  .arg(fake.baseUrl(), transparent ? "true" : "false");
        VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid), {}, extra);
        ASSERT_TRUE(vtest::waitUntil([&] { return !w->BackgroundImage().isNull(); }));
        const QImage shown = w->BackgroundImage();
        EXPECT_EQ(shown.size(), bitmap.size());
        const QColor pixel = shown.pixelColor(20, 10);
        EXPECT_NEAR(pixel.alpha(), transparent ? 128 : 255, 1);
        EXPECT_NEAR(pixel.red(), 200, 2);
        EXPECT_NEAR(pixel.green(), 40, 2);
        tryLater(w);
    }
}

// The start-up's road through the program's own web-service client: the
// checked packet's entry names its notes by an address; the service gets
// the notes request and the window shows the fetched notes in place of the
// text that stood after the address.
TEST_F(UpdateWindowTest, NotesNamedByAnAddressAreFetchedAndShownAfterTheClientsCheck)
{
    kivQuentaAPI api;
    api.HostURL = fake.baseUrl();
    api.setExtraCaFile(fake.caFile());
    api.UpdateInformationURL = fake.baseUrl() + quentafake::QuentaFake::kUpdateInformationPath;
    app.client = [&api](bool inform) { api.CheckForUpdate(inform); };
    auto link = std::make_shared<Vude::CheckerLink>(
        *checker, Vude::CheckerLink::Keys{[] { return QString::fromUtf8(AppKeys::UpdaterRSAKey()); },
                                          [] { return QString("updater"); }, [] { return QString("update-pass"); },
                                          [this](bool i) { app.inform = i; }});
    api.SetUpdateCheckLink(link);
    fake.setUpdateSigningKey(QByteArray::fromBase64(QUENTA_FAKE_UPDATE_SIGNING_KEY_B64));

    fake.setFile("/notes/1.3.2.html",
                 "<table bgcolor='#20c040' width='100%'><tr><td height='40'>What 1.3.2 brings</td></tr></table>",
                 200, "text/html", false);
    const QString notes = fake.baseUrl() + "/notes/1.3.2.html\\n<p>Release notes are loading ...</p>";
    const QString extra = QString(R"("ReleaseNotes":"%1",)").arg(notes);
    fake.setSignedManifest(
        "[" + quentafake::update::manifestEntry("1.3.2", fake.baseUrl() + "/files/update/k.zip", "AB", extra) + "]");

    QString shownAtOffer;
    bool complete = false;
    QObject::connect(checker.get(), &AppUpdateChecker::ExecuteAsyncComplete, [&] {
        complete = true;
        if (VudeUpdateWindow::IsOpen())
            if (auto* browser = VudeUpdateWindow::Instance()->hvNotes()->findChild<QTextBrowser*>())
                shownAtOffer = browser->toPlainText();
    });
    app.CheckForUpdate(false);
    ASSERT_TRUE(vtest::waitUntil([&] { return complete; }));
    ASSERT_EQ(checker->Result(), AppUpdateChecker::UpdateAvailable);
    ASSERT_TRUE(VudeUpdateWindow::IsOpen());
    EXPECT_EQ(shownAtOffer, "Release notes are loading ...");

    VudeUpdateWindow* w = VudeUpdateWindow::Instance();
    auto* browser = w->hvNotes()->findChild<QTextBrowser*>();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(vtest::waitUntil([&] { return browser->toPlainText().contains("What 1.3.2 brings"); }))
        << qPrintable(browser->toPlainText());
    int notesRequests = 0;
    for (const quentafake::RecordedRequest& request : fake.requests())
        notesRequests += request.path == "/notes/1.3.2.html";
    EXPECT_EQ(notesRequests, 1);

    // The fetched page's green block is on the screen inside the notes.
    const QRect area(w->hvNotes()->mapTo(w, QPoint(0, 0)), w->hvNotes()->size());
    for (const vtest::Shot& shot : vtest::renderShots(*w, "update-window-fetched-notes")) {
        int green = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2)
                green += vtest::probe(shot.image, QPointF(x + 0.5, y + 0.5)).rgb() == QColor(0x20, 0xc0, 0x40).rgb();
        EXPECT_GT(green, 100) << (shot.dark ? "dark @" : "light @") << shot.ratio;
    }
    tryLater(w);
}

TEST_F(UpdateWindowTest, OneWindowWithItsFrameAndCaptions)
{
    VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid));
    EXPECT_EQ(VudeUpdateWindow::Instance(), w);
    EXPECT_EQ(w->size(), QSize(800, 600));
    // Of the frame's buttons only close, which acts as Later.
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(w->windowTitle(), "Update Available");
    EXPECT_EQ(w->btnOK()->geometry(), QRect(630, 555, 150, 20));
    EXPECT_EQ(w->btnCancel()->text(), "Remind Me Later");
    EXPECT_EQ(w->Label1()->text(), "Release Notes:");
    EXPECT_FALSE(w->lblInstallMessage()->isVisible());
    EXPECT_FALSE(w->pbProgress()->isVisible());
    EXPECT_TRUE(w->btnSkipVersion()->isVisible());
    // The gradient, light and dark.
    const std::vector<vtest::Shot> shots = vtest::renderShots(*w, "update-window");
    for (const vtest::Shot& shot : shots)
        EXPECT_EQ(vtest::probe(shot.image, QPointF(400, 0.5)).rgb() & 0xFFFFFF, shot.dark ? 0x23174Du : 0x8771E2u);
}

// The labels lie on the window's gradient: each reaches 4.5:1 against the
// pixels under it, light and dark, at both ratios.
TEST_F(UpdateWindowTest, LabelsReadOnTheGradientInBothAppearances)
{
    VudeUpdateWindow* w = offer(archive(ArchiveKind::Valid));
    int measured = 0;
    for (QLabel* label : {w->lblMain(), w->lblSecondary(), w->Label1(), w->lblVersions()}) {
        const QString text = label->text();
        if (!label->isVisible())
            continue;
        ++measured;
        ASSERT_FALSE(text.isEmpty()) << label->objectName().toStdString();
        for (bool dark : {false, true}) {
            for (qreal ratio : {1.0, 2.0}) {
                label->setText(QString());
                const QImage without = vtest::renderWidget(*w, dark, ratio);
                label->setText(text);
                const QImage with = vtest::renderWidget(*w, dark, ratio);
                const vtest::TextInk ink = vtest::textInk(without, with, label->geometry());
                SCOPED_TRACE(label->objectName().toStdString() + (dark ? " dark " : " light ") +
                             std::to_string(ratio));
                ASSERT_GT(ink.pixels, 20);
                EXPECT_GE(ink.leastContrast, 4.5);
            }
        }
    }
    EXPECT_GE(measured, 3);
}

} // namespace
