#include "tools/quenta-fake/FakeFiles.h"

#include "tools/quenta-fake/QuentaFake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <zip.h>

#include <sys/stat.h>

namespace quentafake {

namespace firmware {

QByteArray file()
{
    QByteArray data(5000, '\0');
    // A repeatable pattern that starts 3, 10, 17 and wraps at 256: index 37 gives 262, which is
    // stored as 6.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + 3) & 0xFF);
    // The mark overwrites as many bytes as it has, so the length stays 5000 and the four closing
    // bytes make it 5004.
    data.replace(0, qsizetype(qstrlen(kVersionMark)), kVersionMark);
    return data + "R0Av";
}

QByteArray zip()
{
    return makeArchive({{"vorel-2.1.bin", file(), true}});
}

const QHash<QString, QByteArray>& downloads()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and the large contents are made once.
    static const QHash<QString, QByteArray> files = [] {
        QHash<QString, QByteArray> f;
        f.insert(kPlainPath, file());
        f.insert(kZipPath, zip());
        f.insert(kZipWithoutEntryPath, makeArchive({{"readme.txt", "No firmware in here.", true}}));
        // The entry's name climbs out of the folder it would be unpacked into.
        f.insert(kZipEscapingPath, makeArchive({{"../vorel-2.3.bin", file(), true}}));
        // A symbolic link's content is its target. Naming the entry in the second list as well is
        // what makes makeArchive mark it as a link.
        f.insert(kZipLinkPath, makeArchive({{"vorel-2.4.bin", "/etc/passwd", false}}, {"vorel-2.4.bin"}));
        // 2 MiB of one letter deflates to a few kilobytes, so the download is small and only the
        // unpacked entry is large.
        f.insert(kZipOversizeEntryPath, makeArchive({{"vorel-2.5.bin", QByteArray(2 * 1024 * 1024, 'x') + "R0Av", true}}));
        f.insert(kOversizePath, QByteArray(6 * 1024 * 1024, 'Z') + "R0Av");
        // Reads the entry inserted just above, so it has to come after it; both paths then hold
        // the same 6 MiB and four bytes.
        f.insert(kOversizeStreamPath, f.value(kOversizePath));
        return f;
    }();
    return files;
}

} // namespace firmware

namespace website {

QByteArray page(const Page& page)
{
    QByteArray links;
    // The list includes the page itself. Paths and titles are inserted as they stand, so they must
    // already be valid as HTML.
    for (const Page& other : kPages)
        links += "<li><a href=\"" + QByteArray(other.path) + "\">" + other.title + "</a></li>";
    // No favicon request: the icon is an empty inline one.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\">"
           "<title>" + QByteArray(page.title) + "</title></head><body style=\"font-family:sans-serif;margin:2em\">"
           "<h1>" + page.title + "</h1><p>This page is served by quenta-fake, the stand-in for the Quenta "
           "web service.</p><ul>" + links + "</ul></body></html>";
}

} // namespace website

// ---------------------------------------------------------------------------
// Archives in memory

namespace {
constexpr time_t kArchiveTime = 1700000000; // 2023-11-14
}

// Returns an empty array if the archive cannot be made, and leaves out an entry that cannot be
// added. The contents are not copied, and libzip reads them only when the archive is closed, so
// the entries must stay unchanged until then.
QByteArray makeArchive(const QList<ArchiveEntry>& entries, const QList<QByteArray>& linkNames)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory)
        return {};
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!archive) {
        // Opening takes over the source only when it succeeds; after a failure it still has to be
        // freed here.
        zip_source_free(memory);
        return {};
    }
    zip_source_keep(memory); // read back after the archive is closed
    for (const ArchiveEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.content.constData(), zip_uint64_t(entry.content.size()), 0);
        const zip_int64_t index = source ? zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        // Once added, the source belongs to the archive. Only a failed one is freed here, and
        // freeing a null source does nothing.
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), entry.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
        // A fixed time stamp: the same entries make the same bytes, whenever
        // they are packed.
        zip_file_set_mtime(archive, zip_uint64_t(index), kArchiveTime, 0);
        // Unix keeps type and permissions in the upper 16 bits of the attributes: a regular file
        // with 0644 is 0x81A4 and becomes 0x81A40000. An entry's own mode takes precedence over
        // the list of link names.
        if (entry.mode)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, entry.mode << 16);
        else if (linkNames.contains(entry.name))
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    QByteArray out;
    if (zip_close(archive) == 0 && zip_source_open(memory) == 0) {
        // Closing has written the archive into the buffer. The position at its end is the size,
        // and the second seek goes back to read from the start.
        zip_source_seek(memory, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(memory);
        zip_source_seek(memory, 0, SEEK_SET);
        if (size > 0) {
            out.resize(qsizetype(size));
            // A short read gives an empty result rather than part of an archive.
            if (zip_source_read(memory, out.data(), zip_uint64_t(size)) != size)
                out.clear();
        }
        zip_source_close(memory);
    } else {
        zip_discard(archive);
    }
    // Gives up the extra reference taken by zip_source_keep.
    zip_source_free(memory);
    return out;
}

// Gives no value if the archive or any entry cannot be read, which differs from the empty list of
// an archive without entries. Modes are not read back, so a link looks like a file holding its
// target.
std::optional<QList<ArchiveEntry>> readArchive(const QByteArray& data)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &error);
    if (!source)
        return std::nullopt;
    // The extra flag makes libzip compare the directory with the entries' own headers and refuse
    // an archive where they disagree.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_source_free(source);
        return std::nullopt;
    }
    QList<ArchiveEntry> entries;
    bool ok = true;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && ok; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        ok = zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0;
        zip_file_t* file = ok ? zip_fopen_index(archive, zip_uint64_t(i), 0) : nullptr;
        ok = file != nullptr;
        ArchiveEntry entry;
        entry.name = stat.name;
        entry.deflated = stat.comp_method == ZIP_CM_DEFLATE;
        char buffer[65536];
        zip_int64_t n = 0;
        // zip_fread returns 0 at the end and a negative number on an error, including a checksum
        // that does not match, so the last value of n tells a complete entry from a broken one.
        while (ok && (n = zip_fread(file, buffer, sizeof buffer)) > 0)
            entry.content.append(buffer, qsizetype(n));
        ok = ok && n == 0;
        if (file)
            zip_fclose(file);
        // An entry that failed is added too, but the whole list is then dropped below.
        entries << entry;
    }
    // Nothing was changed, so the archive is discarded rather than closed; this also frees its
    // source.
    zip_discard(archive);
    if (!ok)
        return std::nullopt;
    return entries;
}

// ---------------------------------------------------------------------------
// Report checks

namespace {

// The program's own lines after the two signing lines, as name and value.
QList<QPair<QByteArray, QByteArray>> reportLines(const RecordedRequest& r)
{
    QList<QPair<QByteArray, QByteArray>> out;
    const QList<QByteArray> own = r.ownHeaderLines();
    for (qsizetype i = 2; i < own.size(); ++i) {
        const QByteArray& line = own[i];
        const qsizetype colon = line.indexOf(':');
        QByteArray value = line.mid(colon + 1);
        // Only one space is taken off. Further ones stay in the value, so "[ ..." or a padded list
        // still fails its pattern.
        if (value.startsWith(' '))
            value.remove(0, 1);
        out.append({line.left(colon), value});
    }
    return out;
}

// Order, spelling, letter case and repeats all count. The callers that use lines by position do so
// only after this returned nothing, which guarantees that the positions exist.
QStringList checkNames(const QList<QPair<QByteArray, QByteArray>>& lines, const QList<QByteArray>& names)
{
    QList<QByteArray> got;
    for (const auto& line : lines)
        got << line.first;
    if (got == names)
        return {};
    return {QStringLiteral("header lines %1 instead of %2")
                .arg(QString::fromUtf8(got.join(", ")), QString::fromUtf8(names.join(", ")))};
}

bool isIndexList(const QByteArray& text)
{
    // Accepts an empty text, "5" and "-1,4", but neither "1, 2" nor "1,".
    static const QRegularExpression list(QStringLiteral("^(-?\\d+(,-?\\d+)*)?$"));
    return list.match(QString::fromLatin1(text)).hasMatch();
}

QStringList checkLogJson(const QByteArray& json, bool zipped, const QString& name)
{
    QStringList problems;
    // JSON writes a line break inside a text as an escape, so a raw one can only come from
    // indented layout.
    if (json.contains('\n'))
        problems << QStringLiteral("the report's JSON is not compact");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject())
        return problems << QStringLiteral("the report is not a JSON object");
    const QJsonObject report = document.object();
    // A plain report names no JSON file, unless writing that file failed.
    QSet<QString> expected = {QStringLiteral("serial"), QStringLiteral("FileName"), QStringLiteral("data")};
    if (zipped || report.contains(QStringLiteral("JSONName")))
        expected << QStringLiteral("JSONName");
    const QStringList keys = report.keys();
    // Compared as sets because the order of members is not kept by the parsed object.
    if (QSet<QString>(keys.begin(), keys.end()) != expected)
        problems << QStringLiteral("the report's members are %1").arg(keys.join(u','));
    if (!report.value(QStringLiteral("serial")).isString() || !report.value(QStringLiteral("FileName")).isString())
        problems << QStringLiteral("\"serial\" or \"FileName\" is not a text");
    if (zipped && report.value(QStringLiteral("JSONName")).toString() != name)
        problems << QStringLiteral("\"JSONName\" differs from the name in the body");
    const QJsonValue data = report.value(QStringLiteral("data"));
    if (data.isObject()) {
        // An empty object passes as a report without lines, just as an empty list does.
        if (!data.toObject().isEmpty())
            problems << QStringLiteral("\"data\" is an object that is not empty");
    } else if (data.isArray()) {
        // keys() returns the names sorted, so this list must stay in alphabetical order for the
        // comparison below to work.
        static const QStringList fields = {"Date", "Device", "DeviceID", "Event", "Level"};
        for (const QJsonValue& line : data.toArray()) {
            const QJsonObject entry = line.toObject();
            bool texts = true;
            for (const QString& f : fields)
                texts = texts && entry.value(f).isString();
            if (!line.isObject() || entry.keys() != fields || !texts) {
                problems << QStringLiteral("a \"data\" line is not Date, Event, Device, DeviceID and Level");
                // One bad line is enough; stopping here keeps a long log from repeating the same
                // message.
                break;
            }
        }
    } else {
        problems << QStringLiteral("\"data\" is neither a list nor an empty object");
    }
    return problems;
}

QStringList checkErrorFeedback(const RecordedRequest& r)
{
    const auto lines = reportLines(r);
    QStringList problems =
        checkNames(lines, {"userid_sequence", "Description", "Title", "Email", "Content-Encoding"});
    // The checks continue even if the names were wrong, since these headers are looked up by name
    // and the body does not depend on them.
    if (r.hasHeader("Expect"))
        problems << QStringLiteral("an Expect header was sent");
    if (r.header("Content-Encoding") != "gzip")
        problems << QStringLiteral("\"Content-Encoding\" is not gzip");
    decodeLogReport(r.body, problems);
    return problems;
}

QStringList checkRuntimes(const RecordedRequest& r)
{
    const auto lines = reportLines(r);
    QStringList problems = checkNames(lines, {"userid_sequence", "run_counter"});
    if (!problems.isEmpty())
        return problems;
    if (lines[0].second.trimmed().isEmpty())
        problems << QStringLiteral("no user");
    // Matches [{"program_id":12,"run_counter":3}] and longer lists without blanks. A counter must
    // begin with 1 to 9, which rules out 0, and an empty list does not match.
    static const QRegularExpression shape(QStringLiteral(
        "^\\[\\{\"program_id\":-?\\d+,\"run_counter\":[1-9]\\d*\\}(,\\{\"program_id\":-?\\d+,\"run_counter\":[1-9]\\d*\\})*\\]$"));
    if (!shape.match(QString::fromUtf8(lines[1].second)).hasMatch())
        problems << QStringLiteral("\"run_counter\" is not a compact list of program_id and run_counter above 0");
    return problems;
}

QStringList checkIndexReport(const RecordedRequest& r, const QByteArray& listName, bool needsUser)
{
    const auto lines = reportLines(r);
    QStringList problems = checkNames(lines, {listName, "userid_sequence"});
    if (!problems.isEmpty())
        return problems;
    if (!isIndexList(lines[0].second))
        problems << QStringLiteral("\"%1\" is not a list of indices").arg(QString::fromLatin1(listName));
    // A blank user is accepted when the caller does not ask for one; the header line itself must
    // still be there.
    if (needsUser && lines[1].second.trimmed().isEmpty())
        problems << QStringLiteral("no user");
    return problems;
}

} // namespace

// Adds its findings to the caller's list and returns what it could decode. After an early return
// the report's JSON stays empty.
LogReport decodeLogReport(const QByteArray& body, QStringList& problems)
{
    static const QByteArray zipPrefix = "error_log: ZIP-(";
    LogReport report;
    if (!body.startsWith(zipPrefix)) {
        report.json = body;
        problems << checkLogJson(body, false, QString());
        return report;
    }
    report.zipped = true;
    const QByteArray rest = body.mid(zipPrefix.size());
    // The last bracket ends the name, because Base64 contains none but a name may:
    // "(log(1).json)UEsD" gives "log(1).json".
    const qsizetype close = rest.lastIndexOf(')');
    report.name = QString::fromUtf8(rest.left(close));
    const QByteArray base64 = rest.mid(close + 1);
    if (close < 0 || base64.contains('\n') || base64.contains('\r'))
        problems << QStringLiteral("the zipped report is not \"(name)\" and one line of Base64");
    // Strict decoding fails on any foreign character instead of skipping it. Bad Base64 and a bad
    // archive both end in the same message below.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    const auto entries = decoded ? readArchive(*decoded) : std::nullopt;
    if (!entries) {
        problems << QStringLiteral("the zipped report is not a readable archive");
        return report;
    }
    report.entries = *entries;
    if (entries->size() != 1 || entries->value(0).name != report.name.toUtf8()) {
        problems << QStringLiteral("the archive does not hold exactly the file %1").arg(report.name);
        return report;
    }
    // A stored entry is reported, but its JSON is still readable and is checked all the same.
    if (!entries->value(0).deflated)
        problems << QStringLiteral("the report is not compressed");
    report.json = entries->value(0).content;
    problems << checkLogJson(report.json, true, report.name);
    return report;
}

QStringList checkReport(const RecordedRequest& request)
{
    if (request.action == u"error_feedback")
        return checkErrorFeedback(request);
    if (request.action == u"add_run_counter")
        return checkRuntimes(request);
    if (request.action == u"add_favorites")
        return checkIndexReport(request, "favorites_list", true);
    if (request.action == u"add_program_name")
        return checkIndexReport(request, "program_name", false);
    // For any other action an empty list means that nothing was checked.
    return {};
}

namespace update {

QByteArray stubProgram(const QString& version, bool failing)
{
    // Appends the version and the arguments to the record file, so a test can see which version
    // ran and how it was called. Without the variable the line goes to /dev/null.
    QByteArray text = "#!/bin/bash\n"
                      "printf '%s\\n' \"" + version.toUtf8() + " $*\" >> \"${VUDE_STUB_RECORD:-/dev/null}\"\n";
    if (failing)
        return text + "exit 1\n";
    // Descriptor 9 stays open until the script ends and holds the lock that long, 3 seconds by
    // default. A second copy using the same lock file does not wait but exits with 1.
    return text + "exec 9>>\"${VUDE_STUB_LOCK:-/dev/null}\"\n"
                  "flock -n 9 || exit 1\n"
                  "sleep \"${VUDE_STUB_HOLD:-3}\"\n";
}

QByteArray archive(ArchiveKind kind, const QString& version)
{
    const QByteArray top = "kivVorel-" + version.toUtf8() + "/";
    QList<ArchiveEntry> entries{
        {top, {}, false, quint32(S_IFDIR | 0755)},
        {top + "bin/", {}, false, quint32(S_IFDIR | 0755)},
        {top + "share/kivVorel/strings/en_US.txt", "kivVorel " + version.toUtf8() + "\n", true, quint32(S_IFREG | 0644)},
    };
    // Position 2 puts the program after its folders and before the text file.
    if (kind != ArchiveKind::NoExecutable)
        entries.insert(2, {top + "bin/kivVorel", stubProgram(version), true, quint32(S_IFREG | 0755)});
    if (kind == ArchiveKind::Escaping)
        entries << ArchiveEntry{"../outside.txt", "out\n", false, quint32(S_IFREG | 0644)};
    if (kind == ArchiveKind::LinkOut)
        entries << ArchiveEntry{top + "share/kivVorel/etc", "/etc", false, quint32(S_IFLNK | 0777)};
    QByteArray bytes = makeArchive(entries);
    // A zip archive keeps its directory at the end, so cutting off the last third removes it: 900
    // bytes would leave 600.
    if (kind == ArchiveKind::Damaged)
        bytes.chop(bytes.size() / 3);
    return bytes;
}

QByteArray manifestEntry(const QString& version, const QString& url, const QString& md5, const QString& extra)
{
    // All four values are filled in at once, so a "%20" in the URL is not taken for a placeholder.
    // The extra text stands between two members and must be empty or end with a comma; no value is
    // escaped.
    return QStringLiteral(R"({"AppName":"kivVorel","Version":"%1",%4"LinuxBinary64bit":{"URL":"%2","Hash":"%3","ExecutableName":"kivVorel"}})")
        .arg(version, url, md5, extra)
        .toUtf8();
}

} // namespace update

} // namespace quentafake
