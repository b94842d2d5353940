// News for the user's language, the runtime reset on the simulated device,
// and a log file uploaded as a report, without a window, against the fake.
#include "ServiceEventsFixture.h"

#include "library/CSVParser.h"
#include "tools/quenta-fake/FakeFiles.h"
#include "tools/vorel-sim/VorelSimulator.h"
#include "device/protocol/kivVorel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Runs the client, the event handler and the log parser inherited from ServiceRoad against the
// fake service, and compares what the fake received with what the handler kept. A request goes out
// asynchronously, so a test waits with received() for it to reach the fake before reading results.
// Where nothing may be sent, settle() stands in for that wait.
class Reports : public vtest::ServiceRoad {};

} // namespace

TEST_F(Reports, NewsForTheUsersLanguage)
{
    // Six items cover the filter: one without a locale, expected for all users, one marked
    // deleted, one with two locales in a comma list, and three with a single locale written in
    // different ways.
    fake.setAnswer("news", R"({"code":200,"message":"success","data":[)"
                           R"({"newstext":"all","delete":false,"valid_from":"","valid_until":"","localeIdentifier":""},)"
                           R"({"newstext":"de","delete":false,"valid_from":"","valid_until":"","localeIdentifier":"DE"},)"
                           R"({"newstext":"en us","delete":false,"valid_from":"","valid_until":"","localeIdentifier":"en_US"},)"
                           R"({"newstext":"fr gone","delete":true,"valid_from":"","valid_until":"","localeIdentifier":"fr"},)"
                           R"({"newstext":"zh he","delete":false,"valid_from":"","valid_until":"","localeIdentifier":"zh_CN,he_IL"},)"
                           R"({"newstext":"fr","delete":false,"valid_from":"","valid_until":"","localeIdentifier":"fr_FR"}]})");
    struct Case {
        const char* locale;
        QStringList shown;
    };
    // Matching has to bridge spellings: de_DE finds "DE", en-US finds "en_US", a bare fr finds
    // "fr_FR", and zh-Hans-CN finds "zh_CN" despite the script in the middle. The user with fr
    // must not see "fr gone", whose locale fits exactly but which is deleted.
    const Case cases[] = {{"de_DE", {"all", "de"}},          {"en-US", {"all", "en us"}}, {"fr", {"all", "fr"}},
                          {"he_IL", {"all", "zh he"}},       {"zh-Hans-CN", {"all", "zh he"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        AppProperties::SetUserLocale(QString::fromLatin1(c.locale));
        // Drops the previous locale's request, which would otherwise satisfy received("news")
        // before this round's answer has come.
        fake.clearRequests();
        api.GetNews();
        ASSERT_TRUE(received("news"));
        EXPECT_EQ(news, c.shown);
    }
    // An empty list empties the ticker.
    emit api.GotNews({});
    EXPECT_TRUE(news.isEmpty());
}

TEST_F(Reports, SentRuntimesResetTheCountersOfThatDeviceOnly)
{
    VorelSimulator sim;
    QString error;
    ASSERT_TRUE(sim.start(&error)) << error.toStdString();
    sim.setSerialNumber("VS-4711");
    // The slot is filled before the device connects; its runtime is set later, once the device has
    // been identified.
    VorelSimulator::Slot slot;
    slot.name = "Nap";
    slot.empty = false;
    slot.dwell = 40;
    sim.setSlot(5, slot);

    // Before a device is identified only the log line.
    api.RaiseSentRuntimes();
    EXPECT_TRUE(logs.contains("Program runtimes sent", QVLog::Info));

    // Without a window nobody reads the slots on connection: what is sent
    // below is the test's alone.
    kivVorel* device = &this->device;
    bool identified = false;
    // The signal is overloaded, so the bool version has to be picked explicitly. The lambda writes
    // to a local by reference, which is why the device must be stopped before the test returns.
    QObject::connect(device, qOverload<bool>(&kivVorel::isVorel), [&](bool ok) { identified = ok; });
    device->Start();
    device->SetDevice({sim.portPath(), sim.portPath()}, true);
    // Both conditions matter: the reset compares the serial of the sent report with that of the
    // connected device, so the serial must have been read first.
    ASSERT_TRUE(vtest::waitUntil([&] { return identified && device->SerialNumber() == "VS-4711"; }));
    slot.runtime = 12;
    sim.setSlot(5, slot);

    // The name, the 40 and the closing 5 repeat what the simulator holds, so the program stands
    // for that same slot.
    const auto program = std::make_shared<VorelProgram>("Nap", "", 40, VorelProgram::FrequencyList{}, false, false, 1,
                                                        20000.0, 5);
    program->SetRuntimeInHours(12);

    // Runtimes of another device: the counters stay.
    bool cleared = false;
    QObject::connect(device, &kivVorel::ClearedProgramRuntimes, [&] { cleared = true; });
    // VS-0001 is not the connected VS-4711: the report is still sent, but the simulated slot has
    // to keep its 12 hours.
    api.SendRuntimes("VS-0001", {program});
    ASSERT_TRUE(received("add_run_counter"));
    EXPECT_FALSE(cleared);
    EXPECT_EQ(sim.slot(5).runtime, 12);

    api.SendRuntimes("VS-4711", {program});
    // The count is 2 because the request for VS-0001 is still in the fake's list.
    ASSERT_TRUE(received("add_run_counter", 2));
    // The counter is cleared through the device's own task after the report is answered, so the
    // signal is awaited before the simulator's slot is read.
    ASSERT_TRUE(vtest::waitUntil([&] { return cleared; }));
    EXPECT_EQ(sim.slot(5).runtime, 0);
    // The simulator and the captured flags are locals, while the device belongs to the fixture and
    // outlives them. Its task must have ended before they are destroyed.
    device->Stop();
    ASSERT_TRUE(vtest::waitUntil([&] { return !device->TaskRunning(); }));
}

TEST_F(Reports, LogFileIsUploadedAsFiveFieldRows)
{
    fake.checkReports();
    const QString path = temp.filePath("run.log");
    {
        // The inner scope closes the file, so its content is flushed to disk before the report
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Four records follow the header, but three rows are expected: the one with four fields is
        // dropped. The others cover quoted and bare fields, line breaks inside quotes, and an
        // empty DeviceID.
        file.write("\"Date\"\t\"Event\"\tDevice\tDeviceID\tLevel\n"
                   "\"2024-03-05 07:08:09.100\"\t\"Connected\"\tkiv vorel\t/dev/pts/3\tInfo\n"
                   "\"2024-03-05 07:08:10.200\"\t\"two\r\nlines\nhere\"\tcurl\tnews\tFailure\n"
                   "only\tfour\tfields\there\n"
                   "\"2024-03-05 07:08:11.300\"\t\"last\"\tApp\t\tDebug\n");
    }
    // The stored serial is what the request's userid_sequence header is checked against below.
    AppProperties::Prefs().SetValue("Serial", QStringLiteral("VS-4711"));
    // Made off the main thread: the call returns before anything is sent.
    events->SendReportWithLog(path, OrderedJson::object({{"serial", "VS-4711"},
                                                         {"FileName", "run.log"},
                                                         {"JSONName", "run (VS-4711).JSON"},
                                                         {"data", OrderedJson::object()},
                                                         {"title", "Bug Report"},
                                                         {"description", "It hangs"},
                                                         {"email", "me@example.org"}}));
    EXPECT_EQ(api.runningTransfers(), 0);
    EXPECT_EQ(parser.fieldseparator, "\t");
    EXPECT_TRUE(parser.treatFirstLineAsHeaders);
    ASSERT_TRUE(received("error_feedback"));

    const auto request = fake.requests("error_feedback")[0];
    EXPECT_TRUE(request.problems.isEmpty()) << request.problems.join('\n').toStdString();
    QStringList problems;
    const quentafake::LogReport report = quentafake::decodeLogReport(request.body, problems);
    const QJsonObject sent = QJsonDocument::fromJson(report.json).object();
    const QJsonArray rows = sent["data"].toArray();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toObject(), (QJsonObject{{"Date", "2024-03-05 07:08:09.100"}, {"Event", "Connected"},
                                                 {"Device", "kiv vorel"}, {"DeviceID", "/dev/pts/3"}, {"Level", "Info"}}));
    // The row's members in the report's column order.
    EXPECT_TRUE(report.json.contains(R"({"Date":"2024-03-05 07:08:09.100","Event":"Connected","Device":"kiv vorel",)"));
    // A line break inside a field becomes a single bar, whether it was CR LF or a lone LF;
    // counting CR and LF apart would give "two||lines|here".
    EXPECT_EQ(rows[1].toObject()["Event"], "two|lines|here");
    EXPECT_EQ(rows[2].toObject()["DeviceID"], "");
    EXPECT_EQ(request.header("userid_sequence"), "VS-4711");
    // The road keeps the report; the client took the user's texts out.
    EXPECT_EQ(events->LastLogReport().keys(), (QStringList{"serial", "FileName", "JSONName", "data"}));
    // The caller passed an empty object as data; the handler has put the three parsed rows in its
    // place.
    EXPECT_EQ(events->LastLogReport().value("data").size(), 3);
}

TEST_F(Reports, ParseErrorsResumeLoggingAndAreLoggedInEnglish)
{
    AppProperties::SetUserLocale("de_DE");
    // Logging is stopped first, so that finding it running afterwards proves the error handler
    // resumed it.
    LogWindow::StopLogging();
    // The numbers are the line, 7, and then the field, 2; the log text names them in the opposite
    // order.
    events->CSVParser1_csvError(&parser, 7, 2, "An error occured reading field 2 of line 7");
    EXPECT_FALSE(LogWindow::Stopped());
    EXPECT_TRUE(logs.contains("CSV Parse Error An error occured reading field 2 of line 7 in field 2 at line 7.",
                              QVLog::Failure));

    // A file that cannot be opened throws at once: logging resumes, nothing
    // is sent, the report of the last send stays.
    EXPECT_THROW(events->SendReportWithLog(temp.filePath("missing.log"), OrderedJson::object()), IOException);
    EXPECT_FALSE(LogWindow::Stopped());
    // Gives a wrongly started upload time to reach the fake before its absence is checked.
    settle();
    EXPECT_TRUE(fake.requests("error_feedback").isEmpty());
    // No report was sent in this test, so the one that stays is still Null.
    EXPECT_EQ(events->LastLogReport().kind(), OrderedJson::Kind::Null);
}
