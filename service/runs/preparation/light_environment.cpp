/*
 * Turns a model's light settings into a clock, a site and an optional radiation series, computes
 * the sun and sky radiation at one model time, and for a run's light events solves the light in
 * the scene. resolve_light_environment comes first; evaluate_light_conditions then works from its
 * result. A one-off query moves the series into a local, while LightEvaluation reads it from a
 * guard shared with LightReset, which clears the series' warning flag there. Errors travel as
 * texts in std::expected; a success holding nullopt means no light.
 */
#include "service/runs/preparation/light_environment.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/light/light_sources.hpp"
#include "core/light/sky_distribution.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/rfc3339.hpp"
#include "core/utils/utf8.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/radiation_binding.hpp"

namespace arborix::runs {

namespace {

using utils::format_plain;

}  // namespace

std::string component_unit_text(const model::Component& component) { return component.unit().to_string(); }

std::expected<std::optional<LightEnvironment>, std::string> resolve_light_environment(
    const model::Model& model, const workspace::SimulationWorkspace& workspace,
    std::span<const workspace::InputConfig> inputs) {
    // A missing scene is a success without a value, so a caller tests the expected first and the
    // optional second.
    if (!model.scene) return std::nullopt;
    const model_scene::EnvironmentalLightDriver& scene_driver = model.scene->environmental_driver;
    // Tested before the settings below, so a disabled driver needs neither a zero timestamp nor a
    // location.
    if (scene_driver.is_disabled()) return std::nullopt;
    std::optional<model_scene::SerializedBinding> binding;
    // A driver that is neither disabled nor data-bound leaves the binding empty, which selects the
    // clear sky further down.
    if (const auto* data = std::get_if<model_scene::EnvironmentalLightDriver::DataIo>(&scene_driver.mode))
        binding = data->binding;

    // Trimmed first, so a zone made of spaces fails like an empty one.
    if (utils::trim(workspace.time_settings.timezone).empty())
        return std::unexpected(std::string(kEmptyTimezone));
    const auto& zero_timestamp = workspace.time_settings.zero_timestamp;
    if (!zero_timestamp) return std::unexpected(std::string(kLightNeedsZeroTimestamp));
    const auto& location = workspace.location_settings;
    if (!location.latitude) return std::unexpected(std::string(kLightNeedsLatitude));
    if (!location.longitude) return std::unexpected(std::string(kLightNeedsLongitude));
    if (!location.altitude) return std::unexpected(std::string(kLightNeedsAltitude));
    const model::IndependentVariable* axis = model.time_axis();
    if (axis == nullptr) return std::unexpected(std::string(kLightNeedsIndependentVariable));
    // The clock and the forcing are both built with this one unit, so a model time means the same
    // moment to each of them.
    const std::string time_unit = component_unit_text(*axis);

    const light::SolarSite site{*location.latitude, *location.longitude, *location.altitude};
    auto clock = light::create_light_clock(*zero_timestamp, time_unit, site);
    if (!clock) return std::unexpected(std::move(clock.error()));
    auto forcing = bind_radiation_forcing(binding, inputs, time_unit);
    if (!forcing) return std::unexpected(std::move(forcing.error()));

    // Starts as a clear sky; the next line replaces the driver when there is a binding.
    LightEnvironment environment{std::move(*forcing), ClearSkyDriver{}, *clock, site};
    if (binding) environment.driver = *binding;
    return std::optional<LightEnvironment>(std::move(environment));
}

std::expected<LightConditions, std::string> evaluate_light_conditions(double time,
                                                                      const LightEnvironment& environment,
                                                                      light::RadiationForcing* forcing,
                                                                      light::SolarPositionCache& cache,
                                                                      const ConsoleSink& warnings) {
    // NaN and infinities stop here, before they can enter the date arithmetic.
    if (!std::isfinite(time))
        return std::unexpected(fmt::format(fmt::runtime(kModelTimeNotFinite), format_plain(time)));
    const light::LightClock& clock = environment.clock;
    // Scales model time to seconds and adds the zero timestamp's own seconds since the epoch. With
    // 3600 seconds per unit, time 1.5 and a zero timestamp of day 1, second 3600: 5400 + (86400 +
    // 3600) = 95400.
    const double utc_seconds = clock.seconds_per_unit * time +
                               (static_cast<double>(clock.zero_timestamp.days_since_epoch()) * 86400.0 +
                                static_cast<double>(clock.zero_timestamp.seconds_of_day));
    auto instant = light::utc_seconds_to_datetime(utc_seconds);
    if (!instant) return std::unexpected(std::move(instant.error()));
    auto solar = light::cached_solar_position(cache, *instant, environment.site);
    if (!solar) return std::unexpected(std::move(solar.error()));

    LightConditions conditions;
    if (std::holds_alternative<ClearSkyDriver>(environment.driver)) {
        auto sky = light::haurwitz_clear_sky_environment(*instant, *solar);
        if (!sky) return std::unexpected(std::move(sky.error()));
        conditions.environment = std::move(*sky);
    } else {
        // A data-bound environment always brings its forcing.
        if (forcing == nullptr) return std::unexpected(std::string(kMissingForcing));
        // The series is looked up by model time, not by the UTC instant computed above.
        auto value = light::evaluate_radiation_forcing(*forcing, time);
        if (!value) return std::unexpected(std::move(value.error()));
        // A report is a warning, not a failure: the value is still used for the conditions below.
        if (value->report) {
            std::string warning = fmt::format(fmt::runtime(kForcingOutOfRange), format_plain(time),
                                              format_plain(value->value), value->report->input_id);
            // The sink must get the text before the next line moves it into the conditions.
            warnings(warning);
            conditions.runtime_warnings.push_back(std::move(warning));
        }
        // The angle is the true zenith, but the day flag follows the apparent elevation, which
        // includes refraction. A true zenith of 90.3 with an apparent elevation of 0.2 still
        // counts as sun up; an elevation of exactly 0 does not.
        const light::DecompositionInput input{solar->true_zenith, solar->day_of_year,
                                              solar->apparent_elevation > 0.0};
        auto measured = light::radiation_environment_from_forcing(
            value->value, light::radiation_quantity(forcing->unit_class), input);
        if (!measured) return std::unexpected(std::move(measured.error()));
        conditions.environment = std::move(*measured);
    }
    conditions.utc_text = utils::rfc3339_text(utils::UtcInstant{instant->epoch_seconds(), instant->nanoseconds});
    conditions.solar = *solar;
    // front() requires at least one band in both PAR lists.
    conditions.direct_normal = conditions.environment.direct_normal_par.front();
    conditions.diffuse_horizontal = conditions.environment.diffuse_horizontal_par.front();
    return conditions;
}

std::expected<std::optional<LightConditions>, std::string> radiation_environment_at_time(
    const model::Model& model, const workspace::SimulationWorkspace& workspace,
    std::span<const workspace::InputConfig> inputs, double time, const ConsoleSink& warnings) {
    auto environment = resolve_light_environment(model, workspace, inputs);
    if (!environment) return std::unexpected(std::move(environment.error()));
    if (!*environment) return std::nullopt;
    // The series moves into a mutable local because the environment is passed on as const while
    // the evaluation may change the series. A moved-from optional still counts as holding a value,
    // hence the reset that follows.
    std::optional<light::RadiationForcing> forcing = std::move((*environment)->forcing);
    (*environment)->forcing.reset();
    light::SolarPositionCache cache;
    auto conditions =
        evaluate_light_conditions(time, **environment, forcing ? &*forcing : nullptr, cache, warnings);
    if (!conditions) return std::unexpected(std::move(conditions.error()));
    return std::optional<LightConditions>(std::move(*conditions));
}

LightEvaluation::LightEvaluation(light::LightRuntime runtime, LightEnvironment environment,
                                 LightRunShared shared, std::shared_ptr<LightDiagnosticsWriter> writer,
                                 ConsoleSink warnings)
    : runtime_(std::move(runtime)),
      environment_(std::move(environment)),
      shared_(std::move(shared)),
      writer_(std::move(writer)),
      warnings_(std::move(warnings)) {
    // Evaluations read the series from the shared guard alone. For a data-bound driver it must be
    // in there before the first event, or the evaluation fails with kMissingForcing.
    environment_.forcing.reset();
}

std::expected<engine::LightResult, std::string> LightEvaluation::operator()(
    const model::Model& model, const light::ScheduledLightEvent& event) {
    if (shared_.forcing->is_poisoned()) return std::unexpected(std::string(kForcingLockPoisoned));
    // The forcing guard is held for the whole evaluation.
    auto evaluated = shared_.forcing->with([&](std::optional<light::RadiationForcing>& forcing)
                                               -> std::expected<engine::LightResult, std::string> {
        // Started once the guard is held, so waiting for the lock is not counted as source time.
        const auto start = std::chrono::steady_clock::now();
        // Points into the guarded optional, so a range flag changed here is the same one
        // LightReset clears.
        auto conditions = evaluate_light_conditions(event.time, environment_, forcing ? &*forcing : nullptr,
                                                    cache_, warnings_);
        if (!conditions) return std::unexpected(std::move(conditions.error()));
        auto sky = light::distribute_sky_radiation(conditions->environment, conditions->solar);
        if (!sky) return std::unexpected(std::move(sky.error()));
        auto sources = light::light_sources_from_sky(*sky);
        if (!sources) return std::unexpected(std::move(sources.error()));
        const std::vector<engine::LightEventKind> reasons = event.kinds.list();
        light::LightSourceSet source_set = merge_light_reasons(std::move(*sources), reasons);
        // Must come before the solve, which dereferences the scene.
        if (!model.scene) return std::unexpected(std::string(kLightNeedsScene));
        const double pre_solve_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        auto solved = light::compute_light(runtime_, *model.scene, source_set);
        if (!solved) return std::unexpected(light::display_light_error(solved.error()));
        engine::LightResult result = std::move(*solved);
        // Adds the sun, sky and source work timed here to the solver's own source time: 0.02 s and
        // 0.03 s give 0.05 s.
        result.source_time = pre_solve_seconds + result.source_time;
        const double diffuse = conditions->diffuse_horizontal;
        const double cos_zenith = std::cos(conditions->solar.true_zenith * degrees_to_radians);
        result.incoming_par_diffuse = diffuse;
        // Direct light on the horizontal, taken as total minus diffuse. With diffuse 100, direct
        // normal 800 and a zenith of 60 degrees: (100 + 0.5 * 800) - 100 = 400. Below the horizon
        // the cosine is negative and clamped to 0, so only diffuse remains. Shortening the
        // expression to the product can change the last digits.
        result.incoming_par_direct =
            (diffuse + std::max(cos_zenith, 0.0) * conditions->direct_normal) - diffuse;

        if (writer_) {
            LightDiagnosticsRecord record;
            record.accounting = result.energy_balance;
            record.solver = result.solver;
            record.geometry_reused = result.geometry_reused;
            record.convergence = result.convergence;
            record.boundary_queries = result.boundary_query_count;
            record.sampling = result.sampling_report;
            record.driver_provenance = result.provenance;
            // LightReset raises this counter, not the evaluation, so events between two resets
            // carry the same index.
            record.evaluation_index = shared_.evaluation_counter->load();
            record.event_time = event.time;
            record.fallback = result.fallback;
            record.random_seed = result.random_seed;
            record.reasons = reasons;
            record.run_id = writer_->run_id();
            record.runtime_warnings = conditions->runtime_warnings;
            record.source_setup_seconds = result.source_time;
            record.transport_seconds = result.trace_time;
            record.warnings = result.warnings;
            // A failed write fails the whole evaluation, even though the light was solved.
            if (auto written = writer_->write(light_diagnostics_json(record)); !written)
                return std::unexpected(std::move(written.error()));
        }
        return result;
    });
    // The guard may report poisoning with its own text; it is replaced so that callers see the
    // same message as from the check at the top.
    if (!evaluated && evaluated.error() == locks::poisoned_lock_message)
        return std::unexpected(std::string(kForcingLockPoisoned));
    return evaluated;
}

void LightReset::operator()() const {
    // The counter starts at 0, so records written after the first reset carry index 1.
    shared_.evaluation_counter->fetch_add(1);
    (void)shared_.forcing->with([](std::optional<light::RadiationForcing>& forcing) {
        // A clear sky has no series and nothing to clear. The outcome of the lock is dropped here,
        // as a reset has no way to return an error; the next evaluation tests for poisoning
        // itself.
        if (forcing) forcing->out_of_range_reported = false;
    });
}

}  // namespace arborix::runs
