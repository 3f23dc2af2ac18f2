// Models of the shapes plant models are made of, each integrated with the
// fixed-step RK4 solver through the interpreted model (model text,
// `Simulation::run`, `Model::compute`, as a run of the command line takes it)
// against the same steps written by hand in C++: the same right-hand side in
// the same operation order, the solver's own stage formulas, the project's
// flags (no contraction into fused multiply-adds). Both sides end in the same
// states, bit for bit; the paired benchmark stops with an error when they do
// not.
//
//   lorenz96        flat sums and products over neighbours
//   power_root      pow and sqrt
//   sine_cosine     sin and cos
//   compartments    a chain of compartments: exp, division, bracketed terms
//   total           a sum over all states, read by every derivative
//   algebraics      three algebraic variables per state feeding its derivative
//   thresholds      `if` thresholds and switches
//   min_max         min and max written as `if`
//   small           a 5-state model, 10^6 steps
//   driven          a 2-state model driven by an input series, 10^6 steps
//   leaves          200 instances of a leaf template (3 states, 2 algebraic
//                   variables, parameters set per leaf, a sum over leaves)
//   phenology       conditions nested three deep over the states
//
// The first eight and phenology have 200 states, leaves 600, and they take
// 100,000 steps. The hand-written
// side is written as one would write it by hand: algebraic variables are
// kept in arrays (they are values of the model, as they are in a run), and
// the compiler is free to do what it does at -O2, such as computing a term
// shared by every state once.
//
// BM_ShapePaired/<shape> runs the two sides one after the other in every
// iteration, so that both see the same load, and reports the median of the
// per-pair ratios (interpreted / hand-written) of wall time as "ratio" and of
// the thread's processor time as "cpu_ratio"; a shape whose runs take
// seconds (sin and cos) makes one pair in its time, and
// --benchmark_repetitions=5 makes five of each, with the median of their
// ratios among the aggregates. BM_ShapeInterpreted and
// BM_ShapeHandWritten run one side for a hundredth of the steps, for counting
// instructions under callgrind (`run_interpreted` and `run_hand_written` are
// never inlined: their inclusive cost is the runs').
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/core/engine/paired_runs.hpp"
#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"

namespace {

using arborix::engine::RK4FixedSolver;
using arborix::engine::Simulation;
using arborix::model::DerivedVariable;
using arborix::model::Model;

constexpr std::size_t kStates = 200;

std::size_t ring(std::size_t i, std::ptrdiff_t offset, std::size_t n) {
    return static_cast<std::size_t>((static_cast<std::ptrdiff_t>(i + n) + offset) % static_cast<std::ptrdiff_t>(n));
}

// The states' names and a ring's neighbours in model text.
std::string x(std::size_t i) { return fmt::format("x{}", i); }

// For each state i with its ring neighbours: the interior with plain indices,
// the ends apart, so that the compiler sees a plain loop.
template <class F>
[[gnu::always_inline]] inline void over_ring(std::size_t n, F&& f) {
    f(0, n - 1, 1);
    for (std::size_t i = 1; i + 1 < n; ++i) f(i, i - 1, i + 1);
    f(n - 1, n - 2, 0);
}

// --- the shapes ----------------------------------------------------------------------------

// Each shape: its state count, step and steps, the initial state, the model
// text and the right-hand side by hand (x in, dx out, `a` for algebraic
// values).
struct Lorenz96 {
    static constexpr const char* name = "lorenz96";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double F = 8.0;
    static double initial(std::size_t i) { return F + (i == 0 ? 0.01 : 0.001 * static_cast<double>(i % 7)); }
    static std::string text() {
        std::string out = fmt::format("param(F, {})\n", F);
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("deriv({0}) = ({1} - {2}) * {3} - {0} + F\n", x(i), x(ring(i, 1, n)),
                               x(ring(i, -2, n)), x(ring(i, -1, n)));
        return out;
    }
    static void rhs(const double* s, double* d, double*) {
        d[0] = (s[1] - s[n - 2]) * s[n - 1] - s[0] + F;
        d[1] = (s[2] - s[n - 1]) * s[0] - s[1] + F;
        for (std::size_t i = 2; i + 1 < n; ++i) d[i] = (s[i + 1] - s[i - 2]) * s[i - 1] - s[i] + F;
        d[n - 1] = (s[0] - s[n - 3]) * s[n - 2] - s[n - 1] + F;
    }
};

struct PowerRoot {
    static constexpr const char* name = "power_root";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double p = 1.0, q = 0.5;
    static double initial(std::size_t i) { return 1.0 + 0.25 * static_cast<double>(i % 9); }
    static std::string text() {
        std::string out = fmt::format("param(p, {})\nparam(q, {})\n", p, q);
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("deriv({0}) = p * sqrt({1}) - q * {0} ^ 1.5\n", x(i), x(ring(i, -1, n)));
        return out;
    }
    static void rhs(const double* s, double* d, double*) {
        over_ring(n, [&](std::size_t i, std::size_t before, std::size_t) {
            d[i] = p * std::sqrt(s[before]) - q * std::pow(s[i], 1.5);
        });
    }
};

struct SineCosine {
    static constexpr const char* name = "sine_cosine";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double a = 1.0, b = 0.5, c = 0.2, w = 1.0;
    static double initial(std::size_t i) { return 0.3 * static_cast<double>(i % 11) - 1.0; }
    static std::string text() {
        // The angle takes its unit from w, one radian.
        std::string out = fmt::format("param(a, {})\nparam(b, {})\nparam(c, {})\nparam(w, {}_rad)\n", a, b, c, w);
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("deriv({0}) = a * sin(w * {1}) - b * cos(w * {0}) - c * {0}\n", x(i), x(ring(i, -1, n)));
        return out;
    }
    static void rhs(const double* s, double* d, double*) {
        over_ring(n, [&](std::size_t i, std::size_t before, std::size_t) {
            d[i] = a * std::sin(w * s[before]) - b * std::cos(w * s[i]) - c * s[i];
        });
    }
};

struct Compartments {
    static constexpr const char* name = "compartments";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double k = 0.5, ks = 1.0, d = 0.3, ex = 0.2, u = 0.4, M = 10.0;
    static double initial(std::size_t i) { return 1.0 + 0.1 * static_cast<double>(i % 13); }
    static std::string text() {
        std::string out = fmt::format("param(k, {})\nparam(ks, {})\nparam(d, {})\nparam(ex, {})\nparam(u, {})\n"
                                      "param(M, {})\n",
                                      k, ks, d, ex, u, M);
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("deriv({0}) = k * ({1} - {0}) / (ks + {0}) - d * {0} * exp(-ex * ({0} - {2})) + "
                               "u * (1 - {0} / M)\n",
                               x(i), x(ring(i, -1, n)), x(ring(i, 1, n)));
        return out;
    }
    static void rhs(const double* s, double* dx, double*) {
        over_ring(n, [&](std::size_t i, std::size_t before, std::size_t after) {
            // "*" binds less than "/" in the model language: k * (a / b).
            dx[i] = k * ((s[before] - s[i]) / (ks + s[i])) - d * s[i] * std::exp(-ex * (s[i] - s[after])) +
                    u * (1.0 - s[i] / M);
        });
    }
};

struct Total {
    static constexpr const char* name = "total";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double r = 0.8, K = 400.0, m = 0.1;
    static double initial(std::size_t i) { return 0.5 + 0.05 * static_cast<double>(i % 17); }
    static std::string text() {
        std::string out = fmt::format("param(r, {})\nparam(K, {})\nparam(m, {})\nalgvar(total)\n", r, K, m);
        out += "total = x0";
        for (std::size_t i = 1; i < n; ++i) out += " + " + x(i);
        out += "\n";
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("deriv({0}) = r * {0} * (1 - total / K) - m * ({0} - {1})\n", x(i), x(ring(i, 1, n)));
        return out;
    }
    // a[0]: the total.
    static void rhs(const double* s, double* d, double* a) {
        double total = s[0];
        for (std::size_t i = 1; i < n; ++i) total = total + s[i];
        a[0] = total;
        over_ring(n, [&](std::size_t i, std::size_t, std::size_t after) {
            d[i] = r * s[i] * (1.0 - total / K) - m * (s[i] - s[after]);
        });
    }
};

struct Algebraics {
    static constexpr const char* name = "algebraics";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double g = 1.2, K = 2.0, f = 0.3, l = 0.05;
    static double initial(std::size_t i) { return 1.0 + 0.2 * static_cast<double>(i % 5); }
    static std::string text() {
        std::string out = fmt::format("param(g, {})\nparam(K, {})\nparam(f, {})\nparam(l, {})\n", g, K, f, l);
        for (std::size_t i = 0; i < n; ++i) out += fmt::format("algvar(grow{0})\nalgvar(flow{0})\nalgvar(loss{0})\n", i);
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("grow{0} = g * {1} / (K + {1})\nflow{0} = f * ({2} - {1})\nloss{0} = l * {1} * {1}\n"
                               "deriv({1}) = grow{0} + flow{0} - loss{0}\n",
                               i, x(i), x(ring(i, -1, n)));
        return out;
    }
    // a: grow, flow and loss of each state, side by side.
    static void rhs(const double* s, double* d, double* a) {
        over_ring(n, [&](std::size_t i, std::size_t before, std::size_t) {
            const double grow = g * (s[i] / (K + s[i]));
            const double flow = f * (s[before] - s[i]);
            const double loss = l * s[i] * s[i];
            a[3 * i] = grow;
            a[3 * i + 1] = flow;
            a[3 * i + 2] = loss;
            d[i] = grow + flow - loss;
        });
    }
};

struct Thresholds {
    static constexpr const char* name = "thresholds";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double T = 1.5, k = 0.4, u = 0.3, d = 0.2, night = 0.05;
    static double initial(std::size_t i) { return 0.5 + 0.15 * static_cast<double>(i % 19); }
    static std::string text() {
        std::string out = fmt::format("param(T, {})\nparam(k, {})\nparam(u, {})\nparam(d, {})\nparam(night, {})\n",
                                      T, k, u, d, night);
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("deriv({0}) = if({1} > T; k * ({1} - T); 0) - if({0} > T; k * ({0} - T); 0) + "
                               "if({2} >= {0}; u; night) - d * {0}\n",
                               x(i), x(ring(i, -1, n)), x(ring(i, 1, n)));
        return out;
    }
    static void rhs(const double* s, double* dx, double*) {
        over_ring(n, [&](std::size_t i, std::size_t before, std::size_t after) {
            dx[i] = (s[before] > T ? k * (s[before] - T) : 0.0) - (s[i] > T ? k * (s[i] - T) : 0.0) +
                    (s[after] >= s[i] ? u : night) - d * s[i];
        });
    }
};

struct MinMax {
    static constexpr const char* name = "min_max";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double k = 0.5, low = 0.8, cap = 2.5, d = 0.1;
    static double initial(std::size_t i) { return 0.5 + 0.2 * static_cast<double>(i % 13); }
    static std::string text() {
        std::string out = fmt::format("param(k, {})\nparam(low, {})\nparam(cap, {})\nparam(d, {})\n", k, low,
                                      cap, d);
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format("deriv({0}) = k * (if({1} < {2}; {1}; {2}) - if({0} > low; {0}; low)) + "
                               "d * (if({0} < cap; {0}; cap) - {0})\n",
                               x(i), x(ring(i, -1, n)), x(ring(i, 1, n)));
        return out;
    }
    static void rhs(const double* s, double* dx, double*) {
        over_ring(n, [&](std::size_t i, std::size_t before, std::size_t after) {
            const double lower = s[before] < s[after] ? s[before] : s[after];
            const double above = s[i] > low ? s[i] : low;
            const double capped = s[i] < cap ? s[i] : cap;
            dx[i] = k * (lower - above) + d * (capped - s[i]);
        });
    }
};

// A plant of five pools: reserves, leaves, stems, roots and soil water.
struct Small {
    static constexpr const char* name = "small";
    static constexpr std::size_t n = 5;
    static constexpr double step = 0.001;
    static constexpr std::size_t steps = 1000000;
    static constexpr double pmax = 2.0, kl = 1.5, kw = 0.8, rm = 0.02, g = 0.6, kc = 0.5, dl = 0.05, ds = 0.01,
                            dr = 0.03, rain = 0.4, uptake = 0.3, wmax = 5.0;
    static double initial(std::size_t i) {
        static constexpr double values[] = {1.0, 0.5, 0.8, 0.6, 2.0};
        return values[i];
    }
    static std::string text() {
        std::string out = fmt::format(
            "param(pmax, {})\nparam(kl, {})\nparam(kw, {})\nparam(rm, {})\nparam(g, {})\nparam(kc, {})\n"
            "param(dl, {})\nparam(ds, {})\nparam(dr, {})\nparam(rain, {})\nparam(uptake, {})\nparam(wmax, {})\n",
            pmax, kl, kw, rm, g, kc, dl, ds, dr, rain, uptake, wmax);
        out += "dervar(C, 1)\ndervar(L, 0.5)\ndervar(S, 0.8)\ndervar(R, 0.6)\ndervar(W, 2)\n";
        out += "algvar(photo)\nalgvar(resp)\nalgvar(growth)\nalgvar(water)\n";
        out += "photo = pmax * L / (kl + L) * W / (kw + W)\n"
               "resp = rm * (L + S + R)\n"
               "growth = g * C / (kc + C)\n"
               "water = uptake * R * W / wmax\n"
               "deriv(C) = photo - resp - growth\n"
               "deriv(L) = 0.5 * growth - dl * L\n"
               "deriv(S) = 0.3 * growth - ds * S\n"
               "deriv(R) = 0.2 * growth - dr * R\n"
               "deriv(W) = rain * (1 - W / wmax) - water\n";
        return out;
    }
    static void rhs(const double* s, double* d, double* a) {
        const double C = s[0], L = s[1], S = s[2], R = s[3], W = s[4];
        const double photo = pmax * (L / (kl + L)) * (W / (kw + W));
        const double resp = rm * (L + S + R);
        const double growth = g * (C / (kc + C));
        const double water = uptake * R * (W / wmax);
        a[0] = photo;
        a[1] = resp;
        a[2] = growth;
        a[3] = water;
        d[0] = photo - resp - growth;
        d[1] = 0.5 * growth - dl * L;
        d[2] = 0.3 * growth - ds * S;
        d[3] = 0.2 * growth - dr * R;
        d[4] = rain * (1.0 - W / wmax) - water;
    }
};

// A crop of two states, development D and biomass B, driven by a daily
// temperature series of 1,001 rows read with linear interpolation: thermal
// time drives development, temperature scales growth.
struct Driven {
    static constexpr const char* name = "driven";
    static constexpr std::size_t n = 2;
    static constexpr double step = 0.001;
    static constexpr std::size_t steps = 1000000;
    static constexpr double tb = 4.0, rd = 0.002, g = 0.3, K = 50.0, kt = 12.0;
    static constexpr std::size_t rows = 1001;
    static double initial(std::size_t i) { return i == 0 ? 0.0 : 0.5; }
    static std::vector<std::string> states() { return {"D", "B"}; }
    // The series: a day per row over the run's 1,000 days.
    static double day(std::size_t row) { return static_cast<double>(row); }
    static double temperature(std::size_t row) {
        const double r = static_cast<double>(row);
        return 14.0 + 10.0 * std::sin(0.0172 * r) + 3.0 * std::cos(1.3 * r);
    }
    static std::string text() {
        return fmt::format(
            "inputvar(T)\nparam(tb, {})\nparam(rd, {})\nparam(g, {})\nparam(K, {})\nparam(kt, {})\n"
            "dervar(D, 0)\ndervar(B, 0.5)\n"
            "deriv(D) = if(T > tb; rd * (T - tb); 0)\n"
            "deriv(B) = g * B * (1 - B / K) * T / (kt + T)\n",
            tb, rd, g, K, kt);
    }
    static void prepare(Model& model) {
        auto* input = model.find<arborix::model::InputVariable>("T");
        input->independent_values.clear();
        input->dependent_values.clear();
        for (std::size_t row = 0; row < rows; ++row) {
            input->independent_values.push_back(day(row));
            input->dependent_values.push_back(temperature(row));
        }
    }
    // The series as one reads it by hand: the segment kept from the last
    // lookup, linear interpolation within it.
    struct Series {
        std::vector<double> xs, ys;
        std::size_t at = 0;
        Series() {
            for (std::size_t row = 0; row < rows; ++row) {
                xs.push_back(day(row));
                ys.push_back(temperature(row));
            }
        }
        double operator()(double x) {
            if (x <= xs[0]) return ys[0];
            if (x >= xs[rows - 1]) return ys[rows - 1];
            while (x >= xs[at + 1]) ++at;
            return ys[at] + (x - xs[at]) * (ys[at + 1] - ys[at]) / (xs[at + 1] - xs[at]);
        }
    };
    static inline Series series;
    static void rhs_at(double t, const double* s, double* d, double*) {
        const double T = series(t);
        const double B = s[1];
        d[0] = T > tb ? rd * (T - tb) : 0.0;
        // "*" binds less than "/": g * B * (1 - B / K) * (T / (kt + T)).
        d[1] = g * B * (1.0 - B / K) * (T / (kt + T));
    }
};

// 200 leaves of one template: area, mass and age, two algebraic variables
// read by the derivatives, parameters set leaf by leaf after the build, and
// the total mass over the leaves shading every leaf.
struct Leaves {
    static constexpr const char* name = "leaves";
    static constexpr std::size_t leaves = 200;
    static constexpr std::size_t n = 3 * leaves;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double shade = 400.0, sla = 0.02, m = 0.0005;
    static double initial(std::size_t i) {
        static constexpr double values[] = {0.1, 0.05, 0.0};
        return values[i % 3];
    }
    static double capture(std::size_t leaf) { return 0.5 + 0.002 * static_cast<double>(leaf % 50); }
    static double aging(std::size_t leaf) { return 1.0 + 0.01 * static_cast<double>(leaf % 7); }
    static std::vector<std::string> states() {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < leaves; ++i)
            for (const char* state : {"area", "mass", "age"})
                names.push_back(fmt::format("leaf[{}].{}", i, state));
        return names;
    }
    static std::string text() {
        std::string out = fmt::format("param(shade, {})\nparam(sla, {})\nparam(m, {})\n", shade, sla, m);
        out +=
            "algvar(total)\n"
            "model(Leaf) {\n"
            "  param(a, 0.5)\n"
            "  param(r, 1)\n"
            "  dervar(area, 0.1)\n"
            "  dervar(mass, 0.05)\n"
            "  dervar(age, 0)\n"
            "  algvar(assim)\n"
            "  algvar(senes)\n"
            "  assim = a * area / (1 + area) * (1 - total / shade)\n"
            "  senes = m * age * mass\n"
            "  deriv(area) = sla * assim - senes\n"
            "  deriv(mass) = assim - senes\n"
            "  deriv(age) = r\n"
            "}\n"
            "model(leaf[200], Leaf)\n"
            "total = sum i in leaf { leaf[i].mass }\n";
        return out;
    }
    static void prepare(Model& model) {
        for (std::size_t i = 0; i < leaves; ++i) {
            model.find<arborix::model::Parameter>(fmt::format("leaf[{}].a", i))->set_value(capture(i));
            model.find<arborix::model::Parameter>(fmt::format("leaf[{}].r", i))->set_value(aging(i));
        }
    }
    static inline const std::vector<double> a = [] {
        std::vector<double> out;
        for (std::size_t i = 0; i < leaves; ++i) out.push_back(capture(i));
        return out;
    }();
    static inline const std::vector<double> r = [] {
        std::vector<double> out;
        for (std::size_t i = 0; i < leaves; ++i) out.push_back(aging(i));
        return out;
    }();
    // algebraic: the total, then assim and senes of each leaf.
    static void rhs(const double* s, double* d, double* algebraic) {
        double total = s[1];
        for (std::size_t i = 1; i < leaves; ++i) total = total + s[3 * i + 1];
        algebraic[0] = total;
        const double light = 1.0 - total / shade;
        for (std::size_t i = 0; i < leaves; ++i) {
            const double area = s[3 * i], mass = s[3 * i + 1], age = s[3 * i + 2];
            const double assim = a[i] * (area / (1.0 + area)) * light;
            const double senes = m * age * mass;
            algebraic[1 + 2 * i] = assim;
            algebraic[2 + 2 * i] = senes;
            d[3 * i] = sla * assim - senes;
            d[3 * i + 1] = assim - senes;
            d[3 * i + 2] = r[i];
        }
    }
};

// Phenology: the development stage of each of 200 plants moves through
// three phases at rates of its own, in conditions nested three deep.
struct Phenology {
    static constexpr const char* name = "phenology";
    static constexpr std::size_t n = kStates;
    static constexpr double step = 0.01;
    static constexpr std::size_t steps = 100000;
    static constexpr double r1 = 0.004, r2 = 0.003, r3 = 0.002, c = 0.0005, late = 0.0001;
    static double initial(std::size_t i) { return 0.015 * static_cast<double>(i % 150); }
    static std::string text() {
        std::string out =
            fmt::format("param(r1, {})\nparam(r2, {})\nparam(r3, {})\nparam(c, {})\nparam(late, {})\n", r1,
                        r2, r3, c, late);
        for (std::size_t i = 0; i < n; ++i)
            out += fmt::format(
                "deriv({0}) = if({0} < 1; r1 + c * {1}; if({0} < 2; r2 * (3 - {0}); "
                "if({0} < 3; r3 * {1}; late)))\n",
                x(i), x(ring(i, -1, n)));
        return out;
    }
    static void rhs(const double* s, double* d, double*) {
        over_ring(n, [&](std::size_t i, std::size_t before, std::size_t) {
            const double D = s[i];
            d[i] = D < 1.0 ? r1 + c * s[before] : D < 2.0 ? r2 * (3.0 - D) : D < 3.0 ? r3 * s[before] : late;
        });
    }
};

// A shape's right-hand side at time t (only a driven shape reads it).
template <class Shape>
[[gnu::always_inline]] inline void rhs_of(double t, const double* s, double* d, double* a) {
    if constexpr (requires { Shape::rhs_at(t, s, d, a); })
        Shape::rhs_at(t, s, d, a);
    else
        Shape::rhs(s, d, a);
}

// The states of a shape in component order, unless it names its own.
template <class Shape>
std::vector<std::string> state_names() {
    if constexpr (requires { Shape::states(); }) {
        return Shape::states();
    } else if constexpr (std::is_same_v<Shape, Small>) {
        return {"C", "L", "S", "R", "W"};
    } else {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < Shape::n; ++i) names.push_back(x(i));
        return names;
    }
}

template <class Shape>
std::string model_text() {
    std::string text = "indepvar(t)\n";
    if constexpr (!std::is_same_v<Shape, Small> && !requires { Shape::states(); }) {
        for (std::size_t i = 0; i < Shape::n; ++i) text += fmt::format("dervar({}, {})\n", x(i), Shape::initial(i));
    }
    return text + Shape::text();
}

template <class Shape>
Model built_model() {
    Model model(Shape::name);
    const auto errors = arborix::model::parse_source(model, model_text<Shape>());
    if (!errors.empty()) {
        std::fprintf(stderr, "%s: line %zu: %s\n", Shape::name, errors.front().line, errors.front().message.c_str());
        std::abort();
    }
    if constexpr (requires { Shape::prepare(model); }) Shape::prepare(model);
    return model;
}

// --- the two sides -------------------------------------------------------------------------

constexpr double kFrom = 0.0;

template <class Shape>
struct HandWritten {
    static constexpr std::size_t n = Shape::n;
    std::vector<double> x = std::vector<double>(n), dx = std::vector<double>(n),
                        start = std::vector<double>(n), sum = std::vector<double>(n),
                        algebraic = std::vector<double>(3 * n + 1);
};

// The solver's stages: k = rate x dt, the sum takes k/6, k/3, k/3 and k/6.
template <class Shape>
[[gnu::noinline]] void run_hand_written(HandWritten<Shape>& side, double till) {
    constexpr std::size_t n = Shape::n;
    double* const x = side.x.data();
    double* const dx = side.dx.data();
    double* const start = side.start.data();
    double* const sum = side.sum.data();
    double* const a = side.algebraic.data();
    for (std::size_t i = 0; i < n; ++i) x[i] = Shape::initial(i);
    if constexpr (requires { Shape::series.at; }) Shape::series.at = 0;
    double t = kFrom;
    while (t < till) {
        const double end = std::fmin(t + Shape::step, till);
        const double dt = end - t;
        const double middle = t + dt * 0.5;
        rhs_of<Shape>(t, x, dx, a);
        for (std::size_t i = 0; i < n; ++i) {
            const double state = x[i];
            const double k = dx[i] * dt;
            start[i] = state;
            sum[i] = state + k / 6.0;
            x[i] = state + k * 0.5;
        }
        for (const double weight : {0.5, 1.0}) {
            rhs_of<Shape>(middle, x, dx, a);
            for (std::size_t i = 0; i < n; ++i) {
                const double k = dx[i] * dt;
                sum[i] = sum[i] + k / 3.0;
                x[i] = start[i] + k * weight;
            }
        }
        rhs_of<Shape>(end, x, dx, a);
        for (std::size_t i = 0; i < n; ++i) x[i] = sum[i] + dx[i] * dt / 6.0;
        t = end;
    }
    rhs_of<Shape>(t, x, dx, a);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(a);
}

template <class Shape>
struct Interpreted {
    Simulation simulation;
    std::vector<const DerivedVariable*> states;

    Interpreted() : simulation(built_model<Shape>()) {
        simulation.solver = std::make_unique<RK4FixedSolver>(Shape::step);
        for (const std::string& name : state_names<Shape>())
            states.push_back(simulation.model.find<DerivedVariable>(name));
        // A first run makes the evaluation program as a run of the whole
        // length does at its start (a small program gets its machine code
        // when the run is long enough to pay for it), stopped at its first
        // progress report: the runs measured are the steady ones, also the
        // short runs counted under callgrind.
        const double whole = kFrom + Shape::step * static_cast<double>(Shape::steps);
        if (!simulation.run(kFrom, whole, std::nullopt, [](const auto&) { return true; })) std::abort();
    }
};

template <class Shape>
[[gnu::noinline]] bool run_interpreted(Interpreted<Shape>& side, double till) {
    const auto ran = side.simulation.run(kFrom, till);
    if (!ran) std::fprintf(stderr, "run failed: %s\n", ran.error().description.c_str());
    return ran.has_value();
}

template <class Shape>
bool same_states(const Interpreted<Shape>& interpreted, const HandWritten<Shape>& hand_written) {
    for (std::size_t i = 0; i < Shape::n; ++i) {
        const double a = interpreted.states[i]->value();
        if (std::memcmp(&a, &hand_written.x[i], sizeof a) != 0) return false;
    }
    return true;
}

// The end of a run of `steps` steps.
template <class Shape>
double till_after(std::size_t steps) {
    return kFrom + Shape::step * static_cast<double>(steps);
}

template <class Shape>
void BM_ShapePaired(benchmark::State& state) {
    HandWritten<Shape> hand_written;
    Interpreted<Shape> interpreted;
    const double till = till_after<Shape>(Shape::steps);
    arborix::bench::run_pairs(
        state, [&] { run_hand_written(hand_written, till); },
        [&] { return run_interpreted(interpreted, till); },
        [&] { return same_states(interpreted, hand_written); });
}

template <class Shape>
void BM_ShapeHandWritten(benchmark::State& state) {
    HandWritten<Shape> side;
    const double till = till_after<Shape>(Shape::steps / 100);
    for (auto _ : state) run_hand_written(side, till);
}

template <class Shape>
void BM_ShapeInterpreted(benchmark::State& state) {
    Interpreted<Shape> side;
    const double till = till_after<Shape>(Shape::steps / 100);
    for (auto _ : state) {
        if (!run_interpreted(side, till)) {
            state.SkipWithError("the interpreted run failed");
            return;
        }
    }
}

// The single-side runs take a fixed count, so that an instruction count
// divides into one run's.
#define ARBORIX_SHAPE(Shape)                                                                    \
    BENCHMARK(BM_ShapePaired<Shape>)                                                            \
        ->Name(std::string("BM_ShapePaired/") + Shape::name)                                    \
        ->Unit(benchmark::kMillisecond)                                                         \
        ->MinTime(3.0);                                                                         \
    BENCHMARK(BM_ShapeHandWritten<Shape>)                                                       \
        ->Name(std::string("BM_ShapeHandWritten/") + Shape::name)                               \
        ->Unit(benchmark::kMillisecond)                                                         \
        ->Iterations(5);                                                                        \
    BENCHMARK(BM_ShapeInterpreted<Shape>)                                                       \
        ->Name(std::string("BM_ShapeInterpreted/") + Shape::name)                               \
        ->Unit(benchmark::kMillisecond)                                                         \
        ->Iterations(5);

ARBORIX_SHAPE(Lorenz96)
ARBORIX_SHAPE(PowerRoot)
ARBORIX_SHAPE(SineCosine)
ARBORIX_SHAPE(Compartments)
ARBORIX_SHAPE(Total)
ARBORIX_SHAPE(Algebraics)
ARBORIX_SHAPE(Thresholds)
ARBORIX_SHAPE(MinMax)
ARBORIX_SHAPE(Small)
ARBORIX_SHAPE(Driven)
ARBORIX_SHAPE(Leaves)
ARBORIX_SHAPE(Phenology)

}  // namespace
