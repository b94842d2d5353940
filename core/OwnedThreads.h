#pragma once
// Work on threads that belong to a QObject. Start() runs a piece of work on a
// thread of its own and, once it has ended, calls its completion on the
// owner's thread from the event loop. The threads are children of this
// object: its destructor waits for every one still running, so no work
// outlives the object that started it (work that can take long
// watches a cancel flag its starter sets first). A completion is dropped when
// this object is gone before the event loop reaches it.
//
// The work's results reach the completion under a mutex of this object, a
// hand-over the thread checker sees; nothing is carried across in a posted
// event.
#include <QObject>

#include <functional>

class OwnedThreads : public QObject {
    Q_OBJECT
public:
    explicit OwnedThreads(QObject* parent = nullptr);
    ~OwnedThreads() override;

    // work runs on a new thread; done runs on this object's thread after
    // work has returned (and sees everything work wrote).
    void Start(std::function<void()> work, std::function<void()> done);

    // Waits for every work still running; their completions still come from
    // the event loop unless this object goes first.
    void WaitForAll();

private:
    struct Slot;
};
