/*
 * Ties the JSON keys of the simulation section, and of each record inside it, to struct members
 * through one table per type. The record engine selects a table by the type named in the
 * std::type_identity argument, and the tables nest: reading a SimulationWorkspace leads through
 * those of its clock, site, input bindings and solver blocks. Each table is a function-local
 * static, built once on first use even under concurrent calls, then shared by const reference. A
 * field without defaulted() is a required key, and field order is the order in which keys are
 * written.
 */
#include "service/workspace/simulation_section.hpp"

#include "service/record/record.hpp"

namespace arborix::workspace {

using record::field;
using record::Record;

// Both keys may be left out, so {} reads as a clock with no zero timestamp and the timezone "UTC".
const Record<SimulationTimeSettings>& json_format(std::type_identity<SimulationTimeSettings>) {
    using T = SimulationTimeSettings;
    static const Record<T> record{"SimulationTimeSettings",
                                  {
                                      field("zeroTimestamp", &T::zero_timestamp).defaulted(),
                                      field("timezone", &T::timezone).defaulted(),
                                  }};
    return record;
}

// A missing interpolation reads as Linear, the member's own initial value. columnIndex is not
// marked defaulted() although its member is optional, unlike the optional members of the clock and
// the site.
const Record<InputAssignment>& json_format(std::type_identity<InputAssignment>) {
    using A = InputAssignment;
    static const Record<A> record{"InputAssignment",
                                  {
                                      field("inputId", &A::input_id),
                                      field("columnIndex", &A::column_index),
                                      field("variableName", &A::variable_name),
                                      field("interpolation", &A::interpolation).defaulted(),
                                  }};
    return record;
}

// Each coordinate is defaulted separately: {"latitude": 48.0} leaves longitude and altitude as
// none, so code using the site must test each one.
const Record<SimulationLocationSettings>& json_format(std::type_identity<SimulationLocationSettings>) {
    using L = SimulationLocationSettings;
    static const Record<L> record{"SimulationLocationSettings",
                                  {
                                      field("latitude", &L::latitude).defaulted(),
                                      field("longitude", &L::longitude).defaulted(),
                                      field("altitude", &L::altitude).defaulted(),
                                  }};
    return record;
}

// stepSize is required: the member's 1.0 serves a new section and does not stand in for a missing
// key, so {} is refused.
const Record<AlgebraicParams>& json_format(std::type_identity<AlgebraicParams>) {
    static const Record<AlgebraicParams> record{"AlgebraicParams",
                                                {field("stepSize", &AlgebraicParams::step_size)}};
    return record;
}

const Record<EulerParams>& json_format(std::type_identity<EulerParams>) {
    static const Record<EulerParams> record{"EulerParams", {field("stepSize", &EulerParams::step_size)}};
    return record;
}

const Record<RK4FixedParams>& json_format(std::type_identity<RK4FixedParams>) {
    static const Record<RK4FixedParams> record{"RK4FixedParams",
                                               {field("stepSize", &RK4FixedParams::step_size)}};
    return record;
}

// Both keys are required, so a block with maxStepSize but no accuracy is refused instead of taking
// 1e-6.
const Record<RK4AdaptiveParams>& json_format(std::type_identity<RK4AdaptiveParams>) {
    static const Record<RK4AdaptiveParams> record{"RK4AdaptiveParams",
                                                  {
                                                      field("maxStepSize", &RK4AdaptiveParams::max_step_size),
                                                      field("accuracy", &RK4AdaptiveParams::accuracy),
                                                  }};
    return record;
}

// The tolerances 1e-6 and 1e-10 apply only when the whole block is absent. A block that is present
// needs both keys, so {"rtol": 1e-4} is refused.
const Record<BdfParams>& json_format(std::type_identity<BdfParams>) {
    static const Record<BdfParams> record{"BdfParams",
                                          {
                                              field("rtol", &BdfParams::rtol),
                                              field("atol", &BdfParams::atol),
                                          }};
    return record;
}

const Record<DaeParams>& json_format(std::type_identity<DaeParams>) {
    static const Record<DaeParams> record{"DaeParams",
                                          {
                                              field("rtol", &DaeParams::rtol),
                                              field("atol", &DaeParams::atol),
                                          }};
    return record;
}

// The first four blocks must be present whichever solver the section selects. Bdf and Dae may be
// missing and then keep their members' initial values, so a document with only the first four
// still reads.
const Record<SolverParameters>& json_format(std::type_identity<SolverParameters>) {
    using S = SolverParameters;
    static const Record<S> record{"SolverParameters",
                                  {
                                      field("Algebraic", &S::algebraic),
                                      field("Euler", &S::euler),
                                      field("RK4Fixed", &S::rk4_fixed),
                                      field("RK4Adaptive", &S::rk4_adaptive),
                                      field("Bdf", &S::bdf).defaulted(),
                                      field("Dae", &S::dae).defaulted(),
                                  }};
    return record;
}

// Unlike the clock and the site, the section does not read from {}: the period, the solver and its
// blocks, the input bindings and the first two value maps are required, and the struct's 0 to 100
// period does not fill in for them.
const Record<SimulationWorkspace>& json_format(std::type_identity<SimulationWorkspace>) {
    using W = SimulationWorkspace;
    static const Record<W> record{
        "SimulationWorkspace",
        {
            // A user value may be NaN (a calibration or an older document can leave
            // one): it is saved as null and must reopen as the same NaN. Every other
            // number of the section must be a number.
            field("userParameterValues", &W::user_parameter_values).null_as_nan(),
            field("userDerivedInitialValues", &W::user_derived_initial_values).null_as_nan(),
            field("userImplicitInitialValues", &W::user_implicit_initial_values).defaulted().null_as_nan(),
            field("userGeometryInitialValues", &W::user_geometry_initial_values).defaulted().null_as_nan(),
            field("inputVariableAssignments", &W::input_variable_assignments),
            field("simulationFrom", &W::simulation_from),
            field("simulationTill", &W::simulation_till),
            field("timeSettings", &W::time_settings).defaulted(),
            field("locationSettings", &W::location_settings).defaulted(),
            field("solver", &W::solver),
            // Older workspaces name the solver blocks "solverParameters".
            field("solverSettings", &W::solver_settings).alias("solverParameters"),
        }};
    return record;
}

}  // namespace arborix::workspace
