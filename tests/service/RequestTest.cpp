// Requests as the service receives them: address, tag, header lines in
// order, and a signature the fake recomputes.
#include "ServiceTestSupport.h"

#include "service/ServiceEnvironment.h"

using namespace vtest;

namespace {

// The frozen clock of the fixture, ServiceTest::fixedTime(), written out as the client sends it.
// If that time changes, this line and the key below must change with it.
const QByteArray kTimes = "times: 2024-03-05 07:08:09";
// md5("test-secret" + "2024-03-05 07:08:09"), computed independently.
const QByteArray kKey = "secret_key: 8712ed076955f872b95abe992ae7b8b9";

class RequestTest : public ServiceTest {};

TEST_F(RequestTest, EveryQueryReachesTheServiceWithItsLinesInOrder)
{
    // An action may fill several rows: edit_categories and add_search_logs appear twice, with
    // different lines. Header names are compared byte for byte, so their spelling here has to
    // match what the client sends.
    const struct {
        const char* action;
        std::function<void()> send;
        // The action, followed in some rows by a space and the caller's reference.
        // AddProgramToAPIDatabase with reference 7 gives "edit_programs 7", and a negative
        // reference keeps its sign, as in "edit_categories -5".
        QString tag;
        QList<QByteArray> lines; // after the two signing lines, as received
        bool verbose;
    } cases[] = {
        {"news", [&] { api.GetNews(); }, "news", {}, false},
        {"notice_list", [&] { api.GetNoticeList(); }, "notice_list", {}, false},
        {"program_library", [&] { api.GetProgramLibrary("Live"); }, "program_library", {}, false},
        {"check_program_library", [&] { api.CheckProgramLibrary("All"); }, "check_program_library", {"kind: All"}, false},
        {"checkLocalizations", [&] { api.CheckLocalization("program", 12, "Live"); }, "checkLocalizations program",
         {"action: program", "kind: Live", "localization_version: 12"}, false},
        {"edit_categories", [&] { api.AddCategoryToAPIDatabase("Sleep", 5); }, "edit_categories 5",
         {"action: add", "Title: Sleep"}, true},
        {"edit_categories", [&] { api.EditCategoryInAPIDatabase("Sleep", -5, 9); }, "edit_categories -5",
         {"action: edit", "Title: Sleep", "CategorylD: 9"}, true},
        {"edit_programs", [&] { api.AddProgramToAPIDatabase("Calm", "Evening", 7, 3, "10,20"); }, "edit_programs 7",
         {"action: add", "CategorylD: 3", "Name: Calm", "Description: Evening", "Frequencies: 10,20"}, true},
        {"add_search_logs", [&] { api.AddSearchLog("SN1", {}); }, "add_search_logs",
         {"keywords:", "userid_sequence: SN1"}, true},
        {"add_search_logs", [&] { api.AddSearchLog("SN1", {"sleep", "calm"}); }, "add_search_logs",
         {"keywords: sleep,calm", "userid_sequence: SN1"}, true},
        // The full-width colon line is no HTTP header line (it has no ASCII
        // colon), so libcurl leaves it out on the wire; the transfer holds it.
        {"add_install_quick_pack", [&] { api.IncreaseQuickPackInstallCount("SN 7"); }, "add_install_quick_pack",
         {"userid_sequence: SN 7"}, true},
    };
    // Runs over the whole table, because the event log and the list of transfers are not cleared
    // between rows; only the server's requests are. In the third row the wait is therefore for
    // three finished transfers in total.
    int done = 0;
    for (const auto& c : cases) {
        // receivedLines() expects exactly one request for its action, so the second
        // edit_categories row would fail if the first one's request were still there.
        fake.clearRequests();
        c.send();
        waitForFinished(++done);
        const QList<QByteArray> lines = receivedLines(c.action);
        EXPECT_EQ(lines.mid(0, 2), (QList<QByteArray>{kTimes, kKey})) << c.action;
        EXPECT_EQ(lines.mid(2), c.lines) << c.action;
        // value(0) yields a default request when none arrived, so the checks below fail instead of
        // reading past the end of the list.
        const auto r = fake.requests(c.action).value(0);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/admin/common/" + QByteArray(c.action));
        EXPECT_TRUE(r.body.isEmpty());
        // Stops the test on a mismatch, since last() needs a list that is not empty. One new
        // transfer per row also shows that no query was sent twice.
        ASSERT_EQ(log.added.size(), done);
        EXPECT_EQ(log.added.last()->tag().toString(), c.tag);
        EXPECT_EQ(log.added.last()->verbose(), c.verbose) << c.action;
    }
    EXPECT_EQ(log.count("Error"), 0) << qPrintable(log.events.join('\n'));
    // The transfer itself carries the quick-pack line exactly.
    EXPECT_EQ(log.added.last()->httpHeaders().value(3), QString::fromUtf8("quick_pack\xEF\xBC\x9A" "1"));
}

// A line break inside a value must not start a header line of its own. The CR LF pair in
// "Live\r\nInjected: yes" becomes a single space, which leaves one kind line.
TEST_F(RequestTest, ValuesGoOutOnOneLine)
{
    api.CheckProgramLibrary("Live\r\nInjected: yes");
    waitForFinished();
    EXPECT_EQ(receivedLines("check_program_library").value(2), "kind: Live Injected: yes");
    EXPECT_FALSE(fake.requests().value(0).hasHeader("Injected"));
}

// Both queries are issued before the test waits, and the clock is fixed, so they share one request
// time. The key depends on the secret and that time alone, so the lines must come out identical.
TEST_F(RequestTest, RequestsOfOneSecondCarryTheSameSigningLines)
{
    api.GetNews();
    api.GetNews();
    waitForFinished(2);
    const auto requests = fake.requests("news");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].ownHeaderLines(), requests[1].ownHeaderLines());
    EXPECT_EQ(requests[0].ownHeaderLines(), (QList<QByteArray>{kTimes, kKey}));
}

TEST(RequestSigning, KeyIsTheMd5OfSecretAndRequestTime)
{
    TestAPI api;
    const struct {
        QByteArray secret;
        // The text has whole seconds and a four-digit year: 19:05:00.999 gives "19:05:00", and the
        // year 987 gives "0987".
        QDateTime time;
        QString times;
        QByteArray key;
    } cases[] = {
        {"test-secret", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), "2024-03-05 07:08:09",
         "8712ed076955f872b95abe992ae7b8b9"},
        {"test-secret", QDateTime(QDate(2024, 12, 31), QTime(19, 5, 0, 999)), "2024-12-31 19:05:00",
         "24d575abf2982c914563c47a25eb6164"},
        // Secret bytes that are no UTF-8 text are digested unchanged.
        {QByteArray::fromBase64("B4EBHNtFHWFZyscawBGLcBXPon8GP1Ki"), QDateTime(QDate(987, 1, 2), QTime(3, 4, 5)),
         "0987-01-02 03:04:05", "ccfc121f9c5882844ef1ee43c6eb7f15"},
    };
    for (const auto& c : cases) {
        api.SetSharedSecretSource([&] { return SecureText(c.secret); });
        EXPECT_EQ(api.SqlDateTime(c.time), c.times);
        EXPECT_EQ(api.EncryptionKey(c.time).text(), c.key) << qPrintable(c.times);
    }
}

// Sets no secret source, so the key comes from what the build put into the client. A server that
// knows the same secret must then find no problem with the request.
TEST_F(RequestTest, TheBuildsSecretSignsByDefault)
{
#ifndef VOREL_TEST_SIGNING_SECRET_B64
    GTEST_SKIP() << "built without the development secrets";
#else
    const QByteArray secret = QByteArray::fromBase64(VOREL_TEST_SIGNING_SECRET_B64);
    ASSERT_EQ(secret.size(), 24);
    // A second server is needed because the fixture's own expects the test secret.
    quentafake::QuentaFake real({secret, "u", "p", false, 0});
    ASSERT_TRUE(real.start());
    TestAPI plain;
    plain.HostURL = real.baseUrl();
    plain.setExtraCaFile(real.caFile());
    EventLog events(plain);
    plain.GetNews();
    // waitForFinished() watches the fixture's log, which hears nothing from this client.
    ASSERT_TRUE(quentafake::waitUntil([&] { return events.count("TransferFinished") == 1; }));
    EXPECT_TRUE(real.requests().value(0).problems.isEmpty());
    EXPECT_EQ(events.count("Error"), 0);
#endif
}

// No slash is added or removed at the joint, so a host with a trailing slash gives a double one.
// ServiceEnvironment drops the trailing slash of an override beforehand, as a test further down
// shows.
TEST(RequestAddress, HostUrlAndActionAreJoinedAsTheyAre)
{
    TestAPI api;
    api.HostURL = "https://quenta.example";
    EXPECT_EQ(api.makeCallURL("news"), "https://quenta.example/admin/common/news");
    api.HostURL = "https://quenta.example/";
    EXPECT_EQ(api.makeCallURL("news"), "https://quenta.example//admin/common/news");
}

// Plays the update checker: supplies the key and credentials, and writes down the client's calls
// in order. For the password it notes the call, not the value.
class FakeUpdater : public UpdateCheckLink {
public:
    QStringList calls;
    QString url;
    int status = 0;
    QByteArray body;
    QString UpdaterRSAKey() override { return "rsa-key"; }
    QString UpdateruserName() override { return "updater"; }
    QString UpdaterPW() override { return "update-pass"; }
    void SetInformOnUpdateResult(bool inform) override { calls << QStringLiteral("inform %1").arg(inform); }
    void SetServerPublicRSAKey(const QString& key) override { calls << "key " + key; }
    void SetUpdateURL(const QString& u) override
    {
        url = u;
        calls << "url";
    }
    void SetUserName(const QString& user) override { calls << "user " + user; }
    void SetPassword(const QString&) override { calls << "password"; }
    QString UpdateURL() override { return url; }
    void HandleCurlFinished(CurlServerComm&, const std::shared_ptr<CurlServerTransfer>& t, int s, int) override
    {
        status = s;
        body = t->outputData();
        calls << "finished";
    }
};

TEST_F(RequestTest, UpdateCheckFetchesTheInformationWithCredentialsAndWithoutSigning)
{
    auto updater = std::make_shared<FakeUpdater>();
    api.SetUpdateCheckLink(updater);
    api.UpdateInformationURL = fake.baseUrl() + quentafake::QuentaFake::kUpdateInformationPath;
    fake.setFile(quentafake::QuentaFake::kUpdateInformationPath, "VUDE 0a1b\nnot json at all");
    api.CheckForUpdate(true);
    // The five calls are expected before the test waits for anything, so CheckForUpdate() must
    // make them itself and in this order. The bool appears as 1 or 0 in the text.
    EXPECT_EQ(updater->calls, (QStringList{"key rsa-key", "url", "user updater", "password", "inform 1"}));
    EXPECT_EQ(updater->url, api.UpdateInformationURL);
    ASSERT_EQ(log.added.size(), 1);
    EXPECT_EQ(log.added[0]->tag().toString(), "UpdateCheck");
    waitForFinished();

    // The answer reaches the checker unparsed, with its HTTP status.
    EXPECT_EQ(updater->calls.last(), "finished");
    EXPECT_EQ(updater->status, 200);
    EXPECT_EQ(updater->body, "VUDE 0a1b\nnot json at all");
    // No Error and no news or database event: the client does not try to interpret this answer.
    EXPECT_EQ(log.events, QStringList{"TransferFinished 0"});
    const auto r = fake.requests().value(0);
    EXPECT_TRUE(r.problems.isEmpty()) << qPrintable(r.problems.join("; "));
    EXPECT_TRUE(r.ownHeaderLines().isEmpty());

    // A missing file: the checker gets the 404 status.
    api.UpdateInformationURL = fake.baseUrl() + "/json/vorel_Updates/missing.json";
    api.CheckForUpdate(false);
    waitForFinished(2);
    EXPECT_EQ(updater->status, 404);
    // The first check left six entries, five calls and "finished", so the second one's five begin
    // at index 6.
    EXPECT_EQ(updater->calls.mid(6, 5), (QStringList{"key rsa-key", "url", "user updater", "password", "inform 0"}));
}

TEST(ServiceEnvironmentTest, TheEnvironmentOverridesTheBuildsAddresses)
{
    QProcessEnvironment none;
    const auto build = ServiceEnvironment::fromEnvironment(none);
    EXPECT_FALSE(build.serviceUrlOverridden);
    EXPECT_TRUE(build.serviceUrl.startsWith("https://"));
    EXPECT_TRUE(build.extraCaFile.isEmpty());

    QProcessEnvironment env;
    env.insert("VOREL_SERVICE_URL", "https://127.0.0.1:8443/");
    env.insert("VOREL_EXTRA_CA_FILE", "/tmp/ca.pem");
    const auto demo = ServiceEnvironment::fromEnvironment(env);
    EXPECT_TRUE(demo.serviceUrlOverridden);
    // The trailing slash of the override is gone, so paths can be appended with their own slash.
    EXPECT_EQ(demo.serviceUrl, "https://127.0.0.1:8443");
    EXPECT_EQ(demo.updateInformationUrl, "https://127.0.0.1:8443/json/vorel_Updates/UpdateInformation.json");
    EXPECT_EQ(demo.extraCaFile, "/tmp/ca.pem");
}

// The pages that lie on the service (the website and the pages on it) move
// with the service; pages elsewhere stay where the build put them.
TEST(ServiceEnvironmentTest, PagesOnTheServiceFollowItsOverride)
{
    const auto build = ServiceEnvironment::fromEnvironment(QProcessEnvironment());
    const QString site = build.serviceUrl;
    QProcessEnvironment env;
    env.insert("VOREL_SERVICE_URL", "https://127.0.0.1:8443/");
    const auto demo = ServiceEnvironment::fromEnvironment(env);
    // A page counts as lying on the service when nothing, "/" or "?" follows the service address.
    // Then just that front part is swapped and the rest kept, so "?a=1" survives; a plain prefix
    // comparison would also catch the "x.example" row.
    const struct {
        QString page, expected;
    } cases[] = {
        {site + "/", "https://127.0.0.1:8443/"},
        {site + "/faq/", "https://127.0.0.1:8443/faq/"},
        {site, "https://127.0.0.1:8443"},
        {site + "?a=1", "https://127.0.0.1:8443?a=1"},
        {site + "x.example/", site + "x.example/"}, // another host that starts alike
        {"https://forum.example.invalid/", "https://forum.example.invalid/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceEnvironment::onService(c.page, demo), c.expected) << c.page.toStdString();
        EXPECT_EQ(ServiceEnvironment::onService(c.page, build), c.page) << "no override";
    }
}

} // namespace
