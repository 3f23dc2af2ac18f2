#include "cli/validate_model.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/model/text/model_text_size.hpp"
#include "core/utils/utf8.hpp"
#include "service/files/files.hpp"
#include "service/runs/preparation/workspace_loading.hpp"

namespace arborix::cli {
namespace {

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

std::size_t line_of_offset(std::string_view text, std::size_t offset) {
    return static_cast<std::size_t>(
               std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n')) +
           1;
}

// Why `text` cannot be model code, or nothing. `what` names the source in the
// message ("file" or "input").
std::optional<std::string> refuse_as_model_text(std::string_view text, std::string_view what) {
    if (text.empty()) {
        return fmt::format("the {} is empty", what);
    }
    // A NUL byte is valid UTF-8 but never part of a model text: the source is
    // binary data (or UTF-16 text).
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fmt::format("the {} holds binary data (a NUL byte on line {}), not model text", what,
                           line_of_offset(text, nul));
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!utils::decode_utf8(text, pos)) {
            return fmt::format("the {} is not valid UTF-8 text (first invalid byte on line {})", what,
                               line_of_offset(text, pos));
        }
    }
    return std::nullopt;
}

// Reads everything from `fd`, refusing more than model::kMaxModelTextBytes
// without holding more than that in memory.
std::expected<std::string, std::string> read_model_text(int fd, std::string_view what) {
    const auto too_large = [&] { return std::unexpected(model::model_text_too_large_message(what)); };
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) > model::kMaxModelTextBytes) {
        return too_large();
    }
    std::string text;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(system_error_text(errno));
        }
        if (n == 0) {
            break;
        }
        if (text.size() + static_cast<std::size_t>(n) > model::kMaxModelTextBytes) {
            return too_large();
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // A byte-order mark (as some Windows editors write at the start of UTF-8
    // text) marks the encoding; it is no part of the model code.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    if (auto refusal = refuse_as_model_text(text, what)) {
        return std::unexpected(*refusal);
    }
    return text;
}

std::expected<std::string, std::string> read_model_file(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(system_error_text(errno));
    }
    auto text = read_model_text(fd, "file");
    ::close(fd);
    return text;
}

// The extension rule of workspace files: the part of the file name after its
// last dot, where ".name" and ".." have none; compared byte for byte.
bool is_workspace_path(const std::string& file) { return std::filesystem::path(file).extension() == ".arbx"; }

}  // namespace

std::expected<void, std::string> validate_model_command(const ValidateModel& args,
                                                        const ModelValidator& validator, int stdin_fd,
                                                        std::ostream& out,
                                                        const SceneModelValidator& with_scene) {
    std::string code;
    ModelValidator scene_validator;
    if (args.use_stdin) {
        // FILE, if also given, is not opened; standard input is never a workspace.
        auto text = read_model_text(stdin_fd, "input");
        if (!text) {
            return std::unexpected(fmt::format("Failed to read from stdin: {}", text.error()));
        }
        code = std::move(*text);
    } else if (!args.file) {
        return std::unexpected(std::string("Please provide a workspace file or use --stdin"));
    } else if (is_workspace_path(*args.file)) {
        // A workspace holds more than its model code (settings, a scene): it
        // is bounded as the runs bound it, and its model code on its own.
        auto text = files::read_regular_text_file(*args.file);
        if (!text) {
            return std::unexpected(fmt::format("Failed to read file '{}': {}", *args.file, text.error()));
        }
        auto workspace = runs::prepare_workspace_for_validation(*text, *args.file);
        if (!workspace) return std::unexpected(std::move(workspace.error()));
        code = std::move(workspace->model_code);
        if (workspace->scene && with_scene) scene_validator = with_scene(std::move(*workspace->scene));
    } else {
        auto text = read_model_file(*args.file);
        if (!text) {
            return std::unexpected(fmt::format("Failed to read file '{}': {}", *args.file, text.error()));
        }
        code = std::move(*text);
    }

    if (!validator) {
        return std::unexpected(std::string("internal error: no model validator is installed"));
    }
    auto validated = scene_validator ? scene_validator(std::move(code)) : validator(std::move(code));
    if (!validated) {
        return std::unexpected(validated.error());
    }
    auto& errors = *validated;
    std::stable_sort(errors.begin(), errors.end(),
                     [](const ModelLineError& a, const ModelLineError& b) { return a.first < b.first; });

    if (errors.empty()) {
        out << "\u2713 Model is valid\n";
        return {};
    }
    out << fmt::format("\u2717 Model has {} error(s)\n", errors.size());
    for (const auto& [line, message] : errors) {
        out << fmt::format("  Line {}: {}\n", line, message);
    }
    return std::unexpected(fmt::format("Validation failed with {} error(s)", errors.size()));
}

}  // namespace arborix::cli
