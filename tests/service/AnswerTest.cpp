// Answers of the fake service become the client's events, in order: events
// raised at once before TransferFinished, deferred ones after it.
#include "ServiceTestSupport.h"

#include <QJsonArray>
#include <QThread>

#include <memory>

using namespace vtest;
using quentafake::Fault;

namespace {

// Runs one request at a time against the fake service and hands back the events the client raised
// for it, as text.
class AnswerTest : public ServiceTest {
protected:
    // Sends action (tagged tag) and returns the events it caused.
    QStringList exchange(const QString& action, const QString& tag, const QByteArray& answer = {},
                         Fault fault = Fault::None)
    {
        fake.clearFaults();
        // An empty answer sets nothing, so an answer given for the action earlier is not replaced
        // by this call.
        if (!answer.isEmpty())
            fake.setAnswer(action, answer);
        fake.setFault(action, fault);
        // Cleared just before sending, so the list returned belongs to this request alone.
        log.events.clear();
        api.SendRequest(action, tag, {}, false);
        // Some events, such as GotNews, come after TransferFinished, and the list has to hold them
        // too.
        waitForFinished();
        return log.events;
    }
};

TEST_F(AnswerTest, EachAnswerBecomesItsEventInOrder)
{
    // The tag, not only the action, decides the event. A number in it comes back as the event's
    // first value: "edit_categories -5" gives "CategoryEdit -5 17", where 17 is from the answer.
    // The tag's word may be in capitals, as in "EDIT_PROGRAMS 8", and a checkLocalizations tag
    // with an unknown second word raises nothing beyond the finish. An answer that cannot be used
    // gives one Error ahead of TransferFinished, which still says 0 because the transfer itself
    // went well.
    const struct {
        QString action;
        QString tag;
        QByteArray answer; // empty: the fake's default
        QStringList events;
    } cases[] = {
        {"news", "news", {}, {"TransferFinished 0", "GotNews 2"}},
        {"news", "news", R"({"code":200,"data":[]})", {"TransferFinished 0", "GotNews 0"}},
        {"program_library", "program_library", {}, {"NewDatabaseContent", "TransferFinished 0"}},
        {"program_library", "program_library", R"({"code":200,"data":null})",
         {"Error QuentaAPIException -1 Data is Nil", "TransferFinished 0"}},
        {"check_program_library", "check_program_library", {}, {"TransferFinished 0", "DatabaseVersion"}},
        {"notice_list", "notice_list", {}, {"TransferFinished 0"}},
        {"add_favorites", "add_favorites", {}, {"TransferFinished 0"}},
        {"add_install_quick_pack", "add_install_quick_pack", {}, {"TransferFinished 0"}},
        {"add_run_counter", "add_run_counter", {}, {"TransferFinished 0", "SentRuntimes"}},
        {"error_feedback", "error_feedback", {}, {"TransferFinished 0", "SentLog"}},
        {"edit_categories", "edit_categories -5", {}, {"CategoryEdit -5 17", "TransferFinished 0"}},
        {"edit_programs", "EDIT_PROGRAMS 8", {}, {"ProgramEdit 8 42", "TransferFinished 0"}},
        {"checkLocalizations", "checkLocalizations category", {}, {"TranslatedCategories 3", "TransferFinished 0"}},
        {"checkLocalizations", "checkLocalizations program", {}, {"TranslatedPrograms 3", "TransferFinished 0"}},
        {"checkLocalizations", "checkLocalizations news", R"({"code":200})", {"TranslatedNews 0", "TransferFinished 0"}},
        {"checkLocalizations", "checkLocalizations other", {}, {"TransferFinished 0"}},
        {"add_search_logs", "add_search_logs", {}, {"TransferFinished 0"}},
        // Failures of the service.
        {"news", "news", R"({"code":200,"data":"text"})", {"Error RuntimeException -1 \"data\" is not an object or an array", "TransferFinished 0"}},
        {"news", "news", R"({"code":"nope"})", {"Error RuntimeException -1 \"code\" is not a whole number", "TransferFinished 0"}},
        {"news", "news", R"([1,2])", {"Error JSONException -1 The answer is not a JSON object", "TransferFinished 0"}},
        {"news", "news", R"({"code":200,"data":[{"newstext":"x","valid_from":""}]})",
         {"Error RuntimeException -1 A news item without \"valid_until\"", "TransferFinished 0"}},
        {"news", "news", R"({"code":200,"data":[{"valid_from":"soon","valid_until":""}]})",
         {"Error RuntimeException -1 \"soon\" is not a date", "TransferFinished 0"}},
    };
    for (const auto& c : cases) {
        // The default is set explicitly for cases without an answer of their own; otherwise the
        // answer of an earlier case for the same action would still stand.
        fake.setAnswer(c.action, c.answer.isEmpty() ? quentafake::QuentaFake::defaultAnswer(c.action) : c.answer);
        EXPECT_EQ(exchange(c.action, c.tag), c.events) << qPrintable(c.tag + " " + QString::fromUtf8(c.answer));
    }
}

TEST_F(AnswerTest, FaultModesOfTheServiceGiveTheirErrors)
{
    const struct {
        Fault fault;
        QString event;
    } cases[] = {
        {Fault::Code500, "Error QuentaAPIException 500 Internal failure of the service"},
        {Fault::NoCode, "Error QuentaAPIException -1 no code in this answer"},
        {Fault::WrongTypes, "Error RuntimeException -1 \"data\" is not an object or an array"},
        {Fault::Drop, "Error IOException 52 Server Error"},
    };
    // Only the dropped connection is a failure of the transfer, so only there does
    // TransferFinished carry curl's number, 52. The other faults arrive as complete answers and
    // finish with 0.
    for (const auto& c : cases)
        EXPECT_EQ(exchange("news", "news", {}, c.fault), (QStringList{c.event, "TransferFinished " +
                  QString::number(c.fault == Fault::Drop ? 52 : 0)}));

    const QStringList notJson = exchange("news", "news", {}, Fault::NotJson);
    ASSERT_EQ(notJson.size(), 2);
    // Only the start is compared, which leaves the rest of the parser's message open.
    EXPECT_TRUE(notJson[0].startsWith("Error JSONException")) << qPrintable(notJson[0]);
}

TEST_F(AnswerTest, UnreachableAndUntrustedServicesGiveAnIOException)
{
    api.HostURL = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
    api.GetNews();
    waitForFinished();
    // 7 is curl's result for a connection that could not be made. It appears twice, as the
    // exception's number and as the transfer's result.
    EXPECT_EQ(log.events, (QStringList{"Error IOException 7 Server Error", "TransferFinished 7"}));

    quentafake::QuentaFake untrusted({kSecret, "u", "p", true, 0});
    ASSERT_TRUE(untrusted.start());
    api.HostURL = untrusted.baseUrl();
    api.setExtraCaFile(untrusted.caFile());
    log.events.clear();
    api.GetNews();
    waitForFinished();
    // Although the client is given this service's CA file, the certificate is not accepted and
    // curl ends with 60. That happens before the request is sent, so the service has recorded
    // none.
    EXPECT_EQ(log.events, (QStringList{"Error IOException 60 Server Error", "TransferFinished 60"}));
    EXPECT_TRUE(untrusted.requests().isEmpty());
}

TEST_F(AnswerTest, NewsItemsCarryTheirFieldsAndOnlyTheirOwnDates)
{
    // The three items cover the forms a date can take: date and time parted by a blank or by a T,
    // a date alone, and an empty or null value for no limit.
    exchange("news", "news",
             R"({"code":200,"data":[)"
             R"({"newstext":"A","delete":true,"valid_from":"2024-01-02 03:04:05","valid_until":"2024-02-01","localeIdentifier":"de_DE"},)"
             R"({"newstext":"B","valid_from":"","valid_until":null},)"
             R"({"newstext":"C","valid_from":"2024-05-06T07:08:09","valid_until":""}]})");
    ASSERT_EQ(log.news.size(), 3);
    const vorelNews& a = log.news[0];
    EXPECT_EQ(a.NewsText, "A");
    EXPECT_TRUE(a.Deleted);
    EXPECT_EQ(a.LocaleID, "de_DE");
    EXPECT_EQ(a.BeginDate, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    // A date without a time counts from midnight at its start.
    EXPECT_EQ(a.EndDate, QDateTime(QDate(2024, 2, 1), QTime(0, 0)));
    // B comes right after an item with all its fields filled, so a value carried over from A would
    // show here.
    EXPECT_FALSE(log.news[1].BeginDate.has_value());
    EXPECT_FALSE(log.news[1].EndDate.has_value());
    EXPECT_FALSE(log.news[1].Deleted);
    EXPECT_TRUE(log.news[1].LocaleID.isEmpty());
    EXPECT_EQ(log.news[2].BeginDate, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    EXPECT_FALSE(log.news[2].EndDate.has_value());
}

TEST_F(AnswerTest, LibraryVersionNodeIsBuiltFromTheTopLevel)
{
    exchange("check_program_library", "check_program_library",
             R"({"code":200,"db_version":"13","programs":"3,5,8","categories":"","quick_pack":" 4 ,9",)"
             R"("description":"Spring","isLive":true,"data":{"ignored":1}})");
    const QJsonObject& v = log.version;
    EXPECT_EQ(v.value("DBVersion").toString(), "13");
    // The comma-separated text becomes an array of numbers. Empty text gives an empty array, not
    // one with a zero in it, and blanks around a number are dropped, so " 4 ,9" gives 4 and 9.
    EXPECT_EQ(v.value("Programs").toArray(), (QJsonArray{3, 5, 8}));
    EXPECT_EQ(v.value("Categories").toArray(), QJsonArray());
    EXPECT_EQ(v.value("QuickPack").toArray(), (QJsonArray{4, 9}));
    EXPECT_EQ(v.value("Description").toString(), "Spring");
    EXPECT_TRUE(v.value("IsLive").toBool());
    // The answer does not mention this flag, and a missing one reads as false.
    EXPECT_FALSE(v.value("IsLiveForBeta").toBool());
    // Seven keys are the whole node: the answer's code and its data object are not copied into it.
    EXPECT_EQ(v.size(), 7);
}

TEST_F(AnswerTest, AnswersBeyondTheirLimitAreRefusedWhileTheyArrive)
{
    using namespace std::chrono_literals;
    // 63 is curl's result for exceeding a size limit. The client turns it into a
    // QuentaAPIException that names the limit, where other curl failures in these tests give an
    // IOException.
    const auto refused = [](const char* size) {
        return QStringList{QStringLiteral("Error QuentaAPIException 63 Server Error: the answer is larger than %1 "
                                          "and was refused")
                               .arg(QLatin1String(size)),
                           "TransferFinished 63"};
    };
    // One byte beyond the limit, announced or trickling in: refused, and
    // nothing of it is kept or dispatched.
    fake.setOversize(kivQuentaAPI::kDefaultAnswerLimit + 1, 16 * 1024, 0ms);
    // One fault announces the length up front and the other sends the body without it, so the
    // limit has to be checked against the header as well as against the bytes counted on the way.
    for (const Fault fault : {Fault::Oversize, Fault::OversizeStream}) {
        EXPECT_EQ(exchange("news", "news", {}, fault), refused("4 MB"));
        EXPECT_TRUE(log.added.last()->outputData().isEmpty());
        // The stream comes in pieces of 16 KB, so by the time the excess is noticed at most one
        // piece beyond the limit may have been received.
        EXPECT_LE(log.added.last()->receivedBytes(), kivQuentaAPI::kDefaultAnswerLimit + 16 * 1024);
    }
    // Exactly at the limit it is taken (an empty news list padded with blanks).
    fake.setOversize(kivQuentaAPI::kDefaultAnswerLimit, 64 * 1024, 0ms);
    EXPECT_EQ(exchange("news", "news", {}, Fault::OversizeStream), (QStringList{"TransferFinished 0", "GotNews 0"}));

    // The library content may be larger, up to its own limit, which an
    // announced length passes before its body comes.
    fake.setOversize(2 * kivQuentaAPI::kDefaultAnswerLimit);
    // Twice the default limit would be refused for news, as above, but is taken for the library
    // content.
    EXPECT_EQ(exchange("program_library", "program_library", {}, Fault::Oversize),
              (QStringList{"NewDatabaseContent", "TransferFinished 0"}));
    fake.setOversize(kivQuentaAPI::kLibraryAnswerLimit + 1);
    EXPECT_EQ(exchange("program_library", "program_library", {}, Fault::Oversize), refused("256 MB"));
    // The announced length alone was enough to refuse it, so not one byte of the body was taken
    // in.
    EXPECT_EQ(log.added.last()->receivedBytes(), 0);

    // No log line holds an answer.
    for (const QVLog& e : logs)
        EXPECT_LT(e.TextValue.size(), 200) << qPrintable(e.TextValue.left(80));
}

TEST_F(AnswerTest, AnswersWithDataAreLoggedByTheirSizeAndSomeActionsLogTheirOwnLine)
{
    exchange("notice_list", "notice_list");
    const QByteArray answer = quentafake::QuentaFake::defaultAnswer("notice_list");
    // The size line is built from the default answer's own length, so the log must give the exact
    // number of bytes.
    EXPECT_TRUE(logged(QVLog::Debug).contains(QStringLiteral("Answer with data: HTTP status 200, %1 bytes")
                                                  .arg(answer.size())))
        << qPrintable(logged(QVLog::Debug).join('\n'));
    for (const QVLog& e : logs)
        EXPECT_FALSE(e.TextValue.contains("Maintenance")) << qPrintable(e.TextValue);
    exchange("add_favorites", "add_favorites");
    exchange("add_install_quick_pack", "add_install_quick_pack");
    const QStringList info = logged(QVLog::Info);
    EXPECT_TRUE(info.contains("Favorites sent"));
    EXPECT_TRUE(info.contains("QuickPack installation count sent"));
    // The two kinds of line name different sources: an action's own line comes from QuentaAPI
    // without an id, while the size line comes from curl with the action as its id.
    for (const QVLog& e : logs) {
        if (e.TextValue == "Favorites sent") {
            EXPECT_EQ(e.Device, "QuentaAPI");
            EXPECT_TRUE(e.DeviceID.isEmpty());
        }
        if (e.TextValue.startsWith("Answer with data")) {
            EXPECT_EQ(e.Device, "curl");
            EXPECT_EQ(e.DeviceID, "notice_list");
        }
    }
}

TEST_F(AnswerTest, AnErrorHandlerThatThrowsIsReportedByASecondError)
{
    int errors = 0;
    QObject::connect(&api, &CurlServerComm::Error, [&](const CurlServerTransferPtr&, const RuntimeException&) {
        // It throws for the first error only. The exception leads to a second Error, which calls
        // this handler again, and throwing once more would fail that one too.
        if (++errors == 1)
            throw QuentaAPIException("handler failed", -7);
    });
    const QStringList events = exchange("news", "news", {}, Fault::Code500);
    // The log has each error because its own handler was connected earlier and so runs before the
    // one that throws. The request still finishes, with 0.
    EXPECT_EQ(events, (QStringList{"Error QuentaAPIException 500 Internal failure of the service",
                                   "Error QuentaAPIException -7 handler failed", "TransferFinished 0"}));
}

TEST_F(AnswerTest, AnExceptionInAnImmediateEventStopsTheAnswerWithAnError)
{
    // A plain standard exception reaches the Error event as a RuntimeException with number 0 and
    // its own text. The log notes CategoryEdit first, as its handler runs ahead of this one.
    QObject::connect(&api, &kivQuentaAPI::CategoryEdit, [](qint64, qint64) { throw std::runtime_error("no"); });
    EXPECT_EQ(exchange("edit_categories", "edit_categories 1"),
              (QStringList{"CategoryEdit 1 17", "Error RuntimeException 0 no", "TransferFinished 0"}));
}

// What the client readies for a library answer on its first bytes is held
// while the content is handed on (the handler can take it) and let go once
// the answer has been dispatched or has failed, before its TransferFinished;
// an answer refused before its body readies nothing.
TEST_F(AnswerTest, WhatALibraryAnswerReadiesIsHeldUntilItIsDispatchedOrFails)
{
    using namespace std::chrono_literals;
    // A marker whose destruction writes "released" into the event list, so the moment the client
    // lets go can be placed among the other events. It refers to that list and must not outlive
    // it.
    struct Readied {
        QStringList& events;
        ~Readied() { events << "released"; }
    };
    // A weak reference watches the marker without keeping it alive. With a shared one here,
    // "released" would not come when the client drops its own.
    std::weak_ptr<void> readied;
    // The answer's length and what the request's list readers share reach the hook.
    const auto shared = std::make_shared<int>(7);
    api.SetLibraryListReaders([&](unsigned) { return kivQuentaAPI::ListReading{{}, shared}; });
    std::vector<std::pair<qint64, bool>> arrivals;
    // Called when the answer begins to arrive, with the announced length and the object that the
    // list readers shared. What it returns is held by the client; the hook keeps no ownership
    // itself.
    api.SetLibraryAnswerArriving([&](qint64 announced, const std::shared_ptr<void>& given) -> std::shared_ptr<void> {
        arrivals.emplace_back(announced, given == shared);
        log.events << "readied";
        auto token = std::make_shared<Readied>(log.events);
        readied = token;
        return token;
    });
    bool heldWhileHandedOn = false;
    // Looked at inside the handler, since by the time exchange returns the marker has gone in any
    // case.
    QObject::connect(&api, &kivQuentaAPI::NewDatabaseContent, [&] { heldWhileHandedOn = !readied.expired(); });
    const QString library = QStringLiteral("program_library");
    const auto failed = [](const QString& error) {
        return QStringList{"readied", error, "released", "TransferFinished 0"};
    };
    EXPECT_EQ(exchange(library, library, quentafake::QuentaFake::defaultAnswer(library)),
              (QStringList{"readied", "NewDatabaseContent", "released", "TransferFinished 0"}));
    EXPECT_TRUE(heldWhileHandedOn);
    ASSERT_EQ(arrivals.size(), 1u);
    // The length passed to the hook is the body's full size, known before the body has been read.
    EXPECT_EQ(arrivals[0].first, quentafake::QuentaFake::defaultAnswer(library).size());
    EXPECT_TRUE(arrivals[0].second);
    EXPECT_EQ(exchange(library, library, R"({"code":200,"data":null})"),
              failed("Error QuentaAPIException -1 Data is Nil"));
    EXPECT_EQ(exchange(library, library, quentafake::QuentaFake::defaultAnswer(library), Fault::Code500),
              failed("Error QuentaAPIException 500 Internal failure of the service"));
    // Refused on its announced length, before any of its body.
    fake.setOversize(kivQuentaAPI::kLibraryAnswerLimit + 1);
    const QStringList refused = exchange(library, library, {}, Fault::Oversize);
    // Two events, the error and the finish, leave no room for "readied" or "released": the hook
    // was not called at all.
    ASSERT_EQ(refused.size(), 2) << qPrintable(refused.join(", "));
    EXPECT_TRUE(refused[0].startsWith("Error QuentaAPIException 63")) << qPrintable(refused[0]);
    // A client that goes while the body arrives (the window closing).
    auto gone = std::make_unique<TestAPI>();
    gone->HostURL = fake.baseUrl();
    gone->setExtraCaFile(fake.caFile());
    gone->SetSharedSecretSource([] { return SecureText(kSecret); });
    // This hook does not log "readied", so the list at the end can hold "released" alone.
    gone->SetLibraryAnswerArriving([&](qint64, const std::shared_ptr<void>&) -> std::shared_ptr<void> {
        auto token = std::make_shared<Readied>(log.events);
        readied = token;
        return token;
    });
    fake.clearFaults();
    fake.setAnswer(library, quentafake::QuentaFake::defaultAnswer(library));
    // The body comes in small pieces 5 ms apart, which keeps the transfer under way while the
    // client is destroyed.
    fake.setTrickleInterval(5ms);
    fake.setFault(library, Fault::TrickleBody);
    log.events.clear();
    gone->GetProgramLibrary("Live");
    // Waiting for the marker makes sure the hook has run, and so that the client goes in the
    // middle of the body and not before it.
    ASSERT_TRUE(quentafake::waitUntil([&] { return !readied.expired(); }));
    gone.reset();
    // Destroying the client must drop the marker at once, without waiting for the rest of the
    // body.
    EXPECT_EQ(log.events, QStringList{"released"});
    EXPECT_TRUE(readied.expired());
}

} // namespace

namespace vtest {
namespace {

// The library content is parsed on a worker: its event comes on the main
// thread, before its TransferFinished, with the whole data; a broken one is
// the same JSON error as any answer's; a client that goes while it parses
// raises nothing and is not held up.
TEST_F(AnswerTest, TheLibraryContentIsParsedOffTheMainThreadAndKeepsItsOrder)
{
    quentafake::QuentaFake::LibraryContent content;
    for (int c = 1; c <= 5; ++c)
        content.categories.append({c, QStringLiteral("Category %1").arg(c)});
    // The category is 1 + p % 5 and so stays within the five defined above: program 4 goes to
    // category 5, program 5 to category 1.
    for (int p = 1; p <= 3000; ++p)
        content.programs.append({p, 1 + p % 5, QStringLiteral("Program %1").arg(p), QByteArray(300, '5')});
    const QByteArray big = quentafake::QuentaFake::libraryAnswer(content, QByteArray(32, 'k'), QByteArray(16, 'i'));
    QThread* raisedOn = nullptr;
    // Connected without a context object, the function runs directly on the thread that raises the
    // signal, so the current thread seen here is the raising one.
    QObject::connect(&api, &kivQuentaAPI::NewDatabaseContent, [&] { raisedOn = QThread::currentThread(); });
    EXPECT_EQ(exchange("program_library", "program_library", big),
              (QStringList{"NewDatabaseContent", "TransferFinished 0"}));
    EXPECT_EQ(raisedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(log.data.toObject()["program"].toArray().size(), 3000);

    // Half the text is cut off, so the parser fails. Its error has to come back from the worker
    // and still be raised ahead of TransferFinished.
    const QStringList broken = exchange("program_library", "program_library", big.left(big.size() / 2));
    ASSERT_EQ(broken.size(), 2);
    EXPECT_TRUE(broken[0].startsWith("Error JSONException")) << qPrintable(broken[0]);
    EXPECT_EQ(broken[1], "TransferFinished 0");

    // Gone after its transfer ended, while the answer is parsed.
    auto gone = std::make_unique<TestAPI>();
    gone->HostURL = fake.baseUrl();
    gone->setExtraCaFile(fake.caFile());
    gone->SetSharedSecretSource([] { return SecureText(kSecret); });
    // This client has its own list because the fixture's log is not connected to it here.
    QStringList events;
    QObject::connect(gone.get(), &CurlServerComm::TransferFinished, [&] { events << "TransferFinished"; });
    QObject::connect(gone.get(), &kivQuentaAPI::NewDatabaseContent, [&] { events << "NewDatabaseContent"; });
    // 30000 programs of 300 bytes make about 9 MB of content, ten times the first answer, so
    // parsing lasts long enough for the client to be destroyed during it.
    for (int p = 3001; p <= 30000; ++p)
        content.programs.append({p, 1 + p % 5, QStringLiteral("Program %1").arg(p), QByteArray(300, '5')});
    fake.setAnswer("program_library",
                   quentafake::QuentaFake::libraryAnswer(content, QByteArray(32, 'k'), QByteArray(16, 'i')));
    gone->GetProgramLibrary("Live");
    // The transfer must be seen running first; otherwise the wait for none below could succeed
    // before anything had begun.
    ASSERT_EQ(gone->runningTransfers(), 1);
    // This waits for the end of the transfer and not for TransferFinished, which is held back
    // until the content has been parsed. In between lies the moment to destroy the client.
    ASSERT_TRUE(quentafake::waitUntil([&] { return gone->runningTransfers() == 0; }));
    gone.reset();
    // Gives anything the worker might still deliver the chance to arrive; without it the empty
    // list would prove nothing.
    settle();
    EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();
}

} // namespace
} // namespace vtest
