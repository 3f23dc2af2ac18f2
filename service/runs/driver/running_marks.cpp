#include "service/runs/driver/running_marks.hpp"

#include <fmt/core.h>

namespace arborix::runs {

RunningMarks::RunningMarks(std::string_view refusal) : state_(std::make_shared<State>()) {
    state_->refusal = refusal;
}

std::expected<void, std::string> RunningMarks::take(
    std::string_view window, const std::function<std::expected<void, std::string>()>& on_taken) const {
    // Made before the lock: an allocation that fails there poisons nothing.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    return state_->marks.with([&](Marks& marks) -> std::expected<void, std::string> {
        auto& running = marks.running;
        auto [mark, taken] = running.try_emplace(std::string(window), std::move(abandoned));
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

void RunningMarks::clear(std::string_view window, const std::function<void()>& announce) const {
    bool announcing = false;
    try {
        (void)state_->marks.with([&](Marks& marks) {
            if (auto found = marks.running.find(window); found != marks.running.end()) marks.running.erase(found);
            if (announce) {
                marks.announcing.emplace(window);
                announcing = true;
            }
        });
    } catch (...) {
        // No memory for the announcement: the lock is poisoned, so every
        // wait ends at once; the announcement still goes out.
    }
    if (announce) {
        try {
            announce();
        } catch (...) {
            // An announcement that fails is dropped; the waiters still wake.
        }
    }
    if (announcing)
        (void)state_->marks.with([&](Marks& marks) {
            if (auto found = marks.announcing.find(window); found != marks.announcing.end())
                marks.announcing.erase(found);
        });
    // Taken before the notice: a waiter that has just found the mark still
    // set is waiting by then, so the notice reaches it.
    std::lock_guard lock(state_->cleared_mutex);
    state_->cleared.notify_all();
}

bool RunningMarks::is_running(std::string_view window) const {
    return state_->marks.with([&](const Marks& marks) { return marks.running.contains(window); }).value_or(false);
}

bool RunningMarks::abandon(std::string_view window) const {
    return state_->marks
        .with([&](const Marks& marks) {
            const auto found = marks.running.find(window);
            if (found == marks.running.end()) return false;
            found->second->store(true);
            return true;
        })
        .value_or(false);
}

std::shared_ptr<const std::atomic<bool>> RunningMarks::abandon_flag(std::string_view window) const {
    return state_->marks
        .with([&](const Marks& marks) -> std::shared_ptr<const std::atomic<bool>> {
            const auto found = marks.running.find(window);
            if (found == marks.running.end()) return nullptr;
            return found->second;
        })
        .value_or(nullptr);
}

bool RunningMarks::settled(std::string_view window) const {
    return state_->marks
        .with([&](const Marks& marks) {
            return !marks.running.contains(window) && !marks.announcing.contains(window);
        })
        .value_or(true);
}

void RunningMarks::wait_until_clear(std::string_view window) const {
    std::unique_lock lock(state_->cleared_mutex);
    state_->cleared.wait(lock, [&] { return settled(window); });
}

}  // namespace arborix::runs
