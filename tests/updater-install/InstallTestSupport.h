#pragma once
// Installed trees for the installation tests: <base>/opt/kivVorel with the
// stub program of the fake service's archives in bin/, its resources in
// share/kivVorel and the built vorelRestarter in libexec/kivVorel (the
// including test defines VOREL_RESTARTER), and new trees unpacked beside it by the real archive shell
// into a staging folder the program's own way.
#include "tools/quenta-fake/FakeFiles.h"
#include "updater/InstallStaging.h"
#include "updater/ZipShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vtest {

inline void writeFile(const QString& path, const QByteArray& content, QFile::Permissions perms = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    f.write(content);
    f.close();
    if (perms)
        f.setPermissions(perms);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

struct FakeInstall {
    QTemporaryDir base;
    QString parent() const { return base.filePath("opt"); }
    QString root() const { return base.filePath("opt/kivVorel"); }
    QString record() const { return base.filePath("record.txt"); }
    QString lock() const { return base.filePath("kivVorel.lock"); }

    // where: a template for the base folder ("" the test's temporary folder).
    explicit FakeInstall(const QString& where = QString()) : base(where.isEmpty() ? QDir::tempPath() + "/install-XXXXXX" : where)
    {
        writeFile(root() + "/bin/kivVorel", quentafake::update::stubProgram("1.3.1"), kExecutable);
        writeFile(root() + "/share/kivVorel/strings/en_US.txt", "kivVorel 1.3.1\n");
        QDir().mkpath(root() + "/libexec/kivVorel");
        EXPECT_TRUE(QFile::copy(VOREL_RESTARTER, restarter()));
    }
    QString restarter() const { return root() + "/libexec/kivVorel/vorelRestarter"; }
    // The staging folder of the last stageNewTree().
    QString staging;
    QString stagingName() const { return QFileInfo(staging).fileName(); }

    // The new version's tree unpacked into a fresh staging folder beside the
    // installed one; its path.
    QString stageNewTree(const QString& version = "1.3.2", bool failing = false)
    {
        const QString archive = base.filePath("new.zip");
        writeFile(archive, quentafake::update::archive(quentafake::update::ArchiveKind::Valid, version));
        staging = Vude::MakeStagingFolder(root());
        EXPECT_EQ(Vude::ZipShell::Extract(archive, staging, {}), 0);
        QFile::remove(archive);
        const QString tree = staging + "/kivVorel-" + version;
        if (failing)
            writeFile(tree + "/bin/kivVorel", quentafake::update::stubProgram(version, true), kExecutable);
        return tree;
    }
    QStringList records() const
    {
        return QString::fromUtf8(readFile(record())).split('\n', Qt::SkipEmptyParts);
    }
    QString installedStrings() const { return QString::fromUtf8(readFile(root() + "/share/kivVorel/strings/en_US.txt")); }
    // The version of a whole tree at path: its program and its resources of
    // one version; "" when the tree is missing, partial or mixed.
    static QString wholeTreeVersion(const QString& path)
    {
        const QString strings = QString::fromUtf8(readFile(path + "/share/kivVorel/strings/en_US.txt"));
        const QFileInfo program(path + "/bin/kivVorel");
        if (!strings.startsWith("kivVorel ") || !program.isExecutable())
            return QString();
        const QString version = strings.mid(9).trimmed();
        return readFile(program.filePath()) == quentafake::update::stubProgram(version) ? version : QString();
    }
    QStringList parentEntries() const
    {
        return QDir(parent()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace vtest
