// The starred programs of a real encrypted library file, without a window.
#include "LibraryTestSupport.h"

#include "library/Favourites.h"

namespace {

// Gives each test its own library with five programs, of which 12, 21 and 30 count as starred; a
// false mark (7) and a missing one (3) both count as not starred.
class FavouritesTest : public ::testing::Test {
protected:
    FavouritesTest()
    {
        libtest::makeLibraryAt(env.libraryPath(), LibrarySchema::CurrentVersion);
        libtest::openRaw(db, env.libraryPath());
        // Rows out of index order, one starred with the text form a mark
        // once took, one with no mark at all.
        for (const auto& [index, mark] : std::vector<std::pair<int, QVariant>>{
                 {30, true}, {7, false}, {12, true}, {3, QVariant()}, {21, QStringLiteral("1")}})
            db.SQLExecute(QStringLiteral("INSERT INTO Programs (ProgramName, ProgramDescription, CategoryID, DBIndex, "
                                         "isFavorite) VALUES ('p', 'd', 1, ?, ?)"),
                          {index, mark});
    }

    // Declared before db, so that db is destroyed first, while the environment holding its file
    // still exists.
    libtest::LibraryEnv env;
    SQLConnection db;
};

TEST_F(FavouritesTest, IndicesComeAscendingAndASetMarkIsReadBack)
{
    Favourites favourites(&db);
    Result<QList<qint64>> ids = favourites.Indices();
    ASSERT_TRUE(ids) << ids.error().message.toStdString();
    EXPECT_EQ(*ids, (QList<qint64>{12, 21, 30}));

    // Starring 7 and clearing 30 turns 12, 21, 30 into 7, 12, 21; the same object must show this
    // on its next read.
    ASSERT_TRUE(favourites.Set(7, true));
    ASSERT_TRUE(favourites.Set(30, false));
    EXPECT_EQ(favourites.Indices().value(), (QList<qint64>{7, 12, 21}));

    // A second connection sees the marks: they are stored, not cached.
    SQLConnection other;
    libtest::openRaw(other, env.libraryPath());
    EXPECT_EQ(Favourites(&other).Indices().value(), (QList<qint64>{7, 12, 21}));
}

TEST_F(FavouritesTest, NoProgramStarredIsAnEmptyList)
{
    // Clears the missing mark too. The result must be a success holding an empty list, distinct
    // from a failed read.
    db.SQLExecute(QStringLiteral("UPDATE Programs SET isFavorite = 0"));
    Result<QList<qint64>> ids = Favourites(&db).Indices();
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ids->isEmpty());
}

TEST_F(FavouritesTest, ALibraryThatCannotBeReadOrWrittenIsAnErrorNotAnException)
{
    // Without a connection both calls return an error, and reading reports the number -1.
    Favourites none(nullptr);
    EXPECT_FALSE(none.Indices());
    EXPECT_FALSE(none.Set(7, true));
    EXPECT_EQ(none.Indices().error().number, -1);

    // The connection stays open but its statements no longer find the table, so the failure comes
    // from the SQL itself and must arrive as a Result.
    db.SQLExecute(QStringLiteral("ALTER TABLE Programs RENAME TO ProgramsAside"));
    Favourites favourites(&db);
    const Result<QList<qint64>> ids = favourites.Indices();
    ASSERT_FALSE(ids);
    EXPECT_EQ(ids.error().kind, "SQLException");
    EXPECT_TRUE(ids.error().message.contains("Programs")) << ids.error().message.toStdString();
    const Result<void> set = favourites.Set(7, true);
    ASSERT_FALSE(set);
    // Requires only a number other than zero, leaving the exact code open.
    EXPECT_NE(set.error().number, 0);
}

} // namespace
