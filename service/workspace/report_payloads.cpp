/*
 * Pairs the JSON keys of the report types with their struct members, one static table per type,
 * and checks unit texts. A table is built by the first call that asks for it and handed out by
 * reference from then on. Plain keys go straight to a member pointer, while the mesh
 * classification goes through a reader and a writer function, because its text is a constant and
 * not report data. The order of entries in a table is the order of the keys in the answer, so
 * moving an entry changes the output.
 */
#include "service/workspace/report_payloads.hpp"

#include <nlohmann/json.hpp>
#include "core/measurement_unit/measurement_unit.hpp"
#include "service/record/record.hpp"

namespace arborix::workspace {

const record::Record<UnitValidationResult>& json_format(std::type_identity<UnitValidationResult>) {
    using record::field;
    // C++ initialises a function-local static once, even when several threads arrive together, so
    // the reference stays good for later callers. The keys here are in snake_case, unlike the
    // camelCase keys of the reports below.
    static const record::Record<UnitValidationResult> record{
        "UnitValidationResult",
        {
            field("is_valid", &UnitValidationResult::is_valid),
            field("error", &UnitValidationResult::error),
        }};
    return record;
}

UnitValidationResult validate_unit_text(std::string_view unit_text) {
    const auto unit = measurement_unit::MeasurementUnit::from_text(unit_text);
    UnitValidationResult result;
    // The verdict and the message come from two separate members of the parsed unit. An empty
    // error text leaves the optional unset, so the JSON holds null and not "".
    result.is_valid = unit.is_valid();
    if (!unit.error.empty()) result.error = unit.error;
    return result;
}

}  // namespace arborix::workspace

namespace arborix::record {

namespace ms = model_scene;

namespace {

// Reports are only written; reading one back accepts the one class there is.
ReadFailure read_classification(ms::MeshTopologyReport&, Json& value, const ReadContext&) {
    // The type test has to come first: get_ref throws when the value holds another type, while
    // failures here are answered by return value.
    if (!value.is_string()) return invalid_type(found_text(value), "a string");
    const auto& text = value.get_ref<const std::string&>();
    if (text != workspace::kClosedShellClassification) {
        // unknown_variant is given a list of accepted names, so the single one is wrapped in an
        // array of one element.
        const std::string_view expected[] = {workspace::kClosedShellClassification};
        return unknown_variant(text, expected);
    }
    // The text is only compared and nothing is stored in the report. A default ReadFailure tests
    // false, which the callers take as success.
    return {};
}

// Ignores the report and writes the constant, so what this writes is what read_classification
// accepts.
void write_classification(JsonWriter& writer, const ms::MeshTopologyReport&) {
    writer.write_string(workspace::kClosedShellClassification);
}

}  // namespace

const Record<ms::MeshComponentReport>& JsonFormat<ms::MeshComponentReport>::get() {
    using C = ms::MeshComponentReport;
    static const Record<C> record{"MeshComponentReport",
                                  {
                                      field("componentIndex", &C::component_index),
                                      field("vertexCount", &C::vertex_count),
                                      field("triangleCount", &C::triangle_count),
                                      field("enclosedVolume", &C::enclosed_volume),
                                      field("windingReversed", &C::winding_reversed),
                                  }};
    return record;
}

const Record<ms::MeshTopologyReport>& JsonFormat<ms::MeshTopologyReport>::get() {
    using T = ms::MeshTopologyReport;
    // custom_field takes the two functions above where the other entries take a member pointer.
    static const Record<T> record{
        "MeshTopologyReport",
        {
            field("objectPath", &T::object_path),
            custom_field<T>("classification", read_classification, write_classification),
            field("vertexCount", &T::vertex_count),
            field("triangleCount", &T::triangle_count),
            field("connectedComponentCount", &T::connected_component_count),
            field("components", &T::components),
        }};
    return record;
}

const Record<ms::MeshMeasureReport>& JsonFormat<ms::MeshMeasureReport>::get() {
    using M = ms::MeshMeasureReport;
    static const Record<M> record{"MeshMeasureReport",
                                  {
                                      field("objectPath", &M::object_path),
                                      field("area", &M::area),
                                      field("volume", &M::volume),
                                  }};
    return record;
}

const Record<ms::CustomShapeMesh>& JsonFormat<ms::CustomShapeMesh>::get() {
    using M = ms::CustomShapeMesh;
    static const Record<M> record{"CustomShapeMesh",
                                  {
                                      field("vertices", &M::vertices),
                                      field("indices", &M::indices),
                                      field("referenceDimensions", &M::reference_dimensions),
                                  }};
    return record;
}

const Record<engine::LightSamplingReport>& JsonFormat<engine::LightSamplingReport>::get() {
    using S = engine::LightSamplingReport;
    // The four counts carry .u64(), which the mesh counts above do without.
    static const Record<S> record{"LightSamplingReport",
                                  {
                                      field("profile", &S::profile),
                                      field("requestedPrimarySamples", &S::requested_primary_samples).u64(),
                                      field("effectivePrimarySamples", &S::effective_primary_samples).u64(),
                                      field("activeDirectionCount", &S::active_direction_count).u64(),
                                      field("directionQueryCount", &S::direction_query_count).u64(),
                                  }};
    return record;
}

}  // namespace arborix::record
