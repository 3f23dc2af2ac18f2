// The manager's container: stop flags, inspector lists, compiled-model cache
// entries, stored models, window removal and the statistics. The text, scene
// and query operations are in model_text.cpp and model_queries.cpp.
#include "service/modelling/model_manager.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/utils/console_lines.hpp"
#include "core/utils/error.hpp"
#include "service/modelling/modelling_messages.hpp"
#include "service/record/record.hpp"

namespace arborix::modelling {

namespace detail {

// fmt::runtime switches off the compile-time check of the pattern. A pattern that asks for more
// arguments than it is given throws fmt::format_error when the line runs, so the message constants
// and these calls must be changed together.
std::string model_not_found(std::string_view window) {
    return fmt::format(fmt::runtime(kModelNotFound), window);
}

// Call it only while an exception is being handled: the bare throw raises that exception again to
// sort it by type, and with none in flight it ends the program through std::terminate.
std::string service_failure() {
    try {
        throw;
    } catch (const std::exception& failure) {
        return fmt::format(fmt::runtime(kServiceFailure), failure.what());
    } catch (...) {
        return fmt::format(fmt::runtime(kServiceFailure), "unknown exception");
    }
}

}  // namespace detail

void print_console_line(std::string_view line) { utils::print_line(line); }

const record::Record<ModelManagerStats>& json_format(std::type_identity<ModelManagerStats>) {
    using record::field;
    using S = ModelManagerStats;
    // The keys are in snake case and alphabetical order, unlike the camel case keys of
    // ModelDebugDump below.
    static const record::Record<S> record{
        "ModelManagerStats",
        {
            field("active_stop_flags", &S::active_stop_flags),
            field("compiled_model_cache_entries", &S::compiled_model_cache_entries),
            field("model_scenes", &S::model_scenes),
            field("stored_model_codes", &S::stored_model_codes),
            field("total_models", &S::total_models),
            field("windows", &S::windows),
        }};
    return record;
}

const record::Record<ModelDebugDump>& json_format(std::type_identity<ModelDebugDump>) {
    using record::field;
    using D = ModelDebugDump;
    static const record::Record<D> record{"ModelDebugDump",
                                          {
                                              field("windowLabel", &D::window_label),
                                              field("modelName", &D::model_name),
                                              field("modelCode", &D::model_code),
                                              field("parseErrors", &D::parse_errors),
                                              field("componentCount", &D::component_count),
                                              field("components", &D::components),
                                          }};
    return record;
}

std::vector<std::string> format_parse_errors(std::vector<ModelParseError> errors) {
    std::vector<std::string> lines;
    lines.reserve(errors.size());
    for (const ModelParseError& error : errors)
        lines.push_back(fmt::format(fmt::runtime(kParseErrorLine), error.line, error.message));
    return lines;
}

std::string parse_errors_debug_text(const std::vector<ModelParseError>& errors) {
    std::string text = "[";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("({}, {})", errors[i].line, utils::debug_quote(errors[i].message));
    }
    text += "]";
    return text;
}

// Failures end as a console warning and are not returned, so a folder that cannot be removed does
// not fail the store or window removal that asked for it.
void remove_compiled_model_dir(const std::filesystem::path& dir, const ConsoleSink& console) {
    namespace fs = std::filesystem;
    const auto warn = [&](const std::error_code& error) {
        console(fmt::format(fmt::runtime(kRemoveDirWarning), dir.string(), error.message()));
    };
    std::error_code error;
    // symlink_status looks at the path itself, not at what a link points to. With status, a link
    // to a folder would count as a folder and be handed to remove_all.
    const fs::file_status status = fs::symlink_status(dir, error);
    // Tested before the error code, because a missing path is told by the file type whether or not
    // the code is set too. The fallback gives the warning a text in the case where it is not.
    if (status.type() == fs::file_type::not_found) {
        warn(error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
        return;
    }
    if (error) {
        warn(error);
        return;
    }
    // Links are removed themselves; nothing but a folder is removed recursively.
    if (fs::is_symlink(status)) {
        fs::remove(dir, error);
    } else if (fs::is_directory(status)) {
        fs::remove_all(dir, error);
    } else {
        // A plain file or other non-folder stays where it is and is only reported.
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) warn(error);
}

ModelManager::ModelManager(ConsoleSink console) : state_(std::make_shared<State>(std::move(console))) {}

// --- Stop flags --------------------------------------------------------------

ModelManager::Status ModelManager::request_stop(std::string_view window, bool value) {
    return detail::catching([&]() -> Status {
        // An existing flag is written in place and not replaced, so anyone who already holds the
        // shared atomic sees the new value. A window without a flag gets one even when the value
        // is false.
        return state_->stop_flags.with([&](StopFlagMap& flags) {
            auto found = flags.find(window);
            if (found != flags.end())
                found->second->store(value);
            else
                flags.emplace(std::string(window), std::make_shared<std::atomic<bool>>(value));
            // Runs with the flag map still locked, so the console sink must not come back for the
            // stop flags.
            if (value) state_->console(fmt::format(fmt::runtime(kStopFlagSet), window));
        });
    });
}

ModelManager::Status ModelManager::clear_stop_flag(std::string_view window) {
    return detail::catching([&]() -> Status {
        return state_->stop_flags.with([&](StopFlagMap& flags) {
            // Drops only the map's share of the flag. A holder keeps its atomic, but a later
            // request_stop creates a new one that this holder does not see, so clear a flag only
            // when its run no longer needs it. An unknown window counts as success.
            if (auto found = flags.find(window); found != flags.end()) flags.erase(found);
        });
    });
}

ModelManager::Answer<bool> ModelManager::is_stop_requested(std::string_view window) const {
    return detail::catching([&]() -> Answer<bool> {
        return state_->stop_flags.with([&](const StopFlagMap& flags) {
            const auto found = flags.find(window);
            // A window that never had a flag and one whose flag was cleared both read as false.
            return found != flags.end() && found->second->load();
        });
    });
}

// --- Inspector request lists -----------------------------------------------------

std::vector<std::string> InspectorRequests::take_names() {
    std::lock_guard lock(mutex);
    if (poisoned) return {};
    // Leaves an empty list behind, so each name is handed out once, in the order it was added.
    // Only the list's own mutex is taken, and the reader does not wait for the map.
    return std::exchange(names, {});
}

ModelManager::Answer<InspectorRequestList> ModelManager::open_inspector_requests(std::string_view window) {
    return detail::catching([&]() -> Answer<InspectorRequestList> {
        auto list = std::make_shared<InspectorRequests>();
        return state_->inspector_requests.with([&](InspectorMap& lists) {
            // Replaces a list the window already had. Whoever holds the old one can still drain
            // it, but new names go to the new list only.
            lists.insert_or_assign(std::string(window), list);
            return list;
        });
    });
}

ModelManager::Answer<bool> ModelManager::request_inspector_components(std::string_view window,
                                                                      std::vector<std::string> names) {
    return detail::catching([&]() -> Answer<bool> {
        return state_->inspector_requests.with([&](InspectorMap& lists) -> Answer<bool> {
            const auto found = lists.find(window);
            // No open list means nobody collects the names: the answer is false, not an error, and
            // the names are dropped.
            if (found == lists.end()) return false;
            InspectorRequests& list = *found->second;
            // The list's mutex is taken inside the map's lock. Code that holds a list's mutex must
            // therefore not go for the map, or the two could wait for each other.
            std::lock_guard lock(list.mutex);
            if (list.poisoned) return std::unexpected(std::string(locks::poisoned_lock_message));
            try {
                list.names.insert(list.names.end(), std::make_move_iterator(names.begin()),
                                  std::make_move_iterator(names.end()));
            } catch (...) {
                // A throw in the middle of the insert can leave the list half extended.
                // std::lock_guard does not record that, so the flag does: later requests get the
                // poisoned-lock error and take_names returns nothing.
                list.poisoned = true;
                throw;
            }
            return true;
        });
    });
}

ModelManager::Status ModelManager::close_inspector_requests(std::string_view window) {
    return detail::catching([&]() -> Status {
        return state_->inspector_requests.with([&](InspectorMap& lists) {
            if (auto found = lists.find(window); found != lists.end()) lists.erase(found);
        });
    });
}

// --- Compiled-model cache entries ------------------------------------------------

ModelManager::Status ModelManager::invalidate_compiled_model(std::string_view window) {
    return detail::catching([&]() -> Status {
        return state_->compiled_models.with([&](CompiledMap& entries) {
            // Only marks the entry. get_compiled_model then treats it as absent and builds again,
            // while the library folder stays until a new entry replaces this one or the window is
            // removed.
            if (auto found = entries.find(window); found != entries.end()) found->second.stale = true;
        });
    });
}

ModelManager::Answer<std::optional<CompiledModelCacheEntry>> ModelManager::compiled_model_entry(
    std::string_view window) const {
    return detail::catching([&]() -> Answer<std::optional<CompiledModelCacheEntry>> {
        return state_->compiled_models.with([&](const CompiledMap& entries) {
            const auto found = entries.find(window);
            // A copy made under the lock, so later changes to the entry do not reach the caller.
            // It does not hold the build folder in place, which a newer build may remove.
            return found == entries.end() ? std::optional<CompiledModelCacheEntry>()
                                          : std::optional<CompiledModelCacheEntry>(found->second);
        });
    });
}

ModelManager::Answer<bool> ModelManager::store_compiled_model_entry(std::string_view window,
                                                                    CompiledModelCacheEntry entry) {
    // Filled under the locks but acted on after them, which is why it is declared outside the
    // lambda.
    std::optional<std::filesystem::path> to_remove;
    auto stored = detail::catching([&]() -> Answer<bool> {
        // The model map's lock orders this against remove_window, which marks
        // the window closed under it before it takes the compiled entry out.
        return state_->models.with([&](const ModelMap& map) -> Answer<bool> {
            if (map.closed.contains(window)) {
                // The closed window takes no entry, so nothing would own the new folder any more;
                // it is set down for removal and the answer is false.
                to_remove = entry.build_dir;
                return false;
            }
            return state_->compiled_models.with([&](CompiledMap& entries) {
                auto found = entries.find(window);
                if (found == entries.end()) {
                    entries.emplace(std::string(window), std::move(entry));
                    return true;
                }
                // If the old entry used /tmp/a and the new one uses /tmp/b, /tmp/a is removed.
                // With the same folder in both nothing is, as that would delete the library being
                // stored.
                if (found->second.build_dir != entry.build_dir) to_remove = found->second.build_dir;
                found->second = std::move(entry);
                return true;
            });
        });
    });
    // Both locks are free by now, so a slow recursive delete does not hold up other windows.
    if (to_remove) remove_compiled_model_dir(*to_remove, state_->console);
    return stored;
}

// --- Whole windows -----------------------------------------------------------------

ModelManager::Answer<bool> ModelManager::store_model(std::string_view window, model::Model model) {
    std::optional<model::Model> dropped;  // destroyed after the lock is released
    return detail::catching([&]() -> Answer<bool> {
        return state_->models.with([&](ModelMap& map) {
            // The refused model is moved out so that its destruction, too, waits until the lock is
            // free.
            if (map.closed.contains(window)) {
                dropped.emplace(std::move(model));
                return false;
            }
            auto found = map.models.find(window);
            if (found == map.models.end()) {
                map.models.emplace(std::string(window), std::move(model));
            } else {
                // The old model is moved out before the assignment, which would otherwise tear
                // down its contents under the lock.
                dropped.emplace(std::move(found->second));
                found->second = std::move(model);
            }
            return true;
        });
    });
}

// Takes the locks one after another, not nested. A lock that fails ends the removal there and
// leaves the later parts in place; calling again is fine, since each step accepts an entry that is
// already gone.
ModelManager::Status ModelManager::remove_window(std::string_view window) {
    return detail::catching([&]() -> Status {
        {
            std::optional<model::Model> dropped;
            auto removed = state_->models.with([&](ModelMap& map) {
                // Set in the same locked step that takes the model out. A build that finishes
                // meanwhile either stored its entry before this, and the step further down takes
                // it out, or it finds the mark and its entry is refused.
                map.closed.emplace(window);
                if (auto found = map.models.find(window); found != map.models.end()) {
                    dropped.emplace(std::move(found->second));
                    map.models.erase(found);
                }
                if (auto found = map.snapshot_orders.find(window); found != map.snapshot_orders.end())
                    map.snapshot_orders.erase(found);
            });
            if (!removed) return removed;
        }
        auto removed = state_->model_codes.with([&](TextMap& codes) {
            if (auto found = codes.find(window); found != codes.end()) codes.erase(found);
        });
        if (!removed) return removed;
        removed = state_->model_scenes.with([&](SceneMap& scenes) {
            if (auto found = scenes.find(window); found != scenes.end()) scenes.erase(found);
        });
        if (!removed) return removed;
        // Carries the entry out of the lock, so that its folder is deleted without blocking the
        // cache.
        std::optional<CompiledModelCacheEntry> entry;
        removed = state_->compiled_models.with([&](CompiledMap& entries) {
            if (auto found = entries.find(window); found != entries.end()) {
                entry.emplace(std::move(found->second));
                entries.erase(found);
            }
        });
        if (!removed) return removed;
        if (entry) remove_compiled_model_dir(entry->build_dir, state_->console);
        removed = clear_stop_flag(window);
        if (!removed) return removed;
        removed = close_inspector_requests(window);
        if (!removed) return removed;
        // Printed only when each step went through, and also for a window that had nothing stored.
        state_->console(fmt::format(fmt::runtime(kWindowRemoved), window));
        return {};
    });
}

ModelManager::Answer<ModelManagerStats> ModelManager::stats() const {
    using Out = Answer<ModelManagerStats>;
    return detail::catching([&]() -> Out {
        // All five at once, in the lock order.
        return state_->models.with([&](const ModelMap& map) -> Out {
            return state_->model_codes.with([&](const TextMap& codes) -> Out {
                return state_->model_scenes.with([&](const SceneMap& scenes) -> Out {
                    return state_->compiled_models.with([&](const CompiledMap& entries) -> Out {
                        return state_->stop_flags.with([&](const StopFlagMap& flags) {
                            ModelManagerStats stats;
                            stats.total_models = map.models.size();
                            stats.stored_model_codes = codes.size();
                            stats.model_scenes = scenes.size();
                            stats.compiled_model_cache_entries = entries.size();
                            // Counts the flags present in the map, including those whose value is
                            // false.
                            stats.active_stop_flags = flags.size();
                            // Lists only windows with a stored model, so its length equals
                            // total_models. A window that has just a text shows up in
                            // stored_model_codes alone.
                            for (const auto& [label, model] : map.models) stats.windows.push_back(label);
                            return stats;
                        });
                    });
                });
            });
        });
    });
}

void ModelManager::attach_scene(model::Model& model, model_scene::ModelScene scene) {
    // The copy has to come first, because the next line moves the scene away. The light components
    // are synced last, when the model already holds the new scene.
    model.hydrated_scene = scene;
    model.scene = std::move(scene);
    model.sync_light_components();
}

}  // namespace arborix::modelling

namespace arborix::record {

const Record<model::LineError>& JsonFormat<model::LineError>::get() {
    using E = model::LineError;
    // The record is named ModelParseError although the type is model::LineError.
    static const Record<E> record{"ModelParseError",
                                  {
                                      field("line", &E::line),
                                      field("message", &E::message),
                                  }};
    return record;
}

}  // namespace arborix::record
