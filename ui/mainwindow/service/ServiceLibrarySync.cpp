// Keeping the library current from the web service: the version check, the
// content import and the translated texts. The library side stores them; the
// window shows what came of it.
#include "ui/mainwindow/service/ServiceEvents.h"

#include "core/Result.h"
#include "core/AppProperties.h"
#include "appbase/AppVersion.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryVersions.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "service/ServiceJson.h"
#include "service/kivQuentaAPI.h"

#include <QJsonArray>
#include <QPointer>

namespace {

using ServiceJson::integerFromText;
// A stage below Final counts as pre-release. This choice decides between the "Beta" and "Live"
// channels below and is handed to the content import, so all of them follow the running build.
bool preRelease()
{
    return AppVersionData::current().StageCode < AppVersionData::Final;
}

// Whole numbers of a list, written in decimal and joined by "," (no blanks).
QString joinedIntegers(const QJsonObject& data, const QString& key)
{
    const QJsonValue value = data.value(key);
    // A missing or null member gives empty text, the same result as an empty list, and is no
    // error. A member of another kind throws, which the version answer's handler catches before
    // anything is recorded.
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isArray())
        throw TypeMismatchException(QStringLiteral("\"%1\" is not a list").arg(key), -1);
    QStringList out;
    const QJsonArray list = value.toArray();
    // readInteger takes an object and a key, so each element is wrapped in a one-member object
    // under the list's own key. A list of 3 and 7 comes out as "3,7".
    for (qsizetype i = 0; i < list.size(); ++i)
        out << QString::number(ServiceJson::readInteger(QJsonObject{{key, list[i]}}, key, 0));
    return out.join(QLatin1Char(','));
}

// The value of a library read, or the exception of its failure.
template <typename T>
T valueOf(Result<T> result)
{
    // Turns a failed Result into an exception with the same message and number, for callers that
    // have no error return of their own.
    if (!result)
        throw RuntimeException(result.error().message, result.error().number);
    return std::move(result).value();
}

// Runs once a background import has ended. A failed import is reported and leaves the views as
// they are; they are reloaded after a successful one, which may have replaced the rows they show.
void tellNewContent(const ServiceEvents::Ports& ports, const LibraryDatabase::ImportResult& imported)
{
    if (!imported) {
        ports.HandleError(imported.error(), QStringLiteral("MainWindow.QuentaAPI.NewDatabaseContent"));
        return;
    }
    const QString locale = AppProperties::UserLocale().identifier();
    ports.ShowLastingMessage(LocalizedStrings::FillFirst(LocalizedStrings::kcap_NewDatabaseInstalled(locale),
                                                         QStringLiteral("%n"), QString::number(imported->version)),
                             LocalizedStrings::ktxt_NewDatabaseInstalled(locale) + QLatin1Char('\n') +
                                 imported->description);
    ports.RefreshLibrary();
}

} // namespace

// ---------------------------------------------------------------- version check

void ServiceEvents::CheckProgramLibs(const QString& kind)
{
    // Read before either request goes out: if the versions cannot be read, this throws and nothing
    // has been sent. The translations are checked on "Live" whatever the kind; the kind applies to
    // the library check alone.
    const TranslationVersions translations = valueOf(LibraryVersions::Translations(*mPorts.Library->SQLDB()));
    mQuentaAPI->CheckLocalizations(QStringLiteral("Live"), translations.programs, translations.categories, 0);
    mQuentaAPI->CheckProgramLibrary(kind);
}

// Compares the service's library version with the local one. An equal or older one ends here, with
// a content request in special cases; a newer one is recorded first, and its content is requested
// after that.
void ServiceEvents::QuentaAPI_DatabaseVersion(kivQuentaAPI*, const QJsonObject& data)
{
    const QString where = QStringLiteral("MainWindow.QuentaAPI.DatabaseVersion");
    try {
        const QString description = ServiceJson::readText(data, QStringLiteral("Description"));
        mPorts.ShowLibraryDescription(description);
        const QString versionText = ServiceJson::readText(data, QStringLiteral("DBVersion"));
        // The version arrives as text and is compared as a number, since as text "9" would sort
        // after "10".
        const qint64 serviceVersion = integerFromText(versionText);
        const Result<qint64> localVersion = LibraryVersions::LocalVersion(*mPorts.Library->SQLDB());
        if (!localVersion) {
            mPorts.HandleError(localVersion.error(), where);
            return;
        }
        LogWindow::Log(versionText, QStringLiteral("Server DatabaseVersion"), QStringLiteral("QuentaAPI"), QVLog::Debug);
        LibraryVersionRecord record;
        record.description = description;
        record.isLive = ServiceJson::readBoolean(data, QStringLiteral("IsLive"), false);
        record.isLiveForBeta = ServiceJson::readBoolean(data, QStringLiteral("IsLiveForBeta"), false);
        record.dbIndex = ServiceJson::readInteger(data, QStringLiteral("DBIndex"), 0);
        record.version = serviceVersion;

        // With 41 held locally, an answer of 41 or 40 counts as up to date and 42 goes on to be
        // recorded.
        if (serviceVersion <= *localVersion) {
            LogWindow::Log(QStringLiteral("Local db up to date"), QStringLiteral("Database"), QStringLiteral("DBVersion"),
                           QVLog::Info);
            QString channel;
            // Alt or the flag asks for "All" even though nothing is newer, and takes precedence
            // over owed content. With neither of them and nothing owed, the channel stays empty
            // and no request is made.
            if ((mPorts.KeyboardModifiers() & Qt::AltModifier) || CheckForAll) {
                channel = QStringLiteral("All");
                CheckForAll = false;
            } else if (LibraryDatabase::ContentOwed()) {
                channel = QStringLiteral("Live");
            }
            if (!channel.isEmpty())
                mQuentaAPI->GetProgramLibrary(channel);
            return;
        }

        LogWindow::Log(QStringLiteral("Newer database version online"), QStringLiteral("Database"),
                       QStringLiteral("DBVersion"), QVLog::Info);
        // Both lists are read before the write is queued, so a malformed one throws here and
        // leaves the recorded version untouched.
        record.programs = joinedIntegers(data, QStringLiteral("Programs"));
        record.quickPack = joinedIntegers(data, QStringLiteral("QuickPack"));
        // While an import or the opening's check holds the library's file the
        // version is recorded (and its content asked for) once it is free.
        const QString channel = record.isLiveForBeta ? QStringLiteral("All")
                                                     : (preRelease() ? QStringLiteral("Beta") : QStringLiteral("Live"));
        // A record that waited may find the same version recorded meanwhile
        // by an answer that came before it: it is then up to date.
        auto recorded = std::make_shared<Result<void>>(Result<void>());
        // Shared by the two callbacks below, which may run after this method has returned: the
        // first fills them in, the second acts on them. Being up to date has its own flag because
        // it is not a failure, yet must also stop the content request.
        auto upToDate = std::make_shared<bool>(false);
        LibraryDatabase* library = mPorts.Library;
        // Taken before queueing. If the library is free now, the comparison above still holds; if
        // the write has to wait, the local version may change meanwhile and is read again.
        const bool waits = !library->WritableNow();
        library->WhenWritable(
            [library, record, recorded, upToDate, waits, where] {
                if (waits) {
                    const Result<qint64> now = LibraryVersions::LocalVersion(*library->SQLDB());
                    if (!now) {
                        *recorded = now.error();
                        return;
                    }
                    // Example: 40 is held and two answers for 41 wait. The first records 41; the
                    // second then reads 41, finds 41 <= 41 and neither records nor requests the
                    // content again.
                    if (record.version <= *now) {
                        *upToDate = true;
                        LogWindow::Log(QStringLiteral("Local db up to date"), QStringLiteral("Database"),
                                       QStringLiteral("DBVersion"), QVLog::Info);
                        return;
                    }
                }
                *recorded = library->RecordVersion(record);
                // A failure is not logged here; it stays in the shared result for the second
                // callback to report.
                if (*recorded)
                    LogWindow::Log(QStringLiteral("New Database version saved"), QStringLiteral("Database"), where,
                                   QVLog::Info);
            },
            this,
            [this, recorded, upToDate, channel, where] {
                // The outer try no longer covers this callback when it runs later, so it needs its
                // own.
                try {
                    if (!*recorded) {
                        mPorts.HandleError(recorded->error(), where);
                        return;
                    }
                    // The request follows the recording, so content is not asked for when the
                    // version could not be stored.
                    if (!*upToDate)
                        mQuentaAPI->GetProgramLibrary(channel);
                } catch (const std::exception& e) {
                    mPorts.HandleException(e, where);
                }
            });
    } catch (const std::exception& e) {
        mPorts.HandleException(e, where);
    }
}

bool ServiceEvents::_menuAdminLoadDB_Action()
{
    mQuentaAPI->GetProgramLibrary(preRelease() ? QStringLiteral("Beta") : QStringLiteral("Live"));
    return true;
}

// ---------------------------------------------------------------- content import

// The delivery is read and deciphered off the main thread and stored in one
// transaction; the window tells the user and rebuilds its views.
void ServiceEvents::QuentaAPI_NewDatabaseContent(kivQuentaAPI*, const JsonNode& data)
{
    // The import may finish after this object is gone. The guarded pointer is then null and the
    // outcome is dropped instead of reaching destroyed ports.
    const QPointer<ServiceEvents> self(this);
    mPorts.Library->ImportContentInBackground(data, preRelease(), [self](const LibraryDatabase::ImportResult& imported) {
        if (self)
            self->mPorts.Guarded([&] { tellNewContent(self->mPorts, imported); });
    });
}

// ---------------------------------------------------------------- translations

void ServiceEvents::QuentaAPI_TranslatedCategories(kivQuentaAPI*, qint64 version, const QJsonValue& data)
{
    storeTranslations(data, version, false);
}

void ServiceEvents::QuentaAPI_TranslatedPrograms(kivQuentaAPI*, qint64 version, const QJsonValue& data)
{
    storeTranslations(data, version, true);
}

void ServiceEvents::QuentaAPI_TranslatedNews(kivQuentaAPI*, qint64, const QJsonValue&)
{
    // News translations are not kept.
}

// One translation version of the categories' or the programs' texts: older
// versions go, the delivered rows are added, all in one transaction.
void ServiceEvents::storeTranslations(const QJsonValue& data, qint64 version, bool programs)
{
    // Serves as the log location and as the end of the error's name, such as
    // "MainWindow.QuentaAPI.TranslatedPrograms".
    const QString location = QStringLiteral("Translated") + (programs ? QStringLiteral("Programs") : QStringLiteral("Categories"));
    // Stored once an import or the opening's check that holds the library's
    // file is done.
    auto stored = std::make_shared<Result<int>>(0);
    LibraryDatabase* library = mPorts.Library;
    // The same two steps as for the version record: the first callback stores and logs, the second
    // reports a failure. The first captures the data by value, as the caller's reference may be
    // gone by the time the library is free.
    library->WhenWritable(
        [library, stored, programs, version, data, location] {
            *stored = LibraryVersions::StoreTranslations(*library->SQLDB(), programs, version, data);
            if (!*stored)
                return;
            // The outer dereference reaches the Result, the inner one its number. Zero is logged
            // as already up to date, any other number as an update.
            if (**stored == 0)
                LogWindow::Log(QStringLiteral("Version up to date ") + QString::number(version),
                               QStringLiteral("QuentaAPI"), location, QVLog::Debug);
            else
                LogWindow::Log(QStringLiteral("Updated to version ") + QString::number(version),
                               QStringLiteral("QuentaAPI"), location, QVLog::Success);
        },
        this,
        [this, stored, location] {
            // Success needs nothing more here, as it was logged when the texts were stored.
            if (!*stored)
                mPorts.HandleError(stored->error(), QStringLiteral("MainWindow.QuentaAPI.") + location);
        });
}
