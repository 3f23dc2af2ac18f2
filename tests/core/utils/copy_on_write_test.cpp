#include "core/utils/copy_on_write.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arborix::utils {
namespace copy_on_write_test {

TEST(CopyOnWrite, CopiesShareOneInstanceUntilOneIsGivenANewValue) {
    CopyOnWrite<std::vector<int>> a = std::vector<int>{1, 2, 3};
    CopyOnWrite<std::vector<int>> b = a;
    EXPECT_TRUE(b.shares_with(a));
    EXPECT_EQ(&a.get(), &b.get());
    b = std::vector<int>{4};
    EXPECT_FALSE(b.shares_with(a));
    EXPECT_EQ(a.get(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(b.get(), std::vector<int>{4});
}

TEST(CopyOnWrite, ComparesByValue) {
    const CopyOnWrite<std::string> a = std::string("text");
    const CopyOnWrite<std::string> b = std::string("text");
    EXPECT_FALSE(a.shares_with(b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, "text");
    EXPECT_NE(a, CopyOnWrite<std::string>(std::string("other")));
    // A default one holds the default value.
    EXPECT_EQ(CopyOnWrite<std::string>{}, std::string());
    EXPECT_TRUE(CopyOnWrite<std::vector<int>> {} -> empty());
}

}  // namespace
}  // namespace arborix::utils
