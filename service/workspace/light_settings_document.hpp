// The document form of a scene's light configuration: the light settings with
// the solver choice, the scene-wide radiation and sky profiles, and the
// environmental light driver with its data binding.
//
// Declarations for the record engine only (read_json / write_json): the
// records themselves belong to core/model_scene. Reading keeps nothing and
// takes no lock; every failure is one message text. Costs are linear in the
// size of the value read.
//
// Document rules that differ from the engine's defaults:
// - the solver "auto" is read as the GPU variant in every form; the GPU
//   variant is written "wgpu";
// - the light settings, the driver variants and the binding refuse unknown keys;
// - the driver is tagged internally by "mode"; inside it a payload-less
//   variant also accepts {} as its value, and a positional record with
//   elements left over fails with "{N} elements in sequence";
// - "provenance" of a binding is accepted whatever it holds and dropped.
#pragma once

#include <string_view>

#include "core/model_scene/light_settings.hpp"
#include "core/utils/interpolation.hpp"
#include "service/record/record_fwd.hpp"
#include "service/workspace/interpolation_format.hpp"

namespace arborix::workspace {

// The texts of the light solver choice, shared by scene documents, the command
// line's light-solver option and the front end.
inline constexpr std::string_view kCpuLightSolverText = model_scene::cpu_light_solver_text;
inline constexpr std::string_view kGpuLightSolverText = model_scene::gpu_light_solver_text;
// Read as the GPU variant, never written.
inline constexpr std::string_view kAutoLightSolverText = "auto";

}  // namespace arborix::workspace

namespace arborix::record {

template <>
struct JsonFormat<model_scene::LightSolverPreference> {
    static const Enumeration<model_scene::LightSolverPreference>& get();
};
template <>
struct JsonFormat<model_scene::LightSimulationSettings> {
    static const Record<model_scene::LightSimulationSettings>& get();
};
template <>
struct JsonFormat<model_scene::RadiationSchema> {
    static const Enumeration<model_scene::RadiationSchema>& get();
};
template <>
struct JsonFormat<model_scene::SkyDistributionProfile> {
    static const Enumeration<model_scene::SkyDistributionProfile>& get();
};
template <>
struct JsonFormat<model_scene::SkyDiscretizationProfile> {
    static const Enumeration<model_scene::SkyDiscretizationProfile>& get();
};
template <>
struct JsonFormat<model_scene::SolarPositionProfile> {
    static const Enumeration<model_scene::SolarPositionProfile>& get();
};
template <>
struct JsonFormat<model_scene::HaurwitzProfile> {
    static const Enumeration<model_scene::HaurwitzProfile>& get();
};
template <>
struct JsonFormat<model_scene::DecompositionProfile> {
    static const Enumeration<model_scene::DecompositionProfile>& get();
};
template <>
struct JsonFormat<model_scene::ConversionProfile> {
    static const Enumeration<model_scene::ConversionProfile>& get();
};
template <>
struct JsonFormat<model_scene::RadiationQuantity> {
    static const Enumeration<model_scene::RadiationQuantity>& get();
};
template <>
struct JsonFormat<model_scene::SerializedBinding> {
    static const Record<model_scene::SerializedBinding>& get();
};
template <>
struct JsonFormat<model_scene::EnvironmentalLightDriver::Disabled> {
    static const Record<model_scene::EnvironmentalLightDriver::Disabled>& get();
};
template <>
struct JsonFormat<model_scene::EnvironmentalLightDriver::DataIo> {
    static const Record<model_scene::EnvironmentalLightDriver::DataIo>& get();
};
template <>
struct JsonFormat<model_scene::EnvironmentalLightDriver::ClearSky> {
    static const Record<model_scene::EnvironmentalLightDriver::ClearSky>& get();
};

// The driver is a record that holds its variant in `mode`; it is read and
// written as the internally tagged union of that variant.
template <>
struct JsonCodec<model_scene::EnvironmentalLightDriver> {
    static ReadFailure read(Json& value, model_scene::EnvironmentalLightDriver& out,
                            const ReadContext& context);
    static void write(JsonWriter& writer, const model_scene::EnvironmentalLightDriver& value);
};

}  // namespace arborix::record
