// The real application object in a process of its own, for tests that need
// the event loop, the single-instance lock between processes or the closing.
// Windows that would wait for a person are replaced by lines on stdout:
//   RunModal<TAB>title<TAB>message      MessageBox<TAB>text
//   StartDetached<TAB>program<TAB>args  Opened<TAB>log file   Aborted
//   About<TAB>application version<TAB>version
//   Notice<TAB>title<TAB>message<TAB>over the main window (yes/no)
//   Window<TAB>Show|Hide|Exposed<TAB>class of the top-level widget
// Commands arrive on stdin, one per line: throw-timer, throw-thread (from an
// event of another thread), use-keys, restart,
// pending, pending-fail, open-file <path> (the open-file dialog's next
// answer; none: cancelled), menu <item name>, app-menu <item name>, style (the
// application style's class), ping, quit.
// After closing: Closed<TAB>lock held<TAB>ms waited.
#include "app/AboutWindow.h"
#include "app/App.h"
#include "platform/Clock.h"
#include "core/LogWindow.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QFileInfo>
#include <QSet>
#include <QWidget>
#include <QWindow>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

class HostFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace {
void say(const QStringList& fields)
{
    QString line = fields.join(QLatin1Char('\t'));
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

class HostInstallation : public AppPendingInstallation {
public:
    explicit HostInstallation(bool fail) : mFail(fail) {}
    void RunScript() override
    {
        say({QStringLiteral("RunScript")});
        if (mFail)
            throw HostFailure("installation failed");
    }

private:
    bool mFail;
};

ManualClock gClock;
QString gOpenFileAnswer;

// Tells the shows and hides of the top-level widgets, and their windows'
// exposures (the first one of each window).
class WindowReporter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Expose)
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow() && type != QEvent::Expose)
            say({QStringLiteral("Window"), type == QEvent::Show ? QStringLiteral("Show") : QStringLiteral("Hide"),
                 QString::fromLatin1(widget->metaObject()->className())});
        if (auto* window = qobject_cast<QWindow*>(watched); window && type == QEvent::Expose && window->isExposed()
                                                              && !mExposed.contains(window)) {
            mExposed.insert(window);
            const QWidget* widget = QWidget::find(window->winId());
            say({QStringLiteral("Window"), QStringLiteral("Exposed"),
                 widget ? QString::fromLatin1(widget->metaObject()->className()) : QStringLiteral("?")});
        }
        return false;
    }

private:
    QSet<const QWindow*> mExposed;
};
} // namespace

// Named and exported so the logged stack can be checked for it.
[[gnu::noinline]] void HostTimerHandler()
{
    throw HostFailure("thrown from a timer");
}

int main(int argc, char** argv)
{
    AppServices services;
    services.RunModal = [](const QString& title, const QString& message) {
        say({QStringLiteral("RunModal"), title, message});
    };
    services.MessageBox = [](const QString& text) { say({QStringLiteral("MessageBox"), text}); };
    services.ShowNotice = [](const QString& title, const QString& message, QWidget* parent) {
        say({QStringLiteral("Notice"), title, message, parent ? QStringLiteral("yes") : QStringLiteral("no")});
    };
    services.StartDetached = [](const QString& program, const QStringList& arguments) {
        say({QStringLiteral("StartDetached"), program, arguments.join(QLatin1Char(' '))});
        return true;
    };
    services.Time = &gClock;
    services.OpenFile = [] { return gOpenFileAnswer; };
    services.ShowAbout = [](const AboutContents& c) {
        say({QStringLiteral("About"), c.ApplicationVersion, c.Version});
    };
    // A file named "throw..." makes the check fail; any other goes to the
    // program's own check.
    services.CheckFirmwareFile = [check = AppServices::Defaults().CheckFirmwareFile](const QString& path) {
        if (QFileInfo(path).fileName().startsWith(QLatin1String("throw")))
            throw HostFailure("firmware check failed");
        return check(path);
    };
    services.RelauncherPath = qEnvironmentVariable("VOREL_HOST_RELAUNCHER");

    App app(argc, argv, services);
    WindowReporter windows;
    app.installEventFilter(&windows);
    QObject::connect(&app, &App::OpeningFinished, [] { say({QStringLiteral("Opened"), LogWindow::LogFile()}); });
    QObject::connect(&app, &App::OpeningAborted, [] { say({QStringLiteral("Aborted")}); });

    QThread worker;
    worker.start();
    QObject inWorker;
    inWorker.moveToThread(&worker);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTimer throwing;
    throwing.setSingleShot(true);
    QObject::connect(&throwing, &QTimer::timeout, [] { HostTimerHandler(); });
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        for (const QByteArray& command : QByteArray(buffer, n).split('\n')) {
            if (command == "throw-timer") {
                throwing.start(0);
                // Queued behind the failing timer: shows the program goes on.
                QTimer::singleShot(20, [] { say({QStringLiteral("Alive")}); });
            } else if (command == "throw-thread") {
                QTimer::singleShot(0, &inWorker, [] { HostTimerHandler(); });
            } else if (command == "use-keys") {
                const QByteArray all = app.UpdateruserName() + app.UpdaterPW() + app.UpdaterRSAKey() +
                                       App::DBEncrpytionKey() + App::AESDecryptKey().text() +
                                       App::AESDecryptIV().text();
                say({QStringLiteral("KeysUsed"), QString::number(all.size())});
            } else if (command == "restart") {
                app.Restart = true;
            } else if (command == "pending" || command == "pending-fail") {
                app.UpdateInitiater = std::make_shared<HostInstallation>(command == "pending-fail");
            } else if (command.startsWith("open-file")) {
                gOpenFileAnswer = QString::fromUtf8(command.mid(10));
            } else if (command.startsWith("app-menu ")) {
                // The application's own handler, as when no window takes the command.
                app.HandleMenuItem(QString::fromUtf8(command.mid(9)));
            } else if (command.startsWith("menu ")) {
                const QString name = QString::fromUtf8(command.mid(5));
                for (QWidget* widget : QApplication::allWidgets()) {
                    if (QAction* action = widget->findChild<QAction*>(name)) {
                        action->trigger();
                        break;
                    }
                }
            } else if (command == "style") {
                say({QStringLiteral("Style"), QString::fromLatin1(QApplication::style()->metaObject()->className())});
            } else if (command.startsWith("advance ")) {
                gClock.advance(std::chrono::milliseconds(command.mid(8).toLongLong()));
            } else if (command == "ping") {
                say({QStringLiteral("Pong")});
            } else if (command == "quit") {
                QCoreApplication::quit();
            }
        }
    });

    const auto started = gClock.now();
    const int status = app.exec();
    worker.quit();
    worker.wait();
    app.Close();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(gClock.now() - started);
    say({QStringLiteral("Closed"), app.HoldsSingleInstanceLock() ? QStringLiteral("held") : QStringLiteral("free"),
         QString::number(waited.count())});
    return status;
}
