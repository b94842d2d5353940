#include "core/AppProperties.h"

#include "core/DazurevoSettings.h"
#include "core/LogWindow.h"
#include "core/LocalizedStrings.h"
#include "core/MainThread.h"
#include "base/ThreadHandOver.h"
#include "core/UserNotice.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <memory>
#include <mutex>
#include <optional>

namespace {

struct State {
    std::unique_ptr<DazurevoSettings> prefs;     // main thread only
    std::optional<QString> userLocale;           // main thread only
    std::mutex snapshotMutex;
    std::optional<QString> snapshot;             // guarded by snapshotMutex
};

State& state()
{
    static State s;
    return s;
}

void publish(const QString& identifier)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.snapshotMutex);
    s.snapshot = identifier;
}

// Logs once the current event is over: the store and the data folder report
// from inside the log's own first steps (the log's folder is in the data
// folder and its window frame in the store).
void logLater(const QString& message, const QString& location, QVLog::LogLevel level)
{
    const auto log = [message, location, level] { LogWindow::Log(message, QStringLiteral("App"), location, level); };
    RunOnMainThreadLater(log);
}

// The system's locale as a language of the program. The C (POSIX) locale, a
// common system default, names no language: the program speaks English there.
QString systemLocaleIdentifier()
{
    const QString name = QLocale::system().name();
    return name == QLatin1String("C") ? QStringLiteral("en_US") : name;
}

bool isChinese(const QString& identifier)
{
    return identifier.startsWith(QLatin1String("zh"), Qt::CaseInsensitive);
}

} // namespace

AppLocale AppProperties::UserLocale()
{
    State& s = state();
    if (IsMainThread()) {
        DazurevoSettings& prefs = Prefs();
        if (prefs.HasKey(Pref::UserLocale))
            s.userLocale = prefs.Get(Pref::UserLocale);
        if (!s.userLocale)
            s.userLocale = systemLocaleIdentifier();
        publish(*s.userLocale);
        return AppLocale(*s.userLocale);
    }
    std::lock_guard<std::mutex> lock(s.snapshotMutex);
    return AppLocale(s.snapshot ? *s.snapshot : systemLocaleIdentifier());
}

void AppProperties::SetUserLocale(const QString& identifier)
{
    State& s = state();
    s.userLocale = identifier;
    publish(identifier);
    Prefs().Set(Pref::UserLocale, identifier);
}

QString AppProperties::StandardFont()
{
    return isChinese(UserLocale()) ? QStringLiteral("Noto Sans SC") : QStringLiteral("Open Sans");
}

QString AppProperties::BoldFont()
{
    return isChinese(UserLocale()) ? QStringLiteral("Noto Sans SC Bold") : QStringLiteral("Open Sans Bold");
}

QString AppProperties::DataFolderPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(QDir(base).filePath(QStringLiteral("com.morv/kivVorel"))).absolutePath();
}

QString AppProperties::DataFolder()
{
    // Every level is created when missing, the user's data folder itself
    // included (a fresh account may not have one yet).
    const QString path = DataFolderPath();
    const QString reason = UserNotice::CreateFolderPath(path);
    if (!reason.isEmpty() &&
        UserNotice::TellOnce(UserNotice::Subject::DataFolder,
                             UserNotice::PathAndReason(&LocalizedStrings::ktxt_DataFolderNotCreated, path, reason)))
        logLater(QStringLiteral("The data folder ") + QDir::toNativeSeparators(path) +
                     QStringLiteral(" could not be created: ") + reason,
                 QStringLiteral("App.DataFolder"), QVLog::Failure);
    return path;
}

DazurevoSettings& AppProperties::Prefs()
{
    State& s = state();
    if (s.prefs)
        return *s.prefs;
    s.prefs = std::make_unique<DazurevoSettings>(QFileInfo(QDir(DataFolder()).filePath(QLatin1String(kPrefsFileName))));
    DazurevoSettings* store = s.prefs.get();
    QObject::connect(store, &DazurevoSettings::Error, store,
                     [store](const QString& message) { HandlePrefError(store, message); });
    store->Load();
    const QString setAside = store->LastSetAsidePath();
    if (!setAside.isEmpty()) {
        // Reported once the event loop runs, when the log is ready.
        logLater(QStringLiteral("The preferences file could not be read (") + store->SetAsideReason() +
                     QStringLiteral("); it was kept as \"") +
                     QDir::toNativeSeparators(setAside) + QStringLiteral("\" and defaults are used."),
                 QStringLiteral("App.Prefs"), QVLog::Warning);
    }
    return *s.prefs;
}

void AppProperties::HandlePrefError(DazurevoSettings* sender, const QString&)
{
    // A file that cannot be read is set aside and reported by Prefs(); what
    // the user must hear of is a store that cannot be written.
    const QString reason = sender ? sender->LastSaveError() : QString();
    if (reason.isEmpty())
        return;
    const QString path = sender->FilePath();
    if (UserNotice::TellOnce(UserNotice::Subject::Preferences,
                             UserNotice::PathAndReason(&LocalizedStrings::ktxt_PrefsNotSaved, path, reason)))
        logLater(QStringLiteral("The preferences could not be saved to ") + QDir::toNativeSeparators(path) +
                     QStringLiteral(": ") + reason,
                 QStringLiteral("App.Prefs"), QVLog::Failure);
}

void AppProperties::Reset()
{
    State& s = state();
    s.prefs.reset();
    s.userLocale.reset();
    std::lock_guard<std::mutex> lock(s.snapshotMutex);
    s.snapshot.reset();
}
