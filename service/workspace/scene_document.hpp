// The model scene document: the scene a workspace stores under
// "modelling"."modelScene" and the "scene" argument of the scene commands.
//
// `model_scene_from_json` is the one reader every caller uses. It checks the
// form of the value only (schema version 9 included); the consistency of the
// scene is `model_scene::validate_model_scene`'s job, run by the callers that
// need it. The document's scene objects pass through
// `model_scene::bake_legacy_scales` while "nodes" is read, so the scene
// answered holds run-time objects without scale and empty working state.
//
// Reading is a pure function: no state, no lock, cost linear in the size of
// the value. Every failure is one message text, the first failure met with the
// keys in byte order; no partial scene is answered. The document path
// (`Json&&`) moves texts out of the value, the argument path leaves it as it is;
// both accept the same values and give the same messages.
//
// The scene's key table (unknown keys refused): "schemaVersion",
// "displayDistanceUnit", "camera" (default position (4, -6, 3), target
// (0, 0, 0.75)), "nodes" (default: none), "radiationSchema",
// "skyDistributionProfile", "skyDiscretizationProfile", "environmentalDriver",
// "lightSettings". `write_json(scene)` writes these nine keys in this order.
#pragma once

#include <expected>
#include <string>

#include "core/model_scene/scene.hpp"
#include "service/record/record_fwd.hpp"
#include "service/workspace/light_settings_document.hpp"
#include "service/workspace/scene_objects.hpp"

namespace arborix::record {

template <>
struct JsonFormat<model_scene::DisplayDistanceUnit> {
    static const Enumeration<model_scene::DisplayDistanceUnit>& get();
};
template <>
struct JsonFormat<model_scene::CameraState> {
    static const Record<model_scene::CameraState>& get();
};
template <>
struct JsonFormat<model_scene::ModelScene> {
    static const Record<model_scene::ModelScene>& get();
};

}  // namespace arborix::record

namespace arborix::workspace {

// Argument path: the value is only looked at.
std::expected<model_scene::ModelScene, std::string> model_scene_from_json(const record::Json& value);
// Document path: the reader takes the value over.
std::expected<model_scene::ModelScene, std::string> model_scene_from_json(record::Json&& value);

}  // namespace arborix::workspace
