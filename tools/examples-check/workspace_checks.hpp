// What examples-check asks of each example's workspace beyond the manifest:
// an example opens on its results, so its workspace keeps a chart item with
// at least one curve; an example listed under an analysis (the categories
// "calibration", "sensitivity" and "uncertainty", or one of their
// subcategories) opens with that analysis ready to start, so the workspace's
// section of it has at least one enabled target and one enabled source.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/examples/manifest.hpp"
#include "service/record/json_writer.hpp"

namespace arborix::examples_check {

// The faults of one workspace document (its parsed JSON), one text each,
// "example '{id}' workspace '{file}' ..."; empty when it passes.
std::vector<std::string> check_example_workspace(const examples::ExamplesManifest& manifest,
                                                 const examples::ExampleEntry& example,
                                                 const record::Json& workspace);

// The faults of every example's workspace of a loaded manifest, in catalogue
// order; a workspace that cannot be read or parsed is one fault.
std::vector<std::string> check_example_workspaces(const std::filesystem::path& root,
                                                  const examples::ExamplesManifest& manifest);

}  // namespace arborix::examples_check
