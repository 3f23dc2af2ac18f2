// The result of one light evaluation and the plain records it carries: how the
// radiation environment was obtained (provenance and its warnings), why the
// evaluation ran (event kinds), per-object PAR sums, convergence of the full
// against the half-sample estimate, and the sampling report.
//
// The light computation (core/light) fills a LightResult; the model's run time
// (core/engine) moves it into light components. The records live here, below
// the light computation, so that the engine never depends on it.
//
// Plain values with value semantics; no functions, no threads, nothing fails.
// All PAR quantities are photon flows: per object µmol s^-1, per area
// µmol m^-2 s^-1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/model_scene/light_settings.hpp"

namespace arborix::engine {

// --- coefficients the provenance records report ------------------------------
// Floor of cos(zenith) in the clearness index (about 86.3 degrees).
inline constexpr double min_cos_zenith = 0.065;
// Zenith (degrees) beyond which all radiation counts as diffuse.
inline constexpr double max_beam_zenith_degrees = 87.0;
// PAR photons per joule of broadband solar irradiance (µmol/J).
inline constexpr double par_umol_per_joule = 2.04;
// Haurwitz clear sky: G = a cos z exp(-b / cos z).
inline constexpr double haurwitz_ghi_coefficient = 1098.0;
inline constexpr double haurwitz_attenuation_coefficient = 0.059;
// Relative change of an object's full against its half-sample estimate above
// which the estimate counts as not converged.
inline constexpr double light_convergence_threshold = 0.05;

// --- radiation environment provenance -----------------------------------------

// How a global horizontal irradiance was split, in the order of its
// serialised fields ("profile", "dayOfYear", "trueZenithDegrees",
// "sunAboveHorizon", "extraterrestrialNormalIrradianceWM2",
// "rawClearnessIndex", "clampedClearnessIndex", "polynomialDiffuseFraction",
// "effectiveDiffuseFraction", "minCosZenith", "maxZenithDegrees").
struct RadiationDecomposition {
    model_scene::DecompositionProfile profile = model_scene::DecompositionProfile::Erbs1982V1;
    std::uint16_t day_of_year = 1;
    double true_zenith_degrees = 0.0;
    bool sun_above_horizon = false;
    double extraterrestrial_normal_irradiance = 0.0;  // W m^-2
    double raw_clearness_index = 0.0;                 // 0 when the sun is below the horizon
    double clamped_clearness_index = 0.0;             // in [0, 1]
    double polynomial_diffuse_fraction = 0.0;         // Erbs fraction of the clamped index
    double effective_diffuse_fraction = 0.0;          // the fraction applied
    double min_cos_zenith = ::arborix::engine::min_cos_zenith;
    double max_zenith_degrees = max_beam_zenith_degrees;

    bool operator==(const RadiationDecomposition&) const = default;
};

// A clearness index outside [0, 1] that was clamped; serialised with kind
// "clearnessIndexClamped" and the fields "raw" and "clamped".
struct RadiationWarning {
    double raw = 0.0;
    double clamped = 0.0;

    bool operator==(const RadiationWarning&) const = default;
};
inline constexpr std::string_view radiation_warning_kind = "clearnessIndexClamped";

// Which way the 2.04 µmol/J coefficient was used.
enum class ConversionRole : std::uint8_t {
    EstimatedPpfd,                // irradiance input: PAR estimated from it
    InferredGhiForDecomposition,  // PPFD input: irradiance inferred for the decomposition
};

// Serialised fields "profile", "coefficientUmolPerJoule", "role", "inferredGhiWM2".
struct RadiationConversion {
    model_scene::ConversionProfile profile = model_scene::ConversionProfile::OutdoorSunlight2_04;
    double coefficient_umol_per_joule = par_umol_per_joule;
    ConversionRole role = ConversionRole::EstimatedPpfd;
    std::optional<double> inferred_ghi;  // W m^-2, PPFD input only

    bool operator==(const RadiationConversion&) const = default;
};

// Kind "globalForcing": "inputQuantity", "inputValue", "conversion", "decomposition".
struct GlobalForcingProvenance {
    model_scene::RadiationQuantity input_quantity =
        model_scene::RadiationQuantity::GlobalHorizontalIrradiance;
    double input_value = 0.0;  // as passed in
    RadiationConversion conversion;
    RadiationDecomposition decomposition;

    bool operator==(const GlobalForcingProvenance&) const = default;
};

// Kind "clearSky": "model", "ghiCoefficientWM2", "attenuationCoefficient",
// "apparentZenithDegrees", "apparentZenithCosine", "modelledGhiWM2",
// "decomposition", "solarPositionProfile", "conversionProfile",
// "conversionCoefficientUmolPerJoule".
struct ClearSkyProvenance {
    model_scene::HaurwitzProfile model = model_scene::HaurwitzProfile::HaurwitzV1;
    double ghi_coefficient = haurwitz_ghi_coefficient;
    double attenuation_coefficient = haurwitz_attenuation_coefficient;
    double apparent_zenith_degrees = 0.0;
    double apparent_zenith_cosine = 0.0;
    double modelled_ghi = 0.0;  // W m^-2
    RadiationDecomposition decomposition;
    model_scene::SolarPositionProfile solar_position_profile =
        model_scene::SolarPositionProfile::SolarPositionSpaV1;
    model_scene::ConversionProfile conversion_profile = model_scene::ConversionProfile::OutdoorSunlight2_04;
    double conversion_coefficient_umol_per_joule = par_umol_per_joule;

    bool operator==(const ClearSkyProvenance&) const = default;
};

// Serialised with the tag field "kind": "globalForcing" or "clearSky".
using RadiationEnvironmentProvenance = std::variant<GlobalForcingProvenance, ClearSkyProvenance>;

// --- light events --------------------------------------------------------------

// Why a light event is scheduled. The values are the kinds' codes.
enum class LightEventKind : std::uint8_t {
    SimulationStart = 0,
    FixedCadence = 1,
    ForcingTimestamp = 2,
    SolarLowElevationCrossing = 3,
};

// --- per-object sums and convergence -------------------------------------------

// Serialised "incident", "absorbed", "transmitted", "reflected", in this order.
enum class LightQuantity : std::uint8_t { Incident, Absorbed, Transmitted, Reflected };

// The full estimate of one object, µmol s^-1.
struct ObjectLightSummary {
    std::string object_path;
    double incident = 0.0;
    double absorbed = 0.0;
    double transmitted = 0.0;
    double reflected = 0.0;
    double weighted_cosine = 0.0;  // Σ sample weight × projected cosine over unblocked sources

    bool operator==(const ObjectLightSummary&) const = default;
};

// incident, absorbed, transmitted, reflected, escaped of one lane or of the total.
struct LightLaneSums {
    double incident = 0.0;
    double absorbed = 0.0;
    double transmitted = 0.0;
    double reflected = 0.0;
    double escaped = 0.0;

    bool operator==(const LightLaneSums&) const = default;
};

// Lanes: 0 direct, 1 diffuse, 2 spare (summed like the others, used by no source).
inline constexpr std::size_t light_lane_count = 3;

struct ObjectLightDetail {
    std::string object_path;
    LightLaneSums total;
    std::array<LightLaneSums, light_lane_count> lanes{};

    bool operator==(const ObjectLightDetail&) const = default;
};

// Serialised "absoluteChange", "relativeChange".
struct LightChange {
    double absolute_change = 0.0;
    double relative_change = 0.0;

    bool operator==(const LightChange&) const = default;
};

// Full against half estimate of one object; serialised "objectPath",
// "incident", "absorbed", "transmitted", "reflected".
struct ObjectConvergence {
    std::string object_path;
    LightChange incident;
    LightChange absorbed;
    LightChange transmitted;
    LightChange reflected;

    bool operator==(const ObjectConvergence&) const = default;
};

// Kind "convergenceAboveThreshold": "objectPath", "quantity", "relativeChange", "threshold".
struct ConvergenceWarning {
    std::string object_path;
    LightQuantity quantity = LightQuantity::Incident;
    double relative_change = 0.0;
    double threshold = light_convergence_threshold;

    bool operator==(const ConvergenceWarning&) const = default;
};

// Kind "radiationEnvironment" (the environment's warning under "warning") or
// "convergenceAboveThreshold".
using LightWarning = std::variant<RadiationWarning, ConvergenceWarning>;

// An enabled light source of the evaluation.
struct LightSourceSummary {
    std::string name;
    std::array<float, 3> direction{};
    std::array<float, 3> position{};
    float intensity = 0.0f;
    bool point = false;
    std::uint8_t component = 0;

    bool operator==(const LightSourceSummary&) const = default;
};

// Serialised "profile", "requestedPrimarySamples", "effectivePrimarySamples",
// "activeDirectionCount", "directionQueryCount".
struct LightSamplingReport {
    std::string profile = "surfaceSamplingV1";
    std::uint64_t requested_primary_samples = 0;
    std::uint64_t effective_primary_samples = 0;
    std::uint64_t active_direction_count = 0;
    std::uint64_t direction_query_count = 0;

    bool operator==(const LightSamplingReport&) const = default;
};

// The solver asked for and why another one computed the result;
// serialised "requestedSolver", "reason".
struct LightFallback {
    std::string requested_solver;
    std::string reason;

    bool operator==(const LightFallback&) const = default;
};

// Serialised "escapedPar", "untracedReflectionPar", "numericalResidualPar".
struct LightEnergyBalance {
    double escaped_par = 0.0;
    double untraced_reflection_par = 0.0;
    double numerical_residual_par = 0.0;

    bool operator==(const LightEnergyBalance&) const = default;
};

struct LightResult {
    std::optional<LightSamplingReport> sampling_report;  // always present from both solvers
    std::vector<ObjectConvergence> convergence;
    // Environment warnings first, then convergence warnings.
    std::vector<LightWarning> warnings;
    std::optional<LightFallback> fallback;
    double source_time = 0.0;  // seconds selecting the enabled sources
    double trace_time = 0.0;   // seconds from triangle collection to the end of aggregation
    std::uint64_t random_seed = 0;
    std::uint64_t boundary_query_count = 0;
    LightEnergyBalance energy_balance;
    bool geometry_reused = false;
    std::optional<RadiationEnvironmentProvenance> provenance;
    std::vector<LightEventKind> event_kinds;  // ascending, without repeats
    std::vector<LightSourceSummary> sources;
    std::vector<ObjectLightSummary> objects;  // path byte order
    std::string solver;                       // "cpu" or "<backend> (<adapter>)"
    std::vector<ObjectLightDetail> object_details;
    double incoming_par_direct = 0.0;  // set by the run's light evaluation
    double incoming_par_diffuse = 0.0;

    bool operator==(const LightResult&) const = default;
};

// The worst light convergence of a run so far, copied into every progress
// report; serialised "sceneAbsorbedRelativeError", "effectivePrimarySamples",
// "objectsAboveThreshold". The run context keeps it.
struct LightConvergenceSummary {
    double scene_absorbed_relative_error = 0.0;
    std::uint64_t effective_primary_samples = 0;
    std::uint32_t objects_above_threshold = 0;

    bool operator==(const LightConvergenceSummary&) const = default;
};

}  // namespace arborix::engine
