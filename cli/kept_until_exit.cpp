#include "cli/kept_until_exit.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace arborix::cli {

void keep_until_exit(std::shared_ptr<void> kept) {
    // Never destroyed, and reachable from here to the end: a leak checker
    // sees it held, and exit runs no destructor of what it holds.
    static auto* const held = new std::vector<std::shared_ptr<void>>();
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    held->push_back(std::move(kept));
}

}  // namespace arborix::cli
