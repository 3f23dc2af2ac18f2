// The check of a run's output paths before its first step: no file the run
// writes (an output's own file or a file named from it: a calibration's state
// and confidence files, an analysis's per-target files) may be the workspace
// file, a data file or 3D object file of one of its inputs, or the same file
// as another file of the run, since the run would destroy that file or
// interleave two outputs in it. Files are compared as
// files, not as spellings: "..", links (of the file or of a folder on its
// way) and hard links name the same file. An output outside the workspace's
// folder is allowed; the user chose it.
//
// Ownership: nothing is kept. Threads: any. Cost: one stat per path (and a
// folder resolution for an output that does not exist yet). Failure: the
// messages below, naming the output's path as displayed text.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/workspace/data_io_section.hpp"

namespace arborix::runs {

// "Output file '{}' is the workspace file"
// "Output file '{}' is the data file of input '{}'"
// "Output file '{}' is the 3D object file of input '{}'"
// "Output files '{}' and '{}' are the same file"
// The outputs checked are the enabled ones of `output_type` ("Simulation",
// "Calibration", "Sensitivity", "Uncertainty") with a file path; every input
// with a file path counts, of either kind. No workspace file for a window
// whose workspace has not been saved to one.
std::expected<void, std::string> check_run_output_paths(std::string_view output_type,
                                                        std::span<const workspace::OutputConfig> outputs,
                                                        std::span<const workspace::InputConfig> inputs,
                                                        std::optional<std::string_view> workspace_file);

// The same check over every file a run is about to write, as paths (its
// outputs' own files and the files named from them), with the same texts; an
// empty path is skipped. For the run kinds whose further file names are known
// only once the model is prepared (the targets' display names), called again
// then with the whole list.
std::expected<void, std::string> check_run_output_files(std::span<const std::string> files,
                                                        std::span<const workspace::InputConfig> inputs,
                                                        std::optional<std::string_view> workspace_file);

// The own files of the enabled outputs of `output_type` with a file path, in
// list order (the start of the list check_run_output_files takes).
std::vector<std::string> run_output_file_paths(std::string_view output_type,
                                               std::span<const workspace::OutputConfig> outputs);

}  // namespace arborix::runs
