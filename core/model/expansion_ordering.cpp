// Stand-in for the dependency ordering of expanded statements: keeps the text
// order. The dependency-ordering module replaces this definition (delete this
// file then) by: the scratch model of the declarations
// (`declare_expanded_components`), the statements' dependency symbols against
// it, the statements split (keeping their order) into initialisation
// statements and the others, each group ordered by the initialisation-order
// rules, and the first group's lines followed by the second's.
#include "core/model/expansion_ordering.hpp"

namespace arborix::model {

NumberedLines order_expanded_statements(std::span<const NumberedLine> /*declarations*/,
                                        std::span<const NumberedLine> statements, LineErrors& /*errors*/) {
    return {statements.begin(), statements.end()};
}

}  // namespace arborix::model
