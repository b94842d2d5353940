// Icon benchmark, medians of repeated rounds with their spread:
//   first use: the embedded icon document indexed and the renderer started
//           (what the first icon of a run pays, once);
//   svg:    one small SVG (the solid star) rendered at 26 × 26;
//   icons, first time: 200 tinted icons of the solid style at 26 × 26, each
//           drawn for the first time in the run (its markup read and parsed);
//   icons:  the same 200 drawn again (the way windows repaint them).
// Goals: svg <= 2 ms, icons <= 20 ms (the first time included), met when the
// whole 95 % range of the median is within them.
//
//   bench_icons [rounds]     (default 25)
#include "bench/common/BenchStats.h"
#include "ui/controls/DazurevoFontAwesome.h"
#include "ui/controls/DazurevoSVG.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double timeMs(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename F>
std::vector<double> rounds(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(timeMs(f));
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_icons");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 25;
    using Style = DazurevoFontAwesome::IconTypes;

    const double firstUse = timeMs([] { DazurevoFontAwesome::Names(Style::Solid); });
    const QStringList names = DazurevoFontAwesome::Names(Style::Solid);
    while (!DazurevoSVG::IsInitialized())
        QCoreApplication::processEvents();

    QFile file(QStringLiteral(":/icons/fontawesome.json"));
    file.open(QIODevice::ReadOnly);
    const QString star = QJsonDocument::fromJson(file.readAll())["solid"]["star"].toString();
    const std::vector<double> svg = rounds(runs * 8, [&] {
        if (DazurevoSVG::Render(star, 26, 26).isNull())
            std::abort();
    });

    const ColorGroup tint(QColor(0x20, 0x80, 0xC0), QColor(0xF0, 0xA0, 0x30));
    // Batches of names none drawn before, as many as the style has.
    std::vector<double> fresh;
    for (qsizetype from = 200; from + 200 <= names.size(); from += 200)
        fresh.push_back(timeMs([&] {
            for (const QString& name : names.mid(from, 200))
                if (DazurevoFontAwesome::Render(Style::Solid, name, tint, 26, 26).isNull())
                    std::abort();
        }));
    const QStringList batch = names.mid(0, 200);
    const std::vector<double> icons = rounds(runs, [&] {
        for (const QString& name : batch)
            if (DazurevoFontAwesome::Render(Style::Solid, name, tint, 26, 26).isNull())
                std::abort();
    });

    std::printf("first use (document indexed, renderer started): %.2f ms\n", firstUse);
    std::printf("svg:                %s\n", bench::againstGoal(svg, "ms", 2, 3).c_str());
    std::printf("200 icons, first time: %s\n", bench::againstGoal(fresh, "ms", 20).c_str());
    std::printf("200 icons, again:   %s\n", bench::againstGoal(icons, "ms", 20).c_str());
    return bench::missedGoal(svg, 2) || bench::missedGoal(icons, 20) || bench::missedGoal(fresh, 20) ? 1 : 0;
}
