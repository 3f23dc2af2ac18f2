/*
 * Builds the JSON values of a simulation run's events and passes events and console lines to the
 * run's output. The emitter adds console progress to that: emit sends the event first, then turns
 * a progress event into a line for each new step of ten. The last printed step and the start
 * instant sit in cells shared by copies of an emitter, so mark_started has to be called before the
 * progress lines that should show elapsed time.
 */
#include "service/runs/simulation/simulation_events.hpp"

#include <fmt/core.h>

#include <cmath>

#include "service/runs/simulation/simulation_messages.hpp"

namespace arborix::runs {

namespace {
// JSON has no form for NaN or infinity, so both become null and the finite values stay numbers.
record::Json finite_or_null(double value) {
    return std::isfinite(value) ? record::Json(value) : record::Json();
}
}  // namespace

record::Json serialize_light_convergence_summary(
    const std::optional<engine::LightConvergenceSummary>& summary) {
    if (!summary) return nullptr;
    record::Json out = record::Json::object();
    out["effectivePrimarySamples"] = summary->effective_primary_samples;
    out["objectsAboveThreshold"] = summary->objects_above_threshold;
    out["sceneAbsorbedRelativeError"] = finite_or_null(summary->scene_absorbed_relative_error);
    return out;
}

record::Json serialize_simulation_component_data(std::string_view name, std::span<const double> values) {
    record::Json list = record::Json::array();
    // Json has no reserve of its own; get_ref reaches the array inside, which works only because
    // list was made an array above.
    list.get_ref<record::Json::array_t&>().reserve(values.size());
    for (double value : values) list.push_back(finite_or_null(value));
    record::Json out = record::Json::object();
    out["name"] = std::string(name);
    out["values"] = std::move(list);
    return out;
}

SimulationEventEmitter::SimulationEventEmitter(RunOutput output)
    : output_(std::move(output)), cells_(std::make_shared<Cells>()) {}

SimulationEventEmitter SimulationEventEmitter::new_window(std::shared_ptr<WindowEventPort> port,
                                                          std::string window_label, ConsoleSink console) {
    return SimulationEventEmitter(RunOutput::window(std::move(port), std::move(window_label), std::move(console)));
}

SimulationEventEmitter SimulationEventEmitter::new_headless(std::string window_label, RunVerbosity verbosity,
                                                            ConsoleSink console) {
    return SimulationEventEmitter(RunOutput::command_line(std::move(window_label), verbosity, std::move(console)));
}

void SimulationEventEmitter::mark_started() const {
    (void)cells_->started.with([](std::optional<std::chrono::steady_clock::time_point>& started) {
        started = std::chrono::steady_clock::now();
    });
}

void SimulationEventEmitter::print(std::string_view line) const { output_.print(line); }

void SimulationEventEmitter::print_detailed(std::string_view line) const { output_.print_detailed(line); }

void SimulationEventEmitter::emit(std::string_view event, record::Json payload) const {
    // Sent before the console checks, so a quiet run or a repeated step still sends its event.
    output_.emit(event, payload);
    if (output_.quiet() || event != "simulation-progress" || !payload.is_object()) return;
    auto progress = payload.find("progress");
    // A floating 30.0 is not an integer here and prints nothing.
    if (progress == payload.end() || !progress->is_number_integer()) return;
    // Integer division drops the last digit: 47 gives 40, and 9 gives 0, which is still printed
    // since last_step starts at -1.
    const std::int64_t step = progress->get<std::int64_t>() / 10 * 10;
    (void)cells_->last_step.with([&](std::int64_t& last) {
        // A jump from 12 to 35 prints 30 alone; 20 is passed over.
        if (last >= step) return;
        std::string suffix;
        // Copied out, so the start cell's lock is free again before formatting; a failed read or
        // an unset start leaves the suffix empty.
        auto started = cells_->started.with([](const auto& cell) { return cell; });
        if (started && *started) {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - **started;
            suffix = fmt::format(fmt::runtime(kProgressElapsedSuffix), elapsed.count());
        }
        output_.print(fmt::format(fmt::runtime(kProgressLine), step, suffix));
        last = step;
    });
}

}  // namespace arborix::runs
