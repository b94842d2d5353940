/*
 * Builds matching pairs for the slot tests: a library program with a regular frequency list, and
 * the simulator slot that holds it in encoded form. Tests put the slot into the simulator and
 * compare what the slot code reads or writes with the program.
 */
#pragma once
// Library programs and device slots for the slot tests.
#include "tools/vorel-sim/VorelSimulator.h"
#include "device/slots/VorelSlotSide.h"

#include <QStringList>

#include <memory>

namespace stest {

inline VorelProgram::FrequencyList frequencies(int count, double start = 100.0)
{
    auto list = std::make_shared<QList<double>>();
    // Steps of 1.25 from a whole start are exact doubles.
    for (int i = 0; i < count; ++i)
        list->append(start + i * 1.25);
    return list;
}

inline VorelProgramPtr libraryProgram(const QString& name, qint64 index, int count, double start = 100.0)
{
    return VorelProgram::Create(name, QStringLiteral("about ") + name, 8, frequencies(count, start), false, true, 3,
                                7.83, index);
}

// A device slot holding a program as a write would leave it.
inline VorelSimulator::Slot deviceSlot(const VorelProgramPtr& p)
{
    VorelSimulator::Slot s;
    s.name = p->Name();
    s.empty = false;
    s.dwell = int(p->Dwell());
    s.frequencyCount = int(p->FrequencyCount());
    s.modulation = VorelSlotSide::FrequencyToVorelNumber(p->Modulation());
    s.runtime = 11;
    QStringList entries;
    // The list must not be null here.
    for (double f : *p->Frequencies())
        entries << VorelSlotSide::FrequencyToVorelNumber(f);
    // The negated index follows the last frequency, so 1000 frequencies put it alone on a second
    // page.
    entries << VorelSlotSide::FrequencyToVorelNumber(-double(p->DatabaseIndex()));
    for (qsizetype i = 0; i < entries.size(); i += 1000)
        s.pages << entries.mid(i, 1000);
    return s;
}

} // namespace stest
