// libcurl loaded on first use: the forwarding definitions reach the library
// with each kind of option value, and its answers come back unchanged.
#include "platform/CurlLibrary.h"
#include "platform/CurlMulti.h"
#include "platform/SystemProxy.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QProcess>
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

namespace {
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}
} // namespace

TEST(CurlLibrary, LoadsOnFirstUseAndForwardsEveryKindOfOptionValue)
{
    ASSERT_TRUE(CurlLibrary::Load()) << CurlLibrary::LoadError().toStdString();
    EXPECT_TRUE(CurlLibrary::LoadError().isEmpty());
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->version, nullptr);

    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_VERBOSE, 0L), CURLE_OK);                         // long
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_URL, "https://127.0.0.1:9/"), CURLE_OK);          // text
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard), CURLE_OK);              // callback
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(1) << 40), CURLE_OK); // off_t
    // A value out of the option's range is refused by libcurl itself, so it
    // arrived as the number it is.
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_SSLVERSION, 4242L), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(curl_easy_setopt(easy.get(), CURLoption(9999), 1L), CURLE_UNKNOWN_OPTION);

    long code = -1;
    EXPECT_EQ(curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(curl_easy_strerror(CURLE_UNKNOWN_OPTION), "An unknown option was passed in to libcurl");

    curl_slist* lines = curl_slist_append(nullptr, "A: 1");
    lines = curl_slist_append(lines, "B: 2");
    ASSERT_NE(lines, nullptr);
    EXPECT_STREQ(lines->next->data, "B: 2");
    curl_slist_free_all(lines);

    CURLM* multi = curl_multi_init();
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 3L), CURLM_OK);
    EXPECT_EQ(curl_multi_add_handle(multi, easy.get()), CURLM_OK);
    EXPECT_EQ(curl_multi_remove_handle(multi, easy.get()), CURLM_OK);
    int left = -1;
    EXPECT_EQ(curl_multi_info_read(multi, &left), nullptr);
    EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
}

// A program may end at any moment after it has started loading libcurl in
// the background (a second copy that finds the first running ends at once):
// it must end cleanly all the same. The helper below is such a program's
// run; the test runs it in processes of its own, many times, since the end
// races the load. The load waits for the event loop, so that the window being
// built meanwhile is not held up: libcurl is not mapped before.
namespace {
int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}
} // namespace

TEST(CurlLibraryHelper, DISABLED_StartsTheLoadAndEnds)
{
    const int threads = threadCount();
    CurlMulti multi;
    // Neither loading (a thread more) nor loaded.
    ASSERT_EQ(threadCount(), threads) << "the load started while the object was made";
    ASSERT_EQ(dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "loaded while the object was made";
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(CurlLibrary, AProgramThatEndsWhileTheLibraryLoadsEndsCleanly)
{
    const QString self = QCoreApplication::applicationFilePath();
    for (int run = 0; run < 40; ++run) {
        QProcess child;
        child.start(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=CurlLibraryHelper.*"});
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "run " << run << ": " << child.readAll().toStdString();
        ASSERT_EQ(child.exitCode(), 0) << "run " << run << ": " << child.readAll().toStdString();
    }
}

TEST(SystemProxy, TheLookupModuleIsFoundBesideTheProgram)
{
    EXPECT_EQ(SystemProxy::ModuleError(), QString());
}
