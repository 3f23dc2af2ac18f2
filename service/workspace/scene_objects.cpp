/*
 * Gives scene objects their document form: the tables for dimensions, placement, material and
 * optical properties, and the conversion of shapes. A run-time shape keeps a kind beside members
 * that only some kinds use, so reading and writing pass through a private variant whose
 * alternative index equals the kind. document_object turns a run-time object into the document
 * type, and the LegacySceneObject table at the end ties the parts together. The order of the shape
 * kinds has to agree in the enumeration, the variant and the list of tags.
 */
#include "service/workspace/scene_objects.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "service/record/record.hpp"
#include "service/workspace/light_settings_document.hpp"

namespace arborix::workspace {

// Copies field by field and leaves transform.scale at its default. That default has to stay the
// unit scale: the next read folds the scale into the dimensions, so another value would resize
// objects with each save and load. A new member that belongs in the document needs a line here and
// a key in the LegacySceneObject table.
model_scene::LegacySceneObject document_object(const model_scene::SceneObject& object) {
    model_scene::LegacySceneObject node;
    node.active = object.active;
    node.shape = object.shape;
    node.parent_path = object.parent_path;
    node.intercept_light = object.intercept_light;
    node.transform.position = object.position;
    node.transform.rotation = object.rotation;
    node.dimensions = object.dimensions;
    node.material = object.material;
    node.optical_properties = object.optical_properties;
    return node;
}

namespace {

// The seven shape kinds as alternatives of the tagged union, in kind order.
struct NoShape {};
// The kinds without a body still get a type each, because the tags and std::get_if pick an
// alternative by its type.
struct CuboidShape {};
struct CylinderShape {};
struct OvalDiskShape {};
struct EllipsoidShape {};
// Holds its lists by value: writing copies them out of the shape, reading moves them into it.
struct MeshBody {
    std::vector<model_scene::Point3> vertices;
    std::vector<std::uint32_t> indices;
};
struct CustomBody {
    std::string input_id;
};

using ShapeUnion =
    std::variant<NoShape, CuboidShape, CylinderShape, OvalDiskShape, EllipsoidShape, MeshBody, CustomBody>;

const record::Record<MeshBody>& json_format(std::type_identity<MeshBody>) {
    using record::field;
    // Neither list is marked defaulted, unlike the placement and dimension entries further down.
    static const record::Record<MeshBody> record =
        record::Record<MeshBody>{"ModelShape::Mesh",
                                 {
                                     field("vertices", &MeshBody::vertices),
                                     field("indices", &MeshBody::indices),
                                 }}
            .variant_record();
    return record;
}

const record::Record<CustomBody>& json_format(std::type_identity<CustomBody>) {
    using record::field;
    // The alias is a second spelling for reading; under either one the text lands in the same
    // member.
    static const record::Record<CustomBody> record = record::Record<CustomBody>{
        "ModelShape::Custom",
        {
            field("inputId", &CustomBody::input_id).alias("input_id"),
        }}.variant_record();
    return record;
}

const record::ExternallyTagged<ShapeUnion>& shape_format() {
    using record::payload_variant;
    using record::unit_variant;
    // Listed in the order of the ShapeUnion alternatives. The first five are bare tags, and the
    // last two take their body from the tables of MeshBody and CustomBody above.
    static const record::ExternallyTagged<ShapeUnion> format{"ModelShape",
                                                             unit_variant<NoShape>("none"),
                                                             unit_variant<CuboidShape>("cuboid"),
                                                             unit_variant<CylinderShape>("cylinder"),
                                                             unit_variant<OvalDiskShape>("ovalDisk"),
                                                             unit_variant<EllipsoidShape>("ellipsoid"),
                                                             payload_variant<MeshBody>("mesh"),
                                                             payload_variant<CustomBody>("custom")};
    return format;
}

// Holds while Custom has the value 6 and the union has seven alternatives. It compares the count
// only: swapping two kinds in the middle would still compile and make the index name the wrong
// kind.
static_assert(std::variant_size_v<ShapeUnion> == static_cast<std::size_t>(model_scene::ShapeKind::Custom) + 1,
              "one alternative per shape kind, in kind order");

// The way back from the cast in JsonCodec::read. Only the members that belong to the kind are
// copied, so vertices left on a cuboid do not reach the document.
ShapeUnion shape_union(const model_scene::ModelShape& shape) {
    using model_scene::ShapeKind;
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a kind is added.
    switch (shape.kind) {
        case ShapeKind::None:
            return NoShape{};
        case ShapeKind::Cuboid:
            return CuboidShape{};
        case ShapeKind::Cylinder:
            return CylinderShape{};
        case ShapeKind::OvalDisk:
            return OvalDiskShape{};
        case ShapeKind::Ellipsoid:
            return EllipsoidShape{};
        case ShapeKind::Mesh:
            return MeshBody{shape.vertices, shape.indices};
        case ShapeKind::Custom:
            return CustomBody{shape.input_id};
    }
    // Reached when kind matches none of the cases; such a shape is written as "none".
    return NoShape{};
}

}  // namespace

}  // namespace arborix::workspace

namespace arborix::record {

namespace ms = model_scene;

ReadFailure JsonCodec<ms::ModelShape>::read(Json& value, ms::ModelShape& out, const ReadContext& context) {
    workspace::ShapeUnion shape;
    // The union is a local, so a failure leaves out as it was.
    if (auto failure = workspace::shape_format().read(value, shape, context)) return failure;
    // Clears a mesh or input id left from an earlier value before the new kind is set.
    out = ms::ModelShape{};
    // Relies on the index being the kind: "custom" is alternative 6, which is ShapeKind::Custom.
    out.kind = static_cast<ms::ShapeKind>(shape.index());
    // get_if answers null for the alternatives without a body, so those shapes keep the defaults
    // set by the reset above.
    if (auto* mesh = std::get_if<workspace::MeshBody>(&shape)) {
        out.vertices = std::move(mesh->vertices);
        out.indices = std::move(mesh->indices);
    } else if (auto* custom = std::get_if<workspace::CustomBody>(&shape)) {
        out.input_id = std::move(custom->input_id);
    }
    return {};
}

// Builds a temporary union for the writer, which costs a copy of the vertices and indices of a
// mesh.
void JsonCodec<ms::ModelShape>::write(JsonWriter& writer, const ms::ModelShape& value) {
    workspace::shape_format().write(writer, workspace::shape_union(value));
}

const Record<ms::CuboidDimensions>& JsonFormat<ms::CuboidDimensions>::get() {
    using D = ms::CuboidDimensions;
    // Nothing inside a dimension set is marked defaulted. Leaving out is decided one level up, in
    // ObjectDimensions, where a whole set may be missing.
    static const Record<D> record = Record<D>{
        "CuboidDimensions",
        {
            field("length", &D::length),
            field("width", &D::width),
            field("height", &D::height),
        }};
    return record;
}

const Record<ms::CylinderDimensions>& JsonFormat<ms::CylinderDimensions>::get() {
    using D = ms::CylinderDimensions;
    static const Record<D> record = Record<D>{
        "CylinderDimensions",
        {
            field("length", &D::length),
            field("diameter", &D::diameter),
        }};
    return record;
}

const Record<ms::OvalDiskDimensions>& JsonFormat<ms::OvalDiskDimensions>::get() {
    using D = ms::OvalDiskDimensions;
    static const Record<D> record = Record<D>{
        "OvalDiskDimensions",
        {
            field("length", &D::length),
            field("width", &D::width),
            field("thickness", &D::thickness),
        }};
    return record;
}

const Record<ms::EllipsoidDimensions>& JsonFormat<ms::EllipsoidDimensions>::get() {
    using D = ms::EllipsoidDimensions;
    static const Record<D> record = Record<D>{
        "EllipsoidDimensions",
        {
            field("length", &D::length),
            field("diameter1", &D::diameter1),
            field("diameter2", &D::diameter2),
        }};
    return record;
}

const Record<ms::CustomDimensions>& JsonFormat<ms::CustomDimensions>::get() {
    using D = ms::CustomDimensions;
    // Has the same keys as the cuboid set but is a type of its own, so both can stand side by side
    // in one object with different values.
    static const Record<D> record = Record<D>{
        "CustomDimensions",
        {
            field("length", &D::length),
            field("width", &D::width),
            field("height", &D::height),
        }};
    return record;
}

const Record<ms::ObjectDimensions>& JsonFormat<ms::ObjectDimensions>::get() {
    using D = ms::ObjectDimensions;
    // Each set is defaulted by itself, so {"cylinder": {...}} alone is accepted. Nothing in this
    // table ties the sets present to the kind of the shape.
    static const Record<D> record{"ObjectDimensions",
                                  {
                                      field("cuboid", &D::cuboid).defaulted(),
                                      field("cylinder", &D::cylinder).defaulted(),
                                      field("ovalDisk", &D::oval_disk).defaulted(),
                                      field("ellipsoid", &D::ellipsoid).defaulted(),
                                      field("custom", &D::custom).defaulted(),
                                  }};
    return record;
}

const Record<ms::LegacyTransform3D>& JsonFormat<ms::LegacyTransform3D>::get() {
    using T = ms::LegacyTransform3D;
    // The scale lives in the document form only: it is read here and folded away by the baking in
    // read_nodes. An empty placement {} gives the member defaults.
    static const Record<T> record = Record<T>{
        "LegacyTransform3D",
        {
            field("position", &T::position).defaulted(),
            field("rotation", &T::rotation).defaulted(),
            field("scale", &T::scale).defaulted(),
        }};
    return record;
}

const Record<ms::ObjectMaterial>& JsonFormat<ms::ObjectMaterial>::get() {
    using M = ms::ObjectMaterial;
    // Refusing unknown keys makes a misspelt "colour" fail; otherwise the object would silently
    // get the default colour.
    static const Record<M> record = Record<M>{"ObjectMaterial",
                                              {
                                                  field("color", &M::color).defaulted(),
                                              }}
                                        .reject_unknown_keys();
    return record;
}

const Enumeration<ms::OpticalInteractionProfile>& JsonFormat<ms::OpticalInteractionProfile>::get() {
    // A profile added to the enumeration needs an entry here before documents can name it.
    static const Enumeration<ms::OpticalInteractionProfile> format{
        "OpticalInteractionProfile", {{"surfaceLayerV1", ms::OpticalInteractionProfile::SurfaceLayerV1}}};
    return format;
}

const Enumeration<ms::RadiationBand>& JsonFormat<ms::RadiationBand>::get() {
    // The name comes from radiation_band_text and is not repeated here, so changing it there also
    // changes the text documents must hold.
    static const Enumeration<ms::RadiationBand> format{
        "RadiationBand",
        {{std::string(ms::radiation_band_text(ms::RadiationBand::Par)), ms::RadiationBand::Par}}};
    return format;
}

const Enumeration<ms::CalculatedOpticalCoefficient>& JsonFormat<ms::CalculatedOpticalCoefficient>::get() {
    using C = ms::CalculatedOpticalCoefficient;
    // These texts repeat the coefficient keys of the band table below; keep the two in step.
    static const Enumeration<C> format{"CalculatedOpticalCoefficient",
                                       {
                                           {"absorptance", C::Absorptance},
                                           {"reflectance", C::Reflectance},
                                           {"transmittance", C::Transmittance},
                                       }};
    return format;
}

const Record<ms::SerializedBandProperties>& JsonFormat<ms::SerializedBandProperties>::get() {
    using B = ms::SerializedBandProperties;
    // All three coefficients are stored as given: the table neither checks their sum nor works out
    // the one that "calculatedCoefficient" names. "provenance" has to be listed, because
    // reject_unknown_keys would otherwise refuse bands that carry it.
    static const Record<B> record = Record<B>{"SerializedBandProperties",
                                              {
                                                  field("band", &B::band),
                                                  field("absorptance", &B::absorptance),
                                                  field("reflectance", &B::reflectance),
                                                  field("transmittance", &B::transmittance),
                                                  field("calculatedCoefficient", &B::calculated_coefficient),
                                                  ignored_key("provenance"),
                                              }}
                                        .reject_unknown_keys();
    return record;
}

const Record<ms::OpticalProperties>& JsonFormat<ms::OpticalProperties>::get() {
    using O = ms::OpticalProperties;
    // Neither key is defaulted here, while the object table below defaults the block as a whole.
    static const Record<O> record = Record<O>{
        "OpticalProperties",
        {
            field("interaction", &O::interaction),
            field("bands", &O::bands),
        }}.reject_unknown_keys();
    return record;
}

const Record<ms::LegacySceneObject>& JsonFormat<ms::LegacySceneObject>::get() {
    using N = ms::LegacySceneObject;
    // "shape" is the one key without a default, so {"shape": "cuboid"} is a complete object. The
    // same table serves both directions: read_nodes fills this type before the baking, and
    // write_nodes writes what document_object returns.
    static const Record<N> record =
        Record<N>{"LegacySceneObject",
                  {
                      field("active", &N::active).defaulted(),
                      field("shape", &N::shape),
                      field("parentPath", &N::parent_path).defaulted(),
                      field("interceptLight", &N::intercept_light).defaulted(),
                      field("transform", &N::transform).defaulted(),
                      field("dimensions", &N::dimensions).defaulted(),
                      field("material", &N::material).defaulted(),
                      field("opticalProperties", &N::optical_properties).defaulted(),
                  }}
            .reject_unknown_keys();
    return record;
}

}  // namespace arborix::record
