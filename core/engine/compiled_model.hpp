// Compiled models: the model's Rust source (compiled_model_source.hpp) built
// into a shared library by `rustc`, loaded with dlopen, and installed on a
// model as its initialise and compute hooks, which call the library's entry
// points with the host callback table.
//
// Ownership: a `CompiledModel` owns its loaded library and, when it has one,
// its build folder; both go when the last reference is released (folder
// removed first, errors ignored, then the library unloaded). The hooks that
// `install_compiled_model` sets hold their own reference and their own entry
// points, so a model (or a copy of its run state) stays usable however long
// it lives, and two models hooked on one thread never reroute each other.
//
// Threads: a compiled model may be shared between threads; a hooked model is
// used by one thread at a time like any model. Building runs rustc as a child
// process and blocks the calling thread until it ends (seconds).
//
// Failure: values. `CompileError` ("I/O error: {}", "rustc failed ({}): {}"),
// `LoadError` ("failed to open library: {}", "symbol not found: {}") and
// `CompiledModelError` ("compilation error: {}", "load error: {}").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/run_contract.hpp"
#include "core/model/model.hpp"

namespace arborix::engine {

// What an entry call hands the library as `ctx`: the model it runs and the
// run context its callbacks record into (errors, the bound addresses).
//
// The rest is the run's host addresses as the entry call found them bound to
// the model's components: a read or write by a position below `bound` is a
// load or store through them and nothing else, the cheapest a callback of
// the table can be (a compiled evaluation is one callback per component read
// or write). A callback that runs anything able to change the components or
// their binding (a geometry commit, the finalisation, a component's own
// code) clears `bound` when the addresses no longer match, and every
// callback then takes the long way. Zero (the default): the long way always.
struct HostContext {
    model::Model* model = nullptr;
    RunContext* run = nullptr;
    std::size_t bound = 0;
    const double* const* values = nullptr;
    double* const* writes = nullptr;
    const double* const* initials = nullptr;
    const double* const* derivative_reads = nullptr;
    double* const* derivatives = nullptr;
    double* const* residuals = nullptr;
};

// The host callback table as the generated library declares it (#[repr(C)]
// struct ModelVTable): function pointers in slot order, C calling convention.
// `ctx` is the entry call's own (the model and its run context, opaque to the
// library); an index names a component by position, and an index beyond the
// last component reads 0.0 and writes nothing.
struct ModelVTable {
    bool (*initializing_geometry)(const void* ctx);
    std::int32_t (*commit_geometry)(void* ctx);
    double (*component_value)(const void* ctx, std::size_t index);
    double (*component_initial)(const void* ctx, std::size_t index);
    double (*component_derivative)(const void* ctx, std::size_t index);
    double (*component_previous)(const void* ctx, std::size_t index);
    double (*component_value_at)(const void* ctx, std::size_t index, double time);
    double (*component_average)(const void* ctx, std::size_t index, double from, double till);
    double (*component_integral)(const void* ctx, std::size_t index, double from, double till);
    void (*set_value)(void* ctx, std::size_t index, double value);
    void (*set_initial)(void* ctx, std::size_t index, double value);
    void (*set_derivative)(void* ctx, std::size_t index, double value);
    void (*set_residual)(void* ctx, std::size_t index, double value);
    std::int32_t (*finalize_initialize)(void* ctx);
    void (*update_input_variables)(void* ctx);
    double (*sample_poisson)(double mean);
    double (*sample_uniform)(double min, double max);
    double (*sample_normal)(double mean, double sd);
    double (*sample_triangular)(double min, double mode, double max);
    // The text (UTF-8, not terminated) of a failure the library is about to
    // answer with 1; recorded as the model's callback error.
    void (*report_error)(void* ctx, const char* text, std::size_t length);
};

// The host's table: the callbacks below, in slot order.
//  initializing_geometry  the model's flag
//  commit_geometry        engine::commit_geometry; 0, or 1 with the text as callback error
//  component_value        the value
//  component_initial      a derived or implicit variable's initial value, else the value
//  component_derivative   a derived variable's derivative, else the value
//  component_previous / _value_at / _average / _integral   the history functions
//  set_value              the component's set_value
//  set_initial            derived or implicit: initial value and value; geometry:
//                         a writable property's committed and pending value, the
//                         outside mark cleared (area and volume too); else set_value
//  set_derivative / set_residual   a derived / implicit variable only
//  finalize_initialize    engine::finalize_initialize; 0 or 1 (its text dropped)
//  update_input_variables engine::update_input_variables
//  sample_*               the random built-ins of the expressions
const ModelVTable& host_callback_table() noexcept;

// Binds the addresses the host callbacks read and write to the model's
// components (the run context's `host_addresses`), unless they already are: then a
// read or write by position is an indexed load or store. The hooks of
// `install_compiled_model` bind before every entry call; a callback meeting
// addresses of other components (or none) goes through the component itself.
void bind_host_addresses(model::Model& model, RunContext& run);

// The entry points P_initialize and P_compute.
using CompiledEntry = std::int32_t (*)(void* ctx, const ModelVTable* vtable);

struct CompileError {
    enum class Kind : std::uint8_t {
        Io,             // "I/O error: {}" with `detail`
        RustcFailed,    // "rustc failed ({}): {}" with `status`, then `detail`
        InvalidPrefix,  // `detail` (invalid_prefix_message)
        Stopped,        // `detail`: "{program} was stopped before it finished"
        TimedOut,       // `detail`: "{program} did not finish within {} s"
    };
    Kind kind = Kind::Io;
    // "exit code: {}" or "signal: {}"; only for RustcFailed.
    std::string status;
    // The system error's text, the compiler's error output, or the message.
    std::string detail;

    std::string message() const;
};

struct LoadError {
    enum class Kind : std::uint8_t {
        OpenLibrary,     // "failed to open library: {}"
        SymbolNotFound,  // "symbol not found: {}"
    };
    Kind kind = Kind::OpenLibrary;
    std::string detail;

    std::string message() const;
};

struct CompiledModelError {
    std::variant<CompileError, LoadError> error;

    // "compilation error: {}" or "load error: {}".
    std::string message() const;
};

// A loaded library with its two entry points. Neither copied nor moved: it is
// shared through std::shared_ptr, and the last reference unloads it.
class CompiledModel {
  public:
    CompiledModel(std::optional<std::filesystem::path> build_dir, CompiledEntry initialize,
                  CompiledEntry compute, void* library) noexcept;
    // Removes `build_dir` (when present, errors ignored), then unloads the library.
    ~CompiledModel();
    CompiledModel(const CompiledModel&) = delete;
    CompiledModel& operator=(const CompiledModel&) = delete;

    const std::optional<std::filesystem::path>& build_dir() const noexcept { return build_dir_; }
    CompiledEntry initialize() const noexcept { return initialize_; }
    CompiledEntry compute() const noexcept { return compute_; }

  private:
    std::optional<std::filesystem::path> build_dir_;
    CompiledEntry initialize_;
    CompiledEntry compute_;
    void* library_;
};

// A built library and the private folder it was built in.
struct CompiledLibrary {
    std::filesystem::path library_path;
    std::filesystem::path build_dir;
};

// A finished child process: its status as waitpid answers it, and both outputs.
struct ProcessOutcome {
    int status = 0;
    std::string output;
    std::string error_output;

    // Exited with status 0.
    bool succeeded() const noexcept;
    // "exit code: {}" or "signal: {}".
    std::string status_text() const;
};

// What may end a child process before it ends by itself: a stop request,
// asked about every `stop_poll_interval` while the child runs, and a time
// limit counted from its start. A compiler that hangs (or a user who gives
// up on a build) must not hold its caller for ever.
struct ProcessWatch {
    std::function<bool()> stop_requested;
    std::optional<std::chrono::milliseconds> time_limit;
};
inline constexpr std::chrono::milliseconds stop_poll_interval{50};

// Runs the program (searched on PATH when it has no slash) with the arguments,
// no input and both outputs captured, in a process group of its own, and
// waits for it to end. When it ends, whatever it started and left behind in
// its group is killed; on a stop request or when the time limit passes the
// whole group is killed at once and the child reaped before the answer
// (Stopped, TimedOut). A program that cannot be started answers Io
// "{program}: {system error}"; a pipe or wait failure Io with the system error.
std::expected<ProcessOutcome, CompileError> run_process(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        const ProcessWatch& watch = {});
// status_text of a waitpid status.
std::string status_text(int status);

// rustc: the first executable file "rustc" in a non-empty directory of PATH,
// else $HOME/.cargo/bin/rustc when that is one; none otherwise.
std::optional<std::filesystem::path> find_rustc();

// The optimisation level rustc builds a compiled model at, by the size of its
// generated source (measured per level in bench/core/engine/compiled_model_bench).
// Level 0 stores and reloads every intermediate value around each host call;
// level 1 only what a call overwrites (200 states: a fifth fewer
// instructions, 40 % less stack traffic, evaluations 1.7 to 3 times faster)
// for about twice the compiler time. Levels 2 and 3 gain nothing over it: a
// generated entry is straight-line calls through the host table, and they
// compile it into the same instructions. On a large source every level above
// 0 spends minutes in one code-generation pass that grows with the square of
// the function's length (a sum of 100,000 terms, 4.7 MB of source: 16 s of
// rustc at level 0, over ten minutes at level 1), so a source past
// `compiled_model_optimised_source_bytes` is built at level 0.
inline constexpr int compiled_model_opt_level = 1;
inline constexpr std::size_t compiled_model_optimised_source_bytes = std::size_t{256} * 1024;
int compiled_model_opt_level_for(const std::vector<std::string>& lines) noexcept;

// Writes `lines` (each followed by "\n") as "generated.rs" into a new private
// folder (mkdtemp, mode 0700) of the temporary folder named
// "arborix_codegen_{pid}_{ns}_XXXXXX", and runs rustc (find_rustc, else "rustc"
// through PATH) with "--edition=2021", "--crate-type=cdylib", the source, "-o",
// "<prefix>.so" in that folder, "-C" and "opt-level=<opt_level>" (without one,
// compiled_model_opt_level_for the lines); no input, output and error
// captured, under `watch` (run_process). Any failure, a stop or a time-out
// included, removes the folder again. The prefix is checked first.
std::expected<CompiledLibrary, CompileError> compile_generated_model(const std::vector<std::string>& lines,
                                                                     std::string_view prefix,
                                                                     std::optional<int> opt_level = std::nullopt,
                                                                     const ProcessWatch& watch = {});

// Loads the library (dlopen, RTLD_NOW | RTLD_LOCAL), checks that
// "<prefix>_abi_version" answers compiled_model_abi_version and resolves
// "<prefix>_initialize" and "<prefix>_compute". `build_dir` becomes the
// compiled model's and is removed with it; a failing load unloads the library
// and leaves the folder alone. Messages: "{path}: {loader error}",
// "Compiled model requires regeneration: {}", "Incompatible compiled model
// ABI", "symbol '{}': {}".
std::expected<std::shared_ptr<const CompiledModel>, LoadError> load_compiled_model(
    const std::filesystem::path& library_path, std::string_view prefix,
    std::optional<std::filesystem::path> build_dir);

// A compiled model, the copy of the model that runs through it and the run
// context whose hooks call it.
struct CompiledRun {
    std::shared_ptr<const CompiledModel> compiled;
    model::Model model;
    RunContext context;
};

// Generates, builds and loads the model's library, and answers it with a copy
// of the model (Model::copy: components and scenes, no blocks) and a run
// context whose hooks run the library; the context records the components the given model's blocks read
// through history functions. The given model is not changed.
std::expected<CompiledRun, CompiledModelError> compile_model(const model::Model& model,
                                                             std::string_view prefix);

// Sets the run context's initialise and compute hooks to call the compiled model's
// entry points with the host table. Each hook keeps a reference to `compiled`.
// A failing entry call answers the context's callback error when the library
// recorded one, else "compiled initialize failed" / "compiled compute failed".
void install_compiled_model(RunContext& run, std::shared_ptr<const CompiledModel> compiled);

}  // namespace arborix::engine
