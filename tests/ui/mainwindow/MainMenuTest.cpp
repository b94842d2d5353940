// The menu bar, the routing of its commands and the main window's menu
// commands.
#include "MainWindowTestSupport.h"

#include "core/AppProperties.h"
#include "ui/mainwindow/CommandRouter.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainMenuBar.h"
#include "QtPrinters.h"
#include "ui/controls/VorelCheckbox.h"
#include "ui/windows/VorelFeedbackWin.h"
#include "ui/windows/VorelPrefsWindow.h"
#include "platform/WindowRegistry.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

using vtest::MainWindowFixture;

// One expected menu entry. A caption of "-" marks a separator, and an empty shortcut means the
// entry must have none.
struct Item {
    const char* name;
    const char* caption;
    const char* shortcut;
};

// The order matters: row i is compared with AllItems()[i], and a menu's own entry comes before the
// items inside it. These are the captions the bar is built with, before localisation. The last six
// rows are the administration menu.
const Item kBar[] = {
    {"FileMenu", "&File", ""},
    {"menuPrefsItem", "Preferences", "Ctrl+,"},
    {"menuCheckFirmware", "Check Firmware", "Ctrl+Shift+F"},
    {"UntitledSeparator0", "-", ""},
    {"menuFileSendLog", "Send Log …", "Ctrl+Shift+S"},
    {"menuShowLog", "Show Log Folder", "Ctrl+Shift+L"},
    {"UntitledSeparator1", "-", ""},
    {"AboutMenuitem", "Untitled", ""},
    {"menuFileShowDisclaimer", "Disclaimer", "Ctrl+Shift+D"},
    {"UntitledSeparator", "-", ""},
    {"FileQuit", "&Quit", "Ctrl+Q"},
    {"EditMenu", "&Edit", ""},
    {"EditUndo", "&Undo", "Ctrl+Z"},
    {"EditSeparator1", "-", ""},
    {"EditCut", "Cu&t", "Ctrl+X"},
    {"EditCopy", "&Copy", "Ctrl+C"},
    {"EditPaste", "&Paste", "Ctrl+V"},
    {"EditClear", "&Delete", ""},
    {"EditSeparator2", "-", ""},
    {"EditSelectAll", "Select &All", "Ctrl+A"},
    {"WindowMenu", "Window", ""},
    {"menuAdmin", "Admin", ""},
    {"menuDecryptDB", "Decrypt Database", ""},
    {"menuEncrypt", "Encrypt Database", ""},
    {"menuInstallFirmware", "Install Firmware", ""},
    {"menuAdminLoadDB", "Enforce Database Fetch", ""},
    {"AdminTest", "Test Function", ""},
};

TEST(MainMenuBar, BuildsTheMenusAndItemsInOrderWithCaptionsAndShortcuts)
{
    MainMenuBar developer(true);
    const QList<QAction*> items = developer.AllItems();
    // Stops the test on a mismatch, because the loop indexes both the list and kBar up to 27. A
    // new menu item needs a row in kBar at its place and a new count here, and in the release
    // count below if that build has it.
    ASSERT_EQ(items.size(), 27);
    for (int i = 0; i < 27; ++i) {
        const Item& want = kBar[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(items[i]->objectName(), want.name);
        if (QLatin1String(want.caption) == QLatin1String("-")) {
            EXPECT_TRUE(items[i]->isSeparator());
            EXPECT_EQ(items[i]->text(), QString()) << "a separator's text is drawn as a heading";
            continue;
        }
        // The captions are read as UTF-8 because "Send Log …" holds a character outside ASCII.
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(want.caption));
        // The portable form is the same on every platform and in every language, so "Ctrl+," can
        // be compared as plain text.
        EXPECT_EQ(items[i]->shortcut().toString(QKeySequence::PortableText), want.shortcut);
        EXPECT_TRUE(items[i]->isVisible());
    }
    // The lookup by name ignores letter case: items[1] was built as "menuPrefsItem".
    EXPECT_EQ(developer.Item("menuprefsitem"), items[1]);

    // A release build's bar has no administration menu at all.
    MainMenuBar release(false);
    // The 27 entries less the six of the administration menu.
    EXPECT_EQ(release.AllItems().size(), 21);
    for (const char* name : {"menuAdmin", "menuDecryptDB", "menuEncrypt", "menuInstallFirmware", "menuAdminLoadDB",
                             "AdminTest"})
        EXPECT_EQ(release.Item(name), nullptr) << name;
}

TEST(MainMenuBar, OneBarUntilItsWindowGoes)
{
    MainMenuBar* bar = MainMenuBar::instance();
    EXPECT_EQ(MainMenuBar::instance(), bar);
    delete bar;
    // Deleting the bar must make instance() forget it, or this call would hand out a dangling
    // pointer. The new bar is not compared with the old address, since the allocator may reuse it.
    EXPECT_NE(MainMenuBar::instance(), nullptr);
    // The second bar is deleted as well, so that none is left over for the tests that follow.
    delete MainMenuBar::instance();
}

class MainMenuTest : public ::testing::Test, public MainWindowFixture {};

TEST_F(MainMenuTest, ThisBuildHasTheAdministrationMenuOnlyWhenAskedFor)
{
    MainWindow& w = open();
    // Compared with the build's constant instead of a fixed answer, so the test holds with and
    // without the administration menu.
    EXPECT_EQ(w.MenuItem("menuEncrypt") != nullptr, MainMenuBar::kHasAdminMenu);
    EXPECT_EQ(CommandRouter::HasHandler("menuEncrypt"), MainMenuBar::kHasAdminMenu);
    EXPECT_EQ(CommandRouter::HasHandler("menuDecryptDB"), MainMenuBar::kHasAdminMenu);
    EXPECT_EQ(w.menuBar(), w.Controls().Menus);
}

TEST_F(MainMenuTest, CommandsGoToTheFocusedControlThenTheFrontWindowThenTheApplication)
{
    MainWindow& w = open();
    QStringList app;
    // The first function answers whether the application takes a command, the second runs it and
    // records its name. The second holds a reference to the local list, so the handlers are taken
    // out again at the end of the test.
    CommandRouter::SetApplicationHandlers(
        [](const QString& name) { return name == "AboutMenuitem" || name == "menuCheckFirmware"; },
        [&app](const QString& name) {
            app << name;
            return true;
        });

    // The main window in front takes its own commands, in any letter case.
    ASSERT_EQ(QApplication::activeWindow(), &w);
    EXPECT_TRUE(CommandRouter::Dispatch("MENUFILESHOWDISCLAIMER"));
    EXPECT_EQ(messages.size(), 2); // the opening's and this one
    // The application's handlers accept this name too, so the list staying empty shows that the
    // window in front is asked before the application.
    EXPECT_TRUE(CommandRouter::Dispatch("menuCheckFirmware"));
    EXPECT_TRUE(app.isEmpty());
    // It has no About handler: that goes to the application.
    EXPECT_TRUE(CommandRouter::Dispatch("AboutMenuitem"));
    EXPECT_EQ(app, QStringList{"AboutMenuitem"});

    // A focused control with its own handler comes first.
    QLineEdit* field = new QLineEdit(w.Controls().Content);
    // A child added to a window already on screen stays hidden until shown, and a hidden widget
    // cannot take the focus.
    field->show();
    field->setFocus();
    int fieldCalls = 0;
    // Counts the call and returns true, which reports the command as handled.
    CommandRouter::Register(field, "menuShowLog", [&] { return ++fieldCalls > 0; });
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_TRUE(CommandRouter::Dispatch("menuShowLog"));
    EXPECT_EQ(fieldCalls, 1);
    // A text field takes the editing commands.
    field->setText("abc");
    // The order matters: EditClear removes only the selection, so "abc" has to be selected before
    // it can become empty.
    EXPECT_TRUE(CommandRouter::Dispatch("EditSelectAll"));
    EXPECT_TRUE(CommandRouter::Dispatch("EditClear"));
    EXPECT_EQ(field->text(), "");
    delete field;

    // Another window in front: the main window's commands have no handler and
    // their items are disabled; the application's still work.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    EXPECT_FALSE(CommandRouter::HasHandler("menuFileShowDisclaimer"));
    QMenu* file = w.MenuItem("FileMenu")->menu();
    // Emitted by hand in place of opening the menu; the items' enabled states are checked after
    // this signal.
    emit file->aboutToShow();
    EXPECT_FALSE(w.MenuItem("menuFileShowDisclaimer")->isEnabled());
    EXPECT_TRUE(w.MenuItem("menuCheckFirmware")->isEnabled());
    EXPECT_TRUE(w.MenuItem("AboutMenuitem")->isEnabled());
    // FileQuit stays enabled although the application's function above does not accept its name.
    EXPECT_TRUE(w.MenuItem("FileQuit")->isEnabled());
    // The same command went to the main window earlier; with another window in front it reaches
    // the application and becomes the list's second entry.
    w.MenuItem("menuCheckFirmware")->trigger();
    EXPECT_EQ(app, QStringList({"AboutMenuitem", "menuCheckFirmware"}));

    QApplication::setActiveWindow(&w);
    emit file->aboutToShow();
    EXPECT_TRUE(w.MenuItem("menuFileShowDisclaimer")->isEnabled());
    // Without this the stored function would keep a reference to a list that ends with this test.
    CommandRouter::SetApplicationHandlers({}, {});
}

TEST_F(MainMenuTest, PreferencesAndFeedbackItemsOpenTheirWindowsOverTheMainWindow)
{
    MainWindow& w = open();
    // Only the window's centre has to lie inside the main window's frame, so a window larger than
    // the main one can still pass. A null or hidden window fails.
    const auto within = [&w](const QWidget* window) {
        return window && window->isVisible() && w.frameGeometry().contains(window->geometry().center());
    };

    // One preferences window, shown again by every choice; its offline
    // switch is the main window's.
    w.MenuItem("menuPrefsItem")->trigger();
    // A QPointer turns null when its window is destroyed, which the checks after close() rely on.
    QPointer<VorelPrefsWindow> prefs = VorelPrefsWindow::Existing();
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(within(prefs));
    prefs->hide();
    w.MenuItem("menuPrefsItem")->trigger();
    EXPECT_EQ(VorelPrefsWindow::Existing(), prefs.data());
    EXPECT_TRUE(within(prefs));
    EXPECT_FALSE(prefs->OfflineModeSwitch()->Value());
    // Set in the preferences window and read back from the main window's service, which shows that
    // both work on one setting.
    prefs->OfflineModeSwitch()->SetValue(true);
    EXPECT_TRUE(w.Service()->OfflineMode());

    // Each Send Feedback choice opens a further feedback window.
    w.MenuItem("menuFileSendLog")->trigger();
    QPointer<VorelFeedbackWin> first = WindowRegistry::FindLast<VorelFeedbackWin>();
    w.MenuItem("menuFileSendLog")->trigger();
    // Leaving out the first window makes the search independent of registration order. If the
    // second choice had reused the first window, this would be null.
    QPointer<VorelFeedbackWin> second = WindowRegistry::FindLast<VorelFeedbackWin>(
        [&first](VorelFeedbackWin* window) { return window != first; });
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(within(first));
    EXPECT_TRUE(within(second));

    // They hold the main window's parts and go with it.
    close();
    // Null here means destroyed; a window merely hidden would still be found.
    EXPECT_FALSE(prefs);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
}

TEST_F(MainMenuTest, MenusAreLocalisedOnceWithTheFirstCompletedResize)
{
    AppProperties::SetUserLocale("en_US");
    MainWindow& w = open();
    setContentSize(900, 700);
    // The new size alone changes nothing: the caption is still the built one until finishResize().
    EXPECT_EQ(w.MenuItem("AboutMenuitem")->text(), "Untitled");
    finishResize();

    // The caption ends with the running program's file name, so it is worked out here. Only the
    // last suffix is cut: "a.b.exe" gives "a.b".
    const QString quit = "&Quit " + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // Rows such as "C&ut" (built as "Cu&t") and "Send Feedback" (built as "Send Log …") prove the
    // change; others, such as "&Undo", read the same before and after.
    const struct {
        const char* name;
        QString caption;
    } localized[] = {
        {"EditMenu", "&Edit"},
        {"EditUndo", "&Undo"},
        {"EditCut", "C&ut"},
        {"EditCopy", "&Copy"},
        {"EditPaste", "&Paste"},
        {"EditClear", "Delete"},
        {"EditSelectAll", "Select &All"},
        {"FileMenu", "&File"},
        {"menuCheckFirmware", "Check for new firmware"},
        {"menuShowLog", "Show Log Folder"},
        {"menuFileSendLog", "Send Feedback"},
        {"menuPrefsItem", "Preferences"},
        {"AboutMenuitem", "About kiv vorel"},
        {"FileQuit", quit},
        {"menuFileShowDisclaimer", "Disclaimer"},
        {"WindowMenu", "Window"},
    };
    for (const auto& l : localized)
        EXPECT_EQ(w.MenuItem(l.name)->text(), l.caption) << l.name;
    // Null in a build without the administration menu. Where it exists, it was built visible and
    // must be hidden by now.
    if (QAction* admin = w.MenuItem("menuAdmin")) {
        EXPECT_FALSE(admin->isVisible());
    }

    // Later resizes leave the captions alone, whatever the language now is.
    w.MenuItem("EditMenu")->setText("marked");
    AppProperties::SetUserLocale("de_DE");
    setContentSize(1000, 700);
    finishResize();
    EXPECT_EQ(w.MenuItem("EditMenu")->text(), "marked");
}

TEST_F(MainMenuTest, ShowLogFolderOpensTheFolderOrReportsAMissingOne)
{
    MainWindow& w = open();
    // No log file in this run: nothing happens, the command counts as handled.
    LogWindow::Reset();
    EXPECT_TRUE(w._menuShowLog_Action());
    EXPECT_TRUE(opened.isEmpty());

    // With the capture removed, the line goes to a real log file, whose folder the command is then
    // expected to open.
    LogWindow::SetCapture(nullptr);
    LogWindow::Log("a line", "test", "test", QVLog::Info);
    LogWindow::Flush();
    const QString file = LogWindow::LogFile();
    ASSERT_FALSE(file.isEmpty());
    const QString folder = QFileInfo(file).absolutePath();
    EXPECT_TRUE(w._menuShowLog_Action());
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    // Logging stops before the folder is removed, since an open file can block the removal on some
    // platforms, such as Windows.
    LogWindow::StopLogging();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    vtest::LogCapture missing;
    EXPECT_TRUE(w._menuShowLog_Action());
    // Still the one folder opened earlier: the missing one is logged as a failure, yet the command
    // counts as handled.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(missing.count("An exception of type IOException with errorcode -800 has occured at "
                            "MainWindow.menuShowLog.\nLog folder does not exists",
                            QVLog::Failure),
              1);
    LogWindow::Reset();
}

} // namespace
