#pragma once
// Runs the main thread's event loop until pred holds. The real-time limit only
// guards against a hang; tests that wait for something that must not happen
// use the injected clock instead.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace vtest {

inline bool waitUntil(const std::function<bool()>& pred, int limitMs = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

} // namespace vtest
