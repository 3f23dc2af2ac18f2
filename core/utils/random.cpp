#include "core/utils/random.hpp"

#include <algorithm>

namespace arborix::utils {
namespace {

RandomEngine seeded_from_entropy() {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(), device(), device(), device(), device()};
    return RandomEngine(seq);
}

constexpr double two_to_minus_53 = 1.0 / 9007199254740992.0;

}  // namespace

RandomEngine& thread_rng() {
    thread_local RandomEngine engine = seeded_from_entropy();
    return engine;
}

void seed_thread_rng(std::uint64_t seed) { thread_rng().seed(seed); }

double uniform01() { return static_cast<double>(thread_rng()() >> 11) * two_to_minus_53; }

double uniform01_open_closed() { return 1.0 - uniform01(); }

double uniform_closed(double a, double b) {
    // 53 random bits over 2^53 - 1 steps: 0 and 1 are both reachable.
    const double u = static_cast<double>(thread_rng()() >> 11) / 9007199254740991.0;
    const double value = a + u * (b - a);
    return std::clamp(value, std::min(a, b), std::max(a, b));
}

std::uint64_t uniform_index(std::uint64_t n) {
    std::uniform_int_distribution<std::uint64_t> distribution(0, n - 1);
    return distribution(thread_rng());
}

}  // namespace arborix::utils
