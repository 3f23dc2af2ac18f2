// How deep the statement blocks of a model text nest. Every reader of blocks
// (statement parser, dependency analysis, assignment checks, submodel loops,
// the blocks themselves) descends the nesting recursively, so the model build
// refuses a text nested deeper than the statement parser allows before any of
// them runs, with the statement parser's message.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/model/model_text_lines.hpp"
#include "core/model/statement_parser.hpp"

namespace arborix::model {

// The position of the header of the first block nested deeper than
// `kMaxStatementNesting` (the line before its "{", blank lines skipped), or
// none. Lines laid out by `lay_out_braces`, comments removed: a block opens
// at a line that is exactly "{" and closes at a line that is exactly "}"
// (white space ignored), the layout the block readers count. The block of a
// submodel template, "{" after a "model(...)" header, is not a statement
// block and does not count.
std::optional<std::size_t> first_too_deep_block(std::span<const std::string> texts);
std::optional<std::size_t> first_too_deep_block(std::span<const NumberedLine> lines);

}  // namespace arborix::model
