// The writing process dies at each disk operation of a transaction and of a
// re-key, in rollback and WAL mode. Afterwards the file holds exactly the old
// or the new content, passes its integrity check, opens with the key it is
// written in, and a wrong key neither opens it nor damages it.
#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace codectest;

namespace {

const std::string kOld = "ygi423:the old key";
const std::string kNew = "ygi423:the new key";
constexpr int kDied = 70;
constexpr int kFinished = 71;

const char kTransaction[] = "BEGIN;"
                            "UPDATE t SET v = v || '+' WHERE id % 2 = 0;"
                            "DELETE FROM t WHERE id % 7 = 0;"
                            "INSERT INTO t(v) SELECT v || '*' FROM t WHERE id < 40;"
                            "COMMIT;";

void copyFile(const std::string& from, const std::string& to)
{
    const std::vector<uint8_t> bytes = readFile(from);
    std::ofstream(to, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void removeCompanions(const std::string& file)
{
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        std::remove((file + suffix).c_str());
}

// Runs `work` in a child process on `file` keyed with kOld, which dies right
// before its `dieAt`-th disk operation; returns kDied or kFinished.
template <typename Work>
int runUntilDeath(const std::string& file, const std::string& journalMode, int dieAt, Work work)
{
    const pid_t child = fork();
    if (child == 0) {
        Db db(file);
        db.key(kOld);
        db.exec("PRAGMA journal_mode=" + journalMode);
        int ops = 0;
        ScopedDiskHook hook([&](const DiskOp& op) {
            if (!op.path.empty() && ++ops == dieAt)
                _exit(kDied);
            return SQLITE_OK;
        });
        const int rc = work(db);
        _exit(rc == SQLITE_OK ? kFinished : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CrashMatrix : public CodecTest {
protected:
    void SetUp() override
    {
        CodecTest::SetUp();
        pristine = path("pristine.sqlite");
        file = path("crash.sqlite");
    }

    // Runs `work` on a fresh copy of the pristine file once for every disk
    // operation it makes, dying right before that operation, and calls
    // `check(finished)` on the file after each run.
    template <typename Work, typename Check>
    void atEveryPoint(const std::string& journalMode, Work work, Check check)
    {
        int deaths = 0;
        for (int dieAt = 1;; ++dieAt) {
            SCOPED_TRACE(journalMode + ": died before disk operation " + std::to_string(dieAt));
            removeCompanions(file);
            copyFile(pristine, file);
            const int outcome = runUntilDeath(file, journalMode, dieAt, work);
            ASSERT_TRUE(outcome == kDied || outcome == kFinished) << "child exit " << outcome;
            check(outcome == kFinished);
            if (outcome == kFinished || HasFailure())
                break;
            ++deaths;
        }
        EXPECT_GT(deaths, 10);
        if (getenv("VOREL_TEST_VERBOSE"))
            printf("%d deaths\n", deaths);
    }

    // A transaction: the file then reads as before or after it under kOld.
    void transactionAtEveryPoint(const std::string& journalMode)
    {
        const std::string before = makeDatabase(pristine, kOld, journalMode, 1024, 150);
        std::string after;
        {
            copyFile(pristine, file);
            Db db(file);
            db.key(kOld);
            ASSERT_EQ(db.exec(kTransaction), SQLITE_OK);
            after = digest(db);
        }
        ASSERT_NE(before, after);
        auto work = [](Db& db) {
            const int rc = db.exec(kTransaction);
            return rc == SQLITE_OK ? db.exec("PRAGMA wal_checkpoint(TRUNCATE)") : rc;
        };
        atEveryPoint(journalMode, work, [&](bool finished) {
            // A wrong key first: it must not play anything back.
            EXPECT_TRUE(digestWith(file, kNew).rfind("error", 0) == 0);
            Db db(file);
            db.key(kOld);
            const std::string now = digest(db);
            EXPECT_TRUE(now == before || now == after) << now;
            EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
            if (finished) {
                EXPECT_EQ(now, after);
            }
        });
    }

    // A re-key from kOld to kNew: the file then holds its content under
    // exactly one of the keys, whichever is tried first.
    void rekeyAtEveryPoint(const std::string& journalMode)
    {
        const std::string before = makeDatabase(pristine, kOld, journalMode, 1024, 150);
        atEveryPoint(journalMode, [](Db& db) { return db.rekey(kNew); }, [&](bool finished) {
            const std::string newFirst = digestWith(file, kNew);
            const std::string withOld = digestWith(file, kOld);
            const std::string withNew = digestWith(file, kNew);
            EXPECT_TRUE((withOld == before) != (withNew == before)) << withOld << " / " << withNew;
            EXPECT_EQ(newFirst == before, withNew == before) << newFirst;
            Db db(file);
            db.key(withNew == before ? kNew : kOld);
            EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
            if (finished) {
                EXPECT_EQ(withNew, before);
                EXPECT_EQ(db.text("PRAGMA journal_mode"), journalMode);
            }
        });
    }

    std::string pristine;
    std::string file;
};

} // namespace

TEST_F(CrashMatrix, TransactionInRollbackMode) { transactionAtEveryPoint("delete"); }
TEST_F(CrashMatrix, TransactionInWalMode) { transactionAtEveryPoint("wal"); }
TEST_F(CrashMatrix, RekeyInRollbackMode) { rekeyAtEveryPoint("delete"); }
TEST_F(CrashMatrix, RekeyInWalMode) { rekeyAtEveryPoint("wal"); }
