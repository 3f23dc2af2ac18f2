// The downhill simplex optimiser (Nelder-Mead): it starts from the variables'
// initial values and moves the worst vertex of a simplex by reflection,
// expansion and contraction along the line through the centroid of the other
// vertices, or shrinks the whole simplex towards the best vertex. It never
// looks at the variables' bounds.
#pragma once

#include "core/optimiser/optimiser.hpp"

namespace arborix::optimiser {

class SimplexOptimiser final : public Optimiser {
  public:
    // The accuracy is the relative spread of the vertices' objective values at
    // which the search stops; it also stops once max_evaluations evaluations
    // have been recorded (tested before each iteration, so up to n + 1 more can
    // follow, and the n + 1 initial vertices are always evaluated).
    SimplexOptimiser(double accuracy, std::uint64_t max_evaluations)
        : Optimiser(OptimiserType::Simplex, accuracy, max_evaluations) {}

    // Besides the shared checks, every enabled variable needs an initial value.
    OptimiserResult optimise() override;
};

}  // namespace arborix::optimiser
