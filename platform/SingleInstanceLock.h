#pragma once
// Per-user single-instance lock: an exclusive flock() on a file in the user's
// runtime folder ($XDG_RUNTIME_DIR). The kernel drops the lock when the
// holding process ends for any reason, so a crashed run never locks out the
// next one. Two locks with the same name exclude each other, also within one
// process; locks with different names do not.
#include <QString>

class SingleInstanceLock {
public:
    enum class Status {
        Acquired,      // this object holds the lock now
        HeldElsewhere, // another holder has it
        Failed,        // the lock file could not be used (see errorString())
    };

    // name: the lock's name, a plain file name without '/'. directory: where
    // the lock file lives; empty means the user's runtime folder.
    explicit SingleInstanceLock(const QString& name, const QString& directory = QString());
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Tries to take the lock without waiting.
    Status tryLock();
    // Leaves the lock; the object stays usable and may take it again.
    void unlock();
    bool isHeld() const { return mFd >= 0; }

    QString name() const { return mName; }
    QString filePath() const { return mPath; }
    QString errorString() const { return mError; }

    // The per-user runtime folder (created 0700 by Qt when missing).
    static QString defaultDirectory();

private:
    QString mName;
    QString mPath;
    QString mError;
    int mFd = -1;
};
