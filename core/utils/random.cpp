#include "core/utils/random.hpp"

namespace arborix::utils {

namespace detail {

void seed_thread_generator_from_entropy() {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(), device(), device(), device(), device()};
    std::construct_at(&thread_generator.engine, seq);
    thread_generator.seeded = true;
}

}  // namespace detail

void seed_thread_rng(std::uint64_t seed) {
    std::construct_at(&detail::thread_generator.engine, seed);
    detail::thread_generator.seeded = true;
}

std::uint64_t uniform_index(std::uint64_t n) {
    std::uniform_int_distribution<std::uint64_t> distribution(0, n - 1);
    return distribution(thread_rng());
}

}  // namespace arborix::utils
