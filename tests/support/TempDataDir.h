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

    QString path() const { return mDir.path(); }
    QString filePath(const QString& name) const { return mDir.filePath(name); }
    // The application data folder the program would use under this root.
    QString appDataPath() const;

private:
    QTemporaryDir mDir;
    QByteArray mOldData, mOldRuntime, mOldTmp;
    bool mHadData, mHadRuntime, mHadTmp;
};

} // namespace vtest
