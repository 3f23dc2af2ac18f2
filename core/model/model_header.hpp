// The submodel header line "model(...)": a template definition when a block
// follows, otherwise an instance declaration or a topology statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::model {

// The arguments of a header line: the line, its "//" comment removed and
// trimmed, begins with "model(" and has the parenthesis that closes it
// (quote-aware: parentheses inside '...' or "..." do not count; text after it
// is ignored). The text between is split at commas outside quotes and nested
// parentheses; every part is trimmed, loses one enclosing pair of equal quotes,
// and is dropped when empty. None for any other line and when no part remains.
std::optional<std::vector<std::string>> parse_model_header(std::string_view line);

}  // namespace arborix::model
