// The processor's own hierarchy over the light triangles: splits chosen by
// the surface-area heuristic over binned centroids (16 bins on each axis), so
// that a ray meets few boxes and few triangles; the graphics device keeps the
// median-split hierarchy of `core/light/bvh.hpp`, whose layout it reads.
//
// The result has the same form as that hierarchy (`Bvh`: binary nodes in
// pre-order, leaves of 1 to bvh_leaf_size triangles, each triangle in exactly
// one leaf, boxes the float bounds of their triangles' vertices with NaN
// coordinates passed over), so `TraceScene` collapses it into wide nodes the
// same way. Which hierarchy the tracer walks never changes a result: the
// tracer collects every hit a ray has and orders them itself.
//
// A range of at most bvh_leaf_size triangles becomes a leaf (the tracer tests
// a leaf's triangles two at a time, so smaller leaves would only add boxes);
// a larger range is split where the heuristic's cost is least. Where the
// centroids of a range do not spread along any axis (or are not finite), it
// is cut in half in its current order. The build is deterministic: the same
// triangles in the same order give the same hierarchy.
//
// Cost: O(n log n) time for spread-out triangles (three passes over a range
// per level), O(n) memory; recursion depth about log2(n / 4) for such scenes,
// at most n / 2 in the worst case. Never fails; safe on any thread.
#pragma once

#include <span>

#include "core/light/bvh.hpp"
#include "core/model_scene/placement.hpp"

namespace arborix::light::cpu {

Bvh build_sah_bvh(std::span<const model_scene::SceneTriangle> triangles);

}  // namespace arborix::light::cpu
