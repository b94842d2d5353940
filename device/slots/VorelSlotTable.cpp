// The slot table: the program's picture of the device's 30 slots, shared by
// the worker and the main thread under one lock, and its queries.
#include "device/slots/VorelSlotSide.h"

#include "device/link/VorelException.h"

void VorelSlotSide::checkProgram(qint64 slot, bool allowZero) const
{
    if (slot > SlotCount)
        throw VorelException(QStringLiteral("Programindex > 30 (%1)").arg(slot), -1);
    if ((slot < 1 && !allowZero) || slot < 0)
        throw VorelException(QStringLiteral("Programindex < minimum (%1)").arg(slot), -2);
}

QList<qint64> VorelSlotSide::EmptySlots() const
{
    std::lock_guard lock(mProgramsLock);
    QList<qint64> free;
    if (mPrograms.isEmpty()) {
        for (qint64 slot = 1; slot <= SlotCount; ++slot)
            free.append(slot);
        return free;
    }
    for (qsizetype i = 0; i < mPrograms.size(); ++i) {
        const VorelProgramPtr& p = mPrograms[i];
        if (!p || p->isFreeSlot())
            free.append(i + 1);
    }
    return free;
}

QList<VorelProgramPtr> VorelSlotSide::ActivePrograms() const
{
    std::lock_guard lock(mProgramsLock);
    QList<VorelProgramPtr> active;
    for (const VorelProgramPtr& p : mPrograms) {
        if (p && !p->isFreeSlot())
            active.append(p);
    }
    return active;
}

QList<VorelProgramPtr> VorelSlotSide::Programs() const
{
    // A list of its own, not an implicitly shared copy of the table's: the
    // worker stores entries into the table while the caller reads its copy.
    std::lock_guard lock(mProgramsLock);
    QList<VorelProgramPtr> copy;
    copy.reserve(mPrograms.size());
    copy.append(mPrograms.cbegin(), mPrograms.cend());
    return copy;
}

void VorelSlotSide::GetProgramDetails()
{
    QueueCommand(DeviceCommands::GetDeviceInfo{});
}

void VorelSlotSide::ResetSlotTable()
{
    std::lock_guard lock(mProgramsLock);
    mPrograms = QList<VorelProgramPtr>(SlotCount);
}

void VorelSlotSide::ForgetSlotTable()
{
    {
        std::lock_guard lock(mProgramsLock);
        mPrograms.clear();
    }
    mRetrievedPrograms = false;
}

void VorelSlotSide::storeProgram(qint64 slot, const VorelProgramPtr& program)
{
    std::lock_guard lock(mProgramsLock);
    if (mPrograms.isEmpty())
        mPrograms = QList<VorelProgramPtr>(SlotCount);
    mPrograms[slot - 1] = program;
}

VorelProgramPtr VorelSlotSide::recordOfSlot(qint64 slot) const
{
    std::lock_guard lock(mProgramsLock);
    if (slot < 1 || slot > mPrograms.size() || !mPrograms[slot - 1])
        throw NilObjectException(QStringLiteral("The slot table holds no record for slot %1").arg(slot), -7);
    return mPrograms[slot - 1];
}
