// The dependency order of the statements of an expanded model text. Submodel
// expansion calls it last, with the declarations of the text already taken out.
#pragma once

#include <span>

#include "core/model/model_text_lines.hpp"

namespace arborix::model {

class Model;

// The statements (every line of the expanded text that is not a declaration,
// in text order) put into dependency order: the initialisation statements
// first, each after the statements that produce what it reads, then all other
// statements ordered the same way. `declarations` holds the components the
// text declares (a scratch model, for component lookups only). Ordering
// problems are reported at their lines in `errors`; every statement line
// comes back exactly once.
NumberedLines order_expanded_statements(const Model& declarations, std::span<const NumberedLine> statements,
                                        LineErrors& errors);

}  // namespace arborix::model
