#include "core/utils/random.hpp"

#include <cstddef>
#include <cstring>
#include <istream>
#include <ostream>
#include <random>

namespace arborix::utils {
namespace {

constexpr std::size_t n = RandomEngine::state_size;
constexpr std::size_t shift = 156;  // the middle word of the recurrence: x[k] depends on x[k + 156]
constexpr std::uint64_t upper_mask = ~std::uint64_t{0} << 31;
constexpr std::uint64_t lower_mask = ~upper_mask;
constexpr std::uint64_t matrix = 0xB5026F5AA96619E9u;

std::uint64_t next_word(std::uint64_t word, std::uint64_t following, std::uint64_t middle) {
    const std::uint64_t y = (word & upper_mask) | (following & lower_mask);
    return middle ^ (y >> 1) ^ ((0 - (following & 1)) & matrix);
}

// The outputs: the tempered words of the state, four at a time. (The vectors
// stay inside the function: the two compilations of the refill below would
// pass them differently.)
[[gnu::always_inline]] inline void temper_words(const std::uint64_t* x, std::uint64_t* block) {
    using Words = std::uint64_t __attribute__((vector_size(32)));
    constexpr std::size_t lanes = 4;
    for (std::size_t i = 0; i < n; i += lanes) {
        Words z;
        std::memcpy(&z, x + i, sizeof z);
        z ^= (z >> 29) & 0x5555555555555555u;
        z ^= (z << 17) & 0x71D67FFFEDA60000u;
        z ^= (z << 37) & 0xFFF7EEE000000000u;
        z ^= z >> 43;
        std::memcpy(block + i, &z, sizeof z);
    }
}

// The recurrence in place, in the order of the scalar loop: word k uses the
// old words k and k + 1 and word k + 156, which is old for k < 156 and already
// new after that, so four neighbouring words can be computed together.
//
// Four 64-bit lanes; shifts, masks and exclusive ors act lane by lane, as the
// scalar recurrence does on each word. Compiled twice: with AVX2 (one register
// per four words) where the processor has it, else as pairs of SSE2 registers;
// integer operations give the same words on every processor. The
// ThreadSanitizer build keeps the second form only: the clone selector runs
// while the program is loaded, before that sanitizer's runtime is ready, and
// its instrumented code crashes there.
#if defined(__SANITIZE_THREAD__)
#define ARBORIX_REFILL_CLONES
#else
#define ARBORIX_REFILL_CLONES __attribute__((target_clones("avx2", "default")))
#endif
ARBORIX_REFILL_CLONES void refill_block(std::uint64_t* x, std::uint64_t* block) {
    using Words = std::uint64_t __attribute__((vector_size(32)));
    constexpr std::size_t lanes = 4;
    std::size_t k = 0;
    for (; k + lanes < n; k += lanes) {
        Words word, following, middle;
        std::memcpy(&word, x + k, sizeof word);
        std::memcpy(&following, x + k + 1, sizeof following);
        std::memcpy(&middle, x + (k < n - shift ? k + shift : k - (n - shift)), sizeof middle);
        const Words y = (word & upper_mask) | (following & lower_mask);
        const Words odd = Words{} - (following & 1);
        const Words next = middle ^ (y >> 1) ^ (odd & matrix);
        std::memcpy(x + k, &next, sizeof next);
    }
    for (; k + 1 < n; ++k)
        x[k] = next_word(x[k], x[k + 1], x[k - (n - shift)]);  // the last words wrap around
    x[n - 1] = next_word(x[n - 1], x[0], x[shift - 1]);
    temper_words(x, block);
}

void temper_block_of(const std::uint64_t* x, std::uint64_t* block) { temper_words(x, block); }

}  // namespace

void RandomEngine::seed(result_type value) {
    state_[0] = value;
    for (std::size_t i = 1; i < n; ++i) {
        state_[i] = 6364136223846793005u * (state_[i - 1] ^ (state_[i - 1] >> 62)) + i;
    }
    next_ = n;
}

void RandomEngine::set_state(const std::uint32_t (&words)[2 * state_size]) {
    bool zero = true;
    for (std::size_t i = 0; i < n; ++i) {
        state_[i] = words[2 * i] | (std::uint64_t{words[2 * i + 1]} << 32);
        if (i == 0 ? (state_[0] & upper_mask) != 0 : state_[i] != 0) zero = false;
    }
    // A state without bits in the recurrence would only ever give zeros.
    if (zero) state_[0] = std::uint64_t{1} << 63;
    next_ = n;
}

void RandomEngine::temper_block() { temper_block_of(state_, block_); }

std::ostream& operator<<(std::ostream& out, const RandomEngine& engine) {
    const std::ios_base::fmtflags flags = out.flags();
    out.flags(std::ios_base::dec | std::ios_base::left);
    for (std::uint64_t word : engine.state_) out << word << ' ';
    out << engine.next_;
    out.flags(flags);
    return out;
}

std::istream& operator>>(std::istream& in, RandomEngine& engine) {
    const std::ios_base::fmtflags flags = in.flags();
    in.flags(std::ios_base::dec | std::ios_base::skipws);
    std::uint64_t words[n];
    std::size_t next = 0;
    for (std::uint64_t& word : words) in >> word;
    in >> next;
    if (in && next > n) in.setstate(std::ios_base::failbit);
    if (in) {
        std::memcpy(engine.state_, words, sizeof words);
        engine.next_ = next;
        engine.temper_block();
    }
    in.flags(flags);
    return in;
}

void RandomEngine::refill() {
    refill_block(state_, block_);
    next_ = 0;
}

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
