// Reports the web-service client sends: feedback with a zipped log, program
// runtimes, favourites and active programs; and its temporary text files.
#include "service/kivQuentaAPI.h"

#include "core/DeviceSerial.h"
#include "core/ExtensionModule.h"
#include "core/LogWindow.h"
#include "platform/RunShares.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// Takes a member out of the report as text; the report must hold it.
QString takeText(OrderedJson& report, const QString& key)
{
    // A missing member throws here; PrepareErrorLog turns that into a note and the log is not
    // sent.
    if (!report.contains(key))
        throw RuntimeException(QStringLiteral("The report holds no \"%1\"").arg(key), -1);
    // Taking it out keeps the text out of the JSON body, since it travels as a request header
    // instead.
    return report.take(key).toText();
}

// Joins with commas and no spaces: 3 and 17 give "3,17", and an empty list gives an empty text.
QString indexList(const QList<qint64>& indices)
{
    QStringList parts;
    parts.reserve(indices.size());
    for (qint64 index : indices)
        parts << QString::number(index);
    return parts.join(u',');
}

} // namespace

bool kivQuentaAPI::SendErrorLog(const QString& user, OrderedJson& report)
{
    PreparedErrorLog prepared = PrepareErrorLog(std::move(report), TemporaryFolder());
    // The report was moved into the preparation, so the caller gets it back here, without the
    // description, title and email that were taken out.
    report = prepared.report;
    return SendPreparedErrorLog(user, prepared);
}

// Builds the body without reporting anything itself: problems and log lines are gathered as notes,
// which SendPreparedErrorLog plays back. The body is the plain JSON or, when the text file could
// be written, a zipped copy in Base64.
PreparedErrorLog kivQuentaAPI::PrepareErrorLog(OrderedJson report, const QString& folder)
{
    PreparedErrorLog prepared;
    prepared.report = std::move(report);
    OrderedJson& rest = prepared.report;
    const auto fail = [&prepared](ExceptionRef error, const QString& location) {
        prepared.notes.append({QString(), std::move(error), location});
    };
    try {
        // "\r\n" stands first so that a Windows line end becomes one bar: "a\r\nb" gives "a|b",
        // not "a||b". The description goes out in a header, which is a single line, so the breaks
        // cannot stay.
        static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
        prepared.description = takeText(rest, QStringLiteral("description")).replace(lineEnd, QStringLiteral("|"));
        prepared.title = takeText(rest, QStringLiteral("title"));
        prepared.email = takeText(rest, QStringLiteral("email"));

        // The members go out in the order the caller set them.
        const QByteArray json = rest.toCompactJson();
        prepared.notes.append({QStringLiteral("Log JSON size: %1").arg(json.size()), nullptr, QString()});

        QString file;
        ServiceFiles::DeflatedContent deflated;
        std::exception_ptr deflateFailure;
        // JSONName is read, not taken, so it stays in the report. Without it no file is written
        // and the JSON goes out as it is.
        if (rest.contains(QStringLiteral("JSONName"))) {
            const QString name = rest.value(QStringLiteral("JSONName")).toText();
            // A large log's text takes a while both to write and to deflate:
            // the two go side by side, and the deflated text is used only
            // when the file was written.
            RunShares(2, [&](unsigned share) {
                // Each share writes variables the other leaves alone, this one deflated and
                // deflateFailure, the other file and the notes, so they need no lock.
                if (share == 1) {
                    try {
                        deflated = ServiceFiles::deflateContent(json, 9);
                    } catch (...) {
                        // Kept rather than noted at once, because it matters only if the file was
                        // written; otherwise the plain JSON is sent and the deflated text is
                        // dropped.
                        deflateFailure = std::current_exception();
                    }
                    return;
                }
                try {
                    file = WriteTextFile(folder, json, name);
                } catch (const RuntimeException&) {
                    fail(RuntimeException::current(), QStringLiteral("kivQuentaAPI.WriteToTempFile"));
                }
            });
        }
        // A failed write has left its note but does not stop the report, which then goes out
        // uncompressed.
        if (file.isEmpty()) {
            prepared.body = json;
        } else {
            if (deflateFailure)
                std::rethrow_exception(deflateFailure);
            const QFileInfo info(file);
            // Only the last suffix is replaced, so "log.1.txt" becomes "log.1.zip" beside it.
            const QString archive = info.dir().filePath(info.completeBaseName() + QStringLiteral(".zip"));
            // The archive holds the text just written, under the file's name.
            ServiceFiles::writeArchive(archive, info.fileName(), std::move(deflated));
            QByteArray zipped;
            QFile input(archive);
            // A read that comes back shorter than the file counts as a failure too, so half an
            // archive is not sent.
            if (!input.open(QIODevice::ReadOnly) || (zipped = input.readAll()).size() != input.size()) {
                fail(RuntimeException(QStringLiteral("Could not read zipped file"), -5).clone(),
                     QStringLiteral("kivQuentaAPI.SendErrorLog"));
                return prepared;
            }
            // Base64 makes four characters of three bytes, so an archive of 3000 bytes adds 4000
            // here. The size noted below counts this text with its prefix, not the archive.
            prepared.body = "error_log: ZIP-(" + info.fileName().toUtf8() + ')' + zipped.toBase64();
            prepared.notes.append(
                {QStringLiteral("Compressed log JSON size: %1").arg(prepared.body.size()), nullptr, QString()});
        }
        // Set last, so that an exception or the early return above keeps the log from being sent.
        prepared.ready = true;
    } catch (const std::exception&) {
        fail(RuntimeException::current(), QStringLiteral("kivQuentaAPI.SendErrorLog"));
    }
    return prepared;
}

// The notes come first, even for a log that is not ready, so that a failed preparation still gets
// reported. True means that AddTransfer took the transfer; a refusal or a standard exception is
// reported and gives false.
bool kivQuentaAPI::SendPreparedErrorLog(const QString& user, const PreparedErrorLog& prepared)
{
    static const QString location = QStringLiteral("kivQuentaAPI.SendErrorLog");
    for (const PreparedErrorLog::Note& note : prepared.notes) {
        if (note.error)
            HandleException(*note.error, note.location);
        else
            LogWindow::Log(note.logLine, QStringLiteral("QuentaAPI"), location, QVLog::Debug);
    }
    if (!prepared.ready)
        return false;
    try {
        const QString url = makeCallURL(QStringLiteral("error_feedback"));
        // One reading of the clock serves both the key and the headers; with two readings the time
        // in one could differ from the other.
        const QDateTime time = mNow ? mNow() : QDateTime::currentDateTime();
        const SecureText key = EncryptionKey(time);
        auto transfer = std::make_shared<CurlServerTransfer>(QStringLiteral("error_feedback"));
        transfer->setFreshConnect(true);
        transfer->setUrl(url);
        transfer->setPost(true);
        transfer->setVerbose(true);
        transfer->setDebugWithData(true);
        transfer->setCollectDebugMessages(true);
        // With libcurl, a header that has nothing after its colon, like this Expect, removes the
        // one libcurl would add by itself.
        addHeaders(transfer, time, key,
                   {QStringLiteral("Expect:"), QStringLiteral("userid_sequence: ") + user,
                    QStringLiteral("Description: ") + prepared.description, QStringLiteral("Title: ") + prepared.title,
                    QStringLiteral("Email: ") + prepared.email, QStringLiteral("Content-Encoding: gzip")});
        transfer->setInputData(prepared.body);
        if (AddTransfer(transfer))
            return true;
        ReportRefused(transfer);
    } catch (const RuntimeException& e) {
        HandleException(e, location);
    } catch (const std::exception& e) {
        HandleException(RuntimeException(QString::fromUtf8(e.what())), location);
    }
    return false;
}

bool kivQuentaAPI::SendRuntimes(const QString& user, const QList<VorelProgramPtr>& programs)
{
    if (!DeviceSerial::IsKnown(user))
        return false;
    OrderedJson runtimes = OrderedJson::array();
    for (const VorelProgramPtr& program : programs) {
        // Null programs and those without a positive runtime are left out: runtimes of 0 and 12
        // hours give one entry. If none remains, no request is made.
        if (!program || program->RuntimeInHours() <= 0)
            continue;
        runtimes.append(OrderedJson::object({{QStringLiteral("program_id"), program->DatabaseIndex()},
                                             {QStringLiteral("run_counter"), program->RuntimeInHours()}}));
    }
    if (runtimes.size() == 0)
        return false;
    return SendRequest(QStringLiteral("add_run_counter"), QStringLiteral("add_run_counter"),
                       {QStringLiteral("userid_sequence: ") + user, QStringLiteral("run_counter: ") + runtimes.toText()},
                       true);
}

bool kivQuentaAPI::SendFavorites(const QString& user, const QList<qint64>& ids)
{
    if (!DeviceSerial::IsKnown(user))
        return false;
    return SendRequest(QStringLiteral("add_favorites"), QStringLiteral("add_favorites"),
                       {QStringLiteral("favorites_list: ") + indexList(ids), QStringLiteral("userid_sequence: ") + user},
                       true);
}

// The program_name header carries database indices, not names; null programs are skipped and the
// order is kept.
bool kivQuentaAPI::SendActivePrograms(const QString& user, const QList<VorelProgramPtr>& programs)
{
    QList<qint64> indices;
    for (const VorelProgramPtr& program : programs) {
        if (program)
            indices << program->DatabaseIndex();
    }
    return SendRequest(QStringLiteral("add_program_name"), QStringLiteral("add_program_name"),
                       {QStringLiteral("program_name: ") + indexList(indices), QStringLiteral("userid_sequence: ") + user},
                       true);
}

QString kivQuentaAPI::WriteToTempFile(const QString& text)
{
    const quint32 n = QRandomGenerator::global()->bounded(1u, 1000000000u);
    return WriteTempFile(text, QStringLiteral("vorelTemp-%1.txt").arg(n));
}

QString kivQuentaAPI::WriteToTempFile(const QString& text, const QString& name)
{
    return WriteTempFile(text, name);
}

// Reports a RuntimeException here and returns an empty text instead of a path, so callers must
// check for that.
QString kivQuentaAPI::WriteTempFile(const QString& text, const QString& name)
{
    try {
        return WriteTextFile(mTempFolder.path(), text.toUtf8(), name);
    } catch (const RuntimeException& e) {
        HandleException(e, QStringLiteral("kivQuentaAPI.WriteToTempFile"));
    }
    return QString();
}

// Lets exceptions through, so that PrepareErrorLog can make a note of them and WriteTempFile can
// hand them to HandleException. The path is returned because safeFileName has the last word on the
// name.
QString kivQuentaAPI::WriteTextFile(const QString& folder, const QByteArray& utf8, const QString& name)
{
    const QString file = QDir(folder).filePath(ServiceFiles::safeFileName(name, QStringLiteral("vorelTemp.txt")));
    ServiceFiles::replaceFile(file, utf8);
    return file;
}
