// The shuffled complex evolution optimiser: a global search that draws a random
// population inside the variables' bounds, deals it into complexes, evolves each
// complex by competitive steps on small sub-complexes (reflection, contraction
// or a fresh random point) and shuffles the complexes together again until the
// population has contracted or the evaluation limit is reached.
//
// Random draws come from the calling thread's generator (core/utils/random);
// seeding it with seed_thread_rng repeats a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/optimiser/optimiser.hpp"

namespace arborix::optimiser {

enum class ShuffledComplexEvolutionOptimiserErrorKind : std::uint8_t { InvalidNumberOfComplexes };

// "InvalidNumberOfComplexes"
std::string_view kind_name(ShuffledComplexEvolutionOptimiserErrorKind kind);
// "Invalid number of complexes."
std::string_view default_description(ShuffledComplexEvolutionOptimiserErrorKind kind);

struct ShuffledComplexEvolutionOptimiserError {
    ShuffledComplexEvolutionOptimiserErrorKind error;
    std::string description;

    explicit ShuffledComplexEvolutionOptimiserError(
        ShuffledComplexEvolutionOptimiserErrorKind kind =
            ShuffledComplexEvolutionOptimiserErrorKind::InvalidNumberOfComplexes,
        std::optional<std::string> description = std::nullopt);

    std::string display() const { return description; }
    std::string debug() const;

    bool operator==(const ShuffledComplexEvolutionOptimiserError&) const = default;
};

class ShuffledComplexEvolutionOptimiser final : public Optimiser {
  public:
    // With n enabled variables each of the `complexes` complexes holds 2n + 1
    // points and every sub-complex n + 1. The accuracy is the relative spread
    // between the population's best and worst objective at which the search
    // stops; it also stops once max_evaluations evaluations have been recorded
    // (tested before each shuffle; the initial population is always evaluated).
    ShuffledComplexEvolutionOptimiser(double accuracy, std::uint64_t max_evaluations, std::uint64_t complexes)
        : Optimiser(OptimiserType::ShuffledComplexEvolution, accuracy, max_evaluations),
          complexes_(complexes) {}

    std::uint64_t complexes() const { return complexes_; }

    // Besides the shared checks, every enabled variable needs a minimum smaller
    // than its maximum, and there must be at least one complex. Initial values
    // are not used.
    OptimiserResult optimise() override;

  private:
    std::uint64_t complexes_;
};

// The position within a complex of m sorted points that a draw u from [0, 1)
// selects for a sub-complex: floor(m + 1/2 - sqrt((m + 1/2)^2 - m (m + 1) u)),
// which picks position i with probability 2 (m - i) / (m (m + 1)), so better
// points are chosen more often. Always below m.
std::size_t sub_complex_position(std::size_t m, double u);

}  // namespace arborix::optimiser
