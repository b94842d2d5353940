// Library content import benchmark, offscreen, on a real encrypted library in
// a throw-away data folder: the service's content of 5,000 programs with 100
// frequencies each in 50 categories handed to the main window's handler, as
// the web-service client does. The delivery is read and deciphered on a
// worker and written on the main thread in one transaction. Measured per
// run: the time until the content is stored, the longest single turn of the
// main thread's event loop meanwhile (its longest stall: the handler, then
// the writing), and, once, the deciphering and re-enciphering of the lists
// alone. The first run inserts every row, the later ones update them.
// Goals: stored <= 500 ms; no turn of the main thread spends time on the
// reading (the longest stall is the writing alone).
//
//   bench_library_import [runs]
#include "bench/common/BenchStats.h"
#include "appbase/AppKeys.h"
#include "core/AppProperties.h"
#include "library/ContentCipher.h"
#include "library/FrequencyCipher.h"
#include "library/LibraryDatabase.h"
#include "ui/mainwindow/MainWindow.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "service/kivQuentaAPI.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCategories = 50;
constexpr int kPrograms = 5000;
constexpr int kFrequencies = 100;

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

quentafake::QuentaFake::LibraryContent makeContent()
{
    quentafake::QuentaFake::LibraryContent content;
    for (int c = 1; c <= kCategories; ++c)
        content.categories.append({c, QStringLiteral("Category %1").arg(c)});
    for (int p = 1; p <= kPrograms; ++p) {
        QByteArray list;
        for (int f = 0; f < kFrequencies; ++f)
            list += QByteArray::number(100.0 + p * 0.25 + f * 3.125, 'f', 3) + ',';
        content.programs.append({p, 1 + p % kCategories, QStringLiteral("Program %1").arg(p), list});
    }
    return content;
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_library_import");
    QTemporaryDir root;
    qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    const QByteArray key = AppKeys::AESDecryptKey().text();
    const QByteArray iv = AppKeys::AESDecryptIV().text();
    const QByteArray answer = quentafake::QuentaFake::libraryAnswer(makeContent(), key, iv);
    const QJsonValue data = QJsonDocument::fromJson(answer).object().value(QStringLiteral("data"));

    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    MainWindow window(std::move(services));
    // No service here: the opening's requests go, and no later one is made.
    window.QuentaAPI()->removeAll();
    window.OfflineMode = true;
    QCoreApplication::processEvents();

    // The crypto alone: every list deciphered and enciphered again.
    const QJsonArray programs = data.toObject().value(QStringLiteral("program")).toArray();
    auto start = SteadyClock::now();
    for (const QJsonValue& p : programs)
        FrequencyCipher::EncryptFrequencies(
            ContentCipher::Decipher(p.toObject().value(QStringLiteral("program")).toString().toLatin1(), key, iv));
    const double crypto = msSince(start);

    std::printf("library import: %d programs x %d frequencies in %d categories\n", kPrograms, kFrequencies,
                kCategories);
    std::printf("  crypto alone (decipher + re-encipher): %.1f ms\n", crypto);
    for (int run = 0; run < runs; ++run) {
        start = SteadyClock::now();
        auto turn = SteadyClock::now();
        emit window.QuentaAPI()->NewDatabaseContent(data);
        double longest = msSince(turn);
        while (window.Library()->ImportsPending()) {
            turn = SteadyClock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, msSince(turn));
        }
        const double total = msSince(start);
        const qint64 rows = window.SQLDB()->SQLSelect(QStringLiteral("Select count(*) from Programs")).toLongLong();
        std::printf("  run %d (%s): stored after %.1f ms, longest main-thread turn %.1f ms, %lld program rows\n",
                    run + 1, run == 0 ? "insert" : "update", total, longest, static_cast<long long>(rows));
    }
    return 0;
}
