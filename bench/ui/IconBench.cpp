// Icon benchmark, medians of repeated runs:
//   parse:  the embedded icon document read and parsed (the provider does it
//           once per process; measured here on its own, repeatedly);
//   svg:    one small SVG (the solid star) rendered at 26 × 26;
//   icons:  200 tinted icons of the solid style rendered at 26 × 26.
// Goals: svg <= 2 ms, icons <= 20 ms; parse is reported.
//
//   bench_icons [iterations]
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
double medianMs(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    bench::printMachine("bench_icons");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 25;
    using Style = DazurevoFontAwesome::IconTypes;

    const auto firstStart = Clock::now();
    const QStringList names = DazurevoFontAwesome::Names(Style::Solid);
    const double firstUse = std::chrono::duration<double, std::milli>(Clock::now() - firstStart).count();
    while (!DazurevoSVG::IsInitialized())
        QCoreApplication::processEvents();

    const double parse = medianMs(runs, [] {
        QFile file(QStringLiteral(":/icons/fontawesome.json"));
        file.open(QIODevice::ReadOnly);
        const QJsonObject icons = QJsonDocument::fromJson(file.readAll()).object();
        if (icons.size() != 3)
            std::abort();
    });

    QFile file(QStringLiteral(":/icons/fontawesome.json"));
    file.open(QIODevice::ReadOnly);
    const QString star = QJsonDocument::fromJson(file.readAll())["solid"]["star"].toString();
    const double svg = medianMs(runs * 8, [&] {
        if (DazurevoSVG::Render(star, 26, 26).isNull())
            std::abort();
    });

    const ColorGroup tint(QColor(0x20, 0x80, 0xC0), QColor(0xF0, 0xA0, 0x30));
    const QStringList batch = names.mid(0, 200);
    const double icons = medianMs(runs, [&] {
        for (const QString& name : batch)
            if (DazurevoFontAwesome::Render(Style::Solid, name, tint, 26, 26).isNull())
                std::abort();
    });

    std::printf("first use (document read, parsed, renderer started): %.2f ms\n", firstUse);
    std::printf("parse:  median %.2f ms (reported)\n", parse);
    std::printf("svg:    median %.3f ms (goal <= 2 ms) %s\n", svg, svg <= 2 ? "ok" : "MISSED");
    std::printf("icons:  median %.2f ms for %lld (goal <= 20 ms) %s\n", icons, qlonglong(batch.size()),
                icons <= 20 ? "ok" : "MISSED");
    return svg <= 2 && icons <= 20 ? 0 : 1;
}
