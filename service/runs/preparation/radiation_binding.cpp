/*
 * Resolves a scene's radiation binding against the run's inputs and builds the light forcing from
 * two parsed columns. The checks run first, so each index is known to fit before its vector is
 * read. The series is then built on the timestamps as parsed, and only afterwards are those
 * converted to the model's unit and swapped in. The first failure ends the call with its text.
 */
#include "service/runs/preparation/radiation_binding.hpp"

#include <fmt/core.h>

#include "core/measurement_unit/measurement_unit.hpp"
#include "service/runs/preparation/preparation_messages.hpp"
#include "service/runs/preparation/workspace_values.hpp"

namespace arborix::runs {

std::expected<std::optional<light::RadiationForcing>, std::string> bind_radiation_forcing(
    const std::optional<model_scene::SerializedBinding>& binding,
    std::span<const workspace::InputConfig> inputs, std::string_view model_time_unit) {
    // An empty optional here is a success: callers test for an error first, then for a forcing.
    if (!binding) return std::nullopt;
    const workspace::InputConfig* input = find_input(inputs, binding->input_id);
    if (input == nullptr)
        return std::unexpected(fmt::format(fmt::runtime(kBindingMissingInput), binding->input_id));
    const std::uint64_t t = input->time_settings.independent_variable_column_index;
    // This precedes the input type and parse checks, so an input failing several is reported for
    // its missing time unit.
    if (t >= input->column_units.size())
        return std::unexpected(fmt::format(fmt::runtime(kBindingNoTimestampUnit), input->name, t));
    const std::string& timestamp_unit = input->column_units[t];
    if (input->input_type != workspace::InputType::TextFile)
        return std::unexpected(fmt::format(fmt::runtime(kBindingNotTabular), input->name));
    if (!input->parsed_columns)
        return std::unexpected(fmt::format(fmt::runtime(kBindingNotParsed), input->name));
    const std::vector<std::vector<double>>& columns = input->parsed_columns->get();
    const std::size_t n = columns.size();
    // Units and parsed columns are separate vectors whose lengths may differ: with four units but
    // three columns, t = 3 passes the unit check and stops here.
    if (t >= n)
        return std::unexpected(
            fmt::format(fmt::runtime(kBindingTimestampColumnOutOfRange), input->name, t, n));
    const std::uint64_t c = binding->column_index;
    if (c >= n)
        return std::unexpected(
            fmt::format(fmt::runtime(kBindingRadiationColumnOutOfRange), input->name, c, n));
    if (c >= input->column_units.size())
        return std::unexpected(fmt::format(fmt::runtime(kBindingNoColumnUnit), input->name, c));

    model_scene::SerializedBinding bound;
    bound.input_id = binding->input_id;
    bound.column_index = binding->column_index;
    bound.interpolation = binding->interpolation;
    auto forcing =
        light::build_radiation_forcing(std::move(bound), columns[t], columns[c], input->column_units[c]);
    if (!forcing) return std::unexpected(std::move(forcing.error()));

    // Converts the built forcing's timestamps, not the raw column, so the replacement derives from
    // the series it goes back into. From hours to days, 48 becomes 2.
    auto timestamps =
        measurement_unit::convert_unit_values(forcing->timestamps, timestamp_unit, model_time_unit);
    if (!timestamps)
        return std::unexpected(
            fmt::format(fmt::runtime(kBindingTimestampUnitError), timestamps.error().message()));
    if (auto replaced = light::replace_radiation_forcing_timestamps(*forcing, std::move(*timestamps));
        !replaced)
        return std::unexpected(std::move(replaced.error()));
    return std::optional<light::RadiationForcing>(std::move(*forcing));
}

}  // namespace arborix::runs
