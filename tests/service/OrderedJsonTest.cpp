// The ordered JSON writer: member order, escaping, numbers; its output read
// back by Qt's own parser.
#include "service/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Compares the bytes OrderedJson writes with literals spelled out by hand, and reads strings and
// numbers back through QJsonDocument to show that another parser recovers the same value. Objects
// are built from member lists and then changed by insert and take, so the order is checked after
// edits too. Arrays are either built from items or given as text already written, and both forms
// have to compare equal.
TEST(OrderedJson, StringsAreEscapedAsJsonRequires)
{
    const struct {
        QString text;
        QByteArray literal;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\path\\", R"("C:\\path\\")"},
        {"a/b", R"("a/b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {QString(QChar(0)) + QChar(0x1F) + QChar(0x7F), QByteArray(R"("\u0000\u001f)") + '\x7F' + '"'},
        {QString::fromUtf8("Grüße € 😀"), QByteArray("\"") + QString::fromUtf8("Grüße € 😀").toUtf8() + '"'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrderedJson::quoted(c.text), c.literal) << c.literal.constData();
        // Qt's parser gives the text back.
        const QByteArray doc = "[" + OrderedJson(c.text).toCompactJson() + "]";
        // fromJson takes an array or an object at the top, not a bare string, hence the brackets
        // around the value.
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(doc, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << doc.constData();
        EXPECT_EQ(parsed.array().at(0).toString(), c.text);
    }
    // Member names are escaped the same way.
    EXPECT_EQ(OrderedJson::object({{"a\"b", 1}}).toCompactJson(), R"({"a\"b":1})");
}

TEST(OrderedJson, MembersKeepTheirOrderAndValuesTheirKinds)
{
    OrderedJson o = OrderedJson::object({{"zeta", 1}, {"alpha", "text"}, {"mid", true}});
    o.insert("alpha", "again"); // an existing member keeps its place
    o.insert("beta", OrderedJson());
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a writer going
    // through double would end it in 992.
    OrderedJson list = OrderedJson::array({qint64(9007199254740993), -0.5, false});
    list.append(OrderedJson::object());
    list.append(OrderedJson::array());
    o.insert("list", list);
    EXPECT_EQ(o.toCompactJson(),
              R"({"zeta":1,"alpha":"again","mid":true,"beta":null,"list":[9007199254740993,-0.5,false,{},[]]})");
    EXPECT_EQ(o.keys(), (QStringList{"zeta", "alpha", "mid", "beta", "list"}));

    EXPECT_EQ(o.take("alpha").toText(), "again");
    // A missing name answers Null and removes nothing, as the full text below confirms.
    EXPECT_EQ(o.take("missing").kind(), OrderedJson::Kind::Null);
    EXPECT_FALSE(o.contains("alpha"));
    EXPECT_EQ(o.value("zeta").toText(), "1");
    EXPECT_EQ(o.value("mid").toText(), "true");
    EXPECT_EQ(o.value("beta").toText(), "");
    EXPECT_EQ(o.toCompactJson(), R"({"zeta":1,"mid":true,"beta":null,"list":[9007199254740993,-0.5,false,{},[]]})");
}

TEST(OrderedJson, AWrittenArrayIsWrittenAsGivenAndTakesMoreItems)
{
    // The caller gives the count, here 2, along with the items' text; append has to put a comma
    // after that text.
    OrderedJson rows = OrderedJson::writtenArray(R"({"a":1},"x")", 2);
    EXPECT_TRUE(rows.isArray());
    EXPECT_EQ(rows.size(), 2);
    rows.append(OrderedJson::object({{"b", true}}));
    EXPECT_EQ(rows.size(), 3);
    const OrderedJson report = OrderedJson::object({{"data", rows}, {"n", 3}});
    EXPECT_EQ(report.toCompactJson(), R"({"data":[{"a":1},"x",{"b":true}],"n":3})");
    EXPECT_EQ(report.value("data"), OrderedJson::array({OrderedJson::object({{"a", 1}}), "x",
                                                        OrderedJson::object({{"b", true}})}));
    // Without items it is the empty array, whatever text came with it.
    EXPECT_EQ(OrderedJson::writtenArray("ignored", 0).toCompactJson(), "[]");
}

TEST(OrderedJson, NumbersAreExactOrNull)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {-2.5e-8, "-2.5e-08"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        const QByteArray text = OrderedJson(c.value).toCompactJson();
        EXPECT_EQ(text, c.text);
        if (text != "null") {
            // Compared exactly, not nearly: the text needs enough digits to lead back to the same
            // double. NaN and infinity have no JSON form and are left out.
            EXPECT_EQ(QJsonDocument::fromJson("[" + text + "]").array().at(0).toDouble(), c.value);
        }
    }
    // The lowest qint64 has no positive counterpart, so a writer that negates first and prints the
    // digits after would overflow.
    EXPECT_EQ(OrderedJson(std::numeric_limits<qint64>::min()).toCompactJson(), "-9223372036854775808");
}

} // namespace
