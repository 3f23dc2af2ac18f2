// A window's simulation settings applied to a freshly built model: the user's
// parameter values and initial values, the input variables loaded with the
// series of their data columns in the model's units, and the solver named by
// the settings, built from its parameter block.
//
// Ownership: the model belongs to the caller, which uses it alone while these
// run; inputs and settings are only read. Threads: the caller's. Cost: linear
// in the map entries and the columns copied. Failure: error texts
// (runs_messages.hpp); names that are not found are notes on the console
// sink, never failures.
//
// Missing values: a parsed cell that is missing or unreadable is NaN. A row
// whose time or value is NaN is left out of an input variable's series (and
// counted), so one blank cell never breaks the interpolation of a whole series.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "core/engine/solver.hpp"
#include "core/model/model.hpp"
#include "service/runs/driver/run_console.hpp"
#include "service/workspace/data_io_section.hpp"
#include "service/workspace/simulation_section.hpp"

namespace arborix::runs {

using ValueMap = std::map<std::string, double>;

// Each named parameter takes its value; a name that is no parameter prints
// "Parameter '{}' not found in model; skipping".
void apply_parameter_values(model::Model& model, const ValueMap& values,
                            const ConsoleSink& console = print_stdout_line);
// The same for the initial values of derived variables ("Derived variable '{}'
// not found in model; skipping") and implicit variables ("Implicit variable
// '{}' not found in model; skipping").
void apply_derived_initial_values(model::Model& model, const ValueMap& values,
                                  const ConsoleSink& console = print_stdout_line);
void apply_implicit_initial_values(model::Model& model, const ValueMap& values,
                                   const ConsoleSink& console = print_stdout_line);

// What the input assignments left out: input variable name -> number of rows
// dropped for a NaN time or value (only variables that lost rows).
struct InputAssignmentReport {
    std::map<std::string, std::size_t> dropped_rows;
    bool operator==(const InputAssignmentReport&) const = default;
};

// Loads every assigned input variable with the (time, value) series of its
// input's independent column and assigned column, converted to the units of
// the model's first independent variable and of the variable, and sets the
// assignment's interpolation. Stale names and assignments without a column
// are skipped with a note; rows with a NaN time or value are dropped with a
// note. Stops at the first failing entry (earlier entries stay applied).
std::expected<InputAssignmentReport, std::string> apply_input_assignments(
    model::Model& model, const std::map<std::string, workspace::InputAssignment>& assignments,
    std::span<const workspace::InputConfig> inputs, const ConsoleSink& console = print_stdout_line);

// The solver named by `solver` ("Bdf", "Dae", "Euler", "RK4Fixed",
// "Algebraic", "RK4Adaptive", compared exactly) with its block of
// `solverSettings`, or "Unknown solver type '{}'".
std::expected<std::unique_ptr<engine::Solver>, std::string> solver_from_workspace(
    const workspace::SimulationWorkspace& workspace);

// The first input with exactly this id, or null.
const workspace::InputConfig* find_input(std::span<const workspace::InputConfig> inputs, std::string_view id);

// The unit text of the model's first independent variable; empty without one.
std::string independent_unit_text(const model::Model& model);

}  // namespace arborix::runs
