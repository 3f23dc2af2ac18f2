// Helpers of the record engine's tests: read a record from JSON text on both
// reading paths and insist that they agree.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::record::test {

// Reads T from `text` on the argument path and on the document path; both must
// give the same outcome.
template <class T>
std::expected<T, std::string> read_both(std::string_view text) {
    auto value = parse_json(text);
    if (!value) {
        ADD_FAILURE() << "test JSON does not parse: " << value.error();
        return std::unexpected(value.error());
    }
    const Json kept = *value;
    auto argument = read_json<T>(static_cast<const Json&>(*value));
    EXPECT_EQ(*value, kept) << "the argument path changed its value";
    auto document = read_json<T>(std::move(*value));
    EXPECT_EQ(argument.has_value(), document.has_value()) << text;
    if (argument && document) {
        // Compared by their written text, so that NaN fields compare equal.
        EXPECT_EQ(write_json(*argument), write_json(*document)) << text;
    } else if (!argument && !document) {
        EXPECT_EQ(argument.error(), document.error()) << text;
    }
    return argument;
}

// The message of a read that must fail, or "(read)" when it did not.
template <class T>
std::string error_reading(std::string_view text) {
    auto result = read_both<T>(text);
    return result ? std::string("(read)") : result.error();
}

template <class T>
T must_read(std::string_view text) {
    auto result = read_both<T>(text);
    EXPECT_TRUE(result) << text << ": " << result.error();
    return result ? *result : T{};
}

}  // namespace arborix::record::test
