#include "core/LocalizedStrings.h"

#include "CoreConfig.h"
#include "core/LogWindow.h"
#include "core/ResourcePaths.h"
#include "core/ThreadHandOver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <mutex>

namespace {

using Table = QHash<QString, QString>;
constexpr qsizetype kResolvedLimit = 64; // identifiers remembered at most
struct Tables {
    QHash<QString, Table> byIdentifier; // file base name -> key -> text
    QStringList unreadable;             // tables left out, reported once
    // Locale identifier -> its table (nullptr: none), filled as identifiers
    // are asked for; under the tables' lock.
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

std::shared_ptr<const Tables> readTables()
{
    auto tables = std::make_shared<Tables>();
    const QDir folder(LocalizedStrings::TablesFolder());
    const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            tables->unreadable << file.fileName() + QStringLiteral(": ") + file.errorString();
            continue;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (!doc.isObject()) {
            tables->unreadable << file.fileName() + QStringLiteral(": ") +
                                      (error.error != QJsonParseError::NoError ? error.errorString()
                                                                               : QStringLiteral("not a JSON object"));
            continue;
        }
        // A text that is missing, empty or not a string is left out, so that
        // key shows its English default.
        Table table;
        const QJsonObject object = doc.object();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (it.value().isString() && !it.value().toString().isEmpty())
                table.insert(it.key(), it.value().toString());
        QString identifier = name.chopped(5);
        identifier.replace(QLatin1Char('-'), QLatin1Char('_'));
        tables->byIdentifier.insert(identifier, table);
    }
    return tables;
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

std::shared_ptr<const Tables> tables()
{
    std::shared_ptr<const Tables> read;
    {
        std::lock_guard<std::mutex> lock(tablesMutex());
        if (currentTables())
            return currentTables();
        read = currentTables() = readTables();
    }
    reportUnreadable(read->unreadable);
    return read;
}

QString languageOf(const QString& identifier)
{
    return identifier.section(QLatin1Char('_'), 0, 0).toLower();
}

const Table* tableFor(const Tables& all, const QString& localeId)
{
    if (localeId.isEmpty())
        return nullptr;
    QString id = localeId; // shares the text unless it has to change
    if (id.contains(QLatin1Char('-')))
        id.replace(QLatin1Char('-'), QLatin1Char('_'));
    auto exact = all.byIdentifier.constFind(id);
    if (exact != all.byIdentifier.constEnd())
        return &exact.value();
    const QString language = languageOf(id);
    auto plain = all.byIdentifier.constFind(language);
    if (plain != all.byIdentifier.constEnd())
        return &plain.value();
    // Another region of the same language; the lowest name wins so the
    // choice stays the same for the whole run.
    const Table* best = nullptr;
    QString bestName;
    for (auto it = all.byIdentifier.constBegin(); it != all.byIdentifier.constEnd(); ++it) {
        if (languageOf(it.key()) == language && (!best || it.key() < bestName)) {
            best = &it.value();
            bestName = it.key();
        }
    }
    return best;
}

} // namespace

QString LocalizedStrings::Lookup(const QString& key, const QString& englishDefault, const QString& localeId)
{
    // Texts are looked up on every repaint: the common case takes the lock
    // once and copies nothing but the found text's reference.
    {
        std::lock_guard<std::mutex> lock(tablesMutex());
        if (const Tables* all = currentTables().get()) {
            auto known = all->resolved.constFind(localeId);
            if (known == all->resolved.constEnd()) {
                if (all->resolved.size() >= kResolvedLimit)
                    all->resolved.clear();
                known = all->resolved.insert(localeId, tableFor(*all, localeId));
            }
            if (const Table* table = known.value()) {
                auto it = table->constFind(key);
                if (it != table->constEnd())
                    return it.value();
            }
            return englishDefault;
        }
    }
    tables(); // the first lookup reads the tables
    return Lookup(key, englishDefault, localeId);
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
    std::shared_ptr<const Tables> fresh = readTables();
    {
        std::lock_guard<std::mutex> lock(tablesMutex());
        currentTables() = fresh;
    }
    reportUnreadable(fresh->unreadable);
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
