#include "core/model/text/indexed_families.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "core/model/text/block_readers.hpp"
#include "core/model/text/regex.hpp"
#include "core/model/text/sum_statements.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::model {
namespace {

// True when the character that ends just before `pos` is a letter or digit
// outside ASCII.
bool non_ascii_alnum_before(std::string_view text, std::size_t pos) {
    if (pos == 0 || static_cast<unsigned char>(text[pos - 1]) < 0x80) return false;
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    static const Regex letter_or_digit(R"(^[\p{L}\p{N}]$)", "valid letter or digit regex");
    return letter_or_digit.is_match(text.substr(start, pos - start));
}

bool is_continue_line(std::string_view line) { return remove_white_space(line) == "continue"; }

bool holds_continue(const IfChain& chain) {
    for (const auto& branch : chain.branches)
        for (const auto& line : branch.body)
            if (is_continue_line(line)) return true;
    return false;
}

std::string too_many_lines(std::string_view family, std::size_t limit) {
    return fmt::format("Indexed for loop over '{}' expands to more than {} lines.", family, limit);
}

// The lines of one index of a for body, in order: each line the index keeps
// is handed to `add` (with its position in the body), which may refuse it.
// Answers false when a continue drops the index (the caller then forgets what
// this index added). The expansion and the question which lines an index keeps
// share this walk, so that they decide alike.
template <class Add>
class ForBodyWalk {
  public:
    ForBodyWalk(IndexBinding binding, Add& add) : binding_(binding), add_(add) {}

    // `origin` is the body position of lines[0].
    std::expected<bool, std::string> walk(std::span<const std::string> lines, std::size_t origin) {
        std::size_t k = 0;
        while (k < lines.size()) {
            const std::string compact = remove_white_space(lines[k]);
            if (compact == "continue") return false;
            if (compact.starts_with("if(") && compact.ends_with(')')) {
                if (const auto chain = read_if_chain(lines, k, 0)) {
                    auto handled = walk_if(lines, k, *chain, origin);
                    if (!handled || !*handled) return handled;
                    k = chain->next;
                    continue;
                }
            }
            if (auto added = add_(lines[k], origin + k); !added) return std::unexpected(std::move(added.error()));
            ++k;
        }
        return true;
    }

  private:
    std::expected<bool, std::string> walk_if(std::span<const std::string> lines, std::size_t start,
                                             const IfChain& chain, std::size_t origin) {
        if (!holds_continue(chain)) {
            for (std::size_t i = start; i < chain.next; ++i)
                if (auto added = add_(lines[i], origin + i); !added)
                    return std::unexpected(std::move(added.error()));
            return true;
        }
        for (const auto& branch : chain.branches) {
            if (branch.condition) {
                const auto holds = evaluate_static_condition(*branch.condition, binding_);
                if (!holds)
                    return std::unexpected(
                        std::string("continue in indexed for loops requires a static index condition."));
                if (!*holds) continue;
            }
            // The branch body starts at `first_line` of the lines read (numbered from 0).
            return walk(branch.body, origin + branch.first_line);
        }
        return true;
    }

    IndexBinding binding_;
    Add& add_;
};

// Appends the lines of one index to an expansion, each with its references
// rewritten; at most `max_lines` lines, a refusal naming `named_limit`.
class ExpansionLines {
  public:
    ExpansionLines(const IndexedFamilies& families, std::string_view family, IndexBinding binding,
                   std::size_t max_lines, std::size_t named_limit, IndexedForExpansion& out)
        : families_(families),
          family_(family),
          binding_(binding),
          max_lines_(max_lines),
          named_limit_(named_limit),
          out_(out) {}

    std::expected<void, std::string> operator()(std::string_view line, std::size_t origin) {
        if (out_.lines.size() >= max_lines_) return std::unexpected(too_many_lines(family_, named_limit_));
        auto rewritten = substitute_indexed_references(families_, line, binding_);
        if (!rewritten) return std::unexpected(std::move(rewritten.error()));
        out_.lines.push_back(std::move(*rewritten));
        out_.origins.push_back(origin);
        return {};
    }

  private:
    const IndexedFamilies& families_;
    std::string_view family_;
    IndexBinding binding_;
    std::size_t max_lines_;
    std::size_t named_limit_;
    IndexedForExpansion& out_;
};

}  // namespace

std::expected<std::string, std::string> substitute_indexed_references(const IndexedFamilies& families,
                                                                      std::string_view text,
                                                                      std::optional<IndexBinding> binding) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', copied)) {
        std::size_t name_start = open;
        while (name_start > 0 && (is_ascii_alnum(text[name_start - 1]) || text[name_start - 1] == '_'))
            --name_start;
        const std::string_view name = text.substr(name_start, open - name_start);
        const auto family = name.empty() ? families.end() : families.find(name);
        if (family == families.end() || non_ascii_alnum_before(text, name_start)) {
            out.append(text.substr(copied, open + 1 - copied));
            copied = open + 1;
            continue;
        }
        const std::size_t close = text.find(']', open + 1);
        if (close == std::string_view::npos)
            return std::unexpected(fmt::format("Missing closing bracket for indexed component '{}'.", name));
        const std::string index_text = remove_white_space(text.substr(open + 1, close - open - 1));
        std::int64_t index = 0;
        if (const auto integer = utils::parse_i64(index_text)) {
            index = *integer;
        } else if (binding) {
            const auto evaluated = evaluate_index_expression(index_text, binding->variable, binding->value);
            if (!evaluated) return std::unexpected(evaluated.error());
            index = *evaluated;
        } else {
            return std::unexpected(
                fmt::format("Invalid index '{}' for indexed component family '{}'.", index_text, name));
        }
        const std::uint64_t size = family->second.size;
        if (index < 0 || static_cast<std::uint64_t>(index) >= size)
            return std::unexpected(
                fmt::format("Indexed component '{}[{}]' is out of bounds for family '{}' of size {}.", name,
                            index, name, size));
        out.append(text.substr(copied, open + 1 - copied));
        out.append(std::to_string(index));
        out.push_back(']');
        copied = close + 1;
    }
    out.append(text.substr(copied));
    return out;
}

namespace {

// The expansion with at most `max_lines` lines; a refusal names `named_limit`.
// On failure `written` is the number of lines written before it.
std::expected<IndexedForExpansion, std::string> expand_within(
    const IndexedFamilies& families, std::string_view variable, std::string_view family,
    std::span<const std::string> body, std::size_t max_lines, std::size_t named_limit, std::size_t& written) {
    written = 0;
    const auto found = families.find(family);
    if (found == families.end())
        return std::unexpected(fmt::format("Unknown indexed component family '{}'.", family));
    const std::uint64_t size = found->second.size;
    // Without a continue every line is copied once per index, so the size is
    // known before anything is written.
    if (!body.empty() && std::none_of(body.begin(), body.end(),
                                      [](const std::string& line) { return is_continue_line(line); })) {
        if (size > max_lines / body.size()) return std::unexpected(too_many_lines(family, named_limit));
    }
    IndexedForExpansion expansion;
    for (std::uint64_t index = 0; index < size; ++index) {
        const std::size_t before = expansion.lines.size();
        const IndexBinding binding{variable, static_cast<std::int64_t>(index)};
        ExpansionLines add(families, family, binding, max_lines, named_limit, expansion);
        const auto kept = ForBodyWalk(binding, add).walk(body, 0);
        if (!kept) {
            written = expansion.lines.size();
            return std::unexpected(kept.error());
        }
        if (!*kept) {
            expansion.lines.resize(before);
            expansion.origins.resize(before);
        }
    }
    written = expansion.lines.size();
    return expansion;
}

}  // namespace

std::expected<IndexedForExpansion, std::string> expand_indexed_for_lines(const IndexedFamilies& families,
                                                                         std::string_view variable,
                                                                         std::string_view family,
                                                                         std::span<const std::string> body,
                                                                         std::size_t max_lines) {
    std::size_t written = 0;
    return expand_within(families, variable, family, body, max_lines, max_lines, written);
}

std::expected<IndexedForExpansion, std::string> expand_indexed_for_lines(const IndexedFamilies& families,
                                                                         std::string_view variable,
                                                                         std::string_view family,
                                                                         std::span<const std::string> body,
                                                                         ForExpansionBudget& budget) {
    std::size_t written = 0;
    auto expansion = expand_within(families, variable, family, body, budget.left(), budget.total(), written);
    budget.spend(written);
    return expansion;
}

std::expected<std::vector<std::string>, std::string> expand_indexed_for(const IndexedFamilies& families,
                                                                        std::string_view variable,
                                                                        std::string_view family,
                                                                        std::span<const std::string> body,
                                                                        std::size_t max_lines) {
    auto expansion = expand_indexed_for_lines(families, variable, family, body, max_lines);
    if (!expansion) return std::unexpected(std::move(expansion.error()));
    return std::move(expansion->lines);
}

std::expected<std::optional<std::vector<std::size_t>>, std::string> indexed_for_kept_lines(
    std::span<const std::string> body, IndexBinding binding) {
    std::vector<std::size_t> kept;
    auto add = [&kept](std::string_view, std::size_t position) -> std::expected<void, std::string> {
        kept.push_back(position);
        return {};
    };
    auto walked = ForBodyWalk(binding, add).walk(body, 0);
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (!*walked) return std::optional<std::vector<std::size_t>>();
    return std::optional<std::vector<std::size_t>>(std::move(kept));
}

}  // namespace arborix::model
