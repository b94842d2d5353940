/*
 * Checks how a program derives its values: frequency count, runtimes, display names, equality,
 * sort order and clones. The count comes from the frequency list if there is one and otherwise
 * from a stored number, and the runtimes multiply it by the dwell, which is in quarter seconds.
 * The list is held through a shared pointer, so a null list and an empty one mean different
 * things, and clones see each other's changes to it.
 */
#include "QtPrinters.h"
#include "core/VorelProgram.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

VorelProgram::FrequencyList list(std::initializer_list<double> values)
{
    return std::make_shared<QList<double>>(values);
}

// Fixes the arguments these tests do not vary. Programs made without an index all share -1, which
// matters when they are compared.
VorelProgramPtr program(const QString& name, qint64 dwell, VorelProgram::FrequencyList frequencies,
                        qint64 databaseIndex = -1)
{
    return VorelProgram::Create(name, "desc", dwell, std::move(frequencies), false, false, -1, 0.5, databaseIndex);
}

} // namespace

TEST(VorelProgram, RecordWithoutListUsesTheStoredCount)
{
    auto p = program("Slot", 40, nullptr);
    EXPECT_EQ(p->FrequencyCount(), 0);
    EXPECT_EQ(p->FrequencyString(), "");
    p->SetFrequencyCount(12);
    EXPECT_EQ(p->FrequencyCount(), 12);
    // 12 frequencies of 40 quarter seconds make 480, which is 120 seconds or two minutes.
    EXPECT_EQ(p->RuntimeDwell(), 480);
    EXPECT_EQ(p->FullRuntimeString(), "00:02:00");

    // A list, once assigned, wins; taking it away brings the count back.
    p->Frequencies(list({1, 2, 3, 4, 5}));
    EXPECT_EQ(p->FrequencyCount(), 5);
    p->Frequencies(nullptr);
    EXPECT_EQ(p->FrequencyCount(), 12);
}

TEST(VorelProgram, EmptyListHidesTheStoredCount)
{
    auto p = program("E", 40, list({}));
    p->SetFrequencyCount(9);
    // An empty list is still a list, so it gives 0 and the stored 9 stays hidden.
    EXPECT_EQ(p->FrequencyCount(), 0);
    EXPECT_EQ(p->FullRuntimeString(), "00:00:00");
    EXPECT_EQ(p->FrequencyString(), "");
}

TEST(VorelProgram, RuntimeTexts)
{
    // Dwell times count is in quarter seconds. 7 x 1 is 1.75 s and is cut to 1, not rounded. 14400
    // x 24 is exactly 24 hours and shows as zero, because the text leaves out whole days; 25 of
    // them show one hour.
    const struct {
        qint64 dwell;
        qint64 count;
        const char* text;
    } cases[] = {
        {0, 10, "00:00:00"},         {7, 1, "00:00:01"},     {2400, 1, "00:10:00"},
        {4 * 3600, 24, "00:00:00"},  {4 * 3600, 25, "01:00:00"}, {4, 3661, "01:01:01"},
    };
    for (const auto& c : cases) {
        auto p = program("R", c.dwell, nullptr);
        p->SetFrequencyCount(c.count);
        EXPECT_EQ(p->FullRuntimeString(), c.text) << c.dwell << " x " << c.count;
    }
    auto p = program("R", 0, list({1}));
    EXPECT_EQ(p->RuntimeDwell(), 0);
    EXPECT_EQ(p->DwellInSeconds(), 0.0);

    auto day = program("D", 2, nullptr);
    // 2 x 180001 is 360002 quarter seconds, or 90000.5 s: one day, one hour and half a second,
    // which lands in the nanoseconds.
    day->SetFrequencyCount(180001); // 25 h and 0.5 s
    const VorelProgram::Interval t = day->FullRuntime();
    EXPECT_EQ(t.Days, 1);
    EXPECT_EQ(t.Hours, 1);
    EXPECT_EQ(t.Seconds, 0);
    EXPECT_EQ(t.Nanoseconds, 500000000);
    // 960 quarter seconds are 240 seconds, hence 4 minutes.
    EXPECT_EQ(program("M", 240 * 4, nullptr)->DwellInMinutes(), 4);
}

TEST(VorelProgram, FrequencyStringUsesNoLocaleAndNoBlanks)
{
    auto p = program("F", 4, list({1000, 2.5, 0.125, NAN}));
    EXPECT_EQ(p->FrequencyString(), "1000,2.5,0.125,NaN");
}

TEST(VorelProgram, DisplayNameAndEmptyByName)
{
    auto p = program("Name", 1, nullptr);
    EXPECT_EQ(p->DisplayName(), "Name");
    // Even a single blank counts as a localized name and hides the plain one.
    p->SetLocalizedName(" ");
    EXPECT_EQ(p->DisplayName(), " ");
    auto none = program("", 1, nullptr);
    EXPECT_EQ(none->DisplayName(), "");

    for (const char* name : {"", "Empty", "EMPTY", "eMpTy"})
        EXPECT_TRUE(program(name, 1, nullptr)->isEmptyByNameToo()) << name;
    // The whole name has to match, not just its beginning.
    EXPECT_FALSE(program("Empty slot", 1, nullptr)->isEmptyByNameToo());
    auto marked = program("X", 1, nullptr);
    marked->SetisEmpty(true);
    EXPECT_TRUE(marked->isEmptyByNameToo());
}

TEST(VorelProgram, FontSavvyNameDependsOnScript)
{
    auto p = program("Name", 1, nullptr);
    p->SetLocalizedName("Lokal");
    // For this locale the plain name is used although a localized one is set.
    EXPECT_EQ(p->FontSavvyName("zh_CN"), "Name");
    EXPECT_EQ(p->FontSavvyName("de_DE"), "Lokal");
}

TEST(VorelProgram, Equality)
{
    // Without original names, equal database indexes decide.
    EXPECT_TRUE(program("A", 1, nullptr, -1)->Equals(*program("B", 1, nullptr, -1)));
    // Original names differing only in case match whatever the indexes.
    auto a = program("A", 1, nullptr, 5);
    // Name and index both differ from the first program's, so only the original names can make the
    // two equal.
    auto b = program("B", 1, nullptr, 6);
    a->SetOriginalName("Origin");
    b->SetOriginalName("ORIGIN");
    EXPECT_TRUE(a->Equals(*b));
    // Both original names set and different: equal indexes do not help.
    auto c = program("A", 1, nullptr, 5);
    // Shares name and index with the first program, so the differing original name alone decides.
    c->SetOriginalName("Other");
    EXPECT_FALSE(a->Equals(*c));
    // Only one side has an original name: index, then name.
    auto d = program("a", 1, nullptr, 7);
    // Indexes 5 and 7 differ, so the names decide, and "A" matches "a" because case is ignored.
    EXPECT_TRUE(a->Equals(*d));
    EXPECT_FALSE(a->Equals(*program("x", 1, nullptr, 7)));
}

TEST(VorelProgram, SortersAreCaseInsensitive)
{
    std::vector<VorelProgramPtr> programs = {program("beta", 1, nullptr), program("Alpha", 1, nullptr),
                                             program("alpha2", 1, nullptr)};
    // The sorters return a negative, zero or positive number, while std::sort wants a yes or no,
    // hence the comparison with 0.
    std::sort(programs.begin(), programs.end(),
              [](const VorelProgramPtr& x, const VorelProgramPtr& y) { return VorelProgram::AlphabeticSorter(x, y) < 0; });
    EXPECT_EQ(programs[0]->Name(), "Alpha");
    EXPECT_EQ(programs[1]->Name(), "alpha2");
    EXPECT_EQ(programs[2]->Name(), "beta");
    EXPECT_EQ(VorelProgram::AlphabeticSorter(program("ABC", 1, nullptr), program("abc", 1, nullptr)), 0);

    // Name and localized name sort on opposite sides of "b", so the two sorters have to disagree.
    auto x = program("Zeta", 1, nullptr);
    x->SetLocalizedName("aaa");
    EXPECT_LT(VorelProgram::DisplayNameSorter(x, program("b", 1, nullptr)), 0);
    EXPECT_GT(VorelProgram::AlphabeticSorter(x, program("b", 1, nullptr)), 0);
}

TEST(VorelProgram, ListIsSharedNotCopied)
{
    auto frequencies = list({1, 2, 3});
    auto p = program("S", 4, frequencies);
    p->SetOriginalName("O");
    p->SetLocalizedName("L");
    p->SetLocalizedDescription("LD");
    p->Slot = 7;
    p->SetRuntimeInHours(99);
    p->SetSelected(true);
    (*p->Frequencies())[0] = 42;
    EXPECT_EQ(frequencies->at(0), 42);

    // The clone points to the same list and takes over names, slot and hours, but not the
    // localized description, the selection or a dirty mark.
    auto copy = p->Clone();
    EXPECT_EQ(copy->Frequencies().get(), frequencies.get());
    EXPECT_EQ(copy->OriginalName(), "O");
    EXPECT_EQ(copy->LocalizedName(), "L");
    EXPECT_EQ(copy->LocalizedDescription(), "");
    EXPECT_EQ(copy->Slot, 7);
    EXPECT_EQ(copy->RuntimeInHours(), 99);
    EXPECT_FALSE(copy->Selected());
    EXPECT_FALSE(copy->isDirty());

    auto noList = program("N", 4, nullptr);
    noList->SetFrequencyCount(8);
    // The stored count is not carried over either: 8 becomes 0 in the clone.
    EXPECT_EQ(noList->Clone()->FrequencyCount(), 0);
}

TEST(VorelProgram, MarksSetDirtyEvenWhenUnchanged)
{
    // Both flags go in as true, so setting the favourite again changes nothing and still marks the
    // program dirty.
    auto p = VorelProgram::Create("P", "", 1, nullptr, true, true, 1, 0, 1);
    EXPECT_FALSE(p->isDirty());
    p->SetFavorite(true);
    EXPECT_TRUE(p->isDirty());
}
