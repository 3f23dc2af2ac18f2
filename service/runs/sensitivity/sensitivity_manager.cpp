/*
 * Keeps the sensitivity section, the stop flag and the latest results of each method per window
 * label, and answers lookups from them. Storing turns an analysis into maps keyed by name: target
 * and source names are trimmed, blank ones dropped and series cut to the length their lists share.
 * Readers trim their arguments the same way, so both sides meet at the same key. The five maps sit
 * in one shared record, each behind its own lock. Results are converted before a lock is taken and
 * handed out as copies; only the stop flag is shared by pointer.
 */
#include "service/runs/sensitivity/sensitivity_manager.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/utils/utf8.hpp"
#include "service/runs/driver/window_maps.hpp"
#include "service/runs/sensitivity/analysis_settings.hpp"
#include "service/runs/sensitivity/sensitivity_messages.hpp"

namespace arborix::runs {

namespace {

// Runs fn on the value under the lock; the value's type is spelt out so that
// a generic fn is never tried on the read-only overload.
template <class T, class F>
auto locked(locks::Guarded<T>& guarded, F&& fn) {
    // What fn returns comes back wrapped in the guard's own expected, so callers' lambdas return
    // plain values, optionals or nothing, and a lock failure reaches the caller as an error text.
    return guarded.with([&](T& value) { return fn(value); });
}

}  // namespace

namespace {

// Makes an owned copy, because the stored keys outlive the analysis they are read from.
std::string trimmed(std::string_view name) { return std::string(utils::trim(name)); }

// The first n values. n must not exceed the size, or the end iterator would lie past the list;
// callers pass the minimum over the lists they cut.
std::vector<double> first(const std::vector<double>& values, std::size_t n) {
    return std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
}

// Puts a non-empty per-target map under the trimmed target name; an empty one
// leaves an earlier target's entry as it was.
template <class V>
void put_target(NameMap<V>& member, const std::string& target, V&& per_target) {
    if (per_target.empty()) return;
    // Two targets whose names are equal after trimming share one entry: the later one replaces the
    // earlier one whole, the sources are not merged.
    member.insert_or_assign(target, std::forward<V>(per_target));
}

// The entry of `name` in `map`, or null.
template <class Map>
const typename Map::mapped_type* lookup(const Map& map, std::string_view name) {
    // Searches with the string_view directly, without building a string, which needs a map that
    // supports lookup by another key type. The pointer returned is good only while the map's lock
    // is held, so callers copy the value before their lambda ends.
    const auto found = map.find(name);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// Targets and local results are parallel lists joined by index. Each target's series are regrouped
// by source into three maps, then the identifiability lists are joined into rows.
SensitivityLocalResults local_results_from_analysis(const sensitivity::SensitivityAnalysis& analysis) {
    SensitivityLocalResults results;
    for (std::size_t i = 0; i < analysis.targets.size(); ++i) {
        const std::string target = trimmed(analysis.targets[i].name);
        // The index keeps counting over skipped targets, so a blank name does not shift the
        // pairing of those after it. With three targets and two results the third target is left
        // out.
        if (target.empty() || i >= analysis.local_target_results.size()) continue;
        const sensitivity::LocalTargetResult& r = analysis.local_target_results[i];

        NameMap<LocalSimulationSeries> simulations;
        for (const auto& [name, forward] : r.forward_values) {
            const std::string source = trimmed(name);
            if (source.empty()) continue;
            const auto backward = r.backward_values.find(source);
            if (backward == r.backward_values.end()) continue;
            // The four lists are drawn against each other point by point, so they are cut to the
            // shortest. With 101 times, reference and forward values but 60 backward values, 60
            // points are kept.
            const std::size_t n = std::min({r.times.size(), r.reference_values.size(), forward.size(),
                                            backward->second.size()});
            // Leaving out an empty series makes a later lookup answer "nothing stored" instead of
            // a curve without points.
            if (n == 0) continue;
            simulations.insert_or_assign(source, LocalSimulationSeries{first(r.times, n), first(r.reference_values, n),
                                                                       first(forward, n), first(backward->second, n)});
        }
        // Shared by the absolute and the relative values. It reads the times of the current r, so
        // it can only be used within this pass of the loop.
        auto series_map = [&](const sensitivity::SeriesBySource& by_source) {
            NameMap<SensitivitySeries> out;
            for (const auto& [name, values] : by_source) {
                const std::string source = trimmed(name);
                if (source.empty()) continue;
                const std::size_t n = std::min(r.times.size(), values.size());
                if (n == 0) continue;
                // Source names that become equal by trimming share a key, and the one visited last
                // stays.
                out.insert_or_assign(source, SensitivitySeries{first(r.times, n), first(values, n)});
            }
            return out;
        };
        // The three maps are stored independently, so a target can have absolute values and yet no
        // simulations.
        put_target(results.simulations, target, std::move(simulations));
        put_target(results.absolute, target, series_map(r.absolute_sensitivities));
        put_target(results.relative, target, series_map(r.relative_sensitivities));
    }

    // Entry i of all three lists describes the same subset, so rows beyond the shortest list have
    // no complete data and are not built.
    const std::size_t rows = std::min({analysis.identifiability_subsets.size(), analysis.collinearity_indices.size(),
                                       analysis.subset_sensitivity_indices.size()});
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<std::string> names;
        for (const std::string& name : sensitivity::subset_source_names(analysis, i)) {
            std::string name_trimmed = trimmed(name);
            // Blank names drop out one by one and the row survives while one name is left: "k1"
            // and " " give a row with just "k1".
            if (!name_trimmed.empty()) names.push_back(std::move(name_trimmed));
        }
        const double collinearity = analysis.collinearity_indices[i];
        const double sensitivity_index = analysis.subset_sensitivity_indices[i];
        // An infinite or NaN index drops the whole row: JSON has no number for either, and NaN has
        // no place in an ordering by index.
        if (names.empty() || !std::isfinite(collinearity) || !std::isfinite(sensitivity_index)) continue;
        results.identifiability.push_back(IdentifiabilityRow{std::move(names), collinearity, sensitivity_index});
    }
    return results;
}

// Each Morris result carries its own target name, so unlike the local results nothing is paired
// with the target list by index.
SensitivityMorrisResults morris_results_from_analysis(const sensitivity::SensitivityAnalysis& analysis) {
    SensitivityMorrisResults results;
    for (const sensitivity::MorrisTargetResult& m : analysis.morris_results) {
        const std::string target = trimmed(m.target);
        if (target.empty()) continue;

        NameMap<MorrisElementarySeries> elementary;
        for (const auto& [name, effects] : m.effects) {
            const std::string source = trimmed(name);
            if (source.empty()) continue;
            // Both means and the spread share one list of times, so one short list shortens them
            // all.
            const std::size_t n =
                std::min({m.times.size(), effects.mu.size(), effects.mu_star.size(), effects.sigma.size()});
            if (n == 0) continue;
            elementary.insert_or_assign(source, MorrisElementarySeries{first(m.times, n), first(effects.mu, n),
                                                                       first(effects.mu_star, n),
                                                                       first(effects.sigma, n)});
        }
        put_target(results.elementary, target, std::move(elementary));

        // Source, then the other source of the pair, then the series of that pair.
        NameMap<NameMap<SensitivitySeries>> interactions;
        for (const sensitivity::MorrisInteractionSeries& x : m.interactions) {
            const std::string a = trimmed(x.source_a);
            const std::string b = trimmed(x.source_b);
            // A pair needs two different named sources. The comparison comes after trimming, so
            // "k1" with " k1" counts as the same source and is skipped.
            if (a.empty() || b.empty() || a == b) continue;
            const std::size_t n = std::min(m.times.size(), x.values.size());
            // Must come before interactions is indexed: operator[] would create an empty inner
            // map, and the target would then be stored as if it had interactions.
            if (n == 0) continue;
            SensitivitySeries series{first(m.times, n), first(x.values, n)};
            // The pair k1 and k2 is stored under k1 as k2 and under k2 as k1, so a reader can
            // start from either. The first insert copies and the second moves; the other way
            // round, the copy would be taken from an emptied series.
            interactions[a].insert_or_assign(b, series);
            interactions[b].insert_or_assign(a, std::move(series));
        }
        put_target(results.interactions, target, std::move(interactions));
    }
    return results;
}

// Follows the Morris conversion with a single map: per target, each source with its first order
// and total indices over shared times.
SensitivityFastResults fast_results_from_analysis(const sensitivity::SensitivityAnalysis& analysis) {
    SensitivityFastResults results;
    for (const sensitivity::FastTargetResult& f : analysis.fast_results) {
        const std::string target = trimmed(f.target);
        if (target.empty()) continue;
        NameMap<FastEffectsSeries> effects;
        for (const auto& [name, indices] : f.indices) {
            const std::string source = trimmed(name);
            if (source.empty()) continue;
            // With 50 times, 50 first order and 48 total values, 48 points are kept in each list.
            const std::size_t n = std::min({f.times.size(), indices.first_order.size(), indices.total.size()});
            if (n == 0) continue;
            effects.insert_or_assign(source, FastEffectsSeries{first(f.times, n), first(indices.first_order, n),
                                                               first(indices.total, n)});
        }
        // A target whose sources were all skipped gets no entry, so its lookup answers nullopt.
        put_target(results.effects, target, std::move(effects));
    }
    return results;
}

// One subset per row, in the order given; nothing is sorted or filtered here.
std::vector<workspace::IdentifiabilitySubset> identifiability_subsets_from_rows(
    const std::vector<IdentifiabilityRow>& rows) {
    std::vector<workspace::IdentifiabilitySubset> subsets;
    subsets.reserve(rows.size());
    for (const IdentifiabilityRow& row : rows)
        subsets.push_back(workspace::IdentifiabilitySubset{row.subset, row.collinearity_index, row.sensitivity_index});
    return subsets;
}

// What a window without a stored section is shown, and what reset stores.
workspace::SensitivityWorkspace default_sensitivity_workspace() { return workspace::SensitivityWorkspace{}; }

// The record of maps is created once here and reached through a pointer, which is why const
// methods can still lock and change a map.
SensitivityManager::SensitivityManager() : maps_(std::make_shared<Maps>()), running_(kSensitivityAlreadyRunning) {}

SensitivityManager::Answer<workspace::SensitivityWorkspace> SensitivityManager::get_workspace(
    std::string_view window) const {
    // A window without an entry gets the default section, but the default is not stored: reading
    // does not make a window known to stored_windows.
    return locked(maps_->workspaces, [&](const auto& map) -> workspace::SensitivityWorkspace {
        const auto* found = lookup(map, window);
        return found ? *found : default_sensitivity_workspace();
    });
}

// Stores the section unchecked, replacing the earlier one; load_workspace is the way in that
// validates first.
SensitivityManager::Done SensitivityManager::set_workspace(std::string_view window,
                                                           workspace::SensitivityWorkspace section) {
    return locked(maps_->workspaces, 
        [&](auto& map) { map.insert_or_assign(std::string(window), std::move(section)); });
}

SensitivityManager::Done SensitivityManager::load_workspace(std::string_view window,
                                                            workspace::SensitivityWorkspace section) {
    // Runs before the section is moved and before the lock is taken, so a refused section changes
    // nothing and validation does not hold up other callers.
    if (auto valid = validate_sensitivity_workspace(section); !valid) return std::unexpected(valid.error());
    return set_workspace(window, std::move(section));
}

// Each step locks its own map and releases it before the next. The first failure is returned at
// once and the steps after it are not run. Afterwards the window still has an entry, the default
// section.
SensitivityManager::Done SensitivityManager::reset(std::string_view window) {
    if (auto done = set_workspace(window, default_sensitivity_workspace()); !done) return done;
    if (auto done = remove_stop_flag(window); !done) return done;
    if (auto done = clear_local_results(window); !done) return done;
    if (auto done = clear_morris_results(window); !done) return done;
    return clear_fast_results(window);
}

SensitivityManager::Answer<AnalysisStopFlag> SensitivityManager::stop_flag(std::string_view window) const {
    // Finding and creating happen under one lock, so two callers asking for a new window at the
    // same moment get the same flag. A new flag starts as false.
    return locked(maps_->stop_flags, [&](auto& map) -> AnalysisStopFlag {
        auto found = map.find(window);
        if (found == map.end())
            found = map.emplace(std::string(window), std::make_shared<std::atomic<bool>>(false)).first;
        // Hands out a second owner of the flag, so whoever holds it can go on reading it after the
        // entry has been erased.
        return found->second;
    });
}

SensitivityManager::Done SensitivityManager::request_stop(std::string_view window, bool stop,
                                                          const ConsoleSink& console) {
    // The map is locked only while the pointer is fetched; the store then needs no lock because
    // the flag is atomic. Relaxed order is enough since no other data is handed over through the
    // flag.
    auto flag = stop_flag(window);
    if (!flag) return std::unexpected(std::move(flag.error()));
    (*flag)->store(stop, std::memory_order_relaxed);
    // Called with no lock held, so a slow console does not block the map. Clearing the flag prints
    // nothing.
    if (stop) console(fmt::format(fmt::runtime(kSensitivityStopFlagSet), window));
    return {};
}

// A window without a flag counts as success, so the call can be repeated.
SensitivityManager::Done SensitivityManager::remove_stop_flag(std::string_view window) {
    return locked(maps_->stop_flags, [&](auto& map) {
        if (auto found = map.find(window); found != map.end()) map.erase(found);
    });
}

namespace {

// One body for the three result maps, whose record types differ. An absent window is no error.
template <class Guarded>
std::expected<void, std::string> erase_window(Guarded& guarded, std::string_view window) {
    return locked(guarded, [&](auto& map) {
        if (auto found = map.find(window); found != map.end()) map.erase(found);
    });
}

template <class Guarded, class Record>
std::expected<void, std::string> put_window(Guarded& guarded, std::string_view window, Record record) {
    // Replaces the window's record whole, so targets of the previous analysis do not linger beside
    // the new ones. The key is built as a string because the map must own it.
    return locked(guarded, [&](auto& map) { map.insert_or_assign(std::string(window), std::move(record)); });
}

}  // namespace

// Afterwards the getters for local results answer nullopt for this window, just as before its
// first analysis.
SensitivityManager::Done SensitivityManager::clear_local_results(std::string_view window) {
    return erase_window(maps_->local_results, window);
}
// Leaves the local and extended FAST results alone.
SensitivityManager::Done SensitivityManager::clear_morris_results(std::string_view window) {
    return erase_window(maps_->morris_results, window);
}
SensitivityManager::Done SensitivityManager::clear_fast_results(std::string_view window) {
    return erase_window(maps_->fast_results, window);
}

// The conversion is an argument, so it is finished before put_window takes the lock; readers wait
// only for the finished record to be moved in.
SensitivityManager::Done SensitivityManager::store_local_results(std::string_view window,
                                                                 const sensitivity::SensitivityAnalysis& analysis) {
    return put_window(maps_->local_results, window, local_results_from_analysis(analysis));
}
// Each method has its own map, so storing Morris results keeps the window's local and extended
// FAST results available.
SensitivityManager::Done SensitivityManager::store_morris_results(std::string_view window,
                                                                  const sensitivity::SensitivityAnalysis& analysis) {
    return put_window(maps_->morris_results, window, morris_results_from_analysis(analysis));
}
// An analysis without usable results still stores a record, an empty one, which replaces the
// earlier results.
SensitivityManager::Done SensitivityManager::store_fast_results(std::string_view window,
                                                                const sensitivity::SensitivityAnalysis& analysis) {
    return put_window(maps_->fast_results, window, fast_results_from_analysis(analysis));
}

SensitivityManager::Answer<std::optional<LocalSimulationSeries>> SensitivityManager::get_local_simulation_data(
    std::string_view window, std::string_view target, std::string_view source) const {
    // Both views point into the caller's texts, which outlive the lookup, so no strings are built.
    const std::string_view t = utils::trim(target), s = utils::trim(source);
    return locked(maps_->local_results, [&](const auto& map) -> std::optional<LocalSimulationSeries> {
        const auto* record = lookup(map, window);
        // Each step down, from window to target to source, passes a null on, so whichever level is
        // missing ends in the same nullopt.
        const auto* per_target = record ? lookup(record->simulations, t) : nullptr;
        const auto* series = per_target ? lookup(*per_target, s) : nullptr;
        if (!series) return std::nullopt;
        // The copy is made while the lock is held; a pointer into the map could dangle as soon as
        // another thread stores or clears results.
        return *series;
    });
}

// The same walk as for the simulations, through the absolute values; the relative ones are handed
// out only as whole curve sets.
SensitivityManager::Answer<std::optional<SensitivitySeries>> SensitivityManager::get_local_absolute_data(
    std::string_view window, std::string_view target, std::string_view source) const {
    const std::string_view t = utils::trim(target), s = utils::trim(source);
    return locked(maps_->local_results, [&](const auto& map) -> std::optional<SensitivitySeries> {
        const auto* record = lookup(map, window);
        const auto* per_target = record ? lookup(record->absolute, t) : nullptr;
        const auto* series = per_target ? lookup(*per_target, s) : nullptr;
        if (!series) return std::nullopt;
        return *series;
    });
}

// The stored layout already groups by target, so the inner map is copied as it is, keyed by
// source.
SensitivityManager::Answer<std::optional<NameMap<SensitivitySeries>>>
SensitivityManager::get_relative_curves_for_target(std::string_view window, std::string_view target) const {
    const std::string_view t = utils::trim(target);
    return locked(maps_->local_results, [&](const auto& map) -> std::optional<NameMap<SensitivitySeries>> {
        const auto* record = lookup(map, window);
        const auto* per_target = record ? lookup(record->relative, t) : nullptr;
        if (!per_target) return std::nullopt;
        return *per_target;
    });
}

// The stored layout is target first, so this one turns it round: it visits every target of the
// window and collects the series of the one source, keyed by target.
SensitivityManager::Answer<std::optional<NameMap<SensitivitySeries>>>
SensitivityManager::get_relative_curves_for_source(std::string_view window, std::string_view source) const {
    const std::string_view s = utils::trim(source);
    return locked(maps_->local_results, [&](const auto& map) -> std::optional<NameMap<SensitivitySeries>> {
        const auto* record = lookup(map, window);
        if (!record) return std::nullopt;
        NameMap<SensitivitySeries> by_target;
        for (const auto& [target, per_source] : record->relative) {
            // With targets A holding k1 and k2 and B holding only k1, asking for k1 gives A and B,
            // and asking for k2 gives A alone.
            if (const auto* series = lookup(per_source, s)) by_target.emplace(target, *series);
        }
        // A source no target knows is answered like a window without results, so callers have one
        // case to handle.
        if (by_target.empty()) return std::nullopt;
        return by_target;
    });
}

SensitivityManager::Answer<std::optional<std::vector<IdentifiabilityRow>>>
SensitivityManager::get_identifiability_data(std::string_view window) const {
    return locked(maps_->local_results, [&](const auto& map) -> std::optional<std::vector<IdentifiabilityRow>> {
        const auto* record = lookup(map, window);
        // An analysis that left no usable rows and a window without local results give the same
        // answer.
        if (!record || record->identifiability.empty()) return std::nullopt;
        return record->identifiability;
    });
}

// The copy holds both means for each source; which of them is drawn is the caller's choice.
SensitivityManager::Answer<std::optional<NameMap<MorrisElementarySeries>>>
SensitivityManager::get_morris_elementary_data(std::string_view window, std::string_view target) const {
    const std::string_view t = utils::trim(target);
    return locked(maps_->morris_results, [&](const auto& map) -> std::optional<NameMap<MorrisElementarySeries>> {
        const auto* record = lookup(map, window);
        const auto* per_target = record ? lookup(record->elementary, t) : nullptr;
        if (!per_target) return std::nullopt;
        return *per_target;
    });
}

SensitivityManager::Answer<std::optional<NameMap<SensitivitySeries>>> SensitivityManager::get_morris_interaction_data(
    std::string_view window, std::string_view target, std::string_view source) const {
    const std::string_view t = utils::trim(target), s = utils::trim(source);
    return locked(maps_->morris_results, [&](const auto& map) -> std::optional<NameMap<SensitivitySeries>> {
        const auto* record = lookup(map, window);
        const auto* per_target = record ? lookup(record->interactions, t) : nullptr;
        // The third level is keyed by the other source of each pair, and that whole map is the
        // answer. Because pairs are stored both ways, swapping the two sources of a pair reaches
        // the same series.
        const auto* per_source = per_target ? lookup(*per_target, s) : nullptr;
        if (!per_source) return std::nullopt;
        return *per_source;
    });
}

// Reads only the extended FAST map, so a window with nothing but local or Morris results answers
// nullopt.
SensitivityManager::Answer<std::optional<NameMap<FastEffectsSeries>>> SensitivityManager::get_fast_effects_data(
    std::string_view window, std::string_view target) const {
    const std::string_view t = utils::trim(target);
    return locked(maps_->fast_results, [&](const auto& map) -> std::optional<NameMap<FastEffectsSeries>> {
        const auto* record = lookup(map, window);
        const auto* per_target = record ? lookup(record->effects, t) : nullptr;
        if (!per_target) return std::nullopt;
        return *per_target;
    });
}

// Unlike reset, which leaves a default section behind, this names all five maps so that no entry
// of the window stays. A map added to the record has to be listed here and in stored_windows.
SensitivityManager::Done SensitivityManager::remove_window(std::string_view window) {
    return erase_window_entries(window, maps_->workspaces, maps_->stop_flags, maps_->local_results,
                                maps_->morris_results, maps_->fast_results);
}

// A window may be present in only some of the maps: a stop asked for an unknown label, for
// instance, leaves just a flag. That is why all five are passed and not the sections alone.
SensitivityManager::Answer<std::vector<std::string>> SensitivityManager::stored_windows() const {
    return window_labels(maps_->workspaces, maps_->stop_flags, maps_->local_results, maps_->morris_results,
                         maps_->fast_results);
}

}  // namespace arborix::runs
