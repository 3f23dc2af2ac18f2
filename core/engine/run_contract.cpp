/*
 * Keeps lists of unique names with an index for lookup, and copies the settings of a run context.
 * The index stores positions in the name list, so whatever reorders or replaces the names must
 * rebuild it. A version number rises with changes, so users can tell when something derived from
 * the names is out of date.
 */
#include "core/engine/run_contract.hpp"

#include <algorithm>
#include <utility>

namespace arborix::engine {

std::optional<std::size_t> RegisteredNames::position(std::string_view name) const {
    const auto found = index_.find(name);
    if (found == index_.end()) return std::nullopt;
    return *found;
}

// The new version lies above both old ones, for example 8 after 3 and 7, so a user who remembered
// either number notices the change.
RegisteredNames& RegisteredNames::operator=(const RegisteredNames& other) {
    if (this == &other) return *this;
    const std::uint64_t version = std::max(version_, other.version_) + 1;
    assign(other.names_, false);
    version_ = version;
    return *this;
}

RegisteredNames& RegisteredNames::operator=(RegisteredNames&& other) noexcept {
    if (this == &other) return *this;
    const std::uint64_t version = std::max(version_, other.version_) + 1;
    assign(std::move(other.names_), false);
    version_ = version;
    // The source's index still holds positions of names that have moved away, so the source is
    // emptied.
    other.clear();
    return *this;
}

bool RegisteredNames::add(std::string name) {
    if (contains(name)) return false;
    // The name goes in first, because the index entry is only its position.
    names_.push_back(std::move(name));
    index_.insert(names_.size() - 1);
    ++version_;
    return true;
}

void RegisteredNames::merge_sorted_unique(const std::vector<std::string>& more) {
    // Already sorted, without duplicates and holding every added name: the
    // list stays as it is (and keeps its version), as it does on every run
    // after the first.
    const auto strictly_ascending = [](const std::string& a, const std::string& b) { return !(a < b); };
    if (std::adjacent_find(names_.begin(), names_.end(), strictly_ascending) == names_.end() &&
        std::all_of(more.begin(), more.end(), [this](const std::string& name) { return contains(name); }))
        return;
    // From here until `assign` the index does not match the names. Merging "b", "a" with "a", "c"
    // gives "a", "b", "c".
    std::vector<std::string> names = std::move(names_);
    names.insert(names.end(), more.begin(), more.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    assign(std::move(names));
}

// `bump` is false where the caller sets the version itself.
void RegisteredNames::assign(std::vector<std::string> names, bool bump) {
    names_ = std::move(names);
    index_ = new_index();
    index_.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) index_.insert(i);
    if (bump) ++version_;
}

// Fields not named here keep the defaults of a new context, so bound arrays and recorded samples
// stay behind.
RunContext RunContext::settings_copy() const {
    RunContext copy;
    copy.initialize_hook = initialize_hook;
    copy.compute_hook = compute_hook;
    copy.walk_trees = walk_trees;
    copy.report_output_samples = report_output_samples;
    copy.storage_interval = storage_interval;
    copy.next_storage_time = next_storage_time;
    copy.storage_components = storage_components;
    copy.derivative_storage = derivative_storage;
    copy.history_references = history_references;
    copy.report_request = report_request;
    return copy;
}

}  // namespace arborix::engine
