/*
 * Checks a lock, keyed by name and backed by a file, that admits one holder at a time. Each test
 * makes a temporary data directory first, then builds locks and reads the status tryLock returns:
 * Acquired, HeldElsewhere when another object has the name, or Failed when the lock file or name
 * is refused. Unlocking or destroying the holder lets the next object in.
 */
#include "platform/SingleInstanceLock.h"

#include "TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using Status = SingleInstanceLock::Status;

TEST(SingleInstanceLock, OneHolderPerNameUntilItLeaves)
{
    vtest::TempDataDir temp;
    SingleInstanceLock first("kivVorel");
    SingleInstanceLock second("kivVorel");
    SingleInstanceLock otherName("kivVorel-copy");

    ASSERT_EQ(first.tryLock(), Status::Acquired) << first.errorString().toStdString();
    EXPECT_TRUE(first.isHeld());
    // Both objects live in one process, so exclusion works between objects and not just between
    // processes.
    EXPECT_EQ(second.tryLock(), Status::HeldElsewhere);
    EXPECT_FALSE(second.isHeld());
    EXPECT_EQ(otherName.tryLock(), Status::Acquired) << "different executable names do not exclude each other";

    first.unlock();
    EXPECT_FALSE(first.isHeld());
    EXPECT_EQ(second.tryLock(), Status::Acquired);
    // The roles are now swapped: the former holder gets no precedence and is refused like any
    // other.
    EXPECT_EQ(first.tryLock(), Status::HeldElsewhere);
}

TEST(SingleInstanceLock, ReleasingTheObjectFreesTheLock)
{
    vtest::TempDataDir temp;
    {
        SingleInstanceLock held("kivVorel");
        ASSERT_EQ(held.tryLock(), Status::Acquired);
    }
    SingleInstanceLock next("kivVorel");
    EXPECT_EQ(next.tryLock(), Status::Acquired);
}

TEST(SingleInstanceLock, LockFileLivesInTheRuntimeFolderWithOwnerOnlyAccess)
{
    vtest::TempDataDir temp;
    SingleInstanceLock lock("kivVorel");
    ASSERT_EQ(lock.tryLock(), Status::Acquired);
    const QFileInfo info(lock.filePath());
    EXPECT_EQ(info.absolutePath(), QDir(temp.filePath("runtime")).absolutePath());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(lock.filePath()).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions, here read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SingleInstanceLock, RefusesALinkPlantedInPlaceOfTheLockFile)
{
    vtest::TempDataDir temp;
    const QString target = temp.filePath("elsewhere");
    const QString link = QDir(temp.filePath("runtime")).filePath("kivVorel.lock");
    // The target doesn't exist, so opening through the link with creation would make it; its
    // absence at the end shows that nothing did.
    ASSERT_TRUE(QFile::link(target, link));

    SingleInstanceLock lock("kivVorel");
    EXPECT_EQ(lock.tryLock(), Status::Failed);
    EXPECT_FALSE(lock.errorString().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target)) << "the link must not be followed";
}

TEST(SingleInstanceLock, RejectsNamesThatAreNotPlainFileNames)
{
    vtest::TempDataDir temp;
    // Covers an empty name, the two directory entries and names with a slash, which would lead out
    // of the lock's folder.
    for (const char* name : {"", ".", "..", "../kivVorel", "a/b"}) {
        SingleInstanceLock lock(QString::fromLatin1(name));
        EXPECT_EQ(lock.tryLock(), Status::Failed) << name;
    }
}
