#include "core/utils/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace arborix::utils {
namespace version_test {

// The text and its parts come from one project(VERSION); they must agree, and
// the release is the one the workspaces and sidecars of this version name.
TEST(Version, TextAndPartsNameTheSameRelease) {
    EXPECT_EQ(kVersion, "2.3.0");
    EXPECT_EQ(std::string(kVersion), std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
                                         std::to_string(kVersionPatch));
}

}  // namespace
}  // namespace arborix::utils
