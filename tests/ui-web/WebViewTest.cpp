// The web view on the real web engine: local pages, a refused port, a load
// that never ends, zoom, the context menu, new windows and uploads.
#include "ClosedPort.h"
#include "ui/web/QVWebView.h"
#include "Screenshot.h"
#include "ui/web/ViewerError.h"
#include "WaitUntil.h"
#include "ui/web/WebEngine.h"
#include "tools/quenta-fake/QuentaFake.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// The tests lean on details of this page: the flat blue background is probed on the screen, Tab
// goes from field "one" to field "two", the link asks for a new window through its target, and
// "upload" opens the file chooser. The relative link resolves because both pages are written to
// the same folder.
const char* kFirstPage = R"(<!DOCTYPE html>
<html><head><title>First</title>
<style>body { background: #3366cc; margin: 0; } a, input { display: block; margin: 20px; font-size: 20px; }</style>
</head><body>
<a id="target" href="second.html" target="_blank">second page in a new window</a>
<input id="one" type="text"><input id="two" type="text">
<input id="upload" type="file">
</body></html>)";

const char* kSecondPage = R"(<!DOCTYPE html>
<html><head><title>Second</title></head><body>second</body></html>)";

// The temporary folder of pages is shared by the whole suite, while each test gets its own window
// and view. Pages are loaded by file address, so the tests built on load() need no server.
class WebView : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pages = new QTemporaryDir;
        write("first.html", kFirstPage);
        write("second.html", kSecondPage);
        write("upload.txt", "upload me");
    }
    static void TearDownTestSuite()
    {
        delete pages;
        pages = nullptr;
    }
    // The assertion leaves only this function, so a failed open is reported but the set-up goes on
    // to the next file. The text reaches the disk when the local QFile is destroyed and closed.
    static void write(const char* name, const char* text)
    {
        QFile file(pages->filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    static QString page(const char* name)
    {
        return QUrl::fromLocalFile(pages->filePath(QString::fromUtf8(name))).toString();
    }

    // The layout hands the view to the window as its child, and the zero margins let it fill all
    // 640 by 480, so points in the view are also points in the window. The check is an EXPECT
    // because gtest's ASSERT macros return from the function, which a constructor does not allow.
    WebView()
    {
        window.resize(640, 480);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Loads a page and waits until the engine reports that navigation
    // ended. Not a progress figure: when a new load starts before the last
    // one has quite ended, the engine drops the new one's progress reports.
    bool load(const QString& url)
    {
        // The handler is connected after this call, so load() relies on success being reported
        // later, from the event loop that the wait below turns.
        view->LoadURL(url);
        bool loaded = false;
        const auto connection = QObject::connect(engine()->page(), &QWebEnginePage::loadingChanged,
                                                 [&](const QWebEngineLoadingInfo& info) {
                                                     // Once set, the flag stays set, and only a success
                                                     // for this very address sets it, so a late report
                                                     // about an earlier page is not taken for this one. A
                                                     // failed load never sets it: load() then returns
                                                     // false when the wait runs out.
                                                     loaded = loaded || (info.url() == QUrl(url)
                                                                         && info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
                                                 });
        const bool ended = vtest::waitUntil([&] { return loaded; });
        // The handler refers to locals of this call while the page lives on, so it must be gone
        // before returning.
        QObject::disconnect(connection);
        return ended;
    }
    // Runs a script in the page and returns its result.
    QVariant js(const QString& script)
    {
        // Shared with the callback, which may still come after a timed-out wait.
        const auto result = std::make_shared<std::optional<QVariant>>();
        // The result comes back asynchronously. The optional tells "no answer yet" from a script
        // that answered with an invalid QVariant, such as one returning undefined. After a timeout
        // the caller gets an invalid QVariant as well as the recorded failure.
        engine()->page()->runJavaScript(script, [result](const QVariant& v) { *result = v; });
        EXPECT_TRUE(vtest::waitUntil([&] { return result->has_value(); })) << script.toStdString();
        return result->value_or(QVariant());
    }
    // The engine's view behind the control, made by the loaded module.
    QWebEngineView* engine() { return qobject_cast<QWebEngineView*>(view->WKWebView()->Widget()); }
    // Simulated keys and clicks go to the inner widget that takes the engine's input; sent to the
    // QWebEngineView itself they would not reach the page.
    QWidget* pageWidget() { return engine()->focusProxy(); }
    // The rectangle is in the page's own viewport units, which match widget coordinates only at
    // zoom 1. If the script gives no list, both values read as 0 and the point is the top left
    // corner.
    QPoint elementCentre(const QString& id)
    {
        const QVariantList r =
            js(QStringLiteral("(function(){const r=document.getElementById('%1').getBoundingClientRect();"
                              "return [r.x + r.width/2, r.y + r.height/2];})()")
                   .arg(id))
                .toList();
        return QPoint(r.value(0).toInt(), r.value(1).toInt());
    }

    static QTemporaryDir* pages;
    // The view has no delete of its own: once the constructor's layout has adopted it, the
    // window's destructor removes it.
    QWidget window;
    QVWebView* view = new QVWebView;
};

QTemporaryDir* WebView::pages = nullptr;

} // namespace

TEST_F(WebView, LocalPagesReportTitlesAndProgress)
{
    // The spies are attached before the load so that signals raised during the LoadURL call are
    // recorded too.
    QSignalSpy opening(view, &QVWebView::Opening);
    QSignalSpy titles(view, &QVWebView::NewTitle);
    QSignalSpy progress(view, &QVWebView::ProgressChanged);
    QSignalSpy errors(view, &QVWebView::Error);
    ASSERT_TRUE(load(page("first.html")));
    EXPECT_EQ(opening.size(), 1);
    EXPECT_EQ(view->URL(), page("first.html"));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last()[0].toDouble(), 1.0) << "a finished load ends at 1";
    for (const auto& p : progress) {
        EXPECT_GE(p[0].toDouble(), 0.0);
        EXPECT_LE(p[0].toDouble(), 1.0);
    }
    // The title has a wait of its own because it need not have arrived when load() returns. The
    // emptiness test comes first, since last() on an empty spy is not allowed.
    ASSERT_TRUE(vtest::waitUntil([&] { return !titles.isEmpty() && titles.last()[0] == "First"; }));

    ASSERT_TRUE(load(page("second.html")));
    ASSERT_TRUE(vtest::waitUntil([&] { return titles.last()[0] == "Second"; }));
    // The second argument is the title before the change. Opening still counts 1 below, so it is
    // raised for the view's first load and not for the second.
    EXPECT_EQ(titles.last()[1].toString(), QStringLiteral("First"));
    EXPECT_EQ(opening.size(), 1);
    EXPECT_TRUE(errors.isEmpty());

    // Tab moves through the page's fields.
    ASSERT_TRUE(load(page("first.html")));
    // Two kinds of focus are needed: the script picks the field inside the page, and setFocus
    // gives the widget the keyboard, so that Tab starts from "one".
    js(QStringLiteral("document.getElementById('one').focus()"));
    engine()->setFocus();
    QTest::keyClick(pageWidget(), Qt::Key_Tab);
    EXPECT_TRUE(vtest::waitUntil([&] { return js(QStringLiteral("document.activeElement.id")) == "two"; }));

    // The page's background reaches the screen (once the engine has drawn it).
    QImage shot;
    EXPECT_TRUE(vtest::waitUntil([&] {
        // The screen is grabbed rather than the widget, so this sees what was really shown. The
        // point (600, 400) lies clear of the link and fields, on bare background.
        shot = window.screen()->grabWindow(window.winId()).toImage();
        return vtest::probe(shot, QPointF(600, 400)).rgb() == QColor(0x3366cc).rgb();
    }));
    vtest::saveShot(shot, QStringLiteral("webview-page"));
}

TEST_F(WebView, FailedAndStoppedLoadsRaiseError)
{
    QSignalSpy errors(view, &QVWebView::Error);
    const QString refused = QStringLiteral("http://127.0.0.1:%1/page").arg(vtest::closedPort());
    view->LoadURL(refused);
    ASSERT_TRUE(vtest::waitUntil([&] { return !errors.isEmpty(); }));
    // Taken out of the spy because the list is cleared below, while this failure is needed again
    // for Viewer_Error.
    const auto failure = errors[0][0].value<ExceptionRef>();
    EXPECT_EQ(failure->errorNumber(), -102);
    EXPECT_TRUE(failure->message().endsWith(QStringLiteral(" at ") + refused)) << failure->message().toStdString();

    // A server that accepts and never answers keeps the load running until Stop.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    errors.clear();
    QSignalSpy progress(view, &QVWebView::ProgressChanged);
    view->LoadURL(QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.serverPort()));
    // A pending connection proves that the load is under way, so Stop has something to cancel. The
    // errors were cleared first, which makes the next entry the one caused by Stop.
    ASSERT_TRUE(vtest::waitUntil([&] { return silent.hasPendingConnections(); }));
    view->Stop();
    ASSERT_TRUE(vtest::waitUntil([&] { return !errors.isEmpty(); }));
    const auto stopped = errors[0][0].value<ExceptionRef>();
    EXPECT_EQ(stopped->errorNumber(), -999);
    int shown = 0;
    Viewer_Error(stopped, [&](const ExceptionRef&, const QString&) { ++shown; });
    Viewer_Error(failure, [&](const ExceptionRef&, const QString&) { ++shown; });
    EXPECT_EQ(shown, 1) << "a cancelled load is only logged";

    errors.clear();
    view->LoadURL(QStringLiteral("no address"));
    // There is no wait here: an address that cannot be used must be reported before LoadURL
    // returns.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].value<ExceptionRef>()->errorNumber(), -1);

    QVWebView unattended; // no Error handler: the failure is dropped
    unattended.LoadURL(QStringLiteral("no address"));
}

// The web-service client's extra authority vouches for the service's pages
// in the view too; a server it does not vouch for is refused as before.
TEST_F(WebView, TheExtraAuthorityVouchesForItsServersOnly)
{
    // The two servers are set up alike except for one flag, and each is opened with its own
    // authority file, so the different outcome below comes from the server and not from a missing
    // file.
    quentafake::QuentaFake vouched({"s", "u", "p", false, 0});
    quentafake::QuentaFake other({"s", "u", "p", true, 0});
    ASSERT_TRUE(vouched.start());
    ASSERT_TRUE(other.start());
    WebEngineModule* module = WebEngineModule::Instance();
    ASSERT_TRUE(module);
    // Makes a control straight from the module, without QVWebView around it. The authority file
    // and both handlers are set before Open and LoadURL, so no early report is lost. The handlers
    // copy the pointers because the parameters are gone by the time they are called.
    const auto open = [&](const QString& authorities, const QString& url, int* failure, QString* title) {
        WebViewControl* control = module->MakeViewControl(&window);
        control->ExtraAuthoritiesFile = authorities;
        control->NavigationFailed = [failure](int code, const QString&, const QString&) { *failure = code; };
        control->TitleChanged = [title](const QString& t, const QString&) { *title = t; };
        control->Open();
        control->LoadURL(QUrl(url));
    };
    int failure = 0;
    QString title;
    open(vouched.caFile(), vouched.baseUrl() + "/faq/", &failure, &title);
    // Either outcome ends the wait, so a refusal shows up at once as a wrong failure number
    // instead of as a timeout.
    ASSERT_TRUE(vtest::waitUntil([&] { return title == "FAQ" || failure != 0; }));
    EXPECT_EQ(failure, 0);

    int refused = 0;
    QString otherTitle;
    open(other.caFile(), other.baseUrl() + "/faq/", &refused, &otherTitle);
    ASSERT_TRUE(vtest::waitUntil([&] { return refused != 0; }));
    EXPECT_EQ(refused, -202) << "net::ERR_CERT_AUTHORITY_INVALID";
    EXPECT_NE(otherTitle, "FAQ");
    EXPECT_TRUE(other.requests().isEmpty()) << "no request reaches a server that is not trusted";
}

TEST_F(WebView, ZoomItemsReachTheEngineWithinItsRange)
{
    ASSERT_TRUE(load(page("first.html")));
    WebViewControl* control = view->WKWebView();
    EXPECT_EQ(control->Widget()->objectName(), QStringLiteral("WKWebView"));
    struct Case { double from; const char* caption; double magnification; double engine; };
    // Each row gives the starting zoom, the item chosen, the control's magnification and the
    // engine's factor. "++" adds 0.5, so 9.8 would reach 10.3 and is held at 10, while two dashes
    // take 0.5 down to the floor of 0.25. One dash takes 12 to 11.9, so setZoom accepts values
    // above 10. The engine stops at 5.0 although the control keeps the larger number. "Copy"
    // changes nothing.
    const Case cases[] = {
        {1.0, "+", 1.1, 1.1}, {4.8, "++", 5.3, 5.0}, {9.8, "++", 10, 5.0}, {0.5, "\u2013\u2013", 0.25, 0.25},
        {12, "\u2013", 11.9, 5.0}, {7, "100%", 1.0, 1.0}, {2, "Copy", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        view->setZoom(c.from);
        QAction item(QString::fromUtf8(c.caption));
        EXPECT_TRUE(view->WKWebView_ContextualMenuItemSelected(&item));
        EXPECT_NEAR(control->magnification(), c.magnification, 1e-9);
        // The control's own number is right at once, but the engine's factor is given time to
        // follow.
        EXPECT_TRUE(vtest::waitUntil([&] { return std::abs(engine()->page()->zoomFactor() - c.engine) < 1e-6; }))
            << engine()->page()->zoomFactor();
    }

    // Attached only now, so a final 1.0 must come from the reload and not from the load at the
    // start.
    QSignalSpy progress(view, &QVWebView::ProgressChanged);
    QAction reload(QStringLiteral("Reload"));
    EXPECT_TRUE(view->WKWebView_ContextualMenuItemSelected(&reload));
    EXPECT_TRUE(vtest::waitUntil([&] { return !progress.isEmpty() && progress.last()[0].toDouble() == 1.0; }));
}

TEST_F(WebView, ContextMenuHoldsTheEngineItemsAndOursAndWorksByKeyboard)
{
    ASSERT_TRUE(load(page("first.html")));
    // Any zoom other than 1 will do: it makes the "100%" item have a visible effect below.
    view->setZoom(2.0);
    QTest::mouseClick(pageWidget(), Qt::RightButton, {}, QPoint(300, 400));
    QMenu* menu = nullptr;
    // The menu comes up some time after the click. The predicate stores it as it tests, and the
    // cast leaves null for a popup that is not a QMenu.
    ASSERT_TRUE(vtest::waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QStringList captions;
    for (QAction* a : menu->actions())
        captions.append(a->text());
    ASSERT_GT(captions.size(), 6) << "the engine's own items come first";
    EXPECT_EQ(captions.mid(captions.size() - 6), QVWebView::ContextMenuCaptions());

    QTest::keyClick(menu, Qt::Key_Up); // wraps to the last item, "100%"
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_TRUE(vtest::waitUntil([&] { return view->WKWebView()->magnification() == 1.0; }));

    QTest::mouseClick(pageWidget(), Qt::RightButton, {}, QPoint(300, 400));
    ASSERT_TRUE(vtest::waitUntil([&] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    EXPECT_TRUE(vtest::waitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
}

TEST_F(WebView, PagesOpenNoWindowsAndSeeNoProgramObject)
{
    ASSERT_TRUE(load(page("first.html")));
    // The signal is named by text because QWebEnginePage itself does not declare it; the lookup
    // happens at run time on the page's actual class. A wrong name would give a spy that never
    // records, hence the isValid check.
    QSignalSpy dropped(engine()->page(), SIGNAL(NewWindowDropped(QWebEnginePage::WebWindowType)));
    ASSERT_TRUE(dropped.isValid());
    const int windowsBefore = int(QApplication::topLevelWidgets().size());

    EXPECT_EQ(js(QStringLiteral("window.open('second.html') === null")), QVariant(true));
    // A real click on the link, as opposed to the script call above, covers the second way a page
    // can ask for a window.
    QTest::mouseClick(pageWidget(), Qt::LeftButton, {}, elementCentre(QStringLiteral("target")));
    ASSERT_TRUE(vtest::waitUntil([&] { return !dropped.isEmpty(); })) << "the link asked for a window";
    // Gives a window that was wrongly created a turn of the loop to appear before the count is
    // compared.
    QApplication::processEvents();
    EXPECT_EQ(view->URL(), page("first.html"));
    EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windowsBefore);

    // typeof yields "undefined" for a name that does not exist, where reading the name directly
    // would throw and return no result.
    EXPECT_EQ(js(QStringLiteral("[typeof qt, typeof QWebChannel, typeof qt_webChannelTransport].join()")),
              QVariant(QStringLiteral("undefined,undefined,undefined")));
}

TEST_F(WebView, UploadFieldGetsTheChosenFileOrNone)
{
    // Without a main window the dialog belongs to the view's own window (the
    // main window's own test checks it is the main window in the program).
    QString answer;
    // Doubles as the sign that the chooser ran: choose() sets it to null and waits for the
    // callback to fill it.
    QWidget* parent = nullptr;
    QString prompt;
    view->SetFileChooser([&](QWidget* p, const QString& text) {
        parent = p;
        prompt = text;
        return answer;
    });
    const auto choose = [&](const QString& path) {
        answer = path;
        parent = nullptr;
        // Loading the page afresh empties the field, so a file from the previous call cannot pass
        // for the new answer.
        EXPECT_TRUE(load(page("first.html")));
        js(QStringLiteral("document.getElementById('upload').focus()"));
        engine()->setFocus();
        // A key press counts as a user's action, which the engine requires before it lets a page
        // open a file chooser; a script calling click() would not do.
        QTest::keyClick(pageWidget(), Qt::Key_Space);
        EXPECT_TRUE(vtest::waitUntil([&] { return parent != nullptr; })) << "the chooser ran";
        QApplication::processEvents();
        return js(QStringLiteral("Array.from(document.getElementById('upload').files).map(f => f.name).join()"))
            .toString();
    };

    EXPECT_EQ(choose(pages->filePath(QStringLiteral("upload.txt"))), QStringLiteral("upload.txt"));
    EXPECT_EQ(parent, &window);
    EXPECT_EQ(prompt, QStringLiteral("Please select the file to upload."));
    EXPECT_EQ(choose(QString()), QString()) << "cancelled";
    // The fixture never writes this file, so the chooser answers with a path at which nothing
    // exists, and the field must stay empty.
    EXPECT_EQ(choose(pages->filePath(QStringLiteral("gone.txt"))), QString()) << "deleted before the answer";
}
