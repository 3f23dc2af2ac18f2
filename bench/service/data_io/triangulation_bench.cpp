// Ear clipping of single large polygons (triangulate_polygon), the kind of
// face an OBJ file can hold: a staircase (half of its corners reflex, its
// later ears long thin triangles across the whole polygon), a comb (narrow
// teeth, every gap a pair of reflex corners) and a regular polygon (all
// corners convex). The time per tenfold size shows how the clipping scales:
// linear would be ten times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "service/data_io/triangulation.hpp"

namespace {

// `corners` / 2 - 1 unit steps under the diagonal, closed by (0, steps).
std::vector<double> staircase(long corners) {
    const long steps = corners / 2 - 1;
    std::vector<double> p{0.0, 0.0};
    for (long i = 0; i < steps; ++i) {
        p.insert(p.end(), {i + 1.0, static_cast<double>(i), i + 1.0, i + 1.0});
    }
    p.insert(p.end(), {0.0, static_cast<double>(steps)});
    return p;
}

// About `corners` corners: a spine with teeth of 1 by 9 pointing up.
std::vector<double> comb(long corners) {
    const long teeth = (corners - 3) / 4;
    std::vector<double> p{0.0, 0.0, 2.0 * teeth, 0.0};
    for (long k = teeth - 1; k >= 0; --k) {
        const double x = 2.0 * k;
        p.insert(p.end(), {x + 1.5, 1.0, x + 1.5, 10.0, x + 0.5, 10.0, x + 0.5, 1.0});
    }
    p.insert(p.end(), {0.0, 1.0});
    return p;
}

std::vector<double> regular(long corners) {
    std::vector<double> p;
    for (long k = 0; k < corners; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / corners;
        p.insert(p.end(), {std::cos(angle), std::sin(angle)});
    }
    return p;
}

template <std::vector<double> (*Shape)(long)>
void BM_Triangulate(benchmark::State& state) {
    const auto polygon = Shape(state.range(0));
    const long corners = static_cast<long>(polygon.size() / 2);
    for (auto _ : state) {
        auto triangles = arborix::data_io::triangulate_polygon(polygon);
        if (!triangles || static_cast<long>(triangles->size()) != 3 * (corners - 2))
            state.SkipWithError("incomplete triangulation");
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["corners"] = static_cast<double>(corners);
    state.SetItemsProcessed(state.iterations() * corners);
}

BENCHMARK(BM_Triangulate<staircase>)->Arg(10002)->Arg(100002)->Arg(1000002)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangulate<comb>)->Arg(10003)->Arg(100003)->Arg(1000003)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Triangulate<regular>)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
