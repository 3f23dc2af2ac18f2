// validate-model: checks model code without running anything and lists its
// line errors, with the exit code as the verdict.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::cli {

// One line error of the model build: line number and message.
using ModelLineError = std::pair<std::size_t, std::string>;

// Builds a fresh model named kValidationModelName from `code` and answers its
// line errors in the order the model build reports them (empty: the code is
// valid), or an error text when validation cannot be done at all. The code is
// the validator's: a large text need not be held beside its built model.
using ModelValidator =
    std::function<std::expected<std::vector<ModelLineError>, std::string>(std::string code)>;

// The validator of code that comes with a workspace's 3D scene: the scene is
// attached to the fresh model (with its light components) before the parse.
using SceneModelValidator = std::function<ModelValidator(model_scene::ModelScene scene)>;

inline constexpr std::string_view kValidationModelName = "validator";

// Reads the code from `stdin_fd` (with --stdin) or from the file, validates it
// and writes the verdict to `out`. Code over model::kMaxModelTextBytes is
// refused before it is read whole. A ".arbx" file is a workspace, read as the
// runs read one (a regular file within files::kMaxReadBytes, UTF-8): its
// model code (bounded as any other) and scene come from
// runs::prepare_workspace_for_validation (whose error text is answered
// unchanged), and a scene is validated with
// `with_scene` (without one, `validator` validates the code alone). Answers
// the error text for the entry to print; nothing is written to `out` before a
// read failure.
std::expected<void, std::string> validate_model_command(const ValidateModel& args,
                                                        const ModelValidator& validator, int stdin_fd,
                                                        std::ostream& out,
                                                        const SceneModelValidator& with_scene = {});

}  // namespace arborix::cli
