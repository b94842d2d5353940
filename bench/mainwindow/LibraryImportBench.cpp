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
// and re-enciphering of the lists alone. The first round of a size inserts
// the rows the library does not hold yet and is printed apart; the update
// rounds after it are what the figures of a size sum up.
//
// The update rounds of all sizes are interleaved, so that a change of the
// machine's load touches every size alike: a set of rounds takes one round
// of each size, largest first, and each round finds the library holding
// exactly its own size's programs, as a sync of that size does. Before a
// smaller size's round the rows beyond it are deleted, and a set begins by
// bringing the library back to the largest size with a sync whose figures
// are not counted (all of it untimed).
//
// The cost per 1,000 programs is the step between two sizes: (T(b) - T(a))
// / (b - a) x 1,000, so the fixed cost of a sync drops out. The step is
// taken within each set, from rounds seconds apart, and its figure is the
// median of the sets' steps with that median's 95 % range. "Constant within
// 10 %" means some c with every step within c +- 10 %: highest step / lowest
// step <= 1.1 / 0.9. It holds when it holds for every step taken anywhere in
// its range, is missed when it fails for every choice, and is undecided
// otherwise. Beside the steps: the least-squares line of T against the size
// through the sizes' medians, the range of its cost from the same line
// fitted to each set alone, and how far each size's median lies off it.
// Goals: the longest main-thread stall < 50 ms; last byte to stored <= 500 ms
// at 50k (judged on the commit; the figure to shown is printed beside it); a
// constant cost per 1,000 programs (within 10 %) from 1k to 50k, judged on
// request -> stored over the update rounds; at the cap, memory < 2 x the
// answer.
//
//   bench_library_import [update rounds [programs ...]]
//     (default 15 update rounds of each size after its insert round; "cap"
//     for the cap's answer, whose rounds run on their own after the others)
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
#include <cmath>
#include <cstdint>
#include <tuple>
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
    // A program's numbers rise with its place in steps that start again
    // every 2,000 programs: their digits do not grow with the place, so
    // that every size's programs take the same bytes on average and a
    // larger answer is only more of them.
    for (int p = 1; p <= programs; ++p) {
        QByteArray list;
        for (int f = 0; f < frequencies; ++f)
            list += QByteArray::number(100.0 + (p % 2000) * 0.25 + f * 3.125, 'f', 3) + ',';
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
    double syncCpu = 0;   // the process's processor time from the request to the commit
    double lastByte = 0; // request → the answer's last byte received
    double downloadCpu = 0; // the main thread's processor time in the download (it runs the transfers)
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
    Round insert;               // the size's first round
    std::vector<Round> updates; // the rounds after it
    std::vector<double> stalls, peaks; // of every round
};

// A figure of a round, in ms.
using FigureOf = double (*)(const Round&);
double requestToStored(const Round& r) { return r.stored; }
double lastByteToStored(const Round& r) { return r.stored - r.lastByte; }
double lastByteToShown(const Round& r) { return r.shown - r.lastByte; }
double storedCpu(const Round& r) { return r.storedCpu; }
double syncCpu(const Round& r) { return r.syncCpu; }
double download(const Round& r) { return r.lastByte; }
double downloadCpu(const Round& r) { return r.downloadCpu; }

std::vector<double> figures(const std::vector<Round>& rounds, FigureOf figure)
{
    std::vector<double> values;
    values.reserve(rounds.size());
    for (const Round& r : rounds)
        values.push_back(figure(r));
    return values;
}

// The cost per 1,000 programs from one size to the next, per set of rounds
// (the i-th update round of each size belongs to the i-th set): the median
// of the sets' steps and that median's 95 % range.
struct Step {
    int from = 0, to = 0;
    double median = 0, low = 0, high = 0;
};

std::vector<Step> stepsOf(const std::vector<const Sums*>& sizes, FigureOf figure)
{
    std::vector<Step> steps;
    for (size_t i = 1; i < sizes.size(); ++i) {
        const Sums& a = *sizes[i - 1];
        const Sums& b = *sizes[i];
        const double thousands = (b.size.programs - a.size.programs) / 1000.0;
        const std::vector<double> fa = figures(a.updates, figure), fb = figures(b.updates, figure);
        std::vector<double> paired;
        for (size_t r = 0; r < std::min(fa.size(), fb.size()); ++r)
            paired.push_back((fb[r] - fa[r]) / thousands);
        const bench::Interval range = bench::medianInterval(paired);
        steps.push_back({a.size.programs, b.size.programs, bench::median(paired), range.low, range.high});
    }
    return steps;
}

// The least-squares line T = fixed + cost x programs through the sizes'
// medians, so that one disturbed round does not tilt it; the range of its
// cost is the 95 % range of the median of the same line fitted to each set
// of rounds alone; and each size's median off the line.
struct Fit {
    double fixed = 0, cost = 0, costLow = 0, costHigh = 0;
    std::vector<double> off; // each size's median less the line, ms
};

// Least squares through the points (thousands of programs, ms): the cost
// per 1,000 and the fixed part.
std::pair<double, double> leastSquares(const std::vector<std::pair<double, double>>& points)
{
    const double n = double(points.size());
    double mx = 0, my = 0;
    for (const auto& [x, y] : points) {
        mx += x / n;
        my += y / n;
    }
    double sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sxx += (x - mx) * (x - mx);
        sxy += (x - mx) * (y - my);
    }
    const double cost = sxx > 0 ? sxy / sxx : 0;
    return {cost, my - cost * mx};
}

Fit fitOf(const std::vector<const Sums*>& sizes, FigureOf figure)
{
    Fit fit;
    if (sizes.size() < 2)
        return fit;
    std::vector<std::pair<double, double>> medians;
    size_t sets = SIZE_MAX;
    for (const Sums* s : sizes) {
        medians.push_back({s->size.programs / 1000.0, bench::median(figures(s->updates, figure))});
        sets = std::min(sets, s->updates.size());
    }
    std::tie(fit.cost, fit.fixed) = leastSquares(medians);
    std::vector<double> costs;
    for (size_t r = 0; r < sets; ++r) {
        std::vector<std::pair<double, double>> set;
        for (const Sums* s : sizes)
            set.push_back({s->size.programs / 1000.0, figure(s->updates[r])});
        costs.push_back(leastSquares(set).first);
    }
    const bench::Interval range = bench::medianInterval(costs);
    fit.costLow = range.low;
    fit.costHigh = range.high;
    for (const auto& [x, y] : medians)
        fit.off.push_back(y - fit.fixed - fit.cost * x);
    return fit;
}

// Every step within 10 % of one cost c: highest / lowest <= 1.1 / 0.9.
constexpr double kConstantSpread = 1.1 / 0.9;

// "ok" when every choice of the steps within their ranges is constant,
// "MISSED" when none is, else "undecided". The most nearly constant choice
// has the highest of the steps' lows over the lowest of their highs.
const char* constancy(const std::vector<Step>& steps)
{
    double lowestLow = 1e300, highestHigh = -1e300, highestLow = -1e300, lowestHigh = 1e300;
    for (const Step& s : steps) {
        lowestLow = std::min(lowestLow, s.low);
        highestHigh = std::max(highestHigh, s.high);
        highestLow = std::max(highestLow, s.low);
        lowestHigh = std::min(lowestHigh, s.high);
    }
    if (lowestLow > 0 && highestHigh <= kConstantSpread * lowestLow)
        return "ok";
    if (highestLow > 0 && (lowestHigh <= 0 || highestLow > kConstantSpread * lowestHigh))
        return "MISSED";
    return "undecided";
}

std::string thousands(int programs)
{
    return programs % 1000 == 0 ? std::to_string(programs / 1000) + "k" : std::to_string(programs);
}

void printSteps(const char* name, const std::vector<const Sums*>& sizes, FigureOf figure, bool judged)
{
    const std::vector<Step> steps = stepsOf(sizes, figure);
    std::string line;
    double lowest = 1e300, highest = -1e300;
    for (const Step& s : steps) {
        char text[160];
        std::snprintf(text, sizeof text, "%s%s -> %s %.1f (%.1f to %.1f)", line.empty() ? "" : ", ",
                      thousands(s.from).c_str(), thousands(s.to).c_str(), s.median, s.low, s.high);
        line += text;
        lowest = std::min(lowest, s.median);
        highest = std::max(highest, s.median);
    }
    std::printf("  %s: %s ms per 1,000", name, line.c_str());
    if (steps.size() < 2)
        std::printf("\n");
    else if (lowest > 0)
        std::printf("; highest / lowest %.2f", highest / lowest);
    else
        std::printf("; a step is not above 0");
    if (steps.size() >= 2)
        std::printf(" (%s<= %.2f: every step within 10 %% of one cost) %s\n", judged ? "goal " : "", kConstantSpread,
                    constancy(steps));
    const Fit fit = fitOf(sizes, figure);
    std::string off;
    for (size_t i = 0; i < sizes.size() && i < fit.off.size(); ++i) {
        char text[80];
        std::snprintf(text, sizeof text, "%s%s %+.1f", off.empty() ? "" : ", ", thousands(sizes[i]->size.programs).c_str(),
                      fit.off[i]);
        off += text;
    }
    std::printf("    least-squares line through the medians: %.1f ms per 1,000 (the sets' own lines: 95 %% range of "
                "their median %.1f to %.1f) + %.1f ms fixed; each size's median off it: %s ms\n",
                fit.cost, fit.costLow, fit.costHigh, fit.fixed, off.c_str());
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
    const int updateRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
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
    double lastByteThreadCpu = 0; // the main thread's, which runs the transfers
    const auto progress = api->CurlProgress;
    api->CurlProgress = [&](const CurlServerTransferPtr& t, qint64 dt, qint64 dn, qint64 ut, qint64 un, double pct) {
        if (!lastByte && dt > 0 && dn == dt) {
            lastByte = elapsed.nsecsElapsed() / 1e6;
            lastByteCpu = processCpuMs();
            lastByteThreadCpu = bench::threadCpuMs();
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

    // Each size's answer is made once and kept, as are its figures.
    struct Sized {
        Sums sums;
        QByteArray answer;
    };
    std::vector<Sized> all;
    for (const Size& size : sizes) {
        Sized sized;
        sized.sums.size = size;
        sized.answer = quentafake::QuentaFake::libraryAnswer(makeContent(size.programs, size.frequencies), key, iv);
        sized.sums.answerMiB = sized.answer.size() / 1048576.0;
        all.push_back(std::move(sized));
    }

    // A sync records the announced version before it asks for the content,
    // and that version lists every program of it: the tree after the
    // import, and so the views rebuilt, hold all of them.
    const auto announce = [&](const Sized& sized) {
        const int programs = sized.sums.size.programs;
        fake.setAnswer(QStringLiteral("program_library"), sized.answer);
        const Result<qint64> local = LibraryVersions::LocalVersion(*window.SQLDB());
        LibraryVersionRecord version;
        version.description = QStringLiteral("Library of %1 programs").arg(programs);
        QStringList indexes;
        indexes.reserve(programs);
        for (int p = 1; p <= programs; ++p)
            indexes.append(QString::number(p));
        version.programs = indexes.join(QLatin1Char(','));
        version.isLive = true;
        version.version = (local ? *local : 0) + 1;
        return bool(window.Controls().Library->RecordVersion(version));
    };
    // One sync through the window, from the request until the wall's
    // deferred refresh has run.
    const auto sync = [&](const Sized& sized) {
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
        const double requestThreadCpu = bench::threadCpuMs();
        const double requestCpu = processCpuMs();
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
        round.downloadCpu = lastByte ? lastByteThreadCpu - requestThreadCpu : 0;
        round.stored = committedNs >= 0 ? committedNs / 1e6 : 0;
        round.storedCpu = committedNs >= 0 ? committedCpu - lastByteCpu : 0;
        round.syncCpu = committedNs >= 0 ? committedCpu - requestCpu : 0;
        if (committedNs < 0)
            std::fprintf(stderr, "%s: the import's commit was not seen\n", thousands(sized.sums.size.programs).c_str());
        round.peak = bench::statusMiB("VmHWM:") - before;
        QObject::disconnect(published);
        if (!painted)
            std::fprintf(stderr, "%s: no tile painted after the reload\n", thousands(sized.sums.size.programs).c_str());
        round.rows = window.SQLDB()->SQLSelect(QStringLiteral("Select count(*) from Programs")).toLongLong();
        round.shownPrograms = 0;
        if (const std::shared_ptr<const LibraryTree> tree = window.Controls().Library->DBVersionTree())
            for (const LibraryCategoryNode& category : tree->Categories)
                round.shownPrograms += category.Programs.size();
        return round;
    };
    const auto printRound = [](const Sized& sized, const char* kind, int number, const Round& round) {
        std::printf("  %s%s round %d (%s): longest main-thread stall %.1f ms (%.1f ms of it busy), stored after %.1f ms "
                    "(%.1f ms of it after the last byte, %.1f ms of processor time; the download took %.1f ms of the "
                    "main thread), stored and shown after %.1f ms (less the wall's layout), %.1f ms of it after the "
                    "last byte, memory peak +%.0f MiB, %lld program rows, %lld in the views; %.1f ms of processor time "
                    "from the request to the commit\n",
                    thousands(sized.sums.size.programs).c_str(), sized.sums.size.name(), number, kind, round.stall,
                    round.busy, round.stored, round.stored - round.lastByte, round.storedCpu, round.downloadCpu,
                    round.shown, round.shown - round.lastByte, round.peak, static_cast<long long>(round.rows),
                    static_cast<long long>(round.shownPrograms), round.syncCpu);
    };
    // The library made to hold exactly the programs 1 to `programs` before
    // a round (untimed): the rows beyond are deleted; when fewer are held, a
    // sync of the largest size (not counted) brings them back first.
    const auto holdExactly = [&](const Sized& sized, const Sized& largest) {
        const qint64 programs = sized.sums.size.programs;
        const qint64 held = window.SQLDB()->SQLSelect(QStringLiteral("Select count(*) from Programs")).toLongLong();
        if (held < programs) {
            if (!announce(largest))
                return false;
            sync(largest);
        }
        if (held > programs) {
            window.SQLDB()->SQLExecute(QStringLiteral("Delete from Programs where DBIndex > ?"), {programs});
            // The deletion goes into the file at once, as a sync's log is
            // copied after it: the round finds no log of it to read through.
            window.SQLDB()->SQLSelect(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        return window.SQLDB()->SQLSelect(QStringLiteral("Select count(*) from Programs")).toLongLong() == programs;
    };

    // Once per size: the crypto alone, then its insert round.
    for (Sized& sized : all) {
        const Size& size = sized.sums.size;
        double crypto = 0;
        {
            // Every list deciphered and enciphered again, on one thread,
            // with one keyed cipher of each kind.
            const QJsonArray programs = QJsonDocument::fromJson(sized.answer)
                                            .object()["data"]
                                            .toObject()
                                            .value(QStringLiteral("program"))
                                            .toArray();
            auto start = SteadyClock::now();
            FrequencyCipherSession cipher;
            ContentCipherSession content(key, iv);
            for (const QJsonValue& p : programs)
                cipher.Encrypt(content.Decipher(p.toObject().value(QStringLiteral("program")).toString().toLatin1()));
            crypto = msSince(start);
        }
        std::printf("library import: %d programs x %d frequencies in %d categories, answer %.1f MB%s; crypto alone "
                    "(decipher + re-encipher, one thread) %.1f ms\n",
                    size.programs, size.frequencies, kCategories, sized.sums.answerMiB * 1.048576, size.name(), crypto);
        if (!announce(sized)) {
            std::fprintf(stderr, "the library version could not be recorded\n");
            return 1;
        }
        sized.sums.insert = sync(sized);
        sized.sums.stalls.push_back(sized.sums.insert.stall);
        sized.sums.peaks.push_back(sized.sums.insert.peak);
        printRound(sized, "insert", 1, sized.sums.insert);
    }

    // The update rounds: the sizes of 100 frequencies a program in sets of
    // one round each, largest first; the cap's answer on its own after them.
    std::vector<Sized*> interleaved, apart;
    for (Sized& sized : all)
        (sized.sums.size.frequencies == kFrequencies ? interleaved : apart).push_back(&sized);
    std::stable_sort(interleaved.begin(), interleaved.end(),
                     [](const Sized* a, const Sized* b) { return a->sums.size.programs > b->sums.size.programs; });
    std::printf("update rounds: %d sets of one round of each size%s, largest first, each over a library of its own "
                "size\n",
                updateRounds, interleaved.size() > 1 ? "" : " (one size)");
    const auto update = [&](Sized& sized, const Sized& largest, int number) {
        if (!holdExactly(sized, largest) || !announce(sized)) {
            std::fprintf(stderr, "the library could not be set up for the round\n");
            return false;
        }
        const Round round = sync(sized);
        sized.sums.updates.push_back(round);
        sized.sums.stalls.push_back(round.stall);
        sized.sums.peaks.push_back(round.peak);
        printRound(sized, "update", number, round);
        return true;
    };
    for (int r = 0; r < updateRounds && !interleaved.empty(); ++r)
        for (Sized* sized : interleaved)
            if (!update(*sized, *interleaved.front(), r + 2))
                return 1;
    for (Sized* sized : apart)
        for (int r = 0; r < updateRounds; ++r)
            if (!update(*sized, *sized, r + 2))
                return 1;

    for (Sized& sized : all) {
        const Sums& sums = sized.sums;
        const Size& size = sums.size;
        std::printf("library import of %d programs x %d frequencies%s:\n", size.programs, size.frequencies,
                    size.name());
        const bench::Summary peak = bench::summarize(sums.peaks);
        std::printf("  longest main-thread stall, every round: median %s (goal < 50 ms) %s\n",
                    bench::describe(bench::summarize(sums.stalls), "ms", 1).c_str(),
                    bench::verdict(bench::medianInterval(sums.stalls), 50));
        const bool goalSize = size.programs == 50000 && size.frequencies == kFrequencies;
        std::printf("  the insert round apart: request -> stored %.1f ms, last byte -> stored %.1f ms%s, "
                    "-> shown %.1f ms\n",
                    requestToStored(sums.insert), lastByteToStored(sums.insert),
                    goalSize ? (lastByteToStored(sums.insert) <= 500 ? " (goal <= 500 ms) ok" : " (goal <= 500 ms) MISSED")
                             : "",
                    lastByteToShown(sums.insert));
        std::printf("  the update rounds:\n");
        const auto print = [&](const char* name, FigureOf figure, const std::string& goal = {}) {
            const std::vector<double> values = figures(sums.updates, figure);
            const bench::Interval in = bench::medianInterval(values);
            std::printf("    %s: median %s, median within %.1f–%.1f ms (95 %%)%s\n", name,
                        bench::describe(bench::summarize(values), "ms", 1).c_str(), in.low, in.high, goal.c_str());
        };
        print("request -> stored (the import's commit)", requestToStored);
        print("of it the download (request -> last byte)", download);
        print("the main thread's processor time in the download (it runs the transfers)", downloadCpu);
        print("last byte -> stored", lastByteToStored,
              goalSize ? std::string(" (goal <= 500 ms, judged on this figure) ")
                             + bench::verdict(bench::medianInterval(figures(sums.updates, lastByteToStored)), 500)
                       : std::string());
        print("the process's processor time in it (all threads; less swayed by other load)", storedCpu);
        print("the process's processor time from the request to stored (all threads, the fake service's among them)",
              syncCpu);
        print("last byte -> shown (tiles painted, less the wall's 250 ms layout)", lastByteToShown,
              goalSize ? std::string(" (shown as well, against the same 500 ms: ")
                             + bench::verdict(bench::medianInterval(figures(sums.updates, lastByteToShown)), 500) + ")"
                       : std::string());
        std::printf("  memory peak above the start, every round: median %s, %.2f x the answer%s\n",
                    bench::describe(peak, "MiB", 0).c_str(), peak.median / sums.answerMiB,
                    size.frequencies == kCapFrequencies
                        ? (peak.high < 2 * sums.answerMiB ? " (goal < 2 x) ok" : " (goal < 2 x) MISSED")
                        : "");
    }
    // The cost per 1,000 programs: the steps between the interleaved sizes,
    // smallest first.
    std::vector<const Sums*> stepped;
    for (auto it = interleaved.rbegin(); it != interleaved.rend(); ++it)
        if (!(*it)->sums.updates.empty() && (stepped.empty() || stepped.back()->size.programs != (*it)->sums.size.programs))
            stepped.push_back(&(*it)->sums);
    if (stepped.size() >= 2) {
        std::printf("cost per 1,000 programs, the step from one size to the next within each set of update rounds "
                    "(median of the sets' steps, and that median's 95 %% range):\n");
        printSteps("request -> stored (the goal's figure)", stepped, requestToStored, true);
        printSteps("last byte -> stored", stepped, lastByteToStored, false);
        printSteps("last byte -> shown", stepped, lastByteToShown, false);
        printSteps("processor time, last byte -> stored", stepped, storedCpu, false);
        printSteps("processor time, request -> stored", stepped, syncCpu, false);
        printSteps("the download apart (request -> last byte)", stepped, download, false);
        printSteps("the main thread's processor time in the download", stepped, downloadCpu, false);
    }
    return errors == 0 ? 0 : 1;
}
