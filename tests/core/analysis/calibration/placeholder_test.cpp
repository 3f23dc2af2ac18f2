/*
 * Checks that a default-constructed Calibration already holds an objective that tests true.
 */
#include <gtest/gtest.h>
#include "core/analysis/calibration.hpp"
TEST(Placeholder, Builds) { arborix::analysis::Calibration c; EXPECT_TRUE(c.objective); }
