// The engine's run contract: what one run of a model needs and gives, apart
// from the model itself. The run context (below), the solver interface that
// integrates a model in a context, the progress reports a solver gives its
// caller, and the hooks of a compiled model. Every engine header that takes
// part in a run includes this one; `Simulation::run` (simulation.hpp) is the
// entry that ties them together.
//
// A parsed `model::Model` holds what the model is: its components, blocks,
// scenes. What a run changes lives in a `RunContext` while it runs (but for the
// time axis's history and the scene values; values and samples go back into the
// components at its end): the hooks, counters, output storage (which series are
// recorded, when, and their samples), the frame of the compute program and the
// queue of names asked for inspection. A `Simulation` owns one context and
// hands it, with its model, to every engine function, solver and scene event
// source of its runs; two simulations never share a context, so runs of
// copies of one model on several threads share nothing they write.
//
// Plain data of the run's thread, except the inspector queue, which other
// threads fill behind the `InspectorQueue` interface (its implementation keeps
// its own lock). Nothing here fails or allocates beyond its containers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/engine/light_result.hpp"
#include "core/engine/simulation_error.hpp"
#include "core/model/block/evaluation_frame.hpp"
#include "core/model/component/sample_table.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

struct RunContext;
struct RunComponents;
class OutputRecorder;
class SceneEventSource;

// A hook of a loaded compiled model that replaces the interpreted blocks;
// answers success or an error text. Empty when none is installed.
using ModelHook = std::function<std::expected<void, std::string>(model::Model&, RunContext&)>;

// Names the user asks to inspect while a run goes on. Another thread (the
// modelling service) appends them; the run takes them out at its recordings.
// Implementations keep their own lock; the run never waits on anything else.
class InspectorQueue {
  public:
    virtual ~InspectorQueue() = default;
    // Every name queued since the last call, in the order queued; empty when
    // there is none or the queue can no longer be read.
    virtual std::vector<std::string> take_names() = 0;
};

// What a compiled model's host callbacks read and write, by component
// position: the addresses of the components' doubles, so that a callback
// on its way is an indexed load or store (engine/compiled_model.cpp binds
// them before each entry call, for the registry's address revision
// `revision`).
struct ComponentAddresses {
    std::uint64_t revision = 0;
    // value(); set_value where that is a plain store (null: the component's own
    // set_value, geometry and light); component_initial; component_derivative;
    // set_derivative and set_residual (null: not that kind, nothing to write).
    std::vector<const double*> values;
    std::vector<double*> writes;
    std::vector<const double*> initials;
    std::vector<const double*> derivative_reads;
    std::vector<double*> derivatives;
    std::vector<double*> residuals;
    // The input variables, in component order.
    std::vector<model::InputVariable*> inputs;
};

// Names in the order they were registered, with a hash index beside them:
// asking whether a name is registered, and where, is one lookup, so
// registering n series costs n lookups rather than n^2/2 comparisons. The
// order is what gets recorded and written; a list assigned whole keeps its
// duplicates until someone removes them (`sort_unique`).
class RegisteredNames {
  public:
    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    RegisteredNames() = default;
    RegisteredNames(const RegisteredNames& other) : version_(other.version_) { assign(other.names_, false); }
    RegisteredNames(RegisteredNames&& other) noexcept : version_(other.version_) {
        assign(std::move(other.names_), false);
        other.clear();
    }
    // An assigned list never shows a version this one had before, so what
    // was resolved for the old list is never taken for the new one.
    RegisteredNames& operator=(const RegisteredNames& other);
    RegisteredNames& operator=(RegisteredNames&& other) noexcept;
    RegisteredNames(std::initializer_list<std::string> names) { assign(std::vector<std::string>(names)); }
    RegisteredNames(std::vector<std::string> names) { assign(std::move(names)); }
    RegisteredNames& operator=(std::initializer_list<std::string> names) {
        assign(std::vector<std::string>(names));
        return *this;
    }
    RegisteredNames& operator=(std::vector<std::string> names) {
        assign(std::move(names));
        return *this;
    }

    const_iterator begin() const noexcept { return names_.begin(); }
    const_iterator end() const noexcept { return names_.end(); }
    std::size_t size() const noexcept { return names_.size(); }
    bool empty() const noexcept { return names_.empty(); }
    const std::string& operator[](std::size_t i) const noexcept { return names_[i]; }
    const std::vector<std::string>& names() const noexcept { return names_; }
    operator const std::vector<std::string>&() const noexcept { return names_; }

    bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }
    // Changes with every change of the list (and only then), so what was
    // resolved from it can tell whether it still holds.
    std::uint64_t version() const noexcept { return version_; }
    // The first position of the name, if registered.
    std::optional<std::size_t> position(std::string_view name) const;
    // Appends the name unless it is registered; true when appended.
    bool add(std::string name);
    // `add`, for callers that think of the list as a vector.
    void push_back(std::string name) { (void)add(std::move(name)); }
    // Appends every name (duplicates included), then sorts the list and keeps
    // one of each name.
    void merge_sorted_unique(const std::vector<std::string>& more);
    void clear() noexcept {
        names_.clear();
        index_.clear();
        ++version_;
    }

    friend bool operator==(const RegisteredNames& a, const RegisteredNames& b) { return a.names_ == b.names_; }
    friend bool operator==(const RegisteredNames& a, const std::vector<std::string>& b) { return a.names_ == b; }

  private:
    // The index holds positions into `names_` and hashes and compares the
    // names there, so a name is stored once.
    struct PositionHash {
        using is_transparent = void;
        const std::vector<std::string>* names = nullptr;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
        std::size_t operator()(std::size_t position) const noexcept { return (*this)((*names)[position]); }
    };
    struct PositionEqual {
        using is_transparent = void;
        const std::vector<std::string>* names = nullptr;
        std::string_view at(std::size_t position) const noexcept { return (*names)[position]; }
        std::string_view at(std::string_view name) const noexcept { return name; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            return at(a) == at(b);
        }
    };
    using Index = std::unordered_set<std::size_t, PositionHash, PositionEqual>;

    // Takes the names and indexes them (the first of equal names is the one
    // the index finds, as a search would); `bump`: a new version.
    void assign(std::vector<std::string> names, bool bump = true);
    Index new_index() const { return Index(0, PositionHash{&names_}, PositionEqual{&names_}); }

    std::vector<std::string> names_;
    Index index_ = new_index();
    std::uint64_t version_ = 0;
};

// The stored component series resolved to positions in the model's component
// list, for one layout of the components (their list's address and size and
// the registry's revision) and one version of the registrations. Recorders
// and progress reports take positions from here instead of looking every name
// up again at each solve.
struct ResolvedStorage {
    enum class Series : std::uint8_t { Plain, Input, TimeAxis, Unknown };
    struct Entry {
        std::size_t position = 0;
        Series series = Series::Unknown;
    };

    const void* components = nullptr;
    std::size_t count = 0;
    std::uint64_t revision = 0;
    std::uint64_t names_version = 0;
    bool valid = false;
    // The independent variables, in component order.
    std::vector<std::size_t> time_axes;
    // One entry per registered component name, in registration order.
    std::vector<Entry> entries;
    // The indices of `entries` by ascending component position: the order in
    // which a recorder reads the values (which then lie in the run's arrays
    // one after another) and lays out its sample table.
    std::vector<std::size_t> by_position;
};

// The values of one run in contiguous arrays (engine/run_binding.hpp binds a
// model's components to them): `values` holds the derived variables (the
// states, in component order), then the implicit variables, then every other
// declared component; `derivatives` and `residuals` the derived and implicit
// variables' in the same order. So the states of a run are `values[0, n)` and
// their derivatives `derivatives[0, n)`. A copy starts empty and unbound: the
// components of a binding point into the buffers of the context that made it.
struct RunArrays {
    RunArrays() = default;
    RunArrays(const RunArrays&) noexcept {}
    RunArrays& operator=(const RunArrays&) noexcept { return *this; }
    RunArrays(RunArrays&&) noexcept = default;
    RunArrays& operator=(RunArrays&&) noexcept = default;

    std::vector<double> values;
    std::vector<double> derivatives;
    std::vector<double> residuals;
    // The bound components, in slot order.
    std::vector<model::DerivedVariable*> derived;
    std::vector<model::ImplicitVariable*> implicit;
    std::vector<model::DeclaredComponent*> others;

    // The model bound now; null when none is.
    model::Model* model = nullptr;
    // The layout the lists were made for, and the registry's address
    // revisions with the values bound and released: a later binding of the
    // same layout reuses the lists, the slots and the bound revision.
    const void* components = nullptr;
    std::size_t count = 0;
    std::uint64_t revision = 0;
    std::uint64_t bound_revision = 0;
    std::uint64_t released_revision = 0;
    bool reusable = false;
};

// The histories of the stored series while a run binds the model: the
// recorder appends one row per recording to the table (model::SampleTable)
// instead of one sample to each component, and releasing the run's arrays
// moves the rows into the components. The table stays where it is for as
// long as it lives (the components point at it); a copy starts with a table
// of its own, empty and unbound.
struct RunHistories {
    RunHistories() = default;
    RunHistories(const RunHistories&) noexcept {}
    RunHistories& operator=(const RunHistories&) noexcept { return *this; }
    RunHistories(RunHistories&&) noexcept = default;
    RunHistories& operator=(RunHistories&&) noexcept = default;

    // The table, made when first asked for.
    model::SampleTable& table() {
        if (!table_) table_ = std::make_unique<model::SampleTable>();
        return *table_;
    }
    bool bound() const noexcept { return table_ && table_->bound(); }
    // Moves every row into its component and unbinds them (nothing when unbound).
    void release() {
        if (table_) table_->release();
    }

  private:
    std::unique_ptr<model::SampleTable> table_;
};

// The components a run touches (`RunComponents`, model_runtime.hpp) as found
// for one layout of the model's components (their list's address and size and
// the registry's revision): the runs of an analysis find them once. Shared
// read only: a solve keeps the list it started with even when the layout
// changes under it. A copy starts without.
struct RunComponentsCache {
    RunComponentsCache() = default;
    RunComponentsCache(const RunComponentsCache&) noexcept {}
    RunComponentsCache& operator=(const RunComponentsCache&) noexcept {
        *this = RunComponentsCache();
        return *this;
    }
    RunComponentsCache(RunComponentsCache&&) noexcept = default;
    RunComponentsCache& operator=(RunComponentsCache&&) noexcept = default;

    std::shared_ptr<const RunComponents> found;
    const void* components = nullptr;
    std::size_t count = 0;
    std::uint64_t revision = 0;
};

// The output recorder of the context's runs (output_storage.hpp), made at
// the first recording and kept, so that a run of the same model and stored
// series records without resolving them again. A copy starts without one:
// the recorder points into its own context's sample table.
struct RunRecorderSlot {
    RunRecorderSlot() = default;
    RunRecorderSlot(const RunRecorderSlot&) noexcept {}
    RunRecorderSlot& operator=(const RunRecorderSlot&) noexcept {
        recorder.reset();
        return *this;
    }
    RunRecorderSlot(RunRecorderSlot&&) noexcept = default;
    RunRecorderSlot& operator=(RunRecorderSlot&&) noexcept = default;

    std::shared_ptr<OutputRecorder> recorder;
};

struct RunContext {
    // Hooks of a loaded compiled model; empty when the blocks are interpreted.
    ModelHook initialize_hook;
    ModelHook compute_hook;
    // An error recorded by a compiled model's host callback.
    std::optional<std::string> callback_error;
    // The addresses the host callbacks of a compiled model use.
    ComponentAddresses host_addresses;
    // True only during the geometry phase of initialisation.
    bool initializing_geometry = false;

    // The values and bound addresses of the model's compute program for this
    // run (the program itself is the model's `compute_program`).
    model::EvaluationFrame compute_frame;
    // Evaluate the compute blocks by walking their trees instead of running
    // the program: the reference the program is checked against, and slower.
    bool walk_trees = false;

    // Number of evaluations; saturates.
    std::uint64_t evaluation_count = 0;
    // The evaluations the solver of the run in progress expects to make, when
    // it knows (a fixed step knows its steps); 0 otherwise. With the count
    // above it tells whether making a small model's program into machine
    // code pays (model_runtime).
    std::uint64_t expected_evaluations = 0;
    // Rays traced by the light evaluations of the run; saturates.
    std::uint64_t light_rays_traced = 0;
    // The worst light convergence seen so far.
    std::optional<LightConvergenceSummary> light_convergence;

    // Whether progress reports carry the samples recorded since the previous
    // report. A caller that reads the histories after the run, and whose
    // callback only looks for a stop (an analysis's model runs), turns it off:
    // the reports then copy no series, once per percent of every run.
    bool report_output_samples = true;
    // Whether the progress callback leaves the model and the run as it found
    // them. A caller whose callback only looks for a stop (an analysis's
    // model runs) sets it: the evaluation after a report then skips the
    // checks that a callback able to change the model calls for, once per
    // percent of every run.
    bool progress_keeps_model = false;

    // Output storage: when present, samples are recorded only at output times
    // this far apart; `next_storage_time` is the next one.
    std::optional<double> storage_interval;
    double next_storage_time = 0.0;
    // Components whose history is recorded, without duplicates.
    RegisteredNames storage_components;
    // Derived variables whose derivative is recorded, without duplicates.
    RegisteredNames derivative_storage;
    // The run's values, derivatives and residuals while a run binds the model
    // to them (run_binding.hpp).
    RunArrays arrays;
    // The positions of the stored series (see `resolve_storage`, output_storage.hpp).
    ResolvedStorage resolved_storage;
    // The stored series' samples of this run while the model is bound.
    RunHistories histories;
    // The recorder of the stored series, kept across runs.
    RunRecorderSlot recorder;
    // The components of the model's layout, kept across runs.
    RunComponentsCache run_components;
    // The recorded derivatives by derived-variable name.
    std::map<std::string, std::vector<double>, std::less<>> derivative_histories;
    // Names asked for inspection during a run; absent outside runs.
    std::shared_ptr<InspectorQueue> inspector_requests;

    // A flag another thread (or a signal handler) sets to have the progress
    // callback asked at once: the first step after it is set makes a report
    // of the percent already reported, out of turn, so a stop asked for
    // between two whole percents is seen at the next step rather than at
    // the next percent (which a long run reaches after minutes). The
    // callback alone decides whether the run stops. Null: none.
    std::shared_ptr<const std::atomic<bool>> report_request;
    // The clock of the first report: a run that has made no report one
    // second (first_report_after) after its first step makes one of 0 %
    // then, so a long run shows at once that it is going. Empty: no clock,
    // no such report.
    std::function<std::chrono::nanoseconds()> progress_clock;

    // The names the statement blocks read through history functions (each
    // block's list, initial blocks first, blocks without any left out), found
    // at the first initialisation and reused by later ones. A context serves
    // one parsed model: whoever rebuilds the model's blocks starts a new one.
    std::optional<std::vector<std::string>> history_references;

    // The context a run of a copy of the model starts with: the output
    // storage settings (interval, stored components and derivatives, whether
    // reports carry samples), `walk_trees`, the compiled-model hooks, the
    // collected history references and the report request; counters, recorded derivatives, the frame and the
    // inspector queue start afresh.
    RunContext settings_copy() const;
};

// The six solvers, in the order the workspace lists them.
enum class SolverKind : std::uint8_t { Bdf, Dae, RK4Adaptive, RK4Fixed, Euler, Algebraic };

// The workspace names: "Bdf", "Dae", "RK4Adaptive", "RK4Fixed", "Euler", "Algebraic".
std::string_view solver_kind_name(SolverKind kind);
std::optional<SolverKind> parse_solver_kind(std::string_view name);

// New samples of one stored series: a component name, or "deriv(x)" for the
// derivative of the derived variable x.
struct OutputSeriesUpdate {
    std::string name;
    std::vector<double> values;

    bool operator==(const OutputSeriesUpdate&) const = default;
};

// One progress report of a run: the whole percent reached, the counters of
// the run context and the samples recorded since the previous report.
struct SolverProgress {
    std::optional<LightConvergenceSummary> light_convergence;
    // Absent (not empty) when nothing was recorded since the previous report.
    std::optional<std::vector<OutputSeriesUpdate>> output_updates;
    std::uint64_t model_evaluations = 0;
    std::uint64_t light_rays_traced = 0;
    std::int32_t progress_percent = 0;

    bool operator==(const SolverProgress&) const = default;
};

// Takes one report and answers true to stop the run. An empty callback
// discards the reports and never stops.
using SolverProgressCallback = std::move_only_function<bool(SolverProgress)>;

class Solver {
  public:
    virtual ~Solver() = default;

    // Which solver this is; `solver_cast` downcasts by it.
    virtual SolverKind kind() const noexcept = 0;

    // Integrates the model from `from` to `till` in the run context `run`
    // (its hooks, output storage and counters), reporting to `progress` (kept
    // until the call returns; the contract is in solver.hpp) and stopping at
    // the events of `source` (none: no events).
    virtual std::expected<void, SimulationError> solve(model::Model& model, RunContext& run, double from,
                                                       double till, SolverProgressCallback progress,
                                                       SceneEventSource* source) = 0;

    // A new solver of the same kind and settings, without work space: what a
    // copy of its simulation on another thread runs with. Null for a solver
    // that cannot be copied; its simulation then runs on one thread only.
    virtual std::unique_ptr<Solver> fresh_copy() const { return nullptr; }
};

// The solver as the concrete type T (which names its kind as `static_kind`), or null.
template <class T>
T* solver_cast(Solver* solver) noexcept {
    return solver != nullptr && solver->kind() == T::static_kind ? static_cast<T*>(solver) : nullptr;
}
template <class T>
const T* solver_cast(const Solver* solver) noexcept {
    return solver != nullptr && solver->kind() == T::static_kind ? static_cast<const T*>(solver) : nullptr;
}

}  // namespace arborix::engine
