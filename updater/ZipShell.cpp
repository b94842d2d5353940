/*
 * Unpacks zip archives into a folder tree and packs trees back into archives with libzip.
 * Decompress and Compress settle the paths, remember them in the public members and hand Extract
 * or Pack to start(), which calls it in place or on a worker thread. A background run keeps its
 * cancel flag, status and message in a shared Run object; on the main thread DoCompleted turns
 * them into a signal, but only while that Run is still the current one. Extract works in two
 * phases: it checks the complete entry list first, then writes folders, files and links in that
 * order through directory descriptors.
 */
#include "updater/ZipShell.h"

#include "core/LogWindow.h"
#include "core/QVLog.h"
#include "core/OwnedThreads.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vude {

// State of one background run, held by shared_ptr from both the shell and the thread's callbacks,
// so it outlives a Close() or a newer run. Only cancel is touched by both threads while the work
// goes on and so is atomic; status and problem are written by the worker and read after it has
// finished.
struct ZipShell::Run {
    std::atomic<bool> cancel{false};
    int status = Ok;
    QString problem;
};

namespace {

// Sole owner of a file descriptor, with -1 meaning none. It can be moved but not copied, since two
// owners would close the same number twice and might hit a descriptor opened in between.
class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        // Without this test a self-assignment would close the descriptor and then keep -1.
        if (this != &other) {
            reset();
            mFd = other.mFd;
            other.mFd = -1;
        }
        return *this;
    }
    int get() const { return mFd; }
    void reset()
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

private:
    int mFd;
};

// Closes the archive on every return path of its user. zip_discard drops the handle without
// writing, which suits the read-only uses here; Pack needs zip_close and therefore manages its
// handle by hand.
struct Archive {
    zip_t* handle = nullptr;
    ~Archive()
    {
        if (handle)
            zip_discard(handle);
    }
};

enum class Kind { Folder, File, Link };

// One archive entry as found by the checking phase of Extract; the writing phase works from these
// records and goes back to the archive only for file contents, through index.
struct Entry {
    zip_uint64_t index = 0;
    QList<QByteArray> parts; // path steps below the target folder
    Kind kind = Kind::File;
    // Permission bits, or 0 when the archive records none. With 0 a file ends up as 0644;
    // otherwise owner read and write are added, so 0555 becomes 0755.
    mode_t mode = 0;
    // Filled for links only.
    QByteArray linkTarget;
};

// Joins the first count steps with "/", so a caller can name a parent as well: steps a, b, c with
// count 2 give "a/b".
QByteArray joined(const QList<QByteArray>& parts, qsizetype count)
{
    QByteArray path;
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            path += '/';
        path += parts[i];
    }
    return path;
}

// The steps of an entry name; false for an absolute name or a ".." step.
bool splitName(const QByteArray& name, QList<QByteArray>& parts)
{
    if (name.isEmpty() || name.startsWith('/'))
        return false;
    for (const QByteArray& part : name.split('/')) {
        // Empty and "." steps are dropped, so "a//./b/" becomes the steps a and b. Different
        // spellings of one path thus compare equal when Extract looks for entries below a link.
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return false;
        parts << part;
    }
    // A name such as "./" leaves no steps and also gives false; Extract tells that case apart
    // itself.
    return !parts.isEmpty();
}

// Whether a link at parts pointing to target stays inside the folder.
bool linkStaysInside(const QList<QByteArray>& parts, const QByteArray& target)
{
    // A target with a NUL byte is refused because symlinkat would stop at that byte and create a
    // different link from the one checked here.
    if (target.isEmpty() || target.startsWith('/') || target.contains('\0'))
        return false;
    // Depth counts the folders between the target folder and the link. For a/b/link it starts at
    // 2: "../../x" goes 1, 0, 1 and passes, while "../../../x" reaches -1 and fails. The test sits
    // at each step because a later name would raise the count again and hide the excursion.
    qsizetype depth = parts.size() - 1;
    for (const QByteArray& step : target.split('/')) {
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..") {
            if (--depth < 0)
                return false;
        } else {
            ++depth;
        }
    }
    return true;
}

QString zipText(zip_t* archive)
{
    return QString::fromUtf8(zip_strerror(archive));
}

// Opens (making when missing) the folder of the given steps below root,
// never following a link.
int openFolder(int root, const QList<QByteArray>& parts, qsizetype count, Fd& out, QString& problem)
{
    // A duplicate of root, so that the walk can close each level as it moves on without closing
    // the caller's descriptor. With count 0 this duplicate is the result.
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i < count; ++i) {
        // EEXIST is normal: an earlier entry or an earlier run may have made the folder. Whether
        // the existing object really is a folder is settled by the openat below.
        if (::mkdirat(current.get(), parts[i].constData(), 0755) != 0 && errno != EEXIST) {
            problem = QStringLiteral("Cannot make folder ") + QString::fromUtf8(joined(parts, i + 1));
            return ZipShell::WriteFailed;
        }
        // Each step is a single name resolved against the descriptor of the level above, so
        // O_NOFOLLOW covers every level; on a whole path it would guard the last step only.
        Fd next(::openat(current.get(), parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            problem = QStringLiteral("Not a folder: ") + QString::fromUtf8(joined(parts, i + 1));
            return errno == ELOOP || errno == ENOTDIR ? ZipShell::UnsafeEntry : ZipShell::WriteFailed;
        }
        // The assignment closes the level above, so a deep path holds no more than two descriptors
        // of the walk at a time.
        current = std::move(next);
    }
    out = std::move(current);
    return ZipShell::Ok;
}

} // namespace

ZipShell::ZipShell(QObject* parent) : QObject(parent), mThreads(new OwnedThreads(this)) {}

// Deleting the threads here, not leaving them to QObject's clean-up of children, ends them while
// mRun and the other members still exist.
ZipShell::~ZipShell()
{
    // The worker threads end with the shell: a run in progress stops at its
    // next entry and reports nothing.
    if (mRun)
        mRun->cancel = true;
    delete mThreads;
}

// Returns a Status and puts a message in problemOut if one is given; a cancelled run leaves no
// message. Refusals from the checking phase come before the target folder is touched. Once writing
// has begun, a failure or cancellation leaves the files written so far in place, and removing them
// is up to the caller.
int ZipShell::Extract(const QString& archivePath, const QString& folder, const Limits& limits,
                      const std::atomic<bool>* cancel, QString* problemOut)
{
    QString scratch;
    QString& problem = problemOut ? *problemOut : scratch;
    const auto cancelled = [cancel] { return cancel && cancel->load(); };

    Archive archive;
    int code = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks on the archive and fail the open
    // when they do not hold.
    archive.handle = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive.handle) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        problem = QStringLiteral("Cannot open the archive: ") + QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return DamagedArchive;
    }
    const zip_int64_t count = zip_get_num_entries(archive.handle, 0);
    if (count < 0) {
        problem = zipText(archive.handle);
        return DamagedArchive;
    }
    if (count > limits.MaxEntries) {
        problem = QStringLiteral("The archive holds %1 entries").arg(count);
        return LimitExceeded;
    }

    // Every entry is judged before anything is written.
    QList<Entry> entries;
    // Paths of all link entries, in the joined form, for the check after the loop.
    QSet<QByteArray> links;
    qint64 declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        entry.index = zip_uint64_t(i);
        // Raw bytes, without libzip's character conversion, so the name that is checked is byte
        // for byte the name later used on disk.
        const char* raw = zip_get_name(archive.handle, entry.index, ZIP_FL_ENC_RAW);
        if (!raw) {
            problem = zipText(archive.handle);
            return DamagedArchive;
        }
        const QByteArray name(raw);
        if (!splitName(name, entry.parts)) {
            // An entry for the target folder itself carries nothing to unpack and is skipped;
            // other names without usable steps are refused.
            if (name == "./" || name == ".")
                continue;
            problem = QStringLiteral("Entry outside the folder: ") + QString::fromUtf8(name);
            return UnsafeEntry;
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        mode_t type = 0;
        // Unix writers keep st_mode in the upper 16 bits of the attributes. 0x81ED0000 shifted
        // gives 0100755: a regular file with mode 0755. For other systems type and mode stay 0,
        // and the name alone decides between folder and file.
        if (zip_file_get_external_attributes(archive.handle, entry.index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            entry.mode = mode_t(attributes >> 16) & 07777;
            type = mode_t(attributes >> 16) & S_IFMT;
        }
        // A name ending in "/" is a folder whatever its recorded type (some
        // writers record folders as plain files).
        if (type == S_IFDIR || ((type == 0 || type == S_IFREG) && name.endsWith('/'))) {
            entry.kind = Kind::Folder;
        } else if (type == S_IFLNK) {
            entry.kind = Kind::Link;
        } else if (type == S_IFREG || type == 0) {
            entry.kind = Kind::File;
        } else {
            problem = QStringLiteral("Special file in the archive: ") + QString::fromUtf8(name);
            return UnsafeEntry;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.handle, entry.index, 0, &stat) != 0) {
            problem = zipText(archive.handle);
            return DamagedArchive;
        }
        // The sum of the declared sizes refuses an oversized archive before anything is written.
        // An entry may lack a size, so the writing loop counts the real bytes as well.
        if (stat.valid & ZIP_STAT_SIZE)
            declared += qint64(stat.size);
        if (declared > limits.MaxTotalBytes) {
            problem = QStringLiteral("The archive unpacks to more than %1 bytes").arg(limits.MaxTotalBytes);
            return LimitExceeded;
        }
        if (entry.kind == Kind::Link) {
            if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > 4096) {
                problem = QStringLiteral("Link entry too long: ") + QString::fromUtf8(name);
                return UnsafeEntry;
            }
            zip_file_t* file = zip_fopen_index(archive.handle, entry.index, 0);
            if (!file) {
                problem = zipText(archive.handle);
                return DamagedArchive;
            }
            // One read of up to 4096 bytes takes in the longest target admitted above.
            char buffer[4097];
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer - 1);
            zip_fclose(file);
            if (n < 0) {
                problem = QStringLiteral("Cannot read the link ") + QString::fromUtf8(name);
                return DamagedArchive;
            }
            // Built with the length read, not up to the first NUL, so that linkStaysInside sees
            // embedded NUL bytes.
            entry.linkTarget = QByteArray(buffer, qsizetype(n));
            if (!linkStaysInside(entry.parts, entry.linkTarget)) {
                problem = QStringLiteral("Link pointing out of the folder: ") + QString::fromUtf8(name);
                return UnsafeEntry;
            }
            links.insert(joined(entry.parts, entry.parts.size()));
        }
        entries << entry;
    }
    // Needs the full set of links, since an entry may precede the link it lies below. With a link
    // at a/b, the entry a/b/c is tried as "a" and "a/b" and refused at the second. The loop stops
    // short of the full path, so a link does not match itself.
    for (const Entry& entry : std::as_const(entries)) {
        for (qsizetype n = 1; n < entry.parts.size(); ++n) {
            if (links.contains(joined(entry.parts, n))) {
                problem = QStringLiteral("Entry below a link: ") + QString::fromUtf8(joined(entry.parts, entry.parts.size()));
                return UnsafeEntry;
            }
        }
    }

    if (!QDir().mkpath(folder)) {
        problem = QStringLiteral("Cannot make the folder ") + folder;
        return WriteFailed;
    }
    // Opened without O_NOFOLLOW: the target folder is the caller's choice and may be reached
    // through a link. The ban on links applies to the steps below it.
    Fd root(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        problem = QStringLiteral("Cannot open the folder ") + folder;
        return WriteFailed;
    }

    // Running total over all files of the archive, not per file.
    qint64 written = 0;
    std::vector<char> buffer(1 << 20);
    // Folders and files first, links last, so nothing is written through a
    // link the archive made.
    for (const Kind pass : {Kind::Folder, Kind::File, Kind::Link}) {
        for (const Entry& entry : std::as_const(entries)) {
            if (entry.kind != pass)
                continue;
            if (cancelled())
                return Cancelled;
            const bool folderEntry = entry.kind == Kind::Folder;
            // Opening the parent also makes it, so archives without folder entries of their own
            // unpack too. For a folder entry the full path is opened, which is all the work it
            // needs; its recorded mode is not applied.
            Fd parent;
            const int opened =
                openFolder(root.get(), entry.parts, folderEntry ? entry.parts.size() : entry.parts.size() - 1, parent, problem);
            if (opened != Ok)
                return opened;
            if (folderEntry)
                continue;
            const QByteArray& leaf = entry.parts.last();
            // symlinkat fails on an existing name, so an old file or link is removed first. The
            // result is ignored because usually nothing is there; a real folder in the way
            // survives the unlink and makes symlinkat fail.
            if (entry.kind == Kind::Link) {
                ::unlinkat(parent.get(), leaf.constData(), 0);
                if (::symlinkat(entry.linkTarget.constData(), parent.get(), leaf.constData()) != 0) {
                    problem = QStringLiteral("Cannot make the link ") + QString::fromUtf8(joined(entry.parts, entry.parts.size()));
                    return WriteFailed;
                }
                continue;
            }
            // A new file is readable by its owner only until fchmod sets the final mode after the
            // last byte. O_TRUNC replaces an existing file, so of two entries with one name the
            // later wins, and O_NOFOLLOW keeps an existing link from redirecting the write.
            Fd out(::openat(parent.get(), leaf.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out.get() < 0) {
                problem = QStringLiteral("Cannot write ") + QString::fromUtf8(joined(entry.parts, entry.parts.size()));
                return errno == ELOOP ? UnsafeEntry : WriteFailed;
            }
            zip_file_t* file = zip_fopen_index(archive.handle, entry.index, 0);
            if (!file) {
                problem = zipText(archive.handle);
                return DamagedArchive;
            }
            int status = Ok;
            for (;;) {
                // Asked before every block of up to 1 MiB, so a large file does not hold up a
                // cancellation.
                if (cancelled()) {
                    status = Cancelled;
                    break;
                }
                const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
                if (n < 0) {
                    problem = QString::fromUtf8(zip_file_strerror(file));
                    status = DamagedArchive;
                    break;
                }
                if (n == 0)
                    break;
                written += n;
                if (written > limits.MaxTotalBytes) {
                    problem = QStringLiteral("The archive unpacks to more than %1 bytes").arg(limits.MaxTotalBytes);
                    status = LimitExceeded;
                    break;
                }
                // write may take fewer bytes than offered, so the rest is offered again from done
                // onwards. The break on failure leaves only this inner loop; the status test after
                // it ends the outer one.
                for (zip_int64_t done = 0; done < n;) {
                    const ssize_t w = ::write(out.get(), buffer.data() + done, size_t(n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        problem = QStringLiteral("Cannot write ") + QString::fromUtf8(joined(entry.parts, entry.parts.size()));
                        status = WriteFailed;
                        break;
                    }
                    done += w;
                }
                if (status != Ok)
                    break;
            }
            // The loop leaves through break rather than return so that the entry is closed here on
            // success and failure alike.
            zip_fclose(file);
            if (status != Ok)
                return status;
            // Permission bits only: setuid, setgid and sticky never survive.
            const mode_t mode = entry.mode ? ((entry.mode & 0777) | S_IRUSR | S_IWUSR) : 0644;
            ::fchmod(out.get(), mode);
        }
    }
    return Ok;
}

// Returns Ok or WriteFailed. libzip reads the added files only in zip_close, so the source must
// stay in place until this returns.
int ZipShell::Pack(const QString& source, const QString& archivePath, QString* problemOut)
{
    QString scratch;
    QString& problem = problemOut ? *problemOut : scratch;
    const QFileInfo info(source);
    if (!info.exists()) {
        problem = QStringLiteral("Nothing to pack: ") + source;
        return WriteFailed;
    }
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        problem = QStringLiteral("Cannot make the archive ") + archivePath;
        return WriteFailed;
    }
    // Adds one item under the given name; a folder's name must come with its trailing "/". False
    // stops the packing.
    const auto add = [&](const QFileInfo& item, const QString& name) -> bool {
        const QByteArray entryName = name.toUtf8();
        struct stat st {};
        // lstat, not stat, so a link is stored as a link and not as a copy of what it points to.
        if (::lstat(QFile::encodeName(item.filePath()).constData(), &st) != 0)
            return false;
        zip_int64_t index = -1;
        if (S_ISDIR(st.st_mode)) {
            index = zip_dir_add(archive, entryName.constData(), ZIP_FL_ENC_UTF_8);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating NUL; n alone gives the length, and exactly n bytes
            // become the entry's content.
            const ssize_t n = ::readlink(QFile::encodeName(item.filePath()).constData(), target, sizeof target);
            if (n <= 0)
                return false;
            // libzip frees the copy when it is done with it.
            void* copy = std::malloc(size_t(n));
            std::memcpy(copy, target, size_t(n));
            zip_source_t* src = zip_source_buffer(archive, copy, zip_uint64_t(n), 1);
            index = src ? zip_file_add(archive, entryName.constData(), src, ZIP_FL_ENC_UTF_8) : -1;
            // A successful zip_file_add takes over the source; only after a failure does it still
            // belong to this code and need freeing.
            if (index < 0 && src)
                zip_source_free(src);
        } else if (S_ISREG(st.st_mode)) {
            zip_source_t* src = zip_source_file(archive, QFile::encodeName(item.filePath()).constData(), 0, -1);
            index = src ? zip_file_add(archive, entryName.constData(), src, ZIP_FL_ENC_UTF_8) : -1;
            if (index < 0 && src)
                zip_source_free(src);
        } else {
            return true; // special files are not packed
        }
        if (index < 0)
            return false;
        // The counterpart of the shift in Extract. Without the type bits a link would unpack as a
        // plain file holding its target as text. The mask leaves out setuid, setgid and sticky.
        return zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                zip_uint32_t(st.st_mode & (S_IFMT | 0777)) << 16) == 0;
    };
    bool ok = true;
    const QString top = info.fileName();
    // isDir() follows links, so a source that is itself a link to a folder needs the second test
    // to be packed as a link.
    if (info.isDir() && !info.isSymLink()) {
        // The top folder goes in first, which lets ContentsOf find its name in entry 0.
        ok = add(info, top + u'/');
        // Hidden and System bring in dot files and broken links, which the iterator leaves out by
        // default. It does not descend into linked folders, as FollowSymlinks is not set.
        QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (ok && it.hasNext()) {
            it.next();
            const QFileInfo item = it.fileInfo();
            // For source /x/App the file /x/App/bin/run is stored as App/bin/run, so unpacking
            // recreates the App folder.
            const QString rel = top + u'/' + QDir(source).relativeFilePath(item.filePath());
            ok = add(item, item.isDir() && !item.isSymLink() ? rel + u'/' : rel);
        }
    } else {
        ok = add(info, top);
    }
    if (!ok) {
        problem = zipText(archive);
        zip_discard(archive);
        return WriteFailed;
    }
    // The archive is written here. When that fails libzip keeps the handle alive, so it still has
    // to be discarded.
    if (zip_close(archive) != 0) {
        problem = zipText(archive);
        zip_discard(archive);
        return WriteFailed;
    }
    return Ok;
}

QString ZipShell::ContentsOf(const QString& archivePath)
{
    Archive archive;
    int code = 0;
    archive.handle = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!archive.handle || zip_get_num_entries(archive.handle, 0) < 1)
        return QString();
    // ZIP_FL_ENC_GUESS has libzip convert the name to UTF-8 for use as text, unlike the raw names
    // in Extract. "App/" gives "App", but a first entry "App/bin/run" comes back whole.
    QString name = QString::fromUtf8(zip_get_name(archive.handle, 0, ZIP_FL_ENC_GUESS));
    if (name.endsWith(u'/'))
        name.chop(1);
    return name;
}

void ZipShell::Decompress(const QString& archive, const QString& folder)
{
    const QString target = folder.isEmpty() ? QFileInfo(archive).absolutePath() : folder;
    // Set before start() because DoCompleted passes both on with the signal. A synchronous call
    // leaves them set afterwards; a background run clears them when it ends.
    ResultFolderItem = target;
    ZipFile = archive;
    // The lambda holds copies of everything, as the worker may still be using them after this call
    // has returned and Limit has changed.
    const Limits limits = Limit;
    start(Operation::Decompressing, [archive, target, limits](const std::atomic<bool>& cancel, QString& problem) {
        return Extract(archive, target, limits, &cancel, &problem);
    });
}

void ZipShell::Compress(const QString& source, const QString& target)
{
    const QFileInfo info(source);
    QString archive = target;
    if (target.isEmpty())
        archive = QDir(info.absolutePath()).filePath(info.fileName() + QStringLiteral(".zip"));
    else if (QFileInfo(target).isDir())
        archive = QDir(target).filePath(info.fileName() + QStringLiteral(".zip"));
    ResultFolderItem = archive;
    // Pack takes no cancel flag: Close() or a newer run silences a packing run, which then works
    // on to its end.
    start(Operation::Compressing, [source, archive](const std::atomic<bool>&, QString& problem) {
        return Pack(source, archive, &problem);
    });
}

void ZipShell::start(Operation operation, std::function<int(const std::atomic<bool>&, QString&)> work)
{
    // The caller reads the outcome from ExitCode(). The running flag, current operation and any
    // background run are left as they are.
    if (ExecuteMode == Mode::Synchronous) {
        std::atomic<bool> never{false};
        QString problem;
        mExitCode = work(never, problem);
        if (!problem.isEmpty())
            LogWindow::Log(problem, QStringLiteral("vude"), QStringLiteral("Vude.ZipShell"), QVLog::Warning);
        return;
    }
    // A new run replaces the one in progress. Each gets its own Run, so the old worker's flag
    // stays set and is not revived by the new start.
    if (mRun)
        mRun->cancel = true;
    auto run = std::make_shared<Run>();
    mRun = run;
    mCurrentOperation = operation;
    mRunning = true;
    // The first function runs on the worker and touches only the Run, never the shell; the second
    // runs back on the main thread.
    mThreads->Start([run, work = std::move(work)] { run->status = work(run->cancel, run->problem); },
                    [this, run] {
                        // Drops the result of a run that was closed or replaced while its report
                        // was on the way.
                        if (run->cancel || mRun != run)
                            return;
                        DoCompleted(run->status, run->problem);
                    });
}

// Does not wait for the worker; letting go of mRun is enough to keep its result from being
// reported. mExitCode keeps the status of the last run that finished.
void ZipShell::Close()
{
    if (mRun)
        mRun->cancel = true;
    mRun.reset();
    mRunning = false;
    mCurrentOperation = Operation::Idle;
    ResultFolderItem.clear();
    ZipFile.clear();
}

void ZipShell::DoCompleted(int status, const QString& problem)
{
    // Cleared before the signals, so a slot already finds the shell idle and the exit code in
    // place.
    mRun.reset();
    mRunning = false;
    mExitCode = status;
    if (!problem.isEmpty())
        LogWindow::Log(problem, QStringLiteral("vude"), QStringLiteral("Vude.ZipShell.DoCompleted"), QVLog::Warning);
    LogWindow::Log(QStringLiteral("Error code: ") + QString::number(status), QStringLiteral("vude"),
                   QStringLiteral("Vude.ZipShell.DoCompleted"), QVLog::Info);
    // The signals carry references, so they get local copies: a slot that calls Close() clears the
    // members while the other slots still use the values.
    const Operation operation = mCurrentOperation;
    const QString archive = ZipFile;
    const QString folder = ResultFolderItem;
    if (status != Ok)
        emit Error();
    else if (operation == Operation::Compressing)
        emit CompressCompleted(folder);
    else if (operation == Operation::Decompressing)
        emit DecompressCompleted(archive, folder);
    ResultFolderItem.clear();
    ZipFile.clear();
    mCurrentOperation = Operation::Idle;
}

} // namespace Vude
