// The scan that finds the library content's list elements in an answer as it
// arrives: whatever the text, its parse in slices gives what the parse of the
// whole text gives, or declines (and the whole text is parsed); and a text
// fed in pieces is scanned as if it came at once, at every place of a cut.
#include "service/JsonListScan.h"

#include "platform/RuntimeException.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include <pthread.h>

namespace {

const QList<QByteArray> kLists = {"group_program", "program"};

struct Scanned {
    bool sure = false;
    QList<JsonListScan::Slice> slices;
    QByteArray rest;
};

Scanned scanInPieces(const QByteArray& text, const QList<qsizetype>& cuts, qsizetype perSlice)
{
    JsonListScan scan("data", kLists, perSlice);
    Scanned out;
    qsizetype from = 0;
    QList<qsizetype> all = cuts;
    all.append(text.size());
    for (qsizetype cut : all) {
        scan.Feed(text.constData() + from, cut - from, [&](const JsonListScan::Slice& s) { out.slices.append(s); });
        from = cut;
    }
    out.sure = scan.Finish();
    if (out.sure)
        out.rest = scan.Rest(text);
    return out;
}

std::optional<QJsonObject> wholeParse(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

const QByteArray kElements = R"([{"id":1,"program":"a]b}c"}, {"id":2,"program":"q\"[{\\"} ,{"x":[1,{"y":"}"}]} ,7,"s",null,true])";

struct Case {
    const char* what;
    QByteArray text;
    bool sure; // the scan may answer for it (else the whole parse decides)
};

const Case kCases[] = {
    {"plain answer", R"({"code":200,"message":"ok","str":"","data":{"group_program":[{"id":1,"programs_classify_name":"A"}],"program":)" + kElements + "}}", true},
    {"white space everywhere", " \r\n{ \"code\" : 200 , \"data\" : { \"program\" : [ {\"id\":1} , {\"id\":2} ] , \"group_program\" : [ ] } }\n\t ", true},
    {"lists absent", R"({"code":200,"data":{"other":[1,2]}})", true},
    {"lists null or not lists", R"({"code":200,"data":{"program":null,"group_program":"[1,2]"}})", true},
    {"data not an object", R"({"code":200,"data":[{"program":[1]}]})", true},
    {"the keys deeper down", R"({"x":{"data":{"program":[1,2]}},"data":{"y":{"program":[3]}}})", true},
    {"a non-200 answer with data", R"({"code":500,"message":"no","data":{"program":[{"id":1}]}})", true},
    {"brackets and escapes in strings", R"({"data":{"program":["]","[","}","{","\\","\"","\\\"]",",",":",{"k\"]":"[\\"}]}})", true},
    {"escaped key on the outer levels", R"({"data":{"program":[1]},"k\"]":"[\\"})", false},
    {"empty object and empty lists", R"({"data":{},"e":{},"f":[]})", true},
    {"duplicate data key", R"({"data":{"program":[1]},"data":{"program":[2]}})", false},
    {"duplicate list key", R"({"data":{"program":[1],"program":[2]}})", false},
    {"escaped key that reads as a list", R"({"data":{"progr\u0061m":[1]}})", false},
    {"truncated body", R"({"code":200,"data":{"program":[{"id":1},{"id":2)", false},
    {"truncated in a string", R"({"code":200,"data":{"program":["abc)", false},
    {"missing comma between elements", R"({"data":{"program":[{"id":1} {"id":2}]}})", false},
    {"trailing comma", R"({"data":{"program":[1,2,]}})", false},
    {"leading comma", R"({"data":{"program":[,1]}})", false},
    {"garbage after the object", R"({"data":{"program":[1]}} x)", false},
    {"two objects", R"({"data":{}}{"data":{}})", false},
    {"not an object", R"([{"data":{"program":[1]}}])", false},
    {"empty text", "", false},
    {"bad element", R"({"data":{"program":[{"id":1,}]}})", true},
    {"bad word in a list", R"({"data":{"program":[tru]}})", true},
    {"bad rest", R"({"code":2x0,"data":{"program":[1]}})", true},
    {"long strings, escapes and brackets far into them",
     "{\"data\":{\"program\":[{\"id\":1,\"program\":\"" + QByteArray(1500, 'a') + "\\\"]}" + QByteArray(1100, 'b')
         + "\\\\\"},\"" + QByteArray(2100, 'c') + "]\"]}}",
     true},
    {"deep nesting", "{\"data\":{\"program\":[" + QByteArray(100, '[') + QByteArray(100, ']') + "]}}", false},
};

TEST(JsonListScan, SlicedParseGivesTheWholeParseOrDeclines)
{
    for (const Case& c : kCases) {
        for (qsizetype perSlice : {1, 2, 500}) {
            const std::optional<QJsonObject> whole = wholeParse(c.text);
            const std::optional<QJsonObject> sliced = JsonListScan::ParseObject(c.text, "data", kLists, perSlice);
            if (sliced) {
                ASSERT_TRUE(whole) << c.what << ": the sliced parse took what the whole parse refuses";
                EXPECT_EQ(*sliced, *whole) << c.what;
            }
            EXPECT_EQ(scanInPieces(c.text, {}, perSlice).sure, c.sure) << c.what;
            // Where the scan is sure and the text is JSON, the sliced parse answers.
            if (c.sure && whole) {
                EXPECT_TRUE(sliced) << c.what;
            }
        }
    }
}

TEST(JsonListScan, SlicesCoverEachListsElementsInOrder)
{
    const QByteArray text = kCases[0].text;
    const Scanned s = scanInPieces(text, {}, 2);
    ASSERT_TRUE(s.sure);
    // group_program: one slice of 1; program: 7 elements in slices of 2.
    ASSERT_EQ(s.slices.size(), 5);
    EXPECT_EQ(s.slices[0].list, 0);
    qsizetype programs = 0;
    for (const JsonListScan::Slice& slice : s.slices.mid(1)) {
        EXPECT_EQ(slice.list, 1);
        programs += slice.count;
        const QJsonDocument part = QJsonDocument::fromJson("[" + text.mid(slice.begin, slice.end - slice.begin) + "]");
        EXPECT_EQ(part.array().size(), slice.count) << text.mid(slice.begin, slice.end - slice.begin).constData();
    }
    EXPECT_EQ(programs, 7);
    EXPECT_EQ(s.rest, R"({"code":200,"message":"ok","str":"","data":{"group_program":[],"program":[]}})");
}

// The text cut into two pieces at every place, and into pieces of one byte:
// the same slices, the same rest, the same verdict.
TEST(JsonListScan, PiecesAreScannedAsTheWholeText)
{
    for (const Case& c : kCases) {
        const Scanned once = scanInPieces(c.text, {}, 2);
        for (qsizetype cut = 0; cut <= c.text.size(); ++cut) {
            const Scanned cutOnce = scanInPieces(c.text, {cut}, 2);
            ASSERT_EQ(cutOnce.sure, once.sure) << c.what << " cut at " << cut;
            ASSERT_EQ(cutOnce.rest, once.rest) << c.what << " cut at " << cut;
            ASSERT_EQ(cutOnce.slices.size(), once.slices.size()) << c.what << " cut at " << cut;
            for (qsizetype i = 0; i < once.slices.size(); ++i) {
                EXPECT_EQ(cutOnce.slices[i].begin, once.slices[i].begin) << c.what << " cut at " << cut;
                EXPECT_EQ(cutOnce.slices[i].end, once.slices[i].end) << c.what << " cut at " << cut;
                EXPECT_EQ(cutOnce.slices[i].commas, once.slices[i].commas) << c.what << " cut at " << cut;
            }
        }
        QList<qsizetype> everyByte;
        for (qsizetype i = 1; i < c.text.size(); ++i)
            everyByte.append(i);
        const Scanned bytes = scanInPieces(c.text, everyByte, 2);
        EXPECT_EQ(bytes.sure, once.sure) << c.what;
        EXPECT_EQ(bytes.rest, once.rest) << c.what;
        EXPECT_EQ(bytes.slices.size(), once.slices.size()) << c.what;
    }
}

// Runs that shrink towards the expected end of the text: each holds at most
// the most and at least the fewest elements (but the list's last), ends once
// it holds its share of the bytes still to come, and they are the same
// wherever the text is cut; the sliced parse stays the whole parse. A text
// longer than expected, or a length of none, is still sliced whole.
TEST(JsonListScan, RunsTaperTowardsTheExpectedEnd)
{
    QByteArray list;
    for (int i = 0; i < 400; ++i)
        list += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + R"(,"v":")" + QByteArray(i % 7 * 9, 'x') + "\"}";
    const QByteArray text = R"({"code":200,"data":{"program":[)" + list + R"(],"group_program":[]}})";
    const qsizetype most = 50, fewest = 4, shares = 3;
    struct Expect {
        const char* what;
        qsizetype length;
        bool tapers;
    };
    for (const Expect& e : {Expect{"as announced", text.size(), true}, Expect{"announced shorter", text.size() / 2, true},
                            Expect{"announced longer", text.size() * 4, true}, Expect{"none", 0, false}}) {
        const auto scan = [&](const QList<qsizetype>& cuts) {
            JsonListScan s("data", kLists, most);
            s.TaperTowards(e.length, shares, fewest);
            QList<JsonListScan::Slice> slices;
            qsizetype from = 0;
            for (const qsizetype cut : cuts + QList<qsizetype>{text.size()}) {
                s.Feed(text.constData() + from, cut - from, [&](const JsonListScan::Slice& x) { slices.append(x); });
                from = cut;
            }
            EXPECT_TRUE(s.Finish()) << e.what;
            return slices;
        };
        const QList<JsonListScan::Slice> slices = scan({});
        qsizetype elements = 0;
        for (qsizetype i = 0; i < slices.size(); ++i) {
            const JsonListScan::Slice& s = slices[i];
            elements += s.count;
            EXPECT_LE(s.count, most) << e.what;
            if (i + 1 == slices.size())
                continue;
            EXPECT_GE(s.count, fewest) << e.what;
            if (!e.tapers) {
                EXPECT_EQ(s.count, most) << e.what;
            } else if (s.count < most) {
                EXPECT_GE((s.end - s.begin) * shares, e.length - s.end) << e.what << " run " << i;
            }
        }
        EXPECT_EQ(elements, 400) << e.what;
        if (e.length == text.size()) {
            EXPECT_LT(slices.last().count, most / 2) << "the last runs are short";
        }
        if (e.length > text.size()) {
            EXPECT_EQ(slices.first().count, most) << "far from the end, the most";
        }
        for (const qsizetype cut : {qsizetype(1), text.size() / 3, text.size() - 5}) {
            const QList<JsonListScan::Slice> cutOnce = scan({cut});
            ASSERT_EQ(cutOnce.size(), slices.size()) << e.what << " cut at " << cut;
            for (qsizetype i = 0; i < slices.size(); ++i)
                EXPECT_EQ(cutOnce[i].end, slices[i].end) << e.what << " cut at " << cut;
        }
    }
    JsonListParse parse("data", kLists, most, 3);
    parse.ExpectLength(text.size());
    QByteArray received = text;
    parse.Feed(received, received.size());
    const std::optional<JsonListParse::Listed> listed = parse.Finish(received);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->Whole(), wholeParse(text).value());
    EXPECT_GT(listed->runs[listed->keys.indexOf("program")].size(), 400 / most);
}

} // namespace

namespace {

// The parse while the text arrives, cut into two pieces at every place:
// what the parse of the text at once gives (the object, or none).
TEST(JsonListParse, ATextFedInPiecesParsesAsAtOnce)
{
    for (const Case& c : kCases) {
        const std::optional<QJsonObject> atOnce = JsonListScan::ParseObject(c.text, "data", kLists, 2);
        for (qsizetype cut = 0; cut <= c.text.size(); ++cut) {
            JsonListParse parse("data", kLists, 2, 3);
            QByteArray received = c.text.left(cut);
            parse.Feed(received, received.size());
            received = c.text;
            parse.Feed(received, received.size() - cut);
            const std::optional<JsonListParse::Listed> pieces = parse.Finish(received);
            ASSERT_EQ(bool(pieces), bool(atOnce)) << c.what << " cut at " << cut;
            if (pieces) {
                ASSERT_EQ(pieces->Whole(), *atOnce) << c.what << " cut at " << cut;
            } else {
                ASSERT_EQ(received, c.text) << c.what << " cut at " << cut; // whole again, to be parsed whole
            }
        }
    }
}

// Each part of a run parses apart, by its commas, into the elements the
// whole parse has there: commas and brackets inside strings and nested
// values are no element's end. A part asked for beyond its run, or of a run
// whose commas are not known, is refused.
TEST(JsonListParse, EveryPartOfARunParsesApartAsInTheWhole)
{
    for (const qsizetype perSlice : {1, 3, 7, 9}) {
        for (const Case& c : {kCases[0], kCases[1], kCases[7], kCases[25]}) {
            JsonListParse parse("data", kLists, perSlice, 2);
            QByteArray received = c.text;
            parse.Feed(received, received.size());
            const std::optional<JsonListParse::Listed> listed = parse.Finish(received);
            ASSERT_TRUE(listed) << c.what;
            const QJsonObject whole = JsonListScan::ParseObject(c.text, "data", kLists, perSlice).value();
            for (qsizetype list = 0; list < listed->keys.size(); ++list) {
                const QJsonArray elements = whole["data"][listed->keys[list]].toArray();
                qsizetype at = 0;
                for (const JsonRun& run : listed->runs[list]) {
                    ASSERT_TRUE(JsonNode::Divisible(run)) << c.what;
                    for (qsizetype from = 0; from <= run.count; ++from) {
                        for (qsizetype to = from; to <= run.count; ++to) {
                            const QList<QJsonValue> part = JsonNode::Elements(run, from, to);
                            ASSERT_EQ(part.size(), to - from) << c.what << " " << from << ".." << to;
                            for (qsizetype i = from; i < to; ++i)
                                EXPECT_EQ(part[i - from], elements[at + i]) << c.what << " element " << at + i;
                        }
                    }
                    EXPECT_THROW(JsonNode::Elements(run, 0, run.count + 1), RuntimeException) << c.what;
                    at += run.count;
                }
                EXPECT_EQ(at, elements.size()) << c.what;
            }
        }
    }
    JsonRun unknown{"[1,2,3]", 3, {}, {}};
    EXPECT_EQ(JsonNode::Elements(unknown, 0, 3).size(), 3);
    EXPECT_THROW(JsonNode::Elements(unknown, 1, 2), RuntimeException);
}

// Elements of many pages each, fed as a transfer brings them: the memory of
// the text under each run copied out is given back while it arrives. A text
// that parses gives the whole parse with its lists in runs; one that must be
// parsed whole (here for what follows the object) gets all its bytes back.
TEST(JsonListParse, LargeElementsGiveTheirTextBackAndADeclinedTextIsWholeAgain)
{
    QByteArray good = R"({"code":200,"data":{"group_program":[],"program":[)";
    // Past the step in which the text under the runs is given back, with
    // white space between the elements that goes with it.
    for (int i = 0; i < 24; ++i)
        good += (i ? ", \n " : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + R"(,"program":")" +
                QByteArray(200000 + i, char('a' + i % 26)) + "\"}";
    good += "]}}";
    for (const QByteArray& text : {good, good + " x"}) {
        const std::optional<QJsonObject> atOnce = JsonListScan::ParseObject(text, "data", kLists, 3);
        JsonListParse parse("data", kLists, 3, 2);
        QByteArray received;
        received.reserve(text.size());
        for (qsizetype at = 0; at < text.size(); at += 4096) {
            const qsizetype n = std::min<qsizetype>(4096, text.size() - at);
            received.append(text.constData() + at, n);
            parse.Feed(received, n);
        }
        EXPECT_NE(received, text); // pages under the runs are given back
        const std::optional<JsonListParse::Listed> listed = parse.Finish(received);
        ASSERT_EQ(bool(listed), bool(atOnce));
        if (listed) {
            ASSERT_EQ(listed->keys, QList<QString>({"group_program", "program"}));
            EXPECT_EQ(listed->runs[1].size(), 8);
            EXPECT_EQ(listed->Whole(), *atOnce);
            EXPECT_EQ(listed->Whole(), QJsonDocument::fromJson(text).object());
        } else {
            EXPECT_EQ(received, text);
        }
    }
}

// What a reader of the program list made of a run: its elements.
struct Elements : JsonRunRead {
    QJsonArray array;
    qsizetype first = 0;
};

// The program list read by a reader as it arrives, within its budget: each
// run read holds what the reader made of it and no text, the others and the
// other list stay text, and together they are the whole parse. A text that
// must be parsed whole after runs were read (here for a second "data")
// cannot be put back, and says so.
TEST(JsonListParse, RunsReadAsTheyArriveStandForTheirText)
{
    QByteArray head = R"({"code":200,"data":{"group_program":[{"id":1},{"id":2},{"id":3}],"program":[)";
    for (int i = 0; i < 40; ++i)
        head += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + "}";
    const QByteArray good = head + "]}}";
    const QByteArray twice = head + R"(]},"data":{}})";
    for (const QByteArray& text : {good, twice}) {
        SCOPED_TRACE(text.right(12).constData());
        std::mutex lock;
        std::condition_variable called;
        int calls = 0;
        JsonRunReader reader = [&](const JsonRun& run, qsizetype first,
                                   const std::atomic<bool>&) -> std::shared_ptr<JsonRunRead> {
            auto read = std::make_shared<Elements>();
            read->array = QJsonDocument::fromJson(run.text).array();
            read->first = first;
            read->bytes = 1000;
            const std::lock_guard<std::mutex> held(lock);
            ++calls;
            called.notify_all();
            return read;
        };
        // One reader, and a budget that the first two reads use up.
        JsonListParse parse("data", kLists, 8, JsonListParse::Readers{"program", {reader}, 1500});
        QByteArray received = text.left(head.size() / 2); // the first runs of the program list
        parse.Feed(received, received.size());
        {
            std::unique_lock<std::mutex> held(lock);
            called.wait(held, [&] { return calls >= 1; });
        }
        received = text;
        parse.Feed(received, text.size() - head.size() / 2);
        const std::optional<JsonListParse::Listed> listed = parse.Finish(received);
        if (text == twice) {
            ASSERT_FALSE(listed);
            EXPECT_TRUE(parse.TextLost());
            continue;
        }
        ASSERT_TRUE(listed);
        EXPECT_FALSE(parse.TextLost());
        ASSERT_EQ(listed->keys, QList<QString>({"group_program", "program"}));
        EXPECT_EQ(listed->runs[0].size(), 1);
        EXPECT_EQ(listed->runs[0][0].read, nullptr);
        QJsonArray programs;
        int read = 0;
        for (const JsonRun& run : listed->runs[1]) {
            if (const auto* elements = dynamic_cast<const Elements*>(run.read.get())) {
                ++read;
                EXPECT_TRUE(run.text.isEmpty());
                EXPECT_EQ(elements->first, programs.size());
                EXPECT_EQ(elements->array.size(), run.count);
                for (const QJsonValue& v : elements->array)
                    programs.append(v);
            } else {
                for (const QJsonValue& v : JsonNode::Elements(run))
                    programs.append(v);
            }
        }
        EXPECT_GE(read, 1);
        EXPECT_LE(read, 2);
        EXPECT_EQ(programs, QJsonDocument::fromJson(text).object()["data"].toObject()["program"].toArray());
    }
}

// A parse given up before its text is whole (a failed transfer) stops its
// threads without an answer.
TEST(JsonListParse, AParseDroppedMidwayEnds)
{
    QByteArray text = R"({"code":200,"data":{"program":[)";
    for (int i = 0; i < 2000; ++i)
        text += R"({"id":)" + QByteArray::number(i) + "},";
    auto parse = std::make_unique<JsonListParse>("data", kLists, 10, 4);
    parse->Feed(text, text.size());
    parse.reset();
    SUCCEED();
}

// Given kept threads, a parse runs on them alone: the receiving thread makes
// none while the text comes in. They outlive the parse, finished or given up.
TEST(JsonListParse, AParseGivenKeptThreadsRunsOnThemAlone)
{
    QByteArray text = R"({"code":200,"data":{"program":[)";
    for (int i = 0; i < 2000; ++i)
        text += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + "}";
    text += "]}}";
    constexpr unsigned kThreads = 4;
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "given up");
        const auto kept = std::make_shared<KeptThreads>("kept for a test");
        kept->Keep(kThreads);
        // The readers note the threads they run on and leave each run as text.
        std::mutex lock;
        std::condition_variable called;
        std::set<std::string> names;
        const JsonRunReader reader = [&](const JsonRun&, qsizetype, const std::atomic<bool>&) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            const std::lock_guard<std::mutex> held(lock);
            names.insert(name);
            called.notify_all();
            auto read = std::make_shared<JsonRunRead>();
            read->whole = false;
            return read;
        };
        {
            JsonListParse parse("data", kLists, 10,
                                JsonListParse::Readers{"program", std::vector<JsonRunReader>(kThreads, reader), 1 << 20},
                                kept);
            QByteArray received;
            const qsizetype piece = finished ? 997 : 5000;
            for (qsizetype at = 0; at < (finished ? text.size() : text.size() / 2); at += piece) {
                received += text.mid(at, piece);
                parse.Feed(received, std::min(piece, text.size() - at));
            }
            {
                // Runs are read before the end takes the rest.
                std::unique_lock<std::mutex> held(lock);
                called.wait(held, [&] { return !names.empty(); });
            }
            if (finished) {
                const std::optional<JsonListParse::Listed> listed = parse.Finish(received);
                ASSERT_TRUE(listed);
                EXPECT_EQ(listed->Whole(), wholeParse(text));
            }
        }
        EXPECT_EQ(names, std::set<std::string>({"kept for a test"}));
        EXPECT_EQ(kept->Count(), kThreads);
    }
}

} // namespace
