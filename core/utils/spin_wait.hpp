// Looking for news from another thread for a short while before sleeping.
//
// A thread that waits for something another thread does within microseconds
// (the next batch of tasks, the next answer to hand over) loses far more by
// sleeping on a lock or condition variable than by looking: the wake-up is a
// system call for the waker and a trip through the scheduler for the sleeper,
// which on a busy machine waits for a processor. `spin_until` looks for about
// the time given, with the processor's pause between looks, and leaves the
// sleeping to its caller.
//
// Threads: any. Cost: the time given at most, one look per few pauses, the
// clock read every sixteenth look. Failure: none.
#pragma once

#include <chrono>
#include <thread>

namespace arborix::utils {

// A short pause that tells the processor this thread is waiting on memory.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Looks at `ready` until it holds or about `limit` has passed; answers whether it held.
template <class Ready>
bool spin_until(std::chrono::microseconds limit, Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned round = 1;; ++round) {
        if (ready()) return true;
        for (int k = 0; k < 8; ++k) spin_pause();
        // The clock is read now and then only: a read costs more than a look.
        if (round % 16 == 0 && std::chrono::steady_clock::now() >= until) return ready();
    }
}

}  // namespace arborix::utils
