// Models with known solutions for the BDF and DAE solvers' tests.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "core/engine/output_storage.hpp"
#include "core/model/model.hpp"

namespace arborix::engine::sundials::testing {

// Robertson's chemical kinetics (k = 0.04, 3e7, 1e4) from (1, 0, 0).
inline const std::string robertson_text =
    "indepvar(t)\n"
    "dervar(y1, 1)\n"
    "dervar(y2, 0)\n"
    "dervar(y3, 0)\n"
    "deriv(y1) = -0.04*y1 + 10000*y2*y3\n"
    "deriv(y2) = 0.04*y1 - 10000*y2*y3 - 30000000*y2*y2\n"
    "deriv(y3) = 30000000*y2*y2\n";

// The same with the third species fixed by conservation, y3 = 1 - y1 - y2.
inline const std::string robertson_dae_text =
    "indepvar(t)\n"
    "dervar(y1, 1)\n"
    "dervar(y2, 0)\n"
    "implvar(y3, 0)\n"
    "deriv(y1) = -0.04*y1 + 10000*y2*y3\n"
    "deriv(y2) = 0.04*y1 - 10000*y2*y3 - 30000000*y2*y2\n"
    "residual(y3) = y1 + y2 + y3 - 1\n";

// Every derived and implicit variable stored with the time axis.
inline void store_state(model::Model& model, RunContext& run) {
    std::vector<std::string> names;
    for (const auto& component : model.components())
        if (model::component_cast<model::DerivedVariable>(component.get()) != nullptr ||
            model::component_cast<model::ImplicitVariable>(component.get()) != nullptr)
            names.push_back(component->name());
    for (auto& name : names) add_storage_component(model, run, std::move(name));
}

// Published reference values of Robertson's problem, with the tolerances
// that reach them (the long run needs tighter tolerances than the short one).
struct RobertsonReference {
    double t;
    double y1, y2, y3;
    double rtol, atol;
};
inline constexpr RobertsonReference robertson_at_40{40.0, 0.71582707, 9.1855348e-6, 0.28416374, 1e-6, 1e-10};
inline constexpr RobertsonReference robertson_at_4e10{4e10, 5.2083e-8, 2.0833e-13, 0.99999995, 1e-8, 1e-13};
// The reference solution at 1e11 of the test set for initial value problem
// solvers (Mazzia and Magherini, problem ROBER), to sixteen digits.
inline constexpr RobertsonReference robertson_at_1e11{1e11, 0.2083340149701255e-07, 0.8333360770334713e-13,
                                                      0.9999999791665050, 1e-8, 1e-13};

// The smallest components lie near the absolute tolerance, so the check is
// mixed: relative to the reference plus an absolute floor.
inline bool near_reference(double value, double reference) {
    return std::fabs(value - reference) <= 1e-4 * std::fabs(reference) + 1e-9;
}

}  // namespace arborix::engine::sundials::testing
