// The commands of the Examples page: the catalogue with each example's
// status, installing an example, and the examples folder (reveal, choose, set,
// reset, watch). Each handler decodes its arguments and calls the operations
// of this module in turn; the texts they answer on failure are the
// ExamplesError texts and those given per command.
//
// Managed states: ExamplesManager under "examples", ExamplesWatchManager under
// "watches", DocumentWindows (document management's) under "docManager".
// Threads: the catalogue, installing, choosing and setting run on the pool for
// blocking work (they hash files, wait for the folder picker, load the
// catalogue); the others are quick. Cost: see the operations. Failure: texts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/examples/document_windows.hpp"
#include "desktop/examples/examples_manager.hpp"
#include "service/command/command_form.hpp"

namespace arborix::examples {

inline constexpr std::string_view kExamplesKey = "examples";
inline constexpr std::string_view kWatchesKey = "watches";

// Adds get_examples_catalogue, install_example, reveal_examples_folder,
// choose_examples_folder, set_examples_folder, reset_examples_folder,
// start_examples_folder_watch and stop_examples_folder_watch to the table.
void register_commands(command::CommandTable& table);

// The answer of get_examples_catalogue: every delivered example in catalogue
// order with its status, the folder in force, the settings problem, the
// categories and the catalogue's warnings, as compact JSON.
std::expected<std::string, std::string> examples_catalogue_json(ExamplesManager& manager,
                                                                const DocumentWindows& windows);

// The answer of install_example (an InstallExampleOutcome as JSON).
std::expected<std::string, std::string> install_example(ExamplesManager& manager, std::string_view example_id,
                                                        bool overwrite_modified);

}  // namespace arborix::examples
