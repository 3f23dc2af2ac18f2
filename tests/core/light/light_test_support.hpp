// Small builders shared by the light transport tests: triangle lists of flat
// sheets and closed boxes, scenes of flat and closed cuboids, beams of light,
// random triangle soups with fixed seeds, and a canopy of closed leaves under
// the sun and the 46 sky sectors.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/light/light_sources.hpp"
#include "core/light/sky_distribution.hpp"
#include "core/model_scene/placement.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::light::testing {

using model_scene::Point3;
using model_scene::SceneTriangle;

struct Optics {
    float absorptance = 0.5f;
    float reflectance = 0.25f;
    float transmittance = 0.25f;
};

inline SceneTriangle triangle(std::string path, std::uint32_t object, std::optional<std::uint32_t> component,
                              Point3 a, Point3 b, Point3 c, Optics optics = {}) {
    SceneTriangle t;
    t.object_path = std::move(path);
    t.component = component;
    t.a = a;
    t.b = b;
    t.c = c;
    t.object_index = object;
    t.absorptance = optics.absorptance;
    t.reflectance = optics.reflectance;
    t.transmittance = optics.transmittance;
    t.two_sided = !component.has_value();
    return t;
}

// A horizontal two-sided square [x0, x0 + size] × [y0, y0 + size] at height z,
// split along its diagonal.
inline void add_sheet(std::vector<SceneTriangle>& out, std::string path, std::uint32_t object, float x0,
                      float y0, float z, float size, Optics optics = {}) {
    const Point3 p00{x0, y0, z}, p10{x0 + size, y0, z}, p11{x0 + size, y0 + size, z}, p01{x0, y0 + size, z};
    out.push_back(triangle(path, object, std::nullopt, p00, p10, p11, optics));
    out.push_back(triangle(path, object, std::nullopt, p00, p11, p01, optics));
}

// The closed box [lo, hi], twelve triangles wound outward, as one component.
inline void add_box(std::vector<SceneTriangle>& out, std::string path, std::uint32_t object,
                    std::uint32_t component, Point3 lo, Point3 hi, Optics optics = {}) {
    auto corner = [&](int i) -> Point3 {
        return {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    };
    static constexpr int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                         {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces)
        out.push_back(triangle(path, object, component, corner(f[0]), corner(f[1]), corner(f[2]), optics));
}

// A scene object: a cuboid of the given size whose lowest x sits at the
// position (placement rotates objects about their base); height 0 makes a
// two-sided sheet.
inline model_scene::SceneObject cuboid(float length, float width, float height, Point3 position,
                                       Optics optics = {}) {
    model_scene::SceneObject object;
    object.shape = model_scene::ModelShape::cuboid();
    object.dimensions.cuboid = model_scene::CuboidDimensions{length, width, height};
    object.intercept_light = true;
    object.position = position;
    model_scene::SerializedBandProperties band;
    band.absorptance = optics.absorptance;
    band.reflectance = optics.reflectance;
    band.transmittance = optics.transmittance;
    object.optical_properties.bands = {band};
    return object;
}

inline model_scene::ModelScene scene_with_samples(std::uint32_t samples, std::uint64_t seed = 7) {
    model_scene::ModelScene scene;
    scene.light_settings.solver = model_scene::LightSolverPreference::Cpu;
    scene.light_settings.global_ray_count = samples;
    scene.light_settings.random_seed = seed;
    return scene;
}

// A directional source travelling along `direction` (normalised here in double precision).
inline LightSource beam(std::array<double, 3> direction, float intensity, std::uint8_t component = 0) {
    const double l =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    LightSource source;
    source.name = "beam";
    source.direction = {static_cast<float>(direction[0] / l), static_cast<float>(direction[1] / l),
                        static_cast<float>(direction[2] / l)};
    source.intensity = intensity;
    source.component = component;
    return source;
}

inline LightSourceSet source_set(std::vector<LightSource> sources) {
    LightSourceSet set;
    set.sources = std::move(sources);
    return set;
}

// Sun travelling down at zenith angle θ (degrees), in the x-z plane towards +x.
inline LightSource sun_at_zenith(double zenith_degrees, float intensity) {
    const double z = zenith_degrees * M_PI / 180.0;
    return beam({std::sin(z), 0.0, -std::cos(z)}, intensity);
}

// A soup of random triangles in the cube [-1, 1]^3: objects 0..3 carry random
// flat triangles, objects 4 and 5 random closed tetrahedra, transmittances
// drawn from {0, 0.25, 0.5, 0.75}.
inline std::vector<SceneTriangle> random_soup(std::uint32_t seed, int flat_count, int tetrahedron_count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::uniform_real_distribution<float> offset(-0.25f, 0.25f);
    std::uniform_int_distribution<int> quarter(0, 3);
    auto optics = [&] {
        const float t = 0.25f * static_cast<float>(quarter(rng));
        return Optics{1.0f - t, 0.0f, t};
    };
    std::vector<SceneTriangle> soup;
    for (int i = 0; i < flat_count; ++i) {
        const Point3 a{coordinate(rng), coordinate(rng), coordinate(rng)};
        const Point3 b{a[0] + offset(rng), a[1] + offset(rng), a[2] + offset(rng)};
        const Point3 c{a[0] + offset(rng), a[1] + offset(rng), a[2] + offset(rng)};
        const auto object = static_cast<std::uint32_t>(quarter(rng));
        soup.push_back(triangle("flat" + std::to_string(object), object, std::nullopt, a, b, c, optics()));
    }
    for (int i = 0; i < tetrahedron_count; ++i) {
        const Point3 o{coordinate(rng), coordinate(rng), coordinate(rng)};
        Point3 v[4] = {o, o, o, o};
        for (int k = 1; k < 4; ++k) v[k][k - 1] += 0.3f;
        // Outward faces of the corner tetrahedron o, o + x, o + y, o + z.
        const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
        const std::uint32_t object = 4 + static_cast<std::uint32_t>(i % 2);
        const auto component = static_cast<std::uint32_t>(i / 2);
        const Optics o_optics = optics();
        for (const auto& f : faces)
            soup.push_back(triangle("closed" + std::to_string(object), object, component, v[f[0]], v[f[1]],
                                    v[f[2]], o_optics));
    }
    // Object order as the scene would give it.
    std::stable_sort(soup.begin(), soup.end(), [](const SceneTriangle& l, const SceneTriangle& r) {
        return l.object_index < r.object_index;
    });
    return soup;
}

// A thin closed tetrahedron: a triangular leaf of circumradius r around c in
// the plane normal to n (t1, t2 span that plane), and an apex 3 mm above its
// centre; faces wound outward.
inline void add_leaf(std::vector<Point3>& vertices, std::vector<std::uint32_t>& indices, const double c[3],
                     const double n[3], const double t1[3], const double t2[3], double r, double turn) {
    const auto first = static_cast<std::uint32_t>(vertices.size());
    Point3 v[4];
    for (int k = 0; k < 3; ++k) {
        const double a = turn + k * 2.0 * M_PI / 3.0;
        for (int i = 0; i < 3; ++i)
            v[k][i] = static_cast<float>(c[i] + r * (std::cos(a) * t1[i] + std::sin(a) * t2[i]));
    }
    for (int i = 0; i < 3; ++i) v[3][i] = static_cast<float>(c[i] + 0.003 * n[i]);
    for (const auto& p : v) vertices.push_back(p);
    const int faces[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    double centre[3] = {0, 0, 0};
    for (const auto& p : v)
        for (int i = 0; i < 3; ++i) centre[i] += p[i] / 4.0;
    for (const auto& f : faces) {
        double e1[3], e2[3], out[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = v[f[1]][i] - v[f[0]][i];
            e2[i] = v[f[2]][i] - v[f[0]][i];
            out[i] = (v[f[0]][i] + v[f[1]][i] + v[f[2]][i]) / 3.0 - centre[i];
        }
        const double normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
        const bool outward = normal[0] * out[0] + normal[1] * out[1] + normal[2] * out[2] > 0;
        indices.push_back(first + f[0]);
        indices.push_back(first + (outward ? f[1] : f[2]));
        indices.push_back(first + (outward ? f[2] : f[1]));
    }
}

// A canopy of `plants` mesh objects of `leaves` closed leaves each (four
// triangles a leaf) in a 3 m x 3 m slab from 0.5 m up, leaves of one plant
// 0.13 m apart in height so that they never meet.
inline model_scene::ModelScene canopy_scene(int plants, int leaves, std::uint32_t samples,
                                            std::uint64_t seed = 1) {
    auto scene = scene_with_samples(samples, seed);
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> across(-1.5, 1.5), unit(0.0, 1.0);
    for (int p = 0; p < plants; ++p) {
        std::vector<Point3> vertices;
        std::vector<std::uint32_t> indices;
        for (int l = 0; l < leaves; ++l) {
            const double c[3] = {across(rng), across(rng), 0.5 + 0.13 * l};
            const double cos_polar = 2.0 * unit(rng) - 1.0, azimuth = 2.0 * M_PI * unit(rng);
            const double s = std::sqrt(1.0 - cos_polar * cos_polar);
            const double n[3] = {s * std::cos(azimuth), s * std::sin(azimuth), cos_polar};
            const double h[3] = {std::fabs(n[0]) < 0.9 ? 1.0 : 0.0, std::fabs(n[0]) < 0.9 ? 0.0 : 1.0, 0.0};
            double t1[3] = {h[1] * n[2] - h[2] * n[1], h[2] * n[0] - h[0] * n[2], h[0] * n[1] - h[1] * n[0]};
            const double l1 = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
            for (double& x : t1) x /= l1;
            const double t2[3] = {n[1] * t1[2] - n[2] * t1[1], n[2] * t1[0] - n[0] * t1[2],
                                  n[0] * t1[1] - n[1] * t1[0]};
            add_leaf(vertices, indices, c, n, t1, t2, 0.06, 2.0 * M_PI * unit(rng));
        }
        // Placement puts a mesh's smallest x at the object's position.
        float base = vertices[0][0];
        for (const auto& v : vertices) base = std::min(base, v[0]);
        model_scene::SceneObject plant;
        plant.shape = model_scene::ModelShape::mesh(std::move(vertices), std::move(indices));
        plant.intercept_light = true;
        plant.position = {base, 0.0f, 0.0f};
        scene.nodes["plant" + std::to_string(1000 + p)] = std::move(plant);
    }
    return scene;
}

// The sun at 35 degrees from the zenith (1200) and every `sky_stride`-th of
// the 46 sky sectors (8 each).
inline LightSourceSet canopy_sources(std::size_t sky_stride = 1) {
    const double zenith = 35.0 * M_PI / 180.0;
    LightSource sun;
    sun.name = "Direct sun";
    sun.direction = {static_cast<float>(std::sin(zenith) * 0.6), static_cast<float>(std::sin(zenith) * 0.8),
                     static_cast<float>(-std::cos(zenith))};
    sun.intensity = 1200.0f;
    LightSourceSet set;
    set.sources.push_back(sun);
    const auto sectors = turtle46_sectors();
    for (std::size_t i = 0; i < sectors.size(); i += sky_stride) {
        const auto& sector = sectors[i];
        LightSource sky;
        sky.name = "sky";
        sky.direction = {static_cast<float>(-sector.direction[0]), static_cast<float>(-sector.direction[1]),
                         static_cast<float>(-sector.direction[2])};
        sky.intensity = 8.0f;
        sky.component = 1;
        set.sources.push_back(sky);
    }
    return set;
}

}  // namespace arborix::light::testing
