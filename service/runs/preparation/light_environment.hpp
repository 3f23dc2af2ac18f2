// Light during runs: whether a run has light and with which clock, site and
// radiation forcing (resolve_light_environment), the light conditions at one
// model time (evaluate_light_conditions, also for the dashboard's sun), and
// the two callbacks a run's light event source calls: the evaluation of one
// light event into a LightResult, with one light-diagnostics line when the
// run has a diagnostics file, and the reset at every model initialisation.
//
// Ownership: LightEnvironment and LightConditions are plain values. The
// evaluation owns its light runtime, environment (without forcing) and
// solar-position cache; it shares the forcing guard and the evaluation
// counter with the reset, and the diagnostics writer with nobody else.
// Threads: a run calls its callbacks from its own thread, one at a time; the
// forcing guard is held for a whole evaluation, the writer's lock only around
// one line (forcing guard first). The counter is read without a lock and
// raised atomically. Cost: an evaluation is one solar position (cached), the
// sky, the sources and one light solve. Failure: error texts
// (runs_messages.hpp and the texts of the light computation); a failed
// evaluation ends the run with its text and its result is not applied.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/light_result.hpp"
#include "core/light/light_clock.hpp"
#include "core/light/light_schedule.hpp"
#include "core/light/radiation_environment.hpp"
#include "core/light/radiation_forcing.hpp"
#include "core/light/runtime/light_runtime.hpp"
#include "core/light/solar_position.hpp"
#include "core/model/model.hpp"
#include "service/locks/guarded.hpp"
#include "service/runs/outputs/light_diagnostics.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

// The light of a modelled clear sky (no data binding).
struct ClearSkyDriver {
    bool operator==(const ClearSkyDriver&) const = default;
};
// A copy of the data binding, or the clear sky.
using LightDriver = std::variant<model_scene::SerializedBinding, ClearSkyDriver>;

struct LightEnvironment {
    // The bound radiation series of a data-bound driver; none for a clear sky.
    std::optional<light::RadiationForcing> forcing;
    LightDriver driver;
    light::LightClock clock;
    light::SolarSite site;
};

struct LightConditions {
    light::RadiationEnvironment environment;
    // The instant as RFC 3339 text, e.g. "2024-06-21T12:00:00+00:00".
    std::string utc_text;
    // The forcing range warning of this time (zero or one).
    std::vector<std::string> runtime_warnings;
    light::SolarPosition solar;
    // The first band of the environment's direct-normal and diffuse-horizontal PAR.
    double direct_normal = 0.0;
    double diffuse_horizontal = 0.0;
};

// The unit of a component as text.
std::string component_unit_text(const model::Component& component);

// No light (none) without a working scene or with a "disabled" driver;
// otherwise the environment, checked in this order: time zone not blank, zero
// timestamp, latitude, longitude, altitude, an independent variable (the
// first one's unit is the time unit), the clock, the forcing of a data-bound
// driver.
std::expected<std::optional<LightEnvironment>, std::string> resolve_light_environment(
    const model::Model& model, const workspace::SimulationWorkspace& workspace,
    std::span<const workspace::InputConfig> inputs);

// The conditions at a model time: the instant, the sun (through the cache),
// and the clear-sky environment or the environment of the forcing's value
// (`forcing` must be given for a data-bound driver; its range flag may
// change). The first evaluation outside the forcing's timestamps since the
// flag was cleared prints "Light forcing outside supplied range at {}
// (holding {} from input '{}')" to `warnings` and carries it as a runtime
// warning.
std::expected<LightConditions, std::string> evaluate_light_conditions(
    double time, const LightEnvironment& environment, light::RadiationForcing* forcing,
    light::SolarPositionCache& cache, const ConsoleSink& warnings = print_stderr_line);

// The conditions at a model time for the dashboard: resolves an environment
// of its own and evaluates with an empty cache; nothing persists.
std::expected<std::optional<LightConditions>, std::string> radiation_environment_at_time(
    const model::Model& model, const workspace::SimulationWorkspace& workspace,
    std::span<const workspace::InputConfig> inputs, double time,
    const ConsoleSink& warnings = print_stderr_line);

// The state the two callbacks of one prepared run share.
using ForcingGuard = locks::Guarded<std::optional<light::RadiationForcing>>;
struct LightRunShared {
    std::shared_ptr<ForcingGuard> forcing = std::make_shared<ForcingGuard>();
    std::shared_ptr<std::atomic<std::uint64_t>> evaluation_counter =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The evaluate callback: one light event of the run into a LightResult whose
// incoming direct and diffuse PAR are set from the conditions; with a writer,
// one diagnostics line per evaluation (written before the result is answered).
class LightEvaluation {
  public:
    LightEvaluation(light::LightRuntime runtime, LightEnvironment environment, LightRunShared shared,
                    std::shared_ptr<LightDiagnosticsWriter> writer, ConsoleSink warnings = print_stderr_line);

    std::expected<engine::LightResult, std::string> operator()(const model::Model& model,
                                                               const light::ScheduledLightEvent& event);

    const light::LightRuntime& runtime() const { return runtime_; }

  private:
    light::LightRuntime runtime_;
    // Without forcing: the forcing lives in the shared guard.
    LightEnvironment environment_;
    LightRunShared shared_;
    light::SolarPositionCache cache_;
    std::shared_ptr<LightDiagnosticsWriter> writer_;
    ConsoleSink warnings_;
};

// The reset callback: raises the evaluation counter by one and clears the
// forcing's range flag, so the next run warns again.
class LightReset {
  public:
    explicit LightReset(LightRunShared shared) : shared_(std::move(shared)) {}
    void operator()() const;

  private:
    LightRunShared shared_;
};

}  // namespace arborix::runs
