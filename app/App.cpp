#include "app/App.h"

#include "app/AboutWindow.h"
#include "app/AppFonts.h"
#include "core/AppProperties.h"
#include "core/DataFiles.h"
#include "platform/Clock.h"
#include "app/ExceptionReport.h"
#include "app/QtTranslations.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/log/LogWindowView.h"
#include "ui/mainwindow/MainWindowServices.h"
#include "ui/mainwindow/CommandRouter.h"
#include "app/ThrowTrace.h"
#include "core/ResourcePaths.h"
#include "library/LibraryDatabase.h"
#include "base/ThreadHandOver.h"
#include "core/UserNotice.h"
#include "platform/DetachedProcess.h"
#include "platform/SingleInstanceLock.h"
#include "platform/SystemInformation.h"
#include "platform/TerminationSignal.h"
#include "updater/InstallStaging.h"
#include "updater/UpdateChecker.h"
#include "updater/UpdaterSetup.h"
#include "updater/Vude.h"
#include "updater/VudeUpdateWindow.h"
#include "device/protocol/VorelFirmwareImage.h"
#include "ui/common/AfterFirstExposure.h"
#include "ui/common/ProgramStyle.h"
#include "ui/dialogs/VorelMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {
const QString kUpdaterPrefsFile = QStringLiteral("Vude_Preferences");
// How long after the main window's first paint the log's window is made and
// shown unseen: by then the start's library build and its first requests
// to the service have had the main thread (making the window takes about
// 10 ms of it).
constexpr std::chrono::seconds kLogWindowDelay{1};

void showAboutWindow(const AboutContents& contents)
{
    static QPointer<AboutWindow> window;
    if (!window) {
        window = new AboutWindow(contents);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

// The main window as the parent of the application's questions; null before
// it exists.
QWidget* mainWidget()
{
    const App* app = App::Instance();
    return app ? dynamic_cast<QWidget*>(app->MainWindow()) : nullptr;
}

QString megabytes(std::uint64_t bytes)
{
    return QString::number(SystemInformation::Mebibytes(bytes)) + QStringLiteral(" MB");
}
} // namespace

AppServices AppServices::Defaults()
{
    AppServices s;
    // Every message of the program has the one look of the message windows;
    // the modal ones stand in front of the main window once there is one.
    s.RunModal = [](const QString& title, const QString& message) {
        VorelMessage::RunModal(title, message, mainWidget());
    };
    s.AskModal = [](const QString& title, const QString& message, const QStringList& buttons) {
        return VorelMessage::RunModal(title, message, mainWidget(), buttons);
    };
    s.ShowNotice = [](const QString& title, const QString& message, QWidget* parent) {
        new VorelMessage(title, message, parent, true);
    };
    s.MessageBox = [](const QString& text) { VorelMessage::RunModal(QString(), text, mainWidget()); };
    s.OpenFile = [] { return QFileDialog::getOpenFileName(nullptr); };
    // The relauncher gets none of the program's other descriptors.
    s.StartDetached = [](const QString& program, const QStringList& arguments) {
        return DetachedProcess::Start(program, arguments);
    };
    s.CheckFirmwareFile = [](const QString& path) { return VorelFirmwareImage::checkFile(path); };
    s.ShowAbout = showAboutWindow;
    s.MakeMainWindow = [] {
        MainWindowServices services;
        services.ReportUnhandledException = [] {
            if (App* app = App::Instance(); !app || !app->Event_UnhandledException())
                qCritical("kivVorel: an exception could not be reported");
        };
        services.StackOf = [](const std::exception& error) { return ThrowTrace::StackOf(error); };
        services.SetInformOnUpdateResult = [](bool inform) {
            if (App* app = App::Instance())
                app->InformOnUpdateResult = inform;
        };
        services.UpdateWindowStage = []() -> std::optional<int> {
            const App* app = App::Instance();
            if (!app || !app->Updater() || !Vude::VudeUpdateWindow::IsOpen())
                return std::nullopt;
            return int(Vude::VudeUpdateWindow::Instance()->CurrentStage);
        };
        services.ReleasePreparedUpdate = [] {
            if (App* app = App::Instance())
                app->ReleaseUpdateInitiater();
        };
        services.InformOnUpdateResult = [] {
            const App* app = App::Instance();
            return app && app->InformOnUpdateResult;
        };
        // The library build's update check reaches the application's checker.
        if (App* app = App::Instance())
            if (auto* checker = dynamic_cast<Vude::UpdateChecker*>(app->Updater()))
                services.UpdateCheck = std::make_shared<Vude::CheckerLink>(
                    *checker, Vude::CheckerLink::Keys{[app] { return QString::fromUtf8(app->UpdaterRSAKey()); },
                                                      [app] { return QString::fromUtf8(app->UpdateruserName()); },
                                                      [app] { return QString::fromUtf8(app->UpdaterPW()); },
                                                      [app](bool inform) { app->InformOnUpdateResult = inform; }});
        if (App* app = App::Instance())
            services.PicturesAhead = app->TakeFirstFramePictures();
        return OpenMainWindow(std::move(services));
    };
    s.MakeUpdateChecker = [](const QString& folder, const QString& fileName) {
        return std::make_unique<Vude::UpdateChecker>(folder, fileName);
    };
    s.Time = &Clock::system();
    return s;
}

FontReadingApplication::FontReadingApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    auto installed = std::make_shared<std::packaged_task<QStringList()>>(&AppFonts::InstalledNames);
    mInstalledFonts = installed->get_future();
    ReadFontList({QString(), QStringLiteral("Open Sans")}, [installed] { (*installed)(); });
}

AppFonts::IsInstalled FontReadingApplication::InstalledFonts()
{
    try {
        if (mInstalledFonts.valid()) {
            const QStringList names = mInstalledFonts.get();
            return [names](const AppFonts::Font& font) { return names.contains(font.Name); };
        }
    } catch (...) {
        // Not answered on the reader thread: asked here.
    }
    return AppFonts::SystemHasFont;
}

App::App(int& argc, char** argv, AppServices services)
    : FontReadingApplication(argc, argv), mServices(std::move(services))
{
    const AppServices defaults = AppServices::Defaults();
    const auto fill = [](auto& entry, const auto& fallback) {
        if (!entry)
            entry = fallback;
    };
    fill(mServices.RunModal, defaults.RunModal);
    fill(mServices.AskModal, defaults.AskModal);
    fill(mServices.ShowNotice, defaults.ShowNotice);
    fill(mServices.MessageBox, defaults.MessageBox);
    fill(mServices.OpenFile, defaults.OpenFile);
    fill(mServices.StartDetached, defaults.StartDetached);
    fill(mServices.CheckFirmwareFile, defaults.CheckFirmwareFile);
    fill(mServices.ShowAbout, defaults.ShowAbout);
    fill(mServices.MakeMainWindow, defaults.MakeMainWindow);
    fill(mServices.MakeUpdateChecker, defaults.MakeUpdateChecker);
    fill(mServices.Time, defaults.Time);
    if (mServices.FontsFolder.isEmpty())
        mServices.FontsFolder = ResourcePaths::File(QStringLiteral("fonts"));
    if (mServices.RelauncherPath.isEmpty())
        mServices.RelauncherPath =
            QDir::cleanPath(applicationDirPath() + QStringLiteral("/../libexec/kivVorel/vorelRestarter"));

    // The version data.
    setOrganizationName(QStringLiteral("com.morv"));
    setApplicationName(QStringLiteral("kivVorel"));
    setApplicationVersion(Version().VersionString());
    setDesktopFileName(QStringLiteral("com.morv.kivvorel"));
    // Quitting with the last window starts once the opening is done.
    setQuitOnLastWindowClosed(false);
    setStyle(new ProgramStyle);
    // The main window's first frame waits for its pictures unless they are
    // read while the event loop starts and the opening runs.
    mFirstFramePictures = ReadFirstFramePicturesAhead();
    // The system's figures of the start-up lines (files of the system read
    // and parsed) are read meanwhile as well.
    try {
        mSystemFacts = std::async(std::launch::async, &SystemFacts::Read);
    } catch (const std::system_error&) {
        // Read by the opening itself.
    }

    Vude::SetInstallationHolder(&UpdateInitiater);
    // Failures the program survives (settings or log not written, an unusable
    // data folder) are told as notices within the main window.
    UserNotice::SetPresenter([this](const QString& title, const QString& text) {
        mServices.ShowNotice(title, text, dynamic_cast<QWidget*>(mMainWindow.get()));
    });
    addMenuHandlers();
    // A termination request takes the road of a quit: through the main
    // window's closing steps once there is one.
    mTermination = std::make_unique<TerminationSignal>();
    connect(mTermination.get(), &TerminationSignal::Received, this, [this] {
        if (mMainWindow)
            mMainWindow->Quit(false);
        else
            exit(0);
    });
    // Menu commands that no control or window takes come to the application.
    CommandRouter::SetApplicationHandlers([this](const QString& name) { return HasMenuHandler(name); },
                                          [this](const QString& name) { return HandleMenuItem(name); });
    CommandRouter::SetExceptionReporter([this] {
        if (!Event_UnhandledException())
            qCritical("kivVorel: an exception could not be reported");
    });
    QTimer::singleShot(0, this, &App::runOpening);
}

App::~App()
{
    CommandRouter::SetApplicationHandlers({}, {});
    CommandRouter::SetExceptionReporter({});
    UserNotice::SetPresenter({});
    Vude::SetInstallationHolder(nullptr);
}

std::shared_ptr<FirstFramePictures> App::TakeFirstFramePictures()
{
    return std::exchange(mFirstFramePictures, nullptr);
}

App* App::Instance()
{
    return qobject_cast<App*>(QCoreApplication::instance());
}

void App::addMenuHandlers()
{
    mMenuHandlers.insert(QStringLiteral("AboutMenuitem"), [this] { return AboutMenuitem_Action(); });
    mMenuHandlers.insert(QStringLiteral("menuCheckFirmware"), [this] { return _menuCheckFirmware_Action(); });
}

bool App::HandleMenuItem(const QString& name)
{
    const auto handler = mMenuHandlers.constFind(name);
    return handler != mMenuHandlers.constEnd() && (*handler)();
}

bool App::HoldsSingleInstanceLock() const
{
    return mMutex && mMutex->isHeld();
}

// ---------------------------------------------------------------- start-up

void App::runOpening()
{
    try {
        Event_Opening();
    } catch (...) {
        Event_UnhandledException();
        // Without a main window nothing is left to work with or to quit
        // from: end the run once the report has been shown.
        if (!mMainWindow) {
            mExitAfterMessages = 1;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!mShowingMessage && mPendingMessages.isEmpty())
                        exit(*mExitAfterMessages);
                },
                Qt::QueuedConnection);
        }
        emit OpeningAborted();
    }
}

void App::Event_Opening()
{
    // Every window from here on measures text.
    WaitForFontConfig();
    const QString locale = AppProperties::UserLocale().identifier();

    const QString lockName = QFileInfo(applicationFilePath()).fileName();
    mMutex = std::make_unique<SingleInstanceLock>(lockName);
    switch (mMutex->tryLock()) {
    case SingleInstanceLock::Status::Acquired:
        break;
    case SingleInstanceLock::Status::HeldElsewhere:
        mServices.RunModal(LocalizedStrings::kERR_AppAlreadyRunning(locale), LocalizedStrings::ktxt_appMustQuit(locale));
        mMutex.reset();
        exit(0);
        emit OpeningAborted();
        return;
    case SingleInstanceLock::Status::Failed: {
        const QString error = mMutex->errorString();
        mMutex.reset();
        throw std::runtime_error("The single-instance lock cannot be used: " + error.toStdString());
    }
    }

    // The log and this run's log file. Its window is made, shown and hidden
    // a while after the main window has been painted: nothing of it reaches
    // the screen, and neither the main window nor the library's first views
    // and requests need wait for it.
    LogWindowView::Attach();
    LogWindow::OpenWithoutWindow();

    for (const LogLine& line : StartupLines(mSystemFacts.valid() ? mSystemFacts.get() : SystemFacts::Read()))
        LogWindow::Log(line.Message, line.Origin, line.Location, QVLog::Debug);
    removeInstallLeftovers();
    removeTemporaryLeftovers();

    // Which of the fonts the system has was asked on the font reader's
    // thread as soon as its list was read.
    AppFonts::LoadFonts(mServices.FontsFolder, mServices.MessageBox, InstalledFonts());
    AppFonts::SubstituteMissingScripts();
    AppFonts::SizeStandardFontsInPixels();
    if (!QtTranslations::Install(*this, locale))
        LogWindow::Log(QStringLiteral("No Qt translation for ") + locale, QStringLiteral("App"),
                       QStringLiteral("App.Opening"), QVLog::Debug);

    setQuitOnLastWindowClosed(true);

    mUpdater = makeUpdater();
    if (auto* checker = dynamic_cast<Vude::UpdateChecker*>(mUpdater.get()))
        ConfigureUpdater(*checker);
    connect(mUpdater.get(), &AppUpdateChecker::ExecuteAsyncComplete, this, &App::HandleAsyncComplete);

    mMainWindow = mServices.MakeMainWindow();
    mMainWindow->Show();
    const QWidget* mainWindow = dynamic_cast<QWidget*>(mMainWindow.get());
    AfterFirstExposure::Run(mainWindow ? mainWindow->windowHandle() : nullptr, *mServices.Time, [this] {
        mServices.Time->callLater(kLogWindowDelay, this, [] {
            if (LogWindowView* logWindow = LogWindowView::Instance())
                logWindow->ShowAndHideUnseen();
        });
    });
    emit OpeningFinished();
}

void App::ConfigureUpdater(Vude::UpdateChecker& checker)
{
    Vude::UpdaterHost host;
    host.MainWindow = [this] { return mMainWindow.get(); };
    host.AskModal = [this](const QString& title, const QString& message, const QStringList& buttons) {
        return mServices.AskModal(title, message, buttons);
    };
    host.ShowNotice = [this](const QString& title, const QString& message, QWidget* parent) {
        mServices.ShowNotice(title, message, parent);
    };
    host.MessageBox = [this](const QString& text) { mServices.MessageBox(text); };
    host.InformOnUpdateResult = [this] { return InformOnUpdateResult; };
    host.UserLocale = [] { return AppProperties::UserLocale().identifier(); };
    host.ReportException = [this](const RuntimeException& error) {
        ExceptionReport report;
        report.ClassName = error.className();
        report.Message = error.message();
        report.ErrorNumber = error.errorNumber();
        HandleException(report, QStringLiteral("Vude.UpdateChecker.HandleCurlFinished"));
    };
    Vude::ConfigureUpdater(checker, std::move(host));
}

void App::removeInstallLeftovers()
{
    // An installation cut short leaves its staging folder (the unused new
    // tree, or the old one after the swap) beside the installed tree. Only
    // this copy runs now: it holds the single-instance lock.
    QString root;
    try {
        root = Vude::TrueExecutableFile();
    } catch (const Vude::VudeException&) {
        return; // not run from an installed tree: nothing of ours beside it
    }
    Vude::RemoveInstallLeftovers(root);
}

void App::removeTemporaryLeftovers()
{
    // A run killed while it wrote one of its files leaves the temporary copy
    // beside it. One whose writer still runs (another copy starting while
    // this one holds the lock) is left to it.
    const QStringList names{QLatin1String(AppProperties::kPrefsFileName), kUpdaterPrefsFile,
                            QLatin1String(LibraryDatabase::kLibraryFileName),
                            QFileInfo(LibraryDatabase::DamageMarkerPath()).fileName()};
    for (const DataFiles::Leftover& left : DataFiles::RemoveLeftovers(AppProperties::DataFolder(), names))
        LogWindow::Log(QStringLiteral("Removed the temporary file \"%1\" left by a run that ended while writing it "
                                      "(process %2)")
                           .arg(QDir::toNativeSeparators(left.path))
                           .arg(left.pid),
                       QStringLiteral("app"), QStringLiteral("App.Event_Opening"), QVLog::Info);
}

std::unique_ptr<AppUpdateChecker> App::makeUpdater()
{
    const QString folder = AppProperties::DataFolder();
    try {
        return mServices.MakeUpdateChecker(folder, kUpdaterPrefsFile);
    } catch (const std::exception& error) {
        // A damaged preferences file of the updater must not stop the start:
        // keep it aside for inspection and start with a fresh one.
        const QString path = QDir(folder).filePath(kUpdaterPrefsFile);
        const QString target = DataFiles::SetAside(path);
        if (target.isEmpty())
            throw;
        LogWindow::Log(QStringLiteral("The updater's preferences could not be read (") +
                           QString::fromUtf8(error.what()) + QStringLiteral("); they were kept as \"") +
                           QDir::toNativeSeparators(target) + QStringLiteral("\" and defaults are used."),
                       QStringLiteral("app"), QStringLiteral("App.Event_Opening"), QVLog::Warning);
        return mServices.MakeUpdateChecker(folder, kUpdaterPrefsFile);
    }
}

App::SystemFacts App::SystemFacts::Read()
{
    SystemFacts facts;
    facts.Architecture = SystemInformation::Architecture();
    facts.OSVersion = SystemInformation::OSVersionString();
    facts.ProcessorCount = SystemInformation::ProcessorCount();
    facts.CPUBrand = SystemInformation::CPUBrandString();
    facts.AvailableRAM = SystemInformation::AvailableRAM();
    facts.PhysicalRAM = SystemInformation::PhysicalRAM();
    return facts;
}

QList<App::LogLine> App::StartupLines(const SystemFacts& system)
{
    return {
        {QStringLiteral("App Start"), QStringLiteral("app"), Version().VersionString()},
        {system.Architecture, QStringLiteral("System"), QStringLiteral("Architecture")},
        {system.OSVersion, QStringLiteral("System"), QStringLiteral("OS")},
        {QString::number(system.ProcessorCount) + QStringLiteral(" cores"), QStringLiteral("System"),
         QStringLiteral("CPUs")},
        {system.CPUBrand, QStringLiteral("System"), QStringLiteral("CPU manufacturer")},
        {megabytes(system.AvailableRAM), QStringLiteral("System"), QStringLiteral("Available RAM")},
        {megabytes(system.PhysicalRAM), QStringLiteral("System"), QStringLiteral("Physical RAM")},
        {megabytes(SystemInformation::ProcessMemoryInUse()), QStringLiteral("App"), QStringLiteral("Used RAM")},
        {QString::number(ObjectCount()), QStringLiteral("App"), QStringLiteral("Objects")},
    };
}

qsizetype App::ObjectCount()
{
    QSet<const QObject*> seen;
    const std::function<void(const QObject*)> walk = [&](const QObject* object) {
        if (!object || seen.contains(object))
            return;
        seen.insert(object);
        for (const QObject* child : object->children())
            walk(child);
    };
    walk(QCoreApplication::instance());
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (const QWidget* widget : QApplication::topLevelWidgets())
            walk(widget);
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (const QWindow* window : QGuiApplication::topLevelWindows())
            walk(window);
    }
    return seen.size();
}

// ---------------------------------------------------------------- closing

void App::Close()
{
    if (mClosed)
        return;
    mClosed = true;
    // A copy that quit before its log was started leaves no log file behind.
    if (!LogWindow::LogFile().isEmpty())
        LogWindow::Close();
    try {
        Event_Closing();
    } catch (...) {
        const ExceptionReport report = ExceptionReport::FromCurrentException();
        qCritical("kivVorel: closing failed: %s", qUtf8Printable(report.Message));
    }
}

void App::ReleaseUpdateInitiater()
{
    std::shared_ptr<AppPendingInstallation> pending = std::move(UpdateInitiater);
    UpdateInitiater.reset();
    if (pending && pending.use_count() == 1)
        pending->RunScript();
}

void App::Event_Closing()
{
    try {
        ReleaseUpdateInitiater();
        if (mMutex)
            mMutex->unlock();
    } catch (...) {
        // Dropped: the lock is freed with the process anyway.
    }

    if (!Restart)
        return;
    const QString relauncher = mServices.RelauncherPath;
    if (relauncher.isEmpty() || !QFileInfo(relauncher).isFile())
        return;
    if (!mServices.StartDetached(relauncher, QStringList()))
        throw std::runtime_error("The relauncher could not be started: " + relauncher.toStdString());

    // Give the relauncher a moment (ten ticks of a sixtieth of a second).
    Clock& clock = *mServices.Time;
    const auto until = clock.now() + std::chrono::microseconds(1000000 * 10 / 60);
    while (clock.now() < until)
        clock.sleepFor(std::chrono::milliseconds(1));
}

// ---------------------------------------------------------------- exceptions

bool App::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!Event_UnhandledException())
            qCritical("kivVorel: an exception could not be reported");
        return false;
    }
}

void App::CallLater(int ms, QObject* context, std::function<void()> fn)
{
    QTimer::singleShot(ms, context, [fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            App* app = Instance();
            if (!app || !app->Event_UnhandledException())
                qCritical("kivVorel: an exception could not be reported");
        }
    });
}

bool App::Event_UnhandledException()
{
    try {
        const ExceptionReport report = ExceptionReport::FromCurrentException();
        HandleException(report, QStringLiteral("App.UnhandledException"));
        LogWindow::Log(report.Stack.join(QLatin1Char('\n')), QStringLiteral("app"), QStringLiteral("ExceptionHandler"),
                       QVLog::Failure);
        return true;
    } catch (...) {
        return false;
    }
}

void App::HandleException(const ExceptionReport& error, const QString& where)
{
    try {
        LogWindow::Log(error.Message, error.ClassName, QString::number(error.ErrorNumber), QVLog::Failure);
        showMessageLater(FillExceptionTitle(LocalizedStrings::ktit_exception(QString()), error, where));
    } catch (...) {
    }
}

void App::showMessageLater(const QString& text)
{
    // Never from inside the event that failed (it may be a paint), and never
    // from another thread: the box opens on the main thread once the current
    // event has been handled, one box at a time.
    RunOnThreadOf(this, [this, text] {
        mPendingMessages << text;
        showPendingMessages();
    });
}

void App::showPendingMessages()
{
    if (mShowingMessage)
        return;
    mShowingMessage = true;
    while (!mPendingMessages.isEmpty()) {
        const QString text = mPendingMessages.takeFirst();
        try {
            mServices.MessageBox(text);
        } catch (...) {
        }
    }
    mShowingMessage = false;
    if (mExitAfterMessages)
        exit(*mExitAfterMessages);
}

// ---------------------------------------------------------------- menu items

bool App::AboutMenuitem_Action()
{
    mServices.ShowAbout(AboutContents::Build(Version(), AboutSettings::current(), windowIcon()));
    return true;
}

bool App::_menuCheckFirmware_Action()
{
    const QString path = mServices.OpenFile();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    const bool wellFormed = mServices.CheckFirmwareFile(path);
    mServices.MessageBox(QStringLiteral("Firmware check: ") + (wellFormed ? QStringLiteral("True") : QStringLiteral("False")));
    return true;
}

// ---------------------------------------------------------------- update check

std::optional<App::UpdateOutcome> App::OutcomeOf(int result)
{
    switch (result) {
    case AppUpdateChecker::NoUpdate:
        return UpdateOutcome{QStringLiteral("No update available."), QVLog::Info, true};
    case AppUpdateChecker::OnlyIgnoredUpdates:
        return UpdateOutcome{QStringLiteral("Ignored update available."), QVLog::Info, true};
    case AppUpdateChecker::UpdateAvailable:
        return UpdateOutcome{QStringLiteral("Update available"), QVLog::Info, false};
    case AppUpdateChecker::RequiredUpdateAvailable:
        return UpdateOutcome{QStringLiteral("Required update available."), QVLog::Info, false};
    case AppUpdateChecker::Redirected:
        return UpdateOutcome{QStringLiteral("Page redirected."), QVLog::Info, true};
    case AppUpdateChecker::NotFound:
        return UpdateOutcome{QStringLiteral("Page not found."), QVLog::Warning, true};
    case AppUpdateChecker::Error:
        return UpdateOutcome{QStringLiteral("Updater error."), QVLog::Warning, false};
    case AppUpdateChecker::NoWritePermission:
        // The library check does not depend on whether this copy can update
        // itself.
        return UpdateOutcome{QStringLiteral("No write permission for Updater usage."), QVLog::Warning, true};
    case AppUpdateChecker::UnsupportedSystem:
        return UpdateOutcome{QStringLiteral("Unsupported OS"), QVLog::Warning, true};
    case AppUpdateChecker::UpdateWindowOpen:
        return UpdateOutcome{QStringLiteral("Update running"), QVLog::Info, false};
    default:
        return std::nullopt;
    }
}

void App::HandleAsyncComplete(AppUpdateChecker* checker)
{
    if (checker)
        ReportCheckResult(checker->Result(), Version(), mMainWindow.get());
}

void App::ReportCheckResult(int result, const AppVersionData& version, AppMainWindow* mainWindow)
{
    const QString channel = version.LibraryChannel();
    const std::optional<UpdateOutcome> outcome = OutcomeOf(result);
    if (!outcome)
        return;
    LogWindow::Log(outcome->Message, QStringLiteral("vude"), QStringLiteral("vude"), QVLog::LogLevel(outcome->Level));
    if (outcome->CheckLibrary && mainWindow)
        mainWindow->CheckProgramLibs(channel);
}
