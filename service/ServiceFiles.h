#pragma once
// Files of the web-service client: its private temporary folder, safe file
// names for names that come from outside (a download URL, a service answer,
// a report), and the two ZIP steps it needs (one entry out of a firmware
// archive, one file into a report archive). Failures throw RuntimeException.
#include "platform/RuntimeException.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace ServiceFiles {

// Numbers of the failures thrown here.
enum FailureNumber : int {
    FailureFolder = -10,       // a private folder could not be made
    FailureWrite = -11,        // a file could not be created or written
    FailureArchive = -12,      // an archive could not be opened, read or written
    FailureUnsafeEntry = -13,  // an archive entry would leave its folder, or is a link
    FailureTooLarge = -14,     // an entry or file beyond its size limit
};

// A folder of the current user's temporary folder that only the user can
// enter (0700), made on first use and removed with its contents when the
// object goes.
class PrivateFolder {
public:
    // prefix: the start of the folder's name, a random part follows.
    explicit PrivateFolder(QString prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // The folder's path; made now when it does not exist yet.
    QString path();
    // A new, empty folder inside it (0700), named prefix + a random part.
    QString newSubfolder(const QString& prefix);

private:
    QString mPrefix;
    std::unique_ptr<QTemporaryDir> mDir;
};

// A name from outside made safe as one file name inside a folder: path
// separators, control characters and NUL become "_"; "", "." and ".." become
// the fallback.
QString safeFileName(const QString& name, const QString& fallback);

// True when the name is a plain file name: not empty, not "." or "..", no
// separator or control character.
bool isPlainFileName(const QString& name);

// Creates the file, which must not exist yet, and writes the bytes.
void writeNewFile(const QString& path, const QByteArray& content);

// Replaces (or creates) the file with the bytes, atomically.
void replaceFile(const QString& path, const QByteArray& content);

// Reads a whole file of at most maxSize bytes; false when it cannot be read
// or is larger.
bool readWholeFile(const QString& path, qint64 maxSize, QByteArray& content);

// Extracts the entry named entryName (a plain file name, letter case
// ignored) from the archive into folder/entryName, created exclusively.
// Returns the extracted file's path, or an empty text when the archive holds
// no such entry at its top level. Throws when the archive cannot be read,
// when any of its entries is absolute, climbs out with "..", or is a link,
// when the entry is encrypted, or when it is larger than maxSize bytes.
QString extractEntry(const QString& archive, const QString& entryName, const QString& folder, qint64 maxSize);

// Writes a new archive (an existing one is replaced) holding the file under
// its own name, deflated at the given level (1..9).
void zipFile(const QString& file, const QString& archive, int level);

// The same for content in memory, held under entryName.
void zipContent(const QByteArray& content, const QString& entryName, const QString& archive, int level);

// Content as one raw deflate stream, with its size and CRC-32.
struct DeflatedContent {
    QByteArray data;
    quint64 size = 0;
    quint32 crc = 0;
};

// Deflates the content at the given level (1..9). The content is cut into
// `shares` consecutive pieces, each deflated on a thread of its own with the
// 32 KiB before it as its dictionary and ended on a byte boundary, the last
// one ending the stream: whatever the number of shares, the stream inflates
// to the content.
DeflatedContent deflateInShares(QByteArrayView content, int level, int shares);
// The same with as many shares as the content's size and the machine's
// threads make worth while.
DeflatedContent deflateContent(QByteArrayView content, int level);

// Writes a new archive (an existing one is replaced) holding the deflated
// content under entryName.
void writeArchive(const QString& archive, const QString& entryName, DeflatedContent deflated);

} // namespace ServiceFiles
