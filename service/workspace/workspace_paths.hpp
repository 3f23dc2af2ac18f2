// Paths inside a workspace document: the data files of its inputs and
// outputs may be stored relative to the workspace file's folder, and a
// workspace read from a file has them made absolute before anything else
// sees it (document windows, headless runs, workspace validation).
//
// Only "datainouts"."inputs"[*]."filePath" and "datainouts"."outputs"[*].
// "filePath" are rewritten, and only where they are strings; every other
// shape is left as it is. Paths are POSIX paths: absolute when they begin
// with "/".
//
// Pure functions on values the caller hands over; no file is looked at
// (nothing is checked to exist or normalised). Threads: any. Cost: linear in
// the two lists. Nothing fails: where a rule does not apply the value stays.
#pragma once

#include <string>
#include <string_view>

#include "service/record/record.hpp"

namespace arborix::workspace {

// Each rewritten member S that is not absolute becomes the workspace file's
// folder F joined with S: F, a "/" unless F already ends in "/" or "\", then
// S exactly as written ("..", "./" and inner separators stay). A workspace
// path without a folder (a bare file name, a root) leaves S as it is. Texts
// that are not valid UTF-8 are written with U+FFFD in place of bad sequences.
record::Json make_workspace_paths_absolute(record::Json document, std::string_view workspace_path);

}  // namespace arborix::workspace
