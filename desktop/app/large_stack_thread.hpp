// Runs one job on a thread of its own with a stack of a chosen size and waits
// for it. The application context is built this way: building it walks deep
// tables at once, more than the main thread's stack is sure to allow on
// every system.
//
// Threads: the calling thread waits until the job has ended. Cost: one
// thread start and join. Failure: the system's reason when the thread cannot
// be created (the job then does not run); a job's exception ends the process
// as on any thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace arborix::app {

// The stack of the thread that builds the application context: 8 MiB.
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

namespace detail {
// Starts `entry(argument)` on a thread named `name` (at most 15 bytes) with a
// stack of `stack_bytes` and joins it; the system's error text when it
// cannot start.
std::expected<void, std::string> run_joined(const char* name, std::size_t stack_bytes, void* (*entry)(void*),
                                            void* argument);
}  // namespace detail

// The job's value, or why its thread could not be created. The thread is
// named `name` (at most 15 bytes) for debuggers and process listings.
template <class F>
auto run_on_large_stack(const char* name, std::size_t stack_bytes, F&& job)
    -> std::expected<decltype(job()), std::string> {
    using R = decltype(job());
    struct Slot {
        F* job;
        std::optional<R> value;
    } slot{&job, std::nullopt};
    auto started = detail::run_joined(
        name, stack_bytes,
        +[](void* data) -> void* {
            auto* slot = static_cast<Slot*>(data);
            slot->value.emplace((*slot->job)());
            return nullptr;
        },
        &slot);
    if (!started) return std::unexpected(std::move(started.error()));
    return std::move(*slot.value);
}

}  // namespace arborix::app
