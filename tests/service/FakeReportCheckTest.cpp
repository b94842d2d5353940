// The fake service's report checks must catch reports in the wrong shape,
// or the report tests would pass whatever the client sends.
#include "tools/quenta-fake/FakeFiles.h"
#include "tools/quenta-fake/QuentaFake.h"

#include <gtest/gtest.h>

namespace {

using quentafake::ArchiveEntry;
using quentafake::RecordedRequest;

// Each case is a request built by hand and given to checkReport, which returns a list of problems;
// sound requests must give an empty list and damaged ones at least one entry. No server runs and
// nothing is sent. The second test reads the firmware archives that the fake offers for download,
// because tests relying on them need the right names and contents inside. Requests keep their
// header lines both as raw text and as split pairs.
RecordedRequest request(const QString& action, const QList<QByteArray>& lines, const QByteArray& body = {})
{
    RecordedRequest r;
    r.action = action;
    r.headerLines = {"Host: 127.0.0.1", "times: 2024-03-05 07:08:09", "secret_key: 0123"};
    r.headerLines << lines;
    for (const QByteArray& line : r.headerLines) {
        // Only the first colon separates name from value: "times: 2024-03-05 07:08:09" gives
        // "times" and "2024-03-05 07:08:09". A line passed in therefore needs a colon.
        const qsizetype colon = line.indexOf(':');
        // Trimming turns "userid_sequence:  " into an empty value, which is how the cases express
        // a missing user.
        r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    r.body = body;
    return r;
}

// The order counts: the case "lines out of order" sends the same five lines with Title first and
// must be caught.
const QList<QByteArray> kFeedbackLines = {"userid_sequence: V-1", "Description: d", "Title: t", "Email: e",
                                          "Content-Encoding: gzip"};

// The name in "ZIP-(...)" is given apart from the entry names, so a case can make them agree or
// differ. The Base64 text is one unbroken line.
QByteArray zipped(const QByteArray& name, const QList<ArchiveEntry>& entries)
{
    return "error_log: ZIP-(" + name + ")" + quentafake::makeArchive(entries).toBase64();
}

TEST(FakeReportCheck, WellFormedReportsPassAndDamagedOnesAreCaught)
{
    // JSONName repeats the archive's file name. The case "other name in the body" renames both the
    // entry and the ZIP text to run.JSON but leaves this member alone, so only the comparison with
    // JSONName can catch it.
    const QByteArray json = R"({"FileName":"run.csv","JSONName":"run (V-1).JSON","data":[{"Date":"d","Device":"v",)"
                            R"("DeviceID":"i","Event":"e","Level":"l"}],"serial":"V-1"})";
    const struct {
        const char* what;
        RecordedRequest r;
        bool passes;
    } cases[] = {
        {"zipped log", request("error_feedback", kFeedbackLines, zipped("run (V-1).JSON", {{"run (V-1).JSON", json, true}})), true},
        {"plain report", request("error_feedback", kFeedbackLines, R"({"FileName":"","data":{},"serial":"Unknown"})"), true},
        {"stored, not compressed",
         request("error_feedback", kFeedbackLines, zipped("run (V-1).JSON", {{"run (V-1).JSON", json, false}})), false},
        {"archive with a second file",
         request("error_feedback", kFeedbackLines,
                 zipped("run (V-1).JSON", {{"run (V-1).JSON", json, true}, {"x", "y", true}})), false},
        {"other name in the body",
         request("error_feedback", kFeedbackLines, zipped("run.JSON", {{"run.JSON", json, true}})), false},
        {"Base64 in lines",
         request("error_feedback", kFeedbackLines,
                 "error_log: ZIP-(a.JSON)" + quentafake::makeArchive({{"a.JSON", json, true}}).toBase64().insert(8, "\n")),
         false},
        {"user texts left in the report",
         request("error_feedback", kFeedbackLines, R"({"FileName":"","data":{},"serial":"U","title":"t"})"), false},
        {"a log line with four fields",
         request("error_feedback", kFeedbackLines, R"({"FileName":"","data":[{"Date":"d"}],"serial":"U"})"), false},
        {"lines out of order",
         request("error_feedback", {"Title: t", "userid_sequence: V-1", "Description: d", "Email: e", "Content-Encoding: gzip"},
                 R"({"FileName":"","data":{},"serial":"U"})"),
         false},
        {"runtimes", request("add_run_counter", {"userid_sequence: V", R"(run_counter: [{"program_id":3,"run_counter":2}])"}), true},
        {"runtime of zero", request("add_run_counter", {"userid_sequence: V", R"(run_counter: [{"program_id":3,"run_counter":0}])"}), false},
        {"runtime members swapped",
         request("add_run_counter", {"userid_sequence: V", R"(run_counter: [{"run_counter":2,"program_id":3}])"}), false},
        {"runtimes not compact",
         request("add_run_counter", {"userid_sequence: V", R"(run_counter: [{"program_id": 3, "run_counter": 2}])"}), false},
        {"favourites", request("add_favorites", {"favorites_list: 1,2", "userid_sequence: V"}), true},
        {"no favourites", request("add_favorites", {"favorites_list:", "userid_sequence: V"}), true},
        {"favourites with blanks", request("add_favorites", {"favorites_list: 1, 2", "userid_sequence: V"}), false},
        {"favourites without user", request("add_favorites", {"favorites_list: 1", "userid_sequence:  "}), false},
        {"active programs without user", request("add_program_name", {"program_name: 4", "userid_sequence:"}), true},
    };
    for (const auto& c : cases) {
        const QStringList problems = quentafake::checkReport(c.r);
        // The wording of the problems is not compared, only whether there are some; they are
        // printed to explain a failure.
        EXPECT_EQ(problems.isEmpty(), c.passes) << c.what << ": " << qPrintable(problems.join("; "));
    }
}

TEST(FakeReportCheck, TheServedFirmwareArchivesHoldWhatTheirNamesSay)
{
    const auto& downloads = quentafake::firmware::downloads();
    const auto plain = quentafake::readArchive(downloads.value(quentafake::firmware::kZipPath));
    ASSERT_TRUE(plain);
    // Fatal, like the check before it, because the lines below describe the sole entry.
    ASSERT_EQ(plain->size(), 1);
    EXPECT_EQ(plain->value(0).name, "vorel-2.1.bin");
    EXPECT_EQ(plain->value(0).content, quentafake::firmware::file());
    const auto escaping = quentafake::readArchive(downloads.value(quentafake::firmware::kZipEscapingPath));
    ASSERT_TRUE(escaping);
    // The leading "../" must survive in the archive, since it is what makes the entry point
    // outside the folder it is unpacked into.
    EXPECT_EQ(escaping->value(0).name, "../vorel-2.3.bin");
    // ExtendFirmware refuses a file that does not end in this tag, so the served firmware has to
    // carry it.
    EXPECT_EQ(quentafake::firmware::file().right(4), "R0Av");
}

} // namespace
