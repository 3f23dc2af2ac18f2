// Scripted answers of native dialogs, for tests that drive the real shell:
// with ARBORIX_TEST_DIALOGS naming a file, every file dialog and question of
// the shell takes the next answer from that file instead of asking the user.
// The file holds JSON Lines, one answer per line:
//   {"path": "/home/ann/data.csv"}   a file or folder dialog chooses the path
//   {"cancel": true}                 the dialog is cancelled
//   {"confirm": true}                a question answers Yes/OK (false: No/Cancel)
// Blank lines are skipped. Message dialogs need no answer and take none.
//
// Ownership: plain values; ScriptedDialogs owns the path and the count of
// answers taken. Threads: ScriptedDialogs takes a lock per answer, so
// dialogs on several threads take distinct lines. Cost: the file is read
// again for each answer (it is small, and a test may append lines while the
// application runs). Failure: a line that does not read answers its line
// number and reason; an answer missing or of the wrong kind cancels the
// dialog, with a line on standard error.
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace arborix::shell {

struct DialogAnswer {
    enum class Kind { Path, Cancel, Confirm };
    Kind kind = Kind::Cancel;
    std::string path;      // Path
    bool confirm = false;  // Confirm

    bool operator==(const DialogAnswer&) const = default;

    static DialogAnswer chosen(std::string path) { return {Kind::Path, std::move(path), false}; }
    static DialogAnswer cancelled() { return {Kind::Cancel, {}, false}; }
    static DialogAnswer confirmed(bool yes) { return {Kind::Confirm, {}, yes}; }
};

// The answers of a JSON Lines text, in order, or "line {n}: {reason}".
std::expected<std::vector<DialogAnswer>, std::string> parse_dialog_answers(std::string_view text);

// What a file or folder dialog does with an answer: the chosen path, or none
// (cancelled, or an answer of the wrong kind).
std::optional<std::string> path_from_answer(const DialogAnswer& answer);
// What a question does with an answer: Yes/OK only for {"confirm": true}.
bool confirm_from_answer(const DialogAnswer& answer);

class ScriptedDialogs {
  public:
    explicit ScriptedDialogs(std::string path) : path_(std::move(path)) {}

    // The next answer of the file, or none (with a line on standard error)
    // when the file cannot be read, does not parse or has no answer left.
    // `dialog` names the dialog in that line.
    std::optional<DialogAnswer> next(std::string_view dialog);

  private:
    std::mutex mutex_;
    std::string path_;
    std::size_t taken_ = 0;
};

}  // namespace arborix::shell
