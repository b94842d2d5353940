// Library content import benchmark, offscreen, on a real encrypted library in
// a throw-away data folder: the main window, shown, asks the fake web service
// (HTTPS on 127.0.0.1) for the library content and gets N programs with 100
// frequencies each in 50 categories (about 1.2 kB of JSON a program), under
// a recorded library version that lists all of them (as the version check
// before a sync records it), the whole road as the program takes it: the client receives and parses the
// answer, the library reads, deciphers and writes it, the window tells the
// user and rebuilds its views, and 2 s later the wall is laid out again.
// Sizes 1k, 5k, 20k and 50k programs, and an answer near the client's cap of
// 256 MB (50k programs of 360 frequencies).
//
// Measured per round, from the request until the wall's deferred refresh has
// run: the longest stall of the main thread (the longest gap between two
// turns of its event loop) and the main thread's own processor time within
// it (on a busy machine a gap is partly waiting for a processor); the time
// from the request until the content is stored (the library's signal that
// the import's transaction is committed) and until it is shown (the end of
// the first frame that paints a tile of the rebuilt wall, less the wall's
// deferred layout of 250 ms after its last tile was added), and of each the
// time from the answer's last byte, and for stored the process's processor
// time in it, which other work on the machine sways less (the download,
// whose rate the fake service's sending sets, is measured apart); the peak
// of the resident memory
// above where it stood before the request, once the memory that the set-up
// left free has been given back. The fake service runs in this process and
// sends a large answer in pieces, as a server does, so the peak is the
// client's. Once per size: the deciphering
// and re-enciphering of the lists alone. The first round inserts every row,
// the later ones update them.
// Goals: the longest main-thread stall < 50 ms; last byte to stored <= 500 ms
// at 50k (judged on the commit; the figure to shown is printed beside it); a constant cost per 1,000 programs (within 10 %) from 1k to 50k;
// at the cap, memory < 2 x the answer.
//
//   bench_library_import [rounds [programs ...]]   (default 5 rounds; "cap" for the cap's answer)
#include "appbase/AppKeys.h"
#include "bench/common/BenchProbes.h"
#include "bench/common/BenchStats.h"
#include "core/AppProperties.h"
#include "library/ContentCipher.h"
#include "library/FrequencyCipher.h"
#include "library/LibraryDatabase.h"
#include "library/LibraryVersions.h"
#include "platform/FreedMemory.h"
#include "ui/mainwindow/MainWindowTestSeam.h"
#include "service/kivQuentaAPI.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/library/VorelProgramControl.h"
#include "ui/mainwindow/service/ServiceEvents.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kCategories = 50;
constexpr int kFrequencies = 100;
constexpr int kCapFrequencies = 360;
constexpr const char* kSecret = "bench-secret";
// The wall lays out and paints its tiles this long after the last one was
// added (each addition puts it off again): a wait of the design, taken off
// the figures.
constexpr double kWallLayoutMs = 250;

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// The processor time of the whole process so far, all its threads.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

quentafake::QuentaFake::LibraryContent makeContent(int programs, int frequencies)
{
    quentafake::QuentaFake::LibraryContent content;
    for (int c = 1; c <= kCategories; ++c)
        content.categories.append({c, QStringLiteral("Category %1").arg(c)});
    for (int p = 1; p <= programs; ++p) {
        QByteArray list;
        for (int f = 0; f < frequencies; ++f)
            list += QByteArray::number(100.0 + p * 0.25 + f * 3.125, 'f', 3) + ',';
        content.programs.append({p, 1 + p % kCategories, QStringLiteral("Program %1").arg(p), list});
    }
    return content;
}

// When the reloaded library is on the screen: the end of the first frame
// that paints a tile of the new wall. The reload publishes the new tree and
// adds the wall's tiles in slices, a turn of the event loop each; the wall
// lays them out and paints them kWallLayoutMs after the last was added.
class ShownProbe : public QObject {
public:
    ShownProbe(MainWindow& window, std::function<void()> shown) : mWindow(window), mShown(std::move(shown))
    {
        qApp->installEventFilter(this);
    }
    ~ShownProbe() override { qApp->removeEventFilter(this); }

    void Published() { mPublished = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !mPublished || mSeen || !qobject_cast<VorelProgramControl*>(watched)
            || static_cast<QWidget*>(watched)->window() != &mWindow || !MainWindowTestSeam(mWindow).LibraryBuilt())
            return false;
        // The paint events of one frame are handled in one go; the call
        // queued behind them runs once the frame is done.
        mSeen = true;
        QMetaObject::invokeMethod(this, [this] { mShown(); }, Qt::QueuedConnection);
        return false;
    }

private:
    MainWindow& mWindow;
    std::function<void()> mShown;
    bool mPublished = false;
    bool mSeen = false;
};

struct Round {
    double stall = 0;   // longest gap between two turns of the main loop
    double busy = 0;    // of it, the main thread's own processor time
    double shown = 0;   // request → content stored and the rebuilt views painted
    double stored = 0;  // request → the import's transaction committed
    double storedCpu = 0; // the process's processor time from the last byte to the commit
    double lastByte = 0; // request → the answer's last byte received
    double peak = 0;    // peak resident memory above the start, MiB
    qint64 rows = 0;
    qint64 shownPrograms = 0; // programs in the library tree after the round
};


struct Size {
    int programs = 0;
    int frequencies = kFrequencies;
    const char* name() const { return frequencies == kFrequencies ? "" : " (the cap's answer)"; }
};

struct Sums {
    Size size;
    double answerMiB = 0;
    bench::Summary stall, shown, afterLastByte, storedAfterLastByte, storedCpu, download, peak;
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
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::vector<Size> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(qstrcmp(argv[i], "cap") == 0 ? Size{50000, kCapFrequencies} : Size{atoi(argv[i])});
    if (sizes.empty())
        sizes = {{1000}, {5000}, {20000}, {50000}, {50000, kCapFrequencies}};

    const QByteArray key = AppKeys::AESDecryptKey().text();
    const QByteArray iv = AppKeys::AESDecryptIV().text();

    quentafake::QuentaFake fake({kSecret, "updater", "update-pass", false, 0});
    if (!fake.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }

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

    int errors = 0;
    QObject::connect(api, &CurlServerComm::Error, [&](const CurlServerTransferPtr&, const RuntimeException& e) {
        ++errors;
        std::fprintf(stderr, "error: %s\n", e.what());
    });
    // The answer's last byte: the transfer's progress reaches its announced length.
    QElapsedTimer elapsed;
    std::optional<double> lastByte;
    double lastByteCpu = 0;
    const auto progress = api->CurlProgress;
    api->CurlProgress = [&](const CurlServerTransferPtr& t, qint64 dt, qint64 dn, qint64 ut, qint64 un, double pct) {
        if (!lastByte && dt > 0 && dn == dt) {
            lastByte = elapsed.nsecsElapsed() / 1e6;
            lastByteCpu = processCpuMs();
        }
        return progress ? progress(t, dt, dn, ut, un, pct) : false;
    };

    // The import's commit: the library says so from its worker thread.
    std::atomic<qint64> committedNs{-1};
    std::atomic<double> committedCpu{0};
    QObject::connect(
        window.Controls().Library, &LibraryDatabase::ContentCommitted, window.Controls().Library,
        [&] {
            committedCpu = processCpuMs();
            committedNs = elapsed.nsecsElapsed();
        },
        Qt::DirectConnection);

    std::vector<Sums> all;
    for (const Size& size : sizes) {
        QByteArray answer = quentafake::QuentaFake::libraryAnswer(makeContent(size.programs, size.frequencies), key, iv);
        fake.setAnswer(QStringLiteral("program_library"), answer);
        // A sync records the announced version before it asks for the
        // content, and that version lists every program of it: the tree
        // after the import, and so the views rebuilt, hold all of them.
        {
            const Result<qint64> local = LibraryVersions::LocalVersion(*window.SQLDB());
            LibraryVersionRecord version;
            version.description = QStringLiteral("Library of %1 programs").arg(size.programs);
            QStringList indexes;
            indexes.reserve(size.programs);
            for (int p = 1; p <= size.programs; ++p)
                indexes.append(QString::number(p));
            version.programs = indexes.join(QLatin1Char(','));
            version.isLive = true;
            version.version = (local ? *local : 0) + 1;
            if (const Result<void> recorded = window.Controls().Library->RecordVersion(version); !recorded) {
                std::fprintf(stderr, "the library version could not be recorded\n");
                return 1;
            }
        }
        Sums sums;
        sums.size = size;
        sums.answerMiB = answer.size() / 1048576.0;
        double crypto = 0;
        {
            // The crypto alone: every list deciphered and enciphered again.
            const QJsonArray programs = QJsonDocument::fromJson(answer)
                                            .object()["data"]
                                            .toObject()
                                            .value(QStringLiteral("program"))
                                            .toArray();
            auto start = SteadyClock::now();
            // On one thread, with one keyed cipher of each kind.
            FrequencyCipherSession cipher;
            ContentCipherSession content(key, iv);
            for (const QJsonValue& p : programs)
                cipher.Encrypt(content.Decipher(p.toObject().value(QStringLiteral("program")).toString().toLatin1()));
            crypto = msSince(start);
        }
        answer = QByteArray();
        std::printf("library import: %d programs x %d frequencies in %d categories, answer %.1f MB%s; crypto alone "
                    "(decipher + re-encipher, one thread) %.1f ms\n",
                    size.programs, size.frequencies, kCategories, sums.answerMiB * 1.048576, size.name(), crypto);
        std::vector<double> stalls, shownTimes, afterLast, storedAfterLast, storedCpus, downloads, peaks;
        for (int r = 0; r < rounds; ++r) {
            Round round;
            QEventLoop loop;
            bench::StallProbe probe;
            // The window's refresh of the wall comes 2 s after its last tile
            // was filled; the round ends after it.
            QTimer end;
            end.setSingleShot(true);
            QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
            bool painted = false;
            ShownProbe shown(window, [&] {
                painted = true;
                round.shown = elapsed.nsecsElapsed() / 1e6 - kWallLayoutMs;
                end.start(2600);
            });
            QMetaObject::Connection published = QObject::connect(
                window.Controls().Library, &LibraryDatabase::LibraryLoaded, [&] { shown.Published(); });
            // What the set-up left free goes back first: the peak counts what
            // the round itself holds, not memory it happens to find free.
            ReturnFreedMemory();
            const double before = bench::statusMiB("VmRSS:");
            bench::resetPeakMemory();
            lastByte.reset();
            committedNs = -1;
            elapsed.start();
            probe.start();
            api->GetProgramLibrary(QStringLiteral("Live"));
            probe.note();
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            loop.exec();
            probe.stop();
            round.stall = probe.longestMs();
            round.busy = probe.busyMs();
            round.lastByte = lastByte.value_or(0);
            round.stored = committedNs >= 0 ? committedNs / 1e6 : 0;
            round.storedCpu = committedNs >= 0 ? committedCpu - lastByteCpu : 0;
            if (committedNs < 0)
                std::fprintf(stderr, "round %d: the import's commit was not seen\n", r + 1);
            round.peak = bench::statusMiB("VmHWM:") - before;
            QObject::disconnect(published);
            if (!painted)
                std::fprintf(stderr, "round %d: no tile painted after the reload\n", r + 1);
            round.rows = window.SQLDB()->SQLSelect(QStringLiteral("Select count(*) from Programs")).toLongLong();
            round.shownPrograms = 0;
            if (const std::shared_ptr<const LibraryTree> tree = window.Controls().Library->DBVersionTree())
                for (const LibraryCategoryNode& category : tree->Categories)
                    round.shownPrograms += category.Programs.size();
            std::printf("  round %d (%s): longest main-thread stall %.1f ms (%.1f ms of it busy), stored after %.1f ms "
                        "(%.1f ms of it after the last byte, %.1f ms of processor time), stored and shown "
                        "after %.1f ms (less the wall's layout), %.1f ms of it after the last byte, memory peak +%.0f MiB, %lld program rows, %lld in the views\n",
                        r + 1, r == 0 ? "insert" : "update", round.stall, round.busy, round.stored,
                        round.stored - round.lastByte, round.storedCpu, round.shown,
                        round.shown - round.lastByte, round.peak, static_cast<long long>(round.rows),
                        static_cast<long long>(round.shownPrograms));
            stalls.push_back(round.stall);
            shownTimes.push_back(round.shown);
            afterLast.push_back(round.shown - round.lastByte);
            storedAfterLast.push_back(round.stored - round.lastByte);
            storedCpus.push_back(round.storedCpu);
            downloads.push_back(round.lastByte);
            peaks.push_back(round.peak);
        }
        sums.stall = bench::summarize(stalls);
        sums.shown = bench::summarize(shownTimes);
        sums.afterLastByte = bench::summarize(afterLast);
        sums.storedAfterLastByte = bench::summarize(storedAfterLast);
        sums.storedCpu = bench::summarize(storedCpus);
        sums.download = bench::summarize(downloads);
        sums.peak = bench::summarize(peaks);
        std::printf("  longest main-thread stall: median %s (goal < 50 ms) %s\n",
                    bench::describe(sums.stall, "ms", 1).c_str(), bench::verdict(bench::medianInterval(stalls), 50));
        std::printf("  request -> stored and shown (tiles painted, less the wall's %.0f ms layout): median %s\n", kWallLayoutMs, bench::describe(sums.shown, "ms", 1).c_str());
        std::printf("    of it the download: median %s\n", bench::describe(sums.download, "ms", 1).c_str());
        const bool goalSize = size.programs == 50000 && size.frequencies == kFrequencies;
        std::printf("    last byte -> stored (the import's commit): median %s%s\n",
                    bench::describe(sums.storedAfterLastByte, "ms", 1).c_str(),
                    goalSize ? (std::string(" (goal <= 500 ms, judged on this figure) ")
                                + bench::verdict(bench::medianInterval(storedAfterLast), 500))
                                   .c_str()
                             : "");
        std::printf("      the process's processor time in it (all threads; less swayed by other load): median %s\n",
                    bench::describe(sums.storedCpu, "ms", 1).c_str());
        std::printf("    last byte -> stored and shown: median %s%s\n",
                    bench::describe(sums.afterLastByte, "ms", 1).c_str(),
                    goalSize ? (std::string(" (shown as well, against the same 500 ms: ")
                                + bench::verdict(bench::medianInterval(afterLast), 500) + ")")
                                   .c_str()
                             : "");
        std::printf("    per 1,000 programs: %.1f ms to stored, %.1f ms to shown\n",
                    sums.storedAfterLastByte.median / (size.programs / 1000.0),
                    sums.afterLastByte.median / (size.programs / 1000.0));
        std::printf("  memory peak above the start: median %s, %.2f x the answer%s\n",
                    bench::describe(sums.peak, "MiB", 0).c_str(), sums.peak.median / sums.answerMiB,
                    size.frequencies == kCapFrequencies ? (sums.peak.high < 2 * sums.answerMiB ? " (goal < 2 x) ok"
                                                                                                : " (goal < 2 x) MISSED")
                                                        : "");
        all.push_back(sums);
    }
    // The cost per 1,000 programs from the answer's last byte, at 100
    // frequencies a program: constant within 10 % from the smallest size to the largest.
    double lowest = 1e300, highest = 0;
    for (const Sums& s : all) {
        if (s.size.frequencies != kFrequencies || s.size.programs < 1000)
            continue;
        const double perThousand = s.afterLastByte.median / (s.size.programs / 1000.0);
        lowest = std::min(lowest, perThousand);
        highest = std::max(highest, perThousand);
    }
    if (highest > 0)
        std::printf("cost per 1,000 programs after the last byte: %.1f–%.1f ms over the sizes, highest / lowest %.2f "
                    "(goal <= 1.10; the smallest size carries the fixed cost of a sync) %s\n",
                    lowest, highest, highest / lowest, highest / lowest <= 1.10 ? "ok" : "MISSED");
    return errors == 0 ? 0 : 1;
}
