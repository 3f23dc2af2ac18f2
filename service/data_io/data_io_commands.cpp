/*
 * Puts the data inputs, 3D object inputs, output definitions and the data workspace section within
 * reach of named commands. Each row of a constant table decodes its JSON arguments through
 * with_manager, calls the DataIOManager for one window, and turns the returned expected value into
 * the command's answer or error text. The rows share no state of their own: what they read and
 * change belongs to the manager, looked up on each call. Some rows go through helpers here,
 * because setting an object's file also loads it, and because a section may be too large to write
 * carelessly. register_commands must run to add the table, together with the rows of two other
 * modules, to the application's command table.
 */
#include "service/data_io/data_io_commands.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "service/command/command.hpp"
#include "service/data_io/command_rows.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/data_io/object_input.hpp"
#include "service/data_io/window_items.hpp"

namespace arborix::data_io {
namespace {

using command::answer_json;
using command::answer_null;
using command::CommandContext;
using command::CommandResult;
using command::Json;
using workspace::InputConfig;
using workspace::InputType;

// Decodes the arguments under `keys` in that order, then finds the manager,
// then runs run(manager, arguments...).
template <class... T, class F>
CommandResult with_manager(CommandContext& context, Json& arguments,
                           const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    // The types in T and the texts in `keys` pair up by position. More keys than types does not
    // compile, but fewer keys does: the array fills up with empty texts, so an argument would be
    // looked up under an empty name. Add a type and its key together.
    return command::with_state<DataIOManager, T...>(context, arguments, data_io_manager_key, keys,
                                                    std::forward<F>(run));
}

// Loads one 3D object input of a window in one transaction: the load's outcome
// (a mesh, or its error text) is stored whether it succeeded or not.
std::expected<std::optional<std::string>, std::string> load_object(DataIOManager& manager,
                                                                   std::string_view window,
                                                                   std::string_view input_id) {
    // Two levels of result: the outer expected fails when the transaction does, while the inner
    // optional carries the load's error text. A file that cannot be loaded therefore comes back as
    // a value, so the transaction still counts as successful and the state changes made by the
    // reload are kept.
    return manager.update_window(window, [&](DataIOWindowState& state) {
        return std::expected<std::optional<std::string>, std::string>(reload_object_input(state, input_id));
    });
}

// The id and error text of every failed load, as JSON pairs [id, text].
using LoadFailures = std::vector<std::array<std::string, 2>>;

// Every 3D object input of the window that has a file path, in list order,
// each loaded in a transaction of its own by the manager.
std::expected<LoadFailures, std::string> load_object_inputs_of(DataIOManager& manager,
                                                               std::string_view window) {
    // An error here means the loading as a whole could not be done and fails the caller. An object
    // that did not load is an entry of the list instead, so an empty list means that no load
    // failed.
    auto failures = manager.load_object_inputs(window);
    if (!failures) return std::unexpected(std::move(failures.error()));
    LoadFailures answer;
    answer.reserve(failures->size());
    // `failures` is local and not used again, so its strings are moved out rather than copied. The
    // two-element array is what gives each entry the JSON form of a list of two texts instead of
    // an object with named members.
    for (auto& [id, text] : *failures) answer.push_back({std::move(id), std::move(text)});
    return answer;
}

// Answers from what earlier loads left in the window's state and starts no load itself. Both the
// loaded objects and the stored error texts are handed on, since an input whose load failed has
// its reason in the second. The payload is built inside the read callback, while the state
// reference is valid.
std::expected<ObjectGeometryPayload, std::string> object_geometry(const DataIOManager& manager,
                                                                  std::string_view window,
                                                                  std::string_view input_id) {
    // The callback gets the state as const, so asking for geometry cannot change the window.
    return manager.read_window(window, [&](const DataIOWindowState& state) {
        return get_object_geometry(state.loaded_objects, state.object_errors, input_id);
    });
}

// The section as JSON text, written once into a buffer of the answer's length
// (worked out beforehand), so a section holding large file texts never sits in
// two buffers while the text grows. Parsed columns are counted at the longest
// text of a number, the rest of each input and the outputs exactly.
CommandResult workspace_answer(const std::expected<workspace::DataIOWorkspace, std::string>& section) {
    // A section that could not be read becomes the command's error, before the pointer-like uses
    // of `section` below, which need a value.
    if (!section) return std::unexpected(section.error());
    // Each number is counted at this length plus one for its comma, and each column adds two for
    // its brackets. A column of three values counts 2 + 3 * 25 = 77 bytes, although 1.5, 2 and
    // null take only 12 as "[1.5,2,null]". Counting this way avoids formatting every number twice.
    constexpr std::size_t longest_number = 24;  // "-2.2250738585072014e-308"
    // The outputs are written once only to learn their length, and that text is dropped. This
    // suits them because they hold definitions, not file contents or columns.
    std::size_t bytes = record::write_json(section->outputs).size() + 32;
    for (const InputConfig& input : section->inputs) {
        // The section is const, so the two large members are cleared on a copy. They must be
        // cleared before the write_json call below: otherwise measuring would write out the very
        // texts and columns whose second buffer this function is there to avoid.
        InputConfig small = input;
        small.raw_file_content.reset();
        small.parsed_columns.reset();
        bytes += record::write_json(small).size() + 64;
        // The length as a JSON string is needed, not the size of the raw text: quotes, backslashes
        // and line ends grow when escaped. A text of the four characters a, quote, b and line feed
        // takes six characters when escaped, plus the two enclosing quotes.
        if (input.raw_file_content) bytes += record::json_string_length(input.raw_file_content->get());
        if (input.parsed_columns)
            for (const auto& column : input.parsed_columns->get())
                bytes += 2 + column.size() * (longest_number + 1);
    }
    // The reservation comes before the first write, since it is of use only while the buffer is
    // empty. The count sets capacity and not content: what is answered is exactly what write_value
    // produces from the full section, including the members cleared in the measuring copies.
    record::JsonWriter writer;
    writer.reserve(bytes);
    record::write_value(writer, *section);
    return writer.take();
}

// Sets the file path; a 3D object input is then loaded from the new file. The
// load's failure is not the command's: it stays stored as the input's load
// error, which the geometry commands answer.
std::expected<void, std::string> update_input_file(DataIOManager& manager, std::string_view window,
                                                   const std::string& input_id, std::string path) {
    // The path is stored first because load_object receives only the input's id, so the reload has
    // to find the path in the window's state. If storing fails, its error is answered and no load
    // is tried.
    if (auto stored = manager.update_input_file(window, input_id, std::move(path)); !stored) return stored;
    // The input is read back to learn its type, which the caller does not pass. By now the path is
    // stored, so an error from this point on fails the command but leaves the new path in place.
    auto input = manager.get_input(window, input_id);
    if (!input) return std::unexpected(std::move(input.error()));
    // For other input types the command ends with the path stored; no file is read here for them.
    if (input->input_type == InputType::Object3d) {
        // `!loaded` tests the outer expected only. A result that holds an error text in its
        // optional still counts as success here, which is how a failed load stays out of the
        // command's answer.
        auto loaded = load_object(manager, window, input_id);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
    }
    return {};
}

// The commands, one row each; arguments are read in the order listed.
// constexpr: the compiler lays the rows out; no code builds them before main.
constexpr command::Command data_commands[] = {
    // --- Data inputs.
    {"dataio_add_input",
     [](CommandContext& c, Json a) -> CommandResult {
         // The pattern of the rows: the outer lambda captures nothing, so a handler knows only its
         // context and arguments, and the inner one gets the manager followed by the decoded
         // values. The window is not an argument here; it comes from the context's window_label.
         return with_manager<InputType>(c, a, {"inputType"}, [&](DataIOManager& m, InputType type) {
             return answer_json(m.add_input(c.window_label, type));
         });
     }},
    {"dataio_get_inputs",
     [](CommandContext& c, Json a) -> CommandResult {
         // Empty type and key lists mean that no argument is decoded, and only the manager lookup
         // comes before the call.
         return with_manager<>(c, a, {},
                               [&](DataIOManager& m) { return answer_json(m.get_inputs(c.window_label)); });
     }},
    {"dataio_get_inputs_for_window",
     [](CommandContext& c, Json a) -> CommandResult {
         // The window is named by the caller instead of taken from the context, so one window can
         // read the inputs of another.
         return with_manager<std::string>(c, a, {"windowLabel"}, [&](DataIOManager& m, std::string window) {
             return answer_json(m.get_inputs(window));
         });
     }},
    {"dataio_get_input",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"inputId"}, [&](DataIOManager& m, std::string id) {
             return answer_json(m.get_input(c.window_label, id));
         });
     }},
    {"dataio_update_input_name",
     [](CommandContext& c, Json a) -> CommandResult {
         // Both arguments are strings, so swapping the two keys or the two lambda parameters would
         // still compile and would use the name as the id. The key order and the parameter order
         // have to be changed together.
         return with_manager<std::string, std::string>(
             c, a, {"inputId", "name"}, [&](DataIOManager& m, std::string id, std::string name) {
                 return answer_null(m.update_input_name(c.window_label, id, std::move(name)));
             });
     }},
    {"dataio_update_input_file",
     [](CommandContext& c, Json a) -> CommandResult {
         // Calls the helper above and not the manager's method of the same name; going straight to
         // the manager would skip the load that a 3D object input needs after its path changes.
         return with_manager<std::string, std::string>(
             c, a, {"inputId", "filePath"}, [&](DataIOManager& m, std::string id, std::string path) {
                 return answer_null(update_input_file(m, c.window_label, id, std::move(path)));
             });
     }},
    {"dataio_update_input_file_content",
     [](CommandContext& c, Json a) -> CommandResult {
         // The content is decoded as SharedText and moved on, so this row asks for no further copy
         // of a text that may be a whole file.
         return with_manager<std::string, workspace::SharedText>(
             c, a, {"inputId", "content"},
             [&](DataIOManager& m, std::string id, workspace::SharedText content) {
                 return answer_null(m.update_input_file_content(c.window_label, id, std::move(content)));
             });
     }},
    {"dataio_update_input_file_exists",
     [](CommandContext& c, Json a) -> CommandResult {
         // The flag is what the caller reports; this row does not look at the disk.
         return with_manager<std::string, bool>(
             c, a, {"inputId", "fileExists"}, [&](DataIOManager& m, std::string id, bool exists) {
                 return answer_null(m.update_input_file_exists(c.window_label, id, exists));
             });
     }},
    {"dataio_update_format_setting",
     [](CommandContext& c, Json a) -> CommandResult {
         // The value stays undecoded JSON because its type depends on which setting is named. The
         // manager gets both and has to match them, so a wrong type for a setting is not caught
         // while the arguments are decoded.
         return with_manager<std::string, std::string, Json>(
             c, a, {"inputId", "setting", "value"},
             [&](DataIOManager& m, std::string id, std::string setting, Json value) {
                 return answer_null(m.update_format_setting(c.window_label, id, setting, value));
             });
     }},
    {"dataio_update_time_setting",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, std::string, Json>(
             c, a, {"inputId", "setting", "value"},
             [&](DataIOManager& m, std::string id, std::string setting, Json value) {
                 return answer_null(m.update_time_setting(c.window_label, id, setting, value));
             });
     }},
    {"dataio_update_column_title",
     [](CommandContext& c, Json a) -> CommandResult {
         // The index is decoded as an unsigned 64-bit number, so a negative one cannot reach the
         // manager as such. Nothing here compares it with the number of columns.
         return with_manager<std::string, std::uint64_t, std::string>(
             c, a, {"inputId", "columnIndex", "title"},
             [&](DataIOManager& m, std::string id, std::uint64_t index, std::string title) {
                 return answer_null(m.update_column_title(c.window_label, id, index, std::move(title)));
             });
     }},
    {"dataio_update_column_unit",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, std::uint64_t, std::string>(
             c, a, {"inputId", "columnIndex", "unit"},
             [&](DataIOManager& m, std::string id, std::uint64_t index, std::string unit) {
                 return answer_null(m.update_column_unit(c.window_label, id, index, std::move(unit)));
             });
     }},
    {"dataio_update_column_metadata",
     [](CommandContext& c, Json a) -> CommandResult {
         // Hands over both lists in one manager call, where the two rows before it change one
         // title or one unit at a time.
         return with_manager<std::string, std::vector<std::string>, std::vector<std::string>>(
             c, a, {"inputId", "titles", "units"},
             [&](DataIOManager& m, std::string id, std::vector<std::string> titles,
                 std::vector<std::string> units) {
                 return answer_null(
                     m.update_column_metadata(c.window_label, id, std::move(titles), std::move(units)));
             });
     }},
    {"dataio_clear_input_column_titles",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"inputId"}, [&](DataIOManager& m, std::string id) {
             return answer_null(m.clear_input_column_titles(c.window_label, id));
         });
     }},
    {"dataio_clear_input_column_units",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"inputId"}, [&](DataIOManager& m, std::string id) {
             return answer_null(m.clear_input_column_units(c.window_label, id));
         });
     }},
    {"dataio_update_input_parsed_columns",
     [](CommandContext& c, Json a) -> CommandResult {
         // Columns, titles and units go to the manager in a single call, so it can take them as
         // one set. The columns arrive in a wrapper type made for decoding, of which only the
         // inner `columns` member is passed on.
         return with_manager<std::string, workspace::ParsedColumnsArgument, std::vector<std::string>,
                             std::vector<std::string>>(
             c, a, {"inputId", "parsedColumns", "columnTitles", "columnUnits"},
             [&](DataIOManager& m, std::string id, workspace::ParsedColumnsArgument columns,
                 std::vector<std::string> titles, std::vector<std::string> units) {
                 return answer_null(m.update_input_parsed_columns(c.window_label, id, std::move(columns.columns),
                                                                  std::move(titles), std::move(units)));
             });
     }},
    {"dataio_delete_input",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"inputId"}, [&](DataIOManager& m, std::string id) {
             return answer_null(m.delete_input(c.window_label, id));
         });
     }},

    // --- 3D object inputs.
    {"dataio_update_object_settings",
     [](CommandContext& c, Json a) -> CommandResult {
         // Takes the settings as one whole object, unlike the format and time settings, which are
         // changed one name at a time.
         return with_manager<std::string, workspace::ObjectInputSettings>(
             c, a, {"inputId", "settings"},
             [&](DataIOManager& m, std::string id, workspace::ObjectInputSettings settings) {
                 return answer_null(m.update_object_settings(c.window_label, id, std::move(settings)));
             });
     }},
    {"dataio_load_object_inputs",
     [](CommandContext& c, Json a) -> CommandResult {
         // Objects that fail to load do not fail the command: their ids and error texts are the
         // answer, and an empty list tells the caller that no load failed.
         return with_manager<>(c, a, {}, [&](DataIOManager& m) {
             return answer_json(load_object_inputs_of(m, c.window_label));
         });
     }},
    {"dataio_get_object_geometry",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"inputId"}, [&](DataIOManager& m, std::string id) {
             return answer_json(object_geometry(m, c.window_label, id));
         });
     }},
    {"dataio_get_object_geometry_for_window",
     [](CommandContext& c, Json a) -> CommandResult {
         // The same read as the row before, for a window the caller names.
         return with_manager<std::string, std::string>(
             c, a, {"windowLabel", "inputId"}, [&](DataIOManager& m, std::string window, std::string id) {
                 return answer_json(object_geometry(m, window, id));
             });
     }},

    // --- Output definitions.
    {"dataio_add_output",
     [](CommandContext& c, Json a) -> CommandResult {
         // Takes no type, unlike dataio_add_input; the type of an output is changed afterwards
         // with dataio_update_output_type.
         return with_manager<>(c, a, {},
                               [&](DataIOManager& m) { return answer_json(m.add_output(c.window_label)); });
     }},
    {"dataio_get_outputs",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {},
                               [&](DataIOManager& m) { return answer_json(m.get_outputs(c.window_label)); });
     }},
    {"dataio_get_output",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"outputId"}, [&](DataIOManager& m, std::string id) {
             return answer_json(m.get_output(c.window_label, id));
         });
     }},
    {"dataio_update_output_name",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, std::string>(
             c, a, {"outputId", "name"}, [&](DataIOManager& m, std::string id, std::string name) {
                 return answer_null(m.update_output_name(c.window_label, id, std::move(name)));
             });
     }},
    {"dataio_update_output_type",
     [](CommandContext& c, Json a) -> CommandResult {
         // The type travels as plain text to the manager, whereas dataio_add_input decodes its
         // type to an enum before the manager is looked up.
         return with_manager<std::string, std::string>(
             c, a, {"outputId", "outputType"}, [&](DataIOManager& m, std::string id, std::string type) {
                 return answer_null(m.update_output_type(c.window_label, id, type));
             });
     }},
    {"dataio_update_output_file_path",
     [](CommandContext& c, Json a) -> CommandResult {
         // Only the path is passed on; no load follows as it does for a 3D object input.
         return with_manager<std::string, std::string>(
             c, a, {"outputId", "filePath"}, [&](DataIOManager& m, std::string id, std::string path) {
                 return answer_null(m.update_output_file_path(c.window_label, id, std::move(path)));
             });
     }},
    {"dataio_update_output_interval",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, double>(
             c, a, {"outputId", "interval"}, [&](DataIOManager& m, std::string id, double interval) {
                 return answer_null(m.update_output_interval(c.window_label, id, interval));
             });
     }},
    {"dataio_toggle_output_column",
     [](CommandContext& c, Json a) -> CommandResult {
         // Despite the name, the caller gives the wanted state instead of asking for a flip, so
         // sending the same call twice asks for the same selection.
         return with_manager<std::string, std::string, bool>(
             c, a, {"outputId", "columnName", "selected"},
             [&](DataIOManager& m, std::string id, std::string column, bool selected) {
                 return answer_null(m.toggle_output_column(c.window_label, id, std::move(column), selected));
             });
     }},
    {"dataio_set_output_enabled",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, bool>(
             c, a, {"outputId", "enabled"}, [&](DataIOManager& m, std::string id, bool enabled) {
                 return answer_null(m.set_output_enabled(c.window_label, id, enabled));
             });
     }},
    {"dataio_update_output_format_setting",
     [](CommandContext& c, Json a) -> CommandResult {
         // The value is kept as JSON, as for the input format settings, because one row serves
         // settings of different types.
         return with_manager<std::string, std::string, Json>(
             c, a, {"outputId", "setting", "value"},
             [&](DataIOManager& m, std::string id, std::string setting, Json value) {
                 return answer_null(m.update_output_format_setting(c.window_label, id, setting, value));
             });
     }},
    {"dataio_update_output_moving_window_setting",
     [](CommandContext& c, Json a) -> CommandResult {
         // In this row and the similar ones below, the value is decoded as a bool. Since arguments
         // are decoded before the manager is looked up, a value that does not decode ends the
         // command with the output untouched. The setting's name is passed on as text for the
         // manager to match.
         return with_manager<std::string, std::string, bool>(
             c, a, {"outputId", "setting", "value"},
             [&](DataIOManager& m, std::string id, std::string setting, bool value) {
                 return answer_null(
                     m.update_output_moving_window_setting(c.window_label, id, setting, value));
             });
     }},
    {"dataio_update_output_static_calibration_setting",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, std::string, bool>(
             c, a, {"outputId", "setting", "value"},
             [&](DataIOManager& m, std::string id, std::string setting, bool value) {
                 return answer_null(
                     m.update_output_static_calibration_setting(c.window_label, id, setting, value));
             });
     }},
    {"dataio_update_output_state_model_component",
     [](CommandContext& c, Json a) -> CommandResult {
         // Names a component where its neighbours name a setting, and moves that text on to the
         // manager; `selected` is the wanted state, not a flip.
         return with_manager<std::string, std::string, bool>(
             c, a, {"outputId", "componentName", "selected"},
             [&](DataIOManager& m, std::string id, std::string component, bool selected) {
                 return answer_null(m.update_output_state_model_component(c.window_label, id,
                                                                          std::move(component), selected));
             });
     }},
    {"dataio_update_output_local_analysis_setting",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, std::string, bool>(
             c, a, {"outputId", "setting", "value"},
             [&](DataIOManager& m, std::string id, std::string setting, bool value) {
                 return answer_null(
                     m.update_output_local_analysis_setting(c.window_label, id, setting, value));
             });
     }},
    {"dataio_update_output_morris_screening_setting",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, std::string, bool>(
             c, a, {"outputId", "setting", "value"},
             [&](DataIOManager& m, std::string id, std::string setting, bool value) {
                 return answer_null(
                     m.update_output_morris_screening_setting(c.window_label, id, setting, value));
             });
     }},
    {"dataio_update_output_extended_fast_setting",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, std::string, bool>(
             c, a, {"outputId", "setting", "value"},
             [&](DataIOManager& m, std::string id, std::string setting, bool value) {
                 return answer_null(
                     m.update_output_extended_fast_setting(c.window_label, id, setting, value));
             });
     }},
    {"dataio_delete_output",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"outputId"}, [&](DataIOManager& m, std::string id) {
             return answer_null(m.delete_output(c.window_label, id));
         });
     }},

    // --- The data workspace section.
    {"dataio_get_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         // Goes through workspace_answer instead of answer_json, because a section can carry whole
         // file texts and parsed columns.
         return with_manager<>(
             c, a, {}, [&](DataIOManager& m) { return workspace_answer(m.get_workspace(c.window_label)); });
     }},
    {"dataio_load_workspace",
     [](CommandContext& c, Json a) -> CommandResult {
         // The whole section is decoded before the manager is looked up, so one that does not
         // decode never reaches load_workspace and the window keeps what it had.
         return with_manager<workspace::DataIOWorkspace>(
             c, a, {"workspace"}, [&](DataIOManager& m, workspace::DataIOWorkspace section) {
                 return answer_null(m.load_workspace(c.window_label, std::move(section)));
             });
     }},
    {"dataio_reset",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {},
                               [&](DataIOManager& m) { return answer_null(m.reset(c.window_label)); });
     }},
};

}  // namespace

// Collects the rows of this module and adds them to the application's table one by one. This
// file's rows go in first, then the file rows, then the text rows; that order decides which
// handler stays if two rows ever share a name, because the row added first is kept.
void register_commands(command::CommandTable& table) {
    // The constant table cannot grow, so its rows are copied into a vector that the other modules'
    // rows can be appended to.
    std::vector<command::Command> rows(std::begin(data_commands), std::end(data_commands));
    // The braces build a list that lives until the loop ends, so the rows answered by both calls
    // can be read throughout. Both functions must return the same type for the list to compile.
    for (const auto& more : {file_command_rows(), text_command_rows()})
        rows.insert(rows.end(), more.begin(), more.end());
    for (const command::Command& row : rows) {
        // The rows above have distinct names. A clash with another module's row
        // would keep the row added first; the application table's test looks
        // each data command up and finds this module's handler.
        (void)table.add(row);
    }
}

}  // namespace arborix::data_io
