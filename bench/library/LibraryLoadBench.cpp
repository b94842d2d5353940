// Library load benchmark.
//
// A synthetic library of 5,000 programs x 100 frequencies in 50 categories,
// enciphered like the real one (page codec when VorelSQLite is built, Twofish
// frequency column), and its twin without the page codec. Measured in the
// same run, interleaved:
//   opening: a new library object opens the file (connect, key, schema
//          check);
//   first load: its first load, which runs the page check the opening owes
//          ("PRAGMA quick_check") before it reads;
//   load without the check: a second load of the same object, its
//          connection's page cache emptied first so that every page is
//          deciphered again as in a plain read: the library tree and a
//          program record of every program (the first load's tree is held
//          meanwhile, and freed after, as no tree is freed beside a load
//          the user waits for);
//   plain: an open, keyed connection steps through the same rows in the
//          table's order (as the load reads them), every column taken,
//          the frequency column not deciphered;
//   check: the page check alone on an open connection, against its floor:
//          the twin's quick_check times the codec's cost of reading pages
//          (the plain read against the twin's plain read).
//   the cipher alone: the frequency column's deciphering as the load does
//          it (a chunk of lists back to back, through the several-block
//          path), against Twofish ECB one block at a time, in ns per byte.
// Every ratio is the median of the per-round ratios with where it lies with
// 95 % confidence; a goal is undecided when that range spans it.
// Goal: load without the check <= 100 ms and <= 2 x plain; the check near
// its floor.
//
//   bench_library_load [iterations]
#include "bench/common/BenchStats.h"
#include "bench/common/SyntheticLibrary.h"
#include "library/FrequencyCipher.h"
#include "library/InternalSQLiteLibrary.h"
#include "library/LibraryDatabase.h"
#include "library/LibrarySchema.h"
#include "core/LogWindow.h"
#include "core/ResourcePaths.h"
#include "library/SQLConnection.h"
#include "core/VorelProgram.h"
#include "platform/SecureText.h"

#include <gcrypt.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kCategories = 50;
constexpr int kPrograms = 5000;
constexpr int kFrequencies = 100;
const QByteArray kKey = "bench-library-key";

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void makeLibrary(const QString& path)
{
    bench::writeLibrary(path, "ygi423:" + kKey, {kCategories, kPrograms, kFrequencies, 167});
}

QString twinPath()
{
    return QFileInfo(LibraryDatabase::LibraryFilePath()).absolutePath() + QStringLiteral("/plain-twin.sqlite");
}

struct Load {
    double opening = 0;   // connect, key, the schema check
    double firstLoad = 0; // the owed page check, then the tree
    double load = 0;      // the library tree and a program record of every program
};

std::shared_ptr<const LibraryTree> loadTree(LibraryDatabase& lib)
{
    lib.LoadDBData();
    auto tree = lib.DBVersionTree();
    if (!tree)
        throw std::runtime_error("load failed");
    return tree;
}

// Opening the file, its first load (with the check), then a load without the
// check into the program records.
Load runLoad(size_t& records)
{
    Load out;
    const auto t0 = Clock::now();
    LibraryHost host;
    host.DatabaseKey = [] { return kKey; };
    LibraryDatabase::ResetRunStateForTesting();
    LibraryDatabase lib(host);
    if (!lib.InitDB())
        throw std::runtime_error("InitDB failed");
    const auto t1 = Clock::now();
    // Held until the second load is timed: the library frees a tree it
    // replaces on a thread of its own, and freeing 5,000 programs beside the
    // records made here takes them twice as long. No load the user waits for
    // has a tree freed beside it: a start has none before it, and a sync's
    // records are made on its worker before its tree replaces the old one.
    std::shared_ptr<const LibraryTree> first = loadTree(lib);
    const auto t2 = Clock::now();
    // The first load's pages are dropped: the next load deciphers every page
    // it reads, as the plain read does.
    lib.SQLDB()->SQLExecute(QStringLiteral("PRAGMA shrink_memory"));
    const auto t3 = Clock::now();
    const auto tree = loadTree(lib);
    std::vector<VorelProgramPtr> programs;
    programs.reserve(kPrograms);
    for (const LibraryCategoryNode& c : tree->Categories) {
        for (const LibraryProgramPtr& p : c.Programs) {
            programs.push_back(VorelProgram::Create(p->ProgramName, p->ProgramDescription, p->Dwell,
                                                    p->FrequencyValues, p->isFavorite, false, p->CategoryID,
                                                    p->Modulation, p->DBindex));
        }
    }
    const auto t4 = Clock::now();
    first.reset();
    records = programs.size();
    out.opening = ms(t0, t1);
    out.firstLoad = ms(t1, t2);
    out.load = ms(t3, t4);
    return out;
}

void open(SQLConnection& db, const QString& path, bool keyed)
{
    db.Connect(path);
    if (keyed && InternalSQLiteLibrary::HasCodec())
        db.SQLiteSetKey("ygi423:" + kKey);
}

// The opening's page check alone, on the library or its unencrypted twin.
double runCheck(const QString& path, bool keyed)
{
    SQLConnection db;
    open(db, path, keyed);
    const auto t0 = Clock::now();
    if (db.SQLSelect("PRAGMA quick_check") != "ok")
        throw std::runtime_error("the page check failed");
    return ms(t0, Clock::now());
}

// The same rows, read plainly in the table's order (as the load reads them)
// on an open connection, every column taken, the frequency column not
// deciphered.
double runPlain(const QString& path, bool keyed, size_t& rows, size_t& bytes)
{
    SQLConnection db;
    open(db, path, keyed);
    const auto t0 = Clock::now();
    auto set = db.SQLSelectAsRowSet(
        "select programs.ProgramName, programs.ProgramDescription, programs.id, programs.DBIndex, "
        "programs.CategoryID, programs.Dwell, programs.Frequencies, programs.isFavorite, programs.modulation, '' As "
        "LocalizedDescription, '' As LocalizedProgramName from programs");
    rows = 0;
    bytes = 0;
    for (; !set->AfterLastRow(); set->MoveToNextRow()) {
        const QString name = set->ColumnAt(0).StringValue();
        const QString description = set->ColumnAt(1).StringValue();
        const qint64 index = set->ColumnAt(3).Int64Value() + set->ColumnAt(4).Int64Value() + set->ColumnAt(5).Int64Value();
        const QByteArray stored = set->ColumnAt(6).BytesValue();
        const bool favorite = set->ColumnAt(7).BooleanValue();
        const double modulation = set->ColumnAt(8).DoubleValue();
        bytes += size_t(name.size() + description.size() + stored.size()) + size_t(index) % 2 + favorite +
                 (modulation > 0);
        ++rows;
    }
    return ms(t0, Clock::now());
}

// The load's deciphering of 64 lists of 100 frequencies, and the same bytes
// deciphered one ECB block at a time: ns per byte of each, per round.
std::pair<double, double> runCipher()
{
    std::vector<QByteArray> lists(64, QByteArray(704, 'x'));
    std::vector<QByteArray*> batch;
    for (QByteArray& list : lists)
        batch.push_back(&list);
    const double bytes = 64.0 * 704 * 20;
    FrequencyCipherSession session;
    const auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i)
        session.DecryptInPlace(batch);
    const auto t1 = Clock::now();
    QByteArray key = FrequencyCipher::FrequencyEncryption();
    gcry_cipher_hd_t ecb = nullptr;
    if (gcry_cipher_open(&ecb, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0) ||
        gcry_cipher_setkey(ecb, key.constData(), size_t(key.size())))
        throw std::runtime_error("Twofish ECB refused");
    SecureText::wipe(key);
    const auto t2 = Clock::now();
    for (int i = 0; i < 20; ++i) {
        for (QByteArray& list : lists) {
            for (qsizetype at = 0; at < list.size(); at += 16)
                gcry_cipher_decrypt(ecb, list.data() + at, 16, nullptr, 0);
        }
    }
    const auto t3 = Clock::now();
    gcry_cipher_close(ecb);
    return {ms(t0, t1) * 1e6 / bytes, ms(t2, t3) * 1e6 / bytes};
}

void ratioLine(const char* what, const std::vector<double>& a, const std::vector<double>& b, double goal)
{
    const std::vector<double> perRound = bench::ratios(a, b);
    const bench::Interval in = bench::medianInterval(perRound);
    std::printf("%-44s %s, median within %.2f–%.2f (95 %%)", what, bench::describe(bench::summarize(perRound), "x").c_str(),
                in.low, in.high);
    if (goal > 0)
        std::printf("  (goal <= %.2f) %s", goal, bench::verdict(in, goal));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_library_load");
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(3, atoi(argv[1])) : 21;
    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    ResourcePaths::SetRoot(root.filePath("resources"));
    LogWindow::SetCapture([](const QVLog&) {});
    InternalSQLiteLibrary::Use();
    try {
        const auto g0 = Clock::now();
        QDir().mkpath(QFileInfo(LibraryDatabase::LibraryFilePath()).absolutePath());
        makeLibrary(LibraryDatabase::LibraryFilePath());
        std::printf("library: %d programs x %d frequencies in %d categories, %.1f MB, page codec %s (made in %.0f ms)\n",
                    kPrograms, kFrequencies, kCategories,
                    QFileInfo(LibraryDatabase::LibraryFilePath()).size() / 1e6,
                    InternalSQLiteLibrary::HasCodec() ? "on" : "OFF", ms(g0, Clock::now()));

        bench::writeLibrary(twinPath(), QByteArray(), {kCategories, kPrograms, kFrequencies, 167});
        std::vector<double> bulk, blockByBlock;
        std::vector<double> opening, firstLoad, load, plain, check, twinCheck, twinPlain;
        size_t records = 0, rows = 0, bytes = 0;
        const QString path = LibraryDatabase::LibraryFilePath();
        runLoad(records); // warm the file cache and the code once
        runPlain(path, true, rows, bytes);
        runPlain(twinPath(), false, rows, bytes);
        for (int i = 0; i < iterations; ++i) {
            const auto loadOnce = [&] {
                const Load l = runLoad(records);
                opening.push_back(l.opening);
                firstLoad.push_back(l.firstLoad);
                load.push_back(l.load);
            };
            if (i % 2 == 0) {
                loadOnce();
                plain.push_back(runPlain(path, true, rows, bytes));
            } else {
                plain.push_back(runPlain(path, true, rows, bytes));
                loadOnce();
            }
            check.push_back(runCheck(path, true));
            twinCheck.push_back(runCheck(twinPath(), false));
            twinPlain.push_back(runPlain(twinPath(), false, rows, bytes));
            const auto [bulkNs, ecbNs] = runCipher();
            bulk.push_back(bulkNs);
            blockByBlock.push_back(ecbNs);
        }
        const auto line = [](const char* what, const std::vector<double>& v) {
            std::printf("%-44s %s\n", what, bench::describe(bench::summarize(v), "ms", 1).c_str());
        };
        std::printf("%d interleaved rounds: medians (lowest–highest)\n", iterations);
        line("opening (connect, key, schema)", opening);
        line("first load (the owed page check, the tree)", firstLoad);
        std::printf("  %zu program records:\n", records);
        line("load without the check (tree and records)", load);
        line("plain read of the same rows", plain);
        line("the page check (quick_check), encrypted", check);
        line("quick_check of the unencrypted twin", twinCheck);
        line("plain read of the unencrypted twin", twinPlain);
        ratioLine("load without the check / plain read", load, plain, 2.0);
        // The check's floor: a plain quick_check plus the codec's cost of
        // reading every page, taken as the codec's ratio on the plain read.
        std::vector<double> floor;
        for (size_t i = 0; i < twinCheck.size(); ++i)
            floor.push_back(twinCheck[i] * (twinPlain[i] > 0 ? plain[i] / twinPlain[i] : 1));
        ratioLine("the codec's page reads: plain / twin's plain", plain, twinPlain, 0);
        ratioLine("the check / its floor", check, floor, 0);
        std::printf("%-44s %s\n", "the cipher alone, as the load deciphers", bench::describe(bench::summarize(bulk), "ns/B").c_str());
        std::printf("%-44s %s\n", "the cipher alone, ECB block by block", bench::describe(bench::summarize(blockByBlock), "ns/B").c_str());
        const bench::Summary l = bench::summarize(load);
        std::printf("load without the check %.1f ms (goal <= 100 ms) %s\n", l.median,
                    bench::verdict(bench::medianInterval(load), 100));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_library_load: %s\n", e.what());
        return 1;
    }
    return 0;
}
