// One data row of a delimited output file, built cell by cell: the cells are
// joined by the delimiter as they are added. Numbers in utils::format_plain
// (shortest round-trip digits, never an exponent, "NaN", "inf", "-inf"),
// counters as plain integers; text cells are added as given (the caller
// quotes them where they may hold the delimiter).
//
// A plain value owned by its builder; any thread. Cost: the text grows once
// per row, no other allocation. Never fails.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/utils/number_text.hpp"

namespace arborix::runs {

class OutputRow {
  public:
    // Room for `cells` cells of a typical number's length is taken at once,
    // so a row grows without reallocating.
    OutputRow(char delimiter, std::size_t cells) : delimiter_(delimiter) {
        text_.reserve(cells * kTypicalCell);
    }

    void number(double value) {
        separate();
        utils::append_plain(text_, value);
    }
    void count(std::uint64_t value) {
        separate();
        const fmt::format_int digits(value);
        text_.append(digits.data(), digits.size());
    }
    void text(std::string_view cell) {
        separate();
        text_ += cell;
    }
    void empty() { separate(); }

    // The row's text; the builder is empty afterwards.
    std::string take() { return std::move(text_); }

  private:
    // Shortest round-trip digits of a result: up to 17 digits, sign and point.
    static constexpr std::size_t kTypicalCell = 20;

    void separate() {
        if (started_) text_ += delimiter_;
        started_ = true;
    }

    std::string text_;
    char delimiter_;
    bool started_ = false;
};

}  // namespace arborix::runs
