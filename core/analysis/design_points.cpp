#include "core/analysis/design_points.hpp"

#include <array>
#include <cctype>
#include <string_view>

namespace arborix::sensitivity {

namespace {

// The built-in functions that draw from the thread's generator.
constexpr std::array<std::string_view, 4> random_functions = {"poisson", "uniform", "normal", "triangular"};

bool identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

// Whether the line calls one of the random functions: the name as a whole
// word, in any letter case, followed by an opening bracket (spaces between).
bool calls_random_function(std::string_view line) {
    std::string lower(line);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view name : random_functions) {
        for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
            if (at > 0 && identifier_char(lower[at - 1])) continue;
            std::size_t after = at + name.size();
            while (after < lower.size() && (lower[after] == ' ' || lower[after] == '\t')) ++after;
            if (after < lower.size() && lower[after] == '(') return true;
        }
    }
    return false;
}

}  // namespace

bool model_draws_random_numbers(const model::Model& model) {
    for (const auto& line : model.expanded_source_lines)
        if (calls_random_function(line)) return true;
    for (const auto* blocks : {&model.evaluated_initial_blocks(), &model.evaluated_compute_blocks()})
        for (const auto& block : *blocks)
            for (const auto& line : block->to_model_text())
                if (calls_random_function(line)) return true;
    return false;
}

void DesignPointRunner::choose_mode() {
    mode_ = Mode::Serial;
    if (executor_ == nullptr) return;
    const std::size_t count = executor_->worker_count();
    if (count < 2) return;
    if (model_draws_random_numbers(simulation_.model)) return;
    if (!simulation_.share_blocks()) return;
    std::optional<engine::Simulation> first = simulation_.run_copy();
    if (!first) return;
    workers_.resize(count);
    workers_[0] = std::move(first);
    mode_ = Mode::Parallel;
}

}  // namespace arborix::sensitivity
