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
        std::vector<std::string> more = node->dependencies(false);
        names.insert(names.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    sort_unique(names);
    return names;
}

}  // namespace arborix::model
