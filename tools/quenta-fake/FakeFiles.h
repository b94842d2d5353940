#pragma once
// What the fake service serves and checks beyond its JSON answers: the
// website's pages, firmware files and archives to download, and the reports
// the program sends
// ("error_feedback", "add_run_counter", "add_favorites", "add_program_name").
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quentafake {

struct RecordedRequest;

namespace firmware {

// Served behind the download credentials.
inline constexpr const char* kPlainPath = "/files/firmware/vorel-2.1.bin";           // a firmware file
inline constexpr const char* kZipPath = "/files/firmware/vorel-2.1.bin.zip";         // holding vorel-2.1.bin
inline constexpr const char* kZipWithoutEntryPath = "/files/firmware/vorel-2.2.bin.zip"; // holds readme.txt only
inline constexpr const char* kZipEscapingPath = "/files/firmware/vorel-2.3.bin.zip";     // ../vorel-2.3.bin
inline constexpr const char* kZipLinkPath = "/files/firmware/vorel-2.4.bin.zip";         // vorel-2.4.bin is a link
inline constexpr const char* kZipOversizeEntryPath = "/files/firmware/vorel-2.5.bin.zip"; // 2 MiB entry
inline constexpr const char* kOversizePath = "/files/firmware/vorel-huge.bin";            // 6 MiB file
inline constexpr const char* kOversizeStreamPath = "/files/firmware/vorel-huge-stream.bin"; // the same, in chunks without a length
// Redirects: to the plain firmware over https, and to http.
inline constexpr const char* kRedirectHttpsPath = "/files/firmware/latest.bin";
inline constexpr const char* kRedirectHttpPath = "/files/firmware/insecure.bin";

// The firmware file served: 5,000 data bytes followed by "R0Av" (three
// packets, the last one padded). Its data begin with the version the device
// then reports, as register 00 answers it ("Vure210,", firmware 2.10).
QByteArray file();
inline constexpr const char* kVersionMark = "Vure210,";
// An archive holding the firmware file as "vorel-2.1.bin".
QByteArray zip();
// Every download above that is a file: path -> content (made once).
const QHash<QString, QByteArray>& downloads();

} // namespace firmware

namespace website {

// The pages the program's sidebar opens when they lie on the service: the
// website's home page and the pages on it (open to anyone, HTML).
struct Page {
    const char* path;
    const char* title;
};
inline constexpr Page kPages[] = {
    {"/", "Quenta"},           {"/faq/", "FAQ"},          {"/suggestions/", "Suggestions"},
    {"/contact-us/", "Contact"}, {"/videos/", "Video guides"}, {"/forum/", "Forum"},
};
// A page's HTML: its title, a heading and links to the others.
QByteArray page(const Page& page);

} // namespace website

// One entry of an archive.
struct ArchiveEntry {
    QByteArray name;
    QByteArray content;
    bool deflated = false;
    quint32 mode = 0; // Unix type and permission bits; 0: none recorded
};

// A ZIP archive in memory. linkNames: entries stored as symbolic links.
QByteArray makeArchive(const QList<ArchiveEntry>& entries, const QList<QByteArray>& linkNames = {});
// The entries of a ZIP archive; nothing when it cannot be read.
std::optional<QList<ArchiveEntry>> readArchive(const QByteArray& archive);

namespace update {

// Archives of a new program version as the update manifest names them. The
// valid one holds one tree "kivVorel-<version>/" with bin/kivVorel (a stub
// shell program, see stubProgram) and share/kivVorel/.
enum class ArchiveKind {
    Valid,
    Damaged,      // the valid archive with its central directory cut off
    Escaping,     // an entry "../outside.txt" next to the tree
    NoExecutable, // the tree without bin/kivVorel
    LinkOut,      // the tree with a link to /etc
};
QByteArray archive(ArchiveKind kind, const QString& version);
// A stand-in program for an installed tree: it appends "<version> <its
// arguments>" to the file $VUDE_STUB_RECORD, takes the lock file
// $VUDE_STUB_LOCK (ending with status 1 when it cannot) and holds it for
// $VUDE_STUB_HOLD seconds (default 3). failing: it records and ends at
// once, without the lock.
QByteArray stubProgram(const QString& version, bool failing = false);
// One manifest entry for this platform's build at url with digest md5.
QByteArray manifestEntry(const QString& version, const QString& url, const QString& md5,
                         const QString& extra = QString());

} // namespace update

// The log report of "error_feedback" as it arrived.
struct LogReport {
    bool zipped = false;    // "error_log: ZIP-(name)" + Base64 of an archive
    QString name;           // the name in the body (zipped only)
    QList<ArchiveEntry> entries;
    QByteArray json;        // the report's JSON text
};
// Decodes the body; complaints go to problems.
LogReport decodeLogReport(const QByteArray& body, QStringList& problems);

// The checks of the four reports: the header lines in their order and
// shapes, and for "error_feedback" the body (unzipped, with its JSON).
QStringList checkReport(const RecordedRequest& request);

} // namespace quentafake
