// The staging folders beside the installed tree and their removal at the
// next start: only folders that carry this program's marker for this tree.
#include "InstallTestSupport.h"
#include "LogCapture.h"
#include "updater/InstallStaging.h"

#include <QProcess>
#include <QSet>

#include <sys/stat.h>

namespace {

using vtest::FakeInstall;

TEST(InstallLeftovers, AStagingFolderIsMadeBesideTheTreeWithItsMarker)
{
    FakeInstall install;
    const QString staging = Vude::MakeStagingFolder(install.root());
    EXPECT_EQ(QFileInfo(staging).absolutePath(), install.parent());
    EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(".kivVorel-update-"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(staging).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(Vude::IsStagingFolderOf(staging, install.root()));
    EXPECT_FALSE(Vude::IsStagingFolderOf(staging, install.base.filePath("other/kivVorel")));
}

// Leftovers of both kinds (the unused new tree before the swap, the old tree
// after it, a removal cut short) go and are logged; folders that only look
// like them stay.
TEST(InstallLeftovers, TheNextStartRemovesMarkedFoldersOnly)
{
    vtest::LogCapture log;
    FakeInstall install;
    const QString parent = install.parent();
    install.stageNewTree();            // before the swap
    const QString swapped = Vude::MakeStagingFolder(install.root());
    ASSERT_EQ(QProcess::execute("cp", {"-a", install.root(), swapped + "/kivVorel-1.3.2"}), 0); // after it
    QFile::setPermissions(swapped + "/kivVorel-1.3.2/share", QFile::ReadOwner | QFile::ExeOwner);
    const QString cutShort = Vude::MakeStagingFolder(install.root()); // only the marker is left

    // Look-alikes: no marker; a marker of another tree; a marker that is a
    // link to a real one; a link to a staging folder; a marked folder of
    // another name.
    const QString noMarker = parent + "/.kivVorel-update-nomark";
    vtest::writeFile(noMarker + "/keep.txt", "keep");
    const QString otherTree = parent + "/.kivVorel-update-other";
    vtest::writeFile(otherTree + "/" + Vude::kStagingMarker, Vude::StagingMarkerText(install.base.filePath("x/kivVorel")));
    const QString linkedMarker = parent + "/.kivVorel-update-linked";
    QDir().mkpath(linkedMarker);
    ASSERT_TRUE(QFile::link(cutShort + "/" + Vude::kStagingMarker, linkedMarker + "/" + Vude::kStagingMarker));
    const QString outside = install.base.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    vtest::writeFile(outside + "/" + Vude::kStagingMarker, Vude::StagingMarkerText(install.root()));
    vtest::writeFile(outside + "/precious.txt", "precious");
    ASSERT_TRUE(QFile::link(outside, parent + "/.kivVorel-update-link"));
    // A marked folder under a name the program never gives one is not
    // looked into.
    const QString otherName = parent + "/.kivVorel-other";
    vtest::writeFile(otherName + "/" + Vude::kStagingMarker, Vude::StagingMarkerText(install.root()));

    const QStringList removed = Vude::RemoveInstallLeftovers(install.root());
    EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()), (QSet<QString>{install.staging, swapped, cutShort}));
    EXPECT_EQ(install.parentEntries(), (QStringList{".kivVorel-other", ".kivVorel-update-link", ".kivVorel-update-linked",
                                                    ".kivVorel-update-nomark", ".kivVorel-update-other", "kivVorel"}));
    EXPECT_EQ(vtest::readFile(outside + "/precious.txt"), "precious");
    EXPECT_EQ(vtest::readFile(noMarker + "/keep.txt"), "keep");
    EXPECT_EQ(FakeInstall::wholeTreeVersion(install.root()), "1.3.1");
    EXPECT_EQ(log.count("Removed the leftover of an interrupted update", QVLog::Info), 3);
}

} // namespace
