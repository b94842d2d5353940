#include "base/ThreadHandOver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <deque>
#include <mutex>
#include <vector>

namespace {

struct HandedOver {
    QPointer<QObject> context;
    std::function<void()> call;
};

struct HandOverList {
    std::mutex lock;
    std::deque<HandedOver> calls;
};

HandOverList& handOvers()
{
    static HandOverList list;
    return list;
}

// Runs, in order, the calls whose context lives in this thread; calls whose
// context has gone are dropped on the way.
void runHandedOver()
{
    HandOverList& list = handOvers();
    std::vector<std::function<void()>> mine;
    {
        std::lock_guard hold(list.lock);
        for (auto it = list.calls.begin(); it != list.calls.end();) {
            QObject* context = it->context.data();
            if (!context) {
                it = list.calls.erase(it);
            } else if (context->thread() == QThread::currentThread()) {
                mine.push_back(std::move(it->call));
                it = list.calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& call : mine)
        call();
}

} // namespace

void RunOnThreadOf(QObject* context, std::function<void()> call)
{
    if (!context || !call)
        return;
    {
        HandOverList& list = handOvers();
        std::lock_guard hold(list.lock);
        // Calls left for contexts that have gone (their wake-up went with
        // them) are let go here, so nothing they captured is kept.
        std::erase_if(list.calls, [](const HandedOver& c) { return c.context.isNull(); });
        list.calls.push_back({QPointer<QObject>(context), std::move(call)});
    }
    QMetaObject::invokeMethod(context, [] { runHandedOver(); }, Qt::QueuedConnection);
}

void RunOnMainThreadLater(std::function<void()> call)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        RunOnThreadOf(app, std::move(call));
    else if (call)
        call();
}
