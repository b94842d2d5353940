// Library content import benchmark, offscreen, on a real encrypted library in
// a throw-away data folder: the main window, shown, asks the fake web service
// (HTTPS on 127.0.0.1) for the library content and gets 5,000 programs with
// 100 frequencies each in 50 categories (about 6 MB of JSON), the whole road
// as the program takes it: the client receives and parses the answer, the
// library reads, deciphers and writes it, the window tells the user and
// rebuilds its views, and 2 s later the wall is laid out again.
//
// Measured per round, from the request until the wall's deferred refresh has
// run: the longest stall of the main thread (the longest gap between two
// turns of its event loop) and the main thread's own processor time within
// it (on a busy machine a gap is partly waiting for a processor), the time until the
// content is stored and the views rebuilt, and for comparison a reload that
// reads the library on the main thread. Once: the deciphering and
// re-enciphering of the lists alone. The first round inserts every row, the
// later ones update them.
// Goals: the longest main-thread stall < 50 ms; stored and shown <= 500 ms.
//
//   bench_library_import [rounds]   (at least 7)
#include "appbase/AppKeys.h"
#include "bench/common/BenchProbes.h"
#include "bench/common/BenchStats.h"
#include "core/AppProperties.h"
#include "library/ContentCipher.h"
#include "library/FrequencyCipher.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryLoader.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "service/kivQuentaAPI.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/service/ServiceEvents.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCategories = 50;
constexpr int kPrograms = 5000;
constexpr int kFrequencies = 100;
constexpr const char* kSecret = "bench-secret";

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

struct Round {
    double stall = 0;   // longest gap between two turns of the main loop
    double busy = 0;    // of it, the main thread's own processor time
    double shown = 0;   // request → content stored and views rebuilt
    double rebuild = 0; // a reload that reads on the main thread
    double load = 0;    // of it, the library's reading alone
    qint64 rows = 0;
};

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
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    const QByteArray key = AppKeys::AESDecryptKey().text();
    const QByteArray iv = AppKeys::AESDecryptIV().text();
    const QByteArray answer = quentafake::QuentaFake::libraryAnswer(makeContent(), key, iv);

    quentafake::QuentaFake fake({kSecret, "updater", "update-pass", false, 0});
    if (!fake.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    fake.setAnswer(QStringLiteral("program_library"), answer);

    MainWindowServices services;
    services.ShowMessage = [](const QString&, const QString&, QWidget*) {};
    services.ShowLastingMessage = [](const QString&, const QString&, QWidget*, std::function<void()>) {};
    MainWindow window(std::move(services));
    // The opening's own requests go; only the library content is asked for.
    kivQuentaAPI* api = window.Controls().QuentaAPI;
    api->removeAll();
    window.Service()->SetOfflineMode(true);
    api->HostURL = fake.baseUrl();
    api->setExtraCaFile(fake.caFile());
    api->SetSharedSecretSource([] { return SecureText(QByteArray(kSecret)); });
    window.resize(1280, 800);
    window.show();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();

    // The crypto alone: every list deciphered and enciphered again.
    const QJsonArray programs =
        QJsonDocument::fromJson(answer).object()["data"].toObject().value(QStringLiteral("program")).toArray();
    auto start = SteadyClock::now();
    for (const QJsonValue& p : programs)
        FrequencyCipher::EncryptFrequencies(
            ContentCipher::Decipher(p.toObject().value(QStringLiteral("program")).toString().toLatin1(), key, iv));
    const double crypto = msSince(start);

    std::printf("library import: %d programs x %d frequencies in %d categories, answer %.1f MB\n", kPrograms,
                kFrequencies, kCategories, answer.size() / 1e6);
    std::printf("  crypto alone (decipher + re-encipher): %.1f ms\n", crypto);
    std::vector<double> stalls, shownTimes, rebuilds;
    int errors = 0;
    QObject::connect(api, &CurlServerComm::Error, [&](const CurlServerTransferPtr&, const RuntimeException& e) {
        ++errors;
        std::fprintf(stderr, "error: %s\n", e.what());
    });
    for (int r = 0; r < rounds; ++r) {
        Round round;
        QElapsedTimer elapsed;
        QEventLoop loop;
        bench::StallProbe probe;
        // The window's refresh of the wall comes 2 s after its last tile
        // was filled; the round ends after it.
        QTimer end;
        end.setSingleShot(true);
        QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
        QMetaObject::Connection loaded =
            QObject::connect(window.Controls().Library, &LibraryDatabase::LibraryLoaded, [&] {
                round.shown = elapsed.nsecsElapsed() / 1e6;
                end.start(2600);
            });
        elapsed.start();
        probe.start();
        api->GetProgramLibrary(QStringLiteral("Live"));
        probe.note();
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();
        round.stall = probe.longestMs();
        round.busy = probe.busyMs();
        QObject::disconnect(loaded);
        // For comparison: a reload that reads the library on the main thread
        // (as a change of the sort order does); the import's reload takes the
        // tree its worker read.
        const auto t = SteadyClock::now();
        window.RefreshLibrary();
        round.rebuild = msSince(t);
        const auto l = SteadyClock::now();
        LibraryLoader::Load(*window.SQLDB(), LibraryLoader::Hooks{});
        round.load = msSince(l);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        round.rows = window.SQLDB()->SQLSelect(QStringLiteral("Select count(*) from Programs")).toLongLong();
        std::printf("  round %d (%s): longest main-thread stall %.1f ms (%.1f ms of it busy), stored and shown after %.1f ms, a reload "
                    "reading on the main thread %.1f ms (the reading %.1f ms), %lld program rows\n",
                    r + 1, r == 0 ? "insert" : "update", round.stall, round.busy, round.shown, round.rebuild, round.load,
                    static_cast<long long>(round.rows));
        stalls.push_back(round.stall);
        shownTimes.push_back(round.shown);
        rebuilds.push_back(round.rebuild);
    }
    std::printf("longest main-thread stall: median %s (goal < 50 ms)\n",
                bench::describe(bench::summarize(stalls), "ms", 1).c_str());
    std::printf("stored and shown: median %s (goal <= 500 ms)\n",
                bench::describe(bench::summarize(shownTimes), "ms", 1).c_str());
    std::printf("a reload reading on the main thread: median %s\n", bench::describe(bench::summarize(rebuilds), "ms", 1).c_str());
    return errors == 0 ? 0 : 1;
}
