// A window's model text, its parsed model and its scene.
//
// Every change of a window's text, model or scene holds the `models` lock
// from the first read to the last write, taking the text, scene and compiled
// maps inside it (the lock order allows it). So two changes of one window
// never interleave: the stored text is always the text the model was last
// parsed from by these operations, and the model always carries the stored
// scene. Parsing therefore runs under the `models` lock.
#include <fmt/core.h>

#include <utility>

#include "core/model/text/model_text_size.hpp"
#include "core/model_scene/light_topology.hpp"
#include "core/utils/utf8.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_messages.hpp"

namespace arborix::modelling {

namespace {

// Answers for a model that was parsed earlier, where no parse_source result is at hand: the
// unchanged text in set_model_code and the ready model in set_built_model. The result holds
// copies, so it stays valid once the model is moved or the lock is released.
std::vector<ModelParseError> kept_errors(const model::Model& model) {
    std::vector<ModelParseError> errors;
    errors.reserve(model.line_errors.size());
    for (const auto& [line, message] : model.line_errors) errors.push_back({line, message});
    return errors;  // the map keeps them in line order
}

// Puts a newline between lines and none after the last: the lines "a", "", "b" give "a\n\nb". No
// lines and one empty line both give an empty text.
std::string joined_source_lines(const model::Model& model) {
    std::string text;
    for (std::size_t i = 0; i < model.source_lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += model.source_lines[i];
    }
    return text;
}

}  // namespace

// The caller holds the `models` lock, since `closed` is part of the map it guards. A window that
// is not in `closed` is left as it is, so calling this on every store does no harm.
void ModelManager::reopen(ModelMap& map, std::string_view window) {
    if (auto found = map.closed.find(window); found != map.closed.end()) map.closed.erase(found);
}

// Prefers the stored text, then the lines of the window's model, then an empty string. A window
// nobody has written to therefore gives an empty text, not an error.
ModelManager::Answer<std::string> ModelManager::get_model_code(std::string_view window) const {
    return detail::catching([&]() -> Answer<std::string> {
        // The text is copied out while the lock is held. The optional keeps "nothing stored" apart
        // from "an empty text stored": only the first goes on to the model's lines.
        auto stored = state_->model_codes.with([&](const TextMap& codes) {
            const auto found = codes.find(window);
            return found == codes.end() ? std::optional<std::string>()
                                        : std::optional<std::string>(found->second);
        });
        if (!stored) return std::unexpected(stored.error());
        // The outer level is the lock's answer, the inner one the optional; the copy made above is
        // moved out.
        if (*stored) return std::move(**stored);
        // The two locks are never held together.
        return state_->models.with([&](const ModelMap& map) {
            const auto found = map.models.find(window);
            return found == map.models.end() ? std::string() : joined_source_lines(found->second);
        });
    });
}

// Parses into the window's existing model, where reset_model_code starts from a new one. Parse
// errors are part of a successful answer; the error side is for a refused size or a step that
// could not be done.
ModelManager::Answer<std::vector<ModelParseError>> ModelManager::set_model_code(std::string_view window,
                                                                                std::string_view text) {
    using Out = Answer<std::vector<ModelParseError>>;
    // Checked before any lock is taken, so a refused text leaves the window's text and model as
    // they were.
    if (auto refusal = model::refuse_model_text_size(text.size(), kModelCodeWhat))
        return std::unexpected(*refusal);
    return detail::catching([&]() -> Out {
        return state_->models.with([&](ModelMap& map) -> Out {
            // Compares in place, without copying the stored text. A window with no stored text
            // counts as changed even when the new text is empty, so its model still gets made.
            auto unchanged = state_->model_codes.with([&](const TextMap& codes) {
                const auto found = codes.find(window);
                return found != codes.end() && found->second == text;
            });
            if (!unchanged) return std::unexpected(unchanged.error());
            // Both the text and the model must be there for the short way out: with a stored text
            // but no model, the text is parsed after all.
            auto found = map.models.find(window);
            // The editor sends its text after every pause: an unchanged text
            // is neither parsed nor printed, and its compiled model stays fresh.
            if (*unchanged && found != map.models.end()) return kept_errors(found->second);

            // Works on a copy, so the stored scene stays in its map while the copy is moved into
            // the model.
            auto scene = state_->model_scenes.with([&](const SceneMap& scenes) {
                const auto stored = scenes.find(window);
                return stored == scenes.end() ? std::optional<model_scene::ModelScene>()
                                              : std::optional<model_scene::ModelScene>(stored->second);
            });
            if (!scene) return std::unexpected(scene.error());
            // After this `found` points at a model in either case: the one already there, or the
            // new one named from the window.
            if (found == map.models.end())
                found = map.models
                            .emplace(std::string(window),
                                     model::Model(fmt::format(fmt::runtime(kModelName), window)))
                            .first;
            reopen(map, window);
            model::Model& model = found->second;
            // The scene goes in before the parse, the same order as in the other operations here
            // that parse. Without a stored scene the model is left as it is.
            if (*scene) attach_scene(model, std::move(**scene));
            std::vector<ModelParseError> errors = model::parse_source(model, text);
            if (!errors.empty())
                state_->console(
                    fmt::format(fmt::runtime(kParseErrorsLine), window, parse_errors_debug_text(errors)));

            // Reached with or without parse errors. A text with two bad lines is stored too, so
            // sending it again takes the early return above and gives the same two errors from the
            // model.
            if (auto kept = keep_model_text(window, text); !kept) return std::unexpected(kept.error());
            return errors;
        });
    });
}

// Hands the old model to the caller through `dropped` instead of destroying it here, under the
// lock. `dropped` stays as it was when the window had no model.
void ModelManager::replace_model(ModelMap& map, std::string_view window, model::Model model,
                                 std::optional<model::Model>& dropped) {
    if (auto found = map.models.find(window); found != map.models.end()) {
        // Must come before the assignment, which would otherwise destroy the old model's contents
        // on the spot.
        dropped.emplace(std::move(found->second));
        found->second = std::move(model);
    } else {
        map.models.emplace(std::string(window), std::move(model));
    }
}

// Called with the `models` lock held. The text is stored first and the compiled model invalidated
// after it; if storing fails, the compiled model is not touched.
ModelManager::Status ModelManager::keep_model_text(std::string_view window, std::string_view text) {
    auto stored = state_->model_codes.with(
        [&](TextMap& codes) { codes.insert_or_assign(std::string(window), std::string(text)); });
    if (!stored) return stored;
    return invalidate_compiled_model(window);
}

// Has no shortcut for an unchanged text: the same text is parsed again into a new model, so
// nothing of the old one carries over.
ModelManager::Answer<std::vector<ModelParseError>> ModelManager::reset_model_code(std::string_view window,
                                                                                  std::string_view text) {
    using Out = Answer<std::vector<ModelParseError>>;
    if (auto refusal = model::refuse_model_text_size(text.size(), kModelCodeWhat))
        return std::unexpected(*refusal);
    std::optional<model::Model> dropped;  // the replaced model, destroyed after the lock is released
    return detail::catching([&]() -> Out {
        return state_->models.with([&](ModelMap& map) -> Out {
            // Built outside the map. If reading the scene fails, the function returns with the
            // window's old model still in place.
            model::Model model(fmt::format(fmt::runtime(kModelName), window));
            auto scene = state_->model_scenes.with([&](const SceneMap& scenes) {
                const auto stored = scenes.find(window);
                return stored == scenes.end() ? std::optional<model_scene::ModelScene>()
                                              : std::optional<model_scene::ModelScene>(stored->second);
            });
            if (!scene) return std::unexpected(scene.error());
            if (*scene) attach_scene(model, std::move(**scene));
            std::vector<ModelParseError> errors = model::parse_source(model, text);

            // The window's entries change only from here on, after the parse is done.
            reopen(map, window);
            replace_model(map, window, std::move(model), dropped);
            if (auto kept = keep_model_text(window, text); !kept) return std::unexpected(kept.error());
            if (!errors.empty())
                state_->console(fmt::format(fmt::runtime(kParseErrorsAfterResetLine), window,
                                            parse_errors_debug_text(errors)));
            return errors;
        });
    });
}

// Stores a model the caller has already parsed. Nothing is parsed, measured or attached here, so
// `text` must be the text `model` was made from: set_model_code later compares against it to
// decide whether to parse.
ModelManager::Answer<std::vector<ModelParseError>> ModelManager::set_built_model(std::string_view window,
                                                                                 std::string_view text,
                                                                                 model::Model model) {
    using Out = Answer<std::vector<ModelParseError>>;
    std::optional<model::Model> dropped;  // the replaced model, destroyed after the lock is released
    return detail::catching([&]() -> Out {
        return state_->models.with([&](ModelMap& map) -> Out {
            // Copied before the model is moved into the map below; afterwards `model` no longer
            // holds them.
            std::vector<ModelParseError> errors = kept_errors(model);
            reopen(map, window);
            replace_model(map, window, std::move(model), dropped);
            if (!errors.empty())
                state_->console(
                    fmt::format(fmt::runtime(kParseErrorsLine), window, parse_errors_debug_text(errors)));
            if (auto kept = keep_model_text(window, text); !kept) return std::unexpected(kept.error());
            return errors;
        });
    });
}

// Moves the window's model out to the caller and leaves an empty one of the same name, so the
// window keeps its entry. Gives nullopt when the window has no model; the stored text and scene
// are not touched.
ModelManager::Answer<std::optional<model::Model>> ModelManager::take_model(std::string_view window) {
    using Out = Answer<std::optional<model::Model>>;
    return detail::catching([&]() -> Out {
        return state_->models.with([&](ModelMap& map) -> std::optional<model::Model> {
            const auto found = map.models.find(window);
            if (found == map.models.end()) return std::nullopt;
            // A copy, because the model that leaves keeps its own name.
            std::string name = found->second.name;
            return std::exchange(found->second, model::Model(std::move(name)));
        });
    });
}

// Stores the scene, gives it to the window's model if there is one, and parses that model's lines
// again with the new scene attached.
ModelManager::Status ModelManager::set_model_scene(std::string_view window, model_scene::ModelScene scene) {
    return detail::catching([&]() -> Status {
        // Both checks run before the lock and before anything is stored, so a refused scene leaves
        // the old one in force.
        if (auto invalid = model_scene::validate_model_scene(scene))
            return std::unexpected(std::move(*invalid));
        // A check only: the classification itself is not kept.
        if (auto topology = model_scene::classify_light_topology(scene); !topology)
            return std::unexpected(std::move(topology.error()));

        return state_->models.with([&](ModelMap& map) -> Status {
            // Copies the scene into the map; the original is still needed for the model below,
            // where it is moved.
            auto stored = state_->model_scenes.with(
                [&](SceneMap& scenes) { scenes.insert_or_assign(std::string(window), scene); });
            if (!stored) return stored;
            reopen(map, window);
            // Without a model only the scene is stored; set_model_code and reset_model_code attach
            // it when they make one.
            if (auto found = map.models.find(window); found != map.models.end()) {
                model::Model& model = found->second;
                attach_scene(model, std::move(scene));
                // The model's own lines, not the stored text; their errors are
                // the model's to keep, not this operation's answer.
                std::string text = joined_source_lines(model);
                // Lines that trim to nothing are not parsed; the model then only gets the scene.
                if (!utils::trim(text).empty()) model::parse_source(model, std::move(text));
            }
            // Done even when the window has no model or its lines were blank, because the scene
            // has changed either way.
            return invalidate_compiled_model(window);
        });
    });
}

// Returns a copy taken under the scene lock alone, so later changes to the stored scene do not
// reach the caller. A window without a scene gives nullopt, not an error.
ModelManager::Answer<std::optional<model_scene::ModelScene>> ModelManager::get_model_scene(
    std::string_view window) const {
    using Out = Answer<std::optional<model_scene::ModelScene>>;
    return detail::catching([&]() -> Out {
        return state_->model_scenes.with([&](const SceneMap& scenes) {
            const auto found = scenes.find(window);
            return found == scenes.end() ? std::optional<model_scene::ModelScene>()
                                         : std::optional<model_scene::ModelScene>(found->second);
        });
    });
}

}  // namespace arborix::modelling
