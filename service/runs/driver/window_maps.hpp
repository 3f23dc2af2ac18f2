// The per-window maps of the run managers (workspaces, stop flags, results),
// each keyed by window label: what a window's close and the managers' lists
// of windows do to every one of them alike.
//
// Ownership: none; the caller holds the map's lock. Threads: as the caller's.
// Cost: one look-up, or one insertion per entry. Failure: none.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace arborix::runs {

// Erases the window's entry of a map keyed by window label, if it has one.
template <class Map>
void erase_window_entry(Map& map, std::string_view window) {
    if (auto found = map.find(window); found != map.end()) map.erase(found);
}

// Adds the window labels of a map to `labels`.
template <class Map>
void add_window_labels(std::set<std::string, std::less<>>& labels, const Map& map) {
    for (const auto& entry : map) labels.insert(entry.first);
}

}  // namespace arborix::runs
