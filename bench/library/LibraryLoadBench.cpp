// Library load benchmark.
//
// A synthetic library of 5,000 programs x 100 frequencies in 50 categories,
// enciphered like the real one (page codec when VorelSQLite is built, Twofish
// frequency column). Measured in the same run, interleaved:
//   load:  a new library object opens the file (connect, key, the page check
//          "PRAGMA quick_check", schema check), reads it into the library
//          tree and makes a program record of every program;
//   check: a new connection opens and keys the file and runs the page check
//          alone (the part of the opening that reads every page);
//   plain: a new connection opens and keys the file and steps through the
//          same programs statement, reading every column, without deciphering
//          the frequency column.
// Goal: load <= 100 ms and <= 2 x plain.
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

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Opening the file to the loaded program records.
double runLoad(size_t& records)
{
    const auto t0 = Clock::now();
    LibraryHost host;
    host.DatabaseKey = [] { return kKey; };
    LibraryDatabase::ResetRunStateForTesting();
    LibraryDatabase lib(host);
    if (!lib.InitDB())
        throw std::runtime_error("InitDB failed");
    lib.LoadDBData();
    const auto tree = lib.DBVersionTree();
    if (!tree)
        throw std::runtime_error("load failed");
    std::vector<VorelProgramPtr> programs;
    programs.reserve(kPrograms);
    for (const LibraryCategoryNode& c : tree->Categories) {
        for (const LibraryProgramPtr& p : c.Programs) {
            programs.push_back(VorelProgram::Create(p->ProgramName, p->ProgramDescription, p->Dwell,
                                                    p->FrequencyValues, p->isFavorite, false, p->CategoryID,
                                                    p->Modulation, p->DBindex));
        }
    }
    const auto t1 = Clock::now();
    records = programs.size();
    return ms(t0, t1);
}

// The opening's page check alone.
double runCheck()
{
    const auto t0 = Clock::now();
    SQLConnection db;
    db.Connect(LibraryDatabase::LibraryFilePath());
    if (InternalSQLiteLibrary::HasCodec())
        db.SQLiteSetKey("ygi423:" + kKey);
    if (db.SQLSelect("PRAGMA quick_check") != "ok")
        throw std::runtime_error("the page check failed");
    return ms(t0, Clock::now());
}

// The same rows, read plainly.
double runPlain(size_t& rows, size_t& bytes)
{
    const auto t0 = Clock::now();
    SQLConnection db;
    db.Connect(LibraryDatabase::LibraryFilePath());
    if (InternalSQLiteLibrary::HasCodec())
        db.SQLiteSetKey("ygi423:" + kKey);
    auto set = db.SQLSelectAsRowSet(
        "select programs.ProgramName, programs.ProgramDescription, programs.id, programs.DBIndex, "
        "programs.CategoryID, programs.Dwell, programs.Frequencies, programs.isFavorite, programs.modulation, '' As "
        "LocalizedDescription, '' As LocalizedProgramName from programs order by CategoryID, programs.id");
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
    const auto t1 = Clock::now();
    return ms(t0, t1);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

        std::vector<double> load, plain, check;
        size_t records = 0, rows = 0, bytes = 0;
        runLoad(records); // warm the file cache and the code once
        runPlain(rows, bytes);
        for (int i = 0; i < iterations; ++i) {
            if (i % 2 == 0) {
                load.push_back(runLoad(records));
                plain.push_back(runPlain(rows, bytes));
            } else {
                plain.push_back(runPlain(rows, bytes));
                load.push_back(runLoad(records));
            }
            check.push_back(runCheck());
        }
        const double l = median(load), p = median(plain);
        std::printf("load  (open -> %zu program records): median %.1f ms, min %.1f ms\n", records, l,
                    *std::min_element(load.begin(), load.end()));
        std::printf("plain (open -> %zu rows, %.1f MB read):  median %.1f ms, min %.1f ms\n", rows, bytes / 1e6, p,
                    *std::min_element(plain.begin(), plain.end()));
        std::printf("check (open -> quick_check ok):        median %.1f ms, min %.1f ms\n", median(check),
                    *std::min_element(check.begin(), check.end()));
        std::printf("ratio load / plain: %.2f   goal: load <= 100 ms %s, ratio <= 2 %s\n", l / p,
                    l <= 100 ? "met" : "MISSED", l / p <= 2 ? "met" : "MISSED");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_library_load: %s\n", e.what());
        return 1;
    }
    return 0;
}
