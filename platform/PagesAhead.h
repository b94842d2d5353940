#pragma once
// Memory that one thread fills from its start to its end, bit by bit (a
// buffer a download writes into): a thread of its own has the system give
// the pages their memory a little ahead of the writes, so the writer takes
// no page fault for them. It never runs further ahead than `ahead` bytes
// past what is written and starts each step at the writes, so what is held
// grows only with the writes, and pages the writer's reader lets go behind
// them get memory again only from a step that began before the writes
// passed them (at most a step's worth). It only touches memory: the pages'
// contents stay as they are.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

class PagesAhead {
public:
    static constexpr std::size_t kAhead = 4u << 20;
    static constexpr std::size_t kStep = 512u << 10;

    // [begin, end) must stay mapped until the object is destroyed.
    PagesAhead(const char* begin, const char* end, std::size_t ahead = kAhead, std::size_t step = kStep);
    // Stops the thread and waits for it (at most one step's call).
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    // The writer has written everything before `upTo`.
    void Written(const char* upTo);

private:
    void run();
    const char* limit() const; // how far the pages may be given memory now
    bool stepReady() const;

    const char* const mBegin;
    const char* const mEnd;
    const std::size_t mAhead, mStep;
    std::mutex mLock;
    std::condition_variable mWake;
    const char* mWritten;
    const char* mFaulted; // pages before it have been given their memory
    bool mWaiting = false;
    bool mStop = false;
    std::thread mThread;
};
