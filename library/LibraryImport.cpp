#include "library/LibraryImport.h"

#include "library/ContentCipher.h"
#include "library/ContentJson.h"
#include "library/FrequencyCipher.h"
#include "library/LibraryResult.h"
#include "library/LibraryTree.h"
#include "platform/RunShares.h"
#include "library/SQLConnection.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <algorithm>
#include <exception>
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
    if (const qsizetype nul = p.plain.indexOf('\0'); nul >= 0)
        p.plain.truncate(nul);
    if (p.plain.endsWith(','))
        p.plain.chop(1);
    return p;
}

// Below this many programs a delivery is read by one thread.
constexpr qsizetype kProgramsPerThread = 2000;

// The delivered programs in their order. The lists do not depend on one
// another: a large delivery is shared out in runs among a few threads, each
// with its own keyed ciphers; a failure is the one of the first item that
// fails, as when they are read one after the other.
QList<LibraryImport::Program> readPrograms(const QJsonArray& programs, const LibraryImport::ContentKey& key)
{
    const qsizetype count = programs.size();
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype threads = std::clamp<qsizetype>(count / kProgramsPerThread, 1, std::min(hw, 8u));
    const qsizetype run = (count + threads - 1) / std::max<qsizetype>(threads, 1);
    std::vector<QList<LibraryImport::Program>> parts{size_t(threads)};
    RunShares(unsigned(threads), [&](unsigned t) {
        const qsizetype first = qsizetype(t) * run;
        const qsizetype last = std::min(count, first + run);
        if (first >= last)
            return;
        Ciphers ciphers(key);
        QList<LibraryImport::Program>& part = parts[t];
        part.reserve(last - first);
        for (qsizetype i = first; i < last; ++i)
            part.append(readProgram(itemAt(programs, i), ciphers));
    });
    QList<LibraryImport::Program> out;
    out.reserve(count);
    for (QList<LibraryImport::Program>& part : parts)
        for (LibraryImport::Program& p : part)
            out.append(std::move(p));
    return out;
}

LibraryImport::Content readContent(const QJsonObject& data, const LibraryImport::ContentKey& key)
{
    LibraryImport::Content content;
    const QJsonArray groups = listOf(data.value(kCategoryList), kCategoryList);
    content.categories.reserve(groups.size());
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QJsonObject item = itemAt(groups, i);
        content.categories.append(
            {requiredNumber(item, QStringLiteral("id")),
             requiredText(item, QStringLiteral("programs_classify_name"))});
    }
    const QJsonArray programs = listOf(data.value(kProgramList), kProgramList);
    content.programs = readPrograms(programs, key);
    return content;
}

// The programs' rows, written in the delivery's order, so new rows get their
// ids in that order. Each item first updates the rows that hold its index;
// only when it changed none is it inserted. The update finds its rows through
// the index just as a look-up would, so no look-up of its own is made, and an
// index that comes again later in the delivery updates the row its first
// item inserted. Values are bound as they are, from the prepared bytes.
void writePrograms(SQLConnection& db, const QList<LibraryImport::Program>& programs, LibraryImport::Outcome& outcome)
{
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
    const auto bind = [](SQLCommand& statement, const Places& at, const LibraryImport::Program& p) {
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
    };
    for (const LibraryImport::Program& p : programs) {
        bind(update, updated, p);
        update.Execute();
        if (db.Changes() > 0) {
            ++outcome.programsUpdated;
            continue;
        }
        bind(insert, inserted, p);
        insert.BindText(inserted.origname, p.originalName);
        insert.Execute();
        ++outcome.programsInserted;
    }
}

// Writes every row; each is found by its service index.
LibraryImport::Outcome write(SQLConnection& db, const LibraryImport::Content& content)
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
    writePrograms(db, content.programs, outcome);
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

void LibraryImport::Node(const Program& program, LibraryProgramNode& node)
{
    node.ProgramName = QString::fromUtf8(program.name);
    node.ProgramDescription = QString::fromUtf8(program.description);
    node.Dwell = program.dwell;
    node.DBindex = program.id;
    node.Frequencies = program.plain;
    node.CategoryID = program.categoryId;
    node.Modulation = program.modulation.value_or(0.0); // NULL reads as 0
}

Result<LibraryImport::Content, LibraryImport::Error> LibraryImport::Prepare(const QJsonValue& data,
                                                                              const ContentKey& key)
{
    if (!data.isObject())
        return failed({-1, QStringLiteral("The library content is not an object"), QStringLiteral("TypeMismatchException")});
    const QJsonObject object = data.toObject();
    // A delivery without one of its lists is refused whole, before anything is read.
    for (const QString& list : {kCategoryList, kProgramList})
        if (absent(object.value(list)))
            return incomplete(list);
    Result<Content> content = Attempt([&] { return readContent(object, key); });
    if (!content)
        return failed(content.error());
    return std::move(content).value();
}

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::Store(SQLConnection& db, const Content& content,
                                                                           bool preRelease)
{
    Result<Outcome> stored = InTransaction(db, [&content](SQLConnection& c) { return write(c, content); });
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
