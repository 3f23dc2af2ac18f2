// The text and unit commands: stateless, they read no window state and no
// file. parse_csv_input_rust keeps the name the front end calls it by.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/light/radiation_forcing.hpp"
#include "core/measurement_unit/measurement_unit.hpp"
#include "service/command/command.hpp"
#include "service/data_io/command_rows.hpp"
#include "service/data_io/csv_parse.hpp"
#include "service/workspace/light_settings_document.hpp"
#include "service/workspace/report_payloads.hpp"

namespace arborix::data_io {
namespace {

using command::CommandContext;
using command::CommandResult;
using command::Json;

// Both texts are valid units that measure the same thing: prefixes and
// multipliers aside, so g converts to kg but m does not convert to "".
bool units_convertible(std::string_view from, std::string_view to) {
    measurement_unit::MeasurementUnit source;
    measurement_unit::MeasurementUnit target;
    if (!source.parse(from) || !target.parse(to)) return false;
    return measurement_unit::same_base_components(source, target);
}

// The radiation quantity a light-input column of this unit carries; none when
// the unit is blank, does not read, or is neither a photon flux nor an
// irradiance (or both).
std::optional<model_scene::RadiationQuantity> radiation_quantity_of(std::string_view unit) {
    const auto unit_class = light::classify_radiation_unit(unit);
    if (!unit_class) return std::nullopt;
    return light::radiation_quantity(*unit_class);
}

// The commands, one row each. constexpr: the compiler lays the rows out; no
// code builds them before main at every start.
constexpr command::Command text_commands[] = {
    {"parse_csv_input_rust",
     [](CommandContext& c, Json a) -> CommandResult {
         // The file text is moved out of the arguments, and the answer is
         // written straight from the parse result.
         auto values =
             command::take_arguments<std::string, workspace::FormatSettings, workspace::TimeSettings>(
                 c, a, {"content", "formatSettings", "timeSettings"});
         if (!values) return std::unexpected(std::move(values.error()));
         auto& [content, format, time] = *values;
         return command::answer_json(parse_csv_input(content, format, time));
     }},
    {"validate_measurement_unit",
     [](CommandContext& c, Json a) -> CommandResult {
         auto values = command::take_arguments<std::string>(c, a, {"unit"});
         if (!values) return std::unexpected(std::move(values.error()));
         return record::write_json(workspace::validate_unit_text(std::get<0>(*values)));
     }},
    {"can_convert_units",
     [](CommandContext& c, Json a) -> CommandResult {
         auto values = command::take_arguments<std::string, std::string>(c, a, {"fromUnit", "toUnit"});
         if (!values) return std::unexpected(std::move(values.error()));
         return std::string(units_convertible(std::get<0>(*values), std::get<1>(*values)) ? "true" : "false");
     }},
    {"classify_radiation_input_unit",
     [](CommandContext& c, Json a) -> CommandResult {
         auto values = command::take_arguments<std::string>(c, a, {"unit"});
         if (!values) return std::unexpected(std::move(values.error()));
         return record::write_json(radiation_quantity_of(std::get<0>(*values)));
     }},
};

}  // namespace

std::span<const command::Command> text_command_rows() { return text_commands; }

}  // namespace arborix::data_io
