// Copies of a few doubles, as the evaluation frame and the output recorder
// make them at every evaluation and every recording of a small model.
#pragma once

#include <cstddef>
#include <cstring>

namespace arborix::utils {

// Copies `count` doubles from `from` to `to` (the two do not overlap). Up to
// 16 as copies of 8, 4, 2 and 1 doubles, front to back, which the compiler
// writes out as a few vector moves: a call of memcpy, or a loop, costs more
// than they do. The pieces do not overlap: a load that straddles two of the
// stores that just wrote the source (a solver's stage writes a few states as
// pairs, then the model's evaluation copies them) cannot take its value from
// them and waits until they reach the cache, which at every evaluation of a
// small model costs about what the copy does.
[[gnu::always_inline]] inline void copy_doubles(double* to, const double* from, std::size_t count) noexcept {
    if (count > 16) {
        std::memcpy(to, from, count * sizeof(double));
        return;
    }
    std::size_t done = 0;
    if (count & 16) {
        std::memcpy(to, from, 16 * sizeof(double));
        return;
    }
    if (count & 8) {
        std::memcpy(to, from, 8 * sizeof(double));
        done = 8;
    }
    if (count & 4) {
        std::memcpy(to + done, from + done, 4 * sizeof(double));
        done += 4;
    }
    if (count & 2) {
        std::memcpy(to + done, from + done, 2 * sizeof(double));
        done += 2;
    }
    if (count & 1) to[done] = from[done];
}

}  // namespace arborix::utils
