#include "core/LocalizedStrings.h"

#include "CoreConfig.h"
#include "core/LogWindow.h"
#include "core/ResourcePaths.h"
#include "base/ThreadHandOver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using Table = QHash<QString, QString>;
constexpr qsizetype kResolvedLimit = 64; // identifiers remembered at most

// The tables of the resources' strings folder, one file per locale
// identifier ("de_DE.json"). A file is read the first time a lookup needs
// its table, so a run reads only the tables of the languages it shows.
// Everything mutable is under the tables' lock.
struct Tables {
    QDir folder;
    QMap<QString, QString> fileOf;                   // identifier -> file name, by identifier
    mutable std::map<QString, std::optional<Table>> read; // nullopt: unreadable (pointers stay valid)
    mutable QStringList unreported;                  // tables that could not be read, not yet logged
    // Locale identifier -> its table (nullptr: none), filled as identifiers
    // are asked for.
    mutable QHash<QString, const Table*> resolved;
};

std::mutex& tablesMutex()
{
    static std::mutex m;
    return m;
}
std::shared_ptr<const Tables>& currentTables()
{
    static std::shared_ptr<const Tables> tables;
    return tables;
}

std::shared_ptr<const Tables> listTables()
{
    auto tables = std::make_shared<Tables>();
    tables->folder = QDir(LocalizedStrings::TablesFolder());
    for (const QString& name : tables->folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QString identifier = name.chopped(5);
        identifier.replace(QLatin1Char('-'), QLatin1Char('_'));
        tables->fileOf.insert(identifier, name);
    }
    return tables;
}

// The table of one identifier, read on first use; nullptr when its file
// can't be read (that language shows English).
const Table* tableOf(const Tables& all, const QString& identifier)
{
    auto known = all.read.find(identifier);
    if (known == all.read.end()) {
        std::optional<Table> table;
        QFile file(all.folder.filePath(all.fileOf.value(identifier)));
        if (!file.open(QIODevice::ReadOnly)) {
            all.unreported << file.fileName() + QStringLiteral(": ") + file.errorString();
        } else {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
            if (!doc.isObject()) {
                all.unreported << file.fileName() + QStringLiteral(": ") +
                                      (error.error != QJsonParseError::NoError ? error.errorString()
                                                                               : QStringLiteral("not a JSON object"));
            } else {
                // A text that is missing, empty or not a string is left out,
                // so that key shows its English default.
                table.emplace();
                const QJsonObject object = doc.object();
                for (auto it = object.begin(); it != object.end(); ++it)
                    if (it.value().isString() && !it.value().toString().isEmpty())
                        table->insert(it.key(), it.value().toString());
            }
        }
        known = all.read.emplace(identifier, std::move(table)).first;
    }
    return known->second ? &*known->second : nullptr;
}

// Logs the tables that could not be read; their languages show English.
// Called without the tables' lock held, since logging looks texts up too.
void reportUnreadable(const QStringList& unreadable)
{
    for (const QString& problem : unreadable) {
        const auto report = [problem] {
            LogWindow::Log(QStringLiteral("Translation table cannot be read, English is shown instead: ") + problem,
                           QStringLiteral("App"), QStringLiteral("LocalizedStrings"), QVLog::Warning);
        };
        RunOnMainThreadLater(report);
    }
}

QString languageOf(const QString& identifier)
{
    return identifier.section(QLatin1Char('_'), 0, 0).toLower();
}

// The identifier's own table, else its language's, else another region of
// the same language (the lowest name, so the choice stays the same for the
// whole run); a table that can't be read is passed over.
const Table* tableFor(const Tables& all, const QString& localeId)
{
    if (localeId.isEmpty())
        return nullptr;
    QString id = localeId; // shares the text unless it has to change
    if (id.contains(QLatin1Char('-')))
        id.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString language = languageOf(id);
    QStringList candidates;
    for (const QString& own : {id, language})
        if (all.fileOf.contains(own) && !candidates.contains(own))
            candidates << own;
    for (const QString& other : all.fileOf.keys())
        if (languageOf(other) == language && !candidates.contains(other))
            candidates << other;
    for (const QString& candidate : std::as_const(candidates))
        if (const Table* table = tableOf(all, candidate))
            return table;
    return nullptr;
}

} // namespace

QString LocalizedStrings::Lookup(const QString& key, const QString& englishDefault, const QString& localeId)
{
    // Texts are looked up on every repaint: the common case takes the lock
    // once and copies nothing but the found text's reference.
    QString text = englishDefault;
    QStringList unreadable;
    {
        std::lock_guard<std::mutex> lock(tablesMutex());
        if (!currentTables())
            currentTables() = listTables();
        const Tables& all = *currentTables();
        auto known = all.resolved.constFind(localeId);
        if (known == all.resolved.constEnd()) {
            if (all.resolved.size() >= kResolvedLimit)
                all.resolved.clear();
            known = all.resolved.insert(localeId, tableFor(all, localeId));
            unreadable.swap(all.unreported);
        }
        if (const Table* table = known.value()) {
            auto it = table->constFind(key);
            if (it != table->constEnd())
                text = it.value();
        }
    }
    reportUnreadable(unreadable);
    return text;
}

QString LocalizedStrings::FillFirst(QString text, const QString& marker, const QString& value)
{
    const qsizetype at = text.indexOf(marker);
    if (at >= 0)
        text.replace(at, marker.size(), value);
    return text;
}

void LocalizedStrings::Reload()
{
    std::shared_ptr<const Tables> fresh = listTables();
    std::lock_guard<std::mutex> lock(tablesMutex());
    currentTables() = fresh;
}

QString LocalizedStrings::TablesFolder()
{
    return ResourcePaths::File(QStringLiteral("strings"));
}

#define VOREL_LOCALIZED(name, englishDefault)                                                            \
    QString LocalizedStrings::name(const QString& localeId)                                                \
    {                                                                                                      \
        return Lookup(QStringLiteral("LocalizedStrings." #name), QStringLiteral(englishDefault), localeId); \
    }
#include "core/LocalizedStrings.def"
#undef VOREL_LOCALIZED

QString LocalizedStrings::kcap_kivQuenta(const QString& localeId)
{
    return Lookup(QStringLiteral("LocalizedStrings.kcap_kivQuenta"), QStringLiteral(VOREL_SERVICE_HOST), localeId);
}

const QList<LocalizedStrings::Language>& LocalizedStrings::Languages()
{
    static const QList<Language> languages = {
        {QStringLiteral("zh_CN"), QStringLiteral("zh"), &LocalizedStrings::kcap_Chinese},
        {QStringLiteral("de_DE"), QStringLiteral("de"), &LocalizedStrings::kcap_german},
        {QStringLiteral("en_US"), QStringLiteral("en"), &LocalizedStrings::kcap_english},
        {QStringLiteral("es_ES"), QStringLiteral("es"), &LocalizedStrings::kcap_spanish},
        {QStringLiteral("fr_FR"), QStringLiteral("fr"), &LocalizedStrings::kcap_French},
        {QStringLiteral("he_IL"), QStringLiteral("he"), &LocalizedStrings::kcap_hebrew},
        {QStringLiteral("it_IT"), QStringLiteral("it"), &LocalizedStrings::kcap_italian},
        {QStringLiteral("nl_NL"), QStringLiteral("nl"), &LocalizedStrings::kcap_dutch},
    };
    return languages;
}
