#include "core/model/component/sample_table.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "core/model/component/component.hpp"

namespace arborix::model {

SampleTable::~SampleTable() { release(); }

void SampleTable::bind(std::span<Component* const> components) {
    release();
    components_.assign(components.begin(), components.end());
    for (std::size_t column = 0; column < components_.size(); ++column) {
        Component* component = components_[column];
        if (component == nullptr) continue;
        if (component->table_ != nullptr || column > std::numeric_limits<std::uint32_t>::max()) {
            components_[column] = nullptr;
            continue;
        }
        component->table_ = this;
        component->column_ = static_cast<std::uint32_t>(column);
    }
    taken_.assign(components_.size(), 0);
    rows_ = 0;
    bound_ = true;
    ++generation_;
}

// Never throws: it runs on the way out of a run that failed, which may be
// running out of memory itself (see the catch below).
void SampleTable::release() {
    if (!bound_) return;
    const std::size_t columns = components_.size();
    bool out_of_memory = false;
    // The components lie scattered over the heap: ask for each one's samples
    // a few columns ahead, so that the moves do not wait on memory one after
    // another. Consecutive columns share the table's cache lines, so walking
    // the table column by column reads each of its lines once.
    constexpr std::size_t header_ahead = 16;
    constexpr std::size_t end_ahead = 8;
    for (std::size_t column = 0; column < columns; ++column) {
        if (column + header_ahead < columns && components_[column + header_ahead] != nullptr)
            __builtin_prefetch(&components_[column + header_ahead]->values_, 1);
        if (column + end_ahead < columns && components_[column + end_ahead] != nullptr) {
            const std::vector<double>& ahead = components_[column + end_ahead]->values_;
            __builtin_prefetch(ahead.data() + ahead.size(), 1);
        }
        Component* component = components_[column];
        if (component == nullptr) continue;
        if (!out_of_memory) {
            try {
                take_rows(column);
            } catch (const std::bad_alloc&) {
                // The release runs on the way out of a run that failed (it may
                // be running out of memory itself): a history that cannot
                // take its rows is emptied instead, as are all after it, and
                // the table's memory is given back at the end.
                out_of_memory = true;
            }
        }
        if (out_of_memory) component->values_.clear();
        component->table_ = nullptr;
        component->column_ = 0;
    }
    components_.clear();
    taken_.clear();
    expected_rows_ = rows_;
    rows_ = 0;
    // A small table keeps its block: the many short runs of an analysis then
    // record without asking the heap for it at every run.
    if (samples_.capacity() > kKeptSamples)
        std::vector<double>().swap(samples_);
    else
        samples_.clear();
    bound_ = false;
    ++generation_;
}

double* SampleTable::append_row() {
    const std::size_t columns = components_.size();
    const std::size_t needed = (rows_ + 1) * columns;
    if (needed > samples_.size())
        samples_.resize(std::max({needed, samples_.size() * 2, expected_rows_ * columns}));
    double* row = samples_.data() + rows_ * columns;
    ++rows_;
    return row;
}

void SampleTable::clear_rows() noexcept {
    rows_ = 0;
    std::fill(taken_.begin(), taken_.end(), std::size_t{0});
}

void SampleTable::append_rows(std::size_t column, std::vector<double>& out, std::size_t skip) const {
    const std::size_t first = taken_[column] + skip;
    if (first >= rows_) return;
    const std::size_t columns = components_.size();
    const std::size_t old = out.size();
    out.resize(old + (rows_ - first));
    double* to = out.data() + old;
    const double* from = samples_.data() + first * columns + column;
    for (std::size_t row = first; row < rows_; ++row, from += columns) *to++ = *from;
}

void SampleTable::take_rows(std::size_t column) {
    Component* component = components_[column];
    if (component != nullptr) append_rows(column, component->values_);
    taken_[column] = rows_;
}

}  // namespace arborix::model
