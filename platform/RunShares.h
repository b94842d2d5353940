#pragma once

#include <exception>
#include <thread>
#include <vector>

// Runs share(0) .. share(count - 1) at once: the first on the calling thread,
// the others on threads of their own, and returns when all have ended. The
// failure of the lowest share that failed is thrown again, as if the shares
// had run one after the other.
template <class Share>
void RunShares(unsigned count, const Share& share)
{
    std::vector<std::exception_ptr> failures(count);
    const auto run = [&](unsigned i) {
        try {
            share(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count > 0 ? count - 1 : 0);
    for (unsigned i = 1; i < count; ++i)
        threads.emplace_back(run, i);
    if (count > 0)
        run(0);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}
