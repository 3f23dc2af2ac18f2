#include "core/model/text/model_text_size.hpp"

#include <gtest/gtest.h>

namespace arborix::model {
namespace {

// A text of 16 MiB is taken, one byte more is refused, in the words of the
// source it came from.
TEST(ModelTextSize, TextsUpToSixteenMebibytesAreTaken) {
    const struct {
        std::uint64_t bytes;
        std::optional<std::string> refusal;
    } cases[] = {
        {0, std::nullopt},
        {std::uint64_t{16} << 20, std::nullopt},
        {(std::uint64_t{16} << 20) + 1, "the file is larger than 16 MiB, the limit for model code"},
        {std::uint64_t{1} << 40, "the file is larger than 16 MiB, the limit for model code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(refuse_model_text_size(c.bytes, "file"), c.refusal);
    }
    EXPECT_EQ(model_text_too_large_message("input"),
              "the input is larger than 16 MiB, the limit for model code");
}

}  // namespace
}  // namespace arborix::model
