// Writes the seeds of the codec_journal fuzz target: a small keyed library
// file alone, and the same file caught in the middle of a transaction whose
// changes were already spilled into it, with its hot journal. Each seed is
// the file's length (4 bytes, little-endian), the file, then the journal.
//   make_codec_seeds <seed folder>
#include "VorelSQLite.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr char kKey[] = "ygi423:fuzz library key";

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeSeed(const std::string& path, const std::string& file, const std::string& journal)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto n = static_cast<unsigned>(file.size());
    const char length[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
    out.write(length, 4);
    out << file << journal;
    return bool(out);
}

bool exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string path = folder + "/work.sqlite";
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    VorelSQLite_Register(1);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, VORELSQLITE_VFS_NAME)
            != SQLITE_OK
        || sqlite3_key(db, kKey, -1) != SQLITE_OK)
        return 1;
    const bool built = exec(db, "PRAGMA page_size=1024") && exec(db, "PRAGMA journal_mode=DELETE")
                    && exec(db, "CREATE TABLE Categories(DBIndex INTEGER PRIMARY KEY, Name TEXT)")
                    && exec(db, "CREATE TABLE Programs(DBIndex INTEGER PRIMARY KEY, ProgramName TEXT, "
                                "CategoryIndex INTEGER, Frequencies BLOB)")
                    && exec(db, "CREATE INDEX ProgramsByName ON Programs(ProgramName)")
                    && exec(db, "INSERT INTO Categories(Name) VALUES ('Relax'), ('Focus'), ('Sleep')")
                    && exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                                "INSERT INTO Programs(ProgramName, CategoryIndex, Frequencies) "
                                "SELECT 'Program ' || i, i % 3 + 1, randomblob(60) FROM n");
    sqlite3_close(db);
    if (!built)
        return 1;
    const std::string clean = readAll(path);
    if (!writeSeed(folder + "/clean", clean, std::string()))
        return 1;

    // A transaction larger than the page cache: changed pages reach the file
    // before the commit, and the journal holding the old ones is hot.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, VORELSQLITE_VFS_NAME) != SQLITE_OK
        || sqlite3_key(db, kKey, -1) != SQLITE_OK)
        return 1;
    const bool spilled = exec(db, "PRAGMA cache_size=2") && exec(db, "BEGIN")
                      && exec(db, "UPDATE Programs SET Frequencies = randomblob(200), ProgramName = ProgramName || '*'")
                      && exec(db, "DELETE FROM Categories WHERE DBIndex = 2");
    const std::string file = readAll(path);
    const std::string journal = readAll(path + "-journal");
    sqlite3_close_v2(db);
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    if (!spilled || journal.empty() || file == clean) {
        std::fprintf(stderr, "no hot journal (journal %zu bytes)\n", journal.size());
        return 1;
    }
    return writeSeed(folder + "/hot-journal", file, journal) ? 0 : 1;
}
