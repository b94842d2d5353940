#pragma once
// Threads kept for work that needs a few of them at once and often, so that
// it does not make them while it runs. Making a thread maps its stack, and
// while other threads of the process fault in or give back memory that can
// wait for milliseconds: on the thread that receives an answer, the answer
// then waits with it.
//
// Run hands a task to a kept thread that is idle, or makes one for it when
// none is: a task never waits for another to end, so tasks may wait for
// each other. A thread that has run its task waits for the next one. The
// destructor runs the tasks handed over and not yet begun, waits for those
// under way and ends the threads: a task must not outlive what it uses, and
// whoever hands over tasks that run until told to stop tells them first.
// Any thread may call Keep and Run. The threads bear the name given (as the
// system shows it: its first 15 bytes), so that they are told apart from
// others in a process list or a debugger.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KeptThreads {
public:
    explicit KeptThreads(std::string name = "kept");
    ~KeptThreads();
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

    // Makes threads until at least `idle` of them wait for a task, on the
    // calling thread: best before the work that will want them begins.
    // Throws std::system_error when the system refuses a thread; those made
    // before it stay.
    void Keep(unsigned idle);
    // Runs `task` on a kept thread. Throws std::system_error, and drops the
    // task, when none was idle and the system refused a new one.
    void Run(std::function<void()> task);

    // The threads made so far.
    std::size_t Count() const;

private:
    void loop(bool coming);
    // Makes one thread, outside the lock (making it may take long), that
    // runs `first` when given, then waits for tasks.
    void add(std::unique_lock<std::mutex>& held, std::function<void()> first);

    const std::string mName;
    mutable std::mutex mLock;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mTasks;
    unsigned mIdle = 0;   // threads waiting for a task
    unsigned mComing = 0; // threads made to wait that do not yet
    bool mStop = false;
    std::vector<std::thread> mThreads;
};
