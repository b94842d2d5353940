/*
 * Feeds byte strings to CSVParser through a temporary file and checks the signals it emits.
 * Recorder writes the bytes, connects a lambda to each signal, calls parse and returns the events
 * as text in the order they came, so one list comparison covers rows, line numbers, errors and the
 * finish. Tests about the row object, exceptions or bulk input connect handlers of their own, and
 * the bulk ones still use Recorder to write the file and start the parse.
 */
#include "library/CSVParser.h"
#include "platform/RuntimeException.h"

#include "TempDataDir.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Runs the parser over the given bytes and records its events as text.
struct Recorder {
    QStringList events;

    // Takes a parser the caller has already configured. Use each parser for one run only: the
    // connections stay on p after the return, while their lambdas refer to locals of this call.
    QStringList run(const QByteArray& bytes, CSVParser& p, bool withErrorHandler = true)
    {
        vtest::TempDataDir dir;
        const QString path = dir.filePath("in.csv");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing flushes QFile's buffer, so parse finds all the bytes when it opens the path
        // itself.
        f.close();
        auto show = [](int line, const QList<QByteArray>& fields) {
            QStringList parts;
            for (const QByteArray& b : fields)
                parts << "[" + QString::fromLatin1(b) + "]";
            return QString::number(line) + ":" + parts.join("");
        };
        QObject::connect(&p, &CSVParser::newLine, [&](int line, QList<QByteArray>& fields) {
            events << "line " + show(line, fields);
        });
        QObject::connect(&p, &CSVParser::headers, [&](int line, QList<QByteArray>& fields) {
            events << "headers " + show(line, fields);
        });
        if (withErrorHandler) {
            QObject::connect(&p, &CSVParser::csvError, [&](int line, int field, const QString& msg) {
                events << QString("error %1/%2 %3").arg(line).arg(field).arg(msg);
            });
        }
        QObject::connect(&p, &CSVParser::ParseFinished, [&] { events << "finished"; });
        p.parse(path);
        return events;
    }
};

QStringList parse(const QByteArray& bytes)
{
    CSVParser p;
    Recorder r;
    return r.run(bytes, p);
}

TEST(CSVParserTest, ByteCases)
{
    struct Case {
        QByteArray input;
        QStringList expected;
    };
    // An empty last field counts only when a line end closes it: "a,b,\n" has three fields, "a,b,"
    // two. A quote inside a quoted field ends it only before a separator, line end or end of
    // input, so in "ab"cd,e the field runs on to the end and is reported as unterminated. No row
    // follows there, as no field was completed, whereas x,"ab still delivers [x].
    const Case cases[] = {
        {"a,b\n", {"line 1:[a][b]", "finished"}},
        {"a,b,\n", {"line 1:[a][b][]", "finished"}},
        {"a,b,", {"line 1:[a][b]", "finished"}},
        {"a,b", {"line 1:[a][b]", "finished"}}, // missing final line end
        {"a\n\nb\n", {"line 1:[a]", "line 2:[]", "line 3:[b]", "finished"}},
        {"a\r\nb\nc\rd", {"line 1:[a]", "line 2:[b]", "line 3:[c]", "line 4:[d]", "finished"}},
        {"a\r", {"line 1:[a]", "finished"}},
        {"\"a,b\"\"c\",d", {"line 1:[a,b\"c][d]", "finished"}},
        {"\"x\r\ny\",z\n", {"line 1:[x\r\ny][z]", "finished"}},
        {"\"ab\"cd\",e", {"line 1:[abcd][e]", "finished"}},
        {"\"ab\"cd,e", {"error 1/1 Unterminated quote on line 1 field 1", "finished"}},
        {"ab\"cd,e", {"error 1/1 An error occured reading field 1 of line 1", "line 1:[e]", "finished"}},
        {"ab\"", {"line 1:[ab]", "finished"}},                                    // stray quote at the very end
        {"x,\"ab", {"error 1/2 Unterminated quote on line 1 field 2", "line 1:[x]", "finished"}},
        {"x,\"", {"line 1:[x]", "finished"}},
        {"", {"finished"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.input), c.expected) << c.input.toStdString();
}

TEST(CSVParserTest, StrayQuoteBeforeLineEndKeepsTheRowOpen)
{
    // The skipped field's line end does not close the row: the next line's
    // fields join it and the line number does not advance.
    EXPECT_EQ(parse("a,b\"c\nd,e\n"),
              QStringList({"error 1/2 An error occured reading field 2 of line 1", "line 1:[a][d][e]", "finished"}));
}

TEST(CSVParserTest, ErrorMessageNeedsAHandlerAndHeadersTakeLineOne)
{
    CSVParser p;
    Recorder r;
    // Field 1 is dropped whether or not anybody listens for csvError; only the report is missing.
    EXPECT_EQ(r.run("ab\"cd,e\n", p, false), QStringList({"line 1:[e]", "finished"}));

    CSVParser h;
    h.treatFirstLineAsHeaders = true;
    Recorder r2;
    EXPECT_EQ(r2.run("\nx\n", h), QStringList({"headers 1:[]", "line 2:[x]", "finished"}));
}

TEST(CSVParserTest, SeparatorEnclosureAndEscape)
{
    CSVParser p;
    p.fieldseparator = "\t";
    p.fieldenclosure = "'";
    p.FieldsEscapedBy = "\\";
    Recorder r;
    // The parser sees a\\b\c: the doubled backslash yields one, and the single one before c
    // vanishes. The tab between the enclosures is kept as text, and the comma is an ordinary
    // character here.
    EXPECT_EQ(r.run("a\\\\b\\c\t'x\ty'\ta,b\n", p), QStringList({"line 1:[a\\bc][x\ty][a,b]", "finished"}));
}

TEST(CSVParserTest, HandlersGetTheParsersOwnRowAndExceptionsStopTheParse)
{
    vtest::TempDataDir dir;
    const QString path = dir.filePath("in.csv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a\nb\n");
    f.close();

    CSVParser p;
    bool finished = false;
    QObject::connect(&p, &CSVParser::newLine, [&](int line, QList<QByteArray>& fields) {
        // Compares addresses: the handler gets currentRow itself, not a copy.
        EXPECT_EQ(&fields, &p.currentRow);
        // The exception leaves through the signal and parse, so ParseFinished is not emitted for a
        // parse cut short.
        if (line == 1)
            throw std::runtime_error("stop");
    });
    QObject::connect(&p, &CSVParser::ParseFinished, [&] { finished = true; });
    EXPECT_THROW(p.parse(path), std::runtime_error);
    EXPECT_FALSE(finished);
    EXPECT_THROW(p.parse(dir.filePath("missing.csv")), IOException);
}

TEST(CSVParserTest, LongInputCrossesReadBuffers)
{
    QByteArray in;
    // Lines of 11 to 15 bytes, 288890 in all. The comma inside the quotes would show as a second
    // field if the quoted state were lost.
    for (int i = 0; i < 20000; ++i)
        in += "\"field," + QByteArray::number(i) + "\"\r\n";
    CSVParser p;
    int lines = 0;
    QByteArray last;
    QObject::connect(&p, &CSVParser::newLine, [&](int, QList<QByteArray>& fields) {
        ++lines;
        // A failed ASSERT returns from this lambda only, which keeps fields[0] from being read on
        // an empty row; the parse itself goes on.
        ASSERT_EQ(fields.size(), 1);
        last = fields[0];
    });
    Recorder r;
    r.run(in, p);
    EXPECT_EQ(lines, 20000);
    EXPECT_EQ(last, "field,19999");
}

TEST(CSVParserTest, FieldsOfEveryKindCrossReadBuffersWhole)
{
    // Lines of growing length put every kind of byte at a buffer's edge:
    // unquoted text, quoted text with a doubled quote and a line end, the
    // separator, CR LF.
    QByteArray in;
    QList<QList<QByteArray>> expected;
    for (int i = 0; in.size() < 3 * 64 * 1024; ++i) {
        // Lengths run from 0 to 96 and letters from a to z; i = 100 gives "www".
        const QByteArray pad(i % 97, char('a' + i % 26));
        in += "u" + pad + "\t\"q" + pad + "\"\"\n" + QByteArray::number(i) + "\"\t\r\n";
        // For i = 1 the row is ub, then qb"\n1 with the doubled quote reduced to one and the line
        // end kept, then an empty field from the tab before CR LF.
        expected.append({"u" + pad, "q" + pad + "\"\n" + QByteArray::number(i), QByteArray()});
    }
    CSVParser p;
    p.fieldseparator = "\t";
    QList<QList<QByteArray>> lines;
    QObject::connect(&p, &CSVParser::newLine, [&](int, QList<QByteArray>& fields) { lines.append(fields); });
    Recorder r;
    r.run(in, p);
    EXPECT_EQ(lines, expected);
}

} // namespace
