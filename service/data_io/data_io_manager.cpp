/*
 * Keeps a separate data input and output state for each window and offers the whole-window, list
 * and single-item operations on it, along with helpers for ids, paths and column texts. An
 * operation first gets the window's slot under the map's lock, then works on the state under that
 * window's own lock. Changes go through update_window, which stores its copy only when the
 * callback answers a value, so a callback may return an error halfway without undoing anything.
 * Reads go through read_window and answer copies. Loading a workspace rebuilds the id counters
 * from the loaded ids, and the add operations continue from there.
 */
#include "service/data_io/data_io_manager.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"
#include "service/data_io/data_io_limits.hpp"
#include "service/data_io/window_items.hpp"
#include "service/record/record.hpp"

namespace arborix::data_io {

using workspace::DataIOWorkspace;
using workspace::InputConfig;
using workspace::InputType;
using workspace::OutputConfig;

// Answers 12 for "output-12" with the prefix "output-". The prefix test must come first: it
// guarantees that the substr position lies within the id, where a shorter id would make substr
// throw.
std::optional<std::uint64_t> id_number(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix)) return std::nullopt;
    // parse_u64 takes exactly one optional "+" and one or more digits, in range.
    return utils::parse_u64(id.substr(prefix.size()));
}

// Both default parts come from the member defaults of their structs. from_workspace and add_output
// share this one, so a repaired output and a new one start with the same settings.
workspace::OutputSimulationConfig default_simulation_part() { return {}; }

workspace::OutputCalibrationConfig default_calibration_part() { return {}; }

// Takes the workspace by value so that its lists can be repaired in place and then moved into the
// state without copying. The loaded object maps stay empty, since a workspace carries no geometry.
DataIOWindowState DataIOWindowState::from_workspace(DataIOWorkspace workspace) {
    DataIOWindowState state;
    // Makes the optional parts agree with the type, so later code can rely on the pairing. A part
    // that is already present and fits is kept with its settings; one that belongs to another type
    // is dropped. An "Uncertainty" or unknown type matches no branch and passes through unchanged.
    for (OutputConfig& output : workspace.outputs) {
        if (output.type == calibration_output_type) {
            output.simulation_config.reset();
            if (!output.calibration_config) output.calibration_config = default_calibration_part();
        } else if (output.type == sensitivity_output_type) {
            output.simulation_config.reset();
            output.calibration_config.reset();
        } else if (output.type == simulation_output_type) {
            if (!output.simulation_config) output.simulation_config = default_simulation_part();
            output.calibration_config.reset();
        }
    }
    // Taking the maximum makes the next add land past every loaded number: ids "input-2",
    // "input-7" and "data" give 7, so the next input is "input-8". Ids without a number do not
    // count. This must run before the lists are moved out below.
    for (const InputConfig& input : workspace.inputs)
        if (auto n = id_number(input.id, input_id_prefix))
            state.last_input_number = std::max(state.last_input_number, *n);
    for (const OutputConfig& output : workspace.outputs)
        if (auto n = id_number(output.id, output_id_prefix))
            state.last_output_number = std::max(state.last_output_number, *n);
    state.inputs = std::move(workspace.inputs);
    state.outputs = std::move(workspace.outputs);
    return state;
}

// Strips a drive or share prefix by hand, then scans for the last usable component. It works on
// the text alone and never asks the file system, so both styles of path give the same answer on
// every platform.
std::optional<std::string> path_file_name(std::string_view path) {
    const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    std::string_view rest = path;
    // A drive prefix ("C:") or a network share prefix ("\\server\share") is no name.
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        rest.remove_prefix(2);
    } else if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') {
        rest.remove_prefix(2);
        // Skips the server and then the share, each with the separator after it:
        // "\\server\share\dir\a.csv" leaves "dir\a.csv", while "\\server\share" leaves nothing and
        // so gives no name.
        for (int part = 0; part < 2; ++part) {
            const auto end = std::find_if(rest.begin(), rest.end(), is_separator);
            rest.remove_prefix(static_cast<std::size_t>(end - rest.begin()));
            if (!rest.empty()) rest.remove_prefix(1);
        }
    }
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // The index runs one past the end so that the final component, which has no separator after
    // it, is closed as well. For "data/a.csv/" the last step sees an empty component, and "a.csv"
    // stays the answer.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !is_separator(rest[i])) continue;
        const std::string_view component = rest.substr(start, i - start);
        if (!component.empty() && component != ".") last = component;
        start = i + 1;
    }
    // A path ending in ".." names a directory that the text alone does not tell, so it has no name
    // here. A ".." earlier in the path does no harm, as a later component replaces it.
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

namespace {

bool is_blank(std::string_view text) { return utils::trim(text).empty(); }

// A blank text means that the user set nothing at this position, so the parsed text stays. Other
// texts are copied as they are, without trimming.
void copy_unless_blank(std::string& target, const std::string& override_text) {
    if (!is_blank(override_text)) target = override_text;
}

}  // namespace

// The user's texts are laid over the parsed ones by position. Since a parse
// may add or drop a leading time column, the lists can differ by one:
// - with a leading parsed time column and one override fewer than base
//   entries, override i goes to base entry i + 1;
// - without it and with one override more, override i + 1 goes to entry i;
// - lists of equal length go position by position;
// - otherwise the last k = min(n, m) overrides go, in order, to the end of the
//   base when it leads with time, and to its start when it does not.
void merge_column_texts(std::vector<std::string>& base, const std::vector<std::string>& overrides,
                        bool leading_time) {
    const std::size_t n = base.size();
    const std::size_t m = overrides.size();
    if (n == 0 || m == 0) return;
    // The user's texts were made without the time column that the base now has. Base {"Time", "A",
    // "B"} with overrides {"", "X"} becomes {"Time", "A", "X"}.
    if (leading_time && n == m + 1) {
        for (std::size_t i = 1; i <= m; ++i) copy_unless_blank(base[i], overrides[i - 1]);
        return;
    }
    // The opposite case: the first override belongs to a time column that is no longer there and
    // is left out. Base {"A", "B"} with overrides {"Time", "", "Y"} becomes {"A", "Y"}.
    if (!leading_time && m == n + 1) {
        for (std::size_t i = 1; i <= n; ++i) copy_unless_blank(base[i - 1], overrides[i]);
        return;
    }
    if (m == n) {
        for (std::size_t i = 0; i < n; ++i) copy_unless_blank(base[i], overrides[i]);
        return;
    }
    const std::size_t k = std::min(n, m);
    // With 5 base entries led by time and 2 overrides, start is 3 and the overrides go to entries
    // 3 and 4. With 2 base entries, no time column and 5 overrides, start is 0 and overrides 3 and
    // 4 go to entries 0 and 1.
    const std::size_t start = leading_time ? n - k : 0;
    for (std::size_t t = 0; t < k; ++t) copy_unless_blank(base[start + t], overrides[m - k + t]);
}

// The error_code overload reports trouble without throwing, so a missing file, a broken link or an
// unreadable directory on the way all answer false. A directory answers true, because the kind of
// entry is not checked.
bool input_file_exists(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status);
}

const record::Record<SelectedInputFile>& json_format(std::type_identity<SelectedInputFile>) {
    using record::field;
    using S = SelectedInputFile;
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. The unnamed parameter only selects the overload for this type.
    static const record::Record<S> record{"SelectedInputFile",
                                          {
                                              field("file_name", &S::file_name),
                                              field("file_path", &S::file_path),
                                              field("content", &S::content),
                                          }};
    return record;
}

// ---------------------------------------------------------------------------
// The manager.

std::optional<std::string> reload_object_input(DataIOWindowState& state, std::string_view input_id) {
    return load_object_input(state.inputs, state.loaded_objects, state.object_errors, input_id).error;
}

DataIOManager::DataIOManager(ObjectReload object_reload)
    : windows_(std::make_shared<locks::Guarded<WindowMap>>()), object_reload_(std::move(object_reload)) {}

// Answers a shared pointer, so the map's lock is released before the window's lock is taken. A
// slow operation then blocks neither the map nor other windows, and the state outlives its map
// entry while an operation still holds it.
std::expected<DataIOManager::WindowSlot, std::string> DataIOManager::window_slot(std::string_view window) {
    return windows_->with([&](WindowMap& windows) {
        auto found = windows.find(window);
        if (found == windows.end())
            found =
                windows.emplace(std::string(window), std::make_shared<locks::Guarded<DataIOWindowState>>())
                    .first;
        return found->second;
    });
}

std::expected<DataIOManager::WindowSlot, std::string> DataIOManager::find_window(
    std::string_view window) const {
    // A shared pointer does not pass constness on to what it points to, so the reference is made
    // const here to get read access only. An unknown window is a null slot, not an error, and
    // read_window then reads an empty state.
    const locks::Guarded<WindowMap>& windows = *windows_;
    return windows.with([&](const WindowMap& map) -> WindowSlot {
        auto found = map.find(window);
        return found == map.end() ? nullptr : found->second;
    });
}

std::expected<DataIOWindowState, std::string> DataIOManager::get_window_state(std::string_view window) const {
    return read_window(window, [](const DataIOWindowState& state) { return state; });
}

// Replaces everything, including loaded objects and id counters, and creates the window's entry if
// there is none.
std::expected<void, std::string> DataIOManager::set_window_state(std::string_view window,
                                                                 DataIOWindowState state) {
    return update_window(window, [&](DataIOWindowState& copy) -> std::expected<void, std::string> {
        copy = std::move(state);
        return {};
    });
}

std::expected<void, std::string> DataIOManager::remove_window(std::string_view window) {
    // The reads are stopped before the entry goes, and outside the map's lock. Removing an unknown
    // window succeeds and changes nothing.
    file_reads_->stop(window);
    return windows_->with([&](WindowMap& windows) {
        if (auto found = windows.find(window); found != windows.end()) windows.erase(found);
    });
}

std::expected<void, std::string> DataIOManager::load_workspace(std::string_view window,
                                                               DataIOWorkspace workspace) {
    return set_window_state(window, DataIOWindowState::from_workspace(std::move(workspace)));
}

// Leaves out the loaded objects, their errors and the id counters; from_workspace derives the
// counters again on loading.
std::expected<DataIOWorkspace, std::string> DataIOManager::get_workspace(std::string_view window) const {
    return read_window(window, [](const DataIOWindowState& state) {
        return DataIOWorkspace{state.inputs, state.outputs};
    });
}

// The window keeps an entry, but its counters return to 0, so the next input is "input-1" again.
std::expected<void, std::string> DataIOManager::reset(std::string_view window) {
    return set_window_state(window, DataIOWindowState{});
}

std::expected<InputConfig, std::string> DataIOManager::add_input(std::string_view window, InputType type) {
    return update_window(window, [&](DataIOWindowState& state) -> std::expected<InputConfig, std::string> {
        // Past the largest number the next id would wrap to "input-0" and then
        // repeat loaded ids, and lookups would find only the first of each.
        if (state.last_input_number == std::numeric_limits<std::uint64_t>::max())
            return std::unexpected(std::string(input_number_limit_text));
        // Text and 3D inputs share one counter: a text input followed by a 3D one gives "Input 1"
        // and "3D Object 2". Deleting an input does not lower it, so its id is not handed out
        // again while this state lasts.
        const std::uint64_t n = ++state.last_input_number;
        InputConfig input;
        input.id = fmt::format("{}{}", input_id_prefix, n);
        input.name = fmt::format(
            "{}{}", type == InputType::Object3d ? object_input_name_prefix : text_input_name_prefix, n);
        input.input_type = type;
        if (type == InputType::Object3d) input.object_settings = workspace::ObjectInputSettings{};
        state.inputs.push_back(input);
        return input;
    });
}

std::expected<std::vector<InputConfig>, std::string> DataIOManager::get_inputs(
    std::string_view window) const {
    return read_window(window, [](const DataIOWindowState& state) { return state.inputs; });
}

std::expected<InputConfig, std::string> DataIOManager::get_input(std::string_view window,
                                                                 std::string_view input_id) const {
    return read_window(window,
                       [&](const DataIOWindowState& state) -> std::expected<InputConfig, std::string> {
                           if (const InputConfig* input = find_input(state, input_id)) return *input;
                           return std::unexpected(input_not_found(input_id));
                       });
}

std::expected<void, std::string> DataIOManager::delete_input(std::string_view window,
                                                             std::string_view input_id) {
    return update_window(window, [&](DataIOWindowState& state) -> std::expected<void, std::string> {
        auto found = std::find_if(state.inputs.begin(), state.inputs.end(),
                                  [&](const InputConfig& input) { return input.id == input_id; });
        if (found == state.inputs.end()) return std::unexpected(input_not_found(input_id));
        state.inputs.erase(found);
        // Geometry and error texts are keyed by input id, so they must go with the input;
        // otherwise they would remain for an id that is no longer in the list.
        if (auto loaded = state.loaded_objects.find(std::string(input_id));
            loaded != state.loaded_objects.end())
            state.loaded_objects.erase(loaded);
        if (auto error = state.object_errors.find(std::string(input_id)); error != state.object_errors.end())
            state.object_errors.erase(error);
        return {};
    });
}

std::expected<OutputConfig, std::string> DataIOManager::add_output(std::string_view window) {
    return update_window(window, [&](DataIOWindowState& state) -> std::expected<OutputConfig, std::string> {
        if (state.last_output_number == std::numeric_limits<std::uint64_t>::max())
            return std::unexpected(std::string(output_number_limit_text));
        // Outputs count separately from inputs, so "output-1" and "input-1" can exist side by
        // side.
        const std::uint64_t n = ++state.last_output_number;
        OutputConfig output;
        output.id = fmt::format("{}{}", output_id_prefix, n);
        output.name = fmt::format("{}{}", output_name_prefix, n);
        output.type = std::string(simulation_output_type);
        // A "Simulation" output must have its simulation part, the same pairing that
        // from_workspace sets up for loaded outputs.
        output.simulation_config = default_simulation_part();
        output.enabled = true;
        state.outputs.push_back(output);
        return output;
    });
}

std::expected<std::vector<OutputConfig>, std::string> DataIOManager::get_outputs(
    std::string_view window) const {
    return read_window(window, [](const DataIOWindowState& state) { return state.outputs; });
}

std::expected<OutputConfig, std::string> DataIOManager::get_output(std::string_view window,
                                                                   std::string_view output_id) const {
    return read_window(window,
                       [&](const DataIOWindowState& state) -> std::expected<OutputConfig, std::string> {
                           if (const OutputConfig* output = find_output(state, output_id)) return *output;
                           return std::unexpected(output_not_found(output_id));
                       });
}

std::expected<void, std::string> DataIOManager::delete_output(std::string_view window,
                                                              std::string_view output_id) {
    return update_window(window, [&](DataIOWindowState& state) -> std::expected<void, std::string> {
        auto found = std::find_if(state.outputs.begin(), state.outputs.end(),
                                  [&](const OutputConfig& output) { return output.id == output_id; });
        if (found == state.outputs.end()) return std::unexpected(output_not_found(output_id));
        // Unlike an input, an output has no entries elsewhere in the window's state, so erasing it
        // from the list is enough.
        state.outputs.erase(found);
        return {};
    });
}

}  // namespace arborix::data_io
