// The samples of a run's stored series, kept together while the run goes on.
//
// A run records every stored series at each output time. Appending each
// sample to its own component's history touches one heap block per series:
// with tens of thousands of series, a recording waits on memory once or twice
// per series. While a run binds the stored components' histories to a
// `SampleTable`, a recording is one row appended to one array instead (one
// column per bound history, the rows one after another).
//
// The components keep answering every history operation (`values()`,
// `value_at`, `average`, `integral`, `previous_value`, ...) as if the samples
// were theirs: a bound component's history is its own samples followed by the
// rows of its column it has not taken yet, and anything that reads the
// history as a vector first takes those rows into the component (each row
// once). `release` moves the remaining rows of every column into its
// component, so after a run the histories are exactly those an append per
// sample would have built.
//
// One thread: the run's. A component bound to a table must not be read from
// another thread while the table is bound (reading its history moves rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace arborix::model {

class Component;

class SampleTable {
  public:
    SampleTable() = default;
    // Releases what is still bound.
    ~SampleTable();
    SampleTable(const SampleTable&) = delete;
    SampleTable& operator=(const SampleTable&) = delete;

    // Releases any earlier binding, then binds the histories of `components`
    // as the columns, in that order, with no rows yet. Null entries and
    // components bound to another table are left out (their column is
    // written and never read).
    void bind(std::span<Component* const> components);
    // Moves the rows every column still holds into its component, unbinds the
    // components and forgets the rows. The table gives its memory back (the
    // histories now hold the samples; a run's memory should not hold them
    // twice between runs), but for a block of at most `kKeptSamples` samples,
    // and remembers how many rows it had, so that the next binding takes room
    // for as many at once.
    void release();
    static constexpr std::size_t kKeptSamples = 4096;

    bool bound() const noexcept { return bound_; }
    // Changes with every `bind` and `release`: what was arranged for one
    // binding can tell whether it still holds.
    std::uint64_t generation() const noexcept { return generation_; }
    std::size_t columns() const noexcept { return components_.size(); }
    std::size_t rows() const noexcept { return rows_; }
    // The bound components by column (null: left out, or gone).
    const std::vector<Component*>& components() const noexcept { return components_; }

    // A new last row of `columns()` samples for the caller to fill; valid
    // until the next call of any non-const member.
    double* append_row();
    // Forgets every row: the bound histories keep only what they took.
    void clear_rows() noexcept;

  private:
    friend class Component;

    // Appends the rows of `column` the component has not taken, but the
    // first `skip` of them, to `out`.
    void append_rows(std::size_t column, std::vector<double>& out, std::size_t skip = 0) const;
    // Appends those rows to the component's own samples.
    void take_rows(std::size_t column);
    // The number of rows of `column` the component has not taken.
    std::size_t pending_rows(std::size_t column) const noexcept { return rows_ - taken_[column]; }
    // The component has dropped its samples: the column's rows so far are not its history.
    void skip_rows(std::size_t column) noexcept { taken_[column] = rows_; }
    // The component of `column` goes away.
    void forget(std::size_t column) noexcept { components_[column] = nullptr; }

    // Row-major: row r, column c at [r * columns + c]; its size is the
    // capacity in samples.
    std::vector<double> samples_;
    std::vector<Component*> components_;
    // Per column: the rows its component has taken already.
    std::vector<std::size_t> taken_;
    std::size_t rows_ = 0;
    // The rows of the last binding.
    std::size_t expected_rows_ = 0;
    std::uint64_t generation_ = 0;
    bool bound_ = false;
};

}  // namespace arborix::model
