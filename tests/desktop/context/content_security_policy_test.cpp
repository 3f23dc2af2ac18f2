#include "desktop/context/content_security_policy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace arborix::context {
namespace content_security_policy_test {

// The shell's header and the pages' meta tags must carry the text of csp.txt
// as it stands now: the build embeds the file, without its final line break.
TEST(ContentSecurityPolicy, IsTheOneLineOfThePolicyFile) {
    std::ifstream file(std::string(ARBORIX_SOURCE_DIR) + "/desktop/context/csp.txt", std::ios::binary);
    ASSERT_TRUE(file);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string content = text.str();
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(std::string(content_security_policy()) + "\n", content);
    EXPECT_EQ(content_security_policy().find_first_of("\r\n"), std::string_view::npos);
    EXPECT_TRUE(content_security_policy().starts_with("default-src 'self';"));
}

}  // namespace
}  // namespace arborix::context
