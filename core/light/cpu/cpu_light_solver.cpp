#include "core/light/cpu/cpu_light_solver.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "core/light/cpu/sah_bvh.hpp"
#include "core/light/light_constants.hpp"
#include "core/model_scene/placement.hpp"

namespace arborix::light::cpu {

namespace {

using Clock = std::chrono::steady_clock;
using model_scene::SceneTriangle;

double seconds_since(Clock::time_point start) {
    const auto elapsed = Clock::now() - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

float length(const Vec3f& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

// The vector times the reciprocal of its length; zero when it is at most 2^-23 long.
Vec3f unit_or_zero(const Vec3f& v) {
    const float l = length(v);
    if (l <= f32_epsilon) return {0.0f, 0.0f, 0.0f};
    const float reciprocal = 1.0f / l;
    return {v[0] * reciprocal, v[1] * reciprocal, v[2] * reciprocal};
}

Vec3f face_normal(const SceneTriangle& t) {
    const Vec3f e1{t.b[0] - t.a[0], t.b[1] - t.a[1], t.b[2] - t.a[2]};
    const Vec3f e2{t.c[0] - t.a[0], t.c[1] - t.a[1], t.c[2] - t.a[2]};
    return unit_or_zero(
        {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]});
}

float dot(const Vec3f& l, const Vec3f& r) { return (l[0] * r[0] + l[1] * r[1]) + l[2] * r[2]; }

std::uint64_t saturating_increment(std::uint64_t count) {
    return count == std::numeric_limits<std::uint64_t>::max() ? count : count + 1;
}

// One enabled source as the per-sample step reads it.
struct TracedSource {
    double intensity;
    Vec3f direction;  // towards the source, directional sources only
    Vec3f position;   // point sources only
    bool point;
    std::uint32_t lane;  // light component; lanes beyond the accumulator's receive nothing
};

void add_light(TriangleAccumulator& accumulator, std::uint32_t lane, double value, double absorptance,
               double reflectance, double transmittance, bool escapes, double weighted_cosine) {
    if (lane < light_lane_count) {
        const std::size_t base = 5 * std::size_t{lane};
        accumulator[base] += value;
        accumulator[base + 1] += value * absorptance;
        accumulator[base + 2] += value * transmittance;
        accumulator[base + 3] += value * reflectance;
        if (escapes) accumulator[base + 4] += value * transmittance;
    }
    accumulator[weighted_cosine_index] += weighted_cosine;
}

// Whether the cache holds these triangles: the packed records bit for bit
// (vertices, optics, layers, objects, components) and the object names.
bool same_triangles(const CpuLightCache& cache, const std::vector<Triangle>& packed,
                    const std::vector<SceneTriangle>& triangles) {
    if (cache.packed.size() != packed.size() || cache.triangles.size() != triangles.size()) return false;
    if (!packed.empty() &&
        std::memcmp(cache.packed.data(), packed.data(), packed.size() * sizeof(Triangle)) != 0)
        return false;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (cache.triangles[i].object_path != triangles[i].object_path) return false;
    }
    return true;
}

// The samples in the order their light is added, and the adding tasks' bounds:
// blocks of `per_block` samples in sample order; within a block the samples
// grouped by triangle, in sample order within a triangle; a task ends at a
// triangle's last sample once it holds at least `per_task` samples, or with
// its block. Towards the end of a block the tasks shrink (to a share of what
// is left, for `workers` workers, but no fewer than an eighth of `per_task`),
// so that the workers end a block close together. A sample that names no
// cached triangle receives nothing and is left out.
void plan_adding(CpuLightCache& cache, std::size_t per_block, std::size_t per_task, std::size_t workers) {
    const auto& samples = cache.sampling->samples;
    const std::size_t triangle_count = cache.triangles.size();
    cache.adding_order.clear();
    cache.adding_cuts.assign(1, 0);
    cache.adding_block_tasks.clear();
    cache.adding_block_first.clear();
    std::vector<std::size_t> starts;
    for (std::size_t block = 0; block < samples.size(); block += per_block) {
        const std::size_t block_end = std::min(samples.size(), block + per_block);
        cache.adding_block_tasks.push_back(cache.adding_cuts.size() - 1);
        cache.adding_block_first.push_back(cache.adding_order.size());
        // A counting sort of the block's samples by triangle keeps the sample order within each.
        std::size_t lowest = triangle_count, highest = 0;
        for (std::size_t i = block; i < block_end; ++i) {
            const std::uint64_t t = samples[i].triangle_index;
            if (t >= triangle_count) continue;
            lowest = std::min<std::size_t>(lowest, t);
            highest = std::max<std::size_t>(highest, t);
        }
        if (lowest > highest) continue;
        starts.assign(highest - lowest + 2, 0);
        for (std::size_t i = block; i < block_end; ++i) {
            const std::uint64_t t = samples[i].triangle_index;
            if (t < triangle_count) ++starts[t - lowest + 1];
        }
        for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
        const std::size_t base = cache.adding_order.size();
        cache.adding_order.resize(base + starts.back());
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t i = block; i < block_end; ++i) {
            const std::uint64_t t = samples[i].triangle_index;
            if (t < triangle_count) cache.adding_order[base + next[t - lowest]++] = i;
        }
        // Cut at triangle ends.
        const std::size_t block_positions_end = cache.adding_order.size();
        const std::size_t smallest = std::max<std::size_t>(1, per_task / 8);
        std::size_t task_start = base;
        for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
            const std::size_t triangle_end = base + starts[k + 1];
            const std::size_t left = block_positions_end - task_start;
            const std::size_t size = std::clamp(left / (2 * std::max<std::size_t>(1, workers)), smallest,
                                                std::max(smallest, per_task));
            if (triangle_end - task_start >= size) {
                cache.adding_cuts.push_back(triangle_end);
                task_start = triangle_end;
            }
        }
        if (cache.adding_cuts.back() != cache.adding_order.size())
            cache.adding_cuts.push_back(cache.adding_order.size());
    }
    cache.adding_block_tasks.push_back(cache.adding_cuts.size() - 1);
    cache.adding_block_first.push_back(cache.adding_order.size());
    cache.adding_zero_from.clear();
    const std::size_t task_count = cache.adding_cuts.size() - 1;
    if (per_block >= samples.size() && task_count > 0) {
        // Tasks hold ascending runs of triangles: each also clears the
        // triangles from its first up to the next task's first.
        cache.adding_zero_from.push_back(0);
        for (std::size_t k = 1; k < task_count; ++k)
            cache.adding_zero_from.push_back(
                samples[cache.adding_order[cache.adding_cuts[k]]].triangle_index);
        cache.adding_zero_from.push_back(triangle_count);
    }
    cache.task_objects.clear();
    cache.task_objects_first.clear();
    cache.object_task_count.clear();
    cache.object_runs.clear();
    cache.object_runs_first.clear();
    const std::vector<std::uint32_t>& object_of = cache.objects.object_of;
    if (!cache.adding_zero_from.empty() && object_of.size() == triangle_count) {
        const std::size_t object_count = cache.objects.paths.size();
        cache.object_task_count.assign(object_count, 0);
        cache.task_objects_first.push_back(0);
        for (std::size_t k = 0; k < task_count; ++k) {
            const std::size_t first_object = cache.task_objects.size();
            for (std::size_t t = cache.adding_zero_from[k]; t < cache.adding_zero_from[k + 1]; ++t) {
                const std::uint32_t object = object_of[t];
                const auto listed = cache.task_objects.begin() + static_cast<std::ptrdiff_t>(first_object);
                if (std::find(listed, cache.task_objects.end(), object) != cache.task_objects.end()) continue;
                cache.task_objects.push_back(object);
                ++cache.object_task_count[object];
            }
            cache.task_objects_first.push_back(cache.task_objects.size());
        }
        std::vector<std::vector<std::array<std::size_t, 2>>> runs(object_count);
        for (std::size_t t = 0; t < triangle_count;) {
            std::size_t end = t + 1;
            while (end < triangle_count && object_of[end] == object_of[t]) ++end;
            runs[object_of[t]].push_back({t, end});
            t = end;
        }
        cache.object_runs_first.push_back(0);
        for (const auto& object : runs) {
            cache.object_runs.insert(cache.object_runs.end(), object.begin(), object.end());
            cache.object_runs_first.push_back(cache.object_runs.size());
        }
    }
    cache.adding_block = per_block;
    cache.adding_task = per_task;
    cache.adding_workers = workers;
}

// The ray of each source as the traces are kept by: the point flag, then the
// bits of the direction (directional sources) or the position (point sources).
std::vector<std::array<std::uint32_t, 4>> traced_rays(const std::vector<TracedSource>& traced) {
    std::vector<std::array<std::uint32_t, 4>> rays;
    rays.reserve(traced.size());
    for (const TracedSource& source : traced) {
        const Vec3f& where = source.point ? source.position : source.direction;
        rays.push_back({source.point ? 1u : 0u, std::bit_cast<std::uint32_t>(where[0]),
                        std::bit_cast<std::uint32_t>(where[1]), std::bit_cast<std::uint32_t>(where[2])});
    }
    return rays;
}

}  // namespace

PairColumn allocate_pair_column(std::size_t count) {
    // A trivial type: the storage holds the pairs as soon as it is allocated.
    void* storage = ::operator new[](count * sizeof(PairTrace), std::align_val_t{pair_column_alignment});
    return PairColumn(static_cast<PairTrace*>(storage));
}

void CpuLightSolver::plan_kept_traces(const std::vector<std::array<std::uint32_t, 4>>& rays,
                                      std::size_t capacity) {
    std::vector<SourceTraces>& kept = cache_.traces;
    const std::uint64_t now = ++cache_.evaluations;
    cache_.most_sources = std::max(cache_.most_sources, rays.size());
    // Room for twice the most sources an evaluation has had: the fixed sky
    // sectors stay, a moving sun's traces replace the oldest unused ones.
    const std::size_t limit = std::min(capacity, 2 * cache_.most_sources);
    const std::size_t sample_count = cache_.sampling->samples.size();
    std::vector<std::size_t> entry_of(rays.size());
    for (std::size_t s = 0; s < rays.size(); ++s) {
        // Sources mostly come in the same order as last time: look there first.
        auto found = s < entry_of_.size() && entry_of_[s] < kept.size() && kept[entry_of_[s]].ray == rays[s]
                         ? kept.begin() + static_cast<std::ptrdiff_t>(entry_of_[s])
                         : std::find_if(kept.begin(), kept.end(),
                                        [&](const SourceTraces& entry) { return entry.ray == rays[s]; });
        if (found != kept.end()) {
            found->last_used = now;
            entry_of[s] = static_cast<std::size_t>(found - kept.begin());
            continue;
        }
        std::size_t slot = kept.size();
        if (kept.size() < limit) {
            kept.emplace_back();
        } else {
            // Fewer entries than the limit are read now, so an older one exists.
            for (std::size_t k = 0; k < kept.size(); ++k) {
                if (kept[k].last_used == now) continue;
                if (slot == kept.size() || kept[k].last_used < kept[slot].last_used) slot = k;
            }
        }
        kept[slot].ray = rays[s];
        kept[slot].last_used = now;
        if (kept[slot].size != sample_count) {
            kept[slot].pairs = allocate_pair_column(sample_count);
            kept[slot].size = sample_count;
        }
        entry_of[s] = slot;
        tracing_.push_back(s);
    }
    for (std::size_t s = 0; s < rays.size(); ++s) columns_[s] = kept[entry_of[s]].pairs.get();
    entry_of_ = entry_of;
    for (const std::size_t s : tracing_) tracing_columns_.push_back(kept[entry_of[s]].pairs.get());
}

void CpuLightSolver::remember_scene(const model_scene::ModelScene& scene) {
    if (cache_.scene) {
        *cache_.scene = scene;
    } else {
        cache_.scene.emplace(scene);
    }
    cache_.scene->clear_geometry_caches();
}

std::expected<LightResult, LightError> CpuLightSolver::compute(const model_scene::ModelScene& scene,
                                                               const LightSourceSet& sources) {
    const auto source_start = Clock::now();
    const std::vector<LightSource> enabled = collect_enabled_sources(sources);
    const double source_time = seconds_since(source_start);

    const auto trace_start = Clock::now();
    const auto& settings = scene.light_settings;
    // An equal scene flattens into the same triangles (and passed every check before).
    bool reusable = cache_.valid && cache_.scene && *cache_.scene == scene;
    if (!reusable) {
        auto collected = model_scene::collect_light_triangles(scene);
        if (!collected) return std::unexpected(LightError{LightErrorKind::InvalidScene, collected.error()});
        std::vector<SceneTriangle>& triangles = *collected;
        if (triangles.size() >= TraceScene::max_triangles)
            return std::unexpected(
                LightError{LightErrorKind::InvalidScene, "the scene has too many light triangles"});
        const std::vector<std::uint32_t> layer_ids = number_layers(triangles);
        std::vector<Triangle> packed = pack_gpu_triangles(triangles, layer_ids);
        reusable = cache_.valid && cache_.global_ray_count == settings.global_ray_count &&
                   cache_.random_seed == settings.random_seed && same_triangles(cache_, packed, triangles);
        if (!reusable) {
            cache_.valid = false;
            cache_.scene.reset();
            Bvh bvh = build_sah_bvh(triangles);
            auto sampling = model_scene::sample_surfaces(triangles, settings.global_ray_count,
                                                         settings.random_seed, executor_.get());
            if (!sampling) return std::unexpected(LightError{LightErrorKind::InvalidScene, sampling.error()});
            cache_.trace_scene = TraceScene(triangles, layer_ids, bvh);
            cache_.triangles = std::move(triangles);
            // Every evaluation reads each sample's normal twice: made once here.
            cache_.normals.clear();
            cache_.normals.reserve(cache_.triangles.size());
            for (const SceneTriangle& triangle : cache_.triangles)
                cache_.normals.push_back(face_normal(triangle));
            cache_.objects = triangle_objects(cache_.triangles);
            cache_.packed = std::move(packed);
            cache_.bvh = std::move(bvh);
            cache_.sampling = std::move(*sampling);
            cache_.random_seed = settings.random_seed;
            cache_.global_ray_count = settings.global_ray_count;
            cache_.adding_order.clear();
            cache_.adding_cuts.clear();
            cache_.adding_block_tasks.clear();
            cache_.traces.clear();
            cache_.most_sources = 0;
            cache_.valid = true;
        }
        remember_scene(scene);
    }

    const std::vector<SceneTriangle>& cached = cache_.triangles;
    const model_scene::SurfaceSampleSet& sampling = *cache_.sampling;
    const TraceScene& trace_scene = cache_.trace_scene;
    // Set to zero below, by the adding tasks where they cover every triangle.
    full_.resize(cached.size());
    half_.resize(cached.size());
    bool zeroed = false;
    bool sum_in_tasks = false;  // the adding tasks made each object's sums

    std::vector<TracedSource> traced;
    traced.reserve(enabled.size());
    for (const auto& source : enabled) {
        const Vec3f toward{-source.direction[0], -source.direction[1], -source.direction[2]};
        traced.push_back({static_cast<double>(source.intensity), unit_or_zero(toward), source.position,
                          source.point, source.component});
    }

    std::uint64_t boundary_queries = 0;
    const std::size_t source_count = traced.size();
    const std::vector<model_scene::PrimarySample>& samples = sampling.samples;
    // A sample that names no triangle or object of the cache receives nothing.
    auto usable = [&](const model_scene::PrimarySample& sample) {
        return sample.triangle_index < cached.size() && sample.object_ordinal < sampling.objects.size();
    };
    // The ray from a sample towards a source, its length bound and the
    // projected cosine at the sample (not positive: the sample faces away).
    struct SourceRay {
        Vec3f direction;
        float limit;
        float cosine;
    };
    auto source_ray = [](const TracedSource& source, const Vec3f& point, const Vec3f& normal,
                         bool two_sided) {
        SourceRay ray{source.direction, std::numeric_limits<float>::infinity(), 0.0f};
        if (source.point) {
            const Vec3f offset{source.position[0] - point[0], source.position[1] - point[1],
                               source.position[2] - point[2]};
            ray.limit = length(offset);
            ray.direction = unit_or_zero(offset);
        }
        const float cosine_signed = dot(normal, ray.direction);
        ray.cosine = two_sided ? std::fabs(cosine_signed) : std::max(cosine_signed, 0.0f);
        return ray;
    };

    if (source_count > 0 && !samples.empty()) {
        utils::InlineExecutor on_this_thread;
        utils::ParallelExecutor& executor = executor_ ? *executor_ : on_this_thread;
        if (tracers_.size() < executor.worker_count()) tracers_.resize(executor.worker_count());
        const float unbounded = std::numeric_limits<float>::infinity();

        // Traces the samples adding_order[first, last) with the sources of
        // `tracing_`; their traces start at position `base` in each column.
        auto trace_samples = [&](std::size_t base, std::size_t first, std::size_t last, PathTracer& tracer) {
            const std::size_t count = tracing_.size();
            for (std::size_t at = first; at < last; ++at) {
                const model_scene::PrimarySample& sample = samples[cache_.adding_order[at]];
                if (!usable(sample)) {
                    for (std::size_t m = 0; m < count; ++m) tracing_columns_[m][at - base] = PairTrace{0.0};
                    continue;
                }
                const auto t = static_cast<std::uint32_t>(sample.triangle_index);
                const SceneTriangle& triangle = cached[t];
                const Vec3f& normal = cache_.normals[t];
                for (std::size_t m = 0; m < count; ++m) {
                    PairTrace& out = tracing_columns_[m][at - base];
                    const SourceRay ray =
                        source_ray(traced[tracing_[m]], sample.point, normal, triangle.two_sided);
                    out = PairTrace{0.0};
                    if (!(ray.cosine > 0.0f)) continue;
                    const double throughput =
                        tracer.throughput(trace_scene, sample.point, ray.direction, ray.limit, t);
                    bool escapes = false;
                    if (throughput > 0.0 && triangle.transmittance > 0.0f) {
                        const Vec3f back{-ray.direction[0], -ray.direction[1], -ray.direction[2]};
                        escapes = tracer.meets_nothing(trace_scene, sample.point, back, unbounded, t);
                    }
                    out = PairTrace::of(throughput, escapes);
                }
            }
        };

        // A trace depends on the cached geometry and the source's ray only, so
        // the traces of a source whose ray an earlier evaluation traced (the
        // sky's fixed sectors) are kept and read again, as long as every
        // source of an evaluation fits the memory allowed at once.
        const std::size_t column_bytes = samples.size() * sizeof(PairTrace);
        const std::size_t capacity = trace_memory_ / column_bytes;
        const bool keep = capacity >= source_count;
        const std::size_t per_task = std::max<std::size_t>(1, partition_.samples_per_task);
        // With kept traces the whole sample set is one block.
        const std::size_t per_block =
            keep ? samples.size() : std::max<std::size_t>(1, partition_.samples_per_block);
        if (cache_.adding_block != per_block || cache_.adding_task != per_task ||
            cache_.adding_workers != executor.worker_count() || cache_.adding_block_tasks.empty()) {
            // Kept traces are stored in adding order, which depends on the blocks.
            if (cache_.adding_block != per_block) cache_.traces.clear();
            plan_adding(cache_, per_block, per_task, executor.worker_count());
        }
        columns_.assign(source_count, nullptr);
        tracing_.clear();
        tracing_columns_.clear();
        if (keep) {
            plan_kept_traces(traced_rays(traced), capacity);
        } else {
            cache_.traces.clear();
            cache_.traces.shrink_to_fit();
        }
        traced_sources_ = keep ? tracing_.size() : source_count;

        const std::vector<std::size_t>& adding_order = cache_.adding_order;
        const std::vector<std::size_t>& adding_cuts = cache_.adding_cuts;

        // Adds the light of the samples adding_order[first, last) of the block
        // whose pairs start at position `base` of the columns; answers the
        // boundary queries among them.
        auto add_samples = [&](std::size_t base, std::size_t first, std::size_t last) {
            std::uint64_t queries = 0;
            for (std::size_t at = first; at < last; ++at) {
                const std::size_t i = adding_order[at];
                const model_scene::PrimarySample& sample = samples[i];
                if (!usable(sample)) continue;
                const auto t = static_cast<std::uint32_t>(sample.triangle_index);
                const SceneTriangle& triangle = cached[t];
                const Vec3f& normal = cache_.normals[t];
                const double weight = sample.weight;
                const model_scene::SampledObject& object = sampling.objects[sample.object_ordinal];
                // The first max(1, floor(n / 2)) samples of an object form its half set.
                const bool in_half =
                    sample.sample_index < std::max<std::uint64_t>(1, object.sample_count / 2);
                const double half_weight = half_sample_weight(sample.sample_index, object);
                const double absorptance = triangle.absorptance;
                const double reflectance = triangle.reflectance;
                const double transmittance = triangle.transmittance;
                TriangleAccumulator& full = full_[t];
                TriangleAccumulator& half = half_[t];
                for (std::size_t s = 0; s < source_count; ++s) {
                    const PairTrace found = columns_[s][at - base];
                    const double throughput = found.throughput();
                    if (!(throughput > 0.0)) continue;
                    const TracedSource& source = traced[s];
                    const bool escapes = found.escapes();
                    if (triangle.transmittance > 0.0f) queries = saturating_increment(queries);
                    const double q = source_ray(source, sample.point, normal, triangle.two_sided).cosine;
                    const double value = ((source.intensity * weight) * q) * throughput;
                    add_light(full, source.lane, value, absorptance, reflectance, transmittance, escapes,
                              weight * q);
                    if (in_half) {
                        const double half_value = ((source.intensity * half_weight) * q) * throughput;
                        add_light(half, source.lane, half_value, absorptance, reflectance, transmittance,
                                  escapes, half_weight * q);
                    }
                }
            }
            return queries;
        };

        for (std::size_t block = 0, block_number = 0; block < samples.size();
             block += per_block, ++block_number) {
            const std::size_t block_end = std::min(samples.size(), block + per_block);
            if (!keep) {
                // Every source is traced, into the block's own columns.
                const std::size_t length = block_end - block;
                // Grown, never shrunk: a shorter last block must not cost
                // clearing the slots again for the next evaluation's first.
                if (pairs_.size() < length * source_count) pairs_.resize(length * source_count);
                tracing_.clear();
                tracing_columns_.clear();
                for (std::size_t s = 0; s < source_count; ++s) {
                    tracing_.push_back(s);
                    tracing_columns_.push_back(pairs_.data() + s * length);
                    columns_[s] = pairs_.data() + s * length;
                }
            }
            // The block's samples in adding order: its columns' positions.
            const std::size_t base = cache_.adding_block_first[block_number];
            // One round of tasks per block: each task owns whole triangles (no
            // two tasks touch one accumulator) and a run of positions; it
            // traces the sources not kept for its samples, then adds its
            // samples in sample order, while their traces are still at hand.
            const std::size_t first_task = cache_.adding_block_tasks[block_number];
            const std::size_t adding_tasks = cache_.adding_block_tasks[block_number + 1] - first_task;
            task_queries_.assign(adding_tasks, 0);
            const std::vector<std::size_t>& zero_from = cache_.adding_zero_from;
            const bool zero_in_tasks = !zero_from.empty();
            // With one block the tasks also add up each object's sums.
            sum_in_tasks = !cache_.task_objects_first.empty();
            if (sum_in_tasks) {
                const std::size_t object_count = cache_.object_task_count.size();
                // Counters cannot be moved: a longer list is made anew.
                if (objects_pending_.size() < object_count)
                    objects_pending_ = std::vector<std::atomic<std::uint32_t>>(object_count);
                for (std::size_t o = 0; o < object_count; ++o)
                    objects_pending_[o].store(cache_.object_task_count[o], std::memory_order_relaxed);
                object_full_.resize(object_count);
                object_half_.resize(object_count);
            }
            if (!zero_in_tasks && !zeroed) {
                std::fill(full_.begin(), full_.end(), TriangleAccumulator{});
                std::fill(half_.begin(), half_.end(), TriangleAccumulator{});
            }
            zeroed = true;
            executor.run(adding_tasks, [&](std::size_t task, std::size_t worker) {
                const std::size_t cut = first_task + task;
                if (!tracing_.empty())
                    trace_samples(base, adding_cuts[cut], adding_cuts[cut + 1], tracers_[worker].tracer);
                if (zero_in_tasks) {
                    std::fill(full_.begin() + static_cast<std::ptrdiff_t>(zero_from[cut]),
                              full_.begin() + static_cast<std::ptrdiff_t>(zero_from[cut + 1]),
                              TriangleAccumulator{});
                    std::fill(half_.begin() + static_cast<std::ptrdiff_t>(zero_from[cut]),
                              half_.begin() + static_cast<std::ptrdiff_t>(zero_from[cut + 1]),
                              TriangleAccumulator{});
                }
                task_queries_[task] = add_samples(base, adding_cuts[cut], adding_cuts[cut + 1]);
                if (sum_in_tasks) {
                    for (std::size_t k = cache_.task_objects_first[cut];
                         k < cache_.task_objects_first[cut + 1]; ++k) {
                        const std::uint32_t object = cache_.task_objects[k];
                        // The last of the object's tasks to end sees every
                        // other one's additions (acquire) and sums the object.
                        if (objects_pending_[object].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
                        TriangleAccumulator full_sum{}, half_sum{};
                        for (std::size_t r = cache_.object_runs_first[object];
                             r < cache_.object_runs_first[object + 1]; ++r) {
                            add_triangle_run(full_, cache_.object_runs[r][0], cache_.object_runs[r][1],
                                             full_sum);
                            add_triangle_run(half_, cache_.object_runs[r][0], cache_.object_runs[r][1],
                                             half_sum);
                        }
                        object_full_[object] = full_sum;
                        object_half_[object] = half_sum;
                    }
                }
            });
            // Counts are whole numbers: their sum does not depend on the order.
            for (const std::uint64_t queries : task_queries_) {
                const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - boundary_queries;
                boundary_queries =
                    queries > room ? std::numeric_limits<std::uint64_t>::max() : boundary_queries + queries;
            }
        }
    } else {
        traced_sources_ = 0;
    }

    if (!zeroed) {
        std::fill(full_.begin(), full_.end(), TriangleAccumulator{});
        std::fill(half_.begin(), half_.end(), TriangleAccumulator{});
    }
    const ObjectLightSums full_sums = sum_in_tasks ? object_light_sums(cache_.objects, object_full_)
                                                   : aggregate_object_contributions(cache_.objects, full_);
    const ObjectLightSums half_sums = sum_in_tasks ? object_light_sums(cache_.objects, object_half_)
                                                   : aggregate_object_contributions(cache_.objects, half_);
    const double trace_time = seconds_since(trace_start);

    EvaluationFacts facts;
    facts.solver = cpu_light_solver_text;
    facts.source_time = source_time;
    facts.trace_time = trace_time;
    facts.random_seed = settings.random_seed;
    facts.boundary_query_count = boundary_queries;
    facts.sampling_report = make_sampling_report(sampling.requested, sampling.effective, enabled.size());
    facts.geometry_reused = reusable;
    return assemble_light_result(full_sums, half_sums.objects, sources, enabled, facts);
}

std::expected<LightResult, LightError> compute_light_cpu(CpuLightSolver& solver,
                                                         const model_scene::ModelScene& scene,
                                                         const LightSourceSet& sources) {
    return solver.compute(scene, sources);
}

}  // namespace arborix::light::cpu
