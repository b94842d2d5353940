// The feedback report's log rows written straight as JSON text give, byte
// for byte, what rows built as JSON values from the fields' texts give, on
// fields made to catch a writer out.
#include "ui/mainwindow/service/LogRowsJson.h"

#include <gtest/gtest.h>

namespace {

// A row the long way: each field read as text, its line ends turned into
// "|", the five members set in order.
OrderedJson rowOfTexts(const QList<QByteArray>& fields)
{
    static const char* const keys[] = {"Date", "Event", "Device", "DeviceID", "Level"};
    OrderedJson row = OrderedJson::object();
    for (int i = 0; i < 5; ++i) {
        QString value = QString::fromUtf8(fields[i]);
        value.replace(QLatin1String("\r\n"), QLatin1String("|"));
        value.replace(QLatin1Char('\r'), QLatin1Char('|'));
        value.replace(QLatin1Char('\n'), QLatin1Char('|'));
        row.insert(QString::fromLatin1(keys[i]), value);
    }
    return row;
}

// Bytes of a literal, NULs included.
template <size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

TEST(LogRowsJson, HostileFieldsAreWrittenAsTheirTextsWouldBe)
{
    const QByteArray fields[] = {
        "",
        "plain",
        "long plain text that spans several words of eight bytes",
        R"(say "hi" to C:\path\ and \\server)",
        bytes("nul \0 unit \x1F del \x7F bell \a tab \t ff \f bs \b"),
        "cr\rlf\ncrlf\r\ncrcrlf\r\r\nlfcr\n\r\r\n",
        "\r\n",
        "12345678\"1234567\\123456\n",           // escapes at and past word edges
        "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF", // valid UTF-8, a surrogate pair's character
        "\xEF\xBB\xBF" "leading byte-order mark",
        "inner \xEF\xBB\xBF mark",
        "lone \x80 continuation",
        "cut \xE2\x82",
        "cut at the end \xF0\x9F\x98",
        "overlong \xC0\xAF and \xE0\x80\xAF",
        "surrogate \xED\xA0\x80 half",
        "beyond \xF4\x90\x80\x80 and \xF5\x80\x80\x80",
        "bad \xE2\x82\x41 then \"quote\"\r\n",
        "\xFF\xFE",
    };
    const qsizetype n = qsizetype(std::size(fields));
    LogRowsJson rows;
    OrderedJson expected = OrderedJson::array();
    // Every field in every column, with its neighbours shifted by one.
    for (qsizetype i = 0; i < n; ++i) {
        QList<QByteArray> line;
        for (qsizetype column = 0; column < 5; ++column)
            line << fields[(i + column) % n];
        rows.add(line);
        expected.append(rowOfTexts(line));
    }
    EXPECT_EQ(rows.count(), n);
    const OrderedJson written = rows.take();
    EXPECT_EQ(written.size(), n);
    EXPECT_EQ(written.toCompactJson(), expected.toCompactJson());

    // A report holding them writes them in their place; the writer starts
    // again empty.
    OrderedJson report = OrderedJson::object({{"serial", "V-1"}, {"data", written}, {"title", "t"}});
    OrderedJson same = OrderedJson::object({{"serial", "V-1"}, {"data", expected}, {"title", "t"}});
    EXPECT_EQ(report.toCompactJson(), same.toCompactJson());
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(rows.take().toCompactJson(), "[]");
}

} // namespace
