// The release-notes web view under Xvfb: one page loads, every later
// navigation is refused, scripts and file access are off, and links meant for
// a new window reach the browser for http and https only.
#include "updater/VudeNotesView.h"
#include "WaitUntil.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Before the test program's QApplication: the web engine shares its GL
// contexts, and runs without its sandbox (CI runs as root).
const bool kPrepared = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

TEST(NotesView, LoadsTheOnePageItIsGivenAndNothingElse)
{
    std::unique_ptr<Vude::NotesView> view(Vude::NotesView::Make(nullptr));
    auto* web = view->findChild<QWebEngineView*>();
    ASSERT_TRUE(web);
    QWebEngineSettings* settings = web->page()->settings();
    EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::JavascriptEnabled));
    EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
    EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));

    bool loading = true;
    QList<QUrl> asked;
    view->CancelLoad = [&](const QUrl& url) {
        asked << url;
        const bool cancel = !loading;
        loading = false;
        return cancel;
    };
    bool finished = false;
    QObject::connect(web, &QWebEngineView::loadFinished, [&](bool ok) { finished = ok; });
    view->resize(400, 300);
    view->show();
    view->LoadHTML("<p id='n'>Notes</p><a href='https://example.invalid/'>more</a>");
    ASSERT_TRUE(vtest::waitUntil([&] { return finished; }, 30000));
    ASSERT_EQ(asked.size(), 1);

    // A later navigation (a clicked link) is refused.
    const QUrl before = web->url();
    web->page()->setUrl(QUrl("https://example.invalid/other"));
    ASSERT_TRUE(vtest::waitUntil([&] { return asked.size() == 2; }, 30000));
    EXPECT_EQ(asked[1], QUrl("https://example.invalid/other"));
    // The view may show the asked address until the refusal reaches it.
    EXPECT_TRUE(vtest::waitUntil([&] { return web->url() == before; }, 30000)) << web->url().toString().toStdString();
}

TEST(NotesView, NewWindowLinksOpenInTheBrowserForWebAddressesOnly)
{
    std::unique_ptr<Vude::NotesView> view(Vude::NotesView::Make(nullptr));
    QList<QUrl> opened;
    view->OpenInBrowser = [&](const QUrl& url) { opened << url; };
    for (const char* url : {"https://morv.example/notes", "http://morv.example/", "file:///etc/passwd",
                            "javascript:alert(1)", "ftp://morv.example/x", "https:///nohost"})
        view->NewWindowLink(QUrl(url));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://morv.example/notes"), QUrl("http://morv.example/")}));
}

} // namespace
