// The Data I/O manager: every document window's data inputs, output
// definitions and loaded 3D object geometry, keyed by window label.
//
// Ownership: DataIOManager is a shared handle; copies refer to the same map of
// windows. Each window's DataIOWindowState sits behind its own Guarded lock, so
// a slow operation on one window (an OBJ reload) never holds up another.
// Threads: every operation may be called from any thread at any time. A
// changing operation holds its window's lock across the whole read, change and
// write, so two overlapping operations on one window both take effect, one
// after the other; none is lost. Cost: a changing operation copies the
// window's state (file texts, parsed columns and meshes are shared, not
// copied: see utils::CopyOnWrite) and stores the copy only on success; reads
// answer copies of the same kind. Failure: error texts as values:
// "poisoned lock: another task failed inside" once a task has thrown while
// holding the window's lock (or the map's), "Input not found: {}", "Output not
// found: {}" and the texts of the single operations. A failing operation
// stores nothing, except where an operation says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/model_scene/scene.hpp"
#include "core/utils/copy_on_write.hpp"
#include "service/data_io/file_reads.hpp"
#include "service/data_io/object_input.hpp"
#include "service/locks/guarded.hpp"
#include "service/record/record_fwd.hpp"
#include "service/workspace/data_io_section.hpp"

namespace arborix::data_io {

// The Data I/O state of one window.
struct DataIOWindowState {
    std::vector<workspace::InputConfig> inputs;
    std::vector<workspace::OutputConfig> outputs;
    // Input id -> geometry of each 3D object input whose last load succeeded,
    // and input id -> error text of each whose last load failed.
    LoadedObjects loaded_objects;
    ObjectErrors object_errors;
    // The last number handed out in an id "input-N" / "output-N" (after a
    // workspace load: the highest such number among the loaded ids).
    std::uint64_t last_input_number = 0;
    std::uint64_t last_output_number = 0;

    // The state of a loaded workspace section: outputs normalised by type
    // ("Calibration": no simulation part, a calibration part; "Sensitivity":
    // neither; "Simulation": a simulation part, no calibration part; other
    // types as read), numbers from the ids, no loaded objects. Cannot fail.
    static DataIOWindowState from_workspace(workspace::DataIOWorkspace workspace);

    bool operator==(const DataIOWindowState&) const = default;
};

// The number of an id "{prefix}N": N a decimal number of the unsigned 64-bit
// range, with one optional leading "+" and leading zeros allowed; none for
// anything else ("input-", "input-+", "input--4", "input-4a", "Input-9").
std::optional<std::uint64_t> id_number(std::string_view id, std::string_view prefix);

// A default part of an output, made when the output needs one it lacks.
workspace::OutputSimulationConfig default_simulation_part();
workspace::OutputCalibrationConfig default_calibration_part();

// The last component of a path, both "/" and "\" separating components:
// trailing separators and "." components are skipped; none for an empty path,
// a root or drive prefix alone ("C:\", "\\server\share") or a path ending in "..".
std::optional<std::string> path_file_name(std::string_view path);

// Lays the user's own column texts `overrides` over the parsed ones `base`,
// position by position (see data_io_manager.cpp for the alignment rules);
// `leading_time` tells that `base` starts with a parsed time column. Blank
// overrides are skipped; `base` keeps its length.
void merge_column_texts(std::vector<std::string>& base, const std::vector<std::string>& overrides,
                        bool leading_time);

// Whether the file system can report the metadata of `path` (following links).
bool input_file_exists(const std::string& path);

// The record answered for a file the user selected (snake_case keys).
struct SelectedInputFile {
    std::string file_name;
    std::string file_path;
    std::string content;
    bool operator==(const SelectedInputFile&) const = default;
};
const record::Record<SelectedInputFile>& json_format(std::type_identity<SelectedInputFile>);

// Loads the geometry of the 3D object input `input_id` into a window's state,
// which the caller holds locked for the whole load: replaces the input's
// entries in loaded_objects / object_errors with the new result and may clear
// unusable alignment points of the input. Answers the load's error text, or
// none on success. The manager's default is reload_object_input (the OBJ loader).
using ObjectReload =
    std::function<std::optional<std::string>(DataIOWindowState& state, std::string_view input_id)>;

// Reloads the 3D object input `input_id` from its file into the window state
// (data_io::load_object_input on its parts); the default ObjectReload.
std::optional<std::string> reload_object_input(DataIOWindowState& state, std::string_view input_id);

class DataIOManager {
  public:
    // A manager with no windows. `object_reload` runs after
    // update_object_settings has stored new settings (tests may pass another
    // one; an empty one only stores the settings).
    explicit DataIOManager(ObjectReload object_reload = reload_object_input);

    // --- Whole windows.
    std::expected<DataIOWindowState, std::string> get_window_state(std::string_view window) const;
    std::expected<void, std::string> set_window_state(std::string_view window, DataIOWindowState state);
    // Also stops the window's reads of data files (FileReads): nothing waits
    // for a window that has gone.
    std::expected<void, std::string> remove_window(std::string_view window);
    std::expected<void, std::string> load_workspace(std::string_view window,
                                                    workspace::DataIOWorkspace workspace);
    std::expected<workspace::DataIOWorkspace, std::string> get_workspace(std::string_view window) const;
    std::expected<void, std::string> reset(std::string_view window);

    // --- Lists.
    std::expected<workspace::InputConfig, std::string> add_input(std::string_view window,
                                                                 workspace::InputType type);
    std::expected<std::vector<workspace::InputConfig>, std::string> get_inputs(std::string_view window) const;
    std::expected<workspace::InputConfig, std::string> get_input(std::string_view window,
                                                                 std::string_view input_id) const;
    std::expected<void, std::string> delete_input(std::string_view window, std::string_view input_id);
    std::expected<workspace::OutputConfig, std::string> add_output(std::string_view window);
    std::expected<std::vector<workspace::OutputConfig>, std::string> get_outputs(
        std::string_view window) const;
    std::expected<workspace::OutputConfig, std::string> get_output(std::string_view window,
                                                                   std::string_view output_id) const;
    std::expected<void, std::string> delete_output(std::string_view window, std::string_view output_id);

    // --- One input (input_operations.cpp).
    std::expected<void, std::string> update_input_name(std::string_view window, std::string_view input_id,
                                                       std::string name);
    std::expected<void, std::string> update_input_file(std::string_view window, std::string_view input_id,
                                                       std::string path);
    std::expected<void, std::string> update_input_file_content(std::string_view window,
                                                               std::string_view input_id,
                                                               workspace::SharedText content);
    std::expected<void, std::string> update_input_file_exists(std::string_view window,
                                                              std::string_view input_id, bool exists);
    // One setting by its JSON key; the value's JSON type is checked.
    std::expected<void, std::string> update_format_setting(std::string_view window, std::string_view input_id,
                                                           std::string_view setting,
                                                           const record::Json& value);
    std::expected<void, std::string> update_time_setting(std::string_view window, std::string_view input_id,
                                                         std::string_view setting, const record::Json& value);
    // Grows the list with empty texts up to the index; an index beyond
    // column_index_margin past the input's columns is refused.
    std::expected<void, std::string> update_column_title(std::string_view window, std::string_view input_id,
                                                         std::uint64_t column_index, std::string title);
    std::expected<void, std::string> update_column_unit(std::string_view window, std::string_view input_id,
                                                        std::uint64_t column_index, std::string unit);
    std::expected<void, std::string> update_column_metadata(std::string_view window,
                                                            std::string_view input_id,
                                                            std::vector<std::string> titles,
                                                            std::vector<std::string> units);
    std::expected<void, std::string> clear_input_column_titles(std::string_view window,
                                                               std::string_view input_id);
    std::expected<void, std::string> clear_input_column_units(std::string_view window,
                                                              std::string_view input_id);
    // Stores a parse's columns, with its titles and units under the user's own.
    std::expected<void, std::string> update_input_parsed_columns(std::string_view window,
                                                                 std::string_view input_id,
                                                                 workspace::SharedColumns columns,
                                                                 std::vector<std::string> titles,
                                                                 std::vector<std::string> units);
    // Stores the settings, then reloads the object in the same transaction.
    // A failed reload is answered as its error text; the settings and the
    // reload's record of the failure stay stored.
    std::expected<void, std::string> update_object_settings(std::string_view window,
                                                            std::string_view input_id,
                                                            workspace::ObjectInputSettings settings);

    // --- 3D object inputs of a window (window_object_inputs.cpp).
    // Loads (again) the file of every 3D object input that has a file path, in
    // list order, each in a transaction of its own through the manager's
    // ObjectReload; answers (input id, error text) of every load that failed
    // (its failure is stored like any reload's). Fails only with the lock text.
    std::expected<std::vector<std::pair<std::string, std::string>>, std::string> load_object_inputs(
        std::string_view window);
    // Input id -> canonical mesh of every loaded 3D object input of the window.
    std::expected<model_scene::ObjectInputGeometries, std::string> object_geometries(
        std::string_view window) const;

    // --- One output (output_operations.cpp).
    std::expected<void, std::string> update_output_name(std::string_view window, std::string_view output_id,
                                                        std::string name);
    std::expected<void, std::string> update_output_file_path(std::string_view window,
                                                             std::string_view output_id, std::string path);
    std::expected<void, std::string> set_output_enabled(std::string_view window, std::string_view output_id,
                                                        bool enabled);
    std::expected<void, std::string> update_output_type(std::string_view window, std::string_view output_id,
                                                        std::string_view type);
    std::expected<void, std::string> update_output_format_setting(std::string_view window,
                                                                  std::string_view output_id,
                                                                  std::string_view setting,
                                                                  const record::Json& value);
    std::expected<void, std::string> update_output_interval(std::string_view window,
                                                            std::string_view output_id, double interval);
    std::expected<void, std::string> toggle_output_column(std::string_view window, std::string_view output_id,
                                                          std::string column, bool selected);
    std::expected<void, std::string> update_output_moving_window_setting(std::string_view window,
                                                                         std::string_view output_id,
                                                                         std::string_view setting,
                                                                         bool value);
    std::expected<void, std::string> update_output_static_calibration_setting(std::string_view window,
                                                                              std::string_view output_id,
                                                                              std::string_view setting,
                                                                              bool value);
    std::expected<void, std::string> update_output_state_model_component(std::string_view window,
                                                                         std::string_view output_id,
                                                                         std::string component,
                                                                         bool selected);
    std::expected<void, std::string> update_output_local_analysis_setting(std::string_view window,
                                                                          std::string_view output_id,
                                                                          std::string_view setting,
                                                                          bool value);
    std::expected<void, std::string> update_output_morris_screening_setting(std::string_view window,
                                                                            std::string_view output_id,
                                                                            std::string_view setting,
                                                                            bool value);
    std::expected<void, std::string> update_output_extended_fast_setting(std::string_view window,
                                                                         std::string_view output_id,
                                                                         std::string_view setting,
                                                                         bool value);

    // --- Transactions, for the operations above and for those built elsewhere
    // on the window state (the 3D object loads).
    //
    // Runs change(state) on a copy of the window's state (the empty state for a
    // window without an entry) while holding the window's lock, and stores the
    // copy as the window's entry when change answers a value; an error answer
    // stores nothing. change: (DataIOWindowState&) -> std::expected<R, std::string>.
    template <class F>
    auto update_window(std::string_view window, F&& change) -> std::invoke_result_t<F&, DataIOWindowState&> {
        using Answer = std::invoke_result_t<F&, DataIOWindowState&>;
        auto slot = window_slot(window);
        if (!slot) return Answer(std::unexpect, slot.error());
        return (*slot)->with([&](DataIOWindowState& state) -> Answer {
            DataIOWindowState copy = state;
            Answer answer = change(copy);
            if (answer) state = std::move(copy);
            return answer;
        });
    }

    // Runs read(state) on the window's state under its lock (on the empty state,
    // creating nothing, for a window without an entry). read: (const
    // DataIOWindowState&) -> R or std::expected<R, std::string>.
    template <class F>
    auto read_window(std::string_view window, F&& read) const ->
        typename locks::detail::Flattened<std::invoke_result_t<F&, const DataIOWindowState&>>::type {
        using Answer =
            typename locks::detail::Flattened<std::invoke_result_t<F&, const DataIOWindowState&>>::type;
        auto slot = find_window(window);
        if (!slot) return Answer(std::unexpect, slot.error());
        if (!*slot) {
            static const DataIOWindowState empty;
            if constexpr (std::is_void_v<std::invoke_result_t<F&, const DataIOWindowState&>>) {
                read(empty);
                return Answer();
            } else {
                return Answer(read(empty));
            }
        }
        const locks::Guarded<DataIOWindowState>& guarded = **slot;
        return guarded.with([&](const DataIOWindowState& state) { return read(state); });
    }

    // The window's reads of data files that may wait, shared by every copy.
    FileReads& file_reads() const { return *file_reads_; }

  private:
    using WindowSlot = std::shared_ptr<locks::Guarded<DataIOWindowState>>;
    using WindowMap = std::map<std::string, WindowSlot, std::less<>>;

    // The window's slot, made when the window has none.
    std::expected<WindowSlot, std::string> window_slot(std::string_view window);
    // The window's slot, or null when the window has none.
    std::expected<WindowSlot, std::string> find_window(std::string_view window) const;

    std::shared_ptr<locks::Guarded<WindowMap>> windows_;
    ObjectReload object_reload_;
    std::shared_ptr<FileReads> file_reads_ = std::make_shared<FileReads>();
};

}  // namespace arborix::data_io
