// A random canopy for the light and run benchmarks: plants as mesh objects,
// each a column of thin closed tetrahedral leaves of random orientation, four
// triangles a leaf, scattered over a square plot.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/model_scene/scene.hpp"

namespace arborix::bench {

// A thin closed tetrahedron: a triangular leaf of circumradius r around c in
// the plane normal to n, and an apex 3 mm above its centre.
inline void add_closed_leaf(std::vector<model_scene::Point3>& vertices, std::vector<std::uint32_t>& indices,
                            const double c[3], const double n[3], const double t1[3], const double t2[3],
                            double r, double turn) {
    const auto first = static_cast<std::uint32_t>(vertices.size());
    model_scene::Point3 v[4];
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
        // Wind each face outward: its normal away from the centre.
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

// Adds `plant_count` mesh objects "plant1000", "plant1001", ... with
// `leaves_per_plant` leaves each (4 triangles a leaf) over a side x side
// plot centred on the origin, intercepting light; always the same canopy for
// the same arguments.
inline void add_leaf_canopy(model_scene::ModelScene& scene, int plant_count, int leaves_per_plant,
                            double side) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> across(-side / 2.0, side / 2.0), unit(0.0, 1.0);
    for (int p = 0; p < plant_count; ++p) {
        std::vector<model_scene::Point3> vertices;
        std::vector<std::uint32_t> indices;
        for (int l = 0; l < leaves_per_plant; ++l) {
            // A plant's leaves sit 0.13 m apart in height, so they never meet
            // (a mesh's closed components must not intersect); leaves of
            // different plants may.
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
            add_closed_leaf(vertices, indices, c, n, t1, t2, 0.06, 2.0 * M_PI * unit(rng));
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
}

}  // namespace arborix::bench
