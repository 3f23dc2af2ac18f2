#include "core/model/block_condition.hpp"

#include "core/model/debug_text.hpp"

namespace arborix::model {

std::string BlockCondition::debug_string() const {
    std::string out = "BlockCondition { source: ";
    detail::append_debug_quoted(out, source_);
    out += ", tree: ";
    out += tree_->debug_string();
    out += " }";
    return out;
}

std::vector<std::string> BlockCondition::dependencies() const {
    std::vector<std::string> names;
    for (const ExpressionNode* node : tree_->nodes()) {
        // An operator's or inline if's names are those of its parts, which the
        // list holds as well: asking every operator of a long sum again would
        // cost its length squared, and every if nested in a condition again
        // twice the time of the one inside it.
        if (node->node_type() == NodeType::Operator || node->node_type() == NodeType::If) continue;
        std::vector<std::string> more = node->dependencies(false);
        names.insert(names.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    sort_unique(names);
    return names;
}

}  // namespace arborix::model
