/*
 * Describes how the analysis result types map to JSON and fixes the order in which identifiability
 * subsets are written. Each `json_format` overload hands out one record that pairs JSON keys with
 * struct members or, for derived values, with a small writer function. The response record ranks
 * its subsets through an index list and passes them one by one to `record::write_value`, leaving
 * the response itself unchanged. That ranking and the public comparison share one helper, so code
 * that sorts subsets elsewhere with the public function gets the same order as the JSON.
 */
#include "service/workspace/analysis_payloads.hpp"

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <numeric>

namespace arborix::workspace {

using payload_detail::written_only;
using record::field;
using record::JsonWriter;
using record::Record;

namespace {

// The subset's names joined with ", ", its last tie-breaker.
std::string joined_names(const IdentifiabilitySubset& subset) {
    // The names keep the order they have in the subset, so {"a", "b"} gives "a, b" and {"b", "a"}
    // gives "b, a", which are different tie-breakers. An empty subset gives an empty string, which
    // sorts before every other.
    std::string joined;
    for (std::size_t i = 0; i < subset.subset.size(); ++i) {
        // The separator goes in front of every name but the first, so none trails at the end.
        if (i > 0) joined += ", ";
        joined += subset.subset[i];
    }
    return joined;
}

// Numbers in ascending order, NaN after every number and tied with NaN:
// negative, zero or positive like a three-way comparison.
int compare_ascending_nan_last(double a, double b) {
    // NaN needs its own case: with plain `<` it would look equal to every number, while those
    // numbers differ among themselves. That is no strict weak ordering, and std::stable_sort
    // requires one.
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    // With NaN only in `a` this is 1 - 0 = 1, so `a` goes after `b`; with NaN only in `b` it is
    // -1; with NaN in both it is 0 and the next key decides.
    if (a_nan || b_nan) return static_cast<int>(a_nan) - static_cast<int>(b_nan);
    // The two bools become ints: for 2 and 5 this is 0 - 1 = -1, so 2 goes first. Unlike a
    // subtraction of the values, it also works for infinities, and nothing is lost in a conversion
    // to int.
    return (a > b) - (a < b);
}

// Numbers in descending order, NaN still last.
int compare_descending_nan_last(double a, double b) {
    // This can't be the ascending comparison with its arguments swapped: that would turn the NaN
    // rule round as well and put NaN first.
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    if (a_nan || b_nan) return static_cast<int>(a_nan) - static_cast<int>(b_nan);
    // For 5 and 2 this is 0 - 1 = -1, so the larger number goes first.
    return (a < b) - (a > b);
}

// The comparison of two subsets whose joined names are given.
bool subset_before(const IdentifiabilitySubset& a, const std::string& a_names, const IdentifiabilitySubset& b,
                   const std::string& b_names) {
    // A key decides only when its comparison is not zero; a tie falls through to the next key.
    // With collinearity 3.0 on both sides and sensitivities 0.9 and 0.4, the first line ties and
    // the second puts 0.9 first.
    if (int c = compare_ascending_nan_last(a.collinearity_index, b.collinearity_index)) return c < 0;
    if (int c = compare_descending_nan_last(a.sensitivity_index, b.sensitivity_index)) return c < 0;
    // Compares characters, not numbers within names: "k10" comes before "k2", and "K" before "k".
    // Equal names answer false, as a strict ordering must for equivalent elements.
    return a_names < b_names;  // byte order
}

}  // namespace

// Builds both joined names on every call, even when the indices alone decide. For sorting a long
// list it is cheaper to join the names beforehand, as the response record does.
bool identifiability_subset_before(const IdentifiabilitySubset& a, const IdentifiabilitySubset& b) {
    return subset_before(a, joined_names(a), b, joined_names(b));
}

// The `std::type_identity` argument carries no data; it only selects the overload for a type. The
// other overloads follow the same pattern.
const Record<RelativeCurve>& json_format(std::type_identity<RelativeCurve>) {
    using R = RelativeCurve;
    // Built on the first call and then shared: initialisation of a local static is thread-safe,
    // and the returned reference stays valid between calls. The strings are the JSON's keys, so
    // changing one changes the format its readers see, while a C++ member can be renamed freely.
    static const Record<R> record{"RelativeCurve",
                                  {
                                      field("name", &R::name),
                                      field("independentValues", &R::independent_values),
                                      field("relativeValues", &R::relative_values),
                                  }};
    return record;
}

const Record<MorrisElementaryCurve>& json_format(std::type_identity<MorrisElementaryCurve>) {
    using R = MorrisElementaryCurve;
    static const Record<R> record{"MorrisElementaryCurve",
                                  {
                                      field("name", &R::name),
                                      field("independentValues", &R::independent_values),
                                      field("effectValues", &R::effect_values),
                                      field("stdDevValues", &R::std_dev_values),
                                  }};
    return record;
}

const Record<MorrisInteractionCurve>& json_format(std::type_identity<MorrisInteractionCurve>) {
    using R = MorrisInteractionCurve;
    static const Record<R> record{"MorrisInteractionCurve",
                                  {
                                      field("name", &R::name),
                                      field("independentValues", &R::independent_values),
                                      field("interactionValues", &R::interaction_values),
                                  }};
    return record;
}

const Record<FastEffectsCurve>& json_format(std::type_identity<FastEffectsCurve>) {
    using R = FastEffectsCurve;
    static const Record<R> record{"FastEffectsCurve",
                                  {
                                      field("name", &R::name),
                                      field("independentValues", &R::independent_values),
                                      field("firstOrderValues", &R::first_order_values),
                                      field("totalValues", &R::total_values),
                                  }};
    return record;
}

// `available` is a stored member here and is written as it stands, not worked out from the arrays.
// Code that fills the arrays has to set it too.
const Record<LocalSimulationData>& json_format(std::type_identity<LocalSimulationData>) {
    using R = LocalSimulationData;
    static const Record<R> record{"LocalSimulationData",
                                  {
                                      field("available", &R::available),
                                      field("independentValues", &R::independent_values),
                                      field("referenceValues", &R::reference_values),
                                      field("forwardValues", &R::forward_values),
                                      field("backwardValues", &R::backward_values),
                                  }};
    return record;
}

const Record<LocalAbsoluteData>& json_format(std::type_identity<LocalAbsoluteData>) {
    using R = LocalAbsoluteData;
    static const Record<R> record{"LocalAbsoluteData",
                                  {
                                      field("available", &R::available),
                                      field("independentValues", &R::independent_values),
                                      field("absoluteValues", &R::absolute_values),
                                  }};
    return record;
}

const Record<IdentifiabilitySubset>& json_format(std::type_identity<IdentifiabilitySubset>) {
    using R = IdentifiabilitySubset;
    // `subsetSize` and `identifiable` have no member behind them: they are computed from the
    // subset while it is written, so the size can't disagree with the names listed beside it.
    static const Record<R> record{
        "IdentifiabilitySubset",
        {
            field("subset", &R::subset),
            written_only<R>("subsetSize",
                            [](JsonWriter& writer, const R& in) { writer.write_integer(in.subset.size()); }),
            field("collinearityIndex", &R::collinearity_index),
            field("sensitivityIndex", &R::sensitivity_index),
            written_only<R>("identifiable",
                            [](JsonWriter& writer, const R& in) { writer.write_bool(in.identifiable()); }),
        }};
    return record;
}

const Record<IdentifiabilityResponse>& json_format(std::type_identity<IdentifiabilityResponse>) {
    using R = IdentifiabilityResponse;
    // The record is shared by all responses, so its lambdas capture nothing from outside and take
    // the response as `in`. `available` follows from the list: a response without subsets writes
    // false and an empty array.
    static const Record<R> record{
        "IdentifiabilityResponse",
        {
            written_only<R>("available",
                            [](JsonWriter& writer, const R& in) { writer.write_bool(!in.subsets.empty()); }),
            written_only<R>(
                "subsets",
                [](JsonWriter& writer, const R& in) {
                    // Joined once per subset, not once per comparison.
                    std::vector<std::string> names;
                    names.reserve(in.subsets.size());
                    for (const IdentifiabilitySubset& s : in.subsets) names.push_back(joined_names(s));
                    // Indices are sorted instead of subsets because `in` is const and `names[i]`
                    // has to keep belonging to `subsets[i]`. With collinearity indices 4, NaN and
                    // 2, the order {0, 1, 2} becomes {2, 0, 1}.
                    std::vector<std::size_t> order(in.subsets.size());
                    std::iota(order.begin(), order.end(), std::size_t{0});
                    // Stable, so subsets that tie on both indices and on their names keep the
                    // order they have in the response, and the same response gives the same order
                    // each time.
                    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                        return subset_before(in.subsets[a], names[a], in.subsets[b], names[b]);
                    });
                    writer.begin_array();
                    for (std::size_t i : order) record::write_value(writer, in.subsets[i]);
                    writer.end_array();
                }),
        }};
    return record;
}

const Record<TargetDistributionData>& json_format(std::type_identity<TargetDistributionData>) {
    using R = TargetDistributionData;
    static const Record<R> record{"TargetDistributionData",
                                  {
                                      field("available", &R::available),
                                      field("independentValues", &R::independent_values),
                                      field("minimumValues", &R::minimum_values),
                                      field("percentile95Values", &R::percentile95_values),
                                      field("percentile50Values", &R::percentile50_values),
                                      field("meanValues", &R::mean_values),
                                      field("percentile5Values", &R::percentile5_values),
                                      field("maximumValues", &R::maximum_values),
                                  }};
    return record;
}

const Record<AverageVarianceData>& json_format(std::type_identity<AverageVarianceData>) {
    using R = AverageVarianceData;
    static const Record<R> record{"AverageVarianceData",
                                  {
                                      field("available", &R::available),
                                      field("evaluationNumbers", &R::evaluation_numbers),
                                      field("averageVarianceValues", &R::average_variance_values),
                                  }};
    return record;
}

const Record<SourceDistributionData>& json_format(std::type_identity<SourceDistributionData>) {
    using R = SourceDistributionData;
    static const Record<R> record{"SourceDistributionData",
                                  {
                                      field("available", &R::available),
                                      field("finalX", &R::final_x),
                                      field("finalY", &R::final_y),
                                      field("doneX", &R::done_x),
                                      field("doneY", &R::done_y),
                                  }};
    return record;
}

const Record<ComponentSeriesData>& json_format(std::type_identity<ComponentSeriesData>) {
    using R = ComponentSeriesData;
    // There is no `available` key here, unlike in the records just above, so an empty series shows
    // only in its arrays.
    static const Record<R> record{"ComponentSeriesData",
                                  {
                                      field("independentValues", &R::independent_values),
                                      field("dependentValues", &R::dependent_values),
                                  }};
    return record;
}

const Record<CalibrationComponentState>& json_format(std::type_identity<CalibrationComponentState>) {
    using R = CalibrationComponentState;
    static const Record<R> record{"CalibrationComponentState",
                                  {
                                      field("componentName", &R::component_name),
                                      field("lastIndependentValues", &R::last_independent_values),
                                      field("lastDependentValues", &R::last_dependent_values),
                                      field("bestIndependentValues", &R::best_independent_values),
                                      field("bestDependentValues", &R::best_dependent_values),
                                      field("storageLastValues", &R::storage_last_values),
                                      field("storageBestValues", &R::storage_best_values),
                                  }};
    return record;
}

// Gives callers a `record::Json` value to hold or embed, where the record's own fields are written
// through a `JsonWriter`.
record::Json calibration_component_state_value(const CalibrationComponentState& state) {
    return record::to_json_value(state);
}

}  // namespace arborix::workspace
