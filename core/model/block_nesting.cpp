#include "core/model/block_nesting.hpp"

#include <vector>

#include "core/model/model_header.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

class NestingCounter {
  public:
    // The position of the header of a block opened at line `i` that is too
    // deep, or none.
    std::optional<std::size_t> add(std::size_t i, std::string_view text) {
        const std::string_view trimmed = utils::trim(text);
        if (trimmed.empty()) return std::nullopt;
        if (trimmed == "{") {
            const bool statement_block = !after_model_header_;
            open_.push_back(statement_block);
            if (statement_block && ++depth_ > kMaxStatementNesting) return header_.value_or(i);
        } else if (trimmed == "}" && !open_.empty()) {
            if (open_.back()) --depth_;
            open_.pop_back();
        }
        after_model_header_ = parse_model_header(trimmed).has_value();
        header_ = i;
        return std::nullopt;
    }

  private:
    std::vector<bool> open_;  // per open block: whether it is a statement block
    std::size_t depth_ = 0;
    bool after_model_header_ = false;
    std::optional<std::size_t> header_;  // the last non-blank line
};

}  // namespace

std::optional<std::size_t> first_too_deep_block(std::span<const std::string> texts) {
    NestingCounter counter;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (const auto header = counter.add(i, texts[i])) return header;
    return std::nullopt;
}

std::optional<std::size_t> first_too_deep_block(std::span<const NumberedLine> lines) {
    NestingCounter counter;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (const auto header = counter.add(i, lines[i].text)) return header;
    return std::nullopt;
}

}  // namespace arborix::model
