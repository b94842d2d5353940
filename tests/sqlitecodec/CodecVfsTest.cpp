// Keyed databases on disk through the "vorel" file system: round trips, wrong
// keys, the page format of the files, key pragmas and URI parameters, and no
// clear bytes in any file the engine writes.
#include "CodecTestSupport.h"
#include "sqlitecodec/PageCodec.h"
#include "VorelSQLite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <sys/wait.h>

using namespace codectest;

namespace {

const std::string kLibraryKey = "ygi423:development-library-key";

using CodecFiles = CodecTest;

int headerPageSize(const std::vector<uint8_t>& f) { return f[16] << 8 | f[17]; }

// Deciphers every page of an enciphered file with the cipher core alone and
// writes the clear pages to `out`: what the page format says, independent of
// the file system layer.
void decipherFile(const std::string& in, const std::string& out, const std::string& key, int length)
{
    std::vector<uint8_t> f = readFile(in);
    ASSERT_GE(f.size(), 512u);
    const int pageSize = headerPageSize(f);
    const int reserve = f[20];
    auto ks = vorelsqlite::KeyState::load(key.data(), length);
    ASSERT_TRUE(ks);
    for (size_t off = 0; off < f.size(); off += size_t(pageSize)) {
        const auto pgno = uint32_t(off / size_t(pageSize) + 1);
        ASSERT_TRUE(vorelsqlite::decipherPage(*ks, f.data() + off, pgno, pageSize, reserve));
        std::memset(f.data() + off + pageSize - reserve, 0, size_t(reserve));
    }
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

} // namespace

TEST_F(CodecFiles, KeyedDatabaseReadsBackOnlyWithItsKey)
{
    struct Case {
        std::string key;
        int length; // -1: text mode
    } cases[] = {
        {kLibraryKey, int(kLibraryKey.size())},
        {kLibraryKey, -1},
        {"aes128:sixteen-byte-key", 23},
        {"rc4:an rc4 key", 14},
        {"no prefix at all", 16},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " / " + std::to_string(c.length));
        const std::string file = path("db" + std::to_string(n++) + ".sqlite");
        std::string expected;
        {
            Db db(file);
            ASSERT_EQ(db.sqlite3Key(c.key, c.length), SQLITE_OK);
            expected = fillTable(db, 200);
        }
        {
            Db db(file);
            ASSERT_EQ(db.sqlite3Key(c.key, c.length), SQLITE_OK);
            db.exec("PRAGMA mmap_size=268435456"); // must not bypass the cipher
            EXPECT_EQ(digest(db), expected);
            EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
        }
        for (const std::string& wrong : {std::string(), "x" + c.key, std::string("ygi423:other")}) {
            Db db(file);
            if (!wrong.empty()) {
                ASSERT_EQ(db.key(wrong), SQLITE_OK);
            }
            EXPECT_EQ(db.exec("SELECT count(*) FROM t"), SQLITE_NOTADB) << "key '" << wrong << "'";
        }
        // The other reading of the same text is another key.
        Db other(file);
        other.sqlite3Key(c.key, c.length < 0 ? int(c.key.size()) : -1);
        if (c.key.rfind("rc4:", 0) != 0) { // rc4 keys are always read byte by byte
            EXPECT_EQ(other.exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
        }
    }
}

TEST_F(CodecFiles, PagesOnDiskFollowThePageFormat)
{
    const std::string file = path("format.sqlite");
    std::string expected;
    {
        Db db(file);
        ASSERT_EQ(db.key(kLibraryKey), SQLITE_OK);
        expected = fillTable(db, 300, "MARKER");
    }
    const std::vector<uint8_t> raw = readFile(file);
    ASSERT_GE(raw.size(), 4096u * 3);
    // Bytes 16..23 of page 1 readable: page size 4096, format 1/1, reserve 12
    // (the AES nonce), payload fractions 64/32/32; the header string hidden.
    const uint8_t header[8] = {0x10, 0x00, 1, 1, 12, 64, 32, 32};
    EXPECT_EQ(0, std::memcmp(raw.data() + 16, header, 8));
    EXPECT_NE(0, std::memcmp(raw.data(), "SQLite format 3", 16));
    EXPECT_FALSE(contains(raw.data(), raw.size(), "MARKER"));
    // Every page carries a nonce of its own.
    EXPECT_NE(0, std::memcmp(raw.data() + 4096 - 12, raw.data() + 2 * 4096 - 12, 12));

    // The core alone, page by page, gives back a clear database that the
    // plain engine reads.
    const std::string clear = path("format-clear.sqlite");
    decipherFile(file, clear, kLibraryKey, int(kLibraryKey.size()));
    Db plain(clear, "unix");
    EXPECT_EQ(plain.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(digest(plain), expected);
}

TEST_F(CodecFiles, SamePageWrittenTwiceDiffersOnDiskAndReadsTheSame)
{
    const std::string file = path("twice.sqlite");
    Db db(file);
    ASSERT_EQ(db.key(kLibraryKey), SQLITE_OK);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'same')");
    const std::vector<uint8_t> first = readFile(file);
    // Away and back: page 2 ends up with exactly the content it had.
    db.exec("UPDATE t SET v = 'SAME' WHERE id = 1");
    db.exec("UPDATE t SET v = 'same' WHERE id = 1");
    const std::vector<uint8_t> second = readFile(file);
    ASSERT_EQ(first.size(), second.size());
    // Page 2 holds the table: same content, new nonce, other bytes.
    EXPECT_NE(std::vector<uint8_t>(first.begin() + 4096, first.begin() + 8192),
              std::vector<uint8_t>(second.begin() + 4096, second.begin() + 8192));
    db.close();
    Db again(file);
    again.key(kLibraryKey);
    EXPECT_EQ(again.text("SELECT v FROM t"), "same");
}

TEST_F(CodecFiles, NoFileEverHoldsClearContent)
{
    const std::string marker = "PLAINTEXT-MARKER";
    struct Case {
        const char* what;
        bool keyed;
        const char* setup;
    } cases[] = {
        {"clear database (control)", false, "PRAGMA journal_mode=DELETE"},
        {"rollback journal", true, "PRAGMA journal_mode=DELETE"},
        {"persistent journal", true, "PRAGMA journal_mode=PERSIST"},
        {"write-ahead log", true, "PRAGMA journal_mode=WAL"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> seenIn;
        ScopedDiskHook hook([&](const DiskOp& op) {
            if (op.kind == DiskOp::Write && contains(op.data, size_t(op.amount), marker))
                seenIn.push_back(op.path.empty() ? "temporary file" : op.path);
            return SQLITE_OK;
        });
        Db db(path("clear" + std::to_string(n++) + ".sqlite"));
        if (c.keyed) {
            ASSERT_EQ(db.key(kLibraryKey), SQLITE_OK);
        }
        db.exec(c.setup);
        db.exec("PRAGMA cache_size=5; PRAGMA temp_store=FILE");
        fillTable(db, 400, marker);
        // Updates journal old pages; a big sort and a temporary table spill
        // to temporary files; a savepoint spills a statement journal.
        ASSERT_EQ(db.exec("UPDATE t SET v = v || '-again'"), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE INDEX tv ON t(v)"), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE TEMP TABLE scratch AS SELECT * FROM t ORDER BY random()"), SQLITE_OK);
        ASSERT_EQ(db.exec("BEGIN; UPDATE t SET v = v || '!'; SAVEPOINT s; UPDATE t SET v = v || '?'; "
                          "ROLLBACK TO s; COMMIT"),
                  SQLITE_OK);
        EXPECT_EQ(db.text("SELECT count(*) FROM scratch"), "400");
        if (c.keyed) {
            EXPECT_TRUE(seenIn.empty()) << "marker reached " << seenIn.front();
        }
        else {
            EXPECT_FALSE(seenIn.empty());
        } // the spy does see clear writes
    }
}

TEST_F(CodecFiles, KeyV2FindsSchemasByNameWithoutRegardToCase)
{
    const std::string mainFile = path("main.sqlite");
    const std::string auxFile = path("aux.sqlite");
    {
        Db db(mainFile);
        EXPECT_EQ(sqlite3_key_v2(db.handle(), "MAIN", kLibraryKey.data(), int(kLibraryKey.size())), SQLITE_OK);
        EXPECT_EQ(sqlite3_key_v2(db.handle(), "nosuch", "x", 1), SQLITE_ERROR);
        ASSERT_EQ(db.exec("ATTACH '" + auxFile + "' AS aux"), SQLITE_OK);
        EXPECT_EQ(sqlite3_key_v2(db.handle(), "Aux", "rc4:aux key", 11), SQLITE_OK);
        // One transaction over both files: a commit with a super-journal.
        ASSERT_EQ(db.exec("BEGIN; CREATE TABLE t(x); INSERT INTO t VALUES('main-row');"
                          "CREATE TABLE aux.t(x); INSERT INTO aux.t VALUES('aux-row'); COMMIT"),
                  SQLITE_OK);
        ASSERT_EQ(db.exec("BEGIN; UPDATE t SET x = x || '!'; UPDATE aux.t SET x = x || '!'; COMMIT"), SQLITE_OK);
    }
    EXPECT_EQ(readFile(mainFile)[20], 12); // AES nonce
    EXPECT_EQ(readFile(auxFile)[20], 4);   // RC4 nonce
    // The engine reads an attached file's schema while attaching it, so a
    // keyed file is attached with its key as a URI parameter.
    Db db(mainFile);
    db.key(kLibraryKey);
    EXPECT_EQ(db.exec("ATTACH '" + auxFile + "' AS aux"), SQLITE_NOTADB);
    ASSERT_EQ(db.exec("ATTACH 'file:" + auxFile + "?key=rc4:aux%20key' AS aux"), SQLITE_OK);
    EXPECT_EQ(db.text("SELECT x FROM main.t"), "main-row!");
    EXPECT_EQ(db.text("SELECT x FROM aux.t"), "aux-row!");
}

TEST_F(CodecFiles, PragmasAndUriParametersKeyTheSameWayAsTheEntryPoints)
{
    struct Case {
        const char* what;
        std::string open;    // file name suffix (URI parameters)
        std::string pragma;  // run right after opening
        std::string key;     // the same key through sqlite3_key
        int length;
    } cases[] = {
        {"PRAGMA key", "", "PRAGMA key='ygi423:pragma'", "ygi423:pragma", 13},
        {"PRAGMA hexkey", "", "PRAGMA hexkey='796769343233'", "ygi423", 6},
        {"PRAGMA textkey", "", "PRAGMA textkey='ygi423:text'", "ygi423:text", -1},
        {"URI key", "?key=ygi423:uri", "", "ygi423:uri", 10},
        {"URI hexkey", "?hexkey=72633437", "", "rc47", 4},
        {"URI textkey", "?textkey=aes128:t", "", "aes128:t", -1},
        {"URI empty hexkey falls back to key", "?hexkey=&key=k", "", "k", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("p" + std::to_string(n++) + ".sqlite");
        {
            Db db("file:" + file + c.open);
            ASSERT_EQ(db.openResult(), SQLITE_OK);
            if (!c.pragma.empty()) {
                EXPECT_EQ(db.text(c.pragma), "ok");
            }
            ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES(42)"), SQLITE_OK);
        }
        EXPECT_EQ(readFile(file)[20], c.key.rfind("rc4:", 0) == 0 ? 4 : 12) << "reserve of a new keyed file";
        Db db(file);
        ASSERT_EQ(db.sqlite3Key(c.key, c.length), SQLITE_OK);
        EXPECT_EQ(db.text("SELECT x FROM t"), "42");
    }
    // An empty key through the pragma: accepted, no "ok" row.
    Db db(path("empty-pragma.sqlite"));
    EXPECT_EQ(db.text("PRAGMA key=''"), "");
}

TEST_F(CodecFiles, EmptyKeyKeepsPagesClearWithFourReservedBytes)
{
    const std::string file = path("empty-key.sqlite");
    {
        Db db(file);
        ASSERT_EQ(db.key(""), SQLITE_OK);
        fillTable(db, 10, "visible");
    }
    const std::vector<uint8_t> raw = readFile(file);
    EXPECT_EQ(raw[20], 4);
    EXPECT_TRUE(contains(raw.data(), raw.size(), "visible"));
    Db plain(file, "unix");
    EXPECT_EQ(plain.text("SELECT count(*) FROM t"), "10");
}

TEST_F(CodecFiles, InMemoryDatabasesAcceptAKeyAndStayInMemory)
{
    Db db(":memory:");
    EXPECT_EQ(db.key(kLibraryKey), SQLITE_OK);
    fillTable(db, 5);
    EXPECT_EQ(db.text("SELECT count(*) FROM t"), "5");
    // A file of another file system is not silently left in clear.
    Db other(path("other-vfs.sqlite"), "unix");
    EXPECT_EQ(other.key(kLibraryKey), SQLITE_MISUSE);
}

TEST_F(CodecFiles, VacuumKeepsTheKeyAndThePageSize)
{
    const std::string file = path("vacuum.sqlite");
    std::string expected;
    {
        Db db(file);
        db.key(kLibraryKey);
        expected = fillTable(db, 300);
        db.exec("DELETE FROM t WHERE id % 3 = 0");
        expected = digest(db);
        ASSERT_EQ(db.exec("PRAGMA page_size=8192; VACUUM"), SQLITE_OK);
        EXPECT_EQ(db.text("PRAGMA page_size"), "4096");
        EXPECT_EQ(digest(db), expected);
    }
    Db db(file);
    db.key(kLibraryKey);
    EXPECT_EQ(digest(db), expected);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// A log left behind by a process that died: opening it with a wrong key or
// none must neither fail silently nor throw the log away.
TEST_F(CodecFiles, WrongKeyLeavesAnUncheckpointedLogAlone)
{
    const std::string file = path("wal.sqlite");
    std::string expected;
    {
        Db db(file);
        db.key(kLibraryKey);
        db.exec("PRAGMA journal_mode=WAL");
        expected = fillTable(db, 50);
    }
    const pid_t child = fork();
    if (child == 0) {
        Db db(file);
        db.key(kLibraryKey);
        db.exec("PRAGMA wal_autocheckpoint=0");
        const bool ok = db.exec("INSERT INTO t(v) VALUES('only in the log')") == SQLITE_OK;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<uint8_t> log = readFile(file + "-wal");
    ASSERT_FALSE(log.empty());
    for (const std::string& wrong : {std::string("ygi423:wrong"), std::string()}) {
        Db db(file);
        if (!wrong.empty())
            db.key(wrong);
        EXPECT_EQ(db.exec("SELECT count(*) FROM t"), SQLITE_NOTADB);
        db.close();
        EXPECT_EQ(readFile(file + "-wal"), log);
    }
    Db db(file);
    db.key(kLibraryKey);
    EXPECT_EQ(db.text("SELECT count(*) FROM t"), "51");
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// Each connection learns of the other's commits from page 1's change counter
// (or the log index), read afresh at every transaction.
TEST_F(CodecFiles, TwoConnectionsSeeEachOthersCommits)
{
    for (const std::string mode : {"delete", "wal"}) {
        SCOPED_TRACE(mode);
        const std::string file = path("shared-" + mode + ".sqlite");
        Db a(file);
        a.key(kLibraryKey);
        a.exec("PRAGMA journal_mode=" + mode);
        a.exec("CREATE TABLE t(x)");
        Db b(file);
        b.key(kLibraryKey);
        for (int i = 1; i <= 20; ++i) {
            Db& writer = i % 2 ? a : b;
            Db& reader = i % 2 ? b : a;
            ASSERT_EQ(writer.exec("INSERT INTO t VALUES(" + std::to_string(i) + ")"), SQLITE_OK);
            ASSERT_EQ(reader.text("SELECT count(*) FROM t"), std::to_string(i));
        }
    }
}

// Counts the reads of whole pages (1024 bytes here) or more from main
// database files while it lives, and the largest.
struct MainFileReads {
    int reads = 0;
    int largest = 0;
    ScopedDiskHook hook{[this](const DiskOp& op) {
                            if (op.kind == DiskOp::Read && (op.openFlags & SQLITE_OPEN_MAIN_DB) && op.amount >= 1024) {
                                ++reads;
                                largest = std::max(largest, op.amount);
                            }
                            return SQLITE_OK;
                        },
                        true};
};

// Whole frames read from a library's log, and how.
struct LogFrameReads {
    int frames = 0;  // reads of one whole frame or more
    int largest = 0;
    ScopedDiskHook hook{[this](const DiskOp& op) {
                            if (op.kind == DiskOp::Read && (op.openFlags & SQLITE_OPEN_WAL)
                                && op.amount >= 1024 + 24) {
                                ++frames;
                                largest = std::max(largest, op.amount);
                            }
                            return SQLITE_OK;
                        },
                        true};
};

// A transaction that writes pages again after they reached the log has the
// engine read its frames back at the commit to chain their checksums anew,
// and a log that outlived its connections is read back whole by the next
// one: frames read one after the other come several at a time, and each is
// what was written, also over a header rewritten meanwhile (the digests, the
// integrity check, and the log being taken whole: a wrong checksum would cut
// it short).
TEST_F(CodecFiles, LogFramesReadInOrderComeSeveralAtATime)
{
    const std::string file = path("log-frames.sqlite");
    makeDatabase(file, kLibraryKey, "wal", 1024, 400);
    std::string expected;
    {
        Db db(file);
        db.key(kLibraryKey);
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        ASSERT_EQ(db.exec("PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=8"), SQLITE_OK);
        const LogFrameReads commit;
        ASSERT_EQ(db.exec("BEGIN; UPDATE t SET v = v || '+'; UPDATE t SET v = v || '-' WHERE id % 2 = 0; "
                          "UPDATE t SET v = '*' || v; COMMIT"),
                  SQLITE_OK);
        EXPECT_GE(commit.largest, 8 * (1024 + 24));
        expected = digest(db);
        ASSERT_EQ(expected.rfind("400 rows", 0), 0u) << expected;
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    }
    ASSERT_TRUE(fileExists(file + "-wal"));
    {
        Db db(file);
        db.key(kLibraryKey);
        {
            const LogFrameReads recovery;
            ASSERT_EQ(db.text("PRAGMA schema_version"), "1");
            EXPECT_GE(recovery.largest, 8 * (1024 + 24));
            EXPECT_LT(recovery.frames, int(readFile(file + "-wal").size() / (1024 + 24)) / 4);
        }
        EXPECT_EQ(digest(db), expected);
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(digestWith(file, kLibraryKey), expected);
}

// A scan reads the file ahead in windows of several pages; a point read asks
// for one page. Another connection's commit between two scans is seen, in
// every journal and sync mode (held-back writes reach the file by the end of
// each commit).
TEST_F(CodecFiles, ScansReadAheadAndStillSeeOtherConnectionsCommits)
{
    struct Case {
        const char* journal;
        const char* sync;
    } cases[] = {{"delete", "FULL"}, {"delete", "OFF"}, {"persist", "NORMAL"}, {"wal", "NORMAL"}, {"wal", "OFF"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.journal) + " synchronous=" + c.sync);
        const std::string file = path("scan" + std::to_string(n++) + ".sqlite");
        makeDatabase(file, kLibraryKey, c.journal, 1024, 600);
        Db reader(file);
        reader.key(kLibraryKey);
        Db writer(file);
        writer.key(kLibraryKey);
        writer.exec(std::string("PRAGMA synchronous=") + c.sync);
        {
            const MainFileReads scan;
            ASSERT_EQ(digest(reader), digest(writer));
            EXPECT_GE(scan.largest, 8 * 1024);
            EXPECT_LT(scan.reads, 40); // well under one read per page
        }
        for (int round = 0; round < 3; ++round) {
            // The last rows sit in the pages a scan read ahead last.
            const std::string last = "SELECT group_concat(v) FROM t WHERE id > 590";
            ASSERT_EQ(writer.exec("UPDATE t SET v = v || '+' WHERE id % 3 = " + std::to_string(round) + " OR id > 590"),
                      SQLITE_OK);
            EXPECT_EQ(reader.text(last), writer.text(last));
            EXPECT_EQ(digest(reader), digest(writer));
        }
        reader.close();
        writer.close();
        EXPECT_EQ(digestWith(file, kLibraryKey).rfind("600 rows", 0), 0u);
        Db check(file);
        check.key(kLibraryKey);
        EXPECT_EQ(check.text("PRAGMA integrity_check"), "ok");
        check.close();
        // A point read by row id on a new connection asks for single pages.
        Db point(file);
        point.key(kLibraryKey);
        const MainFileReads reads;
        EXPECT_NE(point.text("SELECT v FROM t WHERE id = 457"), "");
        EXPECT_EQ(reads.largest, 1024);
    }
}

// The integrity check walks a table's pages from the last down: those reads
// come in windows too, each page deciphered with its own nonce, and a commit
// of another connection between two checks is seen by the second.
TEST_F(CodecFiles, ChecksReadDownwardsInWindows)
{
    const std::string file = path("check-down.sqlite");
    makeDatabase(file, kLibraryKey, "delete", 1024, 3000);
    Db reader(file);
    reader.key(kLibraryKey);
    const int pages = std::stoi(reader.text("PRAGMA page_count"));
    ASSERT_GT(pages, 200);
    Db writer(file);
    writer.key(kLibraryKey);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            const MainFileReads check;
            ASSERT_EQ(reader.text("PRAGMA quick_check"), "ok");
            EXPECT_GE(check.largest, 8 * 1024);
            EXPECT_LT(check.reads, pages / 4);
        }
        EXPECT_EQ(digest(reader), digest(writer));
        ASSERT_EQ(writer.exec("UPDATE t SET v = v || '+' WHERE id % 7 = " + std::to_string(round)), SQLITE_OK);
    }
    EXPECT_EQ(digest(reader), digest(writer));
}

// A transaction of many pages in log mode: its frames are written by the
// file's own threads while the engine goes on. They still reach the disk in
// the order the engine wrote them, each call within what the system's file
// layer writes at once (less than 128 KiB, also with 64 KiB pages, whose
// frames are then written fewer at a time), and the content reads back.
TEST_F(CodecFiles, ALargeCommitReachesTheLogInOrderAndInCallsTheSystemTakes)
{
    for (const int pageSize : {4096, 65536}) {
        SCOPED_TRACE(pageSize);
        const std::string file = path("large" + std::to_string(pageSize) + ".sqlite");
        std::mutex lock;
        std::vector<std::pair<sqlite3_int64, int>> writes; // offset and length, in the order they came
        std::string digestAfter;
        {
            Db db(file);
            ASSERT_EQ(db.key(kLibraryKey), SQLITE_OK);
            db.exec("PRAGMA page_size=" + std::to_string(pageSize));
            ASSERT_EQ(db.text("PRAGMA journal_mode=WAL"), "wal");
            db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
        }
        {
            // Called from the threads that write.
            ScopedDiskHook hook([&](const DiskOp& op) {
                if (op.kind == DiskOp::Write && (op.openFlags & SQLITE_OPEN_WAL)) {
                    const std::lock_guard<std::mutex> hold(lock);
                    writes.emplace_back(op.offset, op.amount);
                }
                return SQLITE_OK;
            });
            Db db(file);
            ASSERT_EQ(db.key(kLibraryKey), SQLITE_OK);
            db.exec("PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=-131072");
            // Some 150 pages' worth of rows.
            const int rows = 150 * pageSize / 2000;
            ASSERT_EQ(db.exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                              + std::to_string(rows) + ") INSERT INTO t(v) SELECT hex(randomblob(900)) FROM n; COMMIT"),
                      SQLITE_OK);
            digestAfter = digest(db);
        }
        const std::lock_guard<std::mutex> hold(lock);
        ASSERT_GT(writes.size(), 10u);
        const sqlite3_int64 frame = pageSize + 24;
        sqlite3_int64 end = 32;
        for (const auto& [offset, amount] : writes) {
            if (offset < 32)
                continue; // the header, rewritten in place
            EXPECT_EQ(offset, end) << "a write out of order";
            EXPECT_LT(amount, 128 << 10);
            EXPECT_LE(amount, 8 * frame);
            end = offset + amount;
        }
        EXPECT_GE(end, 32 + 120 * frame);
        Db again(file);
        ASSERT_EQ(again.key(kLibraryKey), SQLITE_OK);
        EXPECT_EQ(digest(again), digestAfter);
        EXPECT_EQ(again.text("PRAGMA integrity_check"), "ok");
    }
}

// A log write that fails among those the file's threads make fails the
// commit: nothing written after it counts, the content stays as it was, and
// the connection goes on.
TEST_F(CodecFiles, ALogWriteFailingBehindTheEngineFailsItsCommit)
{
    const std::string file = path("failing.sqlite");
    const std::string before = makeDatabase(file, kLibraryKey, "WAL", 4096, 50);
    std::atomic<int> logWrites{0};
    std::atomic<bool> failing{false};
    ScopedDiskHook hook([&](const DiskOp& op) {
        if (failing && op.kind == DiskOp::Write && (op.openFlags & SQLITE_OPEN_WAL) && ++logWrites == 20)
            return SQLITE_IOERR_WRITE;
        return SQLITE_OK;
    });
    Db db(file);
    ASSERT_EQ(db.key(kLibraryKey), SQLITE_OK);
    db.exec("PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=-65536");
    ASSERT_EQ(digest(db), before);
    failing = true;
    const std::string insert = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                               "INSERT INTO t(v) SELECT hex(randomblob(900)) FROM n";
    ASSERT_EQ(db.exec("BEGIN; " + insert), SQLITE_OK);
    EXPECT_NE(db.exec("COMMIT"), SQLITE_OK);
    EXPECT_EQ(logWrites.load(), 20) << "log writes went on after a failed one";
    db.exec("ROLLBACK");
    failing = false;
    EXPECT_EQ(digest(db), before);
    ASSERT_EQ(db.exec("INSERT INTO t(v) VALUES('after')"), SQLITE_OK);
    Db again(file);
    ASSERT_EQ(again.key(kLibraryKey), SQLITE_OK);
    EXPECT_EQ(again.text("SELECT count(*) FROM t"), "51");
    EXPECT_EQ(again.text("PRAGMA integrity_check"), "ok");
}
