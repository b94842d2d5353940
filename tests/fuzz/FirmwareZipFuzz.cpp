// Unpacking a downloaded firmware archive: any bytes as the archive. The
// named entry is extracted into its folder or refused; nothing is ever
// written outside that folder or above the size limit.
#include "FuzzSupport.h"

#include "platform/RuntimeException.h"
#include "service/ServiceFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

constexpr qint64 kLimit = 64 * 1024;

const char* const kNames[] = {"vorel-2.1.bin", "VOREL-2.1.BIN", "fw", "..", "a/b.bin"};

QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const QString name = QString::fromLatin1(kNames[in.byte() % std::size(kNames)]);
    const QByteArray archiveBytes = in.rest();

    QDir scratch(fuzz::scratchFolder());
    scratch.mkpath("zip/out");
    const QString archive = scratch.filePath("zip/firmware.zip");
    const QString folder = scratch.filePath("zip/out");
    FUZZ_REQUIRE(fuzz::writeFile(archive, archiveBytes));

    QString extracted;
    try {
        extracted = ServiceFiles::extractEntry(archive, name, folder, kLimit);
    } catch (const RuntimeException&) {
        extracted.clear();
    }
    const QStringList written = filesUnder(folder);
    if (!extracted.isEmpty()) {
        const QFileInfo info(extracted);
        FUZZ_REQUIRE(info.absolutePath() == QFileInfo(folder).absoluteFilePath());
        FUZZ_REQUIRE(info.isFile() && !info.isSymLink() && info.size() <= kLimit);
    }
    // At most the one entry, and nothing beside the archive and the folder.
    FUZZ_REQUIRE(written.size() <= 1);
    FUZZ_REQUIRE(filesUnder(scratch.filePath("zip")).size() == written.size() + 2);
    QDir(folder).removeRecursively();
    return 0;
}
