/*
 * Checks the number parsing used for comma-separated lists. A single number is measured against
 * std::from_chars, and a list of doubles against ParseDouble run on each item, so the list tests
 * rely on the first test holding. A text is accepted only as a whole: one bad character or one
 * empty item makes the call return false.
 */
#include "library/LibraryNumbers.h"

#include <charconv>
#include <cstring>
#include <random>
#include <gtest/gtest.h>

namespace {

bool parseDouble(const char* text, double& out)
{
    return LibraryNumbers::ParseDouble(text, text + std::strlen(text), out);
}

TEST(LibraryNumbersTest, DoublesMatchAFullConversion)
{
    // The texts lie on both sides of what simple digit arithmetic can do exactly. 9007199254740993
    // is 2^53 + 1, which no double holds, so it has to round as the full conversion does. A
    // missing digit on one side of the "." is allowed, as in ".5" and "1.".
    for (const char* text : {"0", "528", "100.5", "-7.25", "0.1", ".5", "1.", "123456789012345", "1234567890123456789",
                             "0.000000000000000000000001", "1e5", "2.5E-3", "9007199254740993", "3.14159265358979"}) {
        double got = 0, want = 0;
        ASSERT_TRUE(parseDouble(text, got)) << text;
        std::from_chars(text, text + std::strlen(text), want);
        EXPECT_EQ(got, want) << text; // bit-exact, fast path or not
    }
    double d;
    // std::from_chars alone would not refuse all of these: it accepts "nan" and "inf", and in
    // "0x10" it reads the 0 and stops. ParseDouble has to reject such values itself and insist
    // that the whole text is used.
    for (const char* bad : {"", "-", ".", "+1", " 1", "1 ", "1,5", "abc", "1e999", "nan", "inf", "0x10"})
        EXPECT_FALSE(parseDouble(bad, d)) << bad;
}

TEST(LibraryNumbersTest, Lists)
{
    QList<double> doubles;
    EXPECT_TRUE(LibraryNumbers::ParseDoubleList("", doubles));
    EXPECT_TRUE(doubles.isEmpty());
    EXPECT_TRUE(LibraryNumbers::ParseDoubleList("1,2.5,-3", doubles));
    EXPECT_EQ(doubles, QList<double>({1, 2.5, -3}));
    // Failing items stand first, in the middle and last. A trailing comma counts as an empty item
    // here, so a caller that allows one has to remove it first.
    for (const char* bad : {",", "1,", ",1", "1,,2", "1, 2", "1,-", "1,.", "1,1e999", "5,1.5x", "2,-,3"}) {
        QList<double> out;
        EXPECT_FALSE(LibraryNumbers::ParseDoubleList(bad, out)) << bad;
    }
    // Every item of a list converts as it would on its own, whether it is a
    // plain decimal or needs the full conversion.
    for (const char* text : {"100.5,200,7", "1e5,2.5,1.", "1234567890123456789,-0.25,.5", "3.14159265358979,9007199254740993",
                             "-7,0.000000000000000000000001,2.5E-3"}) {
        QList<double> got;
        ASSERT_TRUE(LibraryNumbers::ParseDoubleList(text, got)) << text;
        QList<double> want;
        for (const QByteArray& item : QByteArray(text).split(',')) {
            double d = 0;
            ASSERT_TRUE(LibraryNumbers::ParseDouble(item.constData(), item.constData() + item.size(), d)) << item.constData();
            want << d;
        }
        EXPECT_EQ(got, want) << text;
    }
    // Long lists of numbers of every shape around the lengths the quick
    // paths take (up to seven digits on either side of the "."), each as it
    // converts on its own.
    std::mt19937 random(48);
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round comes back on every run.
    for (int round = 0; round < 200; ++round) {
        QByteArray text;
        QList<double> want;
        const int items = 1 + int(random() % 40);
        for (int i = 0; i < items; ++i) {
            QByteArray item;
            if (random() % 8 == 0)
                item += '-';
            // Zero to nine digits, which covers no digits at all as well as more than seven.
            for (int n = int(random() % 10); n > 0; --n)
                item += char('0' + random() % 10);
            if (random() % 2) {
                item += '.';
                for (int n = int(random() % 10); n > 0; --n)
                    item += char('0' + random() % 10);
            }
            // These shapes hold no digit and would be refused, so they become "7". Shapes such as
            // "-.5", "5." and "007" stay in.
            if (item.isEmpty() || item == "-" || item == "." || item == "-.")
                item = "7";
            double d = 0;
            ASSERT_TRUE(LibraryNumbers::ParseDouble(item.constData(), item.constData() + item.size(), d)) << item.constData();
            want << d;
            text += (i ? "," : "") + item;
        }
        QList<double> got;
        ASSERT_TRUE(LibraryNumbers::ParseDoubleList(text, got)) << text.constData();
        ASSERT_EQ(got, want) << text.constData();
    }
    std::vector<qint64> ints;
    // The last item is the largest 64-bit value. One more, in the refused texts below, must fail
    // rather than wrap around.
    EXPECT_TRUE(LibraryNumbers::ParseInt64List("7,-1,9223372036854775807", ints));
    EXPECT_EQ(ints, (std::vector<qint64>{7, -1, 9223372036854775807LL}));
    for (const char* bad : {"1.5", "1,", "+1", "9223372036854775808", "x"}) {
        std::vector<qint64> out;
        EXPECT_FALSE(LibraryNumbers::ParseInt64List(bad, out)) << bad;
    }
}

} // namespace
