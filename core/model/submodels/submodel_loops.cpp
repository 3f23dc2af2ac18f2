#include "core/model/submodels/submodel_loops.hpp"

#include <fmt/core.h>

#include "core/model/submodels/submodel_expansion.hpp"
#include "core/model/text/block_readers.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/model_header.hpp"
#include "core/model/text/patterns.hpp"
#include "core/model/text/sum_statements.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

using ElementResult = std::expected<std::optional<NumberedLines>, LoopElementError>;

// The line with every "path[expr]" evaluated for the element.
std::expected<std::string, std::string> substitute_array_indexes(std::string_view text, std::string_view path,
                                                                 std::string_view variable,
                                                                 std::int64_t index, std::int64_t count) {
    const std::string opening = fmt::format("{}[", path);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t found = text.find(opening, pos);
        if (found == std::string_view::npos) break;
        const std::size_t index_start = found + opening.size();
        const std::size_t close = text.find(']', index_start);
        if (close == std::string_view::npos)
            return std::unexpected(fmt::format("Missing closing bracket for submodel array '{}'.", path));
        const auto value = evaluate_index_expression(
            remove_white_space(text.substr(index_start, close - index_start)), variable, index);
        if (!value) return std::unexpected(value.error());
        if (*value < 0 || *value >= count)
            return std::unexpected(fmt::format("Submodel array '{}[{}]' is out of bounds.", path, *value));
        out.append(text.substr(pos, index_start - pos));
        out.append(std::to_string(*value));
        out.push_back(']');
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

ElementResult instantiate_element(std::span<const NumberedLine> body, std::string_view variable,
                                  std::string_view path, std::int64_t index, std::int64_t count,
                                  std::size_t depth, LoopBodyReadings& readings) {
    NumberedLines lines;
    std::size_t t = 0;
    while (t < body.size()) {
        const LoopBodyReadings::Reading& reading = readings.of(body, t);
        if (reading.compact == "continue") return std::optional<NumberedLines>();
        if (const auto& chain = reading.chain) {
            bool decided = true;
            const NumberedIfBranch* chosen = nullptr;
            for (const NumberedIfBranch& branch : chain->branches) {
                if (!branch.condition) {
                    chosen = &branch;
                    break;
                }
                const auto holds = evaluate_static_condition(*branch.condition, {variable, index});
                if (!holds) {
                    decided = false;
                    break;
                }
                if (*holds) {
                    chosen = &branch;
                    break;
                }
            }
            if (decided) {
                if (chosen != nullptr) {
                    if (depth + 1 >= max_submodel_nesting)
                        return std::unexpected(
                            LoopElementError{body[t].number, submodel_nesting_message()});
                    auto branch_lines = instantiate_element(chosen->body, variable, path, index, count,
                                                            depth + 1, readings);
                    if (!branch_lines) return branch_lines;
                    if (*branch_lines)
                        lines.insert(lines.end(), std::make_move_iterator((*branch_lines)->begin()),
                                     std::make_move_iterator((*branch_lines)->end()));
                }
                t = chain->next;
                continue;
            }
        }

        auto text = substitute_array_indexes(body[t].text, path, variable, index, count);
        if (text) text = substitute_loop_indexes(*text, variable, index, count);
        if (!text) return std::unexpected(LoopElementError{body[t].number, std::move(text.error())});
        lines.push_back({body[t].number, std::move(*text)});
        ++t;
    }
    return std::optional<NumberedLines>(std::move(lines));
}

// Whether expanding the lines may register instances in their scope.
bool declares_instances(std::span<const NumberedLine> lines) {
    for (const NumberedLine& line : lines)
        if (utils::trim(strip_line_comment(line.text)).starts_with("model(")) return true;
    return false;
}

std::uint64_t text_size(const NumberedLines& lines) {
    std::uint64_t bytes = 0;
    for (const NumberedLine& line : lines) bytes += line.text.size() + 1;
    return bytes;
}

}  // namespace

const LoopBodyReadings::Reading& LoopBodyReadings::of(std::span<const NumberedLine> body, std::size_t t) {
    const auto [place, added] = readings_.try_emplace(&body[t]);
    Reading& reading = place->second;
    if (added) {
        reading.compact = remove_white_space(body[t].text);
        const std::string& compact = reading.compact;
        if (compact.size() >= 4 && compact.starts_with("if(") && compact.ends_with(')'))
            reading.chain = read_numbered_if_chain(body, t);
    }
    return reading;
}

std::expected<std::optional<NumberedLines>, LoopElementError> instantiate_loop_body(
    std::span<const NumberedLine> body, std::string_view variable, std::string_view path, std::int64_t index,
    std::int64_t count, LoopBodyReadings& readings) {
    return instantiate_element(body, variable, path, index, count, 0, readings);
}

std::expected<std::optional<NumberedLines>, LoopElementError> instantiate_loop_body(
    std::span<const NumberedLine> body, std::string_view variable, std::string_view path, std::int64_t index,
    std::int64_t count) {
    LoopBodyReadings readings;
    return instantiate_loop_body(body, variable, path, index, count, readings);
}

UnrolledLoop unroll_submodel_loop(std::span<const NumberedLine> lines, std::size_t header_index,
                                  SubmodelScope& scope, ExpansionContext& context,
                                  std::span<const std::string> ancestors) {
    const NumberedLine& header = lines[header_index];
    const auto match = patterns::submodel_for_header().find(strip_line_comment(header.text));
    const std::string variable(match ? match->group_or_empty(1) : std::string_view{});
    const std::string path(match ? match->group_or_empty(2) : std::string_view{});
    const auto counted = scope.counts.find(path);
    const std::uint64_t count = counted == scope.counts.end() ? 0 : counted->second;

    const auto block = read_numbered_braced_block(lines, header_index + 1);
    if (!block) {
        context.errors.insert_or_assign(header.number, "No equations found for submodel 'for' statement.");
        return {{}, header_index + 1};
    }
    UnrolledLoop unrolled{{}, block->next};
    if (count == 0) return unrolled;
    if (context.depth >= max_submodel_nesting) {
        context.errors.insert_or_assign(header.number, submodel_nesting_message());
        return unrolled;
    }
    // Every element writes about the body once more: refuse at once what
    // cannot fit rather than after most of it has been written.
    const std::uint64_t body_bytes = text_size(block->body);
    if (body_bytes > 0 && count > (max_submodel_text_bytes - context.text_bytes) / body_bytes) {
        context.errors.insert_or_assign(header.number, submodel_text_message());
        return unrolled;
    }

    LoopBodyReadings readings;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto element = instantiate_loop_body(block->body, variable, path, static_cast<std::int64_t>(i),
                                             static_cast<std::int64_t>(count), readings);
        if (!element) {
            context.errors.insert_or_assign(element.error().line, std::move(element.error().message));
            continue;
        }
        if (!*element) continue;
        if (!reserve_submodel_text(context, text_size(**element))) {
            context.errors.insert_or_assign(header.number, submodel_text_message());
            break;
        }
        NumberedLines expanded;
        if (declares_instances(**element)) {
            // Instances declared by one element must not be seen by the next.
            SubmodelScope element_scope = scope;
            expanded = expand_model_body(std::move(**element), context, element_scope, ancestors);
        } else {
            expanded = expand_model_body(std::move(**element), context, scope, ancestors);
        }
        unrolled.lines.insert(unrolled.lines.end(), std::make_move_iterator(expanded.begin()),
                              std::make_move_iterator(expanded.end()));
    }
    return unrolled;
}

}  // namespace arborix::model
