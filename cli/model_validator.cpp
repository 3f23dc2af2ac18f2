/*
 * Turns model source text into a list of line errors by parsing it into a throwaway model. Each
 * factory returns a closure, and each call of that closure makes its own model, so one parse
 * leaves nothing behind for the next. The scene variant works in two stages: the first call fixes
 * the scene, the second takes the code.
 */
#include "cli/model_validator.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "cli/kept_until_exit.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"

namespace arborix::cli {

ModelValidator model_build_validator() {
    return [](std::string code) -> std::expected<std::vector<ModelLineError>, std::string> {
        try {
            auto model = std::make_shared<model::Model>(std::string(kValidationModelName));
            std::vector<ModelLineError> errors;
            for (model::LineError& error : model::parse_source(*model, std::move(code)))
                errors.emplace_back(error.line, std::move(error.message));
            // Reached for a model with line errors too, since those are plain results. If the
            // parse throws, this is skipped and the model is destroyed during unwinding.
            keep_until_exit(std::move(model));
            return errors;
        } catch (const std::exception& failure) {
            return std::unexpected(std::string("the model build failed: ") + failure.what());
        }
    };
}

SceneModelValidator model_build_scene_validator() {
    return [](model_scene::ModelScene scene) -> ModelValidator {
        return [scene = std::move(scene)](
                   std::string code) -> std::expected<std::vector<ModelLineError>, std::string> {
            try {
                auto model = std::make_shared<model::Model>(std::string(kValidationModelName));
                // Copied, not moved, so that the closure can validate again with the same scene.
                model->hydrated_scene = scene;
                model->scene = scene;
                model->sync_light_components();
                std::vector<ModelLineError> errors;
                for (model::LineError& error : model::parse_source(*model, std::move(code)))
                    errors.emplace_back(error.line, std::move(error.message));
                keep_until_exit(std::move(model));
                return errors;
            } catch (const std::exception& failure) {
                return std::unexpected(std::string("the model build failed: ") + failure.what());
            }
        };
    };
}

}  // namespace arborix::cli
