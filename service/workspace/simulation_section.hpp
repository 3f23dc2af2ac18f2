// The "simulation" section of a workspace document and its parts: the user's
// values that replace the model's own, the bindings of input variables to data
// columns, the simulated period, the simulation clock and site, the chosen
// solver and the parameter blocks of the six solvers.
//
// Ownership: plain values; copies are deep and independent. Threads: no shared
// state; any thread may read, write and copy them. Cost: reading and writing
// are one pass over the value. Failure: every record is read with
// record::read_json<T> on the document path (a value the reader takes over) or
// the argument path (a value it only looks at) and fails with one message text
// (service/record/record_messages.hpp), never with a partial record; writing
// (record::write_json) does not fail and puts the keys in declared order.
//
// A float that is not finite is written as null and reads back as NaN (as none
// where the float is optional), so a section that was written always reopens.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "core/utils/interpolation.hpp"
#include "service/record/record_fwd.hpp"
#include "service/workspace/interpolation_format.hpp"

namespace arborix::workspace {

using utils::InterpolationMethod;

// The time zone of a workspace that names none.
inline constexpr const char* default_timezone = "UTC";
// The solver of a new simulation section.
inline constexpr const char* default_solver = "Algebraic";

// The simulation clock: the instant that simulation time 0 stands for (Unix
// seconds) and the workspace's time zone name (any text).
struct SimulationTimeSettings {
    std::optional<std::int64_t> zero_timestamp;
    std::string timezone = default_timezone;
    bool operator==(const SimulationTimeSettings&) const = default;
};
const record::Record<SimulationTimeSettings>& json_format(std::type_identity<SimulationTimeSettings>);

// The binding of one model input variable to a column of a data input; without
// a column the variable stays unbound at run time.
struct InputAssignment {
    std::string input_id;
    std::optional<std::uint64_t> column_index;
    std::string variable_name;
    InterpolationMethod interpolation = InterpolationMethod::Linear;
    bool operator==(const InputAssignment&) const = default;
};
const record::Record<InputAssignment>& json_format(std::type_identity<InputAssignment>);

// The site: degrees of latitude and longitude, metres above mean sea level.
struct SimulationLocationSettings {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;
    bool operator==(const SimulationLocationSettings&) const = default;
};
const record::Record<SimulationLocationSettings>& json_format(std::type_identity<SimulationLocationSettings>);

// Parameter blocks of the six solvers, keyed in the section by solver name.
// Their default member values are those of a new section.
struct AlgebraicParams {
    double step_size = 1.0;
    bool operator==(const AlgebraicParams&) const = default;
};
const record::Record<AlgebraicParams>& json_format(std::type_identity<AlgebraicParams>);

struct EulerParams {
    double step_size = 1.0;
    bool operator==(const EulerParams&) const = default;
};
const record::Record<EulerParams>& json_format(std::type_identity<EulerParams>);

struct RK4FixedParams {
    double step_size = 1.0;
    bool operator==(const RK4FixedParams&) const = default;
};
const record::Record<RK4FixedParams>& json_format(std::type_identity<RK4FixedParams>);

struct RK4AdaptiveParams {
    double max_step_size = 1.0;
    double accuracy = 1e-6;
    bool operator==(const RK4AdaptiveParams&) const = default;
};
const record::Record<RK4AdaptiveParams>& json_format(std::type_identity<RK4AdaptiveParams>);

// Also the block a section takes when it leaves "Bdf" out.
struct BdfParams {
    double rtol = 1e-6;
    double atol = 1e-10;
    bool operator==(const BdfParams&) const = default;
};
const record::Record<BdfParams>& json_format(std::type_identity<BdfParams>);

// Also the block a section takes when it leaves "Dae" out.
struct DaeParams {
    double rtol = 1e-6;
    double atol = 1e-10;
    bool operator==(const DaeParams&) const = default;
};
const record::Record<DaeParams>& json_format(std::type_identity<DaeParams>);

struct SolverParameters {
    AlgebraicParams algebraic;
    EulerParams euler;
    RK4FixedParams rk4_fixed;
    RK4AdaptiveParams rk4_adaptive;
    BdfParams bdf;
    DaeParams dae;
    bool operator==(const SolverParameters&) const = default;
};
const record::Record<SolverParameters>& json_format(std::type_identity<SolverParameters>);

// The section. Map keys and the solver name are kept as given; nothing here
// checks them against a model. A default-constructed section is the section of
// a window that has none: empty maps, period 0 to 100, the default clock, no
// site, solver "Algebraic" and the default solver blocks.
struct SimulationWorkspace {
    std::map<std::string, double> user_parameter_values;
    std::map<std::string, double> user_derived_initial_values;
    std::map<std::string, double> user_implicit_initial_values;
    // Scene object path -> (dimension name -> initial value in metres).
    std::map<std::string, std::map<std::string, double>> user_geometry_initial_values;
    // Input variable name -> its binding.
    std::map<std::string, InputAssignment> input_variable_assignments;
    double simulation_from = 0.0;
    double simulation_till = 100.0;
    SimulationTimeSettings time_settings;
    SimulationLocationSettings location_settings;
    std::string solver = default_solver;
    SolverParameters solver_settings;
    bool operator==(const SimulationWorkspace&) const = default;
};
const record::Record<SimulationWorkspace>& json_format(std::type_identity<SimulationWorkspace>);

inline SimulationWorkspace default_simulation_workspace() { return SimulationWorkspace{}; }

}  // namespace arborix::workspace
