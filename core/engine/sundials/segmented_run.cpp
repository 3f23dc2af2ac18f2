#include "core/engine/sundials/segmented_run.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "core/engine/engine_limits.hpp"
#include "core/engine/output_storage.hpp"

namespace arborix::engine::sundials {

using model::Model;

namespace {

using Result = std::expected<void, SimulationError>;

// Puts the fields back as they were when the run began, on every way out.
class RestoreFields {
  public:
    explicit RestoreFields(SegmentFields fields)
        : fields_(fields),
          anchor_(fields.output_anchor),
          skip_(fields.skip_start_record),
          ends_(fields.ends_at_event) {}
    ~RestoreFields() {
        fields_.output_anchor = anchor_;
        fields_.skip_start_record = skip_;
        fields_.ends_at_event = ends_;
    }
    RestoreFields(const RestoreFields&) = delete;
    RestoreFields& operator=(const RestoreFields&) = delete;

  private:
    SegmentFields fields_;
    std::optional<double> anchor_;
    bool skip_;
    bool ends_;
};

}  // namespace

Result solve_in_segments(Model& model, RunContext& run, double from, double till, SolverProgressCallback& callback,
                         SceneEventSource* source, SegmentFields fields, bool resolve_after_event,
                         const SegmentIntegrator& integrate) {
    if (source == nullptr || from == till) return integrate(from, till, &callback);

    RestoreFields restore(fields);
    fields.output_anchor = from;
    ProgressReporter progress(from, till, &callback);
    double w = from;
    while (till > w) {
        const auto event = source->peek_next_event();
        const bool counts = event && w < event->time && event->time <= till;
        const double end = counts && !std::isnan(event->time) ? std::fmin(till, event->time) : till;
        const bool at_event = counts && same_event_time(event->time, end);
        const bool inner_event = at_event && !same_event_time(end, till);

        fields.ends_at_event = at_event;
        fields.skip_start_record = !same_event_time(w, from);
        if (auto done = integrate(w, end, nullptr); !done) return done;

        if (at_event) {
            if (auto applied = apply_due_scene_event(model, run, source, end); !applied)
                return std::unexpected(std::move(applied.error()));
            if (resolve_after_event) {
                fields.skip_start_record = true;
                if (auto done = integrate(end, end, nullptr); !done) return done;
            }
            if (run.storage_interval || !inner_event) record_outputs(model, run);
        }
        if (progress.report(model, run, end)) return {};
        w = end;
    }
    progress.finish(model, run);
    return {};
}

Result evaluate_stateless_segment(Model& model, RunContext& run, const RunComponents& components, double from,
                                  double till, SolverProgressCallback* callback, SegmentFields fields) {
    OutputRecorder recorder;
    ProgressReporter progress(from, till, callback);
    if (auto done = evaluate_at(model, run, components, from); !done) return done;
    if (!fields.skip_start_record) recorder.record(model, run);
    if (from == till) {
        progress.finish(model, run);
        return {};
    }

    std::vector<double> times{till};
    if (const auto interval = run.storage_interval) {
        auto grid = storage_times(fields.output_anchor, *interval, from, till);
        if (!grid) return std::unexpected(simulation_error_from_message(std::move(grid.error())));
        if (!grid->empty()) times = std::move(*grid);
    }
    for (const double t : times) {
        if (auto done = evaluate_at(model, run, components, t); !done) return done;
        const bool at_till = std::fabs(t - till) <= storage_time_slack;
        if (!(at_till && fields.ends_at_event)) {
            // Each of these times is an output time, as the solvers with states mark theirs.
            if (run.storage_interval) run.next_storage_time = t;
            recorder.record(model, run);
        }
        if (progress.report(model, run, t)) return {};
    }
    progress.finish(model, run);
    return {};
}

}  // namespace arborix::engine::sundials
