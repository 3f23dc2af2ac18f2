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
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

namespace arborix::utils {

// The 64-bit Mersenne Twister (Matsumoto and Nishimura), std::mt19937_64 draw
// for draw and seed for seed, made in blocks: the 312 words of state are
// refreshed together and their 312 outputs tempered together, two at a time
// in SSE registers, so a draw is a read from the block. The standard
// library's and Boost's engines refresh and temper word by word on every draw
// (the standard library's with a branch that mispredicts on every other word);
// in an optimiser drawing a dozen numbers per evaluation that was a third of
// its own time.
class RandomEngine {
  public:
    using result_type = std::uint64_t;
    static constexpr std::size_t state_size = 312;
    static constexpr result_type default_seed = 5489u;

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }

    RandomEngine() : RandomEngine(default_seed) {}
    explicit RandomEngine(result_type value) { seed(value); }
    template <typename SeedSequence>
    requires(!std::is_arithmetic_v<SeedSequence>) explicit RandomEngine(SeedSequence& seeds) { seed(seeds); }

    void seed(result_type value);
    // Seeds from 624 32-bit words of a seed sequence, as std::mt19937_64 does.
    template <typename SeedSequence>
    requires(!std::is_arithmetic_v<SeedSequence>) void seed(SeedSequence& seeds) {
        std::uint32_t words[2 * state_size];
        seeds.generate(words, words + 2 * state_size);
        set_state(words);
    }

    result_type operator()() {
        if (next_ == state_size) [[unlikely]]
            refill();
        return block_[next_++];
    }

    bool operator==(const RandomEngine&) const = default;

    // The state as text in std::mt19937_64's form: the 312 words of state
    // separated by spaces, then the position of the next word to use. Reading
    // a position beyond 312 fails the stream and leaves the engine as it was.
    friend std::ostream& operator<<(std::ostream& out, const RandomEngine& engine);
    friend std::istream& operator>>(std::istream& in, RandomEngine& engine);

  private:
    void set_state(const std::uint32_t (&words)[2 * state_size]);
    // Advances the state by 312 words and tempers them into the block.
    void refill();
    // Tempers the state as it stands into the block (after reading a state).
    void temper_block();

    std::uint64_t state_[state_size];
    std::uint64_t block_[state_size];
    std::size_t next_;  // the next output in the block; state_size: none left
};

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

// The draws as functions of one output of the generator: uniform01() is
// uniform01_from_bits(thread_rng()()), uniform_closed(a, b) is
// uniform_closed_from_bits(thread_rng()(), a, b). A caller that looks the
// bits up in a table of its own stays consistent with the draws through these.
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

// Uniform double on [0, 1), from 53 random bits.
inline double uniform01() { return uniform01_from_bits(thread_rng()()); }

// Uniform double on (0, 1]: never zero, so its logarithm is finite.
inline double uniform01_open_closed() { return 1.0 - uniform01(); }

// Uniform double on the closed interval [a, b]: both ends can be drawn, and
// finite ends always give a finite draw.
inline double uniform_closed(double a, double b) { return uniform_closed_from_bits(thread_rng()(), a, b); }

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
