// Keeping the library current from the web service: the version check, the
// content import and the translated texts. Every write runs in one
// transaction of the window's library connection; a failure rolls it back.
#include "ui/mainwindow/MainWindow.h"

#include "appbase/AppKeys.h"
#include "core/AppProperties.h"
#include "appbase/AppVersion.h"
#include "library/ContentCipher.h"
#include "core/DazurevoSettings.h"
#include "library/FrequencyCipher.h"
#include "library/LibraryDatabase.h"
#include "core/LocalizedStrings.h"
#include "core/LogWindow.h"
#include "ui/library/InfoControl.h"
#include "ui/library/PackPanel.h"
#include "ui/library/VirtualPagePanel.h"
#include "ui/library/VorelHeadlessProgramControl.h"
#include "service/QuentaAPIException.h"
#include "library/SQLConnection.h"
#include "platform/SecureText.h"
#include "service/ServiceJson.h"
#include "service/kivQuentaAPI.h"

#include <QJsonArray>

#include <cmath>

namespace {

using ServiceJson::integerFromText;


// Compares the service's library version with the local one, stores newer content and keeps the
// localized tables in step. CheckProgramLibs sends the requests and the QuentaAPI_ methods take
// the answers. A newer version is recorded in DBVersion and committed first; then the content is
// requested, which QuentaAPI_NewDatabaseContent hands to importLibraryContent.
// Pref::MustLoadDatabase bridges the gap between the two: an import that throws sets it, a
// finished one clears it, and the version check reads it. Translations go through
// storeTranslations. The helpers at the top turn malformed items into exceptions, which the catch
// blocks answer with rollBack.
bool preRelease()
{
    return AppVersionData::current().StageCode < AppVersionData::Final;
}

// Required values of a service item: a missing key fails the whole delivery.
QJsonValue required(const QJsonObject& item, const QString& key)
{
    // QJsonObject::value gives Undefined for an absent key and Null for an explicit null; both are
    // refused here. An empty text or a 0 passes.
    const QJsonValue value = item.value(key);
    if (value.isUndefined() || value.isNull())
        throw KeyNotFoundException(QStringLiteral("An item without \"%1\"").arg(key), -1);
    return value;
}

qint64 requiredInteger(const QJsonObject& item, const QString& key)
{
    // The check comes first because readInteger is given 0 as its fallback: without it, an item
    // lacking the key could be written under index 0.
    required(item, key);
    return ServiceJson::readInteger(item, key, 0);
}

QString requiredText(const QJsonObject& item, const QString& key)
{
    required(item, key);
    return ServiceJson::readText(item, key);
}

QJsonObject itemAt(const QJsonArray& list, qsizetype index)
{
    // toObject() returns an empty object for a value of another type, so the type is tested first.
    // The error then names the position in the list and not a key that seems to be absent.
    if (!list[index].isObject())
        throw TypeMismatchException(QStringLiteral("Item %1 is not an object").arg(index), -1);
    return list[index].toObject();
}

QJsonArray listOf(const QJsonValue& value, const QString& name)
{
    // toArray() would turn a value of another type into an empty list, which would pass for a
    // delivery with nothing in it.
    if (!value.isArray())
        throw TypeMismatchException(QStringLiteral("\"%1\" is not a list").arg(name), -1);
    return value.toArray();
}

// Whole numbers of a list, written in decimal and joined by "," (no blanks).
QString joinedIntegers(const QJsonObject& data, const QString& key)
{
    const QJsonValue value = data.value(key);
    // The list is optional: absent or null gives a null QString, while another value that is not a
    // list throws in listOf.
    if (value.isUndefined() || value.isNull())
        return QString();
    QStringList out;
    const QJsonArray list = listOf(value, key);
    // readInteger works on a key of an object, so each element is wrapped in an object with one
    // entry under the list's own key. [3, 7, 12] becomes "3,7,12".
    for (qsizetype i = 0; i < list.size(); ++i)
        out << QString::number(ServiceJson::readInteger(QJsonObject{{key, list[i]}}, key, 0));
    return out.join(QLatin1Char(','));
}

// A program's modulation: 20000 when the item has none, NULL for null or an
// empty text, else the number the value must be.
QVariant modulationOf(const QJsonObject& item)
{
    const QJsonValue value = item.value(QStringLiteral("modulation"));
    if (value.isUndefined())
        return 20000.0;
    if (value.isNull())
        return QVariant();
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return QVariant();
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    throw TypeMismatchException(QStringLiteral("\"modulation\" is not a number"), -1);
}

// Ends a failed transaction of the library connection.
void rollBack(SQLConnection& db)
{
    // The rollback goes first, while autocommit is still off. The connection is shared, so
    // autocommit must be on again for whatever uses it next. The catch blocks also cover lines
    // ahead of setAutoCommit(false), so this can run with no transaction begun.
    db.Rollback();
    db.setAutoCommit(true);
}

} // namespace

// ---------------------------------------------------------------- version check

void MainWindow::CheckProgramLibs(const QString& kind)
{
    SQLConnection* db = SQLDB();
    // The highest version in each table tells the service which texts are already here;
    // storeTranslations is where these numbers are written.
    const qint64 programs = integerFromText(db->SQLSelect(QStringLiteral("Select max(Version) from LocalizedPrograms")));
    const qint64 categories =
        integerFromText(db->SQLSelect(QStringLiteral("Select max(Version) from LocalizedCategories")));
    mQuentaAPI->CheckLocalizations(QStringLiteral("Live"), programs, categories, 0);
    mQuentaAPI->CheckProgramLibrary(kind);
}

// Ends in one of three ways: nothing to do, a repeated content request for a version already
// recorded, or a new DBVersion row followed by a content request.
void MainWindow::QuentaAPI_DatabaseVersion(kivQuentaAPI*, const QJsonObject& data)
{
    SQLConnection* db = SQLDB();
    try {
        const QString description = ServiceJson::readText(data, QStringLiteral("Description"));
        mProgInfo->setText(description);
        const QString versionText = ServiceJson::readText(data, QStringLiteral("DBVersion"));
        const qint64 serviceVersion = integerFromText(versionText);
        // Rows whose two flags were cleared by the update further down no longer count, however
        // high their version.
        const qint64 localVersion = integerFromText(db->SQLSelect(
            QStringLiteral("Select max(Version) from DBVersion where IsLive is true or isLiveForBeta is true")));
        LogWindow::Log(versionText, QStringLiteral("Server DatabaseVersion"), QStringLiteral("QuentaAPI"), QVLog::Debug);
        const bool isLive = ServiceJson::readBoolean(data, QStringLiteral("IsLive"), false);
        const bool isLiveForBeta = ServiceJson::readBoolean(data, QStringLiteral("IsLiveForBeta"), false);
        const qint64 dbIndex = ServiceJson::readInteger(data, QStringLiteral("DBIndex"), 0);

        // With 42 stored locally, a service version of 42 or 41 ends in this branch and writes
        // nothing; 43 goes on to the transaction below.
        if (serviceVersion <= localVersion) {
            LogWindow::Log(QStringLiteral("Local db up to date"), QStringLiteral("Database"), QStringLiteral("DBVersion"),
                           QVLog::Info);
            QString channel;
            DazurevoSettings& prefs = AppProperties::Prefs();
            // Alt or CheckForAll wins over MustLoadDatabase. CheckForAll works once, being reset
            // before the request, while MustLoadDatabase is only read here and stays set until an
            // import has finished, so later checks repeat the request. With none of the three,
            // channel stays empty and nothing is requested.
            if ((mServices.KeyboardModifiers() & Qt::AltModifier) || CheckForAll) {
                channel = QStringLiteral("All");
                CheckForAll = false;
            } else if (prefs.Get(Pref::MustLoadDatabase)) {
                channel = QStringLiteral("Live");
            }
            if (!channel.isEmpty())
                mQuentaAPI->GetProgramLibrary(channel);
            return;
        }

        LogWindow::Log(QStringLiteral("Newer database version online"), QStringLiteral("Database"),
                       QStringLiteral("DBVersion"), QVLog::Info);
        db->setAutoCommit(false);
        // Clearing the flags of the old rows and adding the new row belong together: if the insert
        // fails, the rollback brings the old flags back and the previous version still counts as
        // the local one.
        db->SQLExecute(QStringLiteral("Update DBVersion set isLive = False, IsLiveForBeta = False"));
        SQLCommand insert(*db, QStringLiteral("Insert into DBVersion (Description, Programs, QuickPack,  isLive, "
                                              "isLiveForBeta, Version, DBIndex) values (:desc, :progs, :qp,  :isLive, "
                                              ":isLiveForBeta, :Version, :DBIndex)"));
        insert.SetParameters({{QStringLiteral("desc"), description},
                              {QStringLiteral("progs"), joinedIntegers(data, QStringLiteral("Programs"))},
                              {QStringLiteral("qp"), joinedIntegers(data, QStringLiteral("QuickPack"))},
                              {QStringLiteral("isLive"), isLive},
                              {QStringLiteral("isLiveForBeta"), isLiveForBeta},
                              {QStringLiteral("Version"), serviceVersion},
                              {QStringLiteral("DBIndex"), dbIndex}});
        insert.Execute();
        db->Commit();
        db->setAutoCommit(true);
        LogWindow::Log(QStringLiteral("New Database version saved"), QStringLiteral("Database"),
                       QStringLiteral("MainWindow.QuentaAPI.DatabaseVersion"), QVLog::Info);

        // A version marked for beta asks for "All", whatever IsLive or the build's stage say.
        // Otherwise the stage decides: "Beta" before Final, "Live" from Final on.
        const QString channel =
            isLiveForBeta ? QStringLiteral("All") : (preRelease() ? QStringLiteral("Beta") : QStringLiteral("Live"));
        // Requested after the commit, so the new version already counts as local, whatever becomes
        // of its content.
        mQuentaAPI->GetProgramLibrary(channel);
    } catch (const std::exception& e) {
        rollBack(*db);
        HandleException(e, QStringLiteral("MainWindow.QuentaAPI.DatabaseVersion"));
    }
}

// Requests the content without comparing versions and without writing a DBVersion row, so it also
// reloads a library that is already current.
bool MainWindow::_menuAdminLoadDB_Action()
{
    mQuentaAPI->GetProgramLibrary(preRelease() ? QStringLiteral("Beta") : QStringLiteral("Live"));
    return true;
}

// ---------------------------------------------------------------- content import

QByteArray MainWindow::EncryptFrequencies(const QByteArray& plain) const
{
    // The import passes each deciphered frequency text through here, so the Frequencies column
    // holds FrequencyCipher's form and not the one the service delivers.
    return FrequencyCipher::EncryptFrequencies(plain);
}

// Checks the outer shape before the first write and leaves the rest to importLibraryContent. The
// catch block here ends the transaction that a throwing import leaves open.
void MainWindow::QuentaAPI_NewDatabaseContent(kivQuentaAPI*, const QJsonValue& data)
{
    const QString where = QStringLiteral("MainWindow.QuentaAPI.NewDatabaseContent");
    SQLConnection* db = SQLDB();
    try {
        if (!data.isObject())
            throw TypeMismatchException(QStringLiteral("The library content is not an object"), -1);
        const QJsonObject content = data.toObject();
        const QJsonValue groups = content.value(QStringLiteral("group_program"));
        // Nothing has been written yet, so this exit reports the problem and needs no rollback.
        if (groups.isUndefined() || groups.isNull()) {
            HandleException(QuentaAPIException(QStringLiteral("group_program is Nil"), -1), where);
            return;
        }
        importLibraryContent(content);
    } catch (const std::exception& e) {
        rollBack(*db);
        // The DBVersion row was committed before the content was requested, so the next check
        // finds both versions equal, say 42 and 42, and would ask for nothing. The flag makes it
        // ask again.
        AppProperties::Prefs().Set(Pref::MustLoadDatabase, true);
        HandleException(e, where);
    }
}

// The import proper, from the first write on. Throws on any failure, with
// the transaction still open for the caller to roll back.
void MainWindow::importLibraryContent(const QJsonObject& content)
{
    const QString where = QStringLiteral("MainWindow.QuentaAPI.NewDatabaseContent");
    SQLConnection* db = SQLDB();
    const QJsonArray groups = listOf(content.value(QStringLiteral("group_program")), QStringLiteral("group_program"));

    // From here to the commit the statements share one transaction, the index creation included.
    // The listOf call above stands before it so that a group_program of the wrong type throws
    // before anything is begun.
    db->setAutoCommit(false);
    // Each item is looked up and written by its service index: without an
    // index on it every item scans its table, and a library of thousands of
    // programs takes seconds. Other readers of the file are not affected.
    db->SQLExecute(QStringLiteral("Create index if not exists ProgramCategoriesDBIndex on ProgramCategories (DBIndex)"));
    db->SQLExecute(QStringLiteral("Create index if not exists ProgramsDBIndex on Programs (DBIndex)"));
    // One map serves both loops and must be empty at the start of each item: the lookup is given
    // the index alone, and the values for the write are added after it.
    QVariantMap parameters;
    {
        // The three commands are built once and given new values for each item. The enclosing
        // block destroys them before the programs part, whose early exit rolls back.
        SQLCommand update(*db, QStringLiteral("Update ProgramCategories set CategoryName = :name where DBIndex = :index"));
        SQLCommand insert(*db, QStringLiteral("Insert into ProgramCategories (CategoryName, DBIndex) Values (:name, :index)"));
        SQLCommand lookup(*db, QStringLiteral("Select * from ProgramCategories where DBIndex = :index"));
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const QJsonObject item = itemAt(groups, i);
            parameters.insert(QStringLiteral("index"), requiredInteger(item, QStringLiteral("id")));
            lookup.SetParameters(parameters);
            // The result says whether this index already has a row and so picks update or insert.
            // An id delivered twice is inserted the first time and updated the second, because a
            // connection sees its own uncommitted rows; the later name wins.
            const bool known = lookup.Execute();
            parameters.insert(QStringLiteral("name"), requiredText(item, QStringLiteral("programs_classify_name")));
            SQLCommand& write = known ? update : insert;
            write.SetParameters(parameters);
            write.Execute();
            parameters.clear();
        }
    }

    const QJsonValue programsValue = content.value(QStringLiteral("program"));
    if (programsValue.isUndefined() || programsValue.isNull()) {
        // Without programs the delivery is incomplete: the categories written
        // above go too, so the library stays as it was.
        rollBack(*db);
        HandleException(QuentaAPIException(QStringLiteral("program is Nil"), -1), where);
        return;
    }
    const QJsonArray programs = listOf(programsValue, QStringLiteral("program"));

    const SecureText key = AppKeys::AESDecryptKey();
    const SecureText iv = AppKeys::AESDecryptIV();
    // fromRawData does not copy the bytes, it points at them. key and iv must therefore outlive
    // keyBytes and ivBytes and stay unchanged meanwhile, which their earlier declaration in the
    // same scope ensures. Replacing them with temporaries would leave dangling pointers.
    const QByteArray keyBytes = QByteArray::fromRawData(key.data(), qsizetype(key.size()));
    const QByteArray ivBytes = QByteArray::fromRawData(iv.data(), qsizetype(iv.size()));
    {
        // The update does not touch OriginalName: it is written when a program is first inserted,
        // and later deliveries leave it as it is.
        SQLCommand update(*db, QStringLiteral("Update Programs set ProgramName = :name, ProgramDescription = :desc, "
                                              "Dwell = :dwell, CategoryID = :catid, Frequencies = :frequs, Modulation = "
                                              ":mod where DBIndex = :index"));
        SQLCommand insert(*db, QStringLiteral("Insert into Programs (ProgramName, OriginalName, ProgramDescription, "
                                              "Dwell, CategoryID, Frequencies, Modulation, DBIndex) Values (:name, "
                                              ":origname, :desc, :dwell, :catid, :frequs, :mod, :index)"));
        SQLCommand lookup(*db, QStringLiteral("Select * from Programs where DBIndex = :index"));
        for (qsizetype i = 0; i < programs.size(); ++i) {
            // The fields are read and deciphered before the lookup, so a malformed item throws
            // before its own row is touched. The rollback then takes back the items ahead of it as
            // well: if item 500 is bad, items 0 to 499 are not kept either.
            const QJsonObject item = itemAt(programs, i);
            const QString name = requiredText(item, QStringLiteral("program_name"));
            const QString description = requiredText(item, QStringLiteral("des"));
            const qint64 id = requiredInteger(item, QStringLiteral("id"));
            const qint64 category = requiredInteger(item, QStringLiteral("group_id"));
            const qint64 dwell = integerFromText(requiredText(item, QStringLiteral("dwell")));
            const QByteArray cipherText = requiredText(item, QStringLiteral("program")).toLatin1();
            // Read without the check in required, so an item without this key does not stop the
            // import.
            const QString originalName = ServiceJson::readText(item, QStringLiteral("OriginalName"));
            const QVariant modulation = modulationOf(item);
            QByteArray plain = ContentCipher::Decipher(cipherText, keyBytes, ivBytes);

            parameters.insert(QStringLiteral("index"), id);
            lookup.SetParameters(parameters);
            const bool known = lookup.Execute();
            parameters.insert(QStringLiteral("name"), name);
            parameters.insert(QStringLiteral("desc"), description);
            parameters.insert(QStringLiteral("dwell"), dwell);
            parameters.insert(QStringLiteral("catid"), category);
            parameters.insert(QStringLiteral("frequs"), EncryptFrequencies(plain));
            parameters.insert(QStringLiteral("mod"), modulation);
            // The encrypted form is already in the map, so the readable frequencies can be wiped.
            // This must stay below the EncryptFrequencies call, and plain must not become const.
            SecureText::overwrite(plain);
            // Only the insert has an :origname placeholder, so the value is added just for a new
            // program.
            if (!known)
                parameters.insert(QStringLiteral("origname"), originalName);
            SQLCommand& write = known ? update : insert;
            write.SetParameters(parameters);
            write.Execute();
            // This drops origname too. Without it, a new program followed by a known one would
            // hand the update a value it has no placeholder for.
            parameters.clear();
        }
    }
    // From here on the rows are kept. A throw in the steps below still reaches the caller's catch,
    // but its rollback no longer undoes them; it sets MustLoadDatabase, so the content is
    // requested once more.
    db->Commit();
    db->setAutoCommit(true);
    LogWindow::Log(QStringLiteral("New Database contents saved"), QStringLiteral("Database"), where, QVLog::Info);

    qint64 version = 0;
    QString description;
    {
        // A pre-release build takes the newest row with either flag, a release build only one
        // flagged IsLive. If no row fits, version stays 0 and description stays empty, and the
        // message is built from those.
        auto rows = db->SQLSelectAsRowSet(
            preRelease()
                ? QStringLiteral("Select * from DBVersion where IsLive = True or IsLiveForBeta = True order by version "
                                 "desc limit 1")
                : QStringLiteral("Select * from DBVersion where IsLive = True order by version desc limit 1"));
        if (!rows->AfterLastRow()) {
            version = rows->Column(QStringLiteral("Version")).Int64Value();
            description = rows->Column(QStringLiteral("Description")).StringValue();
        }
    }
    const QString locale = AppProperties::UserLocale().identifier();
    showMessage(LocalizedStrings::FillFirst(LocalizedStrings::kcap_NewDatabaseInstalled(locale), QStringLiteral("%n"),
                                            QString::number(version)),
                LocalizedStrings::ktxt_NewDatabaseInstalled(locale) + QLatin1Char('\n') + description);
    RefreshLibrary();
    // Cleared only after the commit and the refresh, so the request stays pending until both have
    // succeeded.
    AppProperties::Prefs().Set(Pref::MustLoadDatabase, false);
    // Only 10 moves to 11. A file at 9, 11 or higher keeps its number, so repeated imports make
    // this step once.
    if (integerFromText(db->SQLSelect(QStringLiteral("pragma user_version"))) == 10)
        db->SQLExecute(QStringLiteral("Pragma user_version = 11"));
}

// ---------------------------------------------------------------- translations

void MainWindow::QuentaAPI_TranslatedCategories(kivQuentaAPI*, qint64 version, const QJsonValue& data)
{
    // Both kinds of answer share one routine; the last argument picks the table, the columns and
    // the JSON keys.
    storeTranslations(data, version, false);
}

void MainWindow::QuentaAPI_TranslatedPrograms(kivQuentaAPI*, qint64 version, const QJsonValue& data)
{
    storeTranslations(data, version, true);
}

void MainWindow::QuentaAPI_TranslatedNews(kivQuentaAPI*, qint64, const QJsonValue&)
{
    // News translations are not kept.
}

// One translation version of the categories' or the programs' texts: older
// versions go, the delivered rows are added, all in one transaction.
void MainWindow::storeTranslations(const QJsonValue& data, qint64 version, bool programs)
{
    // Used for the table name and for the log location: "Programs" leads to LocalizedPrograms and
    // TranslatedPrograms.
    const QString subject = programs ? QStringLiteral("Programs") : QStringLiteral("Categories");
    const QString location = QStringLiteral("Translated") + subject;
    SQLConnection* db = SQLDB();
    try {
        const QJsonArray items = listOf(data, QStringLiteral("data"));
        // Leaving before the transaction matters: the delete below would otherwise remove the
        // older texts with nothing to put in their place.
        if (items.isEmpty()) {
            LogWindow::Log(QStringLiteral("Version up to date ") + QString::number(version), QStringLiteral("QuentaAPI"),
                           location, QVLog::Debug);
            return;
        }
        db->setAutoCommit(false);
        // A table name cannot be bound as a parameter, so it is filled in from one of the two
        // fixed words above, while the version is bound. With version 7, rows of 5 and 6 go and
        // rows already at 7 stay.
        SQLCommand remove(*db, QStringLiteral("Delete from Localized%1 where version < :version").arg(subject));
        // The column names differ between the two tables but the placeholders are the same, so one
        // loop can fill either statement.
        SQLCommand insert(
            *db, programs ? QStringLiteral("Insert into LocalizedPrograms (DBIndex, ProgramID, Version, LocaleID, "
                                           "LocalizedProgramName, LocalizedDescription) values (:dbid, :prgid, "
                                           ":version, :loc, :name, :desc)")
                          : QStringLiteral("Insert into LocalizedCategories (DBIndex, CategoryID, Version, LocaleID, "
                                           "LocalizedCategoryName, LocalizedCategoryDescription) values (:dbid, "
                                           ":prgid, :version, :loc, :name, :desc)"));
        remove.SetParameters({{QStringLiteral("version"), version}});
        remove.Execute();
        const QString idKey = programs ? QStringLiteral("ProgramID") : QStringLiteral("CategoryID");
        const QString nameKey = programs ? QStringLiteral("LocalizedProgramName") : QStringLiteral("LocalizedCategoryName");
        // These are keys of the delivered items, not column names: LocalizedProgramDes ends up in
        // the column LocalizedDescription.
        const QString descKey = programs ? QStringLiteral("LocalizedProgramDes") : QStringLiteral("LocalizedCategoryDes");
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject item = itemAt(items, i);
            // Each row carries the version of the whole delivery. CheckProgramLibs reads the
            // highest one back for its next request.
            insert.SetParameters({{QStringLiteral("dbid"), requiredInteger(item, QStringLiteral("id"))},
                                  {QStringLiteral("prgid"), requiredInteger(item, idKey)},
                                  {QStringLiteral("version"), version},
                                  {QStringLiteral("loc"), requiredText(item, QStringLiteral("Locale"))},
                                  {QStringLiteral("name"), requiredText(item, nameKey)},
                                  {QStringLiteral("desc"), requiredText(item, descKey)}});
            insert.Execute();
        }
        db->Commit();
        db->setAutoCommit(true);
        LogWindow::Log(QStringLiteral("Updated to version ") + QString::number(version), QStringLiteral("QuentaAPI"),
                       location, QVLog::Success);
    } catch (const std::exception& e) {
        // One bad item also brings back the older texts deleted above, so the table holds either
        // the old set or the complete new one.
        rollBack(*db);
        HandleException(e, QStringLiteral("MainWindow.QuentaAPI.") + location);
    }
}
