/*
 * Recognises a "model(" line and splits its arguments in two passes over the text. The first finds
 * the matching closing parenthesis, the second cuts the part between at top-level commas; both
 * track quotes and depth in the same way, so they must agree on what counts as quoted.
 */
#include "core/model/model_header.hpp"

#include "core/model/model_text_lines.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {

std::optional<std::vector<std::string>> parse_model_header(std::string_view line) {
    constexpr std::string_view opening = "model(";
    const std::string_view text = utils::trim(strip_line_comment(line));
    if (!text.starts_with(opening)) return std::nullopt;

    // The parenthesis that closes the one of "model(".
    std::size_t close = std::string_view::npos;
    // Starts at 1 because the scan begins after the parenthesis in "model(".
    int depth = 1;
    char quote = 0;
    for (std::size_t i = opening.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    // An unclosed quote also ends here, since parentheses after it are not counted.
    if (close == std::string_view::npos) return std::nullopt;

    std::vector<std::string> arguments;
    const auto add_part = [&arguments](std::string_view part) {
        part = utils::trim(part);
        // The size test keeps a lone quote character from being stripped as a pair.
        if (part.size() >= 2 && (part.front() == '\'' || part.front() == '"') && part.back() == part.front())
            part = part.substr(1, part.size() - 2);
        if (!part.empty()) arguments.emplace_back(part);
    };
    // For model(a, "b,c", f(1,2)) the parts become a, then b,c and then f(1,2).
    const std::string_view inner = text.substr(opening.size(), close - opening.size());
    std::size_t part_start = 0;
    depth = 0;
    quote = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == ',' && depth == 0) {
            add_part(inner.substr(part_start, i - part_start));
            part_start = i + 1;
        }
    }
    add_part(inner.substr(part_start));
    if (arguments.empty()) return std::nullopt;
    return arguments;
}

}  // namespace arborix::model
