// The model manager: the per-window state of the modelling service. For every
// document window, keyed by its label, it keeps the parsed model, the model
// text, the 3D scene, the compiled-model cache entry, the stop flag of a
// running simulation and the inspector request list of a running simulation.
//
// Ownership: ModelManager is a shared handle; copies (clone) refer to the same
// six maps, and the maps own their values. Everything handed out is a copy
// (texts, scenes, answers), except the shared stop flags and inspector lists,
// which the holders share by design.
//
// Threads: any operation from any thread (command tasks, run threads, window
// closing). Each map sits behind its own Guarded lock, shared by all windows.
// An operation that changes several maps holds the `models` lock across the
// whole change, so two changes of one window never interleave and none is
// lost; the locks are always taken in the order models, model_codes,
// model_scenes, compiled_models, stop_flags, and inspector_requests before a
// list's own mutex. Parsing runs under the `models` lock, so a long parse makes
// every window wait for the model map. Folders are removed with no lock held.
//
// Cost: a parse per changed text; queries are one map lookup plus their own
// work on the model, under the `models` lock.
//
// Failure: error texts as values: "poisoned lock: another task failed inside"
// once a task has thrown while holding a lock, "Model not found for window
// '{}'" from the queries. An exception inside an operation (allocation) poisons
// the lock it was holding and is answered as "Model service operation failed:
// {}". Parse errors are answers, never failures. Console lines go to the sink
// given at construction (standard output by default).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/engine/compiled_model.hpp"
#include "core/engine/run_contract.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "core/model_scene/scene.hpp"
#include "service/locks/guarded.hpp"
#include "service/modelling/model_snapshot.hpp"
#include "service/modelling/model_topology.hpp"
#include "service/modelling/model_variables.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::modelling {

// One error of a parse: line number and message. Lists are sorted by line,
// one message per line.
using ModelParseError = model::LineError;

// Everything about a window's model, for the debug dump: the window, the
// model's name, the window's text, the model's kept parse errors in line
// order, and one record per component in model order.
struct ModelDebugDump {
    std::string window_label;
    std::string model_name;
    std::string model_code;
    std::vector<ModelParseError> parse_errors;
    std::uint64_t component_count = 0;
    std::vector<ComponentDebugInfo> components;

    bool operator==(const ModelDebugDump&) const = default;
};
// Keys windowLabel, modelName, modelCode, parseErrors, componentCount,
// components, in that order.
const record::Record<ModelDebugDump>& json_format(std::type_identity<ModelDebugDump>);

// Where console lines go: one call per line, without its line feed.
using ConsoleSink = std::function<void(std::string_view line)>;
// The default sink: the line and a line feed on standard output.
void print_console_line(std::string_view line);

// The run flag a stop request sets; shared with whoever reads it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;
// The component names asked for while a simulation runs: command tasks append
// under the lock, the run takes them out at its recordings (through the
// engine's queue interface). A task that fails while holding the lock marks
// it poisoned: requests are then refused and the run takes nothing more.
struct InspectorRequests final : engine::InspectorQueue {
    std::mutex mutex;
    std::vector<std::string> names;
    bool poisoned = false;

    std::vector<std::string> take_names() override;
};
// Shared by the map and the run that opened it.
using InspectorRequestList = std::shared_ptr<InspectorRequests>;

// The compiled model of a window: what its library was built from, and where.
// The entry owns its build folder: the folder goes when the entry is replaced
// by one with another folder, or when the window is removed.
struct CompiledModelCacheEntry {
    // The model text the library was built from, exactly as passed in.
    std::string model_code;
    // The cache name of the build: the symbol prefix of the generated code
    // and the file stem of the library.
    std::string cache_name;
    std::filesystem::path library_path;
    std::filesystem::path build_dir;
    // Set when the window's text or scene changed after the build.
    bool stale = false;
    // The library as loaded by the build, when the cache keeps it loaded;
    // empty otherwise (a reuse then loads it again from library_path).
    std::shared_ptr<const engine::CompiledModel> loaded;
};

// The compiled model a run gets: the loaded library, and whether it was an
// existing build loaded again (true) or built by this call (false). The run
// keeps `compiled` until it ends.
struct CompiledModelHandout {
    std::shared_ptr<const engine::CompiledModel> compiled;
    bool reused = false;
};

// Counts of the maps, for the statistics command. `windows` are the labels
// that have a model, in byte order.
struct ModelManagerStats {
    std::uint64_t total_models = 0;
    std::uint64_t stored_model_codes = 0;
    std::uint64_t model_scenes = 0;
    std::uint64_t compiled_model_cache_entries = 0;  // stale ones included
    std::uint64_t active_stop_flags = 0;             // whatever their value
    std::vector<std::string> windows;

    bool operator==(const ModelManagerStats&) const = default;
};
// Written with its snake_case keys in ascending byte order.
const record::Record<ModelManagerStats>& json_format(std::type_identity<ModelManagerStats>);

// Each error as "Line {}: {}", in the order given.
std::vector<std::string> format_parse_errors(std::vector<ModelParseError> errors);

// The errors in the debug notation of the console lines:
// [(3, "message"), (7, "other")], messages quoted by utils::debug_quote.
std::string parse_errors_debug_text(const std::vector<ModelParseError>& errors);

// Removes a build folder and everything below it (a symbolic link is removed
// itself, never followed). When that fails, including for a path that does
// not exist or is no folder, writes kRemoveDirWarning to the console and
// carries on.
void remove_compiled_model_dir(const std::filesystem::path& dir,
                               const ConsoleSink& console = print_console_line);

class ModelManager {
  public:
    using Status = std::expected<void, std::string>;
    template <class T>
    using Answer = std::expected<T, std::string>;

    // Six empty maps; console lines go to `console`.
    explicit ModelManager(ConsoleSink console = print_console_line);

    // A second handle to the same maps.
    ModelManager clone() const { return *this; }

    // --- Stop flags ---------------------------------------------------------

    // Sets the window's flag to `value` (in place when it exists, so holders
    // of the flag see it); true also prints kStopFlagSet.
    Status request_stop(std::string_view window, bool value);
    // Removes the window's flag, if any.
    Status clear_stop_flag(std::string_view window);
    // Whether the window has a flag and it is true (what a run's progress
    // step asks).
    Answer<bool> is_stop_requested(std::string_view window) const;

    // --- Inspector request lists -------------------------------------------

    // A new empty list stored for the window (replacing an earlier one, which
    // its holder keeps but which receives nothing more); answers a second
    // reference to it.
    Answer<InspectorRequestList> open_inspector_requests(std::string_view window);
    // Appends the names to the window's open list and answers true; false,
    // dropping the names, when the window has none. A poisoned list fails.
    Answer<bool> request_inspector_components(std::string_view window, std::vector<std::string> names);
    // Removes the window's list from the map (its holder keeps it).
    Status close_inspector_requests(std::string_view window);

    // --- Compiled-model cache entries ----------------------------------------

    // Hands a run its compiled model and installs it on the run's model (built
    // from `model_code`): a fresh entry of the same text and cache name whose
    // library file still exists is loaded again (reused); otherwise (or when
    // that load fails, printed as kCachedLoadFailed) the model's code is
    // generated, built with rustc in a private folder, loaded and stored with
    // store_compiled_model_entry. The cache lock is not held while building or
    // loading. Runs on the run's thread and blocks it while rustc runs
    // (seconds), under `watch`: a stop request kills rustc and what it started
    // and removes the build folder. Failures: kCompileFailed (a stopped build
    // included), kLoadFailed, a poisoned lock; the cache then keeps what it had.
    Answer<CompiledModelHandout> get_compiled_model(std::string_view window, std::string_view model_code,
                                                    const model::Model& model, engine::RunContext& run,
                                                    std::string_view cache_name,
                                                    const engine::ProcessWatch& watch = {});

    // Marks the window's entry stale; nothing without an entry.
    Status invalidate_compiled_model(std::string_view window);
    // A copy of the window's entry, if any.
    Answer<std::optional<CompiledModelCacheEntry>> compiled_model_entry(std::string_view window) const;
    // Stores the entry of a finished build under the window, replacing any
    // entry stored by then, and afterwards removes the replaced entry's
    // folder when it is another path. Answers whether it was stored: a window
    // removed since (see store_model) stores nothing, and the new entry's own
    // folder is removed instead.
    Answer<bool> store_compiled_model_entry(std::string_view window, CompiledModelCacheEntry entry);

    // --- Whole windows --------------------------------------------------------

    // Puts a run's final model in place of the window's model; text, scene and
    // compiled entry stay. A window removed since its run started is not made
    // again: the model is dropped and the answer is false. A window comes back
    // into use with set_model_code, reset_model_code or set_model_scene.
    Answer<bool> store_model(std::string_view window, model::Model model);
    // Removes every entry of the window, one map at a time (models, texts,
    // scenes, compiled entry with its folder, stop flag, inspector list), then
    // prints kWindowRemoved, also for a window that had nothing. A poisoned lock
    // ends it at that map; earlier removals stay done.
    Status remove_window(std::string_view window);
    // The counts of five maps, taken under all five locks at once.
    Answer<ModelManagerStats> stats() const;

    // --- Text, parsing and scene ---------------------------------------------

    // The window's text; without one, its model's source lines joined with
    // line feeds; else "".
    Answer<std::string> get_model_code(std::string_view window) const;
    // A text over model::kMaxModelTextBytes is refused by both setters before
    // anything is parsed or changed (model_text_size.hpp, with kModelCodeWhat).
    // Parses the text into the window's model (created as "Model_{label}" on
    // first use, re-parsed in place after) with the window's scene attached,
    // stores the text and marks the compiled model stale; prints
    // kParseErrorsLine when there are errors. The same text as the stored one,
    // for a window that has a model, answers the model's kept errors and
    // changes nothing.
    Answer<std::vector<ModelParseError>> set_model_code(std::string_view window, std::string_view text);
    // Always builds a new model from the text (with the window's scene) in
    // place of the window's model, stores the text and marks the compiled model
    // stale; prints kParseErrorsAfterResetLine when there are errors.
    Answer<std::vector<ModelParseError>> reset_model_code(std::string_view window, std::string_view text);
    // What set_model_code does, for a model the caller has already built from
    // the text (with the scene it is to carry attached): the model replaces
    // the window's, the text is stored, the compiled model marked stale and
    // kParseErrorsLine printed when the model has errors; answers the model's
    // errors. Nothing is parsed: a command-line run builds its model once and
    // lends it to the service for the queries of its preparation.
    Answer<std::vector<ModelParseError>> set_built_model(std::string_view window, std::string_view text,
                                                         model::Model model);
    // Moves the window's model out, leaving an empty model of the same name in
    // its place (the window stays open); none when the window has no model.
    // For a run that takes the model it lent (set_built_model) back, and
    // stores its final model with store_model.
    Answer<std::optional<model::Model>> take_model(std::string_view window);
    // Validates the scene (and its light topology), stores it, attaches it to
    // the window's model, if any, which is re-parsed from its own source lines
    // unless they are only white space (its errors stay with the model, not
    // answered), and marks
    // the compiled model stale. A rejected scene changes nothing.
    Status set_model_scene(std::string_view window, model_scene::ModelScene scene);
    // A copy of the window's scene, if any.
    Answer<std::optional<model_scene::ModelScene>> get_model_scene(std::string_view window) const;

    // --- Queries on the window's model ------------------------------------------
    // Each fails with kModelNotFound when the window has no model.

    // An empty list whenever the window has a model.
    Answer<std::vector<ModelParseError>> require_model(std::string_view window) const;
    // The component's value (any kind); none for an unknown name.
    Answer<std::optional<double>> get_component_value(std::string_view window, std::string_view name) const;
    // The derivative of a derived variable; none for any other name.
    Answer<std::optional<double>> get_component_derivative(std::string_view window,
                                                           std::string_view name) const;
    // The residual of an implicit variable; none for any other name.
    Answer<std::optional<double>> get_component_residual(std::string_view window,
                                                         std::string_view name) const;
    // The component's unit as text; none for an unknown name or an empty text.
    Answer<std::optional<std::string>> get_component_unit_display(std::string_view window,
                                                                  std::string_view name) const;
    Answer<bool> has_derived_variables(std::string_view window) const;
    Answer<bool> has_implicit_variables(std::string_view window) const;
    // The model's variables by category and its submodel instances.
    Answer<ModelVariables> list_model_variables(std::string_view window) const;
    // The model's instances, each followed by its deferred families.
    Answer<std::vector<ModelTopologyNode>> get_model_topology(std::string_view window) const;
    // Every value of the model at its current time.
    Answer<ModelSnapshot> get_current_snapshot(std::string_view window) const;
    // The same as the answer's JSON text (write_json of get_current_snapshot),
    // written under the `models` lock straight from the model; the names'
    // byte order is kept per window for the next call.
    Answer<std::string> current_snapshot_json(std::string_view window) const;
    // The JSON text of list_model_variables, written under the `models` lock
    // straight from the model.
    Answer<std::string> model_variables_json(std::string_view window) const;
    // The debug dump of the model, carrying `model_code` as the window's text.
    Answer<ModelDebugDump> get_component_debug_info(std::string_view window, std::string model_code) const;

    // Runs read(const Model&) on the window's model under the `models` lock and
    // answers its result (passed on unchanged when it is an Answer), or
    // kModelNotFound. What the query builders of other modules run through.
    template <class F>
    auto read_model(std::string_view window, F&& read) const ->
        typename locks::detail::Flattened<std::invoke_result_t<F&, const model::Model&>>::type;

  private:
    using TextMap = std::map<std::string, std::string, std::less<>>;
    using SceneMap = std::map<std::string, model_scene::ModelScene, std::less<>>;
    using CompiledMap = std::map<std::string, CompiledModelCacheEntry, std::less<>>;
    using StopFlagMap = std::map<std::string, StopFlag, std::less<>>;
    using InspectorMap = std::map<std::string, InspectorRequestList, std::less<>>;

    // The model map, the labels of windows removed since they last came
    // into use (so that a late run does not make them again), and the names'
    // order of each window's last snapshot answer.
    struct ModelMap {
        std::map<std::string, model::Model, std::less<>> models;
        std::set<std::string, std::less<>> closed;
        std::map<std::string, SnapshotOrder, std::less<>> snapshot_orders;
    };

    // The window's model becomes `model`; the one it replaces goes to
    // `dropped`, to be destroyed once the lock is released.
    static void replace_model(ModelMap& map, std::string_view window, model::Model model,
                              std::optional<model::Model>& dropped);
    // Stores the text of the window's new model and marks its compiled model
    // stale: what every change of a window's model ends with.
    Status keep_model_text(std::string_view window, std::string_view text);

    struct State {
        explicit State(ConsoleSink sink) : console(std::move(sink)) {}
        locks::Guarded<ModelMap> models;
        locks::Guarded<TextMap> model_codes;
        locks::Guarded<SceneMap> model_scenes;
        locks::Guarded<CompiledMap> compiled_models;
        locks::Guarded<StopFlagMap> stop_flags;
        locks::Guarded<InspectorMap> inspector_requests;
        ConsoleSink console;
    };

    // The window comes into use again: a later store_model may store for it.
    static void reopen(ModelMap& map, std::string_view window);
    // Attaches the scene to the model (a copy as attached scene, the scene as
    // working scene) and adds its light components.
    static void attach_scene(model::Model& model, model_scene::ModelScene scene);

    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------

namespace detail {
std::string model_not_found(std::string_view window);
// kServiceFailure with the text of the exception being handled.
std::string service_failure();

// Runs fn() and answers its Answer; an exception that leaves fn is answered as
// kServiceFailure (the lock it crossed is poisoned by then).
template <class F>
auto catching(F&& fn) -> std::invoke_result_t<F&> {
    try {
        return fn();
    } catch (...) {
        return std::unexpected(service_failure());
    }
}
}  // namespace detail

template <class F>
auto ModelManager::read_model(std::string_view window, F&& read) const ->
    typename locks::detail::Flattened<std::invoke_result_t<F&, const model::Model&>>::type {
    using Result = std::invoke_result_t<F&, const model::Model&>;
    using Out = typename locks::detail::Flattened<Result>::type;
    return detail::catching([&]() -> Out {
        return state_->models.with([&](const ModelMap& map) -> Out {
            const auto found = map.models.find(window);
            if (found == map.models.end()) return std::unexpected(detail::model_not_found(window));
            if constexpr (std::is_void_v<Result>) {
                read(found->second);
                return Out();
            } else {
                return Out(read(found->second));
            }
        });
    });
}

}  // namespace arborix::modelling

namespace arborix::record {

// A parse error as {"line", "message"}.
template <>
struct JsonFormat<model::LineError> {
    static const Record<model::LineError>& get();
};

}  // namespace arborix::record
