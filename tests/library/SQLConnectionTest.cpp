/*
 * Exercises the SQL layer on its own, with no library above it: connecting, binding values,
 * reading rows, transactions and prepared commands. The fixture connects to a fresh file with one
 * table t for each test, and tests that need a second view of the data or a failing connection
 * make their own SQLConnection. Failures are expected as SQLException carrying SQLite's result
 * code. SQLDatabaseTest needs no file and looks only at how the key is remembered.
 */
#include "library/SQLConnection.h"

#include "TempDataDir.h"

#include <gtest/gtest.h>

namespace {

class SQLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Connect(dir.filePath("t.sqlite"));
        // An integer primary key is SQLite's row id, so inserts that leave id out are numbered in
        // order, and a repeated id is refused.
        db.SQLExecute("CREATE TABLE t (id integer, name text, data blob, n num, flag Boolean, PRIMARY KEY (id))");
    }
    // Declared before db, so the connection is destroyed before the folder that holds its file.
    vtest::TempDataDir dir;
    SQLConnection db;
};

TEST_F(SQLConnectionTest, ConnectRaisesWillAndDidConnectInOrder)
{
    SQLConnection c;
    QStringList order;
    // The handlers run inside Connect: the first still finds the connection closed, the second
    // finds it open.
    QObject::connect(&c, &SQLConnection::WillConnect, [&](SQLConnection* s) {
        order << "will";
        EXPECT_FALSE(s->isConnected());
    });
    QObject::connect(&c, &SQLConnection::DidConnect, [&](SQLConnection* s) {
        order << "did";
        EXPECT_TRUE(s->isConnected());
    });
    c.Connect(dir.filePath("other.sqlite"));
    EXPECT_EQ(order, QStringList({"will", "did"}));
}

TEST_F(SQLConnectionTest, ConnectFailureThrowsWithEngineCode)
{
    SQLConnection c;
    try {
        c.Connect(dir.filePath("no/such/folder/x.sqlite"));
        FAIL() << "expected an exception";
    } catch (const SQLException& e) {
        EXPECT_EQ(e.ErrorNumber(), 14); // SQLITE_CANTOPEN
    }
    EXPECT_FALSE(c.isConnected());
}

TEST_F(SQLConnectionTest, BoundValuesRoundTripIncludingBlobsWithNuls)
{
    // The length is given because the array would otherwise end at the first NUL; the 7 bytes are
    // a, NUL, b, NUL, NUL, c and 0xff.
    const QByteArray blob("a\0b\0\0c\xff", 7);
    const QString hostile = "x'); DROP TABLE t; --";
    db.SQLExecute("INSERT INTO t (name, data, n, flag) VALUES (?, ?, ?, ?)",
                  {QVariant(hostile), QVariant(blob), QVariant(2.5), QVariant(true)});
    // Named values carry their colon here and come in another order than in the statement, so they
    // must be bound by name. SQLCommand's dictionaries below are written without the colon.
    db.SQLExecute("INSERT INTO t (name, data, n, flag) VALUES (:name, :data, :n, :flag)",
                  {{":flag", false}, {":name", QString::fromUtf8("Grüße")}, {":data", QVariant()}, {":n", 7}});

    auto rows = db.SQLSelectAsRowSet("SELECT * FROM t ORDER BY id");
    ASSERT_FALSE(rows->AfterLastRow());
    // Column names are found without regard to case; an unknown one throws instead of giving a
    // null value.
    EXPECT_EQ(rows->Column("NAME").StringValue(), hostile);
    EXPECT_EQ(rows->Column("data").BytesValue(), blob);
    EXPECT_DOUBLE_EQ(rows->Column("n").DoubleValue(), 2.5);
    EXPECT_TRUE(rows->Column("flag").BooleanValue());
    rows->MoveToNextRow();
    ASSERT_FALSE(rows->AfterLastRow());
    EXPECT_EQ(rows->Column("name").StringValue(), QString::fromUtf8("Grüße"));
    EXPECT_TRUE(rows->Column("data").IsNull());
    // A NULL reads as an empty string, so only IsNull can tell the two apart.
    EXPECT_EQ(rows->Column("data").StringValue(), QString());
    EXPECT_EQ(rows->Column("n").Int64Value(), 7);
    EXPECT_FALSE(rows->Column("flag").BooleanValue());
    EXPECT_THROW(rows->Column("missing"), SQLException);
    rows->MoveToNextRow();
    EXPECT_TRUE(rows->AfterLastRow());
    EXPECT_EQ(db.SQLSelect("SELECT count(*) FROM t"), "2");
}

TEST_F(SQLConnectionTest, BooleanColumnReadsTextAndNumbers)
{
    // Text is taken as true for "True", "true" and "1"; NULL counts as false. The selected value
    // is a bare parameter, so no declared column type helps the conversion.
    const std::vector<std::pair<QVariant, bool>> cases = {
        {QVariant("True"), true}, {QVariant("true"), true}, {QVariant("False"), false}, {QVariant("1"), true},
        {QVariant("0"), false},   {QVariant(1), true},      {QVariant(0), false},       {QVariant(), false}};
    for (const auto& [value, expected] : cases) {
        auto rows = db.SQLSelectAsRowSet("SELECT ? AS v", {value});
        EXPECT_EQ(rows->Column("v").BooleanValue(), expected) << value.toString().toStdString();
    }
}

TEST_F(SQLConnectionTest, SelectWithoutRowIsEmptyAndErrorsCarryTheEngineCode)
{
    // No row is not an error: the single-value form gives an empty string and the row set starts
    // out after its last row.
    EXPECT_EQ(db.SQLSelect("SELECT name FROM t WHERE id = 99"), QString());
    auto rows = db.SQLSelectAsRowSet("SELECT * FROM t");
    EXPECT_TRUE(rows->AfterLastRow());
    try {
        db.SQLExecute("SELECT nope FROM t");
        FAIL();
    } catch (const SQLException& e) {
        EXPECT_EQ(e.ErrorNumber(), 1);
    }
    // A second statement in the text is refused, not silently dropped, and so is a surplus
    // positional value.
    EXPECT_THROW(db.SQLExecute("SELECT 1; SELECT 2"), SQLException);
    EXPECT_THROW(db.SQLExecute("INSERT INTO t (name) VALUES (?)", {QVariant(1), QVariant(2)}), SQLException);
}

TEST_F(SQLConnectionTest, TransactionsCommitAndRollBack)
{
    db.setAutoCommit(false);
    EXPECT_FALSE(db.InTransaction()); // begun by the first statement only
    db.SQLExecute("INSERT INTO t (name) VALUES ('a')");
    EXPECT_TRUE(db.InTransaction());
    db.Rollback();
    // The rolled back 'a' is gone; after 'b' is committed the count is 1.
    EXPECT_EQ(db.SQLSelect("SELECT count(*) FROM t"), "0");
    db.SQLExecute("INSERT INTO t (name) VALUES ('b')");
    db.Commit();
    EXPECT_FALSE(db.InTransaction());
    db.setAutoCommit(true);
    EXPECT_EQ(db.SQLSelect("SELECT count(*) FROM t"), "1");

    // Turning auto-commit on commits what is open.
    db.setAutoCommit(false);
    db.SQLExecute("INSERT INTO t (name) VALUES ('c')");
    db.setAutoCommit(true);
    // A separate connection sees only committed rows, so its count of 2 ('b' and 'c') proves that
    // switching auto-commit on wrote 'c' to the file.
    SQLConnection other;
    other.Connect(db.DatabasePath());
    EXPECT_EQ(other.SQLSelect("SELECT count(*) FROM t"), "2");
}

TEST(SQLDatabaseTest, KeepsOnlyWhichKeyIsInForce)
{
    // A new object counts as having no key, and setting an empty one returns it to that state, in
    // which it equals the empty key.
    SQLDatabase d;
    EXPECT_TRUE(d.SQLiteEncryptionKeyIsEmpty());
    d.setSQLiteEncryptionKey("ygi423:abc");
    EXPECT_TRUE(d.SQLiteEncryptionKeyEquals("ygi423:abc"));
    EXPECT_FALSE(d.SQLiteEncryptionKeyEquals("ygi423:abd"));
    EXPECT_FALSE(d.SQLiteEncryptionKeyIsEmpty());
    d.setSQLiteEncryptionKey({});
    EXPECT_TRUE(d.SQLiteEncryptionKeyIsEmpty());
    EXPECT_TRUE(d.SQLiteEncryptionKeyEquals({}));
}

} // namespace

// A prepared command runs many times inside the connection's transaction;
// parameters the dictionary lacks bind NULL, extra entries are ignored.
TEST_F(SQLConnectionTest, PreparedCommandRunsRepeatedlyFromOneDictionary)
{
    db.setAutoCommit(false);
    {
        SQLCommand insert(db, "Insert into t (id, name, n) values (:id, :name, :n)");
        SQLCommand lookup(db, "Select * from t where id = :id");
        QVariantMap p{{"id", 1}, {"name", "one"}, {"n", 1.5}, {"unused", "x"}};
        lookup.SetParameters(p);
        // Execute tells whether a row came back: false for the lookup before the insert, false for
        // the insert itself, then true for the same lookup, run again without setting its
        // parameters anew.
        EXPECT_FALSE(lookup.Execute());
        insert.SetParameters(p);
        EXPECT_FALSE(insert.Execute());
        EXPECT_TRUE(lookup.Execute());
        p = {{"id", 2}};
        insert.SetParameters(p);
        insert.Execute();
        EXPECT_TRUE(db.InTransaction());
    }
    // Both commands have ended with the block above, so no prepared statement is still alive when
    // the two inserts are undone.
    db.Rollback();
    db.setAutoCommit(true);
    EXPECT_EQ(db.SQLSelect("Select count(*) from t"), "0");

    SQLCommand insert(db, "Insert into t (id, name, n) values (:id, :name, :n)");
    insert.SetParameters({{"id", 3}});
    insert.Execute();
    // The expression gives 1 only if both columns are NULL, which shows that the names missing
    // from the dictionary were bound as NULL.
    EXPECT_EQ(db.SQLSelect("Select name is null and n is null from t where id = 3"), "1");
    insert.SetParameters({{"id", 3}});
    // The same id a second time breaks the primary key, and the prepared command reports that as
    // an exception too.
    EXPECT_THROW(insert.Execute(), SQLException);
}

// A prepared query keeps its first row for reading until it runs again.
TEST_F(SQLConnectionTest, PreparedQueryKeepsItsFirstRowReadable)
{
    db.SQLExecute("Insert into t (id, name, n) values (1, 'one', 1.5), (2, 'two', null)");
    SQLCommand lookup(db, "Select name, n from t where id = :id order by id");
    // Reading before the first Query throws, since there is no row yet.
    EXPECT_THROW(lookup.ColumnAt(0), SQLException);
    lookup.SetParameters({{"id", 1}});
    ASSERT_TRUE(lookup.Query());
    EXPECT_EQ(lookup.Column("NAME").StringValue(), "one");
    EXPECT_DOUBLE_EQ(lookup.ColumnAt(1).DoubleValue(), 1.5);
    EXPECT_THROW(lookup.Column("missing"), SQLException);
    // The query has two columns, 0 and 1, so index 2 is out of range.
    EXPECT_THROW(lookup.ColumnAt(2), SQLException);

    lookup.SetParameters({{"id", 2}});
    ASSERT_TRUE(lookup.Query());
    EXPECT_TRUE(lookup.Column("n").IsNull());
    lookup.SetParameters({{"id", 9}});
    EXPECT_FALSE(lookup.Query());
    // A query that finds nothing also drops the row held before: the values for id 2 can no longer
    // be read.
    EXPECT_THROW(lookup.ColumnAt(0), SQLException);
}
