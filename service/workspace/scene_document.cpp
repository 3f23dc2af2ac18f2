/*
 * Turns a JSON value into a model scene and back through one key table. Most keys map straight to
 * members, while "nodes" converts between document objects, which carry a scale, and run-time
 * objects, which do not. On reading, the objects are gathered in a temporary map, baked together
 * and only then placed in the scene.
 */
#include "service/workspace/scene_document.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "service/record/record.hpp"

namespace arborix::record {

namespace ms = model_scene;

namespace {

std::optional<std::string> check_schema_version(std::uint32_t version) {
    // No text means the version passes. With 9 expected, a document holding 8 fails with
    // "Unsupported 3D scene schema version 8 (expected 9)".
    if (version == ms::kSceneSchemaVersion) return std::nullopt;
    return fmt::format("Unsupported 3D scene schema version {} (expected {})", version,
                       ms::kSceneSchemaVersion);
}

// The document's objects, keyed by path, become run-time objects once their
// legacy scales are baked; a failure of the baking is the reading failure.
ReadFailure read_nodes(ms::ModelScene& scene, Json& value, const ReadContext& context) {
    // Must precede get_ref, which throws on a value that is not an object.
    if (!value.is_object()) return invalid_type(found_text(value), "a map");
    ms::LegacySceneNodes nodes;
    for (auto& [path, member] : value.get_ref<Json::object_t&>()) {
        // Keys arrive in byte order, so each entry goes at the end of the map.
        auto entry = nodes.emplace_hint(nodes.end(), path, ms::LegacySceneObject{});
        // Leaving here drops the temporary map, so scene.nodes is still untouched.
        if (auto failure = read_value(member, entry->second, context)) return failure;
    }
    // The baking takes the map over, so nodes must not be used after this line. The error is moved
    // explicitly because it belongs to baked and a plain return would copy it.
    auto baked = ms::bake_legacy_scales(std::move(nodes));
    if (!baked) return std::move(baked.error());
    scene.nodes = std::move(*baked);
    return {};
}

void write_nodes(JsonWriter& writer, const ms::ModelScene& scene) {
    writer.begin_object();
    // Converting copies the object, mesh lists included, but one temporary at a time.
    for (const auto& [path, object] : scene.nodes) {
        writer.key(path);
        write_value(writer, workspace::document_object(object));
    }
    writer.end_object();
}

}  // namespace

const Enumeration<ms::DisplayDistanceUnit>& JsonFormat<ms::DisplayDistanceUnit>::get() {
    using U = ms::DisplayDistanceUnit;
    static const Enumeration<U> format{"DisplayDistanceUnit", {{"m", U::M}, {"cm", U::Cm}, {"mm", U::Mm}}};
    return format;
}

const Record<ms::CameraState>& JsonFormat<ms::CameraState>::get() {
    using C = ms::CameraState;
    static const Record<C> record = Record<C>{
        "CameraState",
        {
            field("position", &C::position).defaulted(),
            field("target", &C::target).defaulted(),
        }};
    return record;
}

const Record<ms::ModelScene>& JsonFormat<ms::ModelScene>::get() {
    using S = ms::ModelScene;
    // Presence::Defaulted does for the custom "nodes" entry what .defaulted() does for "camera".
    static const Record<S> record = Record<S>{
        "ModelScene",
        {
            field("schemaVersion", &S::schema_version).check(check_schema_version),
            field("displayDistanceUnit", &S::display_distance_unit),
            field("camera", &S::camera).defaulted(),
            custom_field<S>("nodes", read_nodes, write_nodes, Presence::Defaulted),
            field("radiationSchema", &S::radiation_schema),
            field("skyDistributionProfile", &S::sky_distribution_profile),
            field("skyDiscretizationProfile", &S::sky_discretization_profile),
            field("environmentalDriver", &S::environmental_driver),
            field("lightSettings", &S::light_settings),
        }}.reject_unknown_keys();
    return record;
}

}  // namespace arborix::record

namespace arborix::workspace {

std::expected<model_scene::ModelScene, std::string> model_scene_from_json(const record::Json& value) {
    return record::read_json<model_scene::ModelScene>(value);
}

// A named rvalue reference is an lvalue, so without std::move the reader would not be allowed to
// take the texts over.
std::expected<model_scene::ModelScene, std::string> model_scene_from_json(record::Json&& value) {
    return record::read_json<model_scene::ModelScene>(std::move(value));
}

}  // namespace arborix::workspace
