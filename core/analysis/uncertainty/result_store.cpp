/*
 * Copies the lists of progress records into large shared blocks and answers questions from
 * snapshots of them. An appended record updates the counters, which then size the blocks its
 * source values and target values go into. A view copies the handles and fill counts of that
 * moment; its questions turn them into spans and pass those to the shared question code. Appending
 * and taking a view touch the same state, so the caller must keep the two from overlapping, while
 * a view already taken needs nothing more from the store.
 */
#include "core/analysis/uncertainty/result_store.hpp"

#include <algorithm>
#include <utility>

#include "core/analysis/uncertainty/result_questions.hpp"
#include "core/analysis/uncertainty/uncertainty_limits.hpp"

namespace arborix::uncertainty {

namespace {

// A block is sized for the rest of the run, but never beyond what a run may
// hold of a target's values or of its evaluations, whatever total a record
// claims.
constexpr std::uint64_t kMostBlockValues = max_target_values;
constexpr std::uint64_t kMostBlockLists = max_sample_values;

// Uninitialised: the pages of a block are mapped only as they are filled.
template <class T>
std::shared_ptr<T[]> unfilled(std::size_t count) {
    return std::shared_ptr<T[]>(std::make_unique_for_overwrite<T[]>(count));
}

}  // namespace

// Writes into the last block alone; earlier blocks are never revisited, so room left in them stays
// unused and the lists keep their order of arrival.
void ValueListBlocks::append(std::span<const double> values, std::uint64_t lists_to_come) {
    // A block can run out of index entries or of values first, as lists may differ in length, so
    // both are checked. The subtraction cannot wrap because values_used never exceeds
    // value_capacity.
    const bool fits = !blocks_.empty() && blocks_.back().lists_used < blocks_.back().list_capacity &&
                      blocks_.back().value_capacity - blocks_.back().values_used >= values.size();
    if (!fits) {
        // An empty list counts as length 1 here to keep the division defined.
        const std::uint64_t most = std::min<std::uint64_t>(
            kMostBlockLists, kMostBlockValues / std::max<std::size_t>(values.size(), 1));
        // std::clamp needs its lower bound not above its upper one, and `most` is 0 for a list
        // longer than kMostBlockValues; raising it to 1 still gives that list a block of its own.
        const std::uint64_t lists =
            std::clamp<std::uint64_t>(lists_to_come, 1, std::max<std::uint64_t>(most, 1));
        Block block;
        block.value_capacity =
            std::max<std::size_t>(static_cast<std::size_t>(lists) * values.size(), values.size());
        block.list_capacity = static_cast<std::size_t>(lists);
        // Empty lists need no value storage: the handle stays null, `place` becomes null and the
        // copy below moves nothing, yet the list still gets its index entry and is counted.
        if (block.value_capacity > 0) block.values = unfilled<double>(block.value_capacity);
        block.lists = unfilled<ListRef>(block.list_capacity);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    double* const place = block.values ? block.values.get() + block.values_used : nullptr;
    std::copy(values.begin(), values.end(), place);
    block.values_used += values.size();
    // The new entry lies past the count that any earlier part recorded, so views taken before do
    // not reach it.
    block.lists[block.lists_used++] = ListRef{place, values.size()};
    ++size_;
}

// Copies handles and counts, not values. Each part shares ownership of its block's two arrays and
// so keeps them alive after the store is gone.
std::vector<ValueListBlocks::Part> ValueListBlocks::parts() const {
    std::vector<Part> parts;
    parts.reserve(blocks_.size());
    for (const Block& block : blocks_) parts.push_back(Part{block.values, block.lists, block.lists_used});
    return parts;
}

// The spans point into the blocks without owning them, so `parts` or another holder of the blocks
// must outlive the result.
std::vector<std::span<const double>> ValueListBlocks::lists_of(const std::vector<Part>& parts) {
    std::size_t count = 0;
    for (const Part& part : parts) count += part.count;
    std::vector<std::span<const double>> lists;
    lists.reserve(count);
    for (const Part& part : parts)
        for (std::size_t i = 0; i < part.count; ++i)
            lists.emplace_back(part.lists[i].data, part.lists[i].size);
    return lists;
}

// With a total of 100 and 30 lists held the answer is 70. Once the total is reached or was never
// given it is 1, so further lists get blocks sized for one list.
std::uint64_t UncertaintyResultStore::lists_to_come(std::size_t held) const {
    return total_ > held ? total_ - held : 1;
}

// The numbers are counted first because the names, times and planned samples are moved out of the
// record further down.
void UncertaintyResultStore::append(UncertaintyProgress record) {
    ++records_;
    numbers_ += record.source_values.size();
    for (const auto& update : record.target_updates) numbers_ += update.times.size() + update.values.size();
    if (record.samples)
        for (const auto& planned : *record.samples) numbers_ += planned.size();

    // The counters first: they size the blocks of this record's lists.
    completed_ = record.completed;
    total_ = record.total;
    if (!record.source_names.empty()) source_names_ = std::move(record.source_names);
    if (record.samples) {
        // Samples pair with names by position, using names kept from an earlier record when this
        // one brings none; surplus samples are dropped. Replacing the handle rather than the
        // vector's content leaves older views with the samples they had.
        auto& samples = *record.samples;
        for (std::size_t i = 0; i < source_names_.size() && i < samples.size(); ++i)
            source_samples_.insert_or_assign(
                source_names_[i], std::make_shared<const std::vector<double>>(std::move(samples[i])));
    }
    // A record without source values, such as one that only announces the plan, must not add an
    // empty evaluation row.
    if (!record.source_values.empty())
        evaluated_source_values_.append(record.source_values, lists_to_come(evaluated_source_values_.size()));
    for (auto& update : record.target_updates) {
        auto found = targets_.find(update.name);
        if (found == targets_.end()) found = targets_.emplace(update.name, Target{}).first;
        Target& target = found->second;
        // The first non-empty times win and later ones are ignored, so a handle already given to a
        // view stays the current one.
        if (!update.times.empty() && !target.times)
            target.times = std::make_shared<const std::vector<double>>(std::move(update.times));
        // Every update adds a run, even one with no values, unlike the source values above.
        target.runs.append(update.values, lists_to_come(target.runs.size()));
    }
}

UncertaintyResultStore::View UncertaintyResultStore::view() const {
    View view;
    view.source_names_ = source_names_;
    view.source_samples_ = source_samples_;
    view.evaluated_source_values_ = evaluated_source_values_.parts();
    for (const auto& [name, target] : targets_)
        view.targets_.emplace(name, View::Target{target.times, target.runs.parts()});
    return view;
}

std::optional<TargetDistribution> UncertaintyResultStore::View::target_distribution(
    std::string_view target) const {
    const auto found = targets_.find(target);
    if (found == targets_.end()) return std::nullopt;
    return detail::distribution_of(ValueListBlocks::lists_of(found->second.runs), found->second.times.get());
}

std::optional<AverageVarianceSeries> UncertaintyResultStore::View::target_average_variance(
    std::string_view target) const {
    const auto found = targets_.find(target);
    if (found == targets_.end()) return std::nullopt;
    return detail::average_variance_of(ValueListBlocks::lists_of(found->second.runs));
}

// The position of the name is also the column of that source in each evaluated row, so names and
// row values must share one order. With a repeated name the first position answers.
std::optional<SourceDistribution> UncertaintyResultStore::View::source_distribution(
    std::string_view source) const {
    const auto position = std::find(source_names_.begin(), source_names_.end(), source);
    if (position == source_names_.end()) return std::nullopt;
    const auto i = static_cast<std::size_t>(position - source_names_.begin());
    const auto planned = source_samples_.find(source);
    return detail::source_distribution_of(ValueListBlocks::lists_of(evaluated_source_values_), i,
                                          planned != source_samples_.end() ? planned->second.get() : nullptr);
}

}  // namespace arborix::uncertainty
