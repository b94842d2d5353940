#pragma once
// What the benchmarks measure besides time: the longest time the main
// thread's event loop did not turn, and the process's resident memory.
#include "bench/common/BenchStats.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace bench {

// The calling thread's processor time in ms.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A 1 ms timer on the main thread; the longest gap between two of its turns
// (or a note() by the benchmark itself) is the longest stall. Of that gap,
// busyMs() is the main thread's own processor time: on a busy machine a gap
// can be mostly the thread waiting for a processor.
class StallProbe {
public:
    StallProbe()
    {
        mTimer.setInterval(1);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { note(); });
    }
    void start()
    {
        mLongest = mBusy = 0;
        mCpuAtTurn = threadCpuMs();
        mSince.start();
        mTimer.start();
    }
    void stop()
    {
        note();
        mTimer.stop();
    }
    void note()
    {
        const double cpu = threadCpuMs();
        if (mSince.isValid() && mSince.nsecsElapsed() / 1e6 > mLongest) {
            mLongest = mSince.nsecsElapsed() / 1e6;
            mBusy = cpu - mCpuAtTurn;
        }
        mCpuAtTurn = cpu;
        mSince.restart();
    }
    double longestMs() const { return mLongest; }
    double busyMs() const { return mBusy; }

private:
    QTimer mTimer;
    QElapsedTimer mSince;
    double mLongest = 0;
    double mBusy = 0;
    double mCpuAtTurn = 0;
};

// A line of /proc/self/status in MiB ("VmRSS:", "VmHWM:"); -1 without one.
inline double statusMiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts a new peak of the resident memory ("VmHWM:") from what is resident now.
inline void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace bench
