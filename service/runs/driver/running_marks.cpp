#include "service/runs/driver/running_marks.hpp"

#include <fmt/core.h>

namespace arborix::runs {

RunningMarks::RunningMarks(std::string_view refusal) : state_(std::make_shared<State>()) {
    state_->refusal = refusal;
}

std::expected<void, std::string> RunningMarks::take(
    std::string_view window, const std::function<std::expected<void, std::string>()>& on_taken) const {
    return state_->running.with([&](std::set<std::string, std::less<>>& running) -> std::expected<void, std::string> {
        auto [mark, taken] = running.emplace(window);
        if (!taken) return std::unexpected(fmt::format(fmt::runtime(state_->refusal), window));
        if (on_taken) {
            if (auto done = on_taken(); !done) {
                running.erase(mark);
                return done;
            }
        }
        return {};
    });
}

void RunningMarks::clear(std::string_view window) const {
    (void)state_->running.with([&](std::set<std::string, std::less<>>& running) {
        if (auto found = running.find(window); found != running.end()) running.erase(found);
    });
    // Taken before the notice: a waiter that has just found the mark still
    // set is waiting by then, so the notice reaches it.
    std::lock_guard lock(state_->cleared_mutex);
    state_->cleared.notify_all();
}

bool RunningMarks::is_running(std::string_view window) const {
    return state_->running
        .with([&](const std::set<std::string, std::less<>>& running) { return running.contains(window); })
        .value_or(false);
}

void RunningMarks::wait_until_clear(std::string_view window) const {
    std::unique_lock lock(state_->cleared_mutex);
    state_->cleared.wait(lock, [&] { return !is_running(window); });
}

}  // namespace arborix::runs
