/*
 * Pins down colours of the category palettes and the rule for indices outside them. Each function
 * picks an entry by index and appearance; beyond 0 to 11 the index is folded back, and two of the
 * four functions then answer from a different table.
 */
#include "ui/library/VorelColors.h"

#include <gtest/gtest.h>

using namespace vorelColors;

TEST(CategoryPalettes, EntriesAndTheWrapRule)
{
    EXPECT_EQ(ProgramHighlightColor(0, false), QColor(0xCF, 0xE2, 0xD3));
    EXPECT_EQ(ProgramHighlightColor(0, true), QColor(0x6D, 0xAE, 0x85));
    EXPECT_EQ(ProgramTitleBackgroundColor(0, false), QColor(0x6D, 0xAE, 0x85));
    EXPECT_EQ(ProgramTitleBackgroundColor(0, true), QColor(0x28, 0x36, 0x32));
    EXPECT_EQ(ProgramStarColor(7, true), QColor(0x2F, 0x25, 0x58));
    // Look-alikes that differ.
    EXPECT_EQ(ProgramHighlightColor(1, false), QColor(0x58, 0x94, 0xC4));
    EXPECT_EQ(ProgramTitleColor(1, false), QColor(0xCD, 0xD2, 0xEA));
    EXPECT_EQ(ProgramTitleBackgroundColor(5, false), QColor(0x5E, 0x9E, 0xB7));
    EXPECT_EQ(ProgramTitleBackgroundColor(8, false), QColor(0x7B, 0x98, 0x74));
    // In entries 9 to 11 the highlight and the title are the same in light and dark.
    for (qint64 i : {9, 10, 11}) {
        EXPECT_EQ(ProgramHighlightColor(i, false), ProgramHighlightColor(i, true));
        EXPECT_EQ(ProgramTitleColor(i, false), ProgramTitleColor(i, true));
    }

    // Outside 0 to 11: |index| mod 12; highlight and star take the header
    // background's entry.
    struct Wrap {
        qint64 index, same;
    };
    // The sign is dropped, so -1 meets entry 1 and not 11. The smallest qint64 has no positive
    // twin in its type, yet its size, 2 to the power 63, must still give 8 mod 12.
    for (const Wrap& w : {Wrap{12, 0}, Wrap{13, 1}, Wrap{-1, 1}, Wrap{-12, 0}, Wrap{25, 1},
                          Wrap{std::numeric_limits<qint64>::min(), 8}}) {
        for (bool dark : {false, true}) {
            EXPECT_EQ(ProgramTitleBackgroundColor(w.index, dark), ProgramTitleBackgroundColor(w.same, dark)) << w.index;
            EXPECT_EQ(ProgramTitleColor(w.index, dark), ProgramTitleColor(w.same, dark)) << w.index;
            EXPECT_EQ(ProgramHighlightColor(w.index, dark), ProgramTitleBackgroundColor(w.same, dark)) << w.index;
            EXPECT_EQ(ProgramStarColor(w.index, dark), ProgramTitleBackgroundColor(w.same, dark)) << w.index;
        }
    }
    for (const QColor& c : {ProgramHighlightColor(3, false), ProgramStarColor(3, true)})
        EXPECT_EQ(c.alpha(), 255);
}
