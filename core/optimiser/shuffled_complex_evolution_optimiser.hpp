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
#include <vector>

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

// The position within a complex of m sorted points that a draw u from [0, 1)
// selects for a sub-complex: floor(m + 1/2 - sqrt((m + 1/2)^2 - m (m + 1) u)),
// which picks position i with probability 2 (m - i) / (m (m + 1)), so better
// points are chosen more often. Always below m.
std::size_t sub_complex_position(std::size_t m, double u);

// sub_complex_position for one m and the draws of utils::uniform01, exactly,
// without the square root. A draw is u = k / 2^53 for the leading 53 bits k of
// one output of the generator. As u grows the formula's value never decreases
// (every operation in it is monotonic), so it changes only at m - 1 thresholds
// of k, found once by bisection. A draw then costs a table lookup by its
// leading bits and, rarely, a comparison with the next threshold or two.
class SubComplexPositions {
  public:
    explicit SubComplexPositions(std::size_t m);

    std::size_t m() const { return m_; }

    // sub_complex_position(m, utils::uniform01_from_bits(bits)).
    std::size_t operator()(std::uint64_t bits) const {
        if (thresholds_.empty()) [[unlikely]]
            return direct(bits);
        std::size_t position = bucket_start_[bits >> bucket_shift_];
        const std::uint64_t k = bits >> 11;
        while (k >= thresholds_[position + 1]) ++position;
        return position;
    }

  private:
    std::size_t direct(std::uint64_t bits) const;

    std::size_t m_;
    // thresholds_[i]: the smallest k whose position is at least i (i = 1 .. m - 1);
    // thresholds_[0] = 0, and 2^53 (no draw) for positions never drawn and for
    // thresholds_[m]. Empty when the formula is used directly (m too large).
    std::vector<std::uint64_t> thresholds_;
    // The position at the start of each of 2^b equal buckets of k, indexed by
    // the output's leading b bits.
    std::vector<std::uint16_t> bucket_start_;
    unsigned bucket_shift_ = 64;  // 64 - b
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
    // Kept between runs: building the table costs a few hundred evaluations of
    // the position formula.
    std::optional<SubComplexPositions> positions_;
};

}  // namespace arborix::optimiser
