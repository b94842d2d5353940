// Start-up of kivVorel against a minimal Qt Widgets program (one window, one
// label), both started the same way under the X server of $DISPLAY:
//   exec -> first window mapped: from the spawn to the server's MapNotify of
//     the program's first top-level window that stays mapped;      goal: kivVorel <= 2.0 x minimal
//   memory 5 s after the map: resident set;      goal: <= 2.5 x minimal
//   exec -> first painted frame (kivVorel): the first sample of the screen in
//     which the main window shows its own pixels;  goal: <= 3 x minimal's map
//   exec -> tiles painted (kivVorel, seed library unless told, first start
//     with the disclaimer answered earlier, the fake web service answering,
//     its library version check with the stored library's own version, so
//     that the library timed is the one the user has, not a newer one
//     fetched and built a second time over it):
//     the first sample from which the wall's first tile stays painted on the
//     screen. The wall lays its tiles out 250 ms after the last one was
//     added and holds their painting until then; that wait is named apart,
//     and the goal is for the time without it: <= 3 x minimal's map.
//   after the map: map -> first painted frame and map -> tiles painted less
//     the layout, per round (the program's own start before the map is apart).
// The screen is sampled every 3 ms from outside (bench/common/ScreenProbe.h).
// Rounds are interleaved (who goes first alternates); every ratio is the
// median of the per-round ratios with its spread, and where that median lies
// with 95 % confidence: a goal is met when the whole range is within it, and
// undecided when the range spans it.
//   xvfb-run -a -s "-screen 0 1600x1200x24" bench/bench_startup [rounds [program [stored programs [other]]]]
// (default 30 rounds, at least 10; program: another build's kivVorel, "-" for
// this build's; stored programs: a synthetic library of that many programs
// stands in the data folder instead of the seed, 0 for the seed; other: a
// second build's kivVorel, started in the same rounds, whose figures are then
// given against the program's, per round, as well)
#include "bench/common/BenchStats.h"
#include "bench/common/SyntheticLibrary.h"
#include "E2e.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>

#include <X11/Xlib.h>

#include "bench/common/ScreenProbe.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(30);
constexpr auto kSettle = std::chrono::seconds(5);
constexpr int kWallLayoutMs = 250; // the wall's deferred layout after its last tile

// One user's folders (the end-to-end harness's session), the disclaimer
// answered in an earlier run; for kivVorel the fake web service beside it, so
// the start-up's requests are answered as online, and its library version
// check finds the stored library up to date.
class Folders : public e2e::Session {
public:
    void TestBody() override {}
    bool startService(const QString& storedLibrary)
    {
        const qint64 version = libraryVersion(storedLibrary);
        if (version < 0 || !fake.start())
            return false;
        extraEnvironment.insert("VOREL_SERVICE_URL", fake.url());
        extraEnvironment.insert("VOREL_EXTRA_CA_FILE", fake.caFile());
        return fake.commandWithFile("answer check_program_library", libraryVersionAnswer(version));
    }
    e2e::Fake fake{*this};
};

// Top-level windows appearing on the server.
class MapWatch {
public:
    MapWatch() : mDisplay(XOpenDisplay(nullptr))
    {
        if (mDisplay) {
            XSelectInput(mDisplay, DefaultRootWindow(mDisplay), SubstructureNotifyMask);
            XSync(mDisplay, False);
        }
    }
    ~MapWatch()
    {
        if (mDisplay)
            XCloseDisplay(mDisplay);
    }
    bool valid() const { return mDisplay != nullptr; }
    // Forgets what happened so far.
    void drain()
    {
        XSync(mDisplay, False);
        while (XPending(mDisplay)) {
            XEvent e;
            XNextEvent(mDisplay, &e);
        }
    }
    // Waits for the next top-level window that is mapped and stays mapped
    // (a window shown and hidden again at once, as the log window is during
    // the opening, is not what the user sees); its size and the time it was
    // mapped.
    struct Mapped {
        unsigned long window = 0;
        int width = 0, height = 0;
        Clock::time_point at;
    };
    // Waits until the server has destroyed the window (its program has
    // ended): a window without a background of its own shows whatever the
    // screen held below it, so the next program's first frames must not find
    // this one's pixels there.
    void waitDestroyed(unsigned long window, Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            while (XPending(mDisplay)) {
                XEvent e;
                XNextEvent(mDisplay, &e);
                if (e.type == DestroyNotify && e.xdestroywindow.window == window)
                    return;
            }
            pollfd fd{ConnectionNumber(mDisplay), POLLIN, 0};
            ::poll(&fd, 1, 3);
        }
    }
    // `meanwhile` is called at every turn of the wait, with the window that
    // was mapped (0 while none is).
    std::optional<Mapped> nextMap(Clock::time_point deadline,
                                  const std::function<void(unsigned long window)>& meanwhile = {})
    {
        constexpr auto kStays = std::chrono::milliseconds(200);
        std::optional<std::pair<Window, Mapped>> candidate;
        while (Clock::now() < deadline) {
            while (XPending(mDisplay)) {
                XEvent e;
                XNextEvent(mDisplay, &e);
                if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(mDisplay) && !candidate) {
                    XWindowAttributes a{};
                    XGetWindowAttributes(mDisplay, e.xmap.window, &a);
                    candidate = std::make_pair(e.xmap.window, Mapped{e.xmap.window, a.width, a.height, Clock::now()});
                } else if (e.type == UnmapNotify && candidate && e.xunmap.window == candidate->first) {
                    candidate.reset();
                }
            }
            if (meanwhile)
                meanwhile(candidate ? candidate->first : 0);
            if (candidate && Clock::now() - candidate->second.at >= kStays)
                return candidate->second;
            pollfd fd{ConnectionNumber(mDisplay), POLLIN, 0};
            ::poll(&fd, 1, 3);
        }
        return std::nullopt;
    }

private:
    Display* mDisplay;
};

struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    bool spawn(const char* path, const QProcessEnvironment& environment)
    {
        QList<QByteArray> env;
        for (const QString& entry : environment.toStringList())
            env << entry.toLocal8Bit();
        std::vector<char*> envp;
        for (QByteArray& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // Resident set in MiB.
    double rssMiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        return 0;
    }
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

struct Figures {
    std::vector<double> map, rss, firstFrame, tiles;
};

int s_storedPrograms = 0; // 0: the seed library

// One start: exec to first map (and, for kivVorel, to its first painted
// frame and its tiles painted), then the resident set once the program has
// settled.
bool startOnce(const char* path, bool program, MapWatch& watch, bench::ScreenProbe& screen, Figures& out)
{
    Folders folders;
    if (program) {
        folders.writePrefs({{"DontShowDisclaimer", "True"}});
        // The seed beside the program, which its first start copies, or the
        // synthetic library in its place.
        QString stored = QFileInfo(QString::fromLocal8Bit(path)).absolutePath() + "/../share/kivVorel/kivVorel.sqlite";
        if (s_storedPrograms > 0) {
            bench::writeLibrary(folders.libraryFile(), e2e::libraryKeyText(), {60, s_storedPrograms, 20, 167});
            stored = folders.libraryFile();
        }
        if (!folders.startService(stored)) {
            std::fprintf(stderr, "bench_startup: the stored library's version was not readable, or the fake web "
                                 "service did not start\n");
            return false;
        }
    }
    folders.newRun();
    watch.drain();
    Child child;
    const auto start = program ? screen.begin() : Clock::now();
    if (!child.spawn(path, folders.environment()))
        return false;
    // The window may paint while its map is being confirmed: the screen is
    // sampled during that wait too.
    unsigned long shown = 0;
    const auto sample = [&](unsigned long window) {
        if (window)
            shown = window;
        if (program && shown)
            screen.sample(shown);
    };
    const auto mapped = watch.nextMap(start + kBound, sample);
    if (!mapped) {
        std::fprintf(stderr, "bench_startup: %s mapped no window\n", path);
        return false;
    }
    out.map.push_back(std::chrono::duration<double, std::milli>(mapped->at - start).count());
    static bool told[2] = {};
    if (!told[program]) {
        told[program] = true;
        std::printf("  %s: first window %d x %d\n", program ? "kivVorel" : "minimal", mapped->width, mapped->height);
    }
    const auto mapTime = mapped->at;
    if (program) {
        shown = mapped->window;
        while (!screen.done()) {
            if (Clock::now() > start + kBound) {
                std::fprintf(stderr, "bench_startup: the library's tiles were not painted\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            sample(shown);
        }
        out.firstFrame.push_back(*screen.firstFrame);
        out.tiles.push_back(*screen.tilesPainted);
    }
    std::this_thread::sleep_until(mapTime + kSettle);
    out.rss.push_back(child.rssMiB());
    child.stop();
    watch.waitDestroyed(mapped->window, Clock::now() + kBound);
    return true;
}

void line(const char* what, const std::vector<double>& values, const char* unit)
{
    std::printf("  %-36s %s\n", what, bench::describe(bench::summarize(values), unit, 1).c_str());
}

// Per round, a figure less the round's map (and less `less`).
std::vector<double> afterMap(const std::vector<double>& figure, const std::vector<double>& map, double less = 0)
{
    std::vector<double> out;
    for (size_t i = 0; i < figure.size() && i < map.size(); ++i)
        out.push_back(figure[i] - map[i] - less);
    return out;
}

// The per-round ratio a / b with no goal: its median, range and where the
// median lies with 95 % confidence.
void comparisonLine(const char* what, const std::vector<double>& a, const std::vector<double>& b)
{
    const std::vector<double> perRound = bench::ratios(a, b);
    const bench::Interval in = bench::medianInterval(perRound);
    std::printf("  %-36s %s, median within %.3f–%.3f (95 %%)\n", what,
                bench::describe(bench::summarize(perRound), "x", 3).c_str(), in.low, in.high);
}

void ratioLine(const char* what, const std::vector<double>& a, const std::vector<double>& b, double goal)
{
    const std::vector<double> perRound = bench::ratios(a, b);
    const bench::Summary r = bench::summarize(perRound);
    const bench::Interval in = bench::medianInterval(perRound);
    std::printf("  %-36s %s, median within %.2f–%.2f (95 %%)  (goal <= %.1f) %s\n", what,
                bench::describe(r, "x").c_str(), in.low, in.high, goal, bench::verdict(in, goal));
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_startup");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 30;
    const QByteArray programPath =
        argc > 2 && qstrcmp(argv[2], "-") != 0 ? QByteArray(argv[2]) : QByteArray(VOREL_BENCH_PROGRAM);
    s_storedPrograms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    if (s_storedPrograms > 0)
        std::printf("  stored library: %d synthetic programs\n", s_storedPrograms);
    const QByteArray otherPath = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    std::printf("  program: %s\n", programPath.constData());
    if (!otherPath.isEmpty())
        std::printf("  other: %s\n", otherPath.constData());
    MapWatch watch;
    bench::ScreenProbe screen;
    if (!watch.valid() || !screen.valid()) {
        std::fprintf(stderr, "bench_startup: no X server on $DISPLAY\n");
        return 1;
    }
    Figures minimal, program, other;
    // Who goes first turns from round to round.
    struct Side {
        const char* path;
        bool program;
        Figures* figures;
    };
    std::vector<Side> sides{{VOREL_BENCH_MINIMAL, false, &minimal}, {programPath.constData(), true, &program}};
    if (!otherPath.isEmpty())
        sides.push_back({otherPath.constData(), true, &other});
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            const Side& side = sides[(turn + size_t(round)) % sides.size()];
            if (!startOnce(side.path, side.program, watch, screen, *side.figures))
                return 1;
        }
    }
    std::printf("%d interleaved rounds: medians (lowest-highest)\n", rounds);
    line("minimal: exec -> first window mapped", minimal.map, "ms");
    line("kivVorel: exec -> first window mapped", program.map, "ms");
    line("kivVorel: exec -> first painted frame", program.firstFrame, "ms");
    line("kivVorel: exec -> tiles painted", program.tiles, "ms");
    std::vector<double> tilesLessLayout;
    for (const double t : program.tiles)
        tilesLessLayout.push_back(t - kWallLayoutMs);
    std::printf("  (of which the wall's deferred layout: %d ms after the last tile was added)\n", kWallLayoutMs);
    // The part after the map, which the program's own start before it does not reach.
    line("kivVorel: map -> first painted frame", afterMap(program.firstFrame, program.map), "ms");
    line("kivVorel: map -> tiles, less the layout", afterMap(program.tiles, program.map, kWallLayoutMs), "ms");
    line("minimal: memory 5 s after the map", minimal.rss, "MiB");
    line("kivVorel: memory 5 s after the map", program.rss, "MiB");
    ratioLine("start-up, kivVorel / minimal", program.map, minimal.map, 2.0);
    ratioLine("memory, kivVorel / minimal", program.rss, minimal.rss, 2.5);
    ratioLine("first painted frame / minimal's map", program.firstFrame, minimal.map, 3.0);
    ratioLine("tiles painted less the 250 ms layout / minimal's map", tilesLessLayout, minimal.map, 3.0);
    if (!otherPath.isEmpty()) {
        std::printf("the other build, in the same rounds:\n");
        line("other: exec -> first window mapped", other.map, "ms");
        line("other: exec -> first painted frame", other.firstFrame, "ms");
        line("other: exec -> tiles painted", other.tiles, "ms");
        line("other: map -> first painted frame", afterMap(other.firstFrame, other.map), "ms");
        line("other: map -> tiles, less the layout", afterMap(other.tiles, other.map, kWallLayoutMs), "ms");
        line("other: memory 5 s after the map", other.rss, "MiB");
        ratioLine("start-up, other / minimal", other.map, minimal.map, 2.0);
        ratioLine("memory, other / minimal", other.rss, minimal.rss, 2.5);
        comparisonLine("start-up, other / program", other.map, program.map);
        comparisonLine("first painted frame, other / program", other.firstFrame, program.firstFrame);
        comparisonLine("tiles painted, other / program", other.tiles, program.tiles);
        comparisonLine("memory, other / program", other.rss, program.rss);
    }
    return 0;
}
