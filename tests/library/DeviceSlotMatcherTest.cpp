// The device's slots matched to the library without a window: a real
// encrypted library file, records as a read of the device reports them.
#include "LibraryTestSupport.h"
#include "library/DeviceSlotMatcher.h"

#include <QDir>

namespace libtest {
namespace {

class SlotMatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = QDir(env.dir.path()).filePath("matcher.sqlite");
        makeLibraryAt(path, LibrarySchema::CurrentVersion);
        openRaw(db, path);
    }

    void add(const QString& name, const QVariant& index, const QString& originalName = {}, const QVariant& runtimes = {},
             const QByteArray& frequencies = "100.5,200,300,")
    {
        db.SQLExecute(QStringLiteral("Insert into Programs (ProgramName, ProgramDescription, CategoryID, Frequencies, "
                                     "isFavorite, DBIndex, OriginalName, AccumulatedRuntimes) values (:n, :d, 1, :f, "
                                     "1, :i, :o, :r)"),
                      {SQLArg(":n", name), SQLArg(":d", QStringLiteral("About ") + name),
                       SQLArg(":f", FrequencyCipher::EncryptFrequencies(frequencies)), SQLArg(":i", index),
                       SQLArg(":o", originalName.isEmpty() ? QVariant() : QVariant(originalName)),
                       SQLArg(":r", runtimes)});
    }
    // A record as the device reports it.
    static VorelProgramPtr device(const QString& name, qint64 index, qint64 runtime = 0)
    {
        const VorelProgramPtr p = VorelProgram::Create(name, QString(), 8, nullptr, false, false, -1, 0.0, -1);
        p->SetFrequencyCount(3);
        p->SetRuntimeInHours(runtime);
        if (index > 0)
            p->SetDatabaseIndex(index);
        return p;
    }
    QStringList texts(const QList<DeviceSlotMatcher::Note>& notes, QVLog::LogLevel level)
    {
        QStringList out;
        for (const auto& n : notes)
            if (n.level == level)
                out << n.text;
        return out;
    }

    LibraryEnv env;
    QString path;
    SQLConnection db;
};

TEST_F(SlotMatcher, FindsByIndexNameAndOriginalNameAndShowsTheLibrarysName)
{
    add("Alpha", 10, {}, QVariant());
    add("Beta", 95, {}, 10);
    add(QString::fromUtf8("Énergie matinale ☀"), 40, QString::fromUtf8("Énergie matinale ☀"));
    QList<VorelProgramPtr> table(30);
    table[0] = device("Alpha", 10, 5);               // by index, runtime into NULL
    table[3] = device("Beta", 120, 3);               // by name, index corrected
    table[6] = device(QString::fromUtf8("Énergie matinale ?"), 40); // the device's ASCII form, by index
    table[9] = device("Stranger", 999, 2);            // not in the library
    table[11] = device("Half", 0);                    // a write that was cut off
    table[11]->SetIncomplete(true);
    table[12] = device("", 0);                        // a slot not read
    table[12]->SetUnread(true);
    table[12]->SetisEmptyByNameToo(false);
    table[13] = device("Empty", 0);
    table[13]->SetisEmpty(true);

    const auto outcome = DeviceSlotMatcher(db).CompleteSlots(table, [](const VorelProgramPtr&) { return true; });
    ASSERT_TRUE(outcome.ok());
    QStringList listed;
    for (const VorelProgramPtr& p : outcome.value().listed)
        listed << QStringLiteral("%1 %2").arg(p->Slot).arg(p->DisplayName());
    EXPECT_EQ(listed, (QStringList{"1 Alpha", "4 Beta", QString::fromUtf8("7 Énergie matinale ☀"), "10 Stranger",
                                   "12 Half", "13 "}));
    EXPECT_EQ(table[3]->DatabaseIndex(), 95);
    EXPECT_EQ(*table[0]->Frequencies(), (QList<double>{100.5, 200, 300}));
    EXPECT_TRUE(table[6]->Favorite());
    // Incomplete and unread slots take nothing from the library.
    EXPECT_EQ(table[11]->Description(), QString());
    EXPECT_FALSE(table[11]->Frequencies());
    EXPECT_EQ(table[12]->Description(), QString());
    EXPECT_EQ(texts(outcome.value().notes, QVLog::Warning).filter("Correcting name"),
              (QStringList{QString::fromUtf8("Correcting name for Énergie matinale ? at slot 7 to Énergie matinale ☀")}));
    EXPECT_EQ(texts(outcome.value().notes, QVLog::Debug).size(), 7); // one entry line per record
    EXPECT_EQ(db.SQLSelect("Select AccumulatedRuntimes from Programs where DBIndex = 10"), "5");
    EXPECT_EQ(db.SQLSelect("Select AccumulatedRuntimes from Programs where DBIndex = 95"), "13");

    // A second read of the same slots (fresh records) shows the library's
    // name again, in the user's language where the library has one, and
    // adds no runtime the caller does not allow.
    table[6] = device(QString::fromUtf8("Énergie matinale ?"), 40);
    table[0] = device("Alpha", 10, 5);
    const auto again = DeviceSlotMatcher(db, {{40, QString::fromUtf8("Morgenenergie ☀")}})
                           .CompleteSlots(table, [](const VorelProgramPtr&) { return false; });
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(table[6]->DisplayName(), QString::fromUtf8("Morgenenergie ☀"));
    EXPECT_EQ(table[6]->Name(), QString::fromUtf8("Énergie matinale ☀"));
    EXPECT_EQ(table[0]->DisplayName(), "Alpha");
    EXPECT_EQ(db.SQLSelect("Select AccumulatedRuntimes from Programs where DBIndex = 10"), "5");
}

TEST_F(SlotMatcher, AFailingStatementComesBackAsAFailureWithTheNotesSoFar)
{
    add("Alpha", 10);
    QList<VorelProgramPtr> table{device("Alpha", 10, 5), device("Beta", 11)};
    DeviceSlotMatcher matcher(db);
    db.SQLExecute("Drop table Programs");
    QList<DeviceSlotMatcher::Note> notes;
    const auto outcome = matcher.CompleteSlots(table, [](const VorelProgramPtr&) { return true; }, &notes);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind, "SQLException");
    EXPECT_FALSE(outcome.error().message.isEmpty());
    EXPECT_EQ(notes.size(), 1); // the entry line of the first slot
    EXPECT_TRUE(db.AutoCommit());
}

// Runtimes kept for later are not written while the slots are matched (no
// transaction, so no wait for another writer's lock); added later, each
// counter goes onto the row as it stands then, so a program held in two
// slots gets both.
TEST_F(SlotMatcher, RuntimesKeptForLaterAreAddedOntoWhatTheRowHoldsThen)
{
    add("Alpha", 10);
    add("Beta", 11, {}, 10);
    QList<VorelProgramPtr> table{device("Alpha", 10, 5), device("Beta", 11, 3), device("Beta", 11, 2)};
    std::vector<DeviceSlotMatcher::RuntimeAddition> later;
    // Another connection holds the write lock meanwhile.
    SQLConnection holder;
    openRaw(holder, path);
    holder.setAutoCommit(false);
    holder.SQLExecute("Update Programs set AccumulatedRuntimes = AccumulatedRuntimes where 0");
    const auto outcome = DeviceSlotMatcher(db).CompleteSlots(table, [](const VorelProgramPtr&) { return true; }, nullptr,
                                                             &later);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message.toStdString();
    EXPECT_EQ(outcome.value().listed.size(), 3);
    EXPECT_TRUE(table[0]->Favorite());
    EXPECT_FALSE(db.InTransaction());
    holder.Rollback();
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(db.SQLSelect("Select ifnull(AccumulatedRuntimes, 'null') from Programs where DBIndex = 10"), "null");

    ASSERT_TRUE(DeviceSlotMatcher::AddRuntimes(db, later).ok());
    EXPECT_EQ(db.SQLSelect("Select AccumulatedRuntimes from Programs where DBIndex = 10"), "5");
    EXPECT_EQ(db.SQLSelect("Select AccumulatedRuntimes from Programs where DBIndex = 11"), "15");
    db.SQLExecute("Drop table Programs");
    EXPECT_FALSE(DeviceSlotMatcher::AddRuntimes(db, later).ok());
    EXPECT_TRUE(db.AutoCommit());
}

TEST(SlotMatcherFrequencies, ParsesWithOrWithoutTheLastCommaAndRefusesJunk)
{
    EXPECT_EQ(*DeviceSlotMatcher::ParseFrequencies("100.5,200,300,"), (QList<double>{100.5, 200, 300}));
    EXPECT_EQ(*DeviceSlotMatcher::ParseFrequencies("100.5,200,300"), (QList<double>{100.5, 200, 300}));
    EXPECT_TRUE(DeviceSlotMatcher::ParseFrequencies("")->isEmpty());
    EXPECT_THROW(DeviceSlotMatcher::ParseFrequencies("1,x,3"), InvalidArgumentException);
}

} // namespace
} // namespace libtest
