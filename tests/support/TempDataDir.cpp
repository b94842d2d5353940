/*
 * Redirects three environment variables into a fresh folder and puts them back on destruction,
 * before the mDir member removes that folder. The environment belongs to the whole process, so
 * overlapping instances must end in reverse order.
 */
#include "TempDataDir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace vtest {

namespace {
// qgetenv() returns an empty value for unset and empty variables alike, so the flag tells them
// apart.
void setOrUnset(const char* name, bool had, const QByteArray& value)
{
    if (had)
        qputenv(name, value);
    else
        qunsetenv(name);
}
} // namespace

// mDir is declared first, so its folder is made under the old TMPDIR.
TempDataDir::TempDataDir()
    : mOldData(qgetenv("XDG_DATA_HOME")), mOldRuntime(qgetenv("XDG_RUNTIME_DIR")),
      mOldTmp(qgetenv("TMPDIR")), mHadData(qEnvironmentVariableIsSet("XDG_DATA_HOME")),
      mHadRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")),
      mHadTmp(qEnvironmentVariableIsSet("TMPDIR"))
{
    EXPECT_TRUE(mDir.isValid());
    QDir root(mDir.path());
    root.mkpath("data");
    root.mkpath("runtime");
    root.mkpath("tmp");
    QFile::setPermissions(root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.filePath("runtime").toLocal8Bit());
    qputenv("TMPDIR", root.filePath("tmp").toLocal8Bit());
}

TempDataDir::~TempDataDir()
{
    setOrUnset("XDG_DATA_HOME", mHadData, mOldData);
    setOrUnset("XDG_RUNTIME_DIR", mHadRuntime, mOldRuntime);
    setOrUnset("TMPDIR", mHadTmp, mOldTmp);
}

QString TempDataDir::appDataPath() const
{
    return QDir(mDir.path()).filePath("data/com.morv/kivVorel");
}

} // namespace vtest
