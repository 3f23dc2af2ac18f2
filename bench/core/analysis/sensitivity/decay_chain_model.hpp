// The model of the analysis benchmarks: linear decay chains of 10 states with
// quadratic and coupling terms (100 states in ten chains for the sensitivity
// benchmarks, 50 in five for the analysis workers' ones); the decay rates of
// the first `parameters` states are parameters k0, k1, ... (the sources).
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/build/model_build.hpp"

namespace arborix::bench {

inline constexpr std::size_t chain_length = 10;

// How many states, and how far along the chains a state's coupling partner is.
struct DecayChains {
    std::size_t states = 100;
    std::size_t partner_offset = 37;
};
inline constexpr DecayChains hundred_states{100, 37};
inline constexpr DecayChains fifty_states{50, 17};

inline double decay_rate(std::size_t i) { return 0.1 + 0.01 * static_cast<double>(i); }

inline std::string decay_chain_text(std::size_t parameters, DecayChains shape = hundred_states) {
    const auto partner = [&](std::size_t i) { return (i + shape.partner_offset) % shape.states; };
    const auto initial = [](std::size_t i) { return i % chain_length == 0 ? 1.0 : 0.1; };
    std::string text = "indepvar(t)\n";
    for (std::size_t i = 0; i < parameters; ++i) text += fmt::format("param(k{}, {})\n", i, decay_rate(i));
    for (std::size_t i = 0; i < shape.states; ++i) text += fmt::format("dervar(x{}, {})\n", i, initial(i));
    for (std::size_t i = 0; i < shape.states; ++i) {
        const std::string rate = i < parameters ? fmt::format("k{}", i) : fmt::format("{}", decay_rate(i));
        std::string line = fmt::format("deriv(x{0}) = -{1} * x{0}", i, rate);
        if (i % chain_length != 0) line += fmt::format(" + 0.5 * x{}", i - 1);
        line += fmt::format(" - 0.01 * x{0} * x{0} + 0.001 * x{1} / (1 + x{0} * x{0})\n", i, partner(i));
        text += line;
    }
    return text;
}

// The model over [from, till] with RK4 steps of `step` and the given solver
// (an RK4 fixed-step solver when none is given).
inline engine::Simulation decay_chain_simulation(std::size_t parameters, double from, double till,
                                                 double step,
                                                 std::unique_ptr<engine::Solver> solver = nullptr,
                                                 DecayChains shape = hundred_states) {
    model::Model model("bench");
    const auto errors = model::parse_source(model, decay_chain_text(parameters, shape));
    if (!errors.empty()) {
        std::fprintf(stderr, "model text: line %zu: %s\n", errors.front().line,
                     errors.front().message.c_str());
        std::abort();
    }
    engine::Simulation simulation(std::move(model));
    simulation.solver = solver ? std::move(solver) : std::make_unique<engine::RK4FixedSolver>(step);
    simulation.from = from;
    simulation.till = till;
    return simulation;
}

}  // namespace arborix::bench
