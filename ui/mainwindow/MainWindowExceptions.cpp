// Exception reporting, progress windows and the web view's load failures.
#include "ui/mainwindow/MainWindow.h"

#include "core/Result.h"
#include "core/AppProperties.h"
#include "core/ExtensionModule.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/web/VorelNotifier.h"
#include "ui/dialogs/VorelProgress.h"
#include "ui/web/ViewerError.h"
#include "service/kivQuentaAPI.h"
#include "library/SQLConnection.h"

#include <QApplication>
#include <QDebug>

namespace {

// SQLite's result codes of a full disk and of a use of a closed library.
constexpr qint64 kSqliteFull = 13;
constexpr qint64 kSqliteMisuse = 21;

// The exception title: "%n" takes the number, then the first "%d" the class
// name and the next "%d" the place.
QString exceptionTitle(const QString& text, qint64 number, const QString& className, const QString& where)
{
    QString title = LocalizedStrings::FillFirst(text, QStringLiteral("%n"), QString::number(number));
    title = LocalizedStrings::FillFirst(title, QStringLiteral("%d"), className);
    return LocalizedStrings::FillFirst(title, QStringLiteral("%d"), where);
}

} // namespace

void MainWindow::HandleException(const std::exception& error, const QString& where)
{
    const auto* runtime = dynamic_cast<const RuntimeException*>(&error);
    const QString className = runtime ? runtime->className() : ExtensionModule::Type(error);
    const qint64 number = runtime ? runtime->errorNumber() : 0;
    const QString message = runtime ? runtime->message() : QString::fromUtf8(error.what());
    reportFailure(className, number, message, where, mServices.StackOf ? mServices.StackOf(error) : QStringList());
}

void MainWindow::HandleError(const ResultError& error, const QString& where)
{
    const QString className = error.kind.isEmpty() ? QStringLiteral("RuntimeException") : error.kind;
    reportFailure(className, error.number, error.message, where, {});
}

void MainWindow::reportFailure(const QString& className, qint64 number, const QString& message, const QString& where,
                               const QStringList& stack)
{
    const QString locale = AppProperties::UserLocale().identifier();
    const bool library = className == QLatin1String("SQLException");
    if (library && number == kSqliteFull) {
        // A write into the library that found the disk full was undone as a
        // whole: the user is told so in words, the details go to the log.
        showMessage(LocalizedStrings::kcap_LibraryNotUpdated(locale), LocalizedStrings::ktxt_LibraryDiskFull(locale));
    } else if (library && number == kSqliteMisuse && message == QLatin1String(SQLConnection::kNotConnected)) {
        // The library is closed: why was told when it could not be opened.
    } else {
        const QString title = exceptionTitle(LocalizedStrings::ktit_exception(locale), number, className, where);
        mNotificationProvider->TimedNotify(NotificationProvider::Error, title, message, this, 30);
    }

    const QString logTitle = exceptionTitle(LocalizedStrings::ktit_exception(QString()), number, className, where);
    LogWindow::Log(logTitle + QLatin1Char('\n') + message, QStringLiteral("MainWindow.HandleException"), QString(),
                   QVLog::Failure);
    LogWindow::Log(stack.join(QLatin1Char('\n')), QStringLiteral("Mainwindow"), QStringLiteral("MainWindow.HandleException"),
                   QVLog::Failure);
}

VorelProgress* MainWindow::GetProgWindow(bool create, const QString& title, const QString& message)
{
    // There is at most one progress window: the open one, else a new one.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it)
        if (auto* progress = qobject_cast<VorelProgress*>(*it); progress && progress->isVisible())
            return progress;
    if (!create)
        return nullptr;
    qDebug("Creating Prog Window");
    return new VorelProgress(title, message, this, mClock);
}

void MainWindow::Viewer_Error(QVWebView*, const ExceptionRef& error)
{
    ::Viewer_Error(error, [this](const ExceptionRef& e, const QString& where) { HandleException(*e, where); });
}

void MainWindow::RefreshBGTimer_Action(ClockTimer*) {}

QString MainWindow::StoreDeliveredFirmware(const QVariantMap& answer)
{
    const QString name = answer.value(QStringLiteral("firmwarename")).toString();
    const QByteArray data = answer.value(QStringLiteral("firmwaredata")).toByteArray();
    if (name.isEmpty() || data.isEmpty())
        return QString();
    return mQuentaAPI->StoreFirmwareFile(name, data);
}
