// The atomic swap of two trees, in process and through vorelRestarter's
// command line as the installation script runs it.
#include "InstallTestSupport.h"
#include "restarter/TreeExchange.h"

#include <QProcess>

namespace {

using vtest::FakeInstall;

// How one run of the tool ended. status is the exit code, or -1 after a crash; a process's own
// codes run from 0 to 255, so the two cannot be confused.
struct ExchangeRun {
    int status = -1;
    QString error;
};

// Runs the built restarter as a separate process and waits up to ten seconds for it. The wait is
// checked with EXPECT because ASSERT returns no value and would not compile in a function that
// must return one.
ExchangeRun runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(VOREL_RESTARTER, arguments);
    EXPECT_TRUE(process.waitForFinished(10000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(TreeExchange, SwapsTwoWholeTreesAndSwapsBack)
{
    FakeInstall install;
    const QString newTree = install.stageNewTree();
    const ExchangeRun run = runTool({"--exchange", newTree, install.root()});
    ASSERT_EQ(run.status, TreeExchange::Exchanged) << qPrintable(run.error);
    // The paths stay and the trees change places, so newTree now names the old version.
    // wholeTreeVersion gives an empty string for a mixed tree, so each match also shows that
    // program and resources moved together.
    EXPECT_EQ(FakeInstall::wholeTreeVersion(install.root()), "1.3.2");
    EXPECT_EQ(FakeInstall::wholeTreeVersion(newTree), "1.3.1");
    // Exchange returns its error text; a null string means success.
    EXPECT_EQ(TreeExchange::Exchange(newTree, install.root()), QString());
    EXPECT_EQ(FakeInstall::wholeTreeVersion(install.root()), "1.3.1");
    EXPECT_EQ(FakeInstall::wholeTreeVersion(newTree), "1.3.2");
}

// Nothing changes when one side is missing, not a folder, or a link to one
// (the link would be moved, not the tree).
TEST(TreeExchange, RefusesAnythingButTwoRealFoldersAndChangesNothing)
{
    FakeInstall install;
    const QString newTree = install.stageNewTree();
    const QString file = install.base.filePath("plain-file");
    vtest::writeFile(file, "x");
    const QString link = install.base.filePath("link-to-tree");
    ASSERT_TRUE(QFile::link(newTree, link));
    struct Case {
        QString first, second, reason;
    };
    // reason is matched as a part of the error text. The last case has the good tree first, so a
    // bad second side is covered too.
    const QList<Case> cases{{install.base.filePath("missing"), install.root(), "No such file"},
                            {file, install.root(), "not a folder"},
                            {link, install.root(), "not a folder"},
                            {newTree, "", "two folders"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.first));
        EXPECT_TRUE(TreeExchange::Exchange(c.first, c.second).contains(c.reason));
        EXPECT_EQ(FakeInstall::wholeTreeVersion(install.root()), "1.3.1");
        EXPECT_EQ(FakeInstall::wholeTreeVersion(newTree), "1.3.2");
    }
    const ExchangeRun refused = runTool({"--exchange", file, install.root()});
    EXPECT_EQ(refused.status, TreeExchange::Failed);
    EXPECT_TRUE(refused.error.contains("not a folder")) << qPrintable(refused.error);
    // One path without its partner is reported as wrong usage, not as a failed exchange.
    EXPECT_EQ(runTool({"--exchange", newTree}).status, TreeExchange::Usage);
    EXPECT_EQ(FakeInstall::wholeTreeVersion(install.root()), "1.3.1");
}

} // namespace
