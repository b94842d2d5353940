#pragma once
// What the slot benchmarks share: a private data folder, the simulated
// device, and the programs they install.
#include "core/VorelProgram.h"
#include "tools/vorel-sim/VorelSimulator.h"

#include <QList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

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
