#pragma once
// What the slot benchmarks share: a private data folder, the simulated
// device, and the programs they install.
#include "core/VorelProgram.h"
#include "tools/vorel-sim/VorelSimulator.h"

#include "bench/common/BenchStats.h"

#include <QList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Keeps the program's data folder away from the user's while it lives.
struct BenchDataFolder {
    BenchDataFolder() { qputenv("XDG_DATA_HOME", root.path().toLocal8Bit()); }
    QTemporaryDir root;
};

inline bool startSimulator(VorelSimulator& sim)
{
    QString error;
    if (sim.start(&error))
        return true;
    std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
    return false;
}

inline QList<VorelProgramPtr> benchPrograms(int count, int frequencies)
{
    QList<VorelProgramPtr> out;
    for (int i = 0; i < count; ++i) {
        auto list = std::make_shared<QList<double>>();
        for (int f = 0; f < frequencies; ++f)
            list->append(100.0 + i + f * 1.37);
        out << VorelProgram::Create(QStringLiteral("Program %1").arg(i, 2, 10, QLatin1Char('0')), QString(), 8, list,
                                    false, true, 1, 7.83, 1000 + i);
    }
    return out;
}

// The rounds of one slot operation: elapsed and wire seconds per round.
// Its goal is the fixed pauses plus 1.2 x the wire time (the median round's).
struct SlotRounds {
    std::vector<double> elapsed;
    std::vector<double> wire;
    std::vector<double> cpu;

    void print(const char* name, double pauses, const std::string& cpuText = {}) const
    {
        if (elapsed.empty())
            return;
        const double wireSeconds = bench::median(wire);
        const double goal = pauses + 1.2 * wireSeconds;
        std::printf("%-34s wire %6.3f s  pauses %5.2f s  elapsed %s%s\n", name, wireSeconds, pauses,
                    bench::againstGoal(elapsed, "s", goal, 3).c_str(), cpuText.c_str());
    }
};

// Rounds of each operation from the command line (the small operations;
// those of 999 frequencies take a third as many), 9 by default.
inline int slotBenchRounds(int argc, char** argv)
{
    return argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
}
