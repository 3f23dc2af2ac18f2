// The per-window maps of the run managers (workspaces, stop flags, results),
// each keyed by window label and behind its own lock: what a window's close
// and the managers' lists of windows do to every one of them alike.
//
// Ownership: none. Threads: any; each map's lock is taken in turn, never two
// at once. Cost: one look-up a map, or one insertion an entry. Failure: the
// first map whose lock is poisoned ends the walk with its text; the maps
// before it stay done.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::runs {

// Erases the window's entry of each map, if it has one.
template <class... Maps>
std::expected<void, std::string> erase_window_entries(std::string_view window, Maps&... maps) {
    std::expected<void, std::string> done;
    const auto erase = [&](auto& guarded) {
        if (!done) return;
        done = guarded.with([&](auto& map) -> void {
            if (auto found = map.find(window); found != map.end()) map.erase(found);
        });
    };
    (erase(maps), ...);
    return done;
}

// The labels of the windows that have an entry in any of the maps, in byte
// order, each once.
template <class... Maps>
std::expected<std::vector<std::string>, std::string> window_labels(const Maps&... maps) {
    std::set<std::string, std::less<>> labels;
    std::expected<void, std::string> done;
    const auto add = [&](const auto& guarded) {
        if (!done) return;
        done = guarded.with([&](const auto& map) -> void {
            for (const auto& entry : map) labels.insert(entry.first);
        });
    };
    (add(maps), ...);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::vector<std::string>(labels.begin(), labels.end());
}

}  // namespace arborix::runs
