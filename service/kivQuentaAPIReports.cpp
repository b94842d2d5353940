// Reports the web-service client sends: feedback with a zipped log, program
// runtimes, favourites and active programs; and its temporary text files.
#include "service/kivQuentaAPI.h"

#include "core/DeviceSerial.h"
#include "core/ExtensionModule.h"
#include "core/LogWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// Takes a member out of the report as text; the report must hold it.
QString takeText(OrderedJson& report, const QString& key)
{
    if (!report.contains(key))
        throw RuntimeException(QStringLiteral("The report holds no \"%1\"").arg(key), -1);
    return report.take(key).toText();
}

QString indexList(const QList<qint64>& indices)
{
    QStringList parts;
    parts.reserve(indices.size());
    for (qint64 index : indices)
        parts << QString::number(index);
    return parts.join(u',');
}

void logDebug(const QString& message)
{
    LogWindow::Log(message, QStringLiteral("QuentaAPI"), QStringLiteral("kivQuentaAPI.SendErrorLog"), QVLog::Debug);
}

} // namespace

bool kivQuentaAPI::SendErrorLog(const QString& user, OrderedJson& report)
{
    static const QString location = QStringLiteral("kivQuentaAPI.SendErrorLog");
    try {
        const QString url = makeCallURL(QStringLiteral("error_feedback"));
        const QDateTime time = mNow ? mNow() : QDateTime::currentDateTime();
        const SecureText key = EncryptionKey(time);
        auto transfer = std::make_shared<CurlServerTransfer>(QStringLiteral("error_feedback"));
        transfer->setFreshConnect(true);
        transfer->setUrl(url);
        transfer->setPost(true);
        transfer->setVerbose(true);
        transfer->setDebugWithData(true);
        transfer->setCollectDebugMessages(true);

        static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
        const QString description = takeText(report, QStringLiteral("description")).replace(lineEnd, QStringLiteral("|"));
        const QString title = takeText(report, QStringLiteral("title"));
        const QString email = takeText(report, QStringLiteral("email"));

        // The members go out in the order the caller set them.
        const QString json = QString::fromUtf8(report.toCompactJson());
        logDebug(QStringLiteral("Log JSON size: %1").arg(json.toUtf8().size()));

        QString file;
        if (report.contains(QStringLiteral("JSONName")))
            file = WriteToTempFile(json, report.value(QStringLiteral("JSONName")).toText());

        QByteArray body;
        if (!file.isEmpty()) {
            const QFileInfo info(file);
            const QString archive = info.dir().filePath(info.completeBaseName() + QStringLiteral(".zip"));
            ServiceFiles::zipFile(file, archive, 9);
            QByteArray zipped;
            QFile input(archive);
            if (!input.open(QIODevice::ReadOnly) || (zipped = input.readAll()).size() != input.size()) {
                HandleException(RuntimeException(QStringLiteral("Could not read zipped file"), -5), location);
                return false;
            }
            body = "error_log: ZIP-(" + info.fileName().toUtf8() + ')' + zipped.toBase64();
            logDebug(QStringLiteral("Compressed log JSON size: %1").arg(body.size()));
        } else {
            body = json.toUtf8();
        }

        addHeaders(transfer, time, key,
                   {QStringLiteral("Expect:"), QStringLiteral("userid_sequence: ") + user,
                    QStringLiteral("Description: ") + description, QStringLiteral("Title: ") + title,
                    QStringLiteral("Email: ") + email, QStringLiteral("Content-Encoding: gzip")});
        transfer->setInputData(body);
        if (AddTransfer(transfer))
            return true;
        ReportRefused(transfer);
        return false;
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

QString kivQuentaAPI::WriteTempFile(const QString& text, const QString& name)
{
    try {
        const QString file =
            QDir(mTempFolder.path()).filePath(ServiceFiles::safeFileName(name, QStringLiteral("vorelTemp.txt")));
        ServiceFiles::replaceFile(file, text.toUtf8());
        return file;
    } catch (const RuntimeException& e) {
        HandleException(e, QStringLiteral("kivQuentaAPI.WriteToTempFile"));
    }
    return QString();
}
