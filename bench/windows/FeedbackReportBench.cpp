// Feedback report benchmark.
//
// A log file of about 20 MB (the program's own line format) is sent the way
// the feedback window sends it, on the main thread: read into the report's
// rows by the main window's reader, whose end hands the report to the
// client (JSON text, zip, Base64 body, temporary files). That whole road is
// measured, then its parts on their own: the report's JSON text, the zip of
// that text and its Base64 body. Each stage prints its time and the
// process's peak resident memory during it.
// Goal: reading plus hand-over within 2 s; the log is one object in memory
// by design.
//
//   bench_feedback_report [megabytes]       (default 20)
#include "bench/common/BenchStats.h"
#include "library/CSVParser.h"
#include "core/LogFile.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainWindow.h"
#include "service/ServiceFiles.h"
#include "service/kivQuentaAPI.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Peak resident memory since the last reset, in MiB (Linux).
double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Stage {
    QElapsedTimer timer;
    explicit Stage() { resetPeak(); timer.start(); }
    qint64 report(const char* name)
    {
        const qint64 ms = timer.elapsed();
        std::printf("%-28s %6lld ms   peak %7.1f MiB\n", name, static_cast<long long>(ms), peakMiB());
        return ms;
    }
};

QString writeLog(const QString& folder, qint64 bytes)
{
    const QString path = QDir(folder).filePath(QStringLiteral("kiv vorel Log 2024-03-05—07_08_09.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::exit(1);
    file.write(LogFile::HeaderLine(QString()).toUtf8());
    const QDateTime start(QDate(2024, 3, 5), QTime(7, 8, 9));
    qint64 written = 0;
    for (int i = 0; written < bytes; ++i) {
        QVLog entry(QStringLiteral("Battery Voltage %1 read from the device\nsecond line").arg(i),
                    QStringLiteral("kiv vorel"), QStringLiteral("kivVorel.GetBatteryStatus"), QVLog::LogLevel(i % 5));
        entry.CreationDate = start.addMSecs(i * 37);
        const QByteArray line = LogFile::EntryLine(entry, QString()).toUtf8();
        file.write(line);
        written += line.size();
    }
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_feedback_report");
    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.path().toLocal8Bit());
    qputenv("TMPDIR", root.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 20;
    const QString log = writeLog(root.path(), megabytes * 1024 * 1024);
    std::printf("log file: %.1f MiB\n", double(QFileInfo(log).size()) / 1048576.0);
    LogWindow::SetCapture([](const QVLog&) {});

    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    MainWindow window(std::move(services));
    // Nothing listens there; the request fails later, in the event loop.
    window.QuentaAPI()->HostURL = QStringLiteral("https://127.0.0.1:9");
    CSVParser* reader = window.CSVParser1();
    reader->fieldseparator = "\t";
    reader->treatFirstLineAsHeaders = true;
    window.LogJSON = OrderedJson::object({{QStringLiteral("serial"), QStringLiteral("V-1")},
                                          {QStringLiteral("FileName"), QFileInfo(log).fileName()},
                                          {QStringLiteral("JSONName"), QStringLiteral("bench (V-1).JSON")},
                                          {QStringLiteral("data"), OrderedJson::object()},
                                          {QStringLiteral("title"), QStringLiteral("Bug Report")},
                                          {QStringLiteral("description"), QStringLiteral("benchmark")},
                                          {QStringLiteral("email"), QString()}});
    qint64 total = 0;
    {
        Stage stage;
        reader->parse(log);
        total = stage.report("read and hand-over");
    }
    std::printf("rows: %lld\n", static_cast<long long>(window.LogJSON.value(QStringLiteral("data")).size()));

    QByteArray json;
    {
        Stage stage;
        json = window.LogJSON.toCompactJson();
        stage.report("JSON text");
    }
    const QString jsonFile = root.filePath(QStringLiteral("stage.JSON"));
    {
        QFile out(jsonFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size())
            return 1;
    }
    const QString zipFile = root.filePath(QStringLiteral("stage.zip"));
    {
        Stage stage;
        ServiceFiles::zipFile(jsonFile, zipFile, 9);
        stage.report("zip (level 9)");
    }
    QByteArray zipped;
    {
        QFile in(zipFile);
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        zipped = in.readAll();
    }
    {
        Stage stage;
        const QByteArray body = zipped.toBase64();
        stage.report("Base64");
        std::printf("JSON %.1f MiB, zip %.1f MiB, body %.1f MiB\n", double(json.size()) / 1048576.0,
                    double(zipped.size()) / 1048576.0, double(body.size()) / 1048576.0);
    }
    std::printf("reading plus hand-over: %lld ms (goal <= 2000 ms)\n", static_cast<long long>(total));
    return total <= 2000 ? 0 : 2;
}
