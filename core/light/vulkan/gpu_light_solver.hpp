// The light solver on a graphics adapter, through Vulkan compute. Creation
// picks an adapter (gpu_adapters.hpp: preference first, CPU-type adapters
// only when admitted, the next adapter when a device request fails), builds
// the compute pipeline from the embedded shader and makes eight buffers of 16
// bytes. Each evaluation samples the surfaces, packs the records of
// light_records.hpp, keeps the triangles and their BVH on the adapter while
// their packed bytes keep the same geometry key, uploads the lights, samples
// and counts, runs one invocation per sample in dispatches over at most
// lights_per_dispatch() lights each (each going on from the sums of the one
// before, so the records are those of one dispatch over every light; a device
// that cuts a trace short, as lavapipe does after 65,535 loop iterations of a
// workgroup, makes the solver halve the lights per dispatch and trace the
// evaluation again, down to one light), reads the records back, checks and decodes them (gpu_light_decode.hpp) and assembles
// the result; its solver text is "wgpu ({adapter name})".
//
// Ownership: the solver owns its Vulkan instance, device, pipeline and
// buffers and releases them when dropped. Threads: one thread at a time;
// creation and every evaluation block that thread until the adapter is done.
// Cost: creation compiles the pipeline once (tens of milliseconds); an
// evaluation costs the sampling, the upload of 48 bytes per sample (plus 80
// per triangle and 48 per BVH node when the geometry changed) and the trace.
// Failures: creation answers "GPU light solver is unavailable: {}"; an
// evaluation answers "invalid model scene: {}" when the scene cannot be
// collected or sampled and "GPU light calculation failed: {}" for everything
// after, the adapter's own failures included. The light runtime drops a
// solver that failed and continues on the processor.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/light/light_records.hpp"
#include "core/light/light_solver.hpp"
#include "core/light/light_transport.hpp"
#include "core/light/vulkan/gpu_light_buffers.hpp"

namespace arborix::light::vulkan {

// Lights per dispatch a new solver starts with.
inline constexpr std::uint32_t default_lights_per_dispatch = 16;

class GpuLightSolver final : public LightSolver {
  public:
    struct Impl;
    explicit GpuLightSolver(std::unique_ptr<Impl> impl);
    ~GpuLightSolver() override;
    GpuLightSolver(const GpuLightSolver&) = delete;
    GpuLightSolver& operator=(const GpuLightSolver&) = delete;

    std::expected<LightResult, LightError> compute(const model_scene::ModelScene& scene,
                                                   const LightSourceSet& sources) override;

    // The adapter's name as it reports it.
    const std::string& adapter_name() const;
    // The key of the geometry in the triangle and BVH buffers, if any.
    std::optional<GeometryKey> resident_geometry_key() const;
    // The eight buffers in role order (light_buffer_labels).
    std::vector<LightBufferInfo> buffers() const;

    // One dispatch over records packed by the caller: the per-sample records
    // as the shader writes them, unchecked. Replaces the resident geometry.
    std::expected<std::vector<Contribution>, LightError> trace_packed(const PackedScene& scene,
                                                                      std::span<const Light> lights,
                                                                      std::span<const SurfaceSample> samples);

    // Lights per dispatch of the next evaluation (at least 1); halved by the
    // solver itself whenever the device cuts a trace short.
    void set_lights_per_dispatch(std::uint32_t count);
    std::uint32_t lights_per_dispatch() const;

    // Called with the records of every dispatch after they are read back and
    // before they are checked; a caller may change them (the tests inject
    // failure codes this way). Empty by default.
    using ReadbackObserver = std::function<void(std::span<Contribution>)>;
    void set_readback_observer(ReadbackObserver observer);

    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// A solver on the first adapter, in candidate order, whose device request
// succeeds; `gpu_preference` orders the candidates.
std::expected<std::unique_ptr<GpuLightSolver>, LightError> create_gpu_light_solver(
    const std::optional<std::string>& gpu_preference);

// One evaluation on the solver's adapter.
std::expected<LightResult, LightError> compute_light_gpu(GpuLightSolver& solver,
                                                         const model_scene::ModelScene& scene,
                                                         const LightSourceSet& sources);

}  // namespace arborix::light::vulkan
