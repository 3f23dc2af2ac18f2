#include "core/light/light_records.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/light/light_constants.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::light {

namespace {

using model_scene::SceneTriangle;

// (object index, component) with "none" before every component index.
using LayerKey = std::pair<std::uint32_t, std::uint64_t>;

LayerKey layer_key(const SceneTriangle& triangle) {
    // Components are 32-bit, so none can sort first as 0 with the others shifted up by one.
    const std::uint64_t component = triangle.component ? std::uint64_t{*triangle.component} + 1 : 0;
    return {triangle.object_index, component};
}

Vec4f vec4(const model_scene::Point3& p) { return {p[0], p[1], p[2], 0.0f}; }

bool fits_f32_weight(double weight) { return std::isfinite(weight) && !(weight < 0.0) && weight <= max_f32; }

}  // namespace

std::vector<std::uint32_t> number_layers(std::span<const SceneTriangle> triangles) {
    std::vector<LayerKey> keys;
    keys.reserve(triangles.size());
    for (const auto& triangle : triangles) keys.push_back(layer_key(triangle));
    std::vector<LayerKey> distinct = keys;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::uint32_t> ids;
    ids.reserve(keys.size());
    for (const auto& key : keys) {
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), key);
        ids.push_back(static_cast<std::uint32_t>(at - distinct.begin()));
    }
    return ids;
}

std::vector<Triangle> pack_gpu_triangles(std::span<const SceneTriangle> triangles,
                                         std::span<const std::uint32_t> layer_ids) {
    std::vector<Triangle> packed;
    packed.reserve(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const auto& t = triangles[i];
        Triangle record;
        record.a = vec4(t.a);
        record.b = vec4(t.b);
        record.c = vec4(t.c);
        record.optics = {t.absorptance, t.reflectance, t.transmittance, t.two_sided ? 1.0f : 0.0f};
        record.topology = {i < layer_ids.size() ? layer_ids[i] : 0u, t.component ? 0u : 1u, t.object_index,
                           t.component.value_or(no_index_u32)};
        packed.push_back(record);
    }
    return packed;
}

std::vector<Light> pack_gpu_lights(std::span<const LightSource> enabled_sources) {
    std::vector<Light> lights;
    lights.reserve(enabled_sources.size());
    for (const auto& source : enabled_sources) {
        lights.push_back(
            {vec4(source.direction),
             vec4(source.position),
             {source.intensity, source.point ? 1.0f : 0.0f, static_cast<float>(source.component), 0.0f}});
    }
    return lights;
}

double half_sample_weight(std::uint64_t ordinal, const model_scene::SampledObject& object) {
    const std::uint64_t half_count = std::max<std::uint64_t>(1, object.sample_count / 2);
    return ordinal < half_count ? object.area / static_cast<double>(half_count) : 0.0;
}

std::expected<SurfaceSample, std::string> pack_gpu_sample(
    const model_scene::PrimarySample& sample, std::span<const model_scene::SampledObject> objects) {
    if (sample.object_ordinal >= objects.size())
        return std::unexpected(fmt::format("surface sample refers to object group {} of {}",
                                           sample.object_ordinal, objects.size()));
    const double full = sample.weight;
    const double half = half_sample_weight(sample.sample_index, objects[sample.object_ordinal]);
    for (const double weight : {full, half}) {
        if (!fits_f32_weight(weight))
            return std::unexpected(
                fmt::format("surface sample weight must fit a finite non-negative f32, got {}",
                            utils::format_plain(weight)));
    }
    if (sample.triangle_index > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string("sample triangle index exceeds u32"));
    const auto half32 = static_cast<float>(half);
    SurfaceSample record;
    record.point = vec4(sample.point);
    record.weights = {static_cast<float>(full), half32, 0.0f, 0.0f};
    record.indices = {static_cast<std::uint32_t>(sample.triangle_index), half32 > 0.0f ? 1u : 0u, 0u, 0u};
    return record;
}

GeometryKey geometry_key(std::span<const Triangle> triangles) {
    const auto bytes = record_bytes(triangles);
    const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size());
    return {model_scene::sampling_detail::fnv1a64(data, geometry_key_basis_first),
            model_scene::sampling_detail::fnv1a64(data, geometry_key_basis_second)};
}

}  // namespace arborix::light
