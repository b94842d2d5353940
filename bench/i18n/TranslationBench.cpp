// The translation tables of the build: how long reading all of them takes,
// each read by the first lookup in its language (goal: at most 10 ms), and
// one lookup of a sidebar caption, which
// the sidebar repeats on every repaint (goal: at most 1 µs).
#include "bench/common/BenchStats.h"
#include "core/LocalizedStrings.h"
#include "core/ResourcePaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    bench::printMachine("bench_translations");
    QCoreApplication app(argc, argv);
    ResourcePaths::SetRoot(QStringLiteral(VOREL_BUILD_SHARE));

    std::vector<double> loads;
    for (int run = 0; run < 25; ++run) {
        QElapsedTimer timer;
        timer.start();
        LocalizedStrings::Reload();
        for (const LocalizedStrings::Language& language : LocalizedStrings::Languages())
            LocalizedStrings::kcap_home(language.identifier);
        loads.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (LocalizedStrings::kcap_home(QStringLiteral("de_DE")) == LocalizedStrings::kcap_home(QString())) {
        std::fprintf(stderr, "bench_translations: no German table in %s\n", VOREL_BUILD_SHARE);
        return 1;
    }

    const QString ids[] = {QStringLiteral("de_DE"), QStringLiteral("zh_CN"), QStringLiteral("he_IL"),
                           QStringLiteral("en_US")};
    std::vector<double> lookups;
    qsizetype total = 0;
    constexpr int kLookups = 200000;
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kLookups; ++i)
            total += LocalizedStrings::kcap_VideoGuide(ids[i % 4]).size();
        lookups.push_back(double(timer.nsecsElapsed()) / kLookups / 1000.0);
    }

    std::printf("all tables loaded: %s\n", bench::againstGoal(loads, "ms", 10).c_str());
    std::printf("one lookup (of %d in a row): %s [%lld]\n", kLookups, bench::againstGoal(lookups, "us", 1, 3).c_str(),
                static_cast<long long>(total % 10));
    return bench::missedGoal(loads, 10) || bench::missedGoal(lookups, 1) ? 1 : 0;
}
