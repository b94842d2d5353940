// The updater's HTTP connection against the fake service, and the release
// notes and picture an entry fetches with it.
#include "UpdaterTestSupport.h"

#include "updater/VudeLocale.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct Answer {
    QString url;
    int status = 0;
    QByteArray content, encoding;
};

class SocketTest : public vtest::UpdaterTest {
protected:
    SocketTest()
    {
        QObject::connect(&socket, &Vude::HTTPSocketAsync::ContentReceived,
                         [this](Vude::HTTPSocketAsync*, const QString& url, int status, const QByteArray& content,
                                const QByteArray& encoding) { answers << Answer{url, status, content, encoding}; });
        QObject::connect(&socket, &Vude::HTTPSocketAsync::Error,
                         [this](Vude::HTTPSocketAsync*, const RuntimeException& e) { errors << e.message(); });
    }
    Answer get(const QString& url, bool allowRedirect)
    {
        const qsizetype before = answers.size() + errors.size();
        socket.Get(url, allowRedirect);
        EXPECT_TRUE(vtest::waitUntil([&] { return answers.size() + errors.size() > before; }));
        return answers.size() > 0 ? answers.last() : Answer{};
    }
    QString at(const QString& path) const { return fake.baseUrl() + path; }

    Vude::HTTPSocketAsync socket;
    QList<Answer> answers;
    QStringList errors;
};

TEST_F(SocketTest, RedirectsAreReportedUnlessAllowed)
{
    fake.setFile("/notes/Final.html", "final notes", false);
    fake.setRedirect("/notes/first.html", "{{BASE}}/notes/Final.html");
    Answer a = get(at("/notes/first.html"), false);
    EXPECT_EQ(a.status, 302);
    EXPECT_EQ(a.url, at("/notes/Final.html"));
    EXPECT_TRUE(a.content.isEmpty());
    a = get(at("/notes/first.html"), true);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.content, "final notes");

    // A difference in letter case only is no redirect.
    fake.setRedirect("/notes/final.html", "{{BASE}}/notes/Final.html");
    a = get(at("/notes/final.html"), false);
    EXPECT_EQ(a.status, 200);
    // A redirect to plain http is not followed.
    fake.setRedirect("/notes/plain.html", "{{HTTPBASE}}/notes/Final.html");
    errors.clear();
    get(at("/notes/plain.html"), true);
    EXPECT_EQ(errors.size(), 1);
    // Every request asked for a fresh answer.
    for (const auto& r : fake.requests()) {
        EXPECT_EQ(r.header("Cache-Control"), "private, no-cache, max-age=0");
        EXPECT_EQ(r.header("Pragma"), "no-cache");
    }
}

TEST_F(SocketTest, ContentIsTaggedUtf8OnlyWhenItIs)
{
    fake.setFile("/t/utf8.txt", "gr\xC3\xBC\xC3\x9F", 200, "text/plain", false);
    fake.setFile("/t/latin.txt", "gr\xFC\xDF", 200, "text/plain", false);
    fake.setFile("/t/declared.txt", "gr\xFC\xDF", 200, "text/plain; charset=ISO-8859-1", false);
    EXPECT_EQ(get(at("/t/utf8.txt"), false).encoding, "UTF-8");
    const Answer latin = get(at("/t/latin.txt"), false);
    EXPECT_EQ(latin.encoding, "");
    EXPECT_EQ(latin.content, "gr\xFC\xDF");
    EXPECT_EQ(get(at("/t/declared.txt"), false).encoding, "ISO-8859-1");
}

TEST_F(SocketTest, CredentialsTravelAsAuthenticationNeverInTheUrl)
{
    fake.setFile("/secret.txt", "inside");
    const QString port = QString::number(fake.port());
    socket.Username = "stale";
    Answer a = get("https://updater:update-pass@127.0.0.1:" + port + "/secret.txt", false);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.content, "inside");
    EXPECT_EQ(a.url, at("/secret.txt"));
    EXPECT_EQ(socket.RequestedURL, at("/secret.txt"));
    EXPECT_EQ(socket.Username, "");
    EXPECT_EQ(socket.Password, "");
    for (const auto& r : fake.requests())
        EXPECT_FALSE(r.target.contains("update-pass"));

    // Without credentials the server asks; the owner answers, else the
    // socket's own Username and Password, else the 401 stands.
    socket.AuthenticationRequested = [](const QString& realm, QString& name, QString& password) {
        EXPECT_EQ(realm, "vorel");
        name = "updater";
        password = "update-pass";
        return true;
    };
    EXPECT_EQ(get(at("/secret.txt"), false).status, 200);
    socket.AuthenticationRequested = nullptr;
    EXPECT_EQ(get(at("/secret.txt"), false).status, 401);

    // The older synchronous socket takes credentials out of the URL too.
    Vude::HTTPSSocket sync;
    QString url = "  HTTPS://us%20er:@host/x";
    sync.SetSecure(url);
    EXPECT_TRUE(sync.Secure());
    EXPECT_EQ(sync.Port(), 443);
    url = "https://us%20er:p%40ss@host/x";
    sync.SetSecure(url);
    EXPECT_EQ(sync.Username, "us er");
    EXPECT_EQ(sync.Password, "p@ss");
    EXPECT_EQ(url, "https://host/x");
    url = "http://host/x";
    sync.SetSecure(url);
    EXPECT_FALSE(sync.Secure());
    EXPECT_EQ(sync.Username, "");
}

TEST_F(SocketTest, DownloadsIntoAFileReportProgressAndTheFile)
{
    fake.setFile("/dl/app.zip", QByteArray(3 * 1024 * 1024, 'z'), false);
    int progress = 0;
    QString received;
    int status = 0;
    QObject::connect(&socket, &Vude::HTTPSocketAsync::ReceivingProgressed,
                     [&](Vude::HTTPSocketAsync*, qint64, qint64, const QByteArray&) { ++progress; });
    QObject::connect(&socket, &Vude::HTTPSocketAsync::FileReceived,
                     [&](Vude::HTTPSocketAsync*, const QString&, int s, const QString& file) {
                         received = file;
                         status = s;
                     });
    const QString file = temp.filePath("app.zip");
    socket.Get(at("/dl/app.zip"), file, false);
    ASSERT_TRUE(vtest::waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(QFileInfo(file).size(), 3 * 1024 * 1024);
    EXPECT_GE(progress, 1);
    EXPECT_TRUE(answers.isEmpty());
}

// ---------------------------------------------------------------- notes and picture

TEST_F(SocketTest, ReleaseNotesSplitter)
{
    const QString noInfo = "<b>NO UPDATE INFORMATION</b>";
    const struct {
        const char* notes;
        const char* stored;
        bool fetches;
    } cases[] = {
        {"https://h/n.html\n<p>More</p>  ", "<p>More</p>", true},
        {"  HTTPS://h/n.html  \r\n<p>More</p>", "<p>More</p>", true},
        {"<!-- https://h/n.html --> <p>After</p>", "<p>After</p>", true},
        {"https://h/n.html", "https://h/n.html", false},
        {"\thttps://h/n.html\n<p>x</p>", "\thttps://h/n.html\n<p>x</p>", false},
        {"\nhttps://h/n.html\n<p>x</p>", "\nhttps://h/n.html\n<p>x</p>", false},
        {"https://h/n.html\n", "", true},
        {"http://h/n.html\n<p>kept</p>", "<p>kept</p>", false},
        {"   ", "", false},
        {"<p>plain </p>", "<p>plain </p>", false},
    };
    for (const auto& c : cases) {
        Vude::UpdateInformation entry;
        entry.SetReleaseNotes(c.notes);
        const QString expected = *c.stored ? QString(c.stored) : noInfo;
        EXPECT_EQ(entry.ReleaseNotes(), expected) << c.notes;
        EXPECT_EQ(entry.DisplayReleaseNotes(), expected) << c.notes;
        EXPECT_EQ(entry.ReleaseNotesSocketForTest() != nullptr, c.fetches) << c.notes;
    }
}

TEST_F(SocketTest, FetchedNotesReplaceTheStoredOnesInTheirCharacterSet)
{
    fake.setFile("/n/latin.html", "<meta charset='ISO-8859-1'><p>gr\xFC\xDF</p>", 200, "text/html", false);
    fake.setFile("/n/unknown.html", "<meta charset=\"no-such-set\"><p>\xC3\xBC</p>", 200, "text/html", false);
    fake.setFile("/n/error.html", "<p>error page</p>", 500, "text/html", false);
    fake.setFile("/n/blank.html", "  \n ", 200, "text/html", false);
    const struct {
        const char* path;
        QString shown;
    } cases[] = {
        {"/n/latin.html", QString::fromUtf8("<meta charset='ISO-8859-1'><p>gr\xC3\xBC\xC3\x9F</p>")},
        {"/n/unknown.html", QString::fromUtf8("<meta charset=\"no-such-set\"><p>\xC3\xBC</p>")},
        {"/n/error.html", "<p>error page</p>"},
        {"/n/blank.html", "<p>stored</p>"},
        {"/n/missing.html", "<p>stored</p>"},
    };
    for (const auto& c : cases) {
        Vude::UpdateInformation entry;
        int received = 0;
        QObject::connect(&entry, &Vude::UpdateInformation::ReleaseNotesReceived, [&] { ++received; });
        const int requests = int(fake.requests().size());
        entry.SetReleaseNotes(at(c.path) + "\n<p>stored</p>");
        ASSERT_TRUE(vtest::waitUntil([&] { return fake.requests().size() > requests; })) << c.path;
        vtest::waitUntil([&] { return received > 0; }, 300);
        EXPECT_EQ(entry.DisplayReleaseNotes(), c.shown) << c.path;
        // A new assignment forgets the fetched notes at once.
        entry.SetReleaseNotes("<p>new</p>");
        EXPECT_EQ(entry.DisplayReleaseNotes(), "<p>new</p>");
    }
}

TEST_F(SocketTest, ThePictureIsFetchedOnFirstReadAndScaled)
{
    QImage bitmap(200, 100, QImage::Format_ARGB32);
    bitmap.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    bitmap.save(&buffer, "PNG");
    fake.setFile("/img/pic.png", png, 200, "image/png", false);

    Vude::UpdateInformation entry(QJsonDocument::fromJson(
        QStringLiteral(R"({"ImageURL":" %1 ","ImageScale":2})").arg(at("/img/pic.png")).toUtf8()).object());
    int received = 0;
    QObject::connect(&entry, &Vude::UpdateInformation::ImageReceived, [&] { ++received; });
    EXPECT_TRUE(entry.Image().isNull());
    EXPECT_TRUE(entry.Image().isNull()); // a second read restarts the fetch
    ASSERT_TRUE(vtest::waitUntil([&] { return received > 0; }));
    vtest::settle();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(entry.Image().size(), QSize(200, 100));
    EXPECT_EQ(entry.Image().devicePixelRatio(), 2.0);
    EXPECT_EQ(entry.ImageSize(), QSize(100, 50));

    // No address, a blank one or a plain http one: nothing is fetched.
    const int requests = int(fake.requests().size());
    for (const char* url : {"", "   ", "http://127.0.0.1/pic.png"}) {
        Vude::UpdateInformation none;
        none.ImageURL = url;
        EXPECT_TRUE(none.Image().isNull());
    }
    vtest::settle();
    EXPECT_EQ(fake.requests().size(), requests);
}

} // namespace
