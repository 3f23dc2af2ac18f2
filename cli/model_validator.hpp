// The model build as validate-model's validator.
#pragma once

#include "cli/validate_model.hpp"

namespace arborix::cli {

// Builds a fresh model named kValidationModelName from the code (no scene is
// attached: a workspace is what brings one) and answers its line errors. An
// exception inside the build becomes the error text.
ModelValidator model_build_validator();

// The same with a copy of the scene attached and the model's light
// components made for its objects before each parse.
SceneModelValidator model_build_scene_validator();

}  // namespace arborix::cli
