#include "service/ServiceFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

namespace ServiceFiles {

namespace {

RuntimeException failure(const QString& message, int number)
{
    return RuntimeException(message, number);
}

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
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter())
        return true;
    QString normal = name;
    normal.replace(u'\\', u'/');
    const QStringList parts = normal.split(u'/');
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return true;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        const mode_t mode = mode_t(attributes >> 16);
        if (S_ISLNK(mode))
            return true;
    }
    return false;
}

} // namespace

PrivateFolder::PrivateFolder(QString prefix) : mPrefix(std::move(prefix)) {}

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
        mDir = std::move(dir);
    }
    return mDir->path();
}

QString PrivateFolder::newSubfolder(const QString& prefix)
{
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
    return !name.isEmpty() && safeFileName(name, QString()) == name;
}

void writeNewFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw failure(QStringLiteral("Could not create %1: %2").arg(QFileInfo(path).fileName(), file.errorString()),
                      FailureWrite);
    if (file.write(content) != content.size() || !file.flush())
        throw failure(QStringLiteral("Could not write %1: %2").arg(QFileInfo(path).fileName(), file.errorString()),
                      FailureWrite);
}

void replaceFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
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
    content = file.read(maxSize + 1);
    return content.size() == file.size() && content.size() <= maxSize;
}

QString extractEntry(const QString& archive, const QString& entryName, const QString& folder, qint64 maxSize)
{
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
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zip.handle, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            throw failure(QStringLiteral("Could not read the archive: ") + archiveErrorText(zip.handle),
                          FailureArchive);
        const QString name = QString::fromUtf8(raw);
        if (isUnsafeEntry(zip.handle, zip_uint64_t(i), name))
            throw failure(QStringLiteral("The archive holds an entry outside its folder: ") + name,
                          FailureUnsafeEntry);
        if (name == entryName || (found < 0 && name.compare(entryName, Qt::CaseInsensitive) == 0))
            found = i;
    }
    if (found < 0)
        return QString();

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.handle, zip_uint64_t(found), 0, &stat) != 0)
        throw failure(QStringLiteral("Could not read the archive: ") + archiveErrorText(zip.handle), FailureArchive);
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw failure(QStringLiteral("The archive entry is encrypted: ") + entryName, FailureArchive);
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
        if (content.size() > maxSize)
            throw failure(QStringLiteral("The archive entry is too large: ") + entryName, FailureTooLarge);
    }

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
    // libzip reads the buffer when the archive is closed; it lives till then.
    const QByteArray content = input.readAll();
    input.close();

    int code = 0;
    zip_t* zip = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        throw failure(QStringLiteral("Could not create the archive %1: %2")
                          .arg(QFileInfo(archive).fileName(), zipErrorText(code)),
                      FailureArchive);
    const auto fail = [zip](const QString& what) {
        const QString text = what + archiveErrorText(zip);
        zip_discard(zip);
        return failure(text, FailureArchive);
    };
    zip_source_t* source = zip_source_buffer(zip, content.constData(), zip_uint64_t(content.size()), 0);
    if (!source)
        throw fail(QStringLiteral("Could not zip the file: "));
    const QByteArray name = QFileInfo(file).fileName().toUtf8();
    const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        throw fail(QStringLiteral("Could not zip the file: "));
    }
    if (zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(level)) != 0)
        throw fail(QStringLiteral("Could not set the compression: "));
    if (zip_close(zip) != 0)
        throw fail(QStringLiteral("Could not write the archive: "));
}

} // namespace ServiceFiles
