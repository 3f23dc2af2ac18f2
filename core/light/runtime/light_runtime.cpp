#include "core/light/runtime/light_runtime.hpp"

#include "core/light/light_constants.hpp"
#include "core/light/vulkan/gpu_light_solver.hpp"

namespace arborix::light {

namespace {

std::expected<LightResult, LightError> compute_on_cpu(LightRuntime& runtime,
                                                      const model_scene::ModelScene& scene,
                                                      const LightSourceSet& sources) {
    auto result = runtime.cpu.compute(scene, sources);
    if (result && runtime.fallback_reason)
        result->fallback = engine::LightFallback{runtime.backend_name, *runtime.fallback_reason};
    return result;
}

}  // namespace

std::expected<std::unique_ptr<LightSolver>, LightError> create_gpu_light_solver(
    const std::optional<std::string>& gpu_preference) {
    auto solver = vulkan::create_gpu_light_solver(gpu_preference);
    if (!solver) return std::unexpected(std::move(solver.error()));
    return std::unique_ptr<LightSolver>(std::move(*solver));
}

LightRuntime create_light_runtime(const model_scene::LightSimulationSettings& settings) {
    return create_light_runtime(settings, GpuSolverFactory(&create_gpu_light_solver));
}

LightRuntime create_light_runtime(const model_scene::LightSimulationSettings& settings,
                                  const GpuSolverFactory& create_gpu) {
    LightRuntime runtime;
    if (settings.solver == model_scene::LightSolverPreference::Cpu) return runtime;
    runtime.backend_name = std::string(gpu_light_solver_text);
    auto gpu =
        create_gpu ? create_gpu(settings.gpu_preference) : create_gpu_light_solver(settings.gpu_preference);
    if (gpu) {
        runtime.gpu = std::move(*gpu);
    } else {
        runtime.fallback_reason = display_light_error(gpu.error());
    }
    return runtime;
}

std::expected<LightResult, LightError> compute_light(LightRuntime& runtime,
                                                     const model_scene::ModelScene& scene,
                                                     const LightSourceSet& sources) {
    if (!runtime.gpu) return compute_on_cpu(runtime, scene, sources);
    auto result = runtime.gpu->compute(scene, sources);
    if (result) return result;
    runtime.gpu.reset();
    runtime.fallback_reason = display_light_error(result.error());
    return compute_on_cpu(runtime, scene, sources);
}

}  // namespace arborix::light
