// Failed service requests without a window: one dialog, Retry by tag,
// Continue Offline, the advice line; the transfer log lines.
#include "ServiceEventsFixture.h"

#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "service/CurlServerTransfer.h"
#include "service/QuentaAPIException.h"
#include "core/VorelProgram.h"

#include <QApplication>

using quentafake::Fault;

namespace {

// Makes requests fail, either through faults set in the fake or by emitting the client's Error
// signal, and checks what the event handler does with them: ask, hold, retry, or just log. The
// questions are answered by a test answerer that counts them and keeps their texts. Offline mode
// carries over from one failure to the next within a test, so a case that needs a question must
// start online.
class ServiceErrors : public vtest::ServiceRoad {
protected:
    void SetUp() override
    {
        // The base prepares the fixture first; the answer set below then applies to the tests that
        // follow.
        ServiceRoad::SetUp();
        // Version checks find the library current: they lead to nothing more.
        fake.setAnswer("check_program_library", quentafake::QuentaFake::libraryVersionAnswer(0, "", {}));
    }
    // Every question is answered with `answer`; its texts are kept.
    void answerWith(const QString& answer, std::function<void()> first = {})
    {
        // The answer and the callback are captured by value because the answerer stays installed
        // after this call returns. The count is not reset here, so a second answerWith in the same
        // test goes on counting.
        VorelMessage::SetTestAnswerer([this, answer, first](VorelMessageDialog& q) {
            ++questions;
            lastQuestion = q.Message();
            lastTitle = q.Title();
            // Runs while the question is still open, so it can turn the event loop and let further
            // requests fail under the same dialog. The count has already risen by then.
            if (first)
                first();
            return answer;
        });
    }
    // Sends a runtimes report, the one of the three requests in the shared-dialog test that is not
    // repeated on Retry.
    void sendRuntimes()
    {
        auto p = std::make_shared<VorelProgram>("Nap", "", 40, VorelProgram::FrequencyList{}, false, false, 1, 20000.0, 3);
        p->SetDatabaseIndex(3);
        p->SetRuntimeInHours(5);
        api.SendRuntimes("SN-1", {p});
    }
    int questions = 0;
    QString lastQuestion, lastTitle;
};

} // namespace

TEST_F(ServiceErrors, FailuresWhileTheDialogIsOpenShareItAndRetryByTag)
{
    fake.setFault("", Fault::Code500);
    QStringList heldTags;
    answerWith("Retry", [&] {
        // The other two fail while the question is open.
        EXPECT_TRUE(vtest::waitUntil([&] { return events->HeldTransfers().size() == 3; }));
        EXPECT_EQ(openDialogs(), 1);
        for (const auto& t : events->HeldTransfers())
            heldTags << t->tag().toString();
        // The service recovers before the answer is given, so the retries succeed and ask nothing
        // more. Clearing the requests leaves just the retries to be compared below.
        fake.clearFaults();
        fake.clearRequests();
    });
    api.GetNews();
    api.CheckProgramLibrary("Beta");
    sendRuntimes();
    // Two requests are enough: of the three held transfers the runtimes report is not sent again.
    // The count alone would not do, as it rises while the question is still open.
    ASSERT_TRUE(vtest::waitUntil([&] { return questions == 1 && fake.requests().size() >= 2; }));
    // Leaves time for an unwanted third request or second question to show up.
    settle();

    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(events->HeldTransfers().isEmpty());
    EXPECT_EQ(heldTags.size(), 3);
    // Retried last failed first, the runtimes report dropped, the version
    // check on "Live".
    QStringList retried;
    for (const auto& r : fake.requests())
        retried << r.action;
    QStringList expected;
    // The order in which the three fail is not fixed, so the expectation is built from the held
    // tags. If they were held as news, check_program_library, add_run_counter, the retries must be
    // check_program_library, then news.
    for (auto it = heldTags.crbegin(); it != heldTags.crend(); ++it)
        if (*it != "add_run_counter")
            expected << *it;
    EXPECT_EQ(retried, expected);
    EXPECT_EQ(fake.requests("check_program_library").value(0).header("kind"), "Live");
    EXPECT_EQ(lastTitle, "Exception");
    EXPECT_FALSE(events->OfflineMode());
}

TEST_F(ServiceErrors, ContinueOfflineLogsLaterFailuresUnlessTheUserAsked)
{
    // The fault stays set for the whole test, so all three news requests fail the same way.
    fake.setFault("news", Fault::Code500);
    answerWith("Continue Offline");
    api.GetNews();
    ASSERT_TRUE(received("news"));
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(events->OfflineMode());
    EXPECT_TRUE(events->HeldTransfers().isEmpty());

    // Offline: two log lines, no dialog, nothing held.
    logs.clear();
    // The first answer switched to offline mode, and this request differs from the first in
    // nothing else.
    api.GetNews();
    ASSERT_TRUE(received("news", 2));
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(events->HeldTransfers().isEmpty());
    // The error's message, then what was received: its status and size,
    // not the body.
    EXPECT_EQ(logs.count("Internal failure of the service", QVLog::Failure), 1);
    // The size is taken from the fake's own answer to this fault, so the check holds if that text
    // is changed.
    EXPECT_EQ(logs.count(QStringLiteral("Received: HTTP status 200, %1 bytes")
                             .arg(quentafake::QuentaFake::faultAnswer(Fault::Code500, "news").size()),
                         QVLog::Failure),
              1);

    // A request the user started is reported even offline; a question
    // closed without an answer keeps the transfer for the next one.
    inform = true;
    answerWith("");
    api.GetNews();
    ASSERT_TRUE(received("news", 3));
    // The first question of the test is still counted, so this is the second in all.
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(events->HeldTransfers().size(), 1);
    EXPECT_TRUE(events->OfflineMode());
}

TEST_F(ServiceErrors, MessageNamesTheExceptionAndAdvisesByItsType)
{
    struct Case {
        const char* name;
        std::function<void()> fault;
        QString firstLine;
        QString advice;
    };
    // The first line is compared by its beginning only, so the table can leave out wording that
    // follows. The 404 stands in the body of the answer; it reaches the user as the exception's
    // error code, with no advice.
    const Case cases[] = {
        {"no answer", [&] { fake.setFault("news", Fault::Drop); }, "An exception of type IOException with errorcode 52",
         "Make sure your computer is connected to the internet and no firewall is blocking the app’s communication."},
        {"not JSON", [&] { fake.setFault("news", Fault::NotJson); }, "An exception of type JSONException",
         "The server response could not be decoded. This might be just a temporary hiccup. If the error persists, "
         "please send a log to our IT team."},
        {"404", [&] { fake.setAnswer("news", R"({"code":404,"message":"No such <b>news</b>"})"); },
         "An exception of type QuentaAPIException with errorcode 404 has occured at QuentaAPI.", ""},
    };
    answerWith("Continue Offline");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case was answered with Continue Offline; without this reset the next
        // failure would be logged and lastQuestion would still hold the old text.
        events->SetOfflineMode(false);
        fake.clearFaults();
        c.fault();
        fake.clearRequests();
        api.GetNews();
        ASSERT_TRUE(received("news"));
        const QStringList lines = lastQuestion.split('\n');
        // The message has a fixed layout: exception, blank line, tag of the request, error text,
        // advice. Missing advice still leaves an empty fifth line, which split keeps, so the count
        // is 5 in the 404 case too.
        ASSERT_EQ(lines.size(), 5) << lastQuestion.toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.firstLine)) << lines[0].toStdString();
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], "news");
        EXPECT_EQ(lines[4], c.advice);
    }
    // The loop ended with the 404 case, so this is its error text: the markup sent by the service
    // appears as plain characters.
    EXPECT_EQ(lastQuestion.split('\n')[3], "No such <b>news</b>");
}

TEST_F(ServiceErrors, AnswersBeyondTheirLimitShareOneDialogAndNothingOfThemIsLogged)
{
    // 8 MiB each: one trickling in without a length, one announced.
    fake.setFault("news", Fault::OversizeStream);
    fake.setFault("notice_list", Fault::Oversize);
    int held = 0;
    // The answer waits until both transfers are held. Given earlier, it would switch to offline
    // mode and the second failure would just be logged, never sharing the dialog.
    answerWith("Continue Offline", [&] {
        EXPECT_TRUE(vtest::waitUntil([&] { return events->HeldTransfers().size() == 2; }));
        held = int(events->HeldTransfers().size());
        EXPECT_EQ(openDialogs(), 1);
    });
    api.GetNews();
    api.GetNoticeList();
    // The question count rises before the dialog is answered, so the test also waits for the
    // client to have no transfer left.
    ASSERT_TRUE(vtest::waitUntil([&] { return questions == 1 && api.runningTransfers() == 0; }));
    settle();

    EXPECT_EQ(questions, 1);
    EXPECT_EQ(held, 2);
    EXPECT_TRUE(events->OfflineMode());
    const QStringList lines = lastQuestion.split('\n');
    ASSERT_EQ(lines.size(), 5) << lastQuestion.toStdString();
    EXPECT_EQ(lines[0], "An exception of type QuentaAPIException with errorcode 63 has occured at QuentaAPI.");
    EXPECT_EQ(lines[3], "Server Error: the answer is larger than 4 MB and was refused");
    EXPECT_EQ(lines[4], "");
    // Checks the length of all entries rather than their wording: a logged answer, or a sizeable
    // piece of one, would exceed 200 characters.
    for (const QVLog& e : logs.entries())
        EXPECT_LT(e.TextValue.size(), 200) << qPrintable(e.TextValue.left(80));
}

TEST_F(ServiceErrors, RetryTable)
{
    struct Case {
        QString tag;
        QString action; // what goes out again; empty: dropped
    };
    // The first five tags are requests that can be made afresh from the tag; the last four must
    // send nothing. The firmware tag also carries its target path after a space.
    const Case cases[] = {{"check_program_library", "check_program_library"},
                          {"news", "news"},
                          {"notice_list", "notice_list"},
                          {"program_library", "program_library"},
                          {"add_install_quick_pack", "add_install_quick_pack"},
                          {"add_favorites", ""},
                          {"error_feedback", ""},
                          {"firmware_download /tmp/x.bin", ""},
                          {"UpdateCheck", ""}};
    answerWith("Retry");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        fake.clearRequests();
        // This transfer is never sent itself. The error is emitted by hand, so whatever the fake
        // receives comes from the retry.
        auto transfer = std::make_shared<CurlServerTransfer>(c.tag);
        emit api.Error(transfer, QuentaAPIException("Internal", 500));
        // A dropped tag gives no request to wait for, so all rows settle for the same time and the
        // list is compared afterwards.
        settle();
        EXPECT_TRUE(events->HeldTransfers().isEmpty());
        QStringList sent;
        for (const auto& r : fake.requests())
            sent << r.action;
        // Comparing whole lists also catches a request sent twice or an additional one of another
        // kind.
        EXPECT_EQ(sent, c.action.isEmpty() ? QStringList() : QStringList{c.action});
    }
}

// The feedback report stores "Unknown" when no device was read yet: a
// retried count is then made for no device, as with no serial at all.
TEST_F(ServiceErrors, ARetriedQuickPackCountNamesNoDeviceCalledUnknown)
{
    answerWith("Retry");
    for (const QString serial : {"VOREL-0042", "Unknown", ""}) {
        SCOPED_TRACE(serial.toStdString());
        // The retry has no serial in its tag, so the one stored here decides what the header
        // carries.
        AppProperties::Prefs().SetValue("Serial", serial);
        fake.clearRequests();
        emit api.Error(std::make_shared<CurlServerTransfer>(QStringLiteral("add_install_quick_pack")),
                          QuentaAPIException("Internal", 500));
        settle();
        const auto sent = fake.requests("add_install_quick_pack");
        ASSERT_EQ(sent.size(), 1);
        // VOREL-0042 goes out unchanged, while "Unknown" must lead to the same empty header as a
        // missing serial.
        EXPECT_EQ(sent[0].header("userid_sequence"), serial == "Unknown" ? QByteArray() : serial.toUtf8());
    }
}

TEST_F(ServiceErrors, TransferEventsAreLoggedAndTheDownloadMovesItsWindow)
{
    // The tag's first word tells a download from the other requests; the file path follows it.
    auto download = std::make_shared<CurlServerTransfer>(QStringLiteral("firmware_download /tmp/vorel-2.1.bin"));
    auto news = std::make_shared<CurlServerTransfer>(QStringLiteral("news"));
    auto upload = std::make_shared<CurlServerTransfer>(QStringLiteral("error_feedback"));

    // Progress of an ordinary request opens no window, even at 30 percent.
    EXPECT_FALSE(events->QuentaAPI_CurlProgress(&api, news, 0, 0, 0, 0, 30));
    EXPECT_EQ(host.findChildren<VorelProgress*>().size(), 0);
    // 40 of 100 bytes are received, and the last argument is the percentage that appears in the
    // log. The progress window is created here, as a child of the bare host widget.
    EXPECT_FALSE(events->QuentaAPI_CurlProgress(&api, download, 100, 40, 0, 0, 40));
    const auto progress = host.findChildren<VorelProgress*>();
    ASSERT_EQ(progress.size(), 1);
    EXPECT_TRUE(progress[0]->isVisible());
    EXPECT_EQ(progress[0]->Message(), "Downloading");
    EXPECT_EQ(progress[0]->Title(), "Firmware Installation");
    EXPECT_TRUE(logs.contains("Curl progress: 40", QVLog::Debug));

    // A failure closes the progress window (which may be deleted by now).
    const QPointer<VorelProgress> shown = progress[0];
    // The error below raises a question; with an answer ready the test does not stop at it.
    answerWith("Continue Offline");
    emit api.Error(download, IOException("Server Error", 7));
    QCoreApplication::processEvents();
    // The guarded pointer turns null if the window is deleted, so both a hidden and a deleted
    // window pass.
    EXPECT_FALSE(shown && shown->isVisible());

    events->QuentaAPI_AddedTransfer(&api, news);
    events->QuentaAPI_TransferFinished(&api, news, 0, 0);
    EXPECT_TRUE(logs.contains("added to send queue", QVLog::Debug));
    EXPECT_TRUE(logs.contains("finished with result 0", QVLog::Debug));

    // Headers come masked from the client and are logged as they came;
    // raw protocol data only as its size.
    logs.clear();
    events->QuentaAPI_CurlDebug(&api, upload, "Header sent", "Email: *****");
    events->QuentaAPI_CurlDebug(&api, upload, "Protocol data out", "error_log: ZIP-(abc)");
    events->QuentaAPI_CurlDebug(&api, upload, "Text", "");
    // Three calls leave two entries, because the empty text is not logged.
    ASSERT_EQ(logs.entries().size(), 2u);
    EXPECT_EQ(logs.entries()[0].TextValue, "Email: *****");
    // "error_log: ZIP-(abc)" is 20 characters long; its size is logged and its content is not.
    EXPECT_EQ(logs.entries()[1].TextValue, "20 bytes");
    EXPECT_FALSE(logs.contains("ZIP-"));

    // The client's own failures: one log line.
    events->QuentaAPI_ExceptionOccurred(&api, RuntimeException("No ID 'R0AV' at end of File", -2),
                                        "kivQuentaAPI.ExtendFirmware");
    EXPECT_TRUE(logs.contains("Exception of type RuntimeException (-2) :No ID 'R0AV' at end of File", QVLog::Failure));
}

// The close holds for the last transfers and quits at their end: a failure
// then asks nothing and keeps nothing for a retry.
TEST_F(ServiceErrors, WhileTheCloseWaitsForTransfersFailuresAreOnlyLogged)
{
    closingWaits = true;
    // An answerer is installed although none should be needed: a question asked by mistake would
    // be counted, and its Retry would send the request again.
    answerWith("Retry");
    fake.setFault("news", Fault::Code500);
    api.GetNews();
    ASSERT_TRUE(received("news"));
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(events->HeldTransfers().isEmpty());
    // The failure is logged as in offline mode, yet the mode itself must not change.
    EXPECT_FALSE(events->OfflineMode());
    EXPECT_EQ(logs.count("Internal failure of the service", QVLog::Failure), 1);
}
