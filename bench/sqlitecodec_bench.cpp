// Benchmarks of VorelSQLite: the page cipher on its own, and plain SQLite
// against the codec (AES-256) on the same workloads, interleaved in one run.
// Every figure against plain SQLite is the median of the per-round ratios of
// interleaved rounds (who goes first alternates), with their spread.
//
//   bench_sqlitecodec [rounds]       (default 9, at least 7)
#include "bench/common/BenchStats.h"
#include "sqlitecodec/AesChains.h"
#include "sqlitecodec/PageCodec.h"
#include "VorelSQLite.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Both the keystream measurements and the keyed database files use this key. The re-key loop in
// main moves the large file back and forth between it and a second key.
const std::string kKey = "ygi423:benchmark library key";

// Uses the steady clock, so an adjustment of the system time during a run cannot distort or
// reverse a measured span.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::median;

// One check serves opens, prepares, execs and steps, which is why SQLITE_ROW and SQLITE_DONE count
// as success next to SQLITE_OK. Anything else ends the process at once, so no timing of a failed
// statement reaches the medians. The handle may be null, as it is for the registration in main,
// and then no SQLite message is printed.
void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s failed: %d %s\n", what, rc, db ? sqlite3_errmsg(db) : "");
        std::exit(1);
    }
}

// The two variants differ only in the VFS and the key. Naming "unix" keeps the plain side
// independent of whichever VFS is the default. The key is given straight after opening, before any
// statement can touch a page. The caller owns the handle and closes it.
sqlite3* openDb(const std::string& path, bool codec)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, codec ? "vorel" : "unix"),
          db, "open");
    if (codec)
        check(sqlite3_key(db, kKey.data(), int(kKey.size())), db, "key");
    return db;
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

// Returns 0 when the file cannot be examined, the same as for an empty file.
long long fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Removes the side files together with the database, because a journal or WAL left behind could be
// applied to a new database of the same name. Files that do not exist are ignored.
void removeDb(const std::string& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
}

// ------------------------------------------------------------- page cipher

// MB/s of enciphering or deciphering 4096-byte pages.
double pageThroughput(const char* keyText, bool encipher)
{
    // Loaded outside the timed span, so the rate covers page work only.
    auto key = vorelsqlite::KeyState::load(keyText, int(std::strlen(keyText)));
    const int pageSize = 4096;
    const int reserve = 12;
    std::vector<uint8_t> in(pageSize), out(pageSize);
    RAND_bytes(in.data(), pageSize);
    uint8_t nonce[12];
    // 16384 pages of 4096 bytes are 67,108,864 bytes, and the result counts 10^6 bytes as one MB:
    // a run of 0.1 s gives about 671 MB/s.
    const int pages = 16384; // 64 MiB
    const auto start = Clock::now();
    for (int i = 0; i < pages; ++i) {
        if (encipher) {
            // A fresh random nonce is drawn for each page inside the timed span, so the encipher
            // figure includes the cost of the random generator. The nonce array and the reserve
            // are both 12 bytes and have to stay equal.
            RAND_bytes(nonce, reserve);
            vorelsqlite::encipherPage(*key, in.data(), out.data(), uint32_t(i + 2), pageSize, reserve, nonce);
        } else {
            // Works in place on the same buffer over and over. The content is random from the
            // start and is never examined, since only the time matters here.
            vorelsqlite::decipherPage(*key, in.data(), uint32_t(i + 2), pageSize, reserve);
        }
    }
    return pages * double(pageSize) / secondsSince(start) / 1e6;
}

// Seconds the AES-256-OFB keystream alone takes over `bytes` bytes in
// 4096-byte blocks, as `openssl speed -evp aes-256-ofb -bytes 4096` measures.
double ofbKeystreamSeconds(long long bytes)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t key[32], iv[16];
    RAND_bytes(key, sizeof key);
    RAND_bytes(iv, sizeof iv);
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ofb(), nullptr, key, iv);
    std::vector<uint8_t> buf(4096);
    int len = 0;
    const auto start = Clock::now();
    // Enciphers one buffer in place, so memory traffic stays small. The byte count is rounded up
    // to whole blocks: 64,000,000 bytes are exactly 15625 blocks, while 4097 bytes would take two.
    for (long long done = 0; done < bytes; done += 4096)
        EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), int(buf.size()));
    const double seconds = secondsSince(start);
    EVP_CIPHER_CTX_free(ctx);
    return seconds;
}

// MB/s of AES-256 keystream over 4096-byte pages, `lanes` pages at once
// through the codec's own path (interleaved chains where the processor has
// AES instructions).
double batchKeystreamRate(int lanes)
{
    auto key = vorelsqlite::KeyState::load(kKey.data(), int(kKey.size()));
    const int pageSize = 4096;
    std::vector<uint8_t> buf(size_t(pageSize) * size_t(lanes));
    std::vector<vorelsqlite::KeyState::Stream> streams(static_cast<size_t>(lanes));
    uint8_t nonce[12] = {};
    const int pages = 16384;
    const auto start = Clock::now();
    // The lane counts main passes (1, 2, 4, 8, 16) all divide 16384. Another count, such as 3,
    // would process a few pages more than the rate at the end accounts for.
    for (int done = 0; done < pages; done += lanes) {
        for (int i = 0; i < lanes; ++i)
            streams[size_t(i)] = {uint32_t(done + i + 2), nonce, buf.data() + i * pageSize, buf.data() + i * pageSize};
        key->applyKeystreams(streams.data(), lanes, 12, pageSize);
    }
    return pages * double(pageSize) / secondsSince(start) / 1e6;
}

// Seconds of AES-256 keystream over a read-ahead's worth of pages (16) with
// AES-NI alone, `width` chains side by side; repeated to 8 MiB.
double niWidthSeconds(int width)
{
    uint8_t key[32] = {};
    RAND_bytes(key, sizeof key);
    // Expanded once before the clock starts, so only the chains themselves are timed. The caller
    // must first make sure the processor supports them, as main does with multiChainSupported().
    alignas(16) uint8_t roundKeys[vorelsqlite::kMaxRoundKeyBytes];
    const int rounds = vorelsqlite::expandAesKey(key, 32, roundKeys);
    const int pages = 16, pageSize = 4096;
    std::vector<uint8_t> buf(size_t(pages) * pageSize);
    uint8_t ivs[16][16] = {};
    vorelsqlite::OfbChain chains[16];
    for (int i = 0; i < pages; ++i) {
        // The first byte gives each of the 16 chains a different IV. The chains hold pointers into
        // ivs and buf, so both must outlive the timed loop.
        ivs[i][0] = uint8_t(i);
        chains[i] = {ivs[i], buf.data() + i * pageSize, buf.data() + i * pageSize};
    }
    const auto start = Clock::now();
    // 128 repetitions of 16 pages of 4096 bytes make the 8 MiB.
    for (int rep = 0; rep < 128; ++rep)
        vorelsqlite::ofbChainsNi(roundKeys, rounds, chains, pages, pageSize, width);
    return secondsSince(start);
}

// Loading a key: the first in the process (with the cipher library's own
// set-up) and the median of those after it, in microseconds. Only meaningful
// as the process's first use of the codec.
std::pair<double, double> keySetUpMicros()
{
    auto start = Clock::now();
    auto first = vorelsqlite::KeyState::load(kKey.data(), int(kKey.size()));
    const double firstMicros = secondsSince(start) * 1e6;
    std::vector<double> later;
    // An odd number of samples, 1001, leaves a single middle value for the median. The key text
    // differs from the first one, and 18 is its length without the terminating null.
    for (int rep = 0; rep < 1001; ++rep) {
        start = Clock::now();
        auto key = vorelsqlite::KeyState::load("ygi423:another key", 18);
        later.push_back(secondsSince(start) * 1e6);
    }
    // A first load that yields no key is reported as -1 instead of a time.
    return {first ? firstMicros : -1, median(later)};
}

// Only chooses the label main prints for the batch rates. A key that does not load counts as
// single chain.
bool key0MultiChain()
{
    auto key = vorelsqlite::KeyState::load(kKey.data(), int(kKey.size()));
    return key && key->multiChain();
}

// --------------------------------------------------------------- workloads

struct Results {
    // Times by workload name, one entry per round. Entry i of the plain results and entry i of the
    // codec results come from the same round, and the per-round ratios and differences in main
    // depend on that pairing.
    std::map<std::string, std::vector<double>> seconds;
    long long fileBytes = 0;
};

const int kRows = 200000;
const int kPointReads = 100000;
const int kUpdates = 20000;
// Has to divide kUpdates evenly, because updates() commits only after a full group; 20000 / 100
// gives 200 complete transactions.
const int kUpdatesPerTransaction = 100;

// Gives 44 characters that depend on the row number alone, so both variants store identical text.
// The product is an int: at row 200000 it is 1,583,800,000, and it would overflow from row 271,182
// on, which limits how far kRows can grow.
std::string rowText(int i)
{
    char b[64];
    std::snprintf(b, sizeof b, "program-%08d-frequency-list-%012d", i, i * 7919);
    return b;
}

// One workload on one variant; it adds its time(s) to `r`.
using Stage = std::function<void(const std::string& path, bool codec, Results& r)>;

void insertRows(const std::string& path, bool codec, Results& r)
{
    // Each round starts from an empty file. This also undoes the previous round's updates and lets
    // the CREATE statements succeed.
    removeDb(path);
    sqlite3* db = openDb(path, codec);
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c REAL)");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO t(id, a, b, c) VALUES(?1, ?2, ?3, ?4)", -1, &ins, nullptr), db, "prepare");
    const auto start = Clock::now();
    exec(db, "BEGIN");
    for (int i = 1; i <= kRows; ++i) {
        const std::string text = rowText(i);
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_int(ins, 2, i % 1000);
        // SQLITE_TRANSIENT makes SQLite take its own copy, because the string dies at the end of
        // each pass while the binding stays on the statement.
        sqlite3_bind_text(ins, 3, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 4, i * 0.25);
        check(sqlite3_step(ins), db, "insert");
        sqlite3_reset(ins);
    }
    // The commit belongs to the timed span, since much of the page writing, and so of the
    // enciphering, can happen only here.
    exec(db, "COMMIT");
    r.seconds["insert 200k rows, one transaction"].push_back(secondsSince(start));
    sqlite3_finalize(ins);
    // The narrow table for the scan where decoding costs least (not timed).
    exec(db, "CREATE TABLE narrow(id INTEGER PRIMARY KEY, a INTEGER, s TEXT)");
    char sql[200];
    // The doubled percent signs come out of snprintf as single ones: SQLite receives i % 977 and
    // its own printf format %09d.
    std::snprintf(sql, sizeof sql,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
                  "INSERT INTO narrow SELECT i, i %% 977, printf('narrow-row-%%09d', i) FROM n",
                  kRows);
    exec(db, sql);
    sqlite3_close(db);
    // Read after closing, when the file has its final size. Main uses it to size the keystream run
    // it compares against.
    r.fileBytes = fileSize(path);
}

// A cold scan lasts a few milliseconds: each round takes the mean of several,
// each on a new connection, so one interruption does not make the figure.
const int kScansPerRound = 5;

void scans(const std::string& path, bool codec, Results& r)
{
    const char* scan = "SELECT sum(a), sum(length(b)), sum(c) FROM t";
    double cold = 0, warm = 0, narrow = 0;
    for (int i = 0; i < kScansPerRound; ++i) {
        // Cold means an empty SQLite page cache, which a new connection guarantees. The operating
        // system may still hold the file in memory, so this is not a measure of the disk.
        sqlite3* db = openDb(path, codec);
        exec(db, "PRAGMA cache_size=20000"); // the library's setting
        auto start = Clock::now();
        exec(db, scan);
        cold += secondsSince(start);
        // The same query on the same connection. With room for 20000 pages the whole table stays
        // cached, so this pass shows what remains when pages need not be read and deciphered
        // again.
        start = Clock::now();
        exec(db, scan);
        warm += secondsSince(start);
        sqlite3_close(db);
        // A second new connection, so that nothing the wide scans loaded is already in the cache.
        db = openDb(path, codec);
        exec(db, "PRAGMA cache_size=20000");
        start = Clock::now();
        exec(db, "SELECT sum(id), sum(a), sum(length(s)) FROM narrow");
        narrow += secondsSince(start);
        sqlite3_close(db);
    }
    r.seconds["cold full scan (new connection)"].push_back(cold / kScansPerRound);
    r.seconds["warm full scan"].push_back(warm / kScansPerRound);
    r.seconds["cold full scan, narrow rows"].push_back(narrow / kScansPerRound);
}

void pointReads(const std::string& path, bool codec, Results& r)
{
    sqlite3* db = openDb(path, codec); // default cache
    sqlite3_stmt* sel = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT b FROM t WHERE id = ?1", -1, &sel, nullptr), db, "prepare");
    // The fixed seed gives both variants, in every round, the same sequence of ids, so their times
    // differ by the work per read and not by which rows were hit.
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(1, kRows);
    const auto start = Clock::now();
    for (int i = 0; i < kPointReads; ++i) {
        sqlite3_bind_int(sel, 1, pick(rng));
        check(sqlite3_step(sel), db, "point read");
        // Each statement must be reset before it can be bound again. With no surrounding
        // transaction, it also ends the read, so every lookup starts a read transaction of its
        // own.
        sqlite3_reset(sel);
    }
    r.seconds["100k random point reads, default cache"].push_back(secondsSince(start));
    sqlite3_finalize(sel);
    sqlite3_close(db);
}

void updates(const std::string& path, bool codec, Results& r)
{
    sqlite3* db = openDb(path, codec);
    sqlite3_stmt* upd = nullptr;
    check(sqlite3_prepare_v2(db, "UPDATE t SET a = a + 1 WHERE id = ?1", -1, &upd, nullptr), db, "prepare");
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, kRows);
    const auto start = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
        // Groups run from i = 0 to 99, 100 to 199 and so on: BEGIN comes before the first update
        // of a group and COMMIT after its last. The commits are timed with the updates.
        if (i % kUpdatesPerTransaction == 0)
            exec(db, "BEGIN");
        sqlite3_bind_int(upd, 1, pick(rng));
        check(sqlite3_step(upd), db, "update");
        sqlite3_reset(upd);
        if (i % kUpdatesPerTransaction == kUpdatesPerTransaction - 1)
            exec(db, "COMMIT");
    }
    r.seconds["20k updates, 100 per transaction"].push_back(secondsSince(start));
    sqlite3_finalize(upd);
    sqlite3_close(db);
}

// A keyed file of about `megabytes` MB; returns its size.
long long buildLargeFile(const std::string& path, int megabytes)
{
    removeDb(path);
    sqlite3* db = openDb(path, true);
    exec(db, "CREATE TABLE big(id INTEGER PRIMARY KEY, payload BLOB)");
    exec(db, "BEGIN");
    char sql[160];
    // Each row is reckoned at 1000 bytes, a 900-byte payload plus an allowance for overhead: 40 MB
    // gives 41943 rows. The product is an int and would overflow from 2048 MB on. Random payloads
    // are generated by SQLite, so no data has to be bound.
    std::snprintf(sql, sizeof sql,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
                  "INSERT INTO big(payload) SELECT randomblob(900) FROM n",
                  megabytes * 1024 * 1024 / 1000);
    exec(db, sql);
    exec(db, "COMMIT");
    sqlite3_close(db);
    return fileSize(path);
}

} // namespace

int main(int argc, char** argv)
{
    // Fewer than 7 rounds are raised to 7, and text that is not a number reads as 0 and ends up
    // there too.
    const int reps = argc > 1 ? std::max(7, std::atoi(argv[1])) : 9;
    // Must stay ahead of everything else that uses the codec or the cipher library; otherwise the
    // first load would no longer include the one-time set-up. The figures are printed further
    // down.
    const auto [firstKey, laterKeys] = keySetUpMicros();
    bench::printMachine("bench_sqlitecodec");
    // Has to come before the first openDb with the codec, which asks for the "vorel" VFS by name.
    check(VorelSQLite_Register(0), nullptr, "register");
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place. The returned dir points into this array.
    char tmpl[] = "/tmp/vorel-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir)
        return 1;
    const std::string plainPath = std::string(dir) + "/plain.sqlite";
    const std::string codecPath = std::string(dir) + "/codec.sqlite";

    std::printf("\nKey set-up: the process's first %.0f us, each after it %.2f us (median)\n", firstKey, laterKeys);
    std::printf("\nPage cipher, 4096-byte pages (MB/s)\n");
    // 64,000,000 bytes are 64 MB, so 64 divided by the seconds is the rate in MB/s.
    std::printf("  %-34s %8.0f\n", "AES-256-OFB keystream alone", 64 / ofbKeystreamSeconds(64000000));
    std::printf("  AES-256 keystream, pages at once (%s%s):", key0MultiChain() ? "interleaved" : "single chain",
                vorelsqlite::vaesSupported() ? ", VAES" : "");
    for (int lanes : {1, 2, 4, 8, 16})
        std::printf("  %d: %.0f", lanes, batchKeystreamRate(lanes));
    std::printf("\n");
    // The part of each key text before the colon is cut out as the row's label.
    for (const char* key : {"ygi423:k", "aes128:k", "rc4:k"}) {
        std::printf("  %-10s encipher %8.0f   decipher %8.0f\n", std::string(key).substr(0, std::strchr(key, ':') - key).c_str(),
                    pageThroughput(key, true), pageThroughput(key, false));
    }
    if (vorelsqlite::multiChainSupported()) {
        // The width the read-ahead runs at without VAES: 8 chains against 4.
        const auto [eight, four] = bench::interleave(
            reps, [] { return niWidthSeconds(8); }, [] { return niWidthSeconds(4); });
        std::printf("  AES-NI alone, 8 chains against 4 side by side: time ratio %s; the codec runs %d%s\n",
                    bench::describe(bench::summarize(bench::ratios(eight, four)), "x").c_str(),
                    vorelsqlite::niBatchWidth(),
                    vorelsqlite::vaesSupported() ? " there (this processor uses VAES instead)" : "");
    }

    // Each workload runs on both variants back to back, and who goes first
    // alternates, so a busy moment of the machine does not hit one side only.
    Results plain, codec;
    std::vector<double> keystreamForScan;
    // The order matters: insertRows creates the file that the other three open, and updates comes
    // last so that the scans and point reads see freshly inserted rows.
    const Stage stages[] = {insertRows, scans, pointReads, updates};
    for (int rep = 0; rep < reps; ++rep) {
        for (const Stage& stage : stages) {
            // With 9 rounds the plain side goes first in five of them and the codec in four.
            if (rep % 2 == 0) {
                stage(plainPath, false, plain);
                stage(codecPath, true, codec);
            } else {
                stage(codecPath, true, codec);
                stage(plainPath, false, plain);
            }
        }
        // Measured once per round, so that entry i can be set against the scan times of round i.
        keystreamForScan.push_back(ofbKeystreamSeconds(codec.fileBytes));
    }

    std::printf("\nWorkloads, %d interleaved rounds: medians (ms) and the median of the per-round ratios "
                "(lowest-highest)\n", reps);
    std::printf("  %-42s %9s %9s   %s\n", "", "plain", "AES-256", "ratio");
    // The map is sorted by name, so the rows print in alphabetical order and not in the order the
    // workloads ran.
    for (const auto& [name, times] : plain.seconds) {
        const std::vector<double>& c = codec.seconds[name];
        std::printf("  %-42s %9.1f %9.1f   %s\n", name.c_str(), median(times) * 1e3, median(c) * 1e3,
                    bench::describe(bench::summarize(bench::ratios(c, times)), "").c_str());
    }
    // The codec's own cost per round (codec minus plain of the same round),
    // against the keystream of the bytes read.
    const auto& coldPlain = plain.seconds["cold full scan (new connection)"];
    const auto& coldCodec = codec.seconds["cold full scan (new connection)"];
    std::vector<double> ownCost, ownPerKeystream;
    for (size_t i = 0; i < coldPlain.size() && i < coldCodec.size(); ++i) {
        // For example, 12 ms with the codec and 5 ms plain give an own cost of 7 ms; with 5 ms of
        // keystream the second figure is 1.4. Noise can make a single round negative.
        ownCost.push_back((coldCodec[i] - coldPlain[i]) * 1e3);
        ownPerKeystream.push_back((coldCodec[i] - coldPlain[i]) / keystreamForScan[i]);
    }
    const double keystreamSeconds = median(keystreamForScan);
    std::printf("\nCold scan: %.1f MB read; codec's own cost %s; AES-256-OFB keystream for those bytes %.1f ms; "
                "own cost / keystream %s\n",
                codec.fileBytes / 1e6, bench::describe(bench::summarize(ownCost), "ms").c_str(), keystreamSeconds * 1e3,
                bench::describe(bench::summarize(ownPerKeystream), "").c_str());
    const auto& readsPlain = plain.seconds["100k random point reads, default cache"];
    const auto& readsCodec = codec.seconds["100k random point reads, default cache"];
    std::vector<double> perRead;
    for (size_t i = 0; i < readsPlain.size() && i < readsCodec.size(); ++i)
        perRead.push_back((readsCodec[i] - readsPlain[i]) / kPointReads * 1e6);
    std::printf("Point reads: codec adds %s per read; one 4096-byte page of keystream takes %.2f us\n",
                bench::describe(bench::summarize(perRead), "us").c_str(),
                keystreamSeconds / (codec.fileBytes / 4096.0) * 1e6);

    const std::string bigPath = std::string(dir) + "/big.sqlite";
    const long long bigBytes = buildLargeFile(bigPath, 40);
    std::vector<double> rekeys;
    std::string current = kKey;
    // Half the rounds, rounded down: 9 give 4 re-keys and 7 give 3.
    for (int rep = 0; rep < std::max(1, reps / 2); ++rep) {
        sqlite3* db = openDb(bigPath, true);
        // openDb has presented kKey, but after every odd number of re-keys the file is under the
        // other key, so the current one is given before the file is used.
        sqlite3_key(db, current.data(), int(current.size()));
        const std::string next = current == kKey ? "ygi423:the other key" : kKey;
        // Opening and keying stay outside the span; only the re-key itself is timed.
        const auto start = Clock::now();
        check(sqlite3_rekey(db, next.data(), int(next.size())), db, "rekey");
        rekeys.push_back(secondsSince(start));
        sqlite3_close(db);
        current = next;
    }
    std::printf("Re-key of a %.1f MB file: %.0f ms (%.0f MB/s)\n", bigBytes / 1e6, median(rekeys) * 1e3,
                bigBytes / 1e6 / median(rekeys));

    removeDb(plainPath);
    removeDb(codecPath);
    removeDb(bigPath);
    // rmdir removes only an empty directory, so the three databases and their side files have to
    // go first.
    rmdir(dir);
    return 0;
}
