#pragma once
// Test helper: runs the calling thread's event loop until a condition holds.
// The limit only guards against a hung test; nothing waits for it to pass.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <functional>

namespace quentafake {

inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace quentafake
