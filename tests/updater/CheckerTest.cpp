// The update check end to end: the fake service serves a signed packet, the
// real client fetches it and the checker verifies, selects and offers.
#include "UpdaterTestSupport.h"

#include "updater/VudeLocale.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

namespace {

using quentafake::ManifestFault;
using vtest::entry;

class CheckerTest : public vtest::UpdaterTest {};

const QString kTryAgainQuestion = "\nWould you like to try again now or later?|Try Again,Later";

TEST_F(CheckerTest, AcceptedPacketsReachTheSelection)
{
    const QByteArray body = "[" + entry("1.4") + "]";
    const struct {
        const char* name;
        QByteArray packet;
    } accepted[] = {
        {"plain", fake.updatePacket(body)},
        {"text before the marker", fake.updatePacket(body, ManifestFault::TextBeforeMarker)},
        {"CR LF body signed with LF", fake.updatePacket(body, ManifestFault::CrLfBody)},
        {"blanks after the signature", fake.updatePacket(body).replace("\n", " \t\n")},
        {"two blanks after the marker", fake.updatePacket(body).replace("VUDE ", "VUDE  ")},
        {"trailing line break", fake.updatePacket(body) + "\r\n"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        fake.setFile(quentafake::QuentaFake::kUpdateInformationPath, c.packet);
        offered.clear();
        const int before = completions;
        check(false);
        EXPECT_EQ(completions, before + 1);
        EXPECT_EQ(checker->Result(), AppUpdateChecker::UpdateAvailable);
        ASSERT_EQ(offered.size(), 1);
        EXPECT_EQ(offered[0].value(0)->Version, "1.4");
    }
    EXPECT_TRUE(questions.isEmpty()) << qPrintable(questions.join("\n"));
    // The request carried the credentials and came back without fault.
    EXPECT_TRUE(fake.requests().value(0).problems.isEmpty());
}

// The packet is verified and read off the main thread: the client's
// handling of the finished transfer returns before the check has an
// outcome, and the outcome comes later; its entries live on the main thread.
TEST_F(CheckerTest, ThePacketIsVerifiedAfterTheClientHasHandedItOver)
{
    fake.setSignedManifest("[" + entry("1.4") + "," + entry("1.5") + "]");
    int resultAtHandOver = 0, completionsAtHandOver = -1;
    QObject::connect(&api, &CurlServerComm::TransferFinished, [&](const CurlServerTransferPtr& t, int, int) {
        if (t->tag().toString() == "UpdateCheck") {
            resultAtHandOver = checker->Result();
            completionsAtHandOver = completions;
        }
    });
    check(false);
    EXPECT_EQ(completionsAtHandOver, 0);
    EXPECT_EQ(resultAtHandOver, AppUpdateChecker::NoCheckYet);
    EXPECT_EQ(checker->Result(), AppUpdateChecker::UpdateAvailable);
    ASSERT_EQ(offered.value(0).size(), 2);
    for (const auto& e : offered[0])
        EXPECT_EQ(e->thread(), QThread::currentThread());
}

// Two checks in flight (the start-up's and the user's): the answer that
// comes once the update window is open leaves the window alone.
TEST_F(CheckerTest, AnAnswerWhileTheUpdateWindowIsOpenOffersNothing)
{
    fake.setSignedManifest("[" + entry("1.4") + "]");
    bool windowOpen = false;
    checker->Environment.UpdateWindowIsOpen = [&] { return windowOpen; };
    check(false);
    ASSERT_EQ(offered.size(), 1);

    windowOpen = true;
    const int before = completions;
    check(false);
    EXPECT_EQ(completions, before + 1);
    EXPECT_EQ(checker->Result(), AppUpdateChecker::UpdateWindowOpen);
    EXPECT_EQ(offered.size(), 1);
    EXPECT_TRUE(questions.isEmpty() && messages.isEmpty());
}

TEST_F(CheckerTest, RefusedPacketsAskAndEndWithAnError)
{
    const QByteArray body = "[" + entry("1.4") + "]";
    const struct {
        const char* name;
        QByteArray packet;
        QString message;
    } refused[] = {
        {"lower-case marker", fake.updatePacket(body, ManifestFault::LowerCaseMarker), VudeLocale::kErrorIncorrectPacketMarker("")},
        {"no line break", fake.updatePacket(body, ManifestFault::NoLineBreak), VudeLocale::kErrorIncorrectPacketSignature("")},
        {"bad signature", fake.updatePacket(body, ManifestFault::BadSignature), VudeLocale::kErrorIncorrectPacketSignature("")},
        {"signature not hex", "VUDE zz" + fake.updatePacket(body).mid(7), VudeLocale::kErrorIncorrectPacketSignature("")},
        {"empty answer", fake.updatePacket(body, ManifestFault::Empty), VudeLocale::kErrorNoUpdateData("")},
        {"signed garbage", fake.updatePacket("not json"), VudeLocale::kErrorBadUpdateData("") + " - "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        fake.setFile(quentafake::QuentaFake::kUpdateInformationPath, c.packet);
        questions.clear();
        answers = QStringList{"Later"};
        const int before = completions;
        check(false);
        EXPECT_EQ(completions, before + 1);
        EXPECT_EQ(checker->Result(), AppUpdateChecker::Error);
        ASSERT_EQ(questions.size(), 1);
        EXPECT_TRUE(questions[0].startsWith("An error has occurred. |" + c.message)) << qPrintable(questions[0]);
        EXPECT_TRUE(questions[0].endsWith(kTryAgainQuestion));
    }
    EXPECT_TRUE(offered.isEmpty());
    // Only the bad data is logged.
    EXPECT_EQ(logs.count("illegal value"), 1);

    // A packet signed with another key fails the same way.
    publicKey = QString::fromUtf8(R"(-----BEGIN PUBLIC KEY-----
MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAMqP3BQ6bR3PpvWFDJoFPmRoD8c6gnwY
v8DCbGy3dQ3NUiJgNm+KBcEGZ7mMr2SYJP1Y/dTLdUk5pN1CxDZq7/UCAwEAAQ==
-----END PUBLIC KEY-----
)");
    fake.setSignedManifest(body);
    questions.clear();
    check(false);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(VudeLocale::kErrorIncorrectPacketSignature("")));

    // Without error dialogs nothing is asked.
    checker->AllowedInteraction = 128;
    questions.clear();
    check(false);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(checker->Result(), AppUpdateChecker::Error);
}

TEST_F(CheckerTest, StatusCodesDecideBeforeTheBody)
{
    const QByteArray signedEmpty = fake.updatePacket("[]");
    const struct {
        int status;
        int result;
    } cases[] = {{404, 404}, {401, 404}, {301, 302}, {500, 0}, {200, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fake.setFile(quentafake::QuentaFake::kUpdateInformationPath, "<html>page</html>" + signedEmpty, c.status,
                     "text/html", c.status != 401);
        const int before = completions;
        check(false);
        EXPECT_EQ(completions, before + 1);
        EXPECT_EQ(checker->Result(), c.result);
    }
    // 401 for real: credentials the service does not take.
    fake.setSignedManifest("[]");
    link = std::make_shared<Vude::CheckerLink>(*checker, Vude::CheckerLink::Keys{[this] { return publicKey; },
                                                                                 [] { return QString("someone"); },
                                                                                 [] { return QString("wrong"); },
                                                                                 [this](bool i) { inform = i; }});
    api.SetUpdateCheckLink(link);
    check(false);
    EXPECT_EQ(checker->Result(), 404);
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(CheckerTest, TryAgainQueuesANewCheckAndOnlyItsEndCompletes)
{
    fake.setSignedManifest("[" + entry("1.4") + "]", ManifestFault::BadSignature);
    // The service has mended its packet by the time the user tries again.
    app.beforeAnswer = [this] { fake.setSignedManifest("[" + entry("1.4") + "]"); };
    answers << "Try Again";
    check(true);
    EXPECT_EQ(app.updateChecks, QList<bool>{true}) << "the main window's client asked again";
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(fake.requests().size(), 2);
    EXPECT_EQ(checker->Result(), AppUpdateChecker::UpdateAvailable);
    EXPECT_EQ(offered.size(), 1);
    EXPECT_TRUE(inform); // the new check keeps the user's request

    // Without a way to ask again, "Try Again" ends the check as an error.
    checker->Environment.CheckForUpdate = nullptr;
    app.beforeAnswer = nullptr;
    answers << "Try Again";
    fake.setSignedManifest("[]", ManifestFault::BadSignature);
    check(false);
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(checker->Result(), AppUpdateChecker::Error);
}

TEST_F(CheckerTest, AnUnreadableKeyIsReportedOnceAndNothingCompletes)
{
    publicKey = "not a key";
    fake.setSignedManifest("[]");
    check(false);
    EXPECT_EQ(reported, QStringList{"The public key of the update packet cannot be read."});
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(clientErrors.isEmpty());
}

// ---------------------------------------------------------------- selection

class SelectionTest : public vtest::UpdaterTest {
protected:
    QStringList select(const QList<QByteArray>& entries)
    {
        offered.clear();
        EXPECT_TRUE(checker->ProcessUpdateData("[" + entries.join(",") + "]"));
        QStringList versions;
        for (const auto& e : offered.value(0))
            versions << e->Version;
        return versions;
    }
};

TEST_F(SelectionTest, OnlyNewerEntriesOfThisBuildAndAnAllowedStage)
{
    EXPECT_EQ(select({entry("1.3.1"), entry("1.3.1 (256)"), entry("1.3.2b1"), entry("1.3.0"),
                      R"({"Version":"9.0","MacBinary":{"URL":"u","Hash":"h"}})",
                      R"({"Version":"not checked","WindowsBinary64bit":{}})"}),
              (QStringList{"1.3.1 (256)", "1.3.2b1"}));
    EXPECT_EQ(checker->Result(), AppUpdateChecker::UpdateAvailable);

    checker->AllowedStage = 3;
    EXPECT_EQ(select({entry("1.3.2b1"), entry("1.3.2")}), QStringList{"1.3.2"});
}

TEST_F(SelectionTest, SkippedVersionsRequiredVersionsAndBadData)
{
    checker->IgnoreVersion("1.4");
    checker->IgnoreVersion("1.5");
    EXPECT_EQ(select({entry("1.4"), entry("1.5")}), QStringList());
    EXPECT_EQ(checker->Result(), AppUpdateChecker::OnlyIgnoredUpdates);
    EXPECT_EQ(select({entry("1.4"), entry("1.6")}), QStringList{"1.6"});
    EXPECT_EQ(checker->Result(), AppUpdateChecker::UpdateAvailable);
    EXPECT_EQ(select({entry("1.4", R"("MinimumRequiredVersion":"1.4",)")}), QStringList{"1.4"});
    EXPECT_EQ(checker->Result(), AppUpdateChecker::RequiredUpdateAvailable);
    checker->HonorIgnored = false;
    EXPECT_EQ(select({entry("1.4")}), QStringList{"1.4"});
    checker->HonorIgnored = true;

    // A badly formed minimum version spoils the whole packet.
    answers = QStringList{"Later"};
    EXPECT_TRUE(checker->ProcessUpdateData("[" + entry("1.6") + "," + entry("1.7", R"("MinimumRequiredVersion":"1.x",)") + "]"));
    EXPECT_EQ(checker->Result(), AppUpdateChecker::Error);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains("The update data cannot be read. - Version is not properly formatted: 1.x"));
    EXPECT_EQ(logs.count("Version is not properly formatted: 1.x", QVLog::Failure), 1);

    // "Try Again" leaves the result and asks for another round.
    answers = QStringList{"Try Again"};
    EXPECT_FALSE(checker->ProcessUpdateData("{}"));
    EXPECT_EQ(checker->Result(), AppUpdateChecker::NoUpdate);
}

TEST_F(SelectionTest, NoUpdateIsReportedOnlyWhenTheUserAsked)
{
    EXPECT_EQ(select({}), QStringList());
    EXPECT_EQ(checker->Result(), AppUpdateChecker::NoUpdate);
    EXPECT_TRUE(messages.isEmpty());
    inform = true;
    select({});
    EXPECT_EQ(messages, QStringList{"No Updates Found|Your software is already up to date."});
    EXPECT_EQ(menuRestored, 1);

    // Without permission to open the window, nothing is offered.
    checker->AllowedInteraction = 8;
    EXPECT_EQ(select({entry("1.4")}), QStringList());
    EXPECT_EQ(checker->Result(), AppUpdateChecker::UpdateAvailable);
}

TEST_F(SelectionTest, SkippedVersionsSurviveARestartAndADamagedFileStillFails)
{
    checker->IgnoreVersion("1.3.2");
    checker->IgnoreVersion("1.4b1");
    checker->IgnoreVersion("1.3.2");
    checker->IgnoreVersion("");
    // Saved at once: the file holds them before the checker goes.
    QFile file(temp.appDataPath() + "/Vude_Preferences");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object()["IgnoreVersionsPref"].toArray(),
              QJsonArray({"1.3.2", "1.4b1"}));
    file.close();

    makeChecker();
    EXPECT_EQ(checker->IgnoredVersions(), (QStringList{"1.3.2", "1.4b1"}));
    EXPECT_EQ(select({entry("1.3.2")}), QStringList());
    EXPECT_EQ(checker->Result(), AppUpdateChecker::OnlyIgnoredUpdates);

    checker->ResetIgnored();
    makeChecker();
    EXPECT_TRUE(checker->IgnoredVersions().isEmpty());

    for (const QByteArray& damaged : {QByteArray("{ not json"), QByteArray("[1]"), QByteArray(R"({"IgnoreVersionsPref":"1.2"})")}) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        EXPECT_THROW(Vude::UpdateChecker(temp.appDataPath(), "Vude_Preferences"), RuntimeException) << damaged.constData();
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"Other":1})");
    file.close();
    EXPECT_NO_THROW(Vude::UpdateChecker(temp.appDataPath(), "Vude_Preferences"));
}

// A full disk when a skipped version is saved: the write fails only at the
// flush. The failure is reported and the old file stays whole.
TEST_F(SelectionTest, AFailedSaveKeepsTheOldPreferences)
{
    checker->IgnoreVersion("1.3.2");
    QFile file(temp.appDataPath() + "/Vude_Preferences");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 8; // longer writes fail with EFBIG
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(checker->IgnoreVersion("1.4"), RuntimeException);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST(CheckerBasics, InteractionsAndTheOlderRoads)
{
    vtest::TempDataDir temp;
    Vude::UpdateChecker checker(temp.path(), "prefs");
    EXPECT_EQ(checker.Result(), AppUpdateChecker::NoCheckYet);
    EXPECT_FALSE(checker.DryRun());
    EXPECT_FALSE(checker.IsAllowed(0));
    EXPECT_TRUE(checker.IsAllowed(136));
    checker.AllowedInteraction = 128;
    EXPECT_FALSE(checker.IsAllowed(8));
    EXPECT_TRUE(checker.IsAllowed(128));

    bool windowOpen = true;
    checker.Environment.UpdateWindowIsOpen = [&] { return windowOpen; };
    EXPECT_TRUE(checker.UpdateWindowIsOpen());
    EXPECT_FALSE(checker.Precheck());
    EXPECT_EQ(checker.Result(), AppUpdateChecker::UpdateWindowOpen);
    checker.TestUpdate("[]");
    EXPECT_FALSE(checker.DryRun());
    windowOpen = false;
    checker.UpdateURL = "   ";
    EXPECT_THROW(checker.Precheck(), Vude::VudeException);

    // The dry run treats every entry as newer.
    checker.TestUpdate("[" + entry("1.0") + "]");
    EXPECT_TRUE(checker.DryRun());
    EXPECT_EQ(checker.Result(), AppUpdateChecker::UpdateAvailable);
}

} // namespace
