/*
 * Checks that a temporary data folder takes over the user folders while it lives and is gone after
 * its scope.
 */
#include "TempDataDir.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

TEST(TestSupport, TempDataDirRedirectsUserFolders)
{
    QString root;
    {
        vtest::TempDataDir dir;
        root = dir.path();
        EXPECT_TRUE(qgetenv("XDG_DATA_HOME").startsWith(root.toLocal8Bit()));
        EXPECT_TRUE(QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).isDir());
    }
    EXPECT_FALSE(QDir(root).exists());
}
