// Helpers of the analysis section tests: random values for round trips, and
// reading a written text back on both reading paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "service/record/json_parse.hpp"
#include "service/record/record_fwd.hpp"
#include "tests/service/record/record_test_support.hpp"

namespace arborix::workspace::test {

using record::test::error_reading;
using record::test::must_read;
using record::test::read_both;

// Random field values, fixed seed per test.
class Draw {
  public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}

    bool flag() { return std::bernoulli_distribution(0.5)(engine_); }
    std::uint64_t count() {
        // Mostly small counts, sometimes the extremes of the index kind.
        switch (std::uniform_int_distribution<int>(0, 5)(engine_)) {
            case 0:
                return 0;
            case 1:
                return std::numeric_limits<std::uint64_t>::max();
            default:
                return std::uniform_int_distribution<std::uint64_t>(0, 100000)(engine_);
        }
    }
    std::optional<std::uint64_t> maybe_count() {
        if (flag()) return std::nullopt;
        return count();
    }
    // Finite numbers of every size and sign, integral ones and -0.0 included.
    double number() {
        switch (std::uniform_int_distribution<int>(0, 6)(engine_)) {
            case 0:
                return 0.0;
            case 1:
                return -0.0;
            case 2:
                return static_cast<double>(std::uniform_int_distribution<int>(-1000, 1000)(engine_));
            case 3:
                return std::numeric_limits<double>::denorm_min();
            case 4:
                return std::numeric_limits<double>::max() * (flag() ? 1 : -1);
            default: {
                const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(engine_);
                const int exponent = std::uniform_int_distribution<int>(-300, 300)(engine_);
                return std::ldexp(mantissa, exponent);
            }
        }
    }
    // Texts with quotes, backslashes, control characters and non-ASCII letters.
    std::string text() {
        static const char* const pieces[] = {"a",    "Z", "\"", "\\", "\n", "\t",
                                             "\x01", "é", "∂",  "/",  " ",  "Uniform"};
        std::string out;
        const int n = std::uniform_int_distribution<int>(0, 6)(engine_);
        for (int i = 0; i < n; ++i)
            out += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(engine_)];
        return out;
    }
    std::size_t length(std::size_t most) {
        return std::uniform_int_distribution<std::size_t>(0, most)(engine_);
    }

  private:
    std::mt19937 engine_;
};

// Writes `value`, reads the text back on both paths in both layouts and
// insists on getting `value` again.
template <class T>
void expect_round_trip(const T& value) {
    for (auto layout : {record::JsonLayout::Compact, record::JsonLayout::Indented}) {
        const std::string text = record::write_json(value, layout);
        auto back = read_both<T>(text);
        ASSERT_TRUE(back) << text << ": " << back.error();
        EXPECT_TRUE(*back == value) << text;
        EXPECT_EQ(record::write_json(*back), record::write_json(value));
    }
}

}  // namespace arborix::workspace::test
