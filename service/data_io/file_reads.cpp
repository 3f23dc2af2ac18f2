#include "service/data_io/file_reads.hpp"

#include <utility>

namespace arborix::data_io {

std::shared_ptr<const std::atomic<bool>> FileReads::begin(std::string_view window) {
    auto flag = state_.with([&](State& state) {
        auto found = state.going.find(window);
        if (found == state.going.end())
            found =
                state.going.emplace(std::string(window), std::make_shared<std::atomic<bool>>(false)).first;
        return found->second;
    });
    if (!flag) return std::make_shared<std::atomic<bool>>(false);
    return *flag;
}

void FileReads::stop(std::string_view window) {
    (void)state_.with([&](State& state) {
        auto found = state.going.find(window);
        if (found == state.going.end()) return;
        found->second->store(true);
        state.going.erase(found);
    });
}

files::WaitClock FileReads::clock() const {
    auto clock = state_.with([](const State& state) { return state.clock; });
    return clock ? *clock : files::steady_wait_clock();
}

void FileReads::set_clock(files::WaitClock clock) {
    (void)state_.with([&](State& state) { state.clock = std::move(clock); });
}

}  // namespace arborix::data_io
