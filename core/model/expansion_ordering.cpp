// Stand-in for the dependency ordering of expanded statements: keeps the text
// order. The dependency-ordering module replaces this definition (delete this
// file then) by: collect the statements' dependency symbols against
// `declarations`, split them (keeping their order) into initialisation
// statements and the others, order each group with the initialisation-order
// rules, and answer the first group's lines followed by the second's.
#include "core/model/expansion_ordering.hpp"

namespace arborix::model {

NumberedLines order_expanded_statements(const Model& /*declarations*/,
                                        std::span<const NumberedLine> statements, LineErrors& /*errors*/) {
    return {statements.begin(), statements.end()};
}

}  // namespace arborix::model
