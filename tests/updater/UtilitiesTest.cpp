// Version rules, digests, file-system helpers, credentials in URLs, the
// hand-over of an installation and the updater's texts.
#include "appbase/AppUpdater.h"
#include "TempDataDir.h"
#include "updater/Vude.h"
#include "updater/VudeLocale.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

TEST(VersionText, FormsAndTheRunningVersion)
{
    EXPECT_EQ(Vude::AppVersionString(), "1.3.1 (255)");
    EXPECT_DOUBLE_EQ(Vude::VersionToDouble(Vude::AppVersionString()), 1003001.4255);
    EXPECT_EQ(Vude::VersionStringFor(1, 3, 0, 3, 0), "1.3");
    EXPECT_EQ(Vude::VersionStringFor(1, 3, 1, 3, 0), "1.3.1");
    EXPECT_EQ(Vude::VersionStringFor(1, 3, 1, 2, 0), "1.3.1b0");
    EXPECT_EQ(Vude::VersionStringFor(2, 0, 5, 0, 17), "2.0.5d17");
}

TEST(VersionText, NumbersOrderVersions)
{
    const struct {
        const char* text;
        double value;
    } values[] = {
        {"", 0},           {"1", 1000000.4},    {"1.3", 1003000.4},    {"1.3.0", 1003000.4},
        {"1.3.1", 1003001.4}, {"1.3.1 (0)", 1003001.4}, {"1.3.1b2", 1003001.2002}, {"1.3.1B2", 1003001.2002},
        {"1.2.3.4", 1002003.4}, {"not a version\n1.2", 1002000.4},
    };
    for (const auto& v : values)
        EXPECT_DOUBLE_EQ(Vude::VersionToDouble(v.text), v.value) << v.text;

    const char* ascending[] = {"1.3.1d2", "1.3.1a2", "1.3.1b2", "1.3.1b9", "1.3.1b12", "1.3.1", "1.3.1 (1)"};
    for (size_t i = 1; i < std::size(ascending); ++i)
        EXPECT_LT(Vude::VersionToDouble(ascending[i - 1]), Vude::VersionToDouble(ascending[i])) << ascending[i];

    for (const char* bad : {"v1.3", "1.3.1 b2", "1.3.1(255)", "1.3.1 255", " 1.3", "1.3 "}) {
        try {
            Vude::VersionToDouble(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const Vude::VudeException& e) {
            EXPECT_EQ(e.message(), QString("Version is not properly formatted: ") + bad);
            EXPECT_EQ(e.Stack(), QStringList{"Vude.VersionToDouble"});
            EXPECT_EQ(e.errorNumber(), 0);
        }
    }
}

TEST(HashOfFile, DigestsInPiecesAndGivesNothingForMissingFiles)
{
    vtest::TempDataDir temp;
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile f(temp.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    EXPECT_EQ(Vude::HashOfFile(write("empty", "")), "D41D8CD98F00B204E9800998ECF8427E");
    // Exactly one piece, and a piece and a bit.
    EXPECT_EQ(Vude::HashOfFile(write("one", QByteArray(1000000, 'a'))), "7707D6AE4E027C70EEA2A935C2296F21");
    EXPECT_EQ(Vude::HashOfFile(write("more", QByteArray(1000001, 'a'))),
              QString(QCryptographicHash::hash(QByteArray(1000001, 'a'), QCryptographicHash::Md5).toHex().toUpper()));
    EXPECT_EQ(Vude::HashOfFile(temp.filePath("missing")), "");
    EXPECT_EQ(Vude::HashOfFile(temp.path()), "");
    EXPECT_EQ(Vude::HashOfFile(""), "");
}

TEST(StripURLCredentials, RemovesTheFirstWordCredentialsOnly)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://user_1:pass2@host/path", "https://host/path"},
        {"user:pass@host/path", "host/path"},
        {"https://user:@host/", "https://host/"},
        {"https://user@host/", "https://user@host/"},
        {"https://user:pa-ss@host/", "https://user:pa-ss@host/"},
        {"https://a:b@c:d@host/", "https://c:d@host/"},
        {"https://host/", "https://host/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vude::StripURLCredentials(c.in), c.out) << c.in;
}

class FileTree : public ::testing::Test {
protected:
    QString make(const QString& relative, bool folder = false)
    {
        const QString path = temp.filePath(relative);
        QDir().mkpath(folder ? path : QFileInfo(path).absolutePath());
        if (!folder) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        return path;
    }
    static void readOnly(const QString& path) { QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner); }
    ~FileTree() override
    {
        for (const QString& p : restore)
            QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    vtest::TempDataDir temp;
    QStringList restore;
};

TEST_F(FileTree, DeleteRecursiveLeavesReadOnlyPartsAndNeverFollowsLinks)
{
    const QString outside = make("outside", true);
    const QString kept = make("outside/kept.txt");
    make("tree/a/file.txt");
    make("tree/b.txt");
    const QString locked = make("tree/locked", true);
    make("tree/locked/inner.txt");
    ASSERT_EQ(::symlink(outside.toUtf8().constData(), temp.filePath("tree/link").toUtf8().constData()), 0);
    readOnly(locked);
    restore << locked;

    Vude::DeleteRecursive(temp.filePath("tree"));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo(temp.filePath("tree/link")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("tree/a")));
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("tree/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(temp.filePath("tree/locked/inner.txt")));
    EXPECT_TRUE(QFileInfo::exists(temp.filePath("tree")));

    // A read-only item is left alone; a plain folder goes whole.
    Vude::DeleteRecursive(locked);
    EXPECT_TRUE(QFileInfo::exists(locked));
    make("plain/x/y.txt");
    Vude::DeleteRecursive(temp.filePath("plain"));
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("plain")));
    Vude::DeleteRecursive(temp.filePath("missing"));
}

TEST_F(FileTree, IsWriteableRecursiveLooksEverywhereButIntoReadOnlyFolders)
{
    EXPECT_TRUE(Vude::IsWriteableRecursive(make("empty", true)));
    EXPECT_FALSE(Vude::IsWriteableRecursive(""));
    EXPECT_FALSE(Vude::IsWriteableRecursive(temp.filePath("missing")));

    const QString deep = make("deep/one/two/three.txt");
    EXPECT_TRUE(Vude::IsWriteableRecursive(temp.filePath("deep")));
    readOnly(deep);
    EXPECT_FALSE(Vude::IsWriteableRecursive(temp.filePath("deep")));

    const QString locked = make("locked", true);
    readOnly(locked);
    restore << locked;
    EXPECT_FALSE(Vude::IsWriteableRecursive(locked));
}

// Entries that go while the tree is walked (a temporary file of the running
// program, say) do not make the tree read-only.
TEST_F(FileTree, EntriesRemovedDuringTheWalkDoNotCount)
{
    make("busy", true);
    QStringList files;
    for (int i = 0; i < 3000; ++i)
        files << make(QStringLiteral("busy/f%1").arg(i));
    std::atomic<bool> done{false};
    std::thread remover([&] {
        for (const QString& f : std::as_const(files))
            ::unlink(QFile::encodeName(f).constData());
        done = true;
    });
    int walks = 0, readOnlyAnswers = 0;
    while (!done || walks == 0) {
        ++walks;
        readOnlyAnswers += !Vude::IsWriteableRecursive(temp.filePath("busy"));
    }
    remover.join();
    EXPECT_EQ(readOnlyAnswers, 0) << walks << " walks";
}

TEST_F(FileTree, TheInstalledTreeIsTheFolderAboveBinWithItsResources)
{
    make("install/share/kivVorel", true);
    const QString exe = make("install/bin/kivVorel");
    EXPECT_EQ(Vude::InstallRootOf(exe), QDir(temp.filePath("install")).absolutePath());
    EXPECT_THROW(Vude::InstallRootOf(make("loose/bin/kivVorel")), Vude::VudeException);
    EXPECT_THROW(Vude::InstallRootOf(make("other/kivVorel")), Vude::VudeException);
    // The test program itself runs from the build tree, laid out the same way.
    EXPECT_TRUE(QFileInfo(Vude::TrueExecutableFile() + "/share/kivVorel").isDir());
}

TEST(TemporaryFolder, IsNewPrivateAndEmpty)
{
    vtest::TempDataDir temp;
    const QString a = Vude::GetTemporaryFolder();
    const QString b = Vude::GetTemporaryFolder();
    EXPECT_NE(a, b);
    EXPECT_TRUE(QDir(a).isEmpty());
    EXPECT_EQ(QFileInfo(a).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    Vude::DeleteRecursive(a);
    Vude::DeleteRecursive(b);
    EXPECT_FALSE(QFileInfo::exists(a));
}

class CountingInstallation : public AppPendingInstallation {
public:
    int* cancels;
    explicit CountingInstallation(int* c) : cancels(c) {}
    void RunScript() override {}
    void Cancel() override { ++*cancels; }
};

TEST(PendingInstallation, StartAndCancel)
{
    std::shared_ptr<AppPendingInstallation> holder;
    Vude::SetInstallationHolder(&holder);
    int cancels = 0;
    Vude::StartUpdate(std::make_shared<CountingInstallation>(&cancels));
    EXPECT_TRUE(holder);
    Vude::CancelUpdate();
    Vude::CancelUpdate();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(holder);
    Vude::SetInstallationHolder(nullptr);
}

TEST(VudeLocale, EveryEnglishDefaultIsExact)
{
    const struct {
        QString (*text)(const QString&);
        const char* key;
        const char16_t* english;
    } texts[] = {
#include "ExpectedVudeTexts.inc"
    };
    ASSERT_EQ(std::size(texts), 44u);
    for (const auto& t : texts) {
        EXPECT_EQ(t.text(""), QString::fromUtf16(t.english)) << t.key;
        EXPECT_EQ(t.text("xx_YY"), QString::fromUtf16(t.english)) << t.key;
    }
    EXPECT_EQ(VudeLocale::kMainNotice("").replace("<<AppName>>", VudeLocale::kThisApplication("")),
              "A new version of this application is available!");
    EXPECT_EQ(Vude::VudeException::kErrorMissingUpdateURL(""), "The update URL is missing.");
}

} // namespace
