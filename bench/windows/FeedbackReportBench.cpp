// Feedback report benchmark.
//
// A log file of about 20 MB (the program's own line format) is sent the way
// the feedback window sends it: the main window reads it into the report's
// rows and makes the report ready (JSON text, temporary file, zip, Base64
// body) on workers, then hands it to the client. Measured over rounds (after
// one warm-up): the time until the request is queued, and the longest time
// the main thread's event loop did not turn meanwhile (a 1 ms probe timer),
// each as the median with its range and a verdict against its goal. Then
// the parts on their own, once: the report's JSON text, the zip of that
// text and its Base64 body, each with the process's peak resident memory
// during it. Goal: no main-thread stall of 50 ms or more; the whole within
// 2 s. The log is one object in memory by design.
//
//   bench_feedback_report [megabytes [rounds]]       (default 20 and 7)
#include "bench/common/BenchStats.h"
#include "bench/common/BenchProbes.h"
#include "core/AppProperties.h"
#include "core/DazurevoSettings.h"
#include "core/LogFile.h"
#include "core/LogWindow.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/service/ServiceEvents.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "service/ServiceFiles.h"
#include "service/kivQuentaAPI.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Stage {
    QElapsedTimer timer;
    explicit Stage() { bench::resetPeakMemory(); timer.start(); }
    qint64 report(const char* name)
    {
        const qint64 ms = timer.elapsed();
        std::printf("%-28s %6lld ms   peak %7.1f MiB\n", name, static_cast<long long>(ms), bench::statusMiB("VmHWM:"));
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
    services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
    MainWindow window(std::move(services));
    // Nothing listens there; the request fails later, in the event loop,
    // and offline its failure is only logged. The opening's own requests
    // are dropped.
    window.Controls().QuentaAPI->removeAll();
    window.Service()->SetOfflineMode(true);
    window.Controls().QuentaAPI->HostURL = QStringLiteral("https://127.0.0.1:9");
    QCoreApplication::processEvents();
    const OrderedJson report = OrderedJson::object({{QStringLiteral("serial"), QStringLiteral("V-1")},
                                                    {QStringLiteral("FileName"), QFileInfo(log).fileName()},
                                                    {QStringLiteral("JSONName"), QStringLiteral("bench (V-1).JSON")},
                                                    {QStringLiteral("data"), OrderedJson::object()},
                                                    {QStringLiteral("title"), QStringLiteral("Bug Report")},
                                                    {QStringLiteral("description"), QStringLiteral("benchmark")},
                                                    {QStringLiteral("email"), QString()}});
    // The feedback window has stored the serial number (or "Unknown") by
    // the time it sends.
    AppProperties::Prefs().SetValue(QStringLiteral("Serial"), QStringLiteral("V-1"));
    bool queued = false;
    QObject::connect(window.Controls().QuentaAPI, &CurlServerComm::AddedTransfer, [&](const CurlServerTransferPtr& t) {
        queued = queued || t->tag().toString() == QLatin1String("error_feedback");
    });
    QObject::connect(window.Controls().QuentaAPI, &kivQuentaAPI::ExceptionOccurred,
                     [](const RuntimeException& e, const QString& where) {
                         std::fprintf(stderr, "%s: %s\n", qPrintable(where), qPrintable(e.message()));
                         std::exit(1);
                     });
    // One whole send: until the request is queued. The request then fails
    // in the event loop before the next round starts.
    struct Round {
        double total, stall, busy, peak;
    };
    const auto sendOnce = [&] {
        queued = false;
        bench::resetPeakMemory();
        QElapsedTimer timer;
        bench::StallProbe probe;
        timer.start();
        probe.start();
        window.Service()->SendReportWithLog(log, report);
        probe.note();
        while (!queued)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        probe.stop();
        const Round round{double(timer.nsecsElapsed()) / 1e6, probe.longestMs(), probe.busyMs(),
                          bench::statusMiB("VmHWM:")};
        QElapsedTimer settle;
        settle.start();
        while (window.Controls().QuentaAPI->runningTransfers() > 0 && settle.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return round;
    };
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    sendOnce(); // warm-up: the log in the page cache, the threads' first start
    std::vector<double> totals, stalls, busy, peaks;
    for (int r = 0; r < rounds; ++r) {
        const Round round = sendOnce();
        totals.push_back(round.total);
        stalls.push_back(round.stall);
        busy.push_back(round.busy);
        peaks.push_back(round.peak);
    }
    std::printf("read and hand-over             %s, peak %s\n", bench::describe(bench::summarize(totals), "ms", 0).c_str(),
                bench::describe(bench::summarize(peaks), "MiB", 1).c_str());
    std::printf("rows: %lld\n", static_cast<long long>(window.Service()->LastLogReport().value(QStringLiteral("data")).size()));

    QByteArray json;
    {
        Stage stage;
        json = window.Service()->LastLogReport().toCompactJson();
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
    const char* const totalVerdict = bench::verdict(bench::medianInterval(totals), 2000);
    const char* const stallVerdict = bench::verdict(bench::medianInterval(stalls), 50);
    std::printf("reading plus hand-over: %s (goal <= 2000 ms) %s\n", bench::describe(bench::summarize(totals), "ms", 0).c_str(),
                totalVerdict);
    std::printf("longest main-thread stall: %s, of it the main thread's own work %s (goal < 50 ms) %s\n",
                bench::describe(bench::summarize(stalls), "ms", 1).c_str(),
                bench::describe(bench::summarize(busy), "ms", 1).c_str(), stallVerdict);
    return std::strcmp(totalVerdict, "MISSED") == 0 || std::strcmp(stallVerdict, "MISSED") == 0 ? 2 : 0;
}
