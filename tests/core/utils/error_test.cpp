#include "core/utils/error.hpp"

#include <gtest/gtest.h>

#include <expected>

namespace arborix::utils {
namespace error_test {

struct RecordError {
    int kind = 3;
    std::string description;
};

struct ShownError {
    std::string display() const { return "shown"; }
    std::string debug() const { return "ShownError"; }
};

TEST(AnyError, CarriesAFailureUnchanged) {
    const AnyError record = RecordError{4, "Run failed."};
    EXPECT_EQ(record.message(), "Run failed.");
    EXPECT_EQ(record.debug(), "\"Run failed.\"");
    ASSERT_TRUE(record.is<RecordError>());
    EXPECT_EQ(record.get_if<RecordError>()->kind, 4);
    EXPECT_EQ(record.get_if<ShownError>(), nullptr);

    const AnyError shown = ShownError{};
    EXPECT_EQ(shown.message(), "shown");
    EXPECT_EQ(shown.debug(), "ShownError");

    const AnyError text = "plain";
    EXPECT_EQ(text.message(), "plain");
    ASSERT_NE(text.get_if<std::string>(), nullptr);
    EXPECT_EQ(*text.get_if<std::string>(), "plain");

    // Copies share the carried failure; passing through layers keeps the type.
    auto inner = []() -> std::expected<void, AnyError> { return std::unexpected(RecordError{9, "deep"}); };
    auto outer = [&]() -> std::expected<void, AnyError> {
        if (auto r = inner(); !r) return std::unexpected(r.error());
        return {};
    };
    const auto result = outer();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().get_if<RecordError>()->kind, 9);
}

TEST(AnyError, DebugForms) {
    EXPECT_EQ(debug_quote("a\"b\\c\nd\te\r\0f"), "\"a\\\"b\\\\c\\nd\\te\\r\"");
    EXPECT_EQ(debug_quote(std::string_view("x\0y", 3)), "\"x\\0y\"");
    EXPECT_EQ(debug_quote("\x01\x7f it's \xc3\xa9"), "\"\\u{1}\\u{7f} it's \xc3\xa9\"");
    EXPECT_EQ(debug_quote("bad \xff"), "\"bad \xef\xbf\xbd\"");
    EXPECT_EQ(debug_error_record("SimulationError", "Stopped", "Run \"x\" stopped."),
              "SimulationError { error: Stopped, description: \"Run \\\"x\\\" stopped.\" }");
}

}  // namespace
}  // namespace arborix::utils
