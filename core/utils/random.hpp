// The per-thread random generator.
//
// Every random draw of the system (distribution sampling, random built-in
// functions, optimisers, sampling of analyses) goes through the generator of
// the calling thread. It is seeded from the operating system's entropy unless a
// test (or a caller that wants reproducible draws) seeds it.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <utility>

namespace arborix::utils {

using RandomEngine = std::mt19937_64;

// The calling thread's generator.
RandomEngine& thread_rng();

// Reseeds the calling thread's generator: later draws on this thread repeat.
void seed_thread_rng(std::uint64_t seed);

// Uniform double on [0, 1), from 53 random bits.
double uniform01();
// Uniform double on (0, 1]: never zero, so its logarithm is finite.
double uniform01_open_closed();
// Uniform double on the closed interval [a, b]: both ends can be drawn.
double uniform_closed(double a, double b);
// Uniform integer on [0, n) without modulo bias; n must be positive.
std::uint64_t uniform_index(std::uint64_t n);

// Fisher-Yates shuffle of a list, every permutation equally likely.
template <typename T>
void shuffle(std::span<T> items) {
    for (std::size_t i = items.size(); i > 1; --i) {
        const auto j = static_cast<std::size_t>(uniform_index(i));
        using std::swap;
        swap(items[i - 1], items[j]);
    }
}

}  // namespace arborix::utils
