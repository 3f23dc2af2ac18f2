#include "core/utils/short_copy.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace arborix::utils {
namespace short_copy_test {

// Every count on both sides of each size the copy handles apart (the pieces of
// 1, 2, 4, 8 and 16 doubles, and memcpy beyond), from a source and into a
// destination at an odd offset: exactly the count is copied, in order, and the
// doubles around the destination stay as they were.
TEST(CopyDoubles, CopiesExactlyTheCountAndNothingAround) {
    constexpr double kUntouched = -1.0;
    for (std::size_t count = 0; count <= 40; ++count) {
        SCOPED_TRACE(count);
        std::vector<double> source(count + 3);
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = 10.0 + static_cast<double>(i);
        std::vector<double> target(count + 4, kUntouched);
        copy_doubles(target.data() + 1, source.data() + 1, count);
        EXPECT_EQ(target[0], kUntouched);
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(target[i + 1], source[i + 1]);
        for (std::size_t i = count + 1; i < target.size(); ++i) EXPECT_EQ(target[i], kUntouched);
    }
}

}  // namespace short_copy_test
}  // namespace arborix::utils
