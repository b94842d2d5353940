// The web view's own logic, without starting the web engine.
#include "LogCapture.h"
#include "core/LocalizedStrings.h"
#include "core/UserNotice.h"
#include "ui/web/QVWebView.h"
#include "ui/web/ViewerError.h"
#include "ui/web/WebEngine.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

// Exercises the web view's decisions without a browser page: the handlers an engine would call are
// called directly, and the results are read from return values, signal spies, the captured log and
// the presented notices. Errors go out through the Error signal as exception objects, which
// Viewer_Error then logs and passes on for display. Zoom steps, engine flags and the sandbox
// decision are plain functions tested from tables of cases. Whether the engine module is loaded
// and who presents notices is shared by the whole process, so the tests that check the module need
// it still unloaded.
TEST(WebViewLogic, BuildingTheViewStartsNoEngineAndEmptyAddressesLoadNothing)
{
    QWidget window;
    // The window owns the view through Qt's parent link, so the raw pointer needs no delete.
    auto* view = new QVWebView(&window);
    view->setURL(QString());
    view->LoadURL(QString());
    window.show();
    EXPECT_EQ(view->WKWebView(), nullptr);
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("WKWebView")), nullptr);
    EXPECT_FALSE(WebEngineModule::IsLoaded()) << "the engine's module is loaded with the first page only";
    EXPECT_EQ(view->URL(), QString());
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
}

// Start is refused only for root with none of the three ways out: the disabling variable, the
// switch in the flags, or the switch among the arguments. The switch must match as a whole word,
// so "--no-sandboxes" still refuses, and the first argument is skipped.
TEST(WebViewLogic, TheEngineIsNotStartedAsRootWithItsSandboxOn)
{
    struct Case {
        bool root;
        bool disableVariable;
        const char* flags;
        QStringList arguments;
        bool refused;
    };
    const Case cases[] = {
        {false, false, "", {"kivVorel"}, false},
        {true, false, "", {"kivVorel"}, true},
        {true, true, "", {"kivVorel"}, false},
        {true, false, "--disable-gpu --no-sandbox", {"kivVorel"}, false},
        {true, false, "--no-sandboxes", {"kivVorel"}, true},
        {true, false, "", {"kivVorel", "--no-sandbox"}, false},
        {true, false, "", {"--no-sandbox"}, true}, // the program's own name is no switch
    };
    // The rows carry no names, so a failure prints the row's inputs to identify it.
    for (const Case& c : cases)
        EXPECT_EQ(WebEngineModule::SandboxRefusesStart(c.root, c.disableVariable, c.flags, c.arguments), c.refused)
            << c.root << c.disableVariable << c.flags << c.arguments.join(' ').toStdString();
}

// As root with the sandbox on (containers and CI often run so), a page fails
// like a page that cannot load, the engine is never started, and the user is
// told why once.
TEST(WebViewLogic, AsRootWithTheSandboxOnPagesFailAndTheUserIsToldOnce)
{
    if (::getuid() != 0 || ::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        GTEST_SKIP() << "needs root with the web engine's sandbox on";
    vtest::LogCapture log;
    // The told-once memory outlasts a single view; without this reset an earlier notice in the
    // same process could keep the list empty.
    UserNotice::Reset();
    QStringList shown;
    UserNotice::SetPresenter([&](const QString& title, const QString& text) { shown << title << text; });
    QVWebView view;
    QSignalSpy errors(&view, &QVWebView::Error);
    view.LoadURL(QStringLiteral("https://127.0.0.1:9/"));
    // A second attempt must fail again with its own error, yet add neither a log entry nor a
    // notice: two errors, one log line, one title and text.
    view.Reload();
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0][0].value<ExceptionRef>()->message().contains(QStringLiteral("root")));
    EXPECT_FALSE(WebEngineModule::IsLoaded());
    EXPECT_EQ(view.WKWebView(), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("Web engine unavailable"), QVLog::Failure), 1);
    EXPECT_EQ(shown, (QStringList{LocalizedStrings::ktit_WebPagesUnavailable(QString()),
                                  LocalizedStrings::ktxt_WebEngineAsRoot(QString())}));
    // The presenter refers to a local list and must not outlive it.
    UserNotice::SetPresenter({});
    UserNotice::Reset();
}

// An empty title sends no signal and is not remembered, so "A", "", "B", "B" gives (B, A) for the
// third call. A repeated title is still passed on, with itself as the old one. The old title comes
// from the view's own memory; the handler's second argument plays no part.
TEST(WebViewLogic, TitleBookkeepingPassesTheLastNonEmptyTitle)
{
    QVWebView view;
    QSignalSpy titles(&view, &QVWebView::NewTitle);
    for (const char* title : {"A", "", "B", "B"})
        view.WKWebView_TitleChanged(QString::fromUtf8(title), QStringLiteral("ignored"));
    ASSERT_EQ(titles.size(), 3);
    const QStringList expected[] = {{"A", ""}, {"B", "A"}, {"B", "B"}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((QStringList{titles[i][0].toString(), titles[i][1].toString()}), expected[i]) << i;
    EXPECT_EQ(view.newTitle(), QStringLiteral("B"));
    EXPECT_EQ(view.oldTitle(), QStringLiteral("B"));
}

// The message is always joined as text, " at ", address. With both parts empty only " at "
// remains, and the error is still sent.
TEST(WebViewLogic, NavigationFailureMessageNamesTheAddress)
{
    QVWebView view;
    QSignalSpy errors(&view, &QVWebView::Error);
    view.WKWebView_NavigationFailed(-102, QStringLiteral("net::ERR_CONNECTION_REFUSED"), QStringLiteral("http://x/"));
    view.WKWebView_NavigationFailed(-6, QString(), QString());
    ASSERT_EQ(errors.size(), 2);
    const auto first = errors[0][0].value<ExceptionRef>();
    EXPECT_EQ(first->errorNumber(), -102);
    EXPECT_EQ(first->message(), QStringLiteral("net::ERR_CONNECTION_REFUSED at http://x/"));
    EXPECT_EQ(errors[1][0].value<ExceptionRef>()->message(), QStringLiteral(" at "));
}

// A single sign moves by 0.1 and a double one by 0.5, and the result lands on a tenth: 1.04 "+"
// gives 1.1, not 1.14. The lower bound 0.25 is no tenth itself, so it has to be applied after
// rounding; the other way round, 0.5 with the double minus would end at 0.3. The upper bound 10
// does not pull down a larger start: 12 steps down to 11.9.
TEST(WebViewLogic, ZoomStepsSnapToTenthsWithinTheirBounds)
{
    struct Case { double from; const char* caption; double to; };
    const Case cases[] = {
        {1.0, "+", 1.1}, {1.0, "++", 1.5}, {1.0, "\u2013", 0.9}, {1.0, "\u2013\u2013", 0.5}, {1.0, "100%", 1.0},
        {1.04, "+", 1.1}, {9.8, "++", 10}, {10, "+", 10}, {0.5, "\u2013\u2013", 0.25}, {0.25, "\u2013", 0.25},
        {0.25, "\u2013\u2013", 0.25}, {0.25, "+", 0.4}, {12, "\u2013", 11.9}, {3.7, "100%", 1.0},
    };
    for (const Case& c : cases) {
        const auto to = QVWebView::ZoomStep(QString::fromUtf8(c.caption), c.from);
        ASSERT_TRUE(to.has_value()) << c.caption;
        // Tenths have no exact binary form, so the comparison allows a tiny difference.
        EXPECT_NEAR(*to, c.to, 1e-9) << c.from << " " << c.caption;
    }
    // The minus captions are en dashes; a plain hyphen is not a zoom caption and yields no value,
    // which lets a caller tell zoom items from others.
    for (const char* other : {"-", "--", "Reload", "Copy", ""})
        EXPECT_FALSE(QVWebView::ZoomStep(QString::fromUtf8(other), 1.0).has_value()) << other;
}

// Without a host callback the view appends its items after those already in the menu. With one
// set, the callback takes over and the view adds nothing.
TEST(WebViewLogic, ContextMenuAppendsSixItemsUnlessTheHostBuildsIt)
{
    QVWebView view;
    QMenu base;
    base.addAction(QStringLiteral("Copy"));
    EXPECT_TRUE(view.WKWebView_ConstructContextualMenu(&base, 4, 5));
    QStringList captions;
    for (QAction* a : base.actions())
        captions.append(a->text());
    EXPECT_EQ(captions, (QStringList{"Copy", "Reload", "+", "++", "\u2013", "\u2013\u2013", "100%"}));
    for (QAction* a : base.actions())
        EXPECT_FALSE(a->isSeparator());

    EXPECT_TRUE(view.WKWebView_ConstructContextualMenu(nullptr, 0, 0)) << "no base menu: built on a fresh one";

    int seenX = -1;
    view.ConstructContextualMenu = [&](QMenu*, int x, int) { seenX = x; return true; };
    // The callback leaves the menu alone, so an entry found here could only come from the view.
    QMenu own;
    EXPECT_TRUE(view.WKWebView_ConstructContextualMenu(&own, 9, 1));
    EXPECT_EQ(seenX, 9);
    EXPECT_TRUE(own.isEmpty());

    QAction item(QStringLiteral("+"));
    int offered = 0;
    // The callback counts, then answers false through the comma operator. The handler reports true
    // regardless, and a null item reaches the host too, so a host callback has to cope with null.
    view.ContextualItemSelected = [&](QAction*) { return ++offered, false; };
    EXPECT_TRUE(view.WKWebView_ContextualMenuItemSelected(&item));
    EXPECT_TRUE(view.WKWebView_ContextualMenuItemSelected(nullptr));
    EXPECT_EQ(offered, 2);
}

TEST(WebViewLogic, OnlyTheContextualClickAnswersMouseDown)
{
    QVWebView view;
    const std::pair<Qt::MouseButton, bool> presses[] = {
        {Qt::RightButton, true}, {Qt::LeftButton, false}, {Qt::MiddleButton, false}};
    for (auto [button, contextual] : presses) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), button, button, Qt::NoModifier);
        EXPECT_EQ(view.WKWebView_MouseDown(press), contextual) << int(button);
    }
}

// Logging comes before the choice to show: code -999, a cancelled load, is written as a failure
// like the other error but never reaches the handler.
TEST(WebViewLogic, ViewerErrorLogsEveryErrorAndShowsAllButCancelledLoads)
{
    vtest::LogCapture log;
    QStringList shown;
    // Message and place are joined into one string so that a single comparison checks both.
    const auto handle = [&](const ExceptionRef& e, const QString& where) { shown << e->message() + "|" + where; };
    Viewer_Error(QVWebView::MakeExxception(-102, QStringLiteral("refused at http://x/")), handle);
    Viewer_Error(QVWebView::MakeExxception(-999, QStringLiteral("cancelled at http://y/")), handle);
    EXPECT_EQ(shown, QStringList{"refused at http://x/|MainWindow.Viewer.Error"});
    ASSERT_EQ(log.entries().size(), 2u);
    const QVLog& cancelled = log.entries()[1];
    EXPECT_EQ(cancelled.TextValue, QStringLiteral("RuntimeException -999: cancelled at http://y/"));
    EXPECT_EQ(cancelled.Device, QStringLiteral("Viewer"));
    EXPECT_EQ(cancelled.DeviceID, QStringLiteral("MainWindow.Viewer.Error"));
    EXPECT_EQ(cancelled.Level, QVLog::Failure);
}

// Switches beginning with the remote debugging prefix are dropped together with their values, and
// the others stay. Extra spaces go too, so the third row ends as the bare "--disable-gpu"; if
// nothing is left the result is empty.
TEST(WebViewLogic, EngineFlagsNeverOpenADebuggingPort)
{
    const std::pair<const char*, const char*> cases[] = {
        {"--disable-gpu", "--disable-gpu"},
        {"--remote-debugging-port=9222 --disable-gpu", "--disable-gpu"},
        {"--disable-gpu  --remote-debugging-pipe --remote-debugging-address=0.0.0.0", "--disable-gpu"},
        {"--remote-debugging-port=1", ""},
    };
    for (auto [flags, kept] : cases)
        EXPECT_EQ(WebViewControl::WithoutRemoteDebugging(flags), QByteArray(kept)) << flags;
}
