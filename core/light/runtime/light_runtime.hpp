// The light runtime of a run: created once from the scene's light settings,
// asked once per light event for the light the scene intercepts. It holds the
// processor solver (with its cache) and, when the settings ask for the
// graphics device, a graphics solver. Every failure of the graphics device
// falls back to the processor for the rest of the run, and every result
// computed after the fall-back records it (requested solver, reason).
//
// The runtime belongs to one run and is used by that run's thread only;
// `compute_light` blocks until the result is ready. Failures of a light
// evaluation on the processor are `LightError` values and leave the runtime
// usable; creation never fails.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/light/cpu/cpu_light_solver.hpp"
#include "core/light/light_solver.hpp"
#include "core/model_scene/light_settings.hpp"

namespace arborix::light {

struct LightRuntime {
    cpu::CpuLightSolver cpu;
    // Present while the graphics device is used.
    std::unique_ptr<LightSolver> gpu;
    // Why the graphics device is not (or no longer) used although it was requested.
    std::optional<std::string> fallback_reason;
    // The solver the settings requested: "cpu" or the graphics backend name;
    // never changes, also after a fall-back.
    std::string backend_name = std::string(cpu_light_solver_text);
};

// The graphics solver (core/light/vulkan) on the preferred adapter, or on the
// first adapter whose device request succeeds; "GPU light solver is
// unavailable: {}" when there is none.
std::expected<std::unique_ptr<LightSolver>, LightError> create_gpu_light_solver(
    const std::optional<std::string>& gpu_preference);

// A runtime for the settings; a graphics solver that cannot be created leaves
// its display text as the fallback reason. `cpu_fallback` plays no part: the
// fall-back is unconditional.
LightRuntime create_light_runtime(const model_scene::LightSimulationSettings& settings);

// The same with the graphics solver made by `create_gpu`, for back-ends built
// apart and for tests.
using GpuSolverFactory = std::function<std::expected<std::unique_ptr<LightSolver>, LightError>(
    const std::optional<std::string>& gpu_preference)>;
LightRuntime create_light_runtime(const model_scene::LightSimulationSettings& settings,
                                  const GpuSolverFactory& create_gpu);

// One light evaluation: on the graphics device while the runtime holds a
// graphics solver, else on the processor. A graphics failure drops the
// graphics solver, keeps its display text as the fallback reason and repeats
// the evaluation on the processor; a processor failure is answered as it is.
std::expected<LightResult, LightError> compute_light(LightRuntime& runtime,
                                                     const model_scene::ModelScene& scene,
                                                     const LightSourceSet& sources);

}  // namespace arborix::light
