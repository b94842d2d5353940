#include "library/LibraryImport.h"

#include "library/ContentCipher.h"
#include "library/ContentJson.h"
#include "library/FrequencyCipher.h"
#include "library/LibraryNumbers.h"
#include "library/LibraryResult.h"
#include "library/LibraryTree.h"
#include "library/SQLConnection.h"
#include "platform/FreedMemory.h"

#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <exception>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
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

// The two ciphers of one thread's share of a delivery, keyed once; the
// list it reads each program's numbers into before they are copied at their
// size; and the deciphered lists of the programs it is reading, which are
// enciphered for the library together once they are all read.
struct Ciphers {
    explicit Ciphers(const LibraryImport::ContentKey& key) : content(key.key, key.iv) {}
    ContentCipherSession content;
    FrequencyCipherSession frequencies;
    QList<double> numbers;
    std::vector<char> lists;        // zero-padded to whole blocks, back to back
    std::vector<qsizetype> listSizes; // each one's padded size, in order

    void beginLists()
    {
        // The room of a part of long lists is not kept for the next parts.
        constexpr size_t kKept = 1 << 20;
        if (lists.capacity() > kKept)
            std::vector<char>().swap(lists);
        lists.clear();
        listSizes.clear();
    }
    void addList(const QByteArray& plain)
    {
        const size_t at = lists.size();
        const qsizetype padded = (plain.size() + 15) / 16 * 16;
        lists.resize(at + size_t(padded), '\0');
        std::memcpy(lists.data() + at, plain.constData(), size_t(plain.size()));
        listSizes.push_back(padded);
    }
};

LibraryImport::Program readProgram(const QJsonObject& item, Ciphers& ciphers)
{
    LibraryImport::Program p;
    p.name = requiredText(item, QStringLiteral("program_name")).toUtf8();
    p.description = requiredText(item, QStringLiteral("des")).toUtf8();
    p.id = requiredNumber(item, QStringLiteral("id"));
    p.categoryId = requiredNumber(item, QStringLiteral("group_id"));
    p.dwell = requiredNumber(item, QStringLiteral("dwell"));
    const QString cipherText = requiredText(item, kProgramList);
    const QJsonValue original = item.value(QStringLiteral("OriginalName"));
    p.originalName = absent(original) ? QByteArray("") : text(original, QStringLiteral("OriginalName")).toUtf8();
    p.modulation = modulationOf(item);
    p.plain = ciphers.content.Decipher(cipherText);
    ciphers.addList(p.plain); // enciphered with the part's others (encipherLists)
    if (const qsizetype nul = p.plain.indexOf('\0'); nul >= 0)
        p.plain.truncate(nul);
    if (p.plain.endsWith(','))
        p.plain.chop(1);
    // The numbers the load after the import needs, read here while the
    // writer writes the rows read before.
    ciphers.numbers.clear();
    if (LibraryNumbers::ParseDoubleList(p.plain, ciphers.numbers)) {
        p.values = std::make_shared<QList<double>>(ciphers.numbers.cbegin(), ciphers.numbers.cend());
        p.plain = QByteArray(); // the numbers say all the text did
    }
    return p;
}

// The lists of programs[first, last), read since beginLists, enciphered for
// the library in one pass into one block, which they share: the block goes
// as a whole once their rows are written. Lists in blocks of their own
// between the deciphered ones that stay would leave the memory in holes too
// small to give back.
void encipherLists(LibraryImport::Program* programs, qsizetype first, qsizetype last, Ciphers& ciphers)
{
    Q_ASSERT(qsizetype(ciphers.listSizes.size()) == last - first);
    QByteArray block(qsizetype(ciphers.lists.size()), Qt::Uninitialized);
    ciphers.frequencies.EncryptBlocks(ciphers.lists.data(), block.data(), ciphers.lists.size());
    char* at = block.data();
    for (qsizetype i = first; i < last; ++i) {
        const qsizetype size = ciphers.listSizes[size_t(i - first)];
        programs[i].frequencies = QByteArray::fromRawData(at, size);
        programs[i].frequenciesBlock = block;
        at += size;
    }
    ciphers.beginLists();
}

// The statements that write a program, and the look-up that tells whether
// the rows holding its index hold its values already: how many rows hold
// the index, and whether every one of them holds each value the update
// would write, compared by the engine (with the columns' own affinities, as
// the update's rows would be compared).
const QString kProgramUpdate = QStringLiteral(
    "Update Programs set ProgramName = :name, ProgramDescription = :desc, Dwell = :dwell, CategoryID = :catid, "
    "Frequencies = :frequs, Modulation = :mod where DBIndex = :index");
const QString kProgramInsert = QStringLiteral(
    "Insert into Programs (ProgramName, OriginalName, ProgramDescription, Dwell, CategoryID, Frequencies, Modulation, "
    "DBIndex) Values (:name, :origname, :desc, :dwell, :catid, :frequs, :mod, :index)");
const QString kProgramLookup = QStringLiteral(
    "Select count(*), min(ProgramName is :name and ProgramDescription is :desc and Dwell is :dwell and CategoryID is "
    ":catid and Frequencies is :frequs and Modulation is :mod) from Programs where DBIndex = :index");

// The positions of a statement's parameters.
struct Places {
    explicit Places(const SQLCommand& c)
        : name(c.ParameterIndex(":name")), desc(c.ParameterIndex(":desc")), dwell(c.ParameterIndex(":dwell")),
          catid(c.ParameterIndex(":catid")), frequs(c.ParameterIndex(":frequs")), mod(c.ParameterIndex(":mod")),
          index(c.ParameterIndex(":index")), origname(c.ParameterIndex(":origname"))
    {
    }
    int name, desc, dwell, catid, frequs, mod, index, origname;
};

// Values are bound as they are, from the prepared bytes.
void bind(SQLCommand& statement, const Places& at, const LibraryImport::Program& p)
{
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
}

using Held = LibraryImport::Held;

struct Lookup {
    explicit Lookup(SQLConnection& db) : statement(db, kProgramLookup), at(statement) {}
    Held Of(const LibraryImport::Program& p)
    {
        bind(statement, at, p);
        statement.Query();
        const Held held = statement.ColumnAt(0).Int64Value() == 0 ? Held::None
                          : statement.ColumnAt(1).Int64Value() == 1 ? Held::Same
                                                                     : Held::Other;
        statement.Reset();
        return held;
    }
    SQLCommand statement;
    const Places at;
};

// The look-ups of a thread beside the writer, through a connection of its
// own, in one reading transaction for all of them: none takes and gives
// back the file's locks of its own. None where the connection could not be
// opened; the transaction ends with the connection.
struct OwnLookup {
    explicit OwnLookup(const std::function<std::unique_ptr<SQLConnection>()>& open)
    {
        try {
            db = open();
            if (db) {
                db->SQLExecute(QStringLiteral("Begin"));
                lookup.emplace(*db);
            }
        } catch (const std::exception&) {
            lookup.reset();
        }
    }
    ~OwnLookup() { lookup.reset(); } // its statement ends before the connection
    std::unique_ptr<SQLConnection> db;
    std::optional<Lookup> lookup;
};

// The programs of a run as a reader made them while the delivery arrived,
// or the failure of its first item that failed.
struct ReadRun : JsonRunRead {
    std::vector<LibraryImport::Program> programs;
    std::exception_ptr failure;
    qsizetype textBytes = 0; // of its part of the answer
    // What the library held of each program's index, when it was looked up
    // ahead of an early writer (EarlyChecks); else empty.
    std::vector<Held> held;
};

// Reads programs[first, last) from the parsed items of their run, and
// packs their enciphered lists. False when it gave up first.
bool readItems(QList<QJsonValue>& items, qsizetype first, LibraryImport::Program* out, qsizetype count,
               Ciphers& ciphers, const std::atomic<bool>* giveUp = nullptr)
{
    ciphers.beginLists();
    for (qsizetype i = 0; i < count; ++i) {
        if (giveUp && *giveUp)
            return false;
        QJsonValue& item = items[i];
        out[i] = readProgram(itemObject(item, first + i), ciphers);
        item = QJsonValue();
    }
    encipherLists(out, 0, count, ciphers);
    return true;
}

// A delivery is read by a thread for every this many programs (up to 8):
// the writer waits only for the first run, also in a small delivery.
constexpr qsizetype kProgramsPerThread = 64;
// Programs are read in runs of this many, taken in their order, so that the
// writer can follow the readers closely.
constexpr qsizetype kRun = 250;
// A run is read in parts of at most this many, each by a thread of its own:
// the writer then waits for a part of the next run, not for a whole run read
// by one thread, wherever it catches up with the readers (after the hand-over
// of an answer written as it arrived, the runs that arrived last are text).
constexpr qsizetype kPart = 128;
// Deliveries of at least this many programs are looked up ahead of the
// writer, by 4 threads (fewer on a machine with fewer processors): more
// would take more processor time from the threads that read the delivery
// than they give back on a busy machine. Their number does not grow with
// the delivery: with fewer threads for a smaller one, the writer would wait
// longer for each of its programs there than in a large one, and a program
// would cost more in a delivery of 5,000 than in one of 20,000.
constexpr qsizetype kChecked = 512;
constexpr unsigned kCheckers = 4;

// The memory between `begin` and `end` is given its pages now, a part of it
// by each of a few threads (the system zeroes fresh pages slowly, and as
// fast on several processors at once): a large region only.
void faultInBeside(const void* begin, const void* end)
{
    constexpr std::ptrdiff_t kLarge = 1 << 20;
    constexpr int kParts = 4;
    const char* from = static_cast<const char*>(begin);
    const char* to = static_cast<const char*>(end);
    const std::ptrdiff_t part = to - from < kLarge ? to - from : (to - from) / kParts + 1;
    std::vector<std::jthread> beside;
    for (const char* at = from + part; at < to; at += part) {
        const char* partEnd = to - at > part ? at + part : to;
        try {
            beside.emplace_back([at, partEnd] { FaultInPages(at, partEnd); });
        } catch (const std::system_error&) {
            FaultInPages(at, partEnd);
        }
    }
    FaultInPages(from, std::min(to, from + part));
}

// How far a run has come, which the writer and the look-up threads wait on.
// The thread that moves it on wakes the threads waiting for it, and only
// when one does: no run's progress is told on a condition variable that all
// of them share, since a broadcast there can wait for the threads an
// earlier one woke to be scheduled, which on a busy machine cost up to
// milliseconds at every run, a cost per run that made a delivery of many
// small runs dear per program.
class RunState {
public:
    static constexpr int kRead = 1;    // its programs, or the failure of its first item that failed, are in place
    static constexpr int kChecked = 2; // its programs were looked up ahead
    static constexpr int kEnded = 4;   // the look-ups ahead have ended

    // The memory written before is seen by the thread that sees the bits.
    void Set(int bits)
    {
        if (mBits.fetch_or(bits) & kWaiting)
            mBits.notify_all();
    }
    // Waits until `done` holds for the bits, and returns them.
    template <typename Done>
    int WaitUntil(Done&& done)
    {
        int bits = mBits.load(std::memory_order_acquire);
        while (!done(bits)) {
            // Marked first: a Set after the mark sees it and wakes this thread.
            if (!(bits & kWaiting))
                bits = mBits.fetch_or(kWaiting) | kWaiting;
            else
                mBits.wait(bits);
            bits = mBits.load(std::memory_order_acquire);
        }
        return bits;
    }

private:
    static constexpr int kWaiting = 8;
    std::atomic<int> mBits{0};
};

} // namespace

// The look-up threads beside an early writer: more would take processor
// time from the threads that read the answer as it arrives.
constexpr unsigned kEarlyCheckers = 4;

struct LibraryImport::EarlyChecks::State {
    explicit State(std::shared_ptr<Arrived> a) : arrived(std::move(a)) {}
    std::shared_ptr<Arrived> arrived;
    Arrived checked; // the runs looked up, for the writer
    std::mutex taking; // the runs are taken in their order
    qsizetype nextFirst = 0;
    std::atomic<bool> ending{false};
    std::vector<std::thread> threads;

    // What the threads do once the runs as they arrive are no longer theirs:
    // a job for each at a time (a Reading's look-ups), then their end.
    std::mutex jobs;
    std::condition_variable jobsWake;
    unsigned arriving = 0; // threads still looking up the runs as they arrive
    unsigned running = 0;  // threads in the current job
    unsigned jobNumber = 0;
    bool closing = false;
    std::function<void(std::optional<Lookup>&)> job;

    void run(const std::function<std::unique_ptr<SQLConnection>()>& open)
    {
        OwnLookup own(open);
        check(own.lookup);
        std::unique_lock<std::mutex> held(jobs);
        --arriving;
        jobsWake.notify_all();
        for (unsigned done = 0;;) {
            jobsWake.wait(held, [&] { return closing || jobNumber != done; });
            if (closing)
                break;
            done = jobNumber;
            const std::function<void(std::optional<Lookup>&)> mine = job;
            held.unlock();
            mine(own.lookup);
            held.lock();
            --running;
            jobsWake.notify_all();
        }
        held.unlock();
        // The reading transaction and the connection end here, on this thread.
    }

    // A checker: the next run that arrives, a program at a time. A failure
    // to look up leaves the programs unknown: the writer looks them up
    // itself. A run it cannot follow (one that failed, or was not read
    // whole) ends the look-ups: the writer stops at it as it would.
    void check(std::optional<Lookup>& lookup)
    {
        for (;;) {
            std::shared_ptr<JsonRunRead> run;
            qsizetype first = 0;
            ReadRun* read = nullptr;
            {
                const std::lock_guard<std::mutex> held(taking);
                first = nextFirst;
                run = ending ? nullptr : arrived->Next(first);
                read = dynamic_cast<ReadRun*>(run.get());
                if (!read || read->failure)
                    break;
                nextFirst += qsizetype(read->programs.size());
            }
            if (lookup) {
                std::vector<Held> found(read->programs.size(), Held::Unknown);
                try {
                    for (size_t i = 0; i < found.size() && !ending; ++i)
                        found[i] = lookup->Of(read->programs[i]);
                    read->held = std::move(found);
                } catch (const std::exception&) {
                    lookup.reset();
                }
            }
            checked.Add(first, std::move(run));
        }
        // The writer waits for no run after this one.
        checked.Interrupt();
    }

    // Every thread runs `next` once, with its look-up; false where there
    // is none to run it.
    bool goOn(std::function<void(std::optional<Lookup>&)> next)
    {
        const std::lock_guard<std::mutex> held(jobs);
        if (threads.empty() || closing || arriving > 0 || running > 0)
            return false;
        job = std::move(next);
        running = unsigned(threads.size());
        ++jobNumber;
        jobsWake.notify_all();
        return true;
    }
    void endJob()
    {
        std::unique_lock<std::mutex> held(jobs);
        jobsWake.wait(held, [this] { return running == 0; });
        job = nullptr;
    }
};

// The programs of a delivery, read by a few threads in parts of its runs
// taken in order; each thread has its own keyed ciphers. A thread that fails
// on an item stops the others from taking further parts: the parts before
// have been taken by then and are read to their end (the consumer waits for
// each of them on its way to the failure), so the first failure met in order
// is the failure of the first item that fails.
struct LibraryImport::Reading::Runs {
    QJsonArray items; // released once every part is read
    // Or the items as text, a run each: its parts parsed when taken, the
    // text let go once all of them are.
    std::vector<JsonRun> texts;
    std::unique_ptr<std::atomic<qsizetype>[]> partsLeft; // per run of texts: its parts not read yet
    FreedMemoryMeter freed;
    Program* out = nullptr;
    qsizetype count = 0;
    qsizetype runCount = 0;
    qsizetype partCount = 0;
    // The runs need not be of one size (the answer's parse makes its last
    // ones shorter): per run, its first program, and per part, its first
    // program and its run; each with the list's end after the last.
    std::vector<qsizetype> runFirst;
    std::vector<qsizetype> partFirst;
    std::vector<qsizetype> partRun;
    std::atomic<qsizetype> next{0}; // the next part to take
    std::atomic<bool> stop{false}; // the consumer is gone
    // The first part that failed: no part after it is read.
    std::atomic<qsizetype> failedPart{std::numeric_limits<qsizetype>::max()};
    std::unique_ptr<RunState[]> states; // per part
    std::vector<std::exception_ptr> failures; // per part, set before its state is kRead
    std::atomic<qsizetype> readCount{0};
    // The parts below are known read: advanced by the consumer, and waited
    // on by the readers that are as far ahead as they may be, for the same
    // reason as the parts' states.
    std::atomic<qsizetype> readUpTo{0};
    std::vector<std::thread> threads;

    // The programs of a part, [first, last).
    std::pair<qsizetype, qsizetype> extent(qsizetype part) const
    {
        return {partFirst[size_t(part)], partFirst[size_t(part) + 1]};
    }
    // The part that holds `program`, or partCount past the list's end;
    // looked for from `near` first, as programs are asked for in order.
    qsizetype partOf(qsizetype program, qsizetype near = 0) const
    {
        if (near >= 0 && near < partCount && partFirst[size_t(near)] <= program) {
            if (program < partFirst[size_t(near) + 1])
                return near;
            if (near + 1 < partCount && program < partFirst[size_t(near) + 2])
                return near + 1;
        }
        if (program >= count)
            return partCount;
        return qsizetype(std::upper_bound(partFirst.cbegin(), partFirst.cbegin() + partCount + 1, program)
                         - partFirst.cbegin())
               - 1;
    }
    // Cuts the runs into parts of at most kPart programs, alike in size
    // within a run, or keeps each whole where its commas are not known;
    // gives the most parts of one run.
    qsizetype layOut(qsizetype runSize, bool divisible)
    {
        runCount = texts.empty() ? (count + runSize - 1) / runSize : qsizetype(texts.size());
        runFirst.assign(1, 0);
        for (qsizetype run = 0; run < runCount; ++run)
            runFirst.push_back(texts.empty() ? std::min(count, runFirst.back() + runSize)
                                             : runFirst.back() + texts[size_t(run)].count);
        partFirst.clear();
        partRun.clear();
        qsizetype mostParts = 1;
        for (qsizetype run = 0; run < runCount; ++run) {
            const qsizetype from = runFirst[size_t(run)], size = runFirst[size_t(run) + 1] - from;
            const qsizetype parts = divisible ? std::max<qsizetype>(1, (size + kPart - 1) / kPart) : 1;
            const qsizetype partSize = std::max<qsizetype>(1, (size + parts - 1) / parts);
            for (qsizetype part = 0; part < parts; ++part) {
                partFirst.push_back(from + part * partSize);
                partRun.push_back(run);
            }
            mostParts = std::max(mostParts, parts);
        }
        partCount = qsizetype(partRun.size());
        partFirst.push_back(count);
        return mostParts;
    }

    // The look-ups made ahead of the writer: what the library held of each
    // program's index, found run by run, in order, through connections of
    // their own, once the writer holds the write lock, so they see the rows
    // as the writer found them.
    bool checking = false;         // set by the consumer before the checkers begin
    std::vector<Held> held;        // per program, set before its part is kChecked
    std::atomic<qsizetype> nextCheck{0};
    std::vector<std::thread> checkers;
    LibraryImport::EarlyChecks::State* going = nullptr; // its threads look up instead

    // How many parts of their own reading the readers may be ahead of the
    // consumer: a part read holds its lists three times (enciphered for the
    // writer, as text and as numbers for the tree), more than its share of
    // the delivery's text. The runs read as the delivery arrived hold their
    // memory already and their parts count for none: counted, they would
    // keep the readers idle until the consumer had taken most of them.
    qsizetype ahead = 2;
    // Per part, and one past the last: the parts before it the readers read
    // themselves (none when the items are parsed whole: every part).
    std::vector<qsizetype> ownBefore;
    qsizetype ownReads(qsizetype part) const
    {
        return ownBefore.empty() ? part : ownBefore[size_t(std::min(part, partCount))];
    }

    // The part [first, last) of a run read as it arrived, which began at
    // `runFirst`: its programs moved into their places; or the failure of
    // the run's first item that failed, for each of its parts.
    std::exception_ptr takeRead(JsonRunRead* ahead, qsizetype runFirst, qsizetype runEnd, qsizetype first,
                                qsizetype last)
    {
        auto* read = dynamic_cast<ReadRun*>(ahead);
        if (!read)
            throw RuntimeException(QStringLiteral("A part of the program list was read by another reader"), -1);
        if (read->failure)
            return read->failure;
        // Each part moves its own programs: no two touch the same ones.
        std::vector<LibraryImport::Program>& programs = read->programs;
        if (qsizetype(programs.size()) != runEnd - runFirst)
            throw RuntimeException(QStringLiteral("A part of the program list was read short"), -1);
        std::move(programs.begin() + (first - runFirst), programs.begin() + (last - runFirst), out + first);
        return nullptr;
    }

    // Reads the part [first, last) of its run's text, or takes it from
    // what was read of the run as it arrived (and the failure read there);
    // the run's last part to be done lets go of its text, or of what was read.
    std::exception_ptr readPart(qsizetype run, qsizetype first, qsizetype last, Ciphers& ciphers)
    {
        JsonRun& text = texts[size_t(run)];
        const qsizetype runFirst = this->runFirst[size_t(run)];
        struct LastLetsGo {
            Runs& r;
            JsonRun& text;
            qsizetype run;
            ~LastLetsGo()
            {
                if (r.partsLeft[size_t(run)].fetch_sub(1, std::memory_order_acq_rel) != 1)
                    return;
                const qsizetype size = text.text.size();
                text = JsonRun();
                r.freed.LetGo(size);
            }
        } lastLetsGo{*this, text, run};
        if (text.read)
            return takeRead(text.read.get(), runFirst, this->runFirst[size_t(run) + 1], first, last);
        QList<QJsonValue> elements = JsonNode::Elements(text, first - runFirst, last - runFirst);
        readItems(elements, first, out + first, last - first, ciphers);
        return nullptr;
    }

    void read(Ciphers& ciphers)
    {
        while (!stop) {
            const qsizetype part = next++;
            if (part >= partCount || part > failedPart)
                return;
            for (qsizetype upTo = readUpTo; !stop && ownReads(part) - ownReads(upTo) >= ahead; upTo = readUpTo)
                readUpTo.wait(upTo);
            // A part before a failure is read even when the failure came
            // while this one waited: the consumer waits for it.
            if (stop || part > failedPart)
                return;
            std::exception_ptr failure;
            try {
                const auto [first, last] = extent(part);
                if (texts.empty()) {
                    ciphers.beginLists();
                    for (qsizetype i = first; i < last; ++i)
                        out[i] = readProgram(itemAt(items, i), ciphers);
                    encipherLists(out, first, last, ciphers);
                } else {
                    failure = readPart(partRun[size_t(part)], first, last, ciphers);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                for (qsizetype first = failedPart; part < first && !failedPart.compare_exchange_weak(first, part);) {
                }
            }
            failures[size_t(part)] = failure;
            // The last part read: no reader takes an item any more.
            if (readCount.fetch_add(1) + 1 == partCount)
                items = QJsonArray();
            states[size_t(part)].Set(RunState::kRead);
        }
    }

    // A checker: a run at a time once it is read. A failure to open or to
    // look up leaves its programs unknown: the writer looks them up itself.
    void check(const std::function<std::unique_ptr<SQLConnection>()>& open)
    {
        OwnLookup own(open);
        check(own.lookup);
    }
    void check(std::optional<Lookup>& lookup)
    {
        for (;;) {
            const qsizetype part = nextCheck++;
            if (part >= partCount)
                break;
            RunState& state = states[size_t(part)];
            const int bits =
                state.WaitUntil([](int b) { return (b & (RunState::kRead | RunState::kEnded)) != 0; });
            if (bits & RunState::kEnded)
                break;
            const bool due = !failures[size_t(part)];
            const auto [first, last] = extent(part);
            if (due && lookup) {
                try {
                    for (qsizetype i = first; i < last; ++i)
                        held[size_t(i)] = lookup->Of(out[i]);
                } catch (const std::exception&) {
                    std::fill(held.begin() + first, held.begin() + last, Held::Unknown);
                    lookup.reset();
                }
            }
            state.Set(RunState::kChecked);
        }
    }
};

LibraryImport::Reading::Reading(JsonNode node, const ContentKey& key)
{
    std::optional<JsonRuns> texts = node.TakeRuns(kProgramList);
    QJsonValue data = node.Whole(); // the categories are few: parsed whole
    node = JsonNode();
    if (!data.isObject()) {
        mRefused = failed({-1, QStringLiteral("The library content is not an object"),
                           QStringLiteral("TypeMismatchException")});
        return;
    }
    const QJsonObject object = data.toObject();
    // A delivery without one of its lists is refused whole, before anything is read.
    for (const QString& list : {kCategoryList, kProgramList}) {
        if (absent(object.value(list))) {
            mRefused = incomplete(list);
            return;
        }
    }
    auto runs = std::make_unique<Runs>();
    std::vector<std::unique_ptr<Ciphers>> ciphers;
    const Result<void> begun = Attempt([&] {
        const QJsonArray groups = listOf(object.value(kCategoryList), kCategoryList);
        mContent.categories.reserve(groups.size());
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const QJsonObject item = itemAt(groups, i);
            mContent.categories.append({requiredNumber(item, QStringLiteral("id")),
                                        requiredText(item, QStringLiteral("programs_classify_name"))});
        }
        runs->items = listOf(object.value(kProgramList), kProgramList);
        runs->count = runs->items.size();
        if (texts && !texts->isEmpty()) {
            runs->count = 0;
            for (JsonRun& run : *texts) {
                runs->count += run.count;
                runs->texts.push_back(std::move(run));
            }
            texts.reset();
        }
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        const qsizetype threads =
            runs->count == 0 ? 0 : std::clamp<qsizetype>(runs->count / kProgramsPerThread, 1, std::min(hw, 8u));
        for (qsizetype t = 0; t < threads; ++t)
            ciphers.push_back(std::make_unique<Ciphers>(key)); // keyed here: the key is not kept
        runs->ahead = 2 * std::max<qsizetype>(threads, 1);
    });
    if (!begun) {
        mRefused = failed(begun.error());
        return;
    }
    mRuns = std::move(runs);
    Runs& r = *mRuns;
    // A large delivery's places take megabytes of fresh memory: given it
    // at once, by a few threads, rather than a fault at each page as the
    // places are made.
    mContent.programs.reserve(r.count);
    faultInBeside(mContent.programs.constData(), mContent.programs.constData() + r.count);
    mContent.programs.resize(r.count);
    r.out = mContent.programs.data();
    // Runs of text whose commas are not known are read whole.
    // The readers may be ahead by as many runs' parts, of the runs with the most.
    r.ahead *= r.layOut(kRun, std::all_of(r.texts.cbegin(), r.texts.cend(), [](const JsonRun& run) {
        return run.read || JsonNode::Divisible(run);
    }));
    if (!r.texts.empty()) {
        r.partsLeft = std::make_unique<std::atomic<qsizetype>[]>(r.texts.size());
        r.ownBefore.reserve(size_t(r.partCount) + 1);
        r.ownBefore.push_back(0);
        for (qsizetype part = 0; part < r.partCount; ++part) {
            const size_t run = size_t(r.partRun[size_t(part)]);
            ++r.partsLeft[run];
            r.ownBefore.push_back(r.ownBefore.back() + (r.texts[run].read ? 0 : 1));
        }
    }
    r.states = std::make_unique<RunState[]>(size_t(r.partCount));
    r.failures.resize(size_t(r.partCount));
    for (std::unique_ptr<Ciphers>& c : ciphers)
        r.threads.emplace_back([&r, own = std::move(c)] { r.read(*own); });
}

LibraryImport::Reading::~Reading()
{
    if (!mRuns)
        return;
    EndChecks();
    mRuns->stop = true;
    // The readers waiting for room see the stop once it moves.
    ++mRuns->readUpTo;
    mRuns->readUpTo.notify_all();
    for (std::thread& t : mRuns->threads)
        t.join();
}

qsizetype LibraryImport::Reading::ProgramCount() const
{
    return mRuns ? mRuns->count : 0;
}

const LibraryImport::Program& LibraryImport::Reading::ProgramAt(qsizetype i)
{
    Runs& r = *mRuns;
    const qsizetype part = r.partOf(i, r.readUpTo - 1);
    if (part >= r.readUpTo) {
        // Read, and looked up ahead unless its read failed or the look-ups ended.
        r.states[size_t(part)].WaitUntil([&r, part](int bits) {
            return (bits & RunState::kRead)
                   && (!r.checking || (bits & (RunState::kChecked | RunState::kEnded)) || r.failures[size_t(part)]);
        });
        if (r.failures[size_t(part)])
            std::rethrow_exception(r.failures[size_t(part)]);
        r.readUpTo = part + 1;
        r.readUpTo.notify_all(); // the readers may go on
    }
    return r.out[i];
}

void LibraryImport::Reading::StartChecks(const std::function<std::unique_ptr<SQLConnection>()>& open,
                                         qsizetype from, EarlyChecks* going)
{
    Runs& r = *mRuns;
    if ((!open && !going) || r.checking || r.going || r.count - from < kChecked)
        return;
    r.held.assign(size_t(r.count), Held::Unknown);
    // The parts written already are not looked up (they stay unknown).
    const qsizetype skipped = std::min(r.partCount, r.partOf(from));
    for (qsizetype part = 0; part < skipped; ++part)
        r.states[size_t(part)].Set(RunState::kChecked);
    r.nextCheck = skipped;
    r.checking = true;
    if (going && going->mState->goOn([&r](std::optional<Lookup>& lookup) { r.check(lookup); })) {
        r.going = going->mState.get();
        return;
    }
    if (!open) {
        r.checking = false;
        return;
    }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kCheckers);
    try {
        for (unsigned t = 0; t < threads; ++t)
            r.checkers.emplace_back([&r, open] { r.check(open); });
    } catch (const std::system_error&) {
        if (r.checkers.empty()) // none began: the writer looks up every program
            r.checking = false;
    }
}

LibraryImport::Held LibraryImport::Reading::HeldAt(qsizetype i) const
{
    return mRuns->checking ? mRuns->held[size_t(i)] : Held::Unknown;
}

void LibraryImport::Reading::EndChecks()
{
    if (!mRuns)
        return;
    for (qsizetype part = 0; part < mRuns->partCount; ++part)
        mRuns->states[size_t(part)].Set(RunState::kEnded);
    for (std::thread& t : mRuns->checkers)
        t.join();
    mRuns->checkers.clear();
    if (mRuns->going)
        std::exchange(mRuns->going, nullptr)->endJob();
}

// The program's enciphered list is in the library now: it goes, and its
// run's block with the run's last list (the memory given back as it adds up).
void LibraryImport::Reading::Written(qsizetype i)
{
    Program& p = mRuns->out[i];
    mRuns->freed.LetGo(p.frequencies.size());
    p.frequencies = QByteArray();
    p.frequenciesBlock = QByteArray();
}

LibraryImport::Content LibraryImport::Reading::Take()
{
    if (mRuns) {
        for (std::thread& t : mRuns->threads)
            t.join();
        mRuns->threads.clear();
    }
    return std::move(mContent);
}

namespace {

// A delivery that brings many more programs than the library holds (the
// first sync of a new library): the indexes of the programs' table that the
// import does not read (all but those that begin with the service index,
// which its look-ups use) are dropped before the rows are written and made
// again after them, within the same transaction and from the very statements
// the schema holds, so the library ends with the schema it had. Making an
// index sorts its keys once; an index kept while the rows go in takes each
// key into a growing tree at a place of its own.
class IndexesMadeAfter {
public:
    // A delivery of at least this many programs, at least this many times
    // the rows the library holds.
    static constexpr qsizetype kFewest = 256;
    static constexpr qsizetype kTimesHeld = 4;

    IndexesMadeAfter(SQLConnection& db, qsizetype programs) : mDb(db)
    {
        if (programs < kFewest)
            return;
        // Counts no further than it needs to: a library full of rows is
        // not read through.
        const qint64 held =
            db.SQLSelect(QStringLiteral("Select count(*) from (Select 1 from Programs limit ?)"),
                         {qint64(programs / kTimesHeld + 1)})
                .toLongLong();
        if (held * kTimesHeld > programs)
            return;
        auto rows = db.SQLSelectAsRowSet(QStringLiteral(
            "Select m.name, m.sql from sqlite_master m where m.type = 'index' and m.tbl_name = 'Programs' and "
            "m.sql is not null and (Select lower(c.name) from pragma_index_info(m.name) c where c.seqno = 0) "
            "is not 'dbindex' order by m.rowid"));
        for (; !rows->AfterLastRow(); rows->MoveToNextRow())
            mIndexes.append({rows->ColumnAt(0).StringValue(), rows->ColumnAt(1).StringValue()});
        rows.reset();
        for (const auto& index : mIndexes)
            db.SQLExecute(QStringLiteral("Drop index \"%1\"").arg(QString(index.first).replace(
                QLatin1Char('"'), QStringLiteral("\"\""))));
    }
    void Make() const
    {
        for (const auto& index : mIndexes)
            mDb.SQLExecute(index.second);
    }

private:
    SQLConnection& mDb;
    QList<std::pair<QString, QString>> mIndexes; // name and statement, in the schema's order
};

// The programs' rows, written in the delivery's order, so new rows get their
// ids in that order. What the library holds of each item's index is looked
// up first (ahead, by the reading, or here): an item whose index no row
// holds is inserted, rows that hold all its values already are left as they
// are, and the others are updated, every row with the index. An index that
// comes again later in the delivery is looked up here, after its first item
// was written: the second item updates the row the first inserted.
class ProgramWriter {
public:
    ProgramWriter(SQLConnection& db, qsizetype expected)
        : mDb(db), mMadeAfter(db, expected), mUpdate(db, kProgramUpdate), mInsert(db, kProgramInsert), mLookup(db),
          mUpdated(mUpdate), mInserted(mInsert), mExpected(expected)
    {
        mIds.reserve(size_t(expected));
    }
    ProgramWriter(const ProgramWriter&) = delete;
    qsizetype Written() const { return qsizetype(mIds.size()); }

    // The next program in the delivery's order.
    void Write(const LibraryImport::Program& p, Held held, const LibraryImport::Writing& writing,
               LibraryImport::Outcome& outcome)
    {
        const qsizetype i = Written();
        bool again = false;
        if (mRising && (i == 0 || p.id > mHighest)) {
            mHighest = p.id;
        } else {
            if (std::exchange(mRising, false))
                fill(mSeen, i, mExpected);
            const qsizetype before = mSeen.size();
            mSeen.insert(p.id, i);
            again = mSeen.size() == before;
        }
        if (held == Held::Unknown && mAbove && !again && mRising && p.id > *mAbove)
            held = Held::None; // above every index held, and new in the delivery
        else if (held == Held::Unknown || again)
            held = mLookup.Of(p);
        if (held == Held::None) {
            bind(mInsert, mInserted, p);
            mInsert.BindText(mInserted.origname, p.originalName);
            mInsert.Execute();
            ++outcome.programsInserted;
            if (writing.Inserted)
                writing.Inserted->emplace_back(mDb.LastInsertRowId(), p.id);
        } else {
            if (held == Held::Other) {
                bind(mUpdate, mUpdated, p);
                mUpdate.Execute();
            }
            ++outcome.programsUpdated;
        }
        mIds.push_back(p.id); // each statement is bound anew before it runs again
    }

    // After the last program: the table of the delivered indexes, and the
    // indexes dropped for the writing made again.
    void Finish(const LibraryImport::Writing& writing)
    {
        const qsizetype count = Written();
        if (!writing.Delivered || !mRising) {
            if (writing.Delivered)
                *writing.Delivered = std::move(mSeen);
            mMadeAfter.Make();
            return;
        }
        // The rows are all read: the table takes their indexes from them on a
        // thread of its own.
        QHash<qint64, qsizetype>& delivered = *writing.Delivered;
        delivered.clear();
        std::exception_ptr failure;
        std::optional<std::jthread> table;
        try {
            table.emplace([&] {
                try {
                    fill(delivered, count, count);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            fill(delivered, count, count);
        }
        mMadeAfter.Make();
        table.reset();
        if (failure)
            std::rethrow_exception(failure);
    }

    // The delivery's size, once known.
    void Expect(qsizetype count) { mExpected = count; }
    // No row of the library holds an index above `highest` (none when it
    // holds no number at all): while the delivery's indexes rise above it,
    // its programs are new without a look-up.
    void NewAbove(std::optional<qint64> highest)
    {
        mAbove = highest.value_or(std::numeric_limits<qint64>::min());
    }

private:
    // Each index written so far, and where it came last.
    void fill(QHash<qint64, qsizetype>& table, qsizetype upTo, qsizetype size) const
    {
        table.reserve(std::max(size, upTo));
        for (qsizetype j = 0; j < upTo; ++j)
            table.insert(mIds[size_t(j)], j);
    }

    SQLConnection& mDb;
    const IndexesMadeAfter mMadeAfter;
    SQLCommand mUpdate;
    SQLCommand mInsert;
    Lookup mLookup;
    const Places mUpdated, mInserted;
    // Indexes come in rising order in most deliveries: while they do, one
    // above the last is new, and the table is made only once they stop
    // rising or, after the rows, beside the name indexes.
    QHash<qint64, qsizetype> mSeen;
    bool mRising = true;
    qint64 mHighest = 0;
    qsizetype mExpected = 0;
    std::optional<qint64> mAbove;
    std::vector<qint64> mIds; // of the programs written, in order
};

template <typename ProgramAt, typename HeldAt, typename Written, typename Locked>
void writePrograms(SQLConnection& db, qsizetype count, ProgramAt&& programAt, HeldAt&& heldAt, Written&& written,
                   Locked&& locked, const LibraryImport::Writing& writing, LibraryImport::Outcome& outcome,
                   ProgramWriter* begun = nullptr)
{
    std::optional<ProgramWriter> own;
    if (!begun)
        own.emplace(db, count);
    ProgramWriter& writer = begun ? *begun : *own;
    writer.Expect(count);
    locked(); // the statements are prepared in the transaction, which holds the write lock from its first on
    for (qsizetype i = 0; i < writer.Written(); ++i) {
        programAt(i); // written before: only taken in their order
        written(i);
    }
    for (qsizetype i = writer.Written(); i < count; ++i) {
        writer.Write(programAt(i), heldAt(i), writing, outcome);
        written(i);
        if (writing.Wrote)
            writing.Wrote();
    }
    writer.Finish(writing);
}

// Writes every row; each is found by its service index. The transaction
// holds the write lock from its first statement on.
template <typename ProgramAt, typename HeldAt, typename Written>
LibraryImport::Outcome write(SQLConnection& db, const QList<LibraryImport::Category>& categories, qsizetype programs,
                             ProgramAt&& programAt, HeldAt&& heldAt, Written&& written,
                             const LibraryImport::Writing& writing, LibraryImport::Outcome outcome = {},
                             ProgramWriter* begun = nullptr)
{
    bool toldLocked = !writing.Locked;
    const auto locked = [&] {
        if (!toldLocked) {
            toldLocked = true;
            writing.Locked();
        }
    };
    QVariantMap parameters;
    {
        SQLCommand lookup(db, QStringLiteral("Select * from ProgramCategories where DBIndex = :index"));
        SQLCommand update(db, QStringLiteral("Update ProgramCategories set CategoryName = :name where DBIndex = :index"));
        SQLCommand insert(db, QStringLiteral("Insert into ProgramCategories (CategoryName, DBIndex) Values (:name, :index)"));
        for (const LibraryImport::Category& c : categories) {
            parameters = {{QStringLiteral("index"), c.id}};
            lookup.SetParameters(parameters);
            const bool known = lookup.Execute();
            locked();
            parameters.insert(QStringLiteral("name"), c.name);
            SQLCommand& statement = known ? update : insert;
            statement.SetParameters(parameters);
            statement.Execute();
            ++(known ? outcome.categoriesUpdated : outcome.categoriesInserted);
        }
    }
    writePrograms(db, programs, programAt, heldAt, written, locked, writing, outcome, begun);
    if (writing.BeforeCommit)
        writing.BeforeCommit();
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
    node.FrequencyValues = program.values;
}

std::vector<JsonRunReader> LibraryImport::RunReaders(const ContentKey& key, unsigned threads,
                                                     std::shared_ptr<Arrived> arrived)
{
    std::vector<JsonRunReader> readers;
    readers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        auto ciphers = std::make_shared<Ciphers>(key);
        readers.push_back([ciphers, arrived](const JsonRun& run, qsizetype first,
                                    const std::atomic<bool>& giveUp) -> std::shared_ptr<JsonRunRead> {
            QList<QJsonValue> items;
            try {
                items = JsonNode::Elements(run);
            } catch (const RuntimeException&) {
                return nullptr; // the answer is not what it claims: the whole parse tells why
            }
            auto read = std::make_shared<ReadRun>();
            read->textBytes = run.text.size();
            read->programs.resize(size_t(run.count));
            try {
                if (!readItems(items, first, read->programs.data(), run.count, *ciphers, &giveUp)) {
                    auto parses = std::make_shared<JsonRunRead>();
                    parses->whole = false;
                    return parses;
                }
            } catch (...) {
                // Told when the run's turn comes; nothing of it is written.
                read->failure = std::current_exception();
            }
            for (const Program& p : read->programs)
                read->bytes += p.frequencies.size() + p.plain.size() + p.name.size() + p.description.size()
                               + p.originalName.size() + (p.values ? p.values->size() * qsizetype(sizeof(double)) : 0)
                               + qsizetype(sizeof(Program));
            if (arrived)
                arrived->Add(first, read);
            return read;
        });
    }
    return readers;
}

void LibraryImport::Arrived::Add(qsizetype first, std::shared_ptr<JsonRunRead> run)
{
    {
        const std::lock_guard<std::mutex> held(mLock);
        if (mInterrupted)
            return;
        mRuns.emplace(first, std::move(run));
    }
    mWake.notify_all();
}

std::shared_ptr<JsonRunRead> LibraryImport::Arrived::Next(qsizetype first)
{
    std::unique_lock<std::mutex> held(mLock);
    mWake.wait(held, [&] { return mInterrupted || mRuns.count(first) > 0; });
    if (mInterrupted)
        return nullptr;
    const auto it = mRuns.find(first);
    std::shared_ptr<JsonRunRead> run = std::move(it->second);
    mRuns.erase(it);
    return run;
}

void LibraryImport::Arrived::Interrupt()
{
    std::map<qsizetype, std::shared_ptr<JsonRunRead>> runs;
    {
        const std::lock_guard<std::mutex> held(mLock);
        mInterrupted = true;
        runs.swap(mRuns);
    }
    mWake.notify_all();
}

LibraryImport::EarlyChecks::EarlyChecks(std::shared_ptr<Arrived> arrived,
                                        const std::function<std::unique_ptr<SQLConnection>()>& open, qsizetype from)
    : mState(std::make_unique<State>(std::move(arrived)))
{
    mState->nextFirst = from;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kEarlyCheckers);
    State& state = *mState;
    for (unsigned t = 0; t < threads; ++t) {
        {
            const std::lock_guard<std::mutex> held(state.jobs);
            ++state.arriving;
        }
        try {
            state.threads.emplace_back([&state, open] { state.run(open); });
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> held(state.jobs);
            --state.arriving;
            break;
        }
    }
}

LibraryImport::EarlyChecks::~EarlyChecks()
{
    EndArriving();
    Close();
    for (std::thread& t : mState->threads)
        t.join();
}

std::shared_ptr<JsonRunRead> LibraryImport::EarlyChecks::Next(qsizetype first)
{
    // Where no thread began, the writer looks up every program itself.
    return mState->threads.empty() ? mState->arrived->Next(first) : mState->checked.Next(first);
}

void LibraryImport::EarlyChecks::EndArriving()
{
    State& state = *mState;
    state.ending = true;
    state.arrived->Interrupt();
    state.checked.Interrupt();
    std::unique_lock<std::mutex> held(state.jobs);
    state.jobsWake.wait(held, [&state] { return state.arriving == 0; });
}

void LibraryImport::EarlyChecks::Close()
{
    const std::lock_guard<std::mutex> held(mState->jobs);
    mState->closing = true;
    mState->jobsWake.notify_all();
}

struct LibraryImport::Early::State {
    explicit State(SQLConnection& c) : db(c) {}
    SQLConnection& db;
    bool open = false; // the transaction is still this object's
    std::optional<ProgramWriter> writer;
    Outcome outcome;
    std::vector<std::pair<qint64, qint64>> inserted;
    qint64 answerBytes = 0;
    std::unique_ptr<EarlyChecks> checks; // ended, for the Store to go on with
};

LibraryImport::Early::Early(SQLConnection& db, qsizetype expected) : mState(std::make_unique<State>(db))
{
    LibraryTransaction::begin(db);
    mState->open = true;
    try {
        mState->writer.emplace(db, expected);
        // Within the transaction, which holds the write lock: the highest
        // number any row holds as its index (the range leaves out texts).
        const QString highest = db.SQLSelect(QStringLiteral(
            "Select ifnull(max(DBIndex), '') from Programs where DBIndex between -9223372036854775808 and "
            "9223372036854775807"));
        bool whole = false;
        const qint64 number = highest.toLongLong(&whole);
        mState->writer->NewAbove(highest.isEmpty() ? std::nullopt
                                 : whole           ? std::optional<qint64>(number)
                                                   : std::optional<qint64>(qint64(std::ceil(highest.toDouble()))));
    } catch (...) {
        mState->open = false;
        LibraryTransaction::rollBack(db);
        throw;
    }
}

LibraryImport::Early::~Early()
{
    mState->checks.reset();
    if (!mState->open)
        return;
    mState->writer.reset(); // its statements end before the rollback
    LibraryTransaction::rollBack(mState->db);
}

bool LibraryImport::Early::Write(const std::shared_ptr<JsonRunRead>& run, const std::atomic<bool>& stop)
{
    auto* read = dynamic_cast<ReadRun*>(run.get());
    if (!read || read->failure || !mState->open)
        return false;
    Writing writing;
    writing.Inserted = &mState->inserted;
    // The lists stay: the reading lets them go once the delivery goes on
    // from here; where it goes the usual way instead, they are written again.
    const bool lookedUp = read->held.size() == read->programs.size();
    for (size_t i = 0; i < read->programs.size(); ++i) {
        if (stop)
            return false;
        mState->writer->Write(read->programs[i], lookedUp ? read->held[i] : Held::Unknown, writing, mState->outcome);
    }
    mState->answerBytes += read->textBytes;
    return true;
}

qsizetype LibraryImport::Early::Written() const
{
    return mState->writer ? mState->writer->Written() : 0;
}

qint64 LibraryImport::Early::AnswerBytesWritten() const
{
    return mState->answerBytes;
}

void LibraryImport::Early::KeepChecks(std::unique_ptr<EarlyChecks> checks)
{
    if (checks)
        checks->EndArriving();
    mState->checks = std::move(checks);
}

Result<LibraryImport::Content, LibraryImport::Error> LibraryImport::Prepare(JsonNode data, const ContentKey& key)
{
    Reading reading(std::move(data), key);
    if (reading.Refused())
        return *reading.Refused();
    if (Result<void> read = Attempt([&reading] {
            for (qsizetype i = 0; i < reading.ProgramCount(); ++i)
                reading.ProgramAt(i);
        });
        !read)
        return failed(read.error());
    return reading.Take();
}

namespace {

// The transaction of the writes, then the newest version row.
template <typename ProgramAt, typename HeldAt, typename Written>
Result<LibraryImport::Outcome, LibraryImport::Error> store(SQLConnection& db,
                                                            const QList<LibraryImport::Category>& categories,
                                                            qsizetype programs, ProgramAt&& programAt,
                                                            HeldAt&& heldAt, Written&& written, bool preRelease,
                                                            const LibraryImport::Writing& writing)
{
    Result<LibraryImport::Outcome> stored = InTransaction(
        db, [&](SQLConnection& c) { return write(c, categories, programs, programAt, heldAt, written, writing); });
    if (!stored)
        return failed(stored.error());
    LibraryImport::Outcome outcome = std::move(stored).value();
    if (Result<void> version = Attempt([&] { readVersion(db, preRelease, outcome); }); !version)
        return failed(version.error());
    return outcome;
}

} // namespace

namespace {

// The writing that begins the look-ups ahead of the programs from `from` on
// once it holds the write lock, and ends them before the commit.
LibraryImport::Writing withChecks(LibraryImport::Reading& reading, const LibraryImport::Writing& writing,
                                  qsizetype from, LibraryImport::EarlyChecks* going = nullptr)
{
    LibraryImport::Writing own = writing;
    own.Locked = [&reading, &writing, from, going] {
        reading.StartChecks(writing.OpenReader, from, going);
        if (writing.Locked)
            writing.Locked();
    };
    own.BeforeCommit = [&reading, &writing] {
        reading.EndChecks();
        if (writing.BeforeCommit)
            writing.BeforeCommit();
    };
    return own;
}

} // namespace

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::Store(SQLConnection& db, const Content& content,
                                                                           bool preRelease)
{
    return store(db, content.categories, content.programs.size(),
                 [&content](qsizetype i) -> const Program& { return content.programs[i]; },
                 [](qsizetype) { return Held::Unknown; }, [](qsizetype) {}, preRelease, Writing{});
}

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::Store(SQLConnection& db, Reading& reading,
                                                                           bool preRelease)
{
    return Store(db, reading, preRelease, Writing{});
}

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::Store(SQLConnection& db, Reading& reading,
                                                                           bool preRelease, const Writing& writing)
{
    if (reading.Refused())
        return *reading.Refused();
    // The look-ups ahead begin with the write lock and end before the
    // commit, which must not wait for their reads; and in any case before
    // the caller's connections go.
    struct Checks {
        Reading& reading;
        ~Checks() { reading.EndChecks(); }
    } checks{reading};
    const Writing own = withChecks(reading, writing, 0);
    return store(db, reading.Read().categories, reading.ProgramCount(),
                 [&reading](qsizetype i) -> const Program& { return reading.ProgramAt(i); },
                 [&reading](qsizetype i) { return reading.HeldAt(i); }, [&reading](qsizetype i) { reading.Written(i); },
                 preRelease, own);
}

Result<LibraryImport::Outcome, LibraryImport::Error> LibraryImport::Store(SQLConnection& db, Reading& reading,
                                                                           bool preRelease, const Writing& writing,
                                                                           Early& early)
{
    Early::State& begun = *early.mState;
    // Whatever ends here ends the transaction: nothing of it is left to the
    // Early's destructor.
    const auto rollBack = [&begun] {
        begun.open = false;
        begun.writer.reset();
        LibraryTransaction::rollBack(begun.db);
    };
    const auto rolledBack = [&rollBack](ResultError error) -> Result<Outcome, Error> {
        rollBack();
        return failed(std::move(error));
    };
    if (&begun.db != &db || !begun.open)
        return rolledBack({SQLITE_MISUSE, QStringLiteral("The programs written early belong to another writing"),
                           QStringLiteral("SQLException")});
    if (reading.Refused()) {
        rollBack();
        return *reading.Refused();
    }
    const qsizetype written = begun.writer->Written();
    struct Checks {
        Reading& reading;
        ~Checks() { reading.EndChecks(); }
    } checks{reading};
    const Writing own = withChecks(reading, writing, written, begun.checks.get());
    if (writing.Inserted)
        writing.Inserted->insert(writing.Inserted->begin(), begun.inserted.cbegin(), begun.inserted.cend());
    begun.inserted = {};
    Outcome outcome;
    try {
        // The programs written early are the reading's first: its count
        // tells whether they are all the delivery holds.
        if (reading.ProgramCount() < written)
            throw RuntimeException(QStringLiteral("The program list is shorter than the part of it written"), -1);
        outcome = write(db, reading.Read().categories, reading.ProgramCount(),
                        [&reading](qsizetype i) -> const Program& { return reading.ProgramAt(i); },
                        [&reading](qsizetype i) { return reading.HeldAt(i); },
                        [&reading](qsizetype i) { reading.Written(i); }, own, begun.outcome, &*begun.writer);
        begun.writer.reset();
        begun.open = false;
        LibraryTransaction::commit(db);
    } catch (const std::exception& e) {
        return rolledBack(FailureOf(e));
    }
    // Their reads are over: the connections close beside what follows.
    if (begun.checks)
        begun.checks->Close();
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
