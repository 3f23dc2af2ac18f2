// The conversion of a parsed Botaniq workspace into the data that the front
// end imports: workspace sections, model text and warnings.
//
// BotaniqImportData is one JSON object with exactly the keys "inputs" (input
// objects, the order of the workspace's inputs), "outputs", "model"
// ({"code": model text} or null), "simulation", "calibration", "sensitivity",
// "uncertainty" (each a section or null) and "warnings" (texts, in the order
// of the steps: inputs, outputs, model, simulation, calibration, sensitivity,
// uncertainty). Objects keep their keys in ascending byte order; floats that
// are not finite are null. The front end gives the inputs and outputs their
// ids "input-N" and "output-N" (N from 1), which every reference to an input
// in the sections already uses. A step that fails is left out (null, or
// missing from its list) with the one warning "Failed to convert {what}: {}";
// its own warnings are then dropped. Nothing fails the conversion as a whole.
//
// The model text declares the model's components one per line (indepvar,
// const, param, inputvar, algvar, dervar; a description between apostrophes,
// its apostrophes escaped, its line breaks written as blanks so that a
// declaration stays on its line), after a header of comments with the model's
// name, description, references and notes ("*/" inside them written "* /",
// so that the comment cannot end early), then the equations as stored.
//
// Ownership: plain values. Threads: any. Cost: linear in the workspace; the
// only side effect is that path expansion asks whether candidate data files
// exist. Failure: none.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/botaniq/botaniq_records.hpp"
#include "desktop/botaniq/import_common.hpp"

namespace arborix::botaniq {

using BotaniqImportData = Json;

// `workspace_path` is the Botaniq file's path as the import received it; it
// only serves the expansion of the data files' path macros.
BotaniqImportData convert_botaniq_workspace(const BotaniqWorkspace& workspace, std::string_view workspace_path);

// The model text and its warnings (one per derived variable with bounds,
// which are dropped).
std::expected<std::pair<std::string, Warnings>, std::string> build_botaniq_model_code(const BotaniqModel& model);

}  // namespace arborix::botaniq
