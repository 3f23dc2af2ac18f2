// Paths inside a workspace document: the data files of its inputs and
// outputs are stored relative to the workspace file's folder when they lie
// inside it, and a workspace read from a file has them made absolute before
// anything else sees it (document windows, headless runs, workspace
// validation). Also the equality of two path texts and the canonical form of
// a path, which tell two written forms of one file apart from two files.
//
// Only "datainouts"."inputs"[*]."filePath" and "datainouts"."outputs"[*].
// "filePath" are rewritten, and only where they are strings; every other
// shape is left as it is. Paths are POSIX paths: absolute when they begin
// with "/". Workspaces also travel between machines, so where paths are
// compared "/" and "\" both separate names.
//
// Pure functions on values the caller hands over, except canonicalize_or_keep,
// which asks the file system; nothing is checked to exist or normalised
// elsewhere. Threads: any. Cost: linear in the texts and lists (one realpath
// call for canonicalize_or_keep). Nothing fails: where a rule does not apply
// the value stays.
#pragma once

#include <string>
#include <string_view>

#include "service/record/record_fwd.hpp"

namespace arborix::workspace {

// Whether two path texts name the same path by their components: both or
// neither begin at the root; "/" and "\" both separate, repeated separators
// count as one and a trailing one is ignored; "." components are ignored
// except a leading one; ".." is a name like any other (not resolved); names
// compare byte for byte ("Data" and "data" differ). Equal texts are equal.
bool paths_equal(std::string_view a, std::string_view b);

// Each rewritten member S that is not absolute becomes the workspace file's
// folder F joined with S: F, a "/" unless F already ends in "/" or "\", then
// S exactly as written ("..", "./" and inner separators stay). A workspace
// path without a folder (a bare file name, a root) leaves S as it is. Texts
// that are not valid UTF-8 are written with U+FFFD in place of bad sequences.
record::Json make_workspace_paths_absolute(record::Json document, std::string_view workspace_path);

// Each rewritten member S becomes relative_path_from(S, workspace_path).
record::Json make_workspace_paths_relative(record::Json document, std::string_view workspace_path);

// The data file's path relative to the workspace file's folder F, with "/"
// between names ("data/light.csv"; the empty text for F itself), when the
// path lies inside F by the components of paths_equal. Anything else comes
// back as given: a workspace path without a folder, a path outside F (or
// naming F's folders in other letter case, or already relative), and a path
// whose rest after F holds ".." anywhere, also inside a name ("a..b.csv"),
// which is kept absolute rather than risk naming another file.
std::string relative_path_from(std::string_view file_path, std::string_view workspace_path);

// The canonical form of an existing file or folder (links followed, "." and
// ".." resolved, as realpath answers it), or the path as given when that
// fails (it does not exist, access is refused). Two written forms of one
// existing file give the same text; a missing file keeps its own.
std::string canonicalize_or_keep(std::string_view path);

}  // namespace arborix::workspace
