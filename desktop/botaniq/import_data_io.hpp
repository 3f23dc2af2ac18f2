// Conversion of a Botaniq workspace's data inputs and outputs into the input
// and output objects of a workspace document's "datainouts" section (the
// front end adds their ids), with one warning per setting that has no
// counterpart; and the three operations that go with them: date/time formats
// from Qt's syntax into the date patterns of data inputs, the expansion of the
// path macros of Botaniq paths, and (import_common.hpp) source references.
//
// Botaniq files come from Windows: in a path text from the file "\" is a
// separator and becomes "/" before its macros are expanded.
//
// Ownership: plain values. Threads: any. Cost: linear in the record; path
// expansion asks the file system whether at most two paths exist. Failure:
// none (the result types admit a failure text for the workspace conversion).
#pragma once

#include <string>
#include <string_view>

#include "desktop/botaniq/botaniq_records.hpp"
#include "desktop/botaniq/import_common.hpp"

namespace arborix::botaniq {

// The input object {"name", "filePath", "fileName", "formatSettings",
// "timeSettings", "columnTitles", "columnUnits"} and its warnings.
SectionResult convert_botaniq_input(const BotaniqDataInputFile& input, std::string_view workspace_path);

// The output object {"name", "type", "filePath", "selectedColumns",
// "formatSettings", "outputInterval", "enabled"} and its warnings. The type
// is "Simulation" unless a column title names a source after "@" (the last
// such title decides); a title without "@" only selects its column.
SectionResult convert_botaniq_output(const BotaniqDataOutputFile& output, std::string_view workspace_path);

// A Qt date/time format as a date pattern of data inputs; the warnings go to
// `warnings` (the unclosed quote, the English-names note once per list, one
// per "t" token), quoting `input_name` and the format.
std::string convert_botaniq_datetime_format(std::string_view format, std::string_view input_name, Warnings& warnings);

// "$(WORKSPACEFILEPATH)" becomes the folder of the workspace file and
// "$(BOTANIQFOLDER)" that folder cut before its first "Examples" component;
// a macro path that does not exist is looked for by its file name in the
// workspace folder; a path without macros is never resolved (a relative one
// stays relative). Answers the path as text, whether it exists or not.
std::string expand_botaniq_path_macros(std::string_view path, std::string_view workspace_path);

}  // namespace arborix::botaniq
