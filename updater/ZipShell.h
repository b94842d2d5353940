#pragma once
// The updater's archive shell: unpacks and packs zip archives with libzip on
// a worker thread of its own and reports the end of a run on the main thread.
//
// Unpacking keeps every entry inside the target folder: absolute names,
// ".." steps, links that point out of the folder, entries below a link and
// special files (devices, pipes, sockets) are refused and end the run with an
// error. Files keep their executable bits; setuid, setgid and sticky bits are
// dropped. The number of entries and the unpacked size are capped.
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class OwnedThreads;

namespace Vude {

class ZipShell : public QObject {
    Q_OBJECT
public:
    enum class Operation : qint64 { Idle = 0, Compressing = 1, Decompressing = 2 };

    // Exit status of a run; 0 is success.
    enum Status : int {
        Ok = 0,
        DamagedArchive = 1,  // the archive cannot be opened or read
        UnsafeEntry = 2,     // an entry would land outside the folder, or is a special file
        WriteFailed = 3,     // the folder or a file cannot be written
        LimitExceeded = 4,   // too many entries or too many bytes
        Cancelled = 5,       // Close() ended the run
    };

    struct Limits {
        qint64 MaxEntries = 100000;
        qint64 MaxTotalBytes = qint64(4) << 30;
    };

    explicit ZipShell(QObject* parent = nullptr);
    ~ZipShell() override;

    // Synchronous mode (the default) runs inside the call and raises no
    // completion event; asynchronous mode runs on the worker thread.
    enum class Mode { Synchronous, Asynchronous };
    Mode ExecuteMode = Mode::Synchronous;
    Limits Limit;

    // Unpacks archive into folder ("" means the archive's own folder).
    void Decompress(const QString& archive, const QString& folder);
    // Packs a file or folder into an archive: target "" means
    // "<source>.zip" beside source, a folder means "<name>.zip" inside it,
    // anything else is the archive itself.
    void Compress(const QString& source, const QString& target);
    // The name of the archive's first entry without a trailing "/"; "" when
    // it cannot be read.
    static QString ContentsOf(const QString& archive);

    Operation CurrentOperation() const { return mCurrentOperation; }
    bool IsRunning() const { return mRunning; }
    // Exit status of the latest run.
    int ExitCode() const { return mExitCode; }
    // Ends a running asynchronous run; no event follows for it.
    void Close();

    QString ResultFolderItem;
    QString ZipFile;

    // The work itself, for callers that already run on a thread of their own.
    static int Extract(const QString& archive, const QString& folder, const Limits& limits,
                       const std::atomic<bool>* cancel = nullptr, QString* problem = nullptr);
    static int Pack(const QString& source, const QString& archive, QString* problem = nullptr);

signals:
    void CompressCompleted(const QString& archive);
    void DecompressCompleted(const QString& archive, const QString& folder);
    void Error();

private:
    struct Run;
    void start(Operation operation, std::function<int(const std::atomic<bool>&, QString&)> work);
    void DoCompleted(int status, const QString& problem);

    Operation mCurrentOperation = Operation::Idle;
    bool mRunning = false;
    int mExitCode = 0;
    std::shared_ptr<Run> mRun;
    OwnedThreads* mThreads;
};

} // namespace Vude
