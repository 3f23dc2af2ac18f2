#include "core/analysis/uncertainty/order_statistics.hpp"

#include <array>
#include <bit>

namespace arborix::uncertainty {

namespace {

// Below this many values a comparison sort is quicker than the radix passes.
constexpr std::size_t radix_threshold = 64;
constexpr int radix_bits = 8;
constexpr std::size_t buckets = std::size_t{1} << radix_bits;
constexpr int passes = 64 / radix_bits;
constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// Unsigned keys in the total order of the doubles: a positive value's bits
// with the sign set, a negative value's bits inverted.
std::uint64_t key_of(double value) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits & sign_bit) != 0 ? ~bits : bits | sign_bit;
}

double value_of(std::uint64_t key) noexcept {
    return std::bit_cast<double>((key & sign_bit) != 0 ? key & ~sign_bit : ~key);
}

}  // namespace

void TotalOrderSorter::sort(std::span<double> values) {
    const std::size_t n = values.size();
    if (n < radix_threshold) {
        std::sort(values.begin(), values.end(), total_order_less);
        return;
    }
    keys_.resize(n);
    buffer_.resize(n);
    std::array<std::array<std::size_t, buckets>, passes> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = key_of(values[i]);
        keys_[i] = key;
        for (int p = 0; p < passes; ++p) ++counts[p][(key >> (p * radix_bits)) & (buckets - 1)];
    }
    std::uint64_t* source = keys_.data();
    std::uint64_t* target = buffer_.data();
    for (int p = 0; p < passes; ++p) {
        const int shift = p * radix_bits;
        auto& count = counts[p];
        // A digit that all keys share leaves the order as it is.
        if (count[(source[0] >> shift) & (buckets - 1)] == n) continue;
        std::size_t offset = 0;
        for (auto& c : count) {
            const std::size_t here = c;
            c = offset;
            offset += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = source[i];
            target[count[(key >> shift) & (buckets - 1)]++] = key;
        }
        std::swap(source, target);
    }
    for (std::size_t i = 0; i < n; ++i) values[i] = value_of(source[i]);
}

}  // namespace arborix::uncertainty
