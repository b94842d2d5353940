// Libraries loaded on first use: the loader reports a missing library or
// function by name, and the program's libcrypto and libzip functions open
// their library at the first call and forward each kind of call to it.
#include "platform/LazyLibrary.h"
#include "LogCapture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zip.h>

#include <cmath>
#include <thread>

namespace {

double (*cosine)(double) = nullptr;
void (*missing)() = nullptr;

void bindCosine(LazyLibrary& library)
{
    library.Bind("cos", cosine);
}

void bindCosineAndMissing(LazyLibrary& library)
{
    library.Bind("cos", cosine);
    library.Bind("vorel_no_such_function", missing);
}

} // namespace

TEST(LazyLibrary, BindsTheFunctionsOrNamesWhatIsMissing)
{
    LazyLibrary math("libm.so.6", bindCosine);
    ASSERT_TRUE(math.Load()) << math.Error();
    EXPECT_EQ(math.Error(), "");
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    vtest::LogCapture log;
    LazyLibrary partial("libm.so.6", bindCosineAndMissing);
    EXPECT_FALSE(partial.Load());
    EXPECT_EQ(partial.Error(), "libm.so.6 has no vorel_no_such_function");

    LazyLibrary absent("libvorel-absent.so.7", bindCosine);
    EXPECT_FALSE(absent.Load());
    EXPECT_FALSE(absent.Load()); // tried once, and the answer kept
    EXPECT_NE(absent.Error().find("libvorel-absent.so.7"), std::string::npos) << absent.Error();
    EXPECT_EQ(log.count(QStringLiteral("libm.so.6 has no vorel_no_such_function"), QVLog::Failure), 1);
    EXPECT_EQ(log.count(QStringLiteral("libvorel-absent.so.7"), QVLog::Failure), 1);
}

// Run in a process of its own (below): nothing in it has used libcrypto or
// libzip before.
TEST(LazyLibraryHelper, DISABLED_LoadsOnFirstUseAndForwards)
{
    ASSERT_EQ(dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "libcrypto loaded at start";
    ASSERT_EQ(dlopen("libzip.so.4", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "libzip loaded at start";

    // The first use races from two threads: one load, both answered.
    const EVP_MD* digests[2] = {};
    unsigned char bytes[2][16] = {};
    int random[2] = {};
    std::thread other([&] {
        digests[1] = EVP_md5();
        random[1] = RAND_bytes(bytes[1], sizeof bytes[1]);
    });
    digests[0] = EVP_md5();
    random[0] = RAND_bytes(bytes[0], sizeof bytes[0]);
    other.join();
    ASSERT_NE(digests[0], nullptr); // a pointer answer
    EXPECT_EQ(digests[0], digests[1]);
    EXPECT_EQ(random[0], 1); // an int answer
    EXPECT_EQ(random[1], 1);
    EXPECT_NE(dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(dlopen("libzip.so.4", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "libzip loaded with libcrypto";

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_NE(md, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0; // an out-parameter
    ASSERT_EQ(EVP_DigestInit_ex(md, digests[0], nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(md, "abc", 3), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(md, digest, &length), 1);
    EVP_MD_CTX_free(md);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(),
              QByteArray("900150983cd24fb0d6963f7d28e17f72"));

    // The library's own error code arrives through the out-parameter, and
    // its own message for it.
    int code = -1;
    EXPECT_EQ(zip_open("/nonexistent/vorel/archive.zip", ZIP_RDONLY, &code), nullptr);
    EXPECT_EQ(code, ZIP_ER_NOENT);
    EXPECT_NE(dlopen("libzip.so.4", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    EXPECT_STREQ(zip_error_strerror(&error), "No such file");
    zip_error_fini(&error);
}

// A broken install (run below with both libraries unreadable): every call
// answers with its failure, the message functions name the load error, and
// each library's load error is logged once.
TEST(LazyLibraryBrokenHelper, DISABLED_EachCallFailsAndSaysWhy)
{
    vtest::LogCapture log;
    EXPECT_EQ(EVP_md5(), nullptr);
    EXPECT_EQ(EVP_MD_CTX_new(), nullptr);
    unsigned char bytes[4] = {};
    EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 0);

    int code = -1;
    EXPECT_EQ(zip_open("/nonexistent/vorel/archive.zip", ZIP_RDONLY, &code), nullptr);
    EXPECT_EQ(code, ZIP_ER_INTERNAL);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    EXPECT_THAT(zip_error_strerror(&error), ::testing::HasSubstr("libzip.so.4"));
    zip_error_fini(&error);

    EXPECT_EQ(log.count(QStringLiteral("libcrypto.so.3"), QVLog::Failure), 1);
    EXPECT_EQ(log.count(QStringLiteral("libzip.so.4"), QVLog::Failure), 1);
}

namespace {

// A helper test run in a process of its own, ended: it passed.
void expectHelperPassed(QProcess& child)
{
    const std::string output = child.readAll().toStdString();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The file the loader finds for a library name.
QString libraryFile(const char* name)
{
    void* library = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(map->l_name)).canonicalFilePath();
}

} // namespace

TEST(LazyLibrary, LibcryptoAndLibzipLoadOnFirstUse)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=LazyLibraryHelper.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    expectHelperPassed(child);
}

TEST(LazyLibrary, ABrokenInstallFailsEachCallAndSaysWhy)
{
    const QString crypto = libraryFile("libcrypto.so.3");
    const QString zip = libraryFile("libzip.so.4");
    ASSERT_FALSE(crypto.isEmpty());
    ASSERT_FALSE(zip.isEmpty());
    // The libraries are made unreadable for the helper alone, by an empty
    // file mounted over each in a mount namespace of its own.
    const QString script = QStringLiteral("mount --bind /dev/null \"$1\" && mount --bind /dev/null \"$2\" || exit 77\n"
                                          "exec \"$3\" --gtest_also_run_disabled_tests "
                                          "--gtest_filter=LazyLibraryBrokenHelper.*");
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh", crypto,
                                            zip, QCoreApplication::applicationFilePath()});
    if (!child.waitForStarted())
        GTEST_SKIP() << "unshare is not available";
    ASSERT_TRUE(child.waitForFinished(60000));
    if (child.exitCode() == 77 || (child.exitCode() != 0 && child.peek(64).startsWith("unshare")))
        GTEST_SKIP() << "no mount namespace here: " << child.readAll().toStdString();
    expectHelperPassed(child);
}
