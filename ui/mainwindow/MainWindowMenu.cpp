// The main window's side of the menus: handler registration, the one pass
// that puts the captions into the user's language, the Disclaimer,
// Preferences and Show Log Folder commands, and what the small windows
// (preferences, device information, feedback) are given of the window.
#include "ui/mainwindow/MainWindow.h"

#include "library/LibraryDatabase.h"
#include "ui/mainwindow/device/DeviceConnection.h"
#include "ui/mainwindow/service/ServiceEvents.h"

#include "core/AppProperties.h"
#include "ui/mainwindow/CommandRouter.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainMenuBar.h"
#include "ui/windows/SmallWindowHost.h"
#include "ui/windows/VorelFeedbackWin.h"
#include "ui/windows/VorelPopover.h"
#include "ui/windows/VorelPrefsWindow.h"
#include "platform/WindowRegistry.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

// Connects menu item names to the code that runs them, gives the items their localized captions
// once, and supplies small windows with access to the main window. AddMenuHandlers registers each
// command with CommandRouter, bound either to a method of the window or to its device, service or
// library object. LocalizeMenu finds the items by name and sets their texts. The preferences and
// feedback commands pass on a SmallWindowHost, whose callbacks lead back into this window;
// closeSmallWindows removes those windows again.
void MainWindow::AddMenuHandlers(QObject* target)
{
    // qobject_cast gives null both for a null target and for an object of another class, so either
    // one throws before a command is registered.
    auto* window = qobject_cast<MainWindow*>(target);
    if (!window)
        throw TypeMismatchException(QStringLiteral("The menu handlers need the main window"), -1);
    // The registered lambdas run after this method has returned, so window and handler are
    // captured by value; references to these locals would dangle.
    const auto add = [window](const char* name, bool (MainWindow::*handler)()) {
        CommandRouter::Register(window, QString::fromLatin1(name), [window, handler] { return (window->*handler)(); });
    };
    // The commands of the roads go to their objects.
    const auto road = [window](const char* name, std::function<bool()> handler) {
        CommandRouter::Register(window, QString::fromLatin1(name), std::move(handler));
    };
    // The device, service and library pointers are read now and kept in the lambdas. These objects
    // must exist before the handlers are registered, and replacing one later would not reach the
    // commands.
    DeviceConnection* device = window->mDevice;
    if (MainMenuBar::kHasAdminMenu) {
        road("AdminTest", [device] { return device->AdminTest_Action(); });
        road("menuAdminLoadDB", [events = window->mServiceEvents] { return events->_menuAdminLoadDB_Action(); });
    }
    road("menuCheckFirmware", [device] { return device->_menuCheckFirmware_Action(); });
    if (MainMenuBar::kHasAdminMenu) {
        road("menuDecryptDB", [library = window->mLibrary] { return library->_menuDecryptDB_Action(); });
        road("menuEncrypt", [library = window->mLibrary] { return library->_menuEncrypt_Action(); });
    }
    add("menuFileSendLog", &MainWindow::_menuFileSendLog_Action);
    add("menuFileShowDisclaimer", &MainWindow::_menuFileShowDisclaimer_Action);
    if (MainMenuBar::kHasAdminMenu)
        road("menuInstallFirmware", [device] { return device->_menuInstallFirmware_Action(); });
    add("menuprefsItem", &MainWindow::_menuprefsItem_Action);
    add("menuShowLog", &MainWindow::_menuShowLog_Action);
}

void MainWindow::LocalizeMenu()
{
    // The flag is set only at the very end, so a run that throws halfway is repeated in full by
    // the next call, while a finished one is not.
    if (sMenusLocalized)
        return;
    const QString locale = AppProperties::UserLocale().identifier();
    // An unknown name throws instead of being passed over, so renaming a menu item without
    // changing the list below shows up at the first run.
    const auto caption = [this](const char* name, const QString& text) {
        QAction* item = MenuItem(QString::fromLatin1(name));
        if (!item)
            throw NilObjectException(QStringLiteral("The menu bar has no item ") + QString::fromLatin1(name), -1);
        item->setText(text);
    };
    // completeBaseName drops only the last suffix: a path ending in tool.exe gives "tool", and one
    // ending in tool.2.exe gives "tool.2".
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    caption("EditMenu", LocalizedStrings::kcap_EditMenu(locale));
    caption("EditUndo", LocalizedStrings::kcap_EditUndo(locale));
    caption("EditCut", LocalizedStrings::kcap_EditCut(locale));
    caption("EditCopy", LocalizedStrings::kcap_EditCopy(locale));
    caption("EditPaste", LocalizedStrings::kcap_EditPaste(locale));
    caption("EditClear", LocalizedStrings::kcap_EditDelete(locale));
    caption("EditSelectAll", LocalizedStrings::kcap_EditSelectAll(locale));
    caption("FileMenu", LocalizedStrings::kcap_FileMenu(locale));
    caption("menuCheckFirmware", LocalizedStrings::kcap_CheckFirmware(locale));
    caption("menuShowLog", LocalizedStrings::kcap_ShowLogFolder(locale));
    caption("menuFileSendLog", LocalizedStrings::kcap_sendfeedback(locale));
    caption("menuPrefsItem", LocalizedStrings::kcap_preferences(locale));
    caption("AboutMenuitem", LocalizedStrings::FillFirst(LocalizedStrings::kcap_about(locale), QStringLiteral("%d"),
                                                         QStringLiteral("kiv vorel")));
    caption("FileQuit",
            LocalizedStrings::FillFirst(LocalizedStrings::kcap_FileQuit(locale), QStringLiteral("%d"), executable));
    caption("menuFileShowDisclaimer", LocalizedStrings::kcap_Disclaimer(locale));
    caption("WindowMenu", LocalizedStrings::kcap_Window(locale));
    // Looked up directly and not through caption, because this item may be absent and that must
    // not throw. Hiding it does not unregister the admin commands.
    if (QAction* admin = MenuItem(QStringLiteral("menuAdmin")))
        admin->setVisible(false);
    sMenusLocalized = true;
}

bool MainWindow::_menuFileShowDisclaimer_Action()
{
    const QString locale = AppProperties::UserLocale().identifier();
    showLastingMessage(LocalizedStrings::kcap_Disclaimer(locale), LocalizedStrings::ktxt_Disclaimer(locale));
    return true;
}

bool MainWindow::_menuprefsItem_Action()
{
    VorelPrefsWindow::ShowShared(smallWindowHost());
    return true;
}

// Builds a new host for each call. Its callbacks capture this, so a window holding one must not
// use it after the main window is gone.
SmallWindowHost MainWindow::smallWindowHost()
{
    SmallWindowHost host;
    host.MainWindow = this;
    host.Vorel = mVorel;
    host.QuentaAPI = mQuentaAPI;
    // The web-service events go before the small windows are closed: a
    // window's last calls find them gone.
    host.SendReportWithLog = [this](const QString& path, OrderedJson report) {
        // mServiceEvents is read when the callback runs, not when the host is built. Once it is
        // null, the report is dropped here, and OfflineMode below answers false.
        if (mServiceEvents)
            mServiceEvents->SendReportWithLog(path, std::move(report));
    };
    host.OfflineMode = [this] { return mServiceEvents && mServiceEvents->OfflineMode(); };
    host.SetOfflineMode = [this](bool offline) {
        if (mServiceEvents)
            mServiceEvents->SetOfflineMode(offline);
    };
    host.RefreshLibrary = [this] { RefreshLibrary(); };
    host.ShowMessage = mServices.ShowMessage;
    return host;
}

bool MainWindow::_menuFileSendLog_Action()
{
    VorelFeedbackWin::Open(smallWindowHost());
    return true;
}

// The registry lists plain QObjects, so the casts pick out the three kinds of small window and
// leave other windows alone. A direct delete runs their destructors before this method returns;
// with deleteLater they could outlive the main window their callbacks point to.
void MainWindow::closeSmallWindows()
{
    for (QObject* window : WindowRegistry::Windows())
        if (qobject_cast<VorelPrefsWindow*>(window) || qobject_cast<VorelPopover*>(window)
            || qobject_cast<VorelFeedbackWin*>(window))
            delete window;
}

bool MainWindow::_menuShowLog_Action()
{
    const QString where = QStringLiteral("MainWindow.menuShowLog");
    try {
        const QString logFile = LogWindow::LogFile();
        // Without a log file there is no folder to show; the command still counts as handled.
        if (logFile.isEmpty())
            return true;
        // absolutePath gives the directory that holds the file: /tmp/logs/a.log leads to
        // /tmp/logs.
        const QFileInfo folder(QFileInfo(logFile).absolutePath());
        if (folder.isDir()) {
            mServices.OpenUrl(QUrl::fromLocalFile(folder.absoluteFilePath()));
            return true;
        }
        // A folder that does not exist is reported and still returns true; false is left for an
        // exception caught below.
        HandleException(IOException(QStringLiteral("Log folder does not exists"), -800), where);
        return true;
    } catch (const std::exception& error) {
        HandleException(error, where);
        return false;
    }
}
