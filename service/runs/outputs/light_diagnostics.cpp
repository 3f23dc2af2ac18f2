/*
 * Turns the record of a light computation into one JSON object and writes such objects, one per
 * line, to a staged diagnostics file. light_diagnostics_json assembles the object from the smaller
 * serialisers, which only read their arguments and share no state. LightDiagnosticsWriter::create
 * has to come first, as it stages the file; write then turns a finished object into text and hands
 * it on under a lock, so threads can share one writer. The caller links the two halves by passing
 * the object to write. merge_light_reasons stands apart and joins event kinds into a source set.
 */
#include "service/runs/outputs/light_diagnostics.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/light/light_schedule.hpp"
#include "core/light/radiation_environment.hpp"
#include "service/record/json_writer.hpp"
#include "service/record/record.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/outputs_limits.hpp"
#include "service/runs/outputs/outputs_messages.hpp"
#include "service/workspace/light_settings_document.hpp"
#include "service/workspace/report_payloads.hpp"

namespace arborix::runs {

namespace {

using record::Json;

// The opening bracket is part of the prefix, so light_adapter_name only has to take off the
// closing one.
constexpr std::string_view kGpuPrefix = "wgpu (";
constexpr std::string_view kClearSkyClassification = "clearSkyModelled";

// The document text of a light-settings enumeration value.
template <class E>
Json enum_text(E value) {
    // A value without a registered text becomes null instead of failing the whole diagnostics
    // line.
    if (const std::string* text = record::format_of<E>().text_of(value)) return *text;
    return nullptr;
}

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// name. A value outside the four falls through to "incident".
std::string_view light_quantity_name(engine::LightQuantity quantity) {
    switch (quantity) {
        case engine::LightQuantity::Incident:
            return "incident";
        case engine::LightQuantity::Absorbed:
            return "absorbed";
        case engine::LightQuantity::Transmitted:
            return "transmitted";
        case engine::LightQuantity::Reflected:
            return "reflected";
    }
    return "incident";
}

// Json::object is called by name so that the braces can only mean an object; with plain braces the
// library chooses between object and array by the shape of the entries.
Json change_json(const engine::LightChange& change) {
    return Json::object(
        {{"absoluteChange", change.absolute_change}, {"relativeChange", change.relative_change}});
}

// Used for both kinds of provenance, global forcing and clear sky, so a key changed here changes
// in both. Keys stand in alphabetical order, as in the other objects built here.
Json decomposition_json(const engine::RadiationDecomposition& d) {
    return Json::object({
        {"clampedClearnessIndex", d.clamped_clearness_index},
        {"dayOfYear", d.day_of_year},
        {"effectiveDiffuseFraction", d.effective_diffuse_fraction},
        {"extraterrestrialNormalIrradianceWM2", d.extraterrestrial_normal_irradiance},
        {"maxZenithDegrees", d.max_zenith_degrees},
        {"minCosZenith", d.min_cos_zenith},
        {"polynomialDiffuseFraction", d.polynomial_diffuse_fraction},
        {"profile", enum_text(d.profile)},
        {"rawClearnessIndex", d.raw_clearness_index},
        {"sunAboveHorizon", d.sun_above_horizon},
        {"trueZenithDegrees", d.true_zenith_degrees},
    });
}

// The inferred irradiance is optional; null keeps the key present and distinct from a real 0.
Json conversion_json(const engine::RadiationConversion& c) {
    return Json::object({
        {"coefficientUmolPerJoule", c.coefficient_umol_per_joule},
        {"inferredGhiWM2", c.inferred_ghi ? Json(*c.inferred_ghi) : Json(nullptr)},
        {"profile", enum_text(c.profile)},
        {"role", std::string(light::conversion_role_name(c.role))},
    });
}

Json radiation_warning_json(const engine::RadiationWarning& warning) {
    return Json::object({{"clamped", warning.clamped},
                         {"kind", std::string(engine::radiation_warning_kind)},
                         {"raw", warning.raw}});
}

}  // namespace

// The size test makes sure that the prefix and the closing bracket are separate characters, which
// keeps the length below from wrapping. "wgpu (X)" has 8 characters and the prefix 6, so 8 - 6 - 1
// = 1 character is kept: "X". "wgpu ()" passes with an empty name, which is still a value and not
// nullopt; any other solver text gives nullopt.
std::optional<std::string> light_adapter_name(std::string_view solver) {
    if (solver.size() < kGpuPrefix.size() + 1 || !solver.starts_with(kGpuPrefix) || !solver.ends_with(')'))
        return std::nullopt;
    return std::string(solver.substr(kGpuPrefix.size(), solver.size() - kGpuPrefix.size() - 1));
}

Json serialize_light_accounting(const engine::LightEnergyBalance& accounting) {
    return Json::object({{"escapedPar", accounting.escaped_par},
                         {"numericalResidualPar", accounting.numerical_residual_par},
                         {"untracedReflectionPar", accounting.untraced_reflection_par}});
}

Json serialize_light_fallback(const engine::LightFallback& fallback) {
    return Json::object({{"reason", fallback.reason}, {"requestedSolver", fallback.requested_solver}});
}

// Keeps the order of the input, one entry per object. As in the other list serialisers here,
// starting from Json::array() makes an empty input [] and not null.
Json serialize_light_convergence_list(std::span<const engine::ObjectConvergence> convergence) {
    Json list = Json::array();
    for (const engine::ObjectConvergence& object : convergence)
        list.push_back(Json::object({
            {"absorbed", change_json(object.absorbed)},
            {"incident", change_json(object.incident)},
            {"objectPath", object.object_path},
            {"reflected", change_json(object.reflected)},
            {"transmitted", change_json(object.transmitted)},
        }));
    return list;
}

// Each entry names its case in "kind". A radiation warning is nested under "warning" and carries a
// second, inner "kind", while a convergence warning has its fields directly in the entry.
Json serialize_light_warnings(std::span<const engine::LightWarning> warnings) {
    Json list = Json::array();
    for (const engine::LightWarning& warning : warnings) {
        if (const auto* radiation = std::get_if<engine::RadiationWarning>(&warning)) {
            list.push_back(Json::object(
                {{"kind", "radiationEnvironment"}, {"warning", radiation_warning_json(*radiation)}}));
        } else {
            // std::get throws when the variant holds something else, so a third kind of warning
            // needs its own branch before this one.
            const auto& convergence = std::get<engine::ConvergenceWarning>(warning);
            list.push_back(Json::object({
                {"kind", "convergenceAboveThreshold"},
                {"objectPath", convergence.object_path},
                {"quantity", std::string(light_quantity_name(convergence.quantity))},
                {"relativeChange", convergence.relative_change},
                {"threshold", convergence.threshold},
            }));
        }
    }
    return list;
}

Json serialize_runtime_warnings(std::span<const std::string> warnings) {
    Json list = Json::array();
    for (const std::string& warning : warnings) list.push_back(warning);
    return list;
}

Json serialize_light_reasons(std::span<const engine::LightEventKind> reasons) {
    Json list = Json::array();
    for (const engine::LightEventKind reason : reasons)
        list.push_back(std::string(light::light_event_kind_name(reason)));
    return list;
}

Json serialize_radiation_environment_provenance(const engine::RadiationEnvironmentProvenance& provenance) {
    // get_if answers null for the other alternative, which then has to be clear sky: the std::get
    // below throws for anything else. The kind name is taken from the whole variant, not from the
    // alternative, so both results are named by the same function.
    if (const auto* forcing = std::get_if<engine::GlobalForcingProvenance>(&provenance))
        return Json::object({
            {"conversion", conversion_json(forcing->conversion)},
            {"decomposition", decomposition_json(forcing->decomposition)},
            {"inputQuantity", enum_text(forcing->input_quantity)},
            {"inputValue", forcing->input_value},
            {"kind", std::string(light::provenance_kind_name(provenance))},
        });
    const auto& clear_sky = std::get<engine::ClearSkyProvenance>(provenance);
    // The modelled irradiance and its inputs are grouped under "model"; the conversion appears as
    // two flat keys, unlike the nested "conversion" object of global forcing.
    return Json::object({
        {"classification", std::string(kClearSkyClassification)},
        {"conversionCoefficientUmolPerJoule", clear_sky.conversion_coefficient_umol_per_joule},
        {"conversionProfile", enum_text(clear_sky.conversion_profile)},
        {"kind", std::string(light::provenance_kind_name(provenance))},
        {"model", Json::object({
                      {"apparentZenithCosine", clear_sky.apparent_zenith_cosine},
                      {"apparentZenithDegrees", clear_sky.apparent_zenith_degrees},
                      {"attenuationCoefficient", clear_sky.attenuation_coefficient},
                      {"decomposition", decomposition_json(clear_sky.decomposition)},
                      {"ghiCoefficientWM2", clear_sky.ghi_coefficient},
                      {"haurwitzProfile", enum_text(clear_sky.model)},
                      {"modelledGhiWM2", clear_sky.modelled_ghi},
                  })},
        {"solarPositionProfile", enum_text(clear_sky.solar_position_profile)},
    });
}

// Only the radiation environment comes from the argument. The two sky profiles are constants here,
// so the output keeps naming these profiles until this function is changed too.
Json serialize_driver_provenance(const engine::RadiationEnvironmentProvenance& provenance) {
    return Json::object({
        {"radiationEnvironment", serialize_radiation_environment_provenance(provenance)},
        {"skyDiscretizationProfile", enum_text(model_scene::SkyDiscretizationProfile::Turtle46V1)},
        {"skyDistributionProfile", enum_text(model_scene::SkyDistributionProfile::IsotropicSkyV1)},
    });
}

Json light_diagnostics_json(const LightDiagnosticsRecord& record) {
    // The adapter is derived from the solver text, and the full text is still written under
    // "solver", so nothing is lost when no adapter can be read from it.
    const auto adapter = light_adapter_name(record.solver);
    // Optional parts (adapter, sampling, driver provenance, fallback) become null rather than
    // disappearing, so every line has the same top-level keys. A reader can tell the layout by
    // "schemaVersion", which comes from a constant and not from the record.
    return Json::object({
        {"accounting", serialize_light_accounting(record.accounting)},
        {"adapter", adapter ? Json(*adapter) : Json(nullptr)},
        {"cacheStatus", Json::object({{"geometryReused", record.geometry_reused}})},
        {"convergence", serialize_light_convergence_list(record.convergence)},
        {"counts", Json::object({{"boundaryQueries", record.boundary_queries},
                                 {"sampling", record.sampling ? record::to_json_value(*record.sampling)
                                                              : Json(nullptr)}})},
        {"driverProvenance",
         record.driver_provenance ? serialize_driver_provenance(*record.driver_provenance) : Json(nullptr)},
        {"evaluationIndex", record.evaluation_index},
        {"eventTime", record.event_time},
        {"fallback", record.fallback ? serialize_light_fallback(*record.fallback) : Json(nullptr)},
        {"randomSeed", record.random_seed},
        {"reasons", serialize_light_reasons(record.reasons)},
        {"runId", record.run_id},
        {"runtimeWarnings", serialize_runtime_warnings(record.runtime_warnings)},
        {"schemaVersion", light_diagnostics_schema_version},
        {"solver", record.solver},
        {"timingsSeconds", Json::object({{"sourceSetup", record.source_setup_seconds},
                                         {"transport", record.transport_seconds}})},
        {"warnings", serialize_light_warnings(record.warnings)},
    });
}

// Answers the union of both lists, sorted and without duplicates: {3, 1} with {1, 2} becomes {3,
// 1, 1, 2}, then {1, 1, 2, 3}, then {1, 2, 3}. `sources` is taken by value, so a caller that
// passes a copy keeps its own set. `reasons` must not view the event kinds of a set that is moved
// in, since insert may not read from the container it grows.
light::LightSourceSet merge_light_reasons(light::LightSourceSet sources,
                                          std::span<const engine::LightEventKind> reasons) {
    sources.event_kinds.insert(sources.event_kinds.end(), reasons.begin(), reasons.end());
    // std::unique only removes equal neighbours, so the sort has to come before it. Both steps
    // also run when `reasons` is empty, which tidies the kinds that were already there.
    std::sort(sources.event_kinds.begin(), sources.event_kinds.end());
    sources.event_kinds.erase(std::unique(sources.event_kinds.begin(), sources.event_kinds.end()),
                              sources.event_kinds.end());
    return sources;
}

// The file is staged before the writer exists, so a writer always starts with a staged file; when
// staging fails, the caller gets that error text unchanged and no writer.
std::expected<std::shared_ptr<LightDiagnosticsWriter>, std::string> LightDiagnosticsWriter::create(
    files::StagedFileSet& files, const std::string& path, std::string run_id) {
    auto staged = files.stage(path);
    if (!staged) return std::unexpected(std::move(staged.error().error));
    return std::shared_ptr<LightDiagnosticsWriter>(
        new LightDiagnosticsWriter(std::move(*staged), std::move(run_id)));
}

// The run id is only stored: write does not add it to a line, and the "runId" in the output comes
// from the record. The file handle goes into the guarded member, so write reaches it only through
// the lock.
LightDiagnosticsWriter::LightDiagnosticsWriter(std::shared_ptr<files::StagedFile> file, std::string run_id)
    : run_id_(std::move(run_id)), file_(std::move(file)) {}

std::expected<void, std::string> LightDiagnosticsWriter::write(const Json& line) {
    // An early way out that spares building the text. It does not replace the test after the
    // write, because the lock can become poisoned between the two.
    if (file_.is_poisoned()) return std::unexpected(std::string(kDiagnosticsLockPoisoned));
    // The text is built before the lock is taken; the line goes to the new
    // content whole (a failed write leaves no part of it) before the lock is
    // released.
    std::string text = record::json_text(line);
    // The line end joins the text before the write, so both go out in one call and no other
    // thread's line can come between them.
    text += '\n';
    auto written =
        file_.with([&](std::shared_ptr<files::StagedFile>& file) -> std::expected<void, std::string> {
            if (auto done = file->write(text); !done)
                return std::unexpected(fmt::format(fmt::runtime(kWriteDiagnosticsFailed), done.error()));
            return {};
        });
    // The lock can only report poisoning as an error text, so it is recognised by comparing with
    // that text and exchanged for the diagnostics message. A failed write already has its message
    // from the lambda and is returned as it is.
    if (!written && written.error() == locks::poisoned_lock_message)
        return std::unexpected(std::string(kDiagnosticsLockPoisoned));
    return written;
}

}  // namespace arborix::runs
