// Re-keying real files: every direction and journal mode, the refusals, an
// interrupt, and failures at every disk operation of the rewrite.
#include "CodecTestSupport.h"
#include "VorelSQLite.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace codectest;

namespace {

using Rekeying = CodecTest;

const std::string kOld = "ygi423:the old key";
const std::string kNew = "ygi423:the new key";

} // namespace

TEST_F(Rekeying, RewritesEveryPageUnderTheNewKey)
{
    struct Case {
        std::string from;
        std::string to;
        std::string journalMode;
    } cases[] = {
        {kOld, kNew, "delete"},
        {kOld, kNew, "wal"},
        {kOld, "", "delete"},
        {"", kNew, "delete"},
        {"", kNew, "wal"},
        {"rc4:old rc4", "aes128:new aes", "persist"},
        {kOld, kNew, "memory"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.from + "' -> '" + c.to + "' in " + c.journalMode);
        const std::string file = path("rekey" + std::to_string(n++) + ".sqlite");
        const std::string before = makeDatabase(file, c.from, c.journalMode);
        std::string after;
        {
            Db db(file);
            if (!c.from.empty())
                db.key(c.from);
            db.exec("PRAGMA journal_mode=" + c.journalMode);
            ASSERT_EQ(db.rekey(c.to), SQLITE_OK);
            EXPECT_EQ(digest(db), before);
            EXPECT_EQ(db.text("PRAGMA journal_mode"), c.journalMode);
            // The connection goes on under the new key.
            ASSERT_EQ(db.exec("INSERT INTO t(v) VALUES('after')"), SQLITE_OK);
            after = digest(db);
        }
        EXPECT_EQ(digestWith(file, c.to), after);
        EXPECT_EQ(digestWith(file, c.from), "error 26");
        const std::vector<uint8_t> raw = readFile(file);
        EXPECT_EQ(contains(raw.data(), raw.size(), "SECRET"), c.to.empty());
        if (c.to.empty()) {
            Db plain(file, "unix");
            EXPECT_EQ(digest(plain), after);
        }
        Db check(file);
        if (!c.to.empty())
            check.key(c.to);
        EXPECT_EQ(check.text("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(Rekeying, AClearFileKeyedLaterHasNoNonce)
{
    const std::string file = path("no-nonce.sqlite");
    makeDatabase(file, "", "delete");
    Db db(file);
    ASSERT_EQ(db.rekey(kNew), SQLITE_OK);
    EXPECT_EQ(readFile(file)[20], 0); // the file keeps its reserve of 0
    // Without a nonce every write of a page gives the same bytes.
    db.exec("UPDATE t SET v = 'A' WHERE id = 1");
    const std::vector<uint8_t> first = readFile(file);
    db.exec("UPDATE t SET v = 'B' WHERE id = 1");
    db.exec("UPDATE t SET v = 'A' WHERE id = 1");
    const std::vector<uint8_t> second = readFile(file);
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 4096, first.begin() + 8192),
              std::vector<uint8_t>(second.begin() + 4096, second.begin() + 8192));
}

TEST_F(Rekeying, AnEmptyDatabaseOnlySwitchesKeys)
{
    // No codec yet: the empty codec attached first asks for 4 reserved bytes.
    const std::string fresh = path("fresh.sqlite");
    {
        Db db(fresh);
        ASSERT_EQ(db.rekey(kNew), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)"), SQLITE_OK);
    }
    EXPECT_EQ(readFile(fresh)[20], 4);
    EXPECT_EQ(Db(fresh).exec("SELECT * FROM t"), SQLITE_NOTADB);
    // Keyed before: the AES reserve stays.
    const std::string keyed = path("keyed.sqlite");
    {
        Db db(keyed);
        db.key(kOld);
        ASSERT_EQ(db.rekey(kNew), SQLITE_OK);
        ASSERT_EQ(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)"), SQLITE_OK);
    }
    EXPECT_EQ(readFile(keyed)[20], 12);
    Db db(keyed);
    db.key(kNew);
    EXPECT_EQ(db.text("SELECT x FROM t"), "1");
}

TEST_F(Rekeying, RefusesWithoutTouchingTheFile)
{
    const std::string file = path("refuse.sqlite");
    const std::string before = makeDatabase(file, kOld, "delete");
    const std::vector<uint8_t> raw = readFile(file);

    Db db(file);
    db.key(kOld);
    EXPECT_EQ(sqlite3_rekey_v2(db.handle(), "nosuch", kNew.data(), int(kNew.size())), SQLITE_ERROR);
    EXPECT_EQ(sqlite3_errcode(db.handle()), SQLITE_ERROR);

    db.exec("BEGIN; SELECT count(*) FROM t;");
    EXPECT_EQ(db.rekey(kNew), SQLITE_LOCKED);
    EXPECT_EQ(sqlite3_errcode(db.handle()), SQLITE_LOCKED);
    db.exec("ROLLBACK");
    db.close();

    Db readOnly(file, "vorel", SQLITE_OPEN_READONLY);
    readOnly.key(kOld);
    EXPECT_EQ(readOnly.rekey(kNew), SQLITE_READONLY);
    readOnly.close();

    // The key in force does not decipher the file: rewriting it would turn
    // the content into noise, so nothing happens.
    Db wrong(file);
    wrong.key("ygi423:not the key");
    EXPECT_EQ(wrong.rekey(kNew), SQLITE_NOTADB);
    EXPECT_EQ(sqlite3_errcode(wrong.handle()), SQLITE_NOTADB);
    wrong.close();

    EXPECT_EQ(readFile(file), raw);
    EXPECT_EQ(digestWith(file, kOld), before);

    // A log in use by another connection cannot be left for the rewrite.
    const std::string walFile = path("refuse-wal.sqlite");
    const std::string walBefore = makeDatabase(walFile, kOld, "wal");
    Db other(walFile);
    other.key(kOld);
    ASSERT_EQ(digest(other), walBefore);
    Db busy(walFile);
    busy.key(kOld);
    EXPECT_EQ(busy.rekey(kNew), SQLITE_BUSY);
    EXPECT_EQ(digest(busy), walBefore);
    EXPECT_EQ(busy.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(digest(other), walBefore);
}

TEST_F(Rekeying, AnInterruptStopsItUnderTheOldKey)
{
    // Interrupts arriving while the snapshot is read, while old pages are
    // journaled and while new pages are written.
    struct Case {
        DiskOp::Kind op;
        int fileKind;
        int nth;
    } cases[] = {
        {DiskOp::Read, SQLITE_OPEN_MAIN_DB, 10},
        {DiskOp::Write, SQLITE_OPEN_MAIN_JOURNAL, 3},
        {DiskOp::Write, SQLITE_OPEN_MAIN_DB, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("interrupt at operation " + std::to_string(c.nth) + " on file kind " +
                     std::to_string(c.fileKind));
        const std::string file = path("interrupt" + std::to_string(n++) + ".sqlite");
        const std::string before = makeDatabase(file, kOld, "delete", 1024);
        Db db(file);
        db.key(kOld);
        db.exec("PRAGMA cache_size=5"); // pages are written before the commit
        int seen = 0;
        {
            ScopedDiskHook hook(
                [&](const DiskOp& op) {
                    if (op.kind == c.op && (op.openFlags & c.fileKind) && ++seen == c.nth)
                        sqlite3_interrupt(db.handle());
                    return SQLITE_OK;
                },
                true);
            EXPECT_EQ(db.rekey(kNew), SQLITE_INTERRUPT);
        }
        EXPECT_GE(seen, c.nth);
        EXPECT_EQ(sqlite3_errcode(db.handle()), SQLITE_INTERRUPT);
        // The interrupt is spent and the old key still in force.
        EXPECT_EQ(digest(db), before);
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
        db.close();
        EXPECT_EQ(digestWith(file, kOld), before);
        EXPECT_EQ(digestWith(file, kNew), "error 26");
    }
}

// Every disk operation of the rewrite in turn fails. Whatever fails, the file
// keeps its content under exactly one key, and the connection holds that key:
// the old one, unless the failure came after the commit point (a failed sync
// of the finished journal), when the new key already holds the file.
TEST_F(Rekeying, AFailureAtAnyDiskOperationLosesNothing)
{
    for (const std::string mode : {"delete", "wal"}) {
        const std::string file = path("fail-" + mode + ".sqlite");
        const std::string before = makeDatabase(file, kOld, mode, 1024, 1200);
        int failures = 0;
        for (int failAt = 1, ops = 0; failAt <= ops + 1; ++failAt) {
            SCOPED_TRACE(mode + ": failing disk operation " + std::to_string(failAt));
            int rc = SQLITE_OK;
            ops = 0;
            {
                Db db(file);
                db.key(kOld);
                db.exec("PRAGMA journal_mode=" + mode); // a failed round may have left it
                ASSERT_EQ(digest(db), before);
                {
                    ScopedDiskHook hook([&](const DiskOp& op) {
                        if (op.path.empty())
                            return SQLITE_OK; // temporary files
                        return ++ops == failAt ? SQLITE_IOERR_WRITE : SQLITE_OK;
                    });
                    rc = db.rekey(kNew);
                }
                // Same connection: all content readable under the key it holds.
                EXPECT_EQ(digest(db), before);
                EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
                ASSERT_LE(failAt, 2000);
            }
            const std::string withOld = digestWith(file, kOld);
            const std::string withNew = digestWith(file, kNew);
            EXPECT_TRUE((withOld == before) != (withNew == before)) << withOld << " / " << withNew;
            EXPECT_TRUE(withOld == "error 26" || withNew == "error 26") << withOld << " / " << withNew;
            if (rc == SQLITE_OK)
                EXPECT_EQ(withNew, before);
            else
                ++failures;
            if (HasFailure())
                return;
            // Back to the old key for the next round.
            if (failAt <= ops && withNew == before) {
                Db db(file);
                db.key(kNew);
                ASSERT_EQ(db.rekey(kOld), SQLITE_OK);
            }
        }
        EXPECT_GT(failures, 20) << "the rewrite should take many disk operations";
        Db db(file);
        db.key(kNew);
        EXPECT_EQ(db.text("PRAGMA journal_mode"), mode);
    }
}

TEST_F(Rekeying, PragmasRekeyTheMainDatabase)
{
    struct Case {
        const char* pragma;
        std::string key;
        int length;
    } cases[] = {
        {"PRAGMA rekey='ygi423:by pragma'", "ygi423:by pragma", 16},
        {"PRAGMA hexrekey='72633a6b'", "rc:k", 4},
        {"PRAGMA textrekey='aes128:text'", "aes128:text", -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pragma);
        const std::string file = path("pragma" + std::to_string(n++) + ".sqlite");
        const std::string before = makeDatabase(file, kOld, "delete");
        {
            Db db(file);
            db.key(kOld);
            EXPECT_EQ(db.text(c.pragma), "ok");
            EXPECT_EQ(digest(db), before);
        }
        Db db(file);
        db.sqlite3Key(c.key, c.length);
        EXPECT_EQ(digest(db), before);
    }
}
