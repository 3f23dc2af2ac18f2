/*
 * Turns a JSON Lines text into dialog answers and hands them out one per call.
 * ScriptedDialogs::next parses the whole file anew under its lock, then indexes the result with
 * taken_, its count of answers handed out. One malformed line therefore cancels the dialog even
 * when the line it would have taken is good, and lines already used must stay in the file, because
 * taken_ is a position counted from its start.
 */
#include "desktop/shell/dialog_answers.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/utils/console_lines.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::shell {

std::expected<std::vector<DialogAnswer>, std::string> parse_dialog_answers(std::string_view text) {
    std::vector<DialogAnswer> answers;
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's end; start then becomes size + 1, which
        // stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;

        const auto fail = [&](std::string_view reason) {
            return std::unexpected(fmt::format("line {}: {}", line_number, reason));
        };
        auto value = record::parse_json(line);
        if (!value) return fail(value.error());
        // Exactly one key is required, so the order of the tests below cannot decide between two
        // answers.
        if (!value->is_object() || value->size() != 1)
            return fail("an answer is an object with one of the keys path, cancel, confirm");
        if (auto path = value->find("path"); path != value->end()) {
            if (!path->is_string()) return fail("path must be a text");
            answers.push_back(DialogAnswer::chosen(path->get<std::string>()));
        } else if (value->contains("cancel")) {
            answers.push_back(DialogAnswer::cancelled());
        } else if (auto confirm = value->find("confirm"); confirm != value->end()) {
            if (!confirm->is_boolean()) return fail("confirm must be true or false");
            answers.push_back(DialogAnswer::confirmed(confirm->get<bool>()));
        } else {
            return fail("an answer is an object with one of the keys path, cancel, confirm");
        }
    }
    return answers;
}

std::optional<std::string> path_from_answer(const DialogAnswer& answer) {
    if (answer.kind == DialogAnswer::Kind::Path) return answer.path;
    return std::nullopt;
}

bool confirm_from_answer(const DialogAnswer& answer) {
    return answer.kind == DialogAnswer::Kind::Confirm && answer.confirm;
}

std::optional<DialogAnswer> ScriptedDialogs::next(std::string_view dialog) {
    std::lock_guard lock(mutex_);
    std::ifstream file(path_, std::ios::binary);
    if (!file) {
        utils::print_error_line(
            fmt::format("test dialogs: cannot read {}; the {} dialog is cancelled", path_, dialog));
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    auto answers = parse_dialog_answers(text.str());
    if (!answers) {
        utils::print_error_line(
            fmt::format("test dialogs: {}: {}; the {} dialog is cancelled", path_, answers.error(), dialog));
        return std::nullopt;
    }
    // taken_ moves on success alone: a call that finds no answer leaves it in place, and a line
    // appended later goes to the next dialog.
    if (taken_ >= answers->size()) {
        utils::print_error_line(
            fmt::format("test dialogs: no answer left for the {} dialog; it is cancelled", dialog));
        return std::nullopt;
    }
    return (*answers)[taken_++];
}

}  // namespace arborix::shell
