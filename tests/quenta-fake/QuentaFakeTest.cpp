// The fake service's own checks and answers, seen through real libcurl.
#include "platform/CurlMulti.h"
#include "tools/quenta-fake/EventWait.h"
#include "tools/quenta-fake/FakeFiles.h"
#include "tools/quenta-fake/QuentaFake.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using quentafake::Fault;
using quentafake::QuentaFake;

namespace {

// Counts finished transfers and keeps the last curl result. The count only grows, so a caller can
// note it before a request and wait for it to pass that value, which a simple flag left set by an
// earlier request would not allow. The result is -1 until a transfer has ended; curl's own results
// are not negative.
class Client : public CurlMulti {
public:
    int lastResult = -1;
    int done = 0;

protected:
    void transferFinished(const std::shared_ptr<CurlEasy>&, int result, int) override
    {
        lastResult = result;
        ++done;
    }
};

class QuentaFakeTest : public ::testing::Test {
protected:
    // Starts the service and makes the client accept its certificate. The check is a non-fatal one
    // because a fatal assertion returns from its function, which a constructor does not allow.
    QuentaFakeTest()
    {
        EXPECT_TRUE(fake.start());
        client.setExtraCaFile(fake.caFile());
        client.setAutoPerform(true);
    }

    // Sends one request; returns the body (result in client.lastResult).
    QByteArray send(const QString& path, const QStringList& lines, bool post = true,
                    const QString& user = QString(), const QString& password = QString())
    {
        auto t = std::make_shared<CurlEasy>();
        t->setUrl(fake.baseUrl() + path);
        t->setPost(post);
        t->setCollectOutput(true);
        t->setHttpHeaders(lines);
        if (!user.isEmpty()) {
            t->setUserName(user);
            t->setPassword(password);
        }
        // The count is noted before the transfer is added, so its end cannot be missed.
        const int before = client.done;
        EXPECT_TRUE(client.addCurl(t));
        EXPECT_TRUE(quentafake::waitUntil([&] { return client.done > before; }));
        // The transfer object is still held here after it has finished, so its status and body can
        // be read.
        status = t->responseCode();
        return t->outputData();
    }

    QStringList signedLines(const QByteArray& times = "2024-03-05 07:08:09") const
    {
        // The time goes first and the key second, an order the service insists on. The key is made
        // from the very text that is sent as the time.
        return {"times: " + times, "secret_key: " + QuentaFake::signingKey(secret, times)};
    }

    // Gives -1 for a body that is not JSON, has no code or has a code that is not a number, so
    // none of these can pass for 200.
    static int code(const QByteArray& body) { return QJsonDocument::fromJson(body).object().value("code").toInt(-1); }

    // Declared ahead of the service, whose initialiser uses it. It begins with a zero byte, so
    // code that took it for C text would sign with an empty secret.
    const QByteArray secret = QByteArray::fromHex("00ff10e2");
    // The password holds a colon, the character that parts user and password in basic
    // authentication; only the first one may be taken as the divider.
    QuentaFake fake{{secret, "updater", "pa:ss", false, 0}};
    Client client;
    long status = 0;
};

TEST_F(QuentaFakeTest, SigningKeyIsTheHexMd5OfSecretAndTime)
{
    // Independent vector: md5("abc2024-03-05 07:08:09").
    EXPECT_EQ(QuentaFake::signingKey("abc", "2024-03-05 07:08:09"), "494d928baec0d19025e8489280711cc9");
}

TEST_F(QuentaFakeTest, AcceptsACorrectlySignedRequestAndAnswersItsAction)
{
    const QByteArray body = send("/admin/common/check_program_library", signedLines() << "kind: Live");
    const auto r = fake.requests("check_program_library");
    ASSERT_EQ(r.size(), 1);
    EXPECT_TRUE(r[0].problems.isEmpty()) << qPrintable(r[0].problems.join("; "));
    // Index 2 is the first line after the two that sign the request, so the request's own headers
    // are recorded in the order sent.
    EXPECT_EQ(r[0].ownHeaderLines().value(2), "kind: Live");
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(answer.value("code").toInt(), 200);
    EXPECT_EQ(answer.value("programs").toString(), "3,5,8");
}

TEST_F(QuentaFakeTest, OffersItsFirmwareOnlyToAnOlderDevice)
{
    // The part after the point is read as a decimal fraction: 2.05 is below 2.1, 2.10 equals it
    // and 2.14 is above. Read as whole numbers, 5 would already be above 1 and the older device
    // would be offered nothing. A device that is offered nothing gets its own version back as it
    // wrote it.
    const struct {
        const char* device;
        const char* status;
        const char* version;
    } cases[] = {
        {"2.05", "success", "2.1"}, // older: offered
        {"2.1", "error", "2.1"},    // the same
        {"2.10", "error", "2.10"},  // the same, written out
        {"2.14", "error", "2.14"},  // newer: "2.14" is not below "2.1"
    };
    for (const auto& c : cases) {
        const QByteArray body =
            send("/admin/common/check_firmware", signedLines() << QStringLiteral("firmware_version: ") + QLatin1String(c.device) << "kind: Live");
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        EXPECT_EQ(answer.value("status").toString(), c.status) << c.device;
        EXPECT_EQ(answer.value("firmware_version").toString(), c.version) << c.device;
    }
}

TEST_F(QuentaFakeTest, ComplainsAboutBadRequests)
{
    const QByteArray times = "2024-03-05 07:08:09";
    const QByteArray key = QuentaFake::signingKey(secret, times);
    // Each case breaks one rule and keeps the others. The swapped lines carry the right key, and
    // the twelve-hour time is signed correctly for its own text, so only the order and the format
    // can be what the service complains about.
    const struct {
        const char* name;
        QString path;
        QStringList lines;
        bool post;
    } cases[] = {
        {"wrong key", "/admin/common/news", {"times: " + times, "secret_key: 00000000000000000000000000000000"}, true},
        {"lines swapped", "/admin/common/news", {"secret_key: " + key, "times: " + times}, true},
        {"line before the signing", "/admin/common/news", {"kind: Live", "times: " + times, "secret_key: " + key}, true},
        {"no signing", "/admin/common/news", {}, true},
        {"twelve-hour clock", "/admin/common/news",
         {"times: 2024-03-05 7:08:09 PM", "secret_key: " + QuentaFake::signingKey(secret, "2024-03-05 7:08:09 PM")}, true},
        {"GET", "/admin/common/news", {"times: " + times, "secret_key: " + key}, false},
        {"unknown action", "/admin/common/nonsense", {"times: " + times, "secret_key: " + key}, true},
    };
    for (const auto& c : cases) {
        // Clearing first leaves exactly one recorded request per case, so a complaint cannot come
        // from the case before.
        fake.clearRequests();
        const QByteArray body = send(c.path, c.lines, c.post);
        const auto r = fake.requests();
        ASSERT_EQ(r.size(), 1) << c.name;
        EXPECT_FALSE(r[0].problems.isEmpty()) << c.name;
        EXPECT_NE(code(body), 200) << c.name;
    }
}

TEST_F(QuentaFakeTest, ServesTheUpdateInformationOnlyWithCredentials)
{
    fake.setFile(QuentaFake::kUpdateInformationPath, "VUDE abc\n[]");
    // No signing lines are sent: this path is guarded by user name and password instead. A missing
    // login and a wrong password get the same answer.
    EXPECT_EQ(send(QuentaFake::kUpdateInformationPath, {}), "Unauthorized");
    EXPECT_EQ(status, 401);
    EXPECT_EQ(send(QuentaFake::kUpdateInformationPath, {}, true, "updater", "wrong"), "Unauthorized");
    EXPECT_EQ(send(QuentaFake::kUpdateInformationPath, {}, true, "updater", "pa:ss"), "VUDE abc\n[]");
    EXPECT_EQ(status, 200);
    // A path with no file gives 404 even without a login, so the 401 above belongs to the guarded
    // path and not to files in general.
    EXPECT_EQ(send("/json/missing.json", {}), "Not Found");
    EXPECT_EQ(status, 404);
}

// The website's pages, which the program's sidebar opens, are open to
// anyone, as HTML, without complaints.
TEST_F(QuentaFakeTest, ServesTheWebsitesPages)
{
    for (const auto& page : quentafake::website::kPages) {
        const QByteArray body = send(page.path, {}, false);
        EXPECT_EQ(status, 200) << page.path;
        EXPECT_TRUE(body.contains("<title>" + QByteArray(page.title) + "</title>")) << page.path;
    }
    // The pages were fetched with GET and unsigned, both of which are complaints on the service's
    // actions; here neither may be recorded.
    for (const auto& request : fake.requests())
        EXPECT_TRUE(request.problems.isEmpty()) << request.path.toStdString();
}

TEST_F(QuentaFakeTest, FaultModesChangeTheAnswer)
{
    const QString news = "/admin/common/news";
    // A fault belongs to one action and lasts until another is set for it, so each step below
    // simply replaces the one before.
    fake.setFault("news", Fault::Code500);
    const QJsonObject failed = QJsonDocument::fromJson(send(news, signedLines())).object();
    EXPECT_EQ(failed.value("code").toInt(), 500);
    EXPECT_FALSE(failed.value("message").toString().isEmpty());

    fake.setFault("news", Fault::NoCode);
    EXPECT_FALSE(QJsonDocument::fromJson(send(news, signedLines())).object().contains("code"));

    fake.setFault("news", Fault::NotJson);
    EXPECT_TRUE(QJsonDocument::fromJson(send(news, signedLines())).isNull());

    fake.setFault("news", Fault::WrongTypes);
    // The answer is still valid JSON, with text where a client expects a list or an object.
    EXPECT_TRUE(QJsonDocument::fromJson(send(news, signedLines())).object().value("data").isString());

    fake.setFault("news", Fault::Drop);
    send(news, signedLines());
    // The connection is closed without a byte of answer, so the failure shows in curl's result and
    // there is no body to look at.
    EXPECT_EQ(client.lastResult, CURLE_GOT_NOTHING);

    // Other actions are untouched.
    EXPECT_EQ(code(send("/admin/common/notice_list", signedLines())), 200);
}

TEST_F(QuentaFakeTest, ReplacedAnswersNameTheFakesOwnAddress)
{
    fake.setAnswer("check_firmware", R"({"code":200,"firmware_url":"{{BASE}}/fw.bin"})");
    const QJsonObject answer = QJsonDocument::fromJson(send("/admin/common/check_firmware", signedLines())).object();
    // The marker in the replaced answer is filled in with the address the service is running on,
    // so an answer can lead a client back to the same service.
    EXPECT_EQ(answer.value("firmware_url").toString(), fake.baseUrl() + "/fw.bin");
}

TEST_F(QuentaFakeTest, ExtraChecksJoinTheRequestsProblems)
{
    // An empty list means nothing to complain of. The request itself is signed correctly, so the
    // one problem found below is the added check's.
    fake.setRequestCheck("add_favorites", [](const quentafake::RecordedRequest& r) {
        return r.header("favorites_list").isEmpty() ? QStringList{"no favourites"} : QStringList{};
    });
    send("/admin/common/add_favorites", signedLines());
    EXPECT_EQ(fake.requests("add_favorites").value(0).problems, QStringList{"no favourites"});
}

} // namespace

namespace {

TEST_F(QuentaFakeTest, StopsAndResumesListeningOnItsPort)
{
    const QString news = "/admin/common/news";
    EXPECT_EQ(code(send(news, signedLines())), 200);
    const quint16 port = fake.port();

    fake.stopListening();
    EXPECT_FALSE(fake.isListening());
    send(news, signedLines());
    // Curl reports this when a new connection is refused. A request served over a connection kept
    // from the first one would end differently.
    EXPECT_EQ(client.lastResult, CURLE_COULDNT_CONNECT);

    ASSERT_TRUE(fake.resumeListening());
    EXPECT_TRUE(fake.resumeListening()) << "resuming twice is harmless";
    // The port is kept over the pause, so addresses that clients already hold go on working.
    EXPECT_EQ(fake.port(), port);
    EXPECT_EQ(code(send(news, signedLines())), 200);
}

} // namespace
