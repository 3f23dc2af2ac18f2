// The limits and fixed coefficients of the light computation, in one place.
//
// Plain constants: no state, no cost, nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine/light_result.hpp"

namespace arborix::light {

// --- calendar and clock ------------------------------------------------------
// Years a UTC date-time of the light clock may have.
inline constexpr std::int64_t min_utc_year = -262143;
inline constexpr std::int64_t max_utc_year = 262142;

// --- solar position ----------------------------------------------------------
// Years the solar position algorithm and its ΔT polynomials accept.
inline constexpr int min_spa_year = -1999;
inline constexpr int max_spa_year = 3000;
// Site altitude in metres.
inline constexpr double min_site_altitude = -500.0;
inline constexpr double max_site_altitude = 11000.0;
// Refraction of the sun's centre at the horizon (degrees) and the sun's radius;
// no refraction is applied to a sun lower than their sum below the horizon.
inline constexpr double atmospheric_refraction_degrees = 0.5667;
inline constexpr double sun_radius_degrees = 0.26667;

// --- light schedule ----------------------------------------------------------
// Most cadence events one schedule may hold (plus the one at the start).
inline constexpr std::int64_t max_cadence_events = 10000000;
// Above this many days a schedule's sun crossings are searched on the calling
// thread: the days' tasks would hold every day's crossings at once.
inline constexpr std::uint64_t max_parallel_crossing_days = 100000;
// Noon search: half width (s) of the window around the longitude's noon and iterations.
inline constexpr double noon_search_half_width_seconds = 7200.0;
inline constexpr int noon_search_iterations = 40;
// Crossings are searched from noon out to half a day either side, down to a millisecond.
inline constexpr double crossing_search_half_day_seconds = 43200.0;
inline constexpr double crossing_resolution_seconds = 0.001;
// Events closer than this many physical seconds are one event.
inline constexpr double clock_merge_tolerance_seconds = 0.001;
// Relative merge tolerance of a schedule without clock (2^-47).
inline constexpr double clockless_merge_tolerance = 1.0 / 140737488355328.0;
// Margin added to the last consumed event's time when an extended schedule
// finds its place again.
inline constexpr double consumed_event_margin = 1e-12;

// --- radiation environment ---------------------------------------------------
// The coefficients that provenance records report are defined with the light
// result: the floor of cos(zenith), the beam zenith limit, 2.04 µmol/J and the
// Haurwitz coefficients.
using engine::haurwitz_attenuation_coefficient;
using engine::haurwitz_ghi_coefficient;
using engine::max_beam_zenith_degrees;
using engine::min_cos_zenith;
using engine::par_umol_per_joule;
// Solar constant of the Spencer extraterrestrial irradiance (W m^-2).
inline constexpr double spencer_solar_constant = 1366.1;

// --- sky ---------------------------------------------------------------------
// Bands of the PAR radiation schema.
inline constexpr std::size_t par_band_count = 1;
// How far a sun direction's length may be from 1.
inline constexpr double direction_length_tolerance = 1e-9;
// Largest finite single-precision value.
inline constexpr double max_f32 = 3.4028234663852886e38;

// --- light transport ---------------------------------------------------------
// 2^-23: directions and normals at most this long count as zero; also the
// unit of the single-precision tolerances below.
inline constexpr float f32_epsilon = 0.00000011920928955078125f;
// The smallest positive subnormal single (bit pattern 1).
inline constexpr float f32_tiny = 1.40129846e-45f;
// The "unbounded" segment of the per-sample transport (largest finite single).
inline constexpr float unbounded_ray_length = 3.402823466e+38f;
// Capacity of the fixed node stack of the per-sample BVH traversal.
inline constexpr std::size_t max_bvh_stack = 64;
// Most triangles a BVH leaf holds.
inline constexpr std::size_t bvh_leaf_size = 4;
// A child index, component index or triangle index meaning "none" in the
// 32-bit records shared with the graphics device.
inline constexpr std::uint32_t no_index_u32 = 0xFFFFFFFFu;
// A child index meaning "none" in the built BVH.
inline constexpr std::uint64_t no_child_index = ~std::uint64_t{0};
// Single-precision ray/triangle tolerances: determinant 32 ulps of its scale,
// barycentric 64 epsilon, distances tied within 8 ulps, origin 8 ulps.
inline constexpr float determinant_ulps = 32.0f;
inline constexpr float barycentric_tolerance_f32 = 64.0f * f32_epsilon;
inline constexpr float tie_ulps = 8.0f;
inline constexpr float origin_ulps = 8.0f;
// A closed surface met at |facing| at most this (8 epsilon, 2^-20) is grazed:
// the ray neither enters nor leaves through it.
inline constexpr float grazing_facing = 8.0f * f32_epsilon;
// Double-precision ray/triangle tolerances of the processor path: the
// determinant bound in f64 ulps of its scale and 64 f64 machine epsilons.
inline constexpr double determinant_ulps_f64 = 32.0;
inline constexpr double barycentric_tolerance_f64 = 1.4210854715202004e-14;
// Distances tie within 8 single ulps of the larger one, never less than 8 x the
// smallest subnormal single.
inline constexpr double min_tie_distance = 1.1210387714598537e-44;
// Offset bases of the two 64-bit FNV-1a hashes of the packed triangles.
inline constexpr std::uint64_t geometry_key_basis_first = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t geometry_key_basis_second = 0x84222325cbf29ce4ull;

// --- light results -----------------------------------------------------------
// Accumulator values per triangle: five per lane (incident, absorbed,
// transmitted, reflected, escaped) for three lanes, then the weighted cosine.
inline constexpr std::size_t accumulator_size = 16;
inline constexpr std::size_t weighted_cosine_index = 15;
using engine::light_convergence_threshold;
using engine::light_lane_count;
// Floor of the denominator of a relative change.
inline constexpr double relative_change_floor = 1e-6;
// The backend names: the document texts of the solver preference.
using model_scene::cpu_light_solver_text;
using model_scene::gpu_light_solver_text;

}  // namespace arborix::light
