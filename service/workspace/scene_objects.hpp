// The document form of scene objects: the object with its shape, placement,
// dimension sets, display colour and optical properties, as the "nodes" of a
// model scene hold them.
//
// Declarations for the record engine only (read_json / write_json): the
// records belong to core/model_scene. Reading keeps nothing and takes no
// lock; every failure is one message text, and a failure anywhere fails the
// whole object. Costs are linear in the size of the value read (a mesh's
// vertices and indices included).
//
// Document rules that differ from the engine's defaults:
// - every number is a 32-bit float (mesh indices: unsigned 32-bit) and null
//   is refused where a number is expected;
// - the object, its material, its optical properties and their bands refuse
//   unknown keys; the placement, the dimension sets and the shape bodies skip them;
// - a shape is externally tagged: "cuboid" or {"cuboid": null}, while "mesh"
//   and "custom" take an object body ({"custom": {"inputId": ...}}, also
//   written "input_id");
// - a band's "provenance" is accepted whatever it holds and dropped.
// The document carries a scale in each placement; `bake_legacy_scales` folds
// it into the dimensions before an object joins the run-time scene. A
// run-time object is written back as a document object with unit scale.
#pragma once

#include "core/model_scene/scene.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::record {

template <>
struct JsonFormat<model_scene::CuboidDimensions> {
    static const Record<model_scene::CuboidDimensions>& get();
};
template <>
struct JsonFormat<model_scene::CylinderDimensions> {
    static const Record<model_scene::CylinderDimensions>& get();
};
template <>
struct JsonFormat<model_scene::OvalDiskDimensions> {
    static const Record<model_scene::OvalDiskDimensions>& get();
};
template <>
struct JsonFormat<model_scene::EllipsoidDimensions> {
    static const Record<model_scene::EllipsoidDimensions>& get();
};
template <>
struct JsonFormat<model_scene::CustomDimensions> {
    static const Record<model_scene::CustomDimensions>& get();
};
template <>
struct JsonFormat<model_scene::ObjectDimensions> {
    static const Record<model_scene::ObjectDimensions>& get();
};
template <>
struct JsonFormat<model_scene::LegacyTransform3D> {
    static const Record<model_scene::LegacyTransform3D>& get();
};
template <>
struct JsonFormat<model_scene::ObjectMaterial> {
    static const Record<model_scene::ObjectMaterial>& get();
};
template <>
struct JsonFormat<model_scene::OpticalInteractionProfile> {
    static const Enumeration<model_scene::OpticalInteractionProfile>& get();
};
template <>
struct JsonFormat<model_scene::RadiationBand> {
    static const Enumeration<model_scene::RadiationBand>& get();
};
template <>
struct JsonFormat<model_scene::CalculatedOpticalCoefficient> {
    static const Enumeration<model_scene::CalculatedOpticalCoefficient>& get();
};
template <>
struct JsonFormat<model_scene::SerializedBandProperties> {
    static const Record<model_scene::SerializedBandProperties>& get();
};
template <>
struct JsonFormat<model_scene::OpticalProperties> {
    static const Record<model_scene::OpticalProperties>& get();
};
template <>
struct JsonFormat<model_scene::LegacySceneObject> {
    static const Record<model_scene::LegacySceneObject>& get();
};

// The run-time shape keeps its kind beside the mesh lists and the input id; it
// is read and written as the externally tagged union of the seven kinds.
template <>
struct JsonCodec<model_scene::ModelShape> {
    static ReadFailure read(Json& value, model_scene::ModelShape& out, const ReadContext& context);
    static void write(JsonWriter& writer, const model_scene::ModelShape& value);
};

}  // namespace arborix::record

namespace arborix::workspace {

// The document object of a run-time object: its position and rotation in the
// placement, with unit scale.
model_scene::LegacySceneObject document_object(const model_scene::SceneObject& object);

}  // namespace arborix::workspace
