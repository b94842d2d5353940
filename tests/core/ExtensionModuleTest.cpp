/*
 * Checks a set of small stateless helpers: taking the value out of a device reply, reducing text
 * to plain ASCII, classing locales by script, naming an exception's type, decoding UTF-8 and
 * finding the screens a window overlaps. Most tests run a table of inputs and expected results
 * through one static function, and the tables hold the edge cases that fix its rules. No test
 * depends on another.
 */
#include "QtPrinters.h"
#include "core/ExtensionModule.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace Vude {
// Stands in a namespace of its own, so that the type name test has a scope to show.
class VudeException : public std::runtime_error {
public:
    VudeException() : std::runtime_error("x") {}
};
} // namespace Vude

TEST(ExtensionModule, StripCommandTakesTheValuePart)
{
    // The value starts after the first "=", so "a=b=c," gives "b=c". Then one final comma goes,
    // and after that the outer white space. The order shows in ":r01=5, ": it ends in a space, so
    // no comma is dropped and "5," remains, while ":r01= 5 ," loses its comma first and ends as
    // "5".
    const struct {
        const char* reply;
        const char* value;
    } cases[] = {
        {":r09=2,", "2"},
        {":r09=2", "2"},
        {":r52=87,3900,120,", "87,3900,120"},
        {":ok", ""},
        {"=", ""},
        {":r01=,", ""},
        {":r01=5,,", "5,"},
        {"a=b=c,", "b=c"},
        {":r01= 5 ,", "5"},
        {":r01=5, ", "5,"},
        {":r09=2,\r\n", "2,"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtensionModule::StripCommand(QString::fromLatin1(c.reply)), QString::fromLatin1(c.value))
            << "reply: " << c.reply;
}

TEST(ExtensionModule, PlainAsciiSpellsOutUmlautsAndDropsControlCharacters)
{
    // A capital umlaut becomes two capitals even before small letters, as in "AErger". Other
    // accented letters lose their accent, control characters vanish, and characters with no ASCII
    // form become one "?" each.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QString::fromUtf8("Größe"), "Groesse"},
        {QString::fromUtf8("Ärger"), "AErger"},
        {QString::fromUtf8("ÄÖÜäöüß"), "AEOEUEaeoeuess"},
        {QString::fromUtf8("a\xCC\x88"), "a"}, // a + combining diaeresis: not "ae"
        {"Plain ASCII 123 ,.-", "Plain ASCII 123 ,.-"},
        {QString::fromUtf8("Café"), "Cafe"},
        {QString("Bad\r\nName") + QChar(0) + "X\t", "BadNameX"},
        {QString::fromUtf8("日本"), "??"},
    };
    for (const auto& c : cases) {
        const QString ascii = ExtensionModule::InternationalTextToPlainASCII(c.in);
        EXPECT_EQ(ascii, c.out) << c.in.toStdString();
        // The result may hold printable ASCII alone, from the space up to "~"; 0x7F itself is a
        // control character.
        for (QChar ch : ascii)
            EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() < 0x7F);
    }
}

TEST(ExtensionModule, NonLatinLocalesAreChineseHebrewRussianThai)
{
    // The first two letters decide, in either case and with or without a region. An empty or
    // one-letter identifier is too short to match and counts as Latin.
    for (const char* id : {"zh_CN", "he_IL", "ru_RU", "th_TH", "ZH_tw", "ru", "zh"})
        EXPECT_TRUE(ExtensionModule::UsesNonLatinCharacters(id)) << id;
    for (const char* id : {"de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "nl_NL", "", "z"})
        EXPECT_FALSE(ExtensionModule::UsesNonLatinCharacters(id)) << id;
}

TEST(ExtensionModule, TypeNamesTheClassWithItsScope)
{
    // The scope is joined with a dot in place of the C++ "::".
    EXPECT_EQ(ExtensionModule::Type(Vude::VudeException()), "Vude.VudeException");
    EXPECT_EQ(ExtensionModule::Type(std::runtime_error("x")), "std.runtime_error");
}

TEST(ExtensionModule, Utf8StringValueTakesBytesAsUtf8)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and "\x9Fe" would be read as one number.
    EXPECT_EQ(ExtensionModule::UTF8StringValue(QByteArray("Gr\xC3\xB6\xC3\x9F" "e")), QString::fromUtf8("Größe"));
    EXPECT_EQ(ExtensionModule::UTF8StringValue(QVariant(QByteArray("\xC3\xA4"))), QString::fromUtf8("ä"));
    EXPECT_EQ(ExtensionModule::UTF8StringValue(QVariant(42)), "42");
}

TEST(ExtensionModule, OverlappingScreensLargestFirst)
{
    const QList<QRectF> screens = {QRectF(0, 0, 1000, 800), QRectF(1000, 0, 1000, 800)};
    using List = QList<int>;
    EXPECT_EQ(ExtensionModule::OverlappingScreens(QRectF(100, 100, 300, 300), screens), List({0}));
    // The window spans x from 900 to 1200: 100 x 300 lies on screen 0 and 200 x 300 on screen 1,
    // so screen 1 comes first. In the next case the shares are 400 and 100 wide, and the order
    // turns round.
    EXPECT_EQ(ExtensionModule::OverlappingScreens(QRectF(900, 100, 300, 300), screens), List({1, 0}));
    EXPECT_EQ(ExtensionModule::OverlappingScreens(QRectF(600, 100, 500, 300), screens), List({0, 1}));
    // Touching the edge is no overlap.
    EXPECT_EQ(ExtensionModule::OverlappingScreens(QRectF(2000, 0, 100, 100), screens), List());
    EXPECT_EQ(ExtensionModule::OverlappingScreens(QRectF(-500, -500, 10, 10), screens), List());
}
