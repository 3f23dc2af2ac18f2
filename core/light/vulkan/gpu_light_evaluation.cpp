// One light evaluation on the adapter (declared in gpu_light_solver.hpp).
#include <fmt/core.h>

#include <chrono>
#include <limits>

#include "core/light/bvh.hpp"
#include "core/light/light_constants.hpp"
#include "core/light/light_result_assembly.hpp"
#include "core/light/vulkan/gpu_light_decode.hpp"
#include "core/light/vulkan/gpu_light_pipeline.hpp"
#include "core/light/vulkan/gpu_light_solver.hpp"
#include "core/model_scene/placement.hpp"
#include "core/model_scene/surface_sampling.hpp"

namespace arborix::light::vulkan {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    const auto elapsed = Clock::now() - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

std::unexpected<LightError> calculation_failed(std::string text) {
    return std::unexpected(LightError{LightErrorKind::GpuCalculationFailed, std::move(text)});
}

constexpr std::uint64_t max_u32_count = std::numeric_limits<std::uint32_t>::max();

// The BVH of the triangles as the shader reads it: flattened nodes and the
// triangle indices in leaf order.
struct PackedBvh {
    std::vector<BvhNode> nodes;
    std::vector<std::uint32_t> indices;
};

std::expected<PackedBvh, LightError> pack_bvh(std::span<const model_scene::SceneTriangle> triangles) {
    const Bvh bvh = build_bvh(triangles);
    PackedBvh packed;
    packed.nodes.reserve(bvh.nodes.size());
    for (const BvhBuildNode& node : bvh.nodes) {
        auto flat = flatten_bvh_node(node);
        if (!flat) return std::unexpected(flat.error());
        packed.nodes.push_back(*flat);
    }
    packed.indices.reserve(bvh.order.size());
    for (const std::uint64_t index : bvh.order) {
        auto narrow = pack_bvh_triangle_index(index);
        if (!narrow) return calculation_failed(narrow.error());
        packed.indices.push_back(*narrow);
    }
    return packed;
}

}  // namespace

std::expected<LightResult, LightError> compute_light_gpu(GpuLightSolver& solver,
                                                         const model_scene::ModelScene& scene,
                                                         const LightSourceSet& sources) {
    GpuLightSolver::Impl& gpu = solver.impl();
    const auto source_start = Clock::now();
    const std::vector<LightSource> enabled = collect_enabled_sources(sources);
    const double source_time = seconds_since(source_start);

    const auto trace_start = Clock::now();
    auto collected = model_scene::collect_light_triangles(scene);
    if (!collected) return std::unexpected(LightError{LightErrorKind::InvalidScene, collected.error()});
    const std::vector<model_scene::SceneTriangle>& triangles = *collected;
    const auto& settings = scene.light_settings;
    auto sampling = model_scene::sample_surfaces(triangles, settings.global_ray_count, settings.random_seed);
    if (!sampling) return std::unexpected(LightError{LightErrorKind::InvalidScene, sampling.error()});

    DecodedContributions decoded;
    if (!triangles.empty()) {
        // The geometry stays on the adapter while its packed bytes stay the same.
        const std::vector<Triangle> packed = pack_gpu_triangles(triangles, number_layers(triangles));
        const GeometryKey key = geometry_key(packed);
        const bool resident = gpu.resident_key == key;
        if (!resident) {
            auto bvh = pack_bvh(triangles);
            if (!bvh) return std::unexpected(bvh.error());
            if (auto uploaded = gpu.upload_geometry(packed, bvh->nodes, bvh->indices); !uploaded)
                return calculation_failed(uploaded.error());
            gpu.resident_key = key;
        }
        decoded.geometry_reused = resident;

        const std::vector<Light> lights = pack_gpu_lights(enabled);
        if (lights.empty()) {
            decoded.full.assign(triangles.size(), TriangleAccumulator{});
            decoded.half.assign(triangles.size(), TriangleAccumulator{});
        } else {
            std::vector<SurfaceSample> samples;
            samples.reserve(sampling->samples.size());
            for (const auto& sample : sampling->samples) {
                auto record = pack_gpu_sample(sample, sampling->objects);
                if (!record) return calculation_failed(record.error());
                samples.push_back(*record);
            }
            if (triangles.size() > max_u32_count) return calculation_failed("triangle count exceeds u32");
            if (lights.size() > max_u32_count) return calculation_failed("light source count exceeds u32");
            if (samples.size() > max_u32_count) return calculation_failed("surface sample count exceeds u32");
            auto records = gpu.dispatch(static_cast<std::uint32_t>(triangles.size()), lights, samples);
            if (!records) return calculation_failed(records.error());
            auto checked = decode_light_contributions(triangles, samples, *records, resident);
            if (!checked) return calculation_failed(checked.error());
            decoded = std::move(*checked);
        }
    }

    const ObjectLightSums full_sums = aggregate_object_contributions(triangles, decoded.full);
    const ObjectLightSums half_sums = aggregate_object_contributions(triangles, decoded.half);
    const double trace_time = seconds_since(trace_start);

    const std::string solver_text = fmt::format("{} ({})", gpu_light_solver_text, gpu.adapter_name);
    EvaluationFacts facts;
    facts.solver = solver_text;
    facts.source_time = source_time;
    facts.trace_time = trace_time;
    facts.random_seed = settings.random_seed;
    facts.boundary_query_count = decoded.boundary_query_count;
    facts.sampling_report = make_sampling_report(sampling->requested, sampling->effective, enabled.size());
    facts.geometry_reused = decoded.geometry_reused;
    return assemble_light_result(full_sums, half_sums.objects, sources, enabled, facts);
}

}  // namespace arborix::light::vulkan
