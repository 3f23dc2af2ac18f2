// Output storage: which series a run records and when. The registrations live
// in the run context (`storage_components`, `derivative_storage`); the
// samples live in each component's history (while the run binds the model,
// the latest of them in the run's sample table, `RunContext::histories`, one
// row per recording, which the components read as their own and which
// releasing the binding moves into them) and, for derivatives, in the
// context's `derivative_histories`. Every recording appends the time axis (all
// independent variables) with the samples, so histories can be read against
// recording times.
//
// One thread (the run's); the inspector queue keeps its own lock, held only
// while it hands over the queued names. Nothing reports an error: unknown names
// answer false, a queue that can no longer be read gives no names.
// The stored series are resolved to component positions once per layout of
// the components and version of the registrations (`resolve_storage`); an
// `OutputRecorder` then records without lookups or allocation (beyond the
// histories' own growth).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/run_contract.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

// Registers a series: "deriv(x)" for the derivative of the derived variable x,
// any other name for that component (a geometry reference gets its component
// on demand). True when newly registered; false for a name of no component (or
// of no derived variable) and for a name already registered.
bool add_storage_component(model::Model& model, RunContext& run, std::string name);

// Forgets every registration and every derivative history.
void clear_storage_components(RunContext& run);

// Empties every component's history and every derivative history; keeps the
// registrations, values and the next output time.
void clear_histories(model::Model& model, RunContext& run);

// Records one sample of every registered series when the current time is an
// output time: with a storage interval only at (or 1e-8 before) the next
// output time, which then moves past the current time by repeated additions of
// the interval; never twice at the same time. Names queued for inspection are
// registered first, their series padded with NaN in front to the length of the
// time axis.
void record_outputs(model::Model& model, RunContext& run);

// `record_outputs` for the steps of a solve: the stored series are taken
// from `resolve_storage` when first needed and again only when the model, the
// registrations, the components or their addresses change. Between the runs
// of one context (which keeps its recorder, `context_recorder`) only the
// run's sample table is bound anew.
class OutputRecorder {
  public:
    void record(model::Model& model, RunContext& run);

  private:
    // Values are read where they are kept (the run's arrays while a run
    // binds them), so the recorder re-resolves when that changes.
    struct StoredSeries {
        model::Component* component = nullptr;
        model::InputVariable* input = nullptr;  // recorded from its series at the current time
        const double* value = nullptr;          // the value of any other kind
    };
    struct StoredDerivative {
        const double* derivative = nullptr;  // null: NaN is recorded
        std::vector<double>* history = nullptr;
    };

    void resolve(model::Model& model, RunContext& run);
    // Whether what `resolve` found still holds for this model and run.
    bool current(const model::Model& model, const RunContext& run) const;
    // Binds the stored histories to the run's sample table while the run
    // binds the model (otherwise samples go straight to the components).
    void bind_table(model::Model& model, RunContext& run);

    std::vector<model::IndependentVariable*> time_axes_;
    std::vector<StoredSeries> stored_;
    std::vector<StoredDerivative> derivatives_;
    const model::Model* model_ = nullptr;
    const void* components_ = nullptr;
    std::optional<std::size_t> component_count_;
    std::uint64_t registry_revision_ = 0;
    std::uint64_t address_revision_ = 0;
    std::uint64_t stored_version_ = 0;
    std::uint64_t derivative_version_ = 0;
    // The run's sample table with the stored series as its columns, in the
    // order of `stored_`; null when recording into the components.
    model::SampleTable* table_ = nullptr;
    std::uint64_t table_generation_ = 0;
    // A row of the table as copies of the values where they lie one after
    // another in the run's arrays (`count` values from `from` into the
    // columns from `column` on), then the input variables' columns.
    struct RowRun {
        const double* from = nullptr;
        std::size_t column = 0;
        std::size_t count = 0;
    };
    std::vector<RowRun> row_runs_;
    std::vector<std::size_t> input_columns_;
    // The components handed to the table as its columns (kept for its room).
    std::vector<model::Component*> columns_;
};

// The recorder `run` keeps for its runs (made at the first call): what the
// solvers and `record_outputs` record with.
OutputRecorder& context_recorder(RunContext& run);

// A run's storage interval must be greater than 0, give at most
// `max_storage_times` output times over [from, till] and advance the output
// time by its addition at both ends of the run; otherwise the message names
// what is wrong. NaN bounds pass (the run itself decides about them).
std::expected<void, std::string> check_storage_interval(double interval, double from, double till);

// The storage times of one integration segment [from, till] for solvers that
// choose their own output times: empty when the interval is not greater than
// 0 or from >= till; otherwise the output times strictly inside the segment
// (more than 1e-12 after from, more than 1e-12 before till), then till. With
// an anchor the times are anchor + k x interval (multiplied, so segments of
// one run share the grid of the anchor); without one they are from + interval,
// + interval, ... (added up). An interval refused by `check_storage_interval`
// for this segment is refused here as well.
std::expected<std::vector<double>, std::string> storage_times(std::optional<double> anchor, double interval,
                                                              double from, double till);

}  // namespace arborix::engine
