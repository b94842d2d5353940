// The service client's answers: any body under every tag the client sends
// (the download's and the update check's are not JSON answers). A bad answer
// is an Error event, never a crash; deferred events are run each time.
#include "FuzzSupport.h"

#include "service/kivQuentaAPI.h"

#include <QCoreApplication>

namespace {

class Client : public kivQuentaAPI {
public:
    using kivQuentaAPI::ProcessAnswer;
    // Nothing here goes to the network.
    bool addCurl(const std::shared_ptr<CurlEasy>&) override { return false; }
};

const char* const kTags[] = {"news",
                             "program_library",
                             "check_program_library",
                             "check_firmware True",
                             "check_firmware False",
                             "edit_categories 12",
                             "edit_programs 7",
                             "checkLocalizations category",
                             "checkLocalizations program",
                             "checkLocalizations news",
                             "add_favorites",
                             "add_run_counter",
                             "add_program_name",
                             "add_install_quick_pack",
                             "error_feedback"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Client client;
    static int events = 0;
    static const bool connected = [] {
        const auto count = [] { ++events; };
        QObject::connect(&client, &kivQuentaAPI::Error, count);
        QObject::connect(&client, &kivQuentaAPI::ExceptionOccurred, count);
        QObject::connect(&client, &kivQuentaAPI::GotNews, count);
        QObject::connect(&client, &kivQuentaAPI::FirmwareCheck, count);
        QObject::connect(&client, &kivQuentaAPI::DatabaseVersion, count);
        return true;
    }();
    (void)connected;

    fuzz::Input in(data, size);
    const QString tag = QString::fromLatin1(kTags[in.byte() % std::size(kTags)]);
    const QByteArray body = in.rest();
    auto transfer = std::make_shared<CurlServerTransfer>(tag);
    client.ProcessAnswer(transfer, tag, body);
    QCoreApplication::processEvents();
    return 0;
}
