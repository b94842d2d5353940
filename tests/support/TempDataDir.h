#pragma once
// A private, throw-away data folder for a test. XDG_DATA_HOME, XDG_RUNTIME_DIR
// and TMPDIR point into it while it lives, so nothing a test does reaches the
// user's real folders.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vtest {

class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // The application data folder the program would use under this root.
    QString appDataPath() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData, m_oldRuntime, m_oldTmp;
    bool m_hadData, m_hadRuntime, m_hadTmp;
};

} // namespace vtest
