// The per-thread random generator.
//
// Every random draw of the system (distribution sampling, random built-in
// functions, optimisers, sampling of analyses) goes through the generator of
// the calling thread. It is seeded from the operating system's entropy on the
// thread's first draw unless a test (or a caller that wants reproducible draws)
// seeds it.
//
// Draws sit in inner loops (an optimiser draws a dozen numbers per
// evaluation), so they are inline and the thread's generator lives in a
// constant-initialised thread-local object: a draw needs no call and no
// initialisation guard.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <type_traits>
#include <utility>

namespace arborix::utils {

using RandomEngine = std::mt19937_64;

namespace detail {

// The engine is built in place on the thread's first use; until then the
// object holds nothing, so it needs no dynamic initialisation (which would
// cost a guard check on every access) and no destructor.
struct ThreadGenerator {
    union {
        char unset;
        RandomEngine engine;
    };
    bool seeded;

    constexpr ThreadGenerator() : unset(0), seeded(false) {}
};
static_assert(std::is_trivially_destructible_v<RandomEngine>);

inline constinit thread_local ThreadGenerator thread_generator;

// Builds the calling thread's engine seeded from the operating system's entropy.
void seed_thread_generator_from_entropy();

// The draws from one output of the engine, exposed for tests of their ends.
inline double uniform01_from_bits(std::uint64_t bits) {
    return static_cast<double>(bits >> 11) * 0x1p-53;  // k / 2^53, k < 2^53
}

inline double uniform_closed_from_bits(std::uint64_t bits, double a, double b) {
    // 53 random bits over 2^53 - 1 steps: k = 0 gives 0 and k = 2^53 - 1 gives 1.
    const double u = static_cast<double>(bits >> 11) / 9007199254740991.0;
    if (u == 1.0) return b;  // a + (b - a) can round below b
    const double width = b - a;
    // Finite bounds more than the largest double apart: weighing the ends
    // separately keeps the draw finite where b - a overflows.
    const double value = std::isinf(width) ? std::lerp(a, b, u) : a + u * width;
    return std::clamp(value, std::min(a, b), std::max(a, b));
}

}  // namespace detail

// The calling thread's generator.
inline RandomEngine& thread_rng() {
    detail::ThreadGenerator& generator = detail::thread_generator;
    if (!generator.seeded) [[unlikely]]
        detail::seed_thread_generator_from_entropy();
    return generator.engine;
}

// Reseeds the calling thread's generator: later draws on this thread repeat.
void seed_thread_rng(std::uint64_t seed);

// Uniform double on [0, 1), from 53 random bits.
inline double uniform01() { return detail::uniform01_from_bits(thread_rng()()); }

// Uniform double on (0, 1]: never zero, so its logarithm is finite.
inline double uniform01_open_closed() { return 1.0 - uniform01(); }

// Uniform double on the closed interval [a, b]: both ends can be drawn, and
// finite ends always give a finite draw.
inline double uniform_closed(double a, double b) { return detail::uniform_closed_from_bits(thread_rng()(), a, b); }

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
