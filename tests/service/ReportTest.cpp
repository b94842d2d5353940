// Reports as the fake service receives and checks them: the feedback report
// with its zipped log, runtimes, favourites and active programs; and the
// client's temporary files.
#include "ServiceTestSupport.h"

#include "tools/quenta-fake/FakeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace vtest;

namespace {

// Sends the client's reports to the fake service, which checks them on arrival because the
// constructor turns that on, and compares body and header lines with what the caller handed in.
// logReport and program build the input; received fetches the one request of an action and fails
// on a problem the fake noted. finished is the number of transfers that should have ended so far
// in the test, so it is raised before a wait and not reset between requests.
class ReportTest : public ServiceTest {
protected:
    ReportTest() { fake.checkReports(); }

    // The one request of an action, checked by the fake.
    quentafake::RecordedRequest received(const QString& action)
    {
        const auto requests = fake.requests(action);
        EXPECT_EQ(requests.size(), 1) << qPrintable(action);
        // value(0) gives an empty record when no request came, so the count above fails the test
        // without an access out of range.
        const auto r = requests.value(0);
        EXPECT_TRUE(r.problems.isEmpty()) << qPrintable(r.problems.join("; "));
        return r;
    }

    // A feedback report built as the window builds it: members in this order.
    static OrderedJson logReport(int lines)
    {
        OrderedJson data = OrderedJson::array();
        for (int i = 0; i < lines; ++i)
            data.append(OrderedJson::object({{"Date", QStringLiteral("2024-03-05 07:%1").arg(i % 60)},
                                             {"Event", QStringLiteral("Program %1 sent").arg(i)},
                                             {"Device", "Vorel"},
                                             {"DeviceID", "V-1"},
                                             {"Level", "Info"}}));
        // SendErrorLog takes title, description and email out and sends them as header lines; what
        // it leaves are the first four members. The description holds three kinds of line break.
        return OrderedJson::object({{"serial", "V-1"},
                                    {"FileName", "run.csv"},
                                    {"JSONName", "run (V-1).JSON"},
                                    {"data", data},
                                    {"title", "Bug report"},
                                    {"description", "line one\r\nline two\nthree\rfour"},
                                    {"email", "user@example.org"}});
    }

    static VorelProgramPtr program(qint64 index, qint64 hours)
    {
        // The index is what the reports carry as the program's id; the hours decide whether its
        // runtime is sent.
        auto p = VorelProgram::Create("P", "", 180, nullptr, false, false, 0, 0, index);
        p->SetRuntimeInHours(hours);
        return p;
    }

    int finished = 0;
};

TEST_F(ReportTest, AFeedbackReportWithALogArrivesZippedAsTheReportsJson)
{
    OrderedJson report = logReport(1);
    EXPECT_TRUE(api.SendErrorLog("V-1", report));
    // The three user texts were taken out of the caller's report.
    EXPECT_EQ(report.keys(), (QStringList{"serial", "FileName", "JSONName", "data"}));
    waitForFinished(++finished);
    EXPECT_EQ(log.events, (QStringList{"TransferFinished 0", "SentLog"}));

    const auto r = received("error_feedback");
    // mid(2) skips the two signing lines. A line break of two characters becomes one bar, as does
    // a single one: the four lines of the description are joined by three bars.
    EXPECT_EQ(r.ownHeaderLines().mid(2),
              (QList<QByteArray>{"userid_sequence: V-1", "Description: line one|line two|three|four",
                                 "Title: Bug report", "Email: user@example.org", "Content-Encoding: gzip"}));
    QStringList problems;
    const auto arrived = quentafake::decodeLogReport(r.body, problems);
    EXPECT_TRUE(arrived.zipped);
    EXPECT_EQ(arrived.name, "run (V-1).JSON");
    // Byte for byte, members in the order the report was built.
    EXPECT_EQ(arrived.json, R"({"serial":"V-1","FileName":"run.csv","JSONName":"run (V-1).JSON","data":[)"
                            R"({"Date":"2024-03-05 07:0","Event":"Program 0 sent","Device":"Vorel",)"
                            R"("DeviceID":"V-1","Level":"Info"}]})");
    EXPECT_TRUE(problems.isEmpty());

    // The JSON file and its archive stay in the private folder.
    const QDir folder(api.TemporaryFolder());
    EXPECT_TRUE(folder.exists("run (V-1).JSON"));
    EXPECT_TRUE(folder.exists("run (V-1).zip"));
    const QStringList debug = logged(QVLog::Debug);
    // Measured on the report as it is now, without its three user texts; the compressed size is
    // that of the body as sent.
    EXPECT_TRUE(debug.contains(QStringLiteral("Log JSON size: %1").arg(report.toCompactJson().size())));
    EXPECT_TRUE(debug.contains(QStringLiteral("Compressed log JSON size: %1").arg(r.body.size())));
}

TEST_F(ReportTest, ALargeLogTravelsAsOneLineAndASecondSendingReplacesTheFile)
{
    OrderedJson big = logReport(4000);
    OrderedJson small = logReport(1);
    EXPECT_TRUE(api.SendErrorLog("V-1", big));
    waitForFinished(++finished);
    EXPECT_TRUE(api.SendErrorLog("V-1", small));
    waitForFinished(++finished);
    const auto requests = fake.requests("error_feedback");
    ASSERT_EQ(requests.size(), 2);
    for (const auto& r : requests)
        EXPECT_TRUE(r.problems.isEmpty()) << qPrintable(r.problems.join("; "));
    // Even for 4000 log entries the body must come without a line feed; the size check keeps an
    // almost empty body from passing.
    EXPECT_FALSE(requests[0].body.contains('\n'));
    EXPECT_GT(requests[0].body.size(), 1000);

    // The second report replaced the first one's file, and its archive
    // holds only the one JSON file.
    QFile json(QDir(api.TemporaryFolder()).filePath("run (V-1).JSON"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // small has lost its user texts in the sending, so its present text is what was written.
    // Remains of the far longer first report after it would fail this.
    EXPECT_EQ(json.readAll(), small.toCompactJson());
    QFile zip(QDir(api.TemporaryFolder()).filePath("run (V-1).zip"));
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    const auto entries = quentafake::readArchive(zip.readAll());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1);
    EXPECT_EQ(entries->value(0).content, small.toCompactJson());
}

TEST_F(ReportTest, AReportWithoutALogOrWhoseFileFailsIsSentAsJsonText)
{
    // No log file: plain JSON, no temporary file.
    OrderedJson plain = OrderedJson::object({{"serial", "Unknown"}, {"FileName", ""}, {"data", OrderedJson::object()},
                                             {"title", " Idea "}, {"description", ""}, {"email", ""}});
    EXPECT_TRUE(api.SendErrorLog("Unknown", plain));
    waitForFinished(++finished);
    auto r = received("error_feedback");
    // Here data is an empty object instead of an array, and the report goes as its own JSON text,
    // minus the three user texts.
    EXPECT_EQ(r.body, R"({"serial":"Unknown","FileName":"","data":{}})");
    EXPECT_TRUE(QDir(api.TemporaryFolder()).entryList(QDir::Files).isEmpty());

    // A JSON file that cannot be written: reported, and the report still goes.
    fake.clearRequests();
    // A folder that already bears the file's name makes opening it for writing fail.
    QDir(api.TemporaryFolder()).mkdir("run (V-1).JSON");
    OrderedJson report = logReport(2);
    EXPECT_TRUE(api.SendErrorLog("V-1", report));
    // Two events are left from the first sending; the third comes from the failed write and is
    // there at once, before the second transfer ends.
    ASSERT_EQ(log.events.size(), 3);
    EXPECT_TRUE(log.events[2].startsWith("ExceptionOccurred RuntimeException -11 Could not write run (V-1).JSON"));
    EXPECT_TRUE(log.events[2].endsWith(" at kivQuentaAPI.WriteToTempFile"));
    waitForFinished(++finished);
    r = received("error_feedback");
    EXPECT_EQ(r.body, report.toCompactJson());
}

TEST_F(ReportTest, AReportWithoutItsUserTextsIsReportedAndNotSent)
{
    OrderedJson report = logReport(1);
    // email is one of the three members SendErrorLog has to take out; without it the call reports
    // the missing name, answers false and queues nothing.
    report.take("email");
    EXPECT_FALSE(api.SendErrorLog("V-1", report));
    EXPECT_EQ(log.events, QStringList{"ExceptionOccurred RuntimeException -1 The report holds no \"email\" at "
                                      "kivQuentaAPI.SendErrorLog"});
    EXPECT_TRUE(log.added.isEmpty());
}

TEST_F(ReportTest, RuntimesFavouritesAndActiveProgramsInTheirShapes)
{
    // Runtimes take only programs with hours above zero, so 12 and 7 remain here. Active programs
    // skip just the null entry and keep the list's order: 11, 12, 13, 7.
    const QList<VorelProgramPtr> programs = {program(11, 0), program(12, 5), nullptr, program(13, -2), program(7, 1)};
    // For runtimes the user is checked trimmed but sent as given: " V-1 " keeps its spaces in the
    // header line, while blanks alone and " Unknown " are refused. A list without a runtime above
    // zero sends nothing, yet an empty list of favourites still goes out, as a line without a
    // value.
    const struct {
        const char* action;
        std::function<bool()> send;
        QList<QByteArray> lines; // after the signing lines; empty: nothing sent
    } cases[] = {
        {"add_run_counter", [&] { return api.SendRuntimes(" V-1 ", programs); },
         {"userid_sequence:  V-1 ", R"(run_counter: [{"program_id":12,"run_counter":5},{"program_id":7,"run_counter":1}])"}},
        {"add_run_counter", [&] { return api.SendRuntimes("   ", programs); }, {}},
        {"add_run_counter", [&] { return api.SendRuntimes("V-1", {program(3, 0)}); }, {}},
        {"add_favorites", [&] { return api.SendFavorites("V-1", {3, 17, 250}); },
         {"favorites_list: 3,17,250", "userid_sequence: V-1"}},
        {"add_favorites", [&] { return api.SendFavorites("V-1", {}); }, {"favorites_list:", "userid_sequence: V-1"}},
        {"add_favorites", [&] { return api.SendFavorites(" ", {3}); }, {}},
        // The feedback report's stand-in for "no device read yet".
        {"add_favorites", [&] { return api.SendFavorites("Unknown", {3}); }, {}},
        {"add_run_counter", [&] { return api.SendRuntimes(" Unknown ", programs); }, {}},
        {"add_program_name", [&] { return api.SendActivePrograms("V-1", programs); },
         {"program_name: 11,12,13,7", "userid_sequence: V-1"}},
        // No check of the user here.
        {"add_program_name", [&] { return api.SendActivePrograms("  ", {program(4, 0)}); },
         {"program_name: 4", "userid_sequence:"}},
    };
    for (const auto& c : cases) {
        // Both records are emptied so that the counts below belong to this case alone; finished
        // keeps counting, as it includes the transfers of earlier cases.
        fake.clearRequests();
        log.added.clear();
        const bool queued = c.send();
        EXPECT_EQ(queued, !c.lines.isEmpty()) << c.action;
        EXPECT_EQ(log.added.size(), c.lines.isEmpty() ? 0 : 1) << c.action;
        if (c.lines.isEmpty())
            continue;
        EXPECT_TRUE(log.added[0]->verbose());
        waitForFinished(++finished);
        EXPECT_EQ(received(c.action).ownHeaderLines().mid(2), c.lines) << c.action;
    }
    EXPECT_EQ(log.count("SentRuntimes"), 1);
    EXPECT_TRUE(logged(QVLog::Info).contains("Favorites sent"));
}

TEST_F(ReportTest, RefusedReportsAnswerFalse)
{
    api.refuse = true;
    OrderedJson report = logReport(1);
    EXPECT_FALSE(api.SendErrorLog("V-1", report));
    EXPECT_FALSE(api.SendFavorites("V-1", {1}));
    // The runtime of 1 matters: with 0 hours the call would answer false without asking the queue,
    // and the count below would be 3.
    EXPECT_FALSE(api.SendRuntimes("V-1", {program(1, 1)}));
    EXPECT_FALSE(api.SendActivePrograms("V-1", {program(1, 1)}));
    EXPECT_EQ(log.count("Error RuntimeException -1 Could not send curl to server"), 4);
}

TEST_F(ReportTest, TemporaryFilesStayInThePrivateFolder)
{
    const QString random = api.WriteToTempFile(QStringLiteral("Grüße"));
    // Without a name the file gets a number from 1 to 999999999, with no leading zero.
    EXPECT_TRUE(QRegularExpression("^vorelTemp-[1-9][0-9]{0,8}\\.txt$").match(QFileInfo(random).fileName()).hasMatch())
        << qPrintable(random);
    QFile f(random);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QStringLiteral("Grüße").toUtf8());

    // A given name must not lead out of the folder, so a slash or line break becomes an
    // underscore: "../../outside.txt" turns into the plain name ".._.._outside.txt". Names that
    // mean a folder or nothing, "..", "." and "", fall back to vorelTemp.txt.
    const struct {
        QString name;
        QString stored;
    } cases[] = {
        {"../../outside.txt", ".._.._outside.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"..", "vorelTemp.txt"},
        {".", "vorelTemp.txt"},
        {"", "vorelTemp.txt"},
        {"line\nbreak.txt", "line_break.txt"},
    };
    for (const auto& c : cases) {
        const QString file = api.WriteToTempFile("x", c.name);
        EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(api.TemporaryFolder()).absoluteFilePath()) << qPrintable(c.name);
        EXPECT_EQ(QFileInfo(file).fileName(), c.stored);
    }
    // Changing a name is not an error for the caller, so no event is raised.
    EXPECT_TRUE(log.events.isEmpty());
}

} // namespace
