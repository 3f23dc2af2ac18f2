// Copies of a few doubles, as the evaluation frame and the output recorder
// make them at every evaluation and every recording of a small model.
#pragma once

#include <cstddef>
#include <cstring>

namespace arborix::utils {

// Copies `count` doubles from `from` to `to` (the two do not overlap). Up to
// 16 as two copies of a fixed size that overlap in the middle, which the
// compiler writes out as a few vector moves: a call of memcpy, or a loop,
// costs more than they do. (The overlap writes the same value twice.)
[[gnu::always_inline]] inline void copy_doubles(double* to, const double* from, std::size_t count) noexcept {
    if (count > 16) {
        std::memcpy(to, from, count * sizeof(double));
    } else if (count > 8) {
        std::memcpy(to, from, 8 * sizeof(double));
        std::memcpy(to + count - 8, from + count - 8, 8 * sizeof(double));
    } else if (count > 4) {
        std::memcpy(to, from, 4 * sizeof(double));
        std::memcpy(to + count - 4, from + count - 4, 4 * sizeof(double));
    } else if (count > 1) {
        std::memcpy(to, from, 2 * sizeof(double));
        std::memcpy(to + count - 2, from + count - 2, 2 * sizeof(double));
    } else if (count == 1) {
        *to = *from;
    }
}

}  // namespace arborix::utils
