// The dependency order of the statements of an expanded model text. Submodel
// expansion calls it last, with the declaration lines of the text taken out.
#pragma once

#include <span>

#include "core/model/model.hpp"
#include "core/model/model_text_lines.hpp"

namespace arborix::model {

// The statements (every line of the expanded text that is not a declaration,
// in text order) put into dependency order: the initialisation statements
// first, each after the statements that produce what it reads, then all other
// statements ordered the same way. `declarations` are the declaration lines of
// the text; `declare_expanded_components` turns them into the model that the
// statements' names are looked up in. Ordering problems are reported at their
// lines in `errors`; every statement line comes back exactly once.
NumberedLines order_expanded_statements(std::span<const NumberedLine> declarations,
                                        std::span<const NumberedLine> statements, LineErrors& errors);

// A scratch model named "dependency symbols" holding the components that the
// declaration lines declare (comments removed); declarations that fail are
// left out without a message (the statement parser reports them).
Model declare_expanded_components(std::span<const NumberedLine> declarations);

}  // namespace arborix::model
