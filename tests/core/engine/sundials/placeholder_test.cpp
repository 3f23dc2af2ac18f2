/*
 * Registers one empty test; building it also compiles the solver header.
 */
#include <gtest/gtest.h>
#include "core/engine/sundials/bdf_solver.hpp"
TEST(X, Y) {}
