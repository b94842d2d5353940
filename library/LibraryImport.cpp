#include "library/LibraryImport.h"

#include "library/ContentCipher.h"
#include "library/ContentJson.h"
#include "library/FrequencyCipher.h"
#include "library/LibraryResult.h"
#include "platform/FreedMemory.h"
#include "platform/RunShares.h"
#include "library/SQLConnection.h"
#include "platform/JsonNode.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

namespace {

using namespace ContentJson;

const QString kCategoryList = QStringLiteral("group_program");
const QString kProgramList = QStringLiteral("program");

// 20000 when the item has none, NULL for null or an empty text, else the
// number the value must be.
std::optional<double> modulationOf(const QJsonObject& item)
{
    const QJsonValue value = item.value(QStringLiteral("modulation"));
    if (value.isUndefined())
        return 20000.0;
    if (value.isNull())
        return std::nullopt;
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        const QString t = value.toString().trimmed();
        if (t.isEmpty())
            return std::nullopt;
        bool ok = false;
        const double number = t.toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    throw TypeMismatchException(QStringLiteral("\"modulation\" is not a number"), -1);
}

LibraryImport::Error failed(ResultError error)
{
    LibraryImport::Error e;
    static_cast<ResultError&>(e) = std::move(error);
    return e;
}

LibraryImport::Error incomplete(const QString& list)
{
    LibraryImport::Error e;
    e.number = -1;
    e.message = list + QStringLiteral(" is Nil");
    e.kind = QStringLiteral("QuentaAPIException");
    e.incomplete = true;
    return e;
}

// The two ciphers of one thread's share of a delivery, keyed once.
struct Ciphers {
    explicit Ciphers(const LibraryImport::ContentKey& key) : content(key.key, key.iv) {}
    ContentCipherSession content;
    FrequencyCipherSession frequencies;
};

LibraryImport::Program readProgram(const QJsonObject& item, Ciphers& ciphers)
{
    LibraryImport::Program p;
    p.name = requiredText(item, QStringLiteral("program_name")).toUtf8();
    p.description = requiredText(item, QStringLiteral("des")).toUtf8();
    p.id = requiredNumber(item, QStringLiteral("id"));
    p.categoryId = requiredNumber(item, QStringLiteral("group_id"));
    p.dwell = requiredNumber(item, QStringLiteral("dwell"));
    const QByteArray cipherText = requiredText(item, kProgramList).toLatin1();
    const QJsonValue original = item.value(QStringLiteral("OriginalName"));
    p.originalName = absent(original) ? QByteArray("") : text(original, QStringLiteral("OriginalName")).toUtf8();
    p.modulation = modulationOf(item);
    p.plain = ciphers.content.Decipher(cipherText);
    p.frequencies = ciphers.frequencies.Encrypt(p.plain);
    p.frequenciesHash = qHash(p.frequencies);
    if (const qsizetype nul = p.plain.indexOf('\0'); nul >= 0)
        p.plain.truncate(nul);
    if (p.plain.endsWith(','))
        p.plain.chop(1);
    return p;
}

// The enciphered lists of programs[first..] moved into one block of their
// own, which they share: the block goes as a whole once their rows are
// written. Lists in blocks of their own between the deciphered ones that
// stay would leave the memory in holes too small to give back.
void packFrequencies(QList<LibraryImport::Program>& programs, qsizetype first)
{
    qsizetype total = 0;
    for (qsizetype i = first; i < programs.size(); ++i)
        total += programs[i].frequencies.size();
    QByteArray block(total, Qt::Uninitialized);
    char* at = block.data();
    for (qsizetype i = first; i < programs.size(); ++i) {
        QByteArray& list = programs[i].frequencies;
        const qsizetype size = list.size();
        std::memcpy(at, list.constData(), size_t(size));
        list = QByteArray::fromRawData(at, size);
        programs[i].frequenciesBlock = block;
        at += size;
    }
}

// Below this many programs a delivery is read by one thread.
constexpr qsizetype kProgramsPerThread = 2000;
// Items taken out of a plain list at a time.
constexpr qsizetype kItemsPerBatch = 500;

// Some consecutive program items: taken out of their list, or still the
// text of a run, parsed when its turn comes.
struct Batch {
    JsonRun run;
    QList<QJsonValue> items;
    qsizetype count = 0;
};

// The delivered programs in their order. The lists do not depend on one
// another: a large delivery is shared out in batches among a few threads,
// each with its own keyed ciphers; a failure is the one of the first item
// that fails, as when they are read one after the other. Each run and each
// item is let go as soon as it has been read: where nothing else holds the
// delivery, its memory goes while the prepared rows take its place.
QList<LibraryImport::Program> readPrograms(QList<Batch>& batches, const LibraryImport::ContentKey& key)
{
    std::vector<qsizetype> firstItem(size_t(batches.size()) + 1, 0);
    for (qsizetype b = 0; b < batches.size(); ++b)
        firstItem[size_t(b) + 1] = firstItem[size_t(b)] + batches[b].count;
    const qsizetype count = firstItem.back();
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype threads = std::clamp<qsizetype>(count / kProgramsPerThread, 1, std::min(hw, 8u));
    // Share t reads the batches whose first item falls in its part of the items.
    const auto shareOf = [&](qsizetype b) { return count == 0 ? 0 : firstItem[size_t(b)] * threads / count; };
    std::vector<QList<LibraryImport::Program>> parts{size_t(threads)};
    FreedMemoryMeter freed;
    RunShares(unsigned(threads), [&](unsigned t) {
        std::optional<Ciphers> ciphers;
        QList<LibraryImport::Program>& part = parts[t];
        for (qsizetype b = 0; b < batches.size(); ++b) {
            if (shareOf(b) != qsizetype(t))
                continue;
            Batch& batch = batches[b];
            if (!batch.run.text.isNull()) {
                batch.items = JsonNode::Elements(batch.run);
                const qsizetype size = batch.run.text.size();
                batch.run = JsonRun();
                freed.LetGo(size);
            }
            if (!ciphers)
                ciphers.emplace(key);
            const qsizetype first = part.size();
            for (qsizetype i = 0; i < batch.items.size(); ++i) {
                QJsonValue& item = batch.items[i];
                part.append(readProgram(itemObject(item, firstItem[size_t(b)] + i), *ciphers));
                item = QJsonValue();
            }
            batch.items = QList<QJsonValue>();
            packFrequencies(part, first);
        }
    });
    QList<LibraryImport::Program> out;
    out.reserve(count);
    for (QList<LibraryImport::Program>& part : parts)
        for (LibraryImport::Program& p : part)
            out.append(std::move(p));
    return out;
}

// The elements of a list, whole, in batches.
QList<Batch> batchesOf(QJsonArray list)
{
    const qsizetype count = list.size();
    QList<Batch> batches((count + kItemsPerBatch - 1) / kItemsPerBatch);
    for (qsizetype b = 0; b < batches.size(); ++b) {
        batches[b].count = std::min(kItemsPerBatch, count - b * kItemsPerBatch);
        batches[b].items.resize(batches[b].count);
    }
    for (qsizetype i = count - 1; i >= 0; --i)
        batches[i / kItemsPerBatch].items[i % kItemsPerBatch] = list.takeAt(i); // from the end: nothing moves up
    return batches;
}

QList<Batch> batchesOf(JsonRuns runs)
{
    QList<Batch> batches;
    batches.reserve(runs.size());
    for (JsonRun& run : runs) {
        const qsizetype count = run.count;
        batches.append(Batch{std::exchange(run, JsonRun()), {}, count});
    }
    return batches;
}

// The lists of a delivery, each as it came: whole in `data`, or as runs.
struct Lists {
    std::optional<JsonRuns> categories;
    std::optional<JsonRuns> programs;
};

// Reads the delivery. Given the only reference to it (`data` is then empty
// on return), the program items are taken out of their list one by one, so
// that each one's memory goes once it is read.
LibraryImport::Content readContent(QJsonObject& data, Lists lists, const LibraryImport::ContentKey& key)
{
    LibraryImport::Content content;
    QJsonArray groups = listOf(data.value(kCategoryList), kCategoryList);
    if (lists.categories)
        for (const JsonRun& run : std::as_const(*lists.categories))
            for (const QJsonValue& element : JsonNode::Elements(run))
                groups.append(element);
    content.categories.reserve(groups.size());
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QJsonObject item = itemAt(groups, i);
        content.categories.append(
            {requiredNumber(item, QStringLiteral("id")),
             requiredText(item, QStringLiteral("programs_classify_name"))});
    }
    QJsonArray list = listOf(data.take(kProgramList), kProgramList);
    data = QJsonObject();
    QList<Batch> batches = lists.programs ? batchesOf(std::move(*lists.programs)) : batchesOf(std::move(list));
    content.programs = readPrograms(batches, key);
    return content;
}

// The programs' rows. Whether the library holds a delivered index is looked
// up for all of them first, in the order of the index, so that the look-ups
// walk the index once instead of jumping about it; an index that comes again
// later in the delivery finds the row its first item wrote. The rows are then
// written in the delivery's order, as the items come: new rows get their ids
// in that order. Values are bound as they are, from the prepared bytes. With
// `release` (the same list) each row's enciphered list goes once the row is
// written: until the commit the written pages stay in memory in its place.
void writePrograms(SQLConnection& db, const QList<LibraryImport::Program>& programs, LibraryImport::Outcome& outcome,
                   QList<LibraryImport::Program>* release)
{
    const qsizetype count = programs.size();
    std::vector<quint32> byIndex(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        byIndex[size_t(i)] = quint32(i);
    std::stable_sort(byIndex.begin(), byIndex.end(),
                     [&programs](quint32 a, quint32 b) { return programs[a].id < programs[b].id; });
    std::vector<bool> known(static_cast<size_t>(count), false);
    {
        // Whether a row holds the index is all the look-up asks: the index
        // answers it alone, without reading the row (a whole row per program
        // was most of an update's look-up time).
        SQLCommand lookup(db, QStringLiteral("Select 1 from Programs where DBIndex = :index"));
        const int index = lookup.ParameterIndex(":index");
        for (size_t k = 0; k < byIndex.size(); ++k) {
            const quint32 i = byIndex[k];
            if (k > 0 && programs[byIndex[k - 1]].id == programs[i].id) {
                known[i] = true; // written by an earlier item of the delivery
                continue;
            }
            lookup.BindInt64(index, programs[i].id);
            known[i] = lookup.Execute();
        }
    }
    SQLCommand update(db, QStringLiteral("Update Programs set ProgramName = :name, ProgramDescription = :desc, Dwell = "
                                         ":dwell, CategoryID = :catid, Frequencies = :frequs, Modulation = :mod where "
                                         "DBIndex = :index"));
    SQLCommand insert(db, QStringLiteral("Insert into Programs (ProgramName, OriginalName, ProgramDescription, Dwell, "
                                         "CategoryID, Frequencies, Modulation, DBIndex) Values (:name, :origname, "
                                         ":desc, :dwell, :catid, :frequs, :mod, :index)"));
    struct Places {
        explicit Places(const SQLCommand& c)
            : name(c.ParameterIndex(":name")), desc(c.ParameterIndex(":desc")), dwell(c.ParameterIndex(":dwell")),
              catid(c.ParameterIndex(":catid")), frequs(c.ParameterIndex(":frequs")), mod(c.ParameterIndex(":mod")),
              index(c.ParameterIndex(":index")), origname(c.ParameterIndex(":origname"))
        {
        }
        int name, desc, dwell, catid, frequs, mod, index, origname;
    };
    const Places updated(update), inserted(insert);
    FreedMemoryMeter freed;
    for (qsizetype i = 0; i < count; ++i) {
        const LibraryImport::Program& p = programs[i];
        const bool isKnown = known[size_t(i)];
        SQLCommand& statement = isKnown ? update : insert;
        const Places& at = isKnown ? updated : inserted;
        statement.BindText(at.name, p.name);
        statement.BindText(at.desc, p.description);
        statement.BindInt64(at.dwell, p.dwell);
        statement.BindInt64(at.catid, p.categoryId);
        statement.BindBytes(at.frequs, p.frequencies);
        if (p.modulation)
            statement.BindDouble(at.mod, *p.modulation);
        else
            statement.BindNull(at.mod);
        statement.BindInt64(at.index, p.id);
        if (!isKnown)
            statement.BindText(at.origname, p.originalName);
        statement.Execute();
        ++(isKnown ? outcome.programsUpdated : outcome.programsInserted);
        if (release) { // the statement is bound anew before it runs again
            freed.LetGo(p.frequencies.size());
            (*release)[i].frequencies = QByteArray();
            (*release)[i].frequenciesBlock = QByteArray();
        }
    }
}

// Writes every row; each is found by its service index.
LibraryImport::Outcome write(SQLConnection& db, const LibraryImport::Content& content,
                             QList<LibraryImport::Program>* release)
{
    LibraryImport::Outcome outcome;
    QVariantMap parameters;
    {
        SQLCommand lookup(db, QStringLiteral("Select * from ProgramCategories where DBIndex = :index"));
        SQLCommand update(db, QStringLiteral("Update ProgramCategories set CategoryName = :name where DBIndex = :index"));
        SQLCommand insert(db, QStringLiteral("Insert into ProgramCategories (CategoryName, DBIndex) Values (:name, :index)"));
        for (const LibraryImport::Category& c : content.categories) {
            parameters = {{QStringLiteral("index"), c.id}};
            lookup.SetParameters(parameters);
            const bool known = lookup.Execute();
            parameters.insert(QStringLiteral("name"), c.name);
            SQLCommand& statement = known ? update : insert;
            statement.SetParameters(parameters);
            statement.Execute();
            ++(known ? outcome.categoriesUpdated : outcome.categoriesInserted);
        }
    }
    writePrograms(db, content.programs, outcome, release);
    return outcome;
}

void readVersion(SQLConnection& db, bool preRelease, LibraryImport::Outcome& outcome)
{
    auto rows = db.SQLSelectAsRowSet(
        preRelease ? QStringLiteral("Select * from DBVersion where IsLive = True or IsLiveForBeta = True order by "
                                    "version desc limit 1")
                   : QStringLiteral("Select * from DBVersion where IsLive = True order by version desc limit 1"));
    if (!rows->AfterLastRow()) {
        outcome.version = rows->Column(QStringLiteral("Version")).Int64Value();
        outcome.description = rows->Column(QStringLiteral("Description")).StringValue();
    }
}

} // namespace

Result<LibraryImport::Content, LibraryImport::Error> LibraryImport::Prepare(JsonNode data, const ContentKey& key)
{
    if (!data.Value().isObject())
        return failed({-1, QStringLiteral("The library content is not an object"), QStringLiteral("TypeMismatchException")});
    QJsonObject object = data.Value().toObject();
    Lists lists{data.TakeRuns(kCategoryList), data.TakeRuns(kProgramList)};
    data = JsonNode();
    // A delivery without one of its lists is refused whole, before anything is read.
    for (const QString& list : {kCategoryList, kProgramList})
        if (absent(object.value(list)))
            return incomplete(list);
    Result<Content> content = Attempt([&] { return readContent(object, std::move(lists), key); });
    if (!content)
        return failed(content.error());
    return std::move(content).value();
}

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::Store(SQLConnection& db, const Content& content,
                                                                           bool preRelease)
{
    return store(db, content, preRelease, nullptr);
}

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::StoreReleasing(SQLConnection& db, Content& content,
                                                                                    bool preRelease)
{
    return store(db, content, preRelease, &content.programs);
}

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::store(SQLConnection& db, const Content& content,
                                                                           bool preRelease, QList<Program>* release)
{
    Result<Outcome> stored =
        InTransaction(db, [&content, release](SQLConnection& c) { return write(c, content, release); });
    if (!stored)
        return failed(stored.error());
    Outcome outcome = std::move(stored).value();
    if (Result<void> version = Attempt([&] { readVersion(db, preRelease, outcome); }); !version)
        return failed(version.error());
    return outcome;
}

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::Run(SQLConnection& db, const QJsonValue& data,
                                                                         const ContentKey& key, bool preRelease)
{
    Result<Content, Error> content = Prepare(data, key);
    if (!content)
        return content.error();
    return Store(db, *content, preRelease);
}
