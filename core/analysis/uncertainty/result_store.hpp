// The compact results store of one uncertainty run: what UncertaintyResults
// merges from the run's progress records, kept in a few large blocks instead
// of one heap record per simulation, and read in place by the interface's
// questions while the run goes on.
//
// Each evaluation's values are copied into the current block of their list
// (the evaluated source values, or one target's value lists); a block is
// sized for the rest of the run from the record's total, so a run's lists
// take one block each, which goes back to the system whole when it is freed,
// and the run's small allocations never share pages with what it keeps.
// Blocks never move and their filled part never changes, so a view taken
// under the caller's lock (the filled parts and the names, times and
// planned samples, all behind shared handles) is read outside it while
// appends go on, and outlives the store.
//
// The answers are those of an UncertaintyResults merged from the same
// records in the same order (they run the same code). A plain value with no
// locking of its own. Cost: append O(record), plus one allocation when a
// block fills; view O(names + blocks); a view's questions as
// UncertaintyResults's, plus one index entry per value list. Nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/uncertainty/uncertainty_analysis.hpp"
#include "core/analysis/uncertainty/uncertainty_results.hpp"

namespace arborix::uncertainty {

// Value lists appended one after another into blocks that never move.
class ValueListBlocks {
  public:
    // Where a list lies in its block. No initialisers: a block's index is
    // left untouched, so pages the run never fills are never mapped.
    struct ListRef {
        const double* data;
        std::size_t size;
    };
    // One filled part of a block: its first `count` lists.
    struct Part {
        std::shared_ptr<const double[]> values;
        std::shared_ptr<const ListRef[]> lists;
        std::size_t count = 0;
    };

    // Appends a copy of `values` as the next list; a block that has no room
    // is followed by one for `lists_to_come` lists of this length (at least
    // this one).
    void append(std::span<const double> values, std::uint64_t lists_to_come);
    std::size_t size() const { return size_; }
    // The filled parts, in order.
    std::vector<Part> parts() const;
    // The lists of `parts`, in order.
    static std::vector<std::span<const double>> lists_of(const std::vector<Part>& parts);

  private:
    struct Block {
        std::shared_ptr<double[]> values;
        std::size_t value_capacity = 0;
        std::size_t values_used = 0;
        std::shared_ptr<ListRef[]> lists;
        std::size_t list_capacity = 0;
        std::size_t lists_used = 0;
    };
    std::vector<Block> blocks_;
    std::size_t size_ = 0;
};

class UncertaintyResultStore {
  public:
    // What a view reads: the filled parts of the blocks at the time it was
    // taken and the small state of the store.
    class View {
      public:
        // As UncertaintyResults's questions of the same name.
        std::optional<TargetDistribution> target_distribution(std::string_view target) const;
        std::optional<AverageVarianceSeries> target_average_variance(std::string_view target) const;
        std::optional<SourceDistribution> source_distribution(std::string_view source) const;

      private:
        friend class UncertaintyResultStore;
        struct Target {
            std::shared_ptr<const std::vector<double>> times;
            std::vector<ValueListBlocks::Part> runs;
        };
        std::vector<std::string> source_names_;
        std::map<std::string, std::shared_ptr<const std::vector<double>>, std::less<>> source_samples_;
        std::vector<ValueListBlocks::Part> evaluated_source_values_;
        std::map<std::string, Target, std::less<>> targets_;
    };

    // Merges one record as UncertaintyResults::update does.
    void append(UncertaintyProgress record);
    View view() const;

    // The records appended and the numbers they carried (source values,
    // target times and values, planned samples).
    std::size_t records() const { return records_; }
    std::size_t numbers() const { return numbers_; }
    std::uint64_t completed() const { return completed_; }
    std::uint64_t total() const { return total_; }

  private:
    struct Target {
        std::shared_ptr<const std::vector<double>> times;
        ValueListBlocks runs;
    };
    // How many lists are still to come for a list that has `held` so far.
    std::uint64_t lists_to_come(std::size_t held) const;

    std::vector<std::string> source_names_;
    std::map<std::string, std::shared_ptr<const std::vector<double>>, std::less<>> source_samples_;
    ValueListBlocks evaluated_source_values_;
    std::map<std::string, Target, std::less<>> targets_;
    std::uint64_t completed_ = 0;
    std::uint64_t total_ = 0;
    std::size_t records_ = 0;
    std::size_t numbers_ = 0;
};

}  // namespace arborix::uncertainty
