#include "TempDataDir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace vtest {

namespace {
void setOrUnset(const char* name, bool had, const QByteArray& value)
{
    if (had)
        qputenv(name, value);
    else
        qunsetenv(name);
}
} // namespace

TempDataDir::TempDataDir()
    : m_oldData(qgetenv("XDG_DATA_HOME")), m_oldRuntime(qgetenv("XDG_RUNTIME_DIR")),
      m_oldTmp(qgetenv("TMPDIR")), m_hadData(qEnvironmentVariableIsSet("XDG_DATA_HOME")),
      m_hadRuntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")),
      m_hadTmp(qEnvironmentVariableIsSet("TMPDIR"))
{
    EXPECT_TRUE(m_dir.isValid());
    QDir root(m_dir.path());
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
    setOrUnset("XDG_DATA_HOME", m_hadData, m_oldData);
    setOrUnset("XDG_RUNTIME_DIR", m_hadRuntime, m_oldRuntime);
    setOrUnset("TMPDIR", m_hadTmp, m_oldTmp);
}

QString TempDataDir::appDataPath() const
{
    return QDir(m_dir.path()).filePath("data/com.morv/kivVorel");
}

} // namespace vtest
