/*
 * Keeps temporary files in private folders, reads and writes files with checks, takes single
 * entries out of zip archives and packs content into new ones. Extraction checks the name of each
 * entry before it reads the wanted one into memory and writes it as a new file. Packing deflates
 * the content first, in parallel shares when it is large, then hands the finished stream to libzip
 * through a source callback. Failures are thrown as RuntimeException with a number for their kind,
 * while unusable names and missing entries give an empty result.
 */
#include "service/ServiceFiles.h"

#include "platform/RunShares.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace ServiceFiles {

namespace {

// Returns the exception instead of throwing it, so that writeArchive() can build it during its
// cleanup and throw afterwards.
RuntimeException failure(const QString& message, int number)
{
    return RuntimeException(message, number);
}

// Serves a failed zip_open(), which leaves no archive to ask for its error. The text belongs to
// the error object and is copied before zip_error_fini() releases it.
QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString archiveErrorText(zip_t* archive)
{
    return QString::fromUtf8(zip_strerror(archive));
}

// Closes a read-only archive when the scope ends.
struct ReadArchive {
    zip_t* handle = nullptr;
    ~ReadArchive()
    {
        if (handle)
            zip_discard(handle);
    }
};

// Closes an opened entry when the scope ends. In extractEntry() it is declared after the
// ReadArchive and so destroyed before it: the entry is closed while its archive is still open.
struct EntryFile {
    zip_file_t* handle = nullptr;
    ~EntryFile()
    {
        if (handle)
            zip_fclose(handle);
    }
};

// An entry that would end up outside the folder it is extracted into, or
// anywhere but where its name says.
bool isUnsafeEntry(zip_t* archive, zip_uint64_t index, const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\') || name.contains(QChar(0)))
        return true;
    // Catches drive prefixes such as "C:x", which do not start with a slash.
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter())
        return true;
    QString normal = name;
    // Backslashes count as separators too, so "a\..\b" is caught. Only a whole part equal to ".."
    // is refused; "a..b" passes.
    normal.replace(u'\\', u'/');
    const QStringList parts = normal.split(u'/');
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return true;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Entries made on Unix keep their file mode in the upper 16 bits: attributes of 0xA1FF0000
    // give mode 0xA1FF, a symbolic link.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        const mode_t mode = mode_t(attributes >> 16);
        if (S_ISLNK(mode))
            return true;
    }
    return false;
}

} // namespace

PrivateFolder::PrivateFolder(QString prefix) : mPrefix(std::move(prefix)) {}

// Destroying the QTemporaryDir held by mDir deletes the folder with everything in it.
PrivateFolder::~PrivateFolder() = default;

QString PrivateFolder::path()
{
    // The temporary folder is looked up when the folder is first needed, so
    // a TMPDIR set after the object was made still counts.
    if (!mDir) {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u'/' + mPrefix + QStringLiteral("-XXXXXX"));
        if (!dir->isValid())
            throw failure(QStringLiteral("Could not create a private temporary folder: ") + dir->errorString(),
                          FailureFolder);
        // QTemporaryDir makes the folder for the owner only; say so anyway.
        QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Stored only once the folder is valid, so after a failure mDir stays empty and the next
        // call tries again.
        mDir = std::move(dir);
    }
    return mDir->path();
}

QString PrivateFolder::newSubfolder(const QString& prefix)
{
    // path() creates the private folder first if needed, and the cleaned prefix cannot add another
    // folder level. The local object is destroyed on return, so with auto-removal left on, the
    // returned path would name a deleted folder.
    QTemporaryDir sub(path() + u'/' + safeFileName(prefix, QStringLiteral("folder")) + QStringLiteral("-XXXXXX"));
    if (!sub.isValid())
        throw failure(QStringLiteral("Could not create a private temporary folder: ") + sub.errorString(),
                      FailureFolder);
    sub.setAutoRemove(false); // removed with the whole private folder
    return sub.path();
}

QString safeFileName(const QString& name, const QString& fallback)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Each such character becomes one underscore, so "../x" turns into ".._x", a single name
        // in the same folder.
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F)
            safe += u'_';
        else
            safe += c;
    }
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return fallback;
    return safe;
}

bool isPlainFileName(const QString& name)
{
    // A name is plain when cleaning leaves it as it was. The empty fallback makes "." and ".."
    // come back different, so they fail as well.
    return !name.isEmpty() && safeFileName(name, QString()) == name;
}

void writeNewFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // NewOnly makes the open fail when the path already exists, so an existing file is never
    // overwritten here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw failure(QStringLiteral("Could not create %1: %2").arg(QFileInfo(path).fileName(), file.errorString()),
                      FailureWrite);
    // The flush sends buffered bytes to the system now, so that a full disk is reported here and
    // not lost when the file closes.
    if (file.write(content) != content.size() || !file.flush())
        throw failure(QStringLiteral("Could not write %1: %2").arg(QFileInfo(path).fileName(), file.errorString()),
                      FailureWrite);
}

void replaceFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure before
    // that leaves the old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw failure(QStringLiteral("Could not write %1: %2").arg(QFileInfo(path).fileName(), file.errorString()),
                      FailureWrite);
}

bool readWholeFile(const QString& path, qint64 maxSize, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > maxSize)
        return false;
    // Asking for one byte more than the limit shows a file that grew after the size check: with a
    // limit of 10, a file now 12 bytes long gives 11 and fails below. The caller's content has
    // been overwritten even when the result is false.
    content = file.read(maxSize + 1);
    return content.size() == file.size() && content.size() <= maxSize;
}

QString extractEntry(const QString& archive, const QString& entryName, const QString& folder, qint64 maxSize)
{
    // A plain name holds no separator, so only entries at the top level of the archive can match.
    // An unusable name gives the same empty result as an entry that is not found.
    if (!isPlainFileName(entryName))
        return QString();

    int code = 0;
    ReadArchive zip;
    zip.handle = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &code);
    if (!zip.handle)
        throw failure(QStringLiteral("Could not open the archive %1: %2")
                          .arg(QFileInfo(archive).fileName(), zipErrorText(code)),
                      FailureArchive);

    const zip_int64_t count = zip_get_num_entries(zip.handle, 0);
    zip_int64_t found = -1;
    // The loop goes on after a match, so an unsafe entry anywhere makes the whole archive fail
    // before anything is written.
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zip.handle, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            throw failure(QStringLiteral("Could not read the archive: ") + archiveErrorText(zip.handle),
                          FailureArchive);
        const QString name = QString::fromUtf8(raw);
        if (isUnsafeEntry(zip.handle, zip_uint64_t(i), name))
            throw failure(QStringLiteral("The archive holds an entry outside its folder: ") + name,
                          FailureUnsafeEntry);
        // An exact name wins over one that differs in case. Asked for "data.txt", an archive with
        // "Data.txt" and then "data.txt" gives the second; asked for "DATA.txt", it gives the
        // first.
        if (name == entryName || (found < 0 && name.compare(entryName, Qt::CaseInsensitive) == 0))
            found = i;
    }
    if (found < 0)
        return QString();

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.handle, zip_uint64_t(found), 0, &stat) != 0)
        throw failure(QStringLiteral("Could not read the archive: ") + archiveErrorText(zip.handle), FailureArchive);
    // The valid bits say which fields libzip filled in; the others must not be read.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw failure(QStringLiteral("The archive entry is encrypted: ") + entryName, FailureArchive);
    // Refuses an entry by its stated size before any of it is unpacked; the read loop below counts
    // the real bytes as well.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(maxSize))
        throw failure(QStringLiteral("The archive entry is too large: ") + entryName, FailureTooLarge);

    EntryFile entry;
    entry.handle = zip_fopen_index(zip.handle, zip_uint64_t(found), 0);
    if (!entry.handle)
        throw failure(QStringLiteral("Could not read the archive: ") + archiveErrorText(zip.handle), FailureArchive);
    // The size in the directory is not trusted: reading stops one byte past
    // the limit.
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(entry.handle, buffer, sizeof buffer);
        if (n < 0)
            throw failure(QStringLiteral("Could not read the archive entry %1: %2")
                              .arg(entryName, QString::fromUtf8(zip_file_strerror(entry.handle))),
                          FailureArchive);
        if (n == 0)
            break;
        content.append(buffer, qsizetype(n));
        // Checked after each chunk, so the content in memory passes the limit by at most one
        // buffer, 65536 bytes.
        if (content.size() > maxSize)
            throw failure(QStringLiteral("The archive entry is too large: ") + entryName, FailureTooLarge);
    }

    // Uses the requested name, which was checked above, even when the archive spells it in another
    // case. The file is created only after the entry was read in full, so a read error leaves none
    // behind.
    const QString target = QDir(folder).filePath(entryName);
    writeNewFile(target, content);
    return target;
}

void zipFile(const QString& file, const QString& archive, int level)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw failure(QStringLiteral("Could not read %1: %2").arg(QFileInfo(file).fileName(), input.errorString()),
                      FailureArchive);
    // The whole file is held in memory, and its entry gets the bare file name without the folders.
    const QByteArray content = input.readAll();
    input.close();
    zipContent(content, QFileInfo(file).fileName(), archive, level);
}

// Compresses content as one raw deflate stream, built from pieces that are made in parallel and
// joined in order. The CRC covers the uncompressed bytes and is combined from those of the shares.
DeflatedContent deflateInShares(QByteArrayView content, int level, int shares)
{
    const qsizetype size = content.size();
    // There are never more shares than bytes, and at least one even for empty content: 3 bytes
    // with 8 shares give 3, and 0 bytes give 1. The inner max keeps the upper limit of the clamp
    // from falling below the lower one.
    const auto count = unsigned(std::clamp<qsizetype>(shares, 1, std::max<qsizetype>(size, 1)));
    std::vector<QByteArray> pieces(count);
    std::vector<uLong> crcs(count);
    // Neighbouring shares meet without gap or overlap: 10 bytes in 3 shares give the bounds 0, 3,
    // 6 and 10.
    const auto bounds = [&](unsigned i) { return size * qsizetype(i) / qsizetype(count); };
    // Each call writes only its own pieces[i] and crcs[i], so the shares need no lock. The joining
    // below relies on all of them being finished.
    RunShares(count, [&](unsigned i) {
        const qsizetype begin = bounds(i), end = bounds(i + 1);
        const bool last = i + 1 == count;
        const auto* data = reinterpret_cast<const Bytef*>(content.data());
        z_stream stream{};
        // Negative window bits give raw deflate without the zlib header and trailer. Zip entries
        // store it that way, and a header in each piece would break the joined stream.
        if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw failure(QStringLiteral("Could not start the compression"), FailureArchive);
        // Used as a guard: deflateEnd runs on every way out, exceptions included. It is created
        // only after the initialisation succeeded.
        const std::unique_ptr<z_stream, int (*)(z_streamp)> ending(&stream, deflateEnd);
        // Matches may reach back into the share before: its last 32 KiB
        // are this share's dictionary.
        const qsizetype window = std::min<qsizetype>(begin, qsizetype(1) << MAX_WBITS);
        if (window > 0 && deflateSetDictionary(&stream, data + begin - window, uInt(window)) != Z_OK)
            throw failure(QStringLiteral("Could not start the compression"), FailureArchive);
        QByteArray& out = pieces[i];
        // A first guess at the output size with some spare room. The loop doubles the buffer if it
        // runs short, and the final resize cuts off what was not used.
        out.resize(qsizetype(deflateBound(&stream, uLong(end - begin))) + 64);
        qsizetype written = 0, next = begin;
        int result = Z_OK;
        for (;;) {
            if (stream.avail_in == 0 && next < end) {
                // zlib counts input in 32 bits: long shares go in slices.
                const qsizetype slice = std::min<qsizetype>(end - next, qsizetype(1) << 30);
                stream.next_in = const_cast<Bytef*>(data + next);
                stream.avail_in = uInt(slice);
                next += slice;
            }
            // A sync flush needs more than six free bytes, or zlib may write its marker
            // repeatedly; 64 keeps well clear of that.
            if (out.size() - written < 64)
                out.resize(out.size() * 2);
            const qsizetype room = std::min<qsizetype>(out.size() - written, qsizetype(1) << 30);
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
            stream.avail_out = uInt(room);
            // Computed before the call, as it picks the flush mode and also decides whether the
            // loop may end. A slice just handed over makes it false, so input goes in without a
            // flush and a later pass with no input left does the flush or finish. Empty content
            // finishes on the first pass.
            const bool allIn = next == end && stream.avail_in == 0;
            // A share before the last ends on a byte boundary, so the next
            // share's output follows it as the stream's next block.
            result = deflate(&stream, allIn ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
            // A Z_BUF_ERROR only means that this call could make no progress, so it is not treated
            // as a failure.
            if (result == Z_STREAM_ERROR)
                throw failure(QStringLiteral("Could not compress the content"), FailureArchive);
            written += room - qsizetype(stream.avail_out);
            // The last share is done when zlib reports the end of the stream. The others are done
            // when output room is left over, which shows that the flush was written completely;
            // with a full buffer the loop goes round again.
            if (allIn && (last ? result == Z_STREAM_END : stream.avail_out > 0))
                break;
        }
        out.resize(written);
        crcs[i] = crc32_z(0, data + begin, size_t(end - begin));
    });
    DeflatedContent deflated;
    deflated.size = quint64(size);
    qsizetype total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    deflated.data.reserve(total);
    uLong crc = crc32_z(0, nullptr, 0);
    for (unsigned i = 0; i < count; ++i) {
        // The order of the pieces is the order of the stream. Each piece is released once copied,
        // so the memory held shrinks as the joining goes on.
        deflated.data += pieces[i];
        pieces[i] = QByteArray();
        // Combining needs the uncompressed length of the part being added, not its compressed
        // size: for 10 bytes in 3 shares these are 3, 3 and 4.
        crc = crc32_combine(crc, crcs[i], z_off_t(bounds(i + 1) - bounds(i)));
    }
    deflated.crc = quint32(crc);
    return deflated;
}

namespace {

// A source of libzip that hands over data already deflated, with its sizes
// and CRC: libzip copies it into the archive as it is.
struct DeflatedSource {
    DeflatedContent deflated;
    qsizetype at = 0;

    // libzip calls this with one command at a time and the object as state. It reads sizes and CRC
    // through STAT, takes the bytes through OPEN, repeated READ and CLOSE, and gives the object up
    // with FREE, after which it must not be used.
    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<DeflatedSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // Starts from the beginning again, so the source can be opened more than once.
            self->at = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Hands out what is left, at most the requested length and at most 1 GiB, which keeps
            // the conversion to a signed size in range. Once everything has been read this is 0,
            // which libzip takes as the end.
            const auto n = std::min<qsizetype>(qsizetype(std::min<zip_uint64_t>(length, 1u << 30)),
                                               self->deflated.data.size() - self->at);
            std::memcpy(data, self->deflated.data.constData() + self->at, size_t(n));
            self->at += n;
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                          ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
            // The size is that of the original content and comp_size that of the deflated bytes:
            // 1000 bytes packed into 300 are given as 1000 and 300.
            stat->size = self->deflated.size;
            stat->comp_size = zip_uint64_t(self->deflated.data.size());
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->encryption_method = ZIP_EM_NONE;
            stat->crc = self->deflated.crc;
            stat->mtime = std::time(nullptr);
            return zip_int64_t(sizeof(zip_stat_t));
        }
        case ZIP_SOURCE_ERROR:
            return zip_int64_t(2 * sizeof(int));
        case ZIP_SOURCE_FREE:
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Tells libzip which commands it may use. Seeking is not among them, so the data is
            // read from front to back; -1 ends the list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return -1;
        }
    }
};

// Content from a megabyte on is cut into shares of at least a megabyte,
// on at most this many threads.
constexpr qsizetype shareBytes = qsizetype(1) << 20;
constexpr int maxShares = 8;

} // namespace

DeflatedContent deflateContent(QByteArrayView content, int level)
{
    const int threads = std::clamp(QThread::idealThreadCount(), 1, maxShares);
    // Rounding down keeps each share at a megabyte or more: with 8 threads, 3.5 MiB give 3 shares
    // and 20 MiB give 8. Less than a megabyte divides to 0 and is raised to 1.
    return deflateInShares(content, level, int(std::clamp<qsizetype>(content.size() / shareBytes, 1, threads)));
}

void zipContent(const QByteArray& content, const QString& entryName, const QString& archive, int level)
{
    // Compression is finished before the archive is opened, so a failure there leaves an existing
    // archive alone.
    writeArchive(archive, entryName, deflateContent(content, level));
}

void writeArchive(const QString& archive, const QString& entryName, DeflatedContent deflated)
{
    int code = 0;
    // Truncating makes libzip ignore what an existing archive holds. The new one is written by
    // zip_close(), not here.
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        throw failure(QStringLiteral("Could not create the archive %1: %2")
                          .arg(QFileInfo(archive).fileName(), zipErrorText(code)),
                      FailureArchive);
    // The error text is copied first, because zip_discard() frees the archive it is read from. The
    // archive must not be used after this.
    const auto fail = [zip](const QString& what) {
        const QString text = what + archiveErrorText(zip);
        zip_discard(zip);
        return failure(text, FailureArchive);
    };
    // Freed by libzip with the source (ZIP_SOURCE_FREE).
    auto* source = new DeflatedSource{std::move(deflated), 0};
    zip_source_t* input = zip_source_function(zip, &DeflatedSource::callback, source);
    // Without a libzip source nothing else owns the object, so it is deleted directly. From here
    // on it is freed through the callback instead.
    if (!input) {
        delete source;
        throw fail(QStringLiteral("Could not zip the file: "));
    }
    const QByteArray name = entryName.toUtf8();
    // On success the archive owns the source, and freeing it here would release it twice. On
    // failure it still belongs to this function, and zip_source_free() makes the callback delete
    // the object.
    if (zip_file_add(zip, name.constData(), input, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(input);
        throw fail(QStringLiteral("Could not zip the file: "));
    }
    // This is where libzip reads the source and writes the file. A failed close leaves the archive
    // open, so its error can still be read and the handle discarded.
    if (zip_close(zip) != 0)
        throw fail(QStringLiteral("Could not write the archive: "));
}

} // namespace ServiceFiles
