#include "core/OwnedThreads.h"

#include <QThread>

#include <memory>
#include <mutex>

struct OwnedThreads::Slot {
    std::mutex lock;
};

OwnedThreads::OwnedThreads(QObject* parent) : QObject(parent) {}

OwnedThreads::~OwnedThreads()
{
    WaitForAll();
}

void OwnedThreads::WaitForAll()
{
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        thread->wait();
}

void OwnedThreads::Start(std::function<void()> work, std::function<void()> done)
{
    auto slot = std::make_shared<Slot>();
    QThread* thread = QThread::create([slot, work = std::move(work)] {
        work();
        // The hand-over: everything work wrote happens before this unlock.
        std::lock_guard hold(slot->lock);
    });
    thread->setParent(this);
    // finished is emitted on the worker thread; queued to this object's
    // thread, and gone with this object.
    connect(thread, &QThread::finished, this, [thread, slot, done = std::move(done)] {
        {
            std::lock_guard hold(slot->lock); // taken after the worker's last unlock
        }
        thread->wait();
        thread->deleteLater();
        if (done)
            done();
    }, Qt::QueuedConnection);
    thread->start();
}
