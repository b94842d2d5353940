#pragma once
// The application object: start-up, the single-instance lock, the last-resort
// exception report, the application-level menu actions, the reaction to a
// finished update check and the application's last steps at closing. Exactly
// one exists; it lives for the whole process.
#include "appbase/AppKeys.h"
#include "app/AppServices.h"
#include "appbase/AppUpdater.h"
#include "appbase/AppVersion.h"

#include "app/AppFonts.h"
#include "app/FontConfigPreload.h"

#include <QApplication>
#include <QHash>
#include <QList>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class SingleInstanceLock;
class TerminationSignal;
namespace Vude {
class UpdateChecker;
}
struct ExceptionReport;
struct FirstFramePictures;

// The font configuration's reader comes ahead of QApplication, so that it
// starts before the application object connects to the display; the list of
// the system's fonts follows on the same thread once QApplication is made,
// then which of the program's fonts the system has, then the stand-ins of the
// menus' font and of the program's standard font, and the thread has ended
// before QApplication goes.
class FontReadingApplication : private FontConfigPreload, public QApplication {
protected:
    FontReadingApplication(int& argc, char** argv);
    ~FontReadingApplication() override { FinishFontReading(); }
    using FontConfigPreload::WaitForFontConfig;
    // Whether the system has a font of AppFonts::Table(): answered on the
    // reader thread where it could be (waiting for that answer, but not for
    // the measurements behind it), else by the font database here.
    AppFonts::IsInstalled InstalledFonts();

private:
    std::future<QStringList> mInstalledFonts;
};

class App : public FontReadingApplication {
    Q_OBJECT
public:
    // Prepares the application (version data, menu handlers) and posts the
    // opening, which runs once the event loop has started.
    App(int& argc, char** argv, AppServices services = AppServices::Defaults());
    ~App() override;

    // The application object; nullptr when the running QApplication is not one.
    static App* Instance();
    static const AppVersionData& Version() { return AppVersionData::current(); }

    // ---- start-up and closing
    void Event_Opening();
    // The application's last steps: releases a pending installation, leaves
    // the single-instance lock and, when Restart is set, starts the relauncher.
    void Event_Closing();
    // Runs Event_Closing once; main() calls it when the event loop has ended.
    void Close();
    // Drops the application's hold of the prepared installation; when that
    // was the last one, the installation script starts.
    void ReleaseUpdateInitiater();
    // The main window's first pictures, read since the application object
    // was made; the first call hands them over, later ones give none.
    std::shared_ptr<FirstFramePictures> TakeFirstFramePictures();

    // ---- exceptions
    // Reports the exception being handled (call inside a catch block): logs
    // it with its stack and shows it after the current event. True when the
    // report was made.
    bool Event_UnhandledException();
    void HandleException(const ExceptionReport& error, const QString& where);
    // Runs fn on the main thread after ms; whatever it throws is reported.
    static void CallLater(int ms, QObject* context, std::function<void()> fn);
    bool notify(QObject* receiver, QEvent* event) override;

    // ---- menu items
    bool AboutMenuitem_Action();
    bool _menuCheckFirmware_Action();
    // Runs the application-level action of a menu item (by its name: 
    // "AboutMenuitem", "menuCheckFirmware"); false when it has none.
    bool HandleMenuItem(const QString& name);
    bool HasMenuHandler(const QString& name) const { return mMenuHandlers.contains(name); }

    // ---- update check
    void HandleAsyncComplete(AppUpdateChecker* checker);
    // Connects the updater's checker to the application's dialogs, flags and
    // exception report.
    void ConfigureUpdater(Vude::UpdateChecker& checker);
    struct UpdateOutcome {
        QString Message;
        int Level;
        bool CheckLibrary;
    };
    // What a check result is logged as, and whether the library check follows.
    static std::optional<UpdateOutcome> OutcomeOf(int result);
    // Logs the outcome of a check and starts the library check of the
    // build's channel on mainWindow where the outcome calls for it.
    static void ReportCheckResult(int result, const AppVersionData& version, AppMainWindow* mainWindow);

    // ---- keys and credentials
    virtual QByteArray UpdaterPW() const { return AppKeys::UpdaterPW(); }
    virtual QByteArray UpdaterRSAKey() const { return AppKeys::UpdaterRSAKey(); }
    virtual QByteArray UpdateruserName() const { return AppKeys::UpdateruserName(); }
    static SecureText AESDecryptKey() { return AppKeys::AESDecryptKey(); }
    static SecureText AESDecryptIV() { return AppKeys::AESDecryptIV(); }
    static QByteArray DBEncrpytionKey() { return AppKeys::DBEncrpytionKey(); }

    // ---- state
    AppUpdateChecker* Updater() const { return mUpdater.get(); }
    std::shared_ptr<AppPendingInstallation> UpdateInitiater;
    bool Restart = false;
    bool InformOnUpdateResult = false;
    AppMainWindow* MainWindow() const { return mMainWindow.get(); }
    bool HoldsSingleInstanceLock() const;
    const AppServices& Services() const { return mServices; }

    // The nine start-up lines: message, origin, location.
    struct LogLine {
        QString Message, Origin, Location;
    };
    // The system's own figures of the lines, which a thread reads while the
    // application object is made.
    struct SystemFacts {
        QString Architecture, OSVersion, CPUBrand;
        int ProcessorCount = 0;
        std::uint64_t AvailableRAM = 0, PhysicalRAM = 0;
        static SystemFacts Read();
    };
    static QList<LogLine> StartupLines(const SystemFacts& system = SystemFacts::Read());
    // Objects alive in the program: the application and every object it or a
    // top-level window owns.
    static qsizetype ObjectCount();

signals:
    // The opening has shown the main window.
    void OpeningFinished();
    // The opening ended early: another copy runs, or a step failed.
    void OpeningAborted();

private:
    void addMenuHandlers();
    void runOpening();
    void removeInstallLeftovers();
    void removeTemporaryLeftovers();
    std::unique_ptr<AppUpdateChecker> makeUpdater();
    void showMessageLater(const QString& text);
    void showPendingMessages();

    AppServices mServices;
    std::unique_ptr<SingleInstanceLock> mMutex;
    std::unique_ptr<TerminationSignal> mTermination;
    std::unique_ptr<AppUpdateChecker> mUpdater;
    std::unique_ptr<AppMainWindow> mMainWindow;
    std::shared_ptr<FirstFramePictures> mFirstFramePictures;
    std::future<SystemFacts> mSystemFacts;
    QHash<QString, std::function<bool()>> mMenuHandlers;
    QStringList mPendingMessages;
    bool mShowingMessage = false;
    std::optional<int> mExitAfterMessages;
    bool mClosed = false;
};
