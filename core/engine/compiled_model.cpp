/*
 * Builds a model as a Rust shared library and runs it in place of interpreted code.
 * compile_model() generates the source, has rustc build it in a private folder, loads the result
 * and installs two hooks in a run context that works on a copy of the model. Each hook goes
 * through call_entry(), which binds the addresses of the components' numbers and passes the
 * library a context and a table of callbacks; the library reads and writes the model through
 * these. Build and load failures travel as return values, while an error inside a callback is
 * parked in the run context until the entry returns.
 */
#include "core/engine/compiled_model.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/engine/compiled_model_source.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/model/expression/random_draws.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

// Handed to the spawn call, so the compiler runs with this process's environment.
extern char** environ;

namespace arborix::engine {

namespace {

using model::Component;
using model::Model;
using TextResult = std::expected<void, std::string>;

constexpr const char* kInitializeFailed = "compiled initialize failed";
constexpr const char* kComputeFailed = "compiled compute failed";
constexpr const char* kIncompatibleAbi = "Incompatible compiled model ABI";
constexpr const char* kSourceFileName = "generated.rs";

// --- host callbacks ---------------------------------------------------------------
// Called from the library's code: none of them may let an exception out.

Model& model_of(const void* ctx) noexcept { return *static_cast<const HostContext*>(ctx)->model; }
RunContext& run_of(const void* ctx) noexcept { return *static_cast<const HostContext*>(ctx)->run; }

const Component* component(const void* ctx, std::size_t index) noexcept {
    return model_of(ctx).component_at(index);
}
Component* component_mut(void* ctx, std::size_t index) noexcept { return model_of(ctx).component_at(index); }

HostContext& host_of(const void* ctx) noexcept {
    // Every context is the entry call's own, which is not const: the library
    // only sees it as const through the read callbacks' signature.
    return *const_cast<HostContext*>(static_cast<const HostContext*>(ctx));
}

// Bound addresses are raw pointers, so they count only while the registry still has the revision
// they were taken under and they cover as many positions as the model has components.
bool addresses_match(const Model& model, const ComponentAddresses& addresses) noexcept {
    return addresses.revision == model.registry().address_revision() &&
           addresses.values.size() == model.component_count();
}

// The host addresses the run binds, handed to the callbacks through the
// context when they are the model's components' (else none).
void attach_addresses(HostContext& host) noexcept {
    // With `bound` at 0 each `index < host.bound` test fails, so the pointers left in the other
    // fields are not followed. One bound serves all six arrays because bind_host_addresses() gives
    // them the same length.
    const ComponentAddresses& addresses = host.run->host_addresses;
    if (!addresses_match(*host.model, addresses)) {
        host.bound = 0;
        return;
    }
    host.values = addresses.values.data();
    host.writes = addresses.writes.data();
    host.initials = addresses.initials.data();
    host.derivative_reads = addresses.derivative_reads.data();
    host.derivatives = addresses.derivatives.data();
    host.residuals = addresses.residuals.data();
    host.bound = addresses.values.size();
}

// After anything that may have added or removed components or bound them
// elsewhere: the context takes the run's addresses again (they may have been
// bound anew, in new storage) while they match, and none otherwise.
void recheck_addresses(const void* ctx) noexcept {
    // A context that has dropped to 0 stays there: it takes the long way until the next entry call
    // builds a new context.
    HostContext& host = host_of(ctx);
    if (host.bound != 0) attach_addresses(host);
}

// The long way: the addresses bound to the model's components (the run's
// host_addresses) when they still match, else the component itself.
const ComponentAddresses* fresh_addresses(const void* ctx, std::size_t index) noexcept {
    const Model& model = model_of(ctx);
    const ComponentAddresses& addresses = run_of(ctx).host_addresses;
    if (index >= addresses.values.size() || addresses.revision != model.registry().address_revision()) return nullptr;
    return &addresses;
}

}  // namespace

// Fills one slot per component position in each table. It returns at once while the tables still
// match, so calling it before each entry call costs little. A null slot in a write table means
// that a component has no such number to write.
void bind_host_addresses(Model& model, RunContext& run) {
    ComponentAddresses& addresses = run.host_addresses;
    const model::ComponentList components = model.components();
    if (addresses.revision == model.registry().address_revision() && addresses.values.size() == components.size())
        return;
    const std::size_t n = components.size();
    addresses.values.assign(n, nullptr);
    addresses.writes.assign(n, nullptr);
    addresses.initials.assign(n, nullptr);
    addresses.derivative_reads.assign(n, nullptr);
    addresses.derivatives.assign(n, nullptr);
    addresses.residuals.assign(n, nullptr);
    addresses.inputs.clear();
    for (std::size_t i = 0; i < n; ++i) {
        Component* c = components[i].get();
        if (auto* input = model::component_cast<model::InputVariable>(c)) addresses.inputs.push_back(input);
        // These defaults agree with the long way of the read callbacks: a component with no
        // initial value or derivative of its own answers with its value.
        addresses.values[i] = c->value_address();
        addresses.initials[i] = c->value_address();
        addresses.derivative_reads[i] = c->value_address();
        // Other components keep a null slot, which sends a write through their own set_value()
        // instead.
        if (auto* declared = dynamic_cast<model::DeclaredComponent*>(c)) addresses.writes[i] = declared->value_address_mut();
        // For a derived variable at position 3, values[3] stays its value, initials[3] becomes its
        // initial value, derivative_reads[3] and derivatives[3] both point at its derivative, and
        // residuals[3] stays null.
        if (auto* derived = model::component_cast<model::DerivedVariable>(c)) {
            addresses.initials[i] = &derived->initial_value;
            addresses.derivative_reads[i] = derived->derivative.address();
            addresses.derivatives[i] = derived->derivative.address();
        } else if (auto* implicit = model::component_cast<model::ImplicitVariable>(c)) {
            addresses.initials[i] = &implicit->initial_value;
            addresses.residuals[i] = implicit->residual.address();
        }
    }
    // Stamped after the slots are filled, so a new revision is recorded only with complete tables.
    addresses.revision = model.registry().address_revision();
}

namespace {

bool initializing_geometry(const void* ctx) noexcept { return run_of(ctx).initializing_geometry; }

// Holds one text, the latest; call_entry() takes it out when the entry reports failure. If storing
// it fails, the slot is emptied and the general failure text is used instead.
void record_error(RunContext& run, std::string text) noexcept {
    try {
        run.callback_error = std::move(text);
    } catch (...) {
        run.callback_error.reset();
    }
}

// Turns both kinds of failure, an error result and a standard exception, into a recorded text and
// status 1, since the library can only be told a number; 0 is success.
std::int32_t commit_geometry_of(Model& model, RunContext& run) noexcept {
    try {
        if (auto done = engine::commit_geometry(model); !done) {
            record_error(run, std::move(done.error()));
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        record_error(run, error.what());
        return 1;
    }
}

std::int32_t commit_geometry_callback(void* ctx) noexcept {
    // The addresses are rechecked on failure as well, because the status does not tell how far a
    // failed commit got.
    const std::int32_t status = commit_geometry_of(model_of(ctx), run_of(ctx));
    recheck_addresses(ctx);
    return status;
}

// The reads and writes of every evaluation: a position below the context's
// `bound` is one load or store; the rest is the long way below, and anything
// that ran a component's own code rechecks the context's addresses after it.
double component_value_long(const void* ctx, std::size_t index) noexcept {
    // Reached when the context has no bound addresses or the position lies beyond them. The run's
    // own table may have been bound anew since the context dropped its copy, so it is tried before
    // the component.
    if (const auto* fast = fresh_addresses(ctx, index)) return *fast->values[index];
    const Component* c = component(ctx, index);
    // A position without a component reads as 0.0 and reports no error; the other reads below do
    // the same.
    const double value = c == nullptr ? 0.0 : c->value();
    recheck_addresses(ctx);
    return value;
}

double component_value(const void* ctx, std::size_t index) noexcept {
    const HostContext& host = *static_cast<const HostContext*>(ctx);
    if (index < host.bound) [[likely]]
        return *host.values[index];
    return component_value_long(ctx, index);
}

double component_initial(const void* ctx, std::size_t index) noexcept {
    // Tries the context's addresses, then the run's, then the component. The two stored initial
    // values are plain field reads and need no recheck; only value() runs component code, so only
    // that path rechecks.
    if (const HostContext& host = *static_cast<const HostContext*>(ctx); index < host.bound)
        return *host.initials[index];
    if (const auto* fast = fresh_addresses(ctx, index)) return *fast->initials[index];
    const Component* c = component(ctx, index);
    if (c == nullptr) return 0.0;
    if (const auto* derived = model::component_cast<model::DerivedVariable>(c)) return derived->initial_value;
    if (const auto* implicit = model::component_cast<model::ImplicitVariable>(c))
        return implicit->initial_value;
    const double value = c->value();
    recheck_addresses(ctx);
    return value;
}

double component_derivative(const void* ctx, std::size_t index) noexcept {
    if (const HostContext& host = *static_cast<const HostContext*>(ctx); index < host.bound)
        return *host.derivative_reads[index];
    if (const auto* fast = fresh_addresses(ctx, index)) return *fast->derivative_reads[index];
    const Component* c = component(ctx, index);
    if (c == nullptr) return 0.0;
    // Only derived variables have a derivative to read; an implicit variable falls through and
    // answers with its value, just as its bound slot does.
    if (const auto* derived = model::component_cast<model::DerivedVariable>(c)) return derived->derivative;
    const double value = c->value();
    recheck_addresses(ctx);
    return value;
}

// No address is bound for a previous value, nor for the value at a time, the average or the
// integral below, so these four ask the component each time and recheck the addresses afterwards.
double component_previous(const void* ctx, std::size_t index) noexcept {
    const Component* c = component(ctx, index);
    const double value = c == nullptr ? 0.0 : c->previous_value();
    recheck_addresses(ctx);
    return value;
}

double component_value_at(const void* ctx, std::size_t index, double time) noexcept {
    const Component* c = component(ctx, index);
    const double value = c == nullptr ? 0.0 : c->value_at(time);
    recheck_addresses(ctx);
    return value;
}

double component_average(const void* ctx, std::size_t index, double from, double till) noexcept {
    const Component* c = component(ctx, index);
    const double value = c == nullptr ? 0.0 : c->average(from, till);
    recheck_addresses(ctx);
    return value;
}

double component_integral(const void* ctx, std::size_t index, double from, double till) noexcept {
    const Component* c = component(ctx, index);
    const double value = c == nullptr ? 0.0 : c->integral(from, till);
    recheck_addresses(ctx);
    return value;
}

void set_value_long(void* ctx, std::size_t index, double value) noexcept {
    // The null test matters here: a component without a writable address must get the value
    // through set_value(), which may run its own code and therefore calls for the recheck. A write
    // to a position without a component is dropped.
    if (const auto* fast = fresh_addresses(ctx, index); fast != nullptr && fast->writes[index] != nullptr) {
        *fast->writes[index] = value;
        return;
    }
    if (Component* c = component_mut(ctx, index)) c->set_value(value);
    recheck_addresses(ctx);
}

void set_value(void* ctx, std::size_t index, double value) noexcept {
    const HostContext& host = *static_cast<const HostContext*>(ctx);
    if (index < host.bound) [[likely]] {
        // A null slot falls out of both tests to the long way, which ends in the component's
        // set_value().
        if (double* target = host.writes[index]) [[likely]] {
            *target = value;
            return;
        }
    }
    set_value_long(ctx, index, value);
}

// Has no short path because more than one field changes: a derived or implicit variable takes the
// number both as its initial value and as its current value, so that the two agree when the run
// starts from it.
void set_initial(void* ctx, std::size_t index, double value) noexcept {
    Component* c = component_mut(ctx, index);
    if (c == nullptr) return;
    if (auto* derived = model::component_cast<model::DerivedVariable>(c)) {
        derived->initial_value = value;
        derived->set_value(value);
    } else if (auto* implicit = model::component_cast<model::ImplicitVariable>(c)) {
        implicit->initial_value = value;
        implicit->set_value(value);
    } else if (auto* geometry = model::component_cast<model::GeometryComponent>(c)) {
        // Committed and pending values are set together, so no difference is left between them to
        // commit. A read-only geometry keeps its numbers, but its external_pending flag is cleared
        // either way.
        if (!geometry->is_read_only()) {
            geometry->committed_value = value;
            geometry->pending_value = value;
        }
        geometry->external_pending = false;
    } else {
        c->set_value(value);
    }
    recheck_addresses(ctx);
}

void set_derivative(void* ctx, std::size_t index, double value) noexcept {
    if (const HostContext& host = *static_cast<const HostContext*>(ctx); index < host.bound) [[likely]] {
        // A null slot means that the component is not a derived variable. The write is then
        // dropped and the function still returns, since the long way would find nothing to write
        // either.
        if (double* derivative = host.derivatives[index]) *derivative = value;
        return;
    }
    if (const auto* fast = fresh_addresses(ctx, index)) {
        if (double* derivative = fast->derivatives[index]) *derivative = value;
        return;
    }
    if (auto* derived = model::component_cast<model::DerivedVariable>(component_mut(ctx, index)))
        derived->derivative = value;
}

void set_residual(void* ctx, std::size_t index, double value) noexcept {
    if (const HostContext& host = *static_cast<const HostContext*>(ctx); index < host.bound) [[likely]] {
        // Follows the same rule as set_derivative(): only implicit variables have a slot here, and
        // a residual for another component is ignored.
        if (double* residual = host.residuals[index]) *residual = value;
        return;
    }
    if (const auto* fast = fresh_addresses(ctx, index)) {
        if (double* residual = fast->residuals[index]) *residual = value;
        return;
    }
    if (auto* implicit = model::component_cast<model::ImplicitVariable>(component_mut(ctx, index)))
        implicit->residual = value;
}

std::int32_t finalize_initialize_callback(void* ctx) noexcept {
    // Starts as failure, and an exception leaves it so. No text is recorded here, so call_entry()
    // falls back on its general message unless one was recorded elsewhere during the call.
    std::int32_t status = 1;
    try {
        status = engine::finalize_initialize(model_of(ctx), run_of(ctx)) ? 0 : 1;
    } catch (...) {
        status = 1;
    }
    recheck_addresses(ctx);
    return status;
}

// Every evaluation of a compiled model starts here: the input variables, found
// once with the addresses, each from its series at the current time.
void update_input_variables_callback(void* ctx) noexcept {
    Model& model = model_of(ctx);
    const ComponentAddresses& addresses = run_of(ctx).host_addresses;
    // Without matching addresses the list of inputs may hold pointers to components that are gone,
    // so the engine searches the model instead.
    if (!addresses_match(model, addresses)) {
        engine::update_input_variables(model);
        recheck_addresses(ctx);
        return;
    }
    // Read once before the loop, so all inputs are evaluated at the same time.
    const double time = model.time_axis_value();
    for (model::InputVariable* input : addresses.inputs) input->set_value(input->value_at_independent(time));
}

double sample_poisson(double mean) noexcept { return model::sample_poisson(mean); }
double sample_uniform(double min, double max) noexcept { return model::sample_uniform(min, max); }
double sample_normal(double mean, double sd) noexcept { return model::sample_normal(mean, sd); }
double sample_triangular(double min, double mode, double max) noexcept {
    return model::sample_triangular(min, mode, max);
}

void report_error(void* ctx, const char* text, std::size_t length) noexcept {
    // The length comes with the text, so no terminating zero is needed. A null text is recorded as
    // an empty one, and call_entry() then returns that empty text rather than its general message.
    record_error(run_of(ctx), text == nullptr ? std::string() : std::string(text, length));
}

// The entries are matched to the fields of ModelVTable by position. Several share one signature,
// such as component_value, component_initial, component_derivative and component_previous, so
// swapping two of them would still compile and quietly read the wrong number.
constexpr ModelVTable kHostTable = {
    initializing_geometry,
    commit_geometry_callback,
    component_value,
    component_initial,
    component_derivative,
    component_previous,
    component_value_at,
    component_average,
    component_integral,
    set_value,
    set_initial,
    set_derivative,
    set_residual,
    finalize_initialize_callback,
    update_input_variables_callback,
    sample_poisson,
    sample_uniform,
    sample_normal,
    sample_triangular,
    report_error,
};

// --- the compiler run ---------------------------------------------------------------

CompileError io_error(std::string text) { return {CompileError::Kind::Io, {}, std::move(text)}; }
CompileError io_error(int error) { return io_error(std::generic_category().message(error)); }

// Errors are dropped, so a folder that cannot be removed stays behind without notice. That keeps
// the function usable in a destructor and on paths that already carry another error.
void remove_folder(const std::filesystem::path& dir) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::uint64_t nanoseconds_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives 0 here rather than wrapping round to a huge number.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// A new private folder (0700) in the temporary folder.
std::expected<std::filesystem::path, CompileError> make_build_dir() {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(io_error(error.message()));
    std::string pattern =
        (temp / fmt::format("arborix_codegen_{}_{}_XXXXXX", ::getpid(), nanoseconds_since_epoch())).string();
    // mkdtemp() replaces the six X in place, so the string must be writable and holds the real
    // path only after the call. It also creates the folder, which leaves no gap between choosing a
    // name and taking it.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(io_error(errno));
    return std::filesystem::path(pattern);
}

std::expected<void, CompileError> write_source(const std::filesystem::path& file,
                                               const std::vector<std::string>& lines) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(io_error(errno != 0 ? errno : EIO));
    for (const std::string& line : lines) {
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out.put('\n');
    }
    // Closed by hand so that an error in the last flush, such as a full disk, shows in the stream
    // state tested next. The destructor would swallow it and rustc would see a cut-off source.
    out.close();
    if (!out) return std::unexpected(io_error(EIO));
    return {};
}

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
    // Each descriptor belongs to exactly one of these objects; a copy would close the same number
    // twice.
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    void close() {
        if (fd >= 0) ::close(fd);
        // Reset so that the destructor does not close the number again, which by then may belong
        // to another file.
        fd = -1;
    }
};

}  // namespace

namespace {

// Kills the child's process group: the child and whatever it started that
// stayed in its group (rustc's linker and its helpers). The child is not yet
// reaped, so the group's id cannot have been taken by another group.
void kill_group(pid_t child) noexcept { (void)::kill(-child, SIGKILL); }

std::string seconds_text(std::chrono::milliseconds limit) {
    return utils::format_plain(static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

// Drains the two pipes together so that neither can fill up and stall the child.
std::expected<ProcessOutcome, CompileError> run_process(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        const ProcessWatch& watch) {
    using Clock = std::chrono::steady_clock;
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the four pipe ends themselves out of the child. The copies that dup2
    // makes at 1 and 2 do not carry the flag, so they are the only pipe ends the child keeps. Each
    // pair is wrapped at once, so a failure further down closes it.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(io_error(errno));
    FileDescriptor out_read{out_pipe[0]}, out_write{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(io_error(errno));
    FileDescriptor err_read{err_pipe[0]}, err_write{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    if (int error = ::posix_spawn_file_actions_init(&actions); error != 0)
        return std::unexpected(io_error(error));
    struct ActionsGuard {
        posix_spawn_file_actions_t* actions;
        ~ActionsGuard() { ::posix_spawn_file_actions_destroy(actions); }
    } actions_guard{&actions};
    // Standard input is /dev/null, so a child that reads it sees the end at once instead of
    // waiting. The first error is kept and the steps after it are skipped.
    int error = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    if (error != 0) return std::unexpected(io_error(error));

    // A group of its own, so that a stop reaches the compiler's own children too.
    posix_spawnattr_t attributes;
    if (int failed = ::posix_spawnattr_init(&attributes); failed != 0) return std::unexpected(io_error(failed));
    struct AttributesGuard {
        posix_spawnattr_t* attributes;
        ~AttributesGuard() { ::posix_spawnattr_destroy(attributes); }
    } attributes_guard{&attributes};
    error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 asks for a new group whose id equals the child's process id; kill_group() relies on
    // this when it signals -child.
    if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes, 0);
    if (error != 0) return std::unexpected(io_error(error));

    // The pointers refer to the strings of the caller, which outlive the spawn call. By convention
    // the program name comes first, and the null at the end marks where the list stops.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Taken before the spawn, so the time limit includes starting the program.
    const Clock::time_point started = Clock::now();
    pid_t child = 0;
    // Searches PATH when the name has no slash, which lets a bare "rustc" work. The error is the
    // return value, not errno.
    error = ::posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    if (error != 0) return std::unexpected(io_error(fmt::format("{}: {}", program, std::strerror(error))));
    // The parent must give up its write ends now. As long as it held them the pipes would never
    // report their end, and the read loop below would go on waiting after the child had exited.
    out_write.close();
    err_write.close();

    // How long the next wait may last: until the time limit, and no longer
    // than the stop poll when someone may ask for a stop; -1 is for ever.
    const auto wait_ms = [&]() -> int {
        std::optional<std::chrono::milliseconds> wait;
        if (watch.time_limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                started + *watch.time_limit - Clock::now());
            // Past the limit the difference is negative, and poll() would take a negative wait as
            // for ever. With 0 it returns at once and the next interruption() check ends the
            // child. The cast drops fractions, so 0.4 ms left also waits 0.
            wait = std::max(left, std::chrono::milliseconds(0));
        }
        if (watch.stop_requested) wait = wait ? std::min(*wait, stop_poll_interval) : stop_poll_interval;
        return wait ? static_cast<int>(wait->count()) : -1;
    };
    // Why the child must end now, if it must.
    const auto interruption = [&]() -> std::optional<CompileError> {
        // A stop is tested first, so when both apply the result is Stopped and not TimedOut.
        if (watch.stop_requested && watch.stop_requested())
            return CompileError{CompileError::Kind::Stopped, {},
                                fmt::format("{} was stopped before it finished", program)};
        if (watch.time_limit && Clock::now() - started >= *watch.time_limit)
            return CompileError{CompileError::Kind::TimedOut, {},
                                fmt::format("{} did not finish within {} s", program,
                                            seconds_text(*watch.time_limit))};
        return std::nullopt;
    };
    const auto end_early = [&](CompileError why) {
        // Kill first, then reap: without the wait the child would remain as a zombie, and a wait
        // broken off by a signal is simply repeated.
        kill_group(child);
        int ignored = 0;
        while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(std::move(why));
    };

    ProcessOutcome outcome;
    // Position 0 is standard output and position 1 standard error; the append at the end of the
    // loop relies on this order.
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    int open_pipes = 2;
    char buffer[8192];
    std::optional<int> read_error;
    while (open_pipes > 0) {
        // Checked before each wait, not only after a wait that ran out, so a child that writes
        // without pause cannot put off a stop or the time limit.
        if (auto why = interruption()) return end_early(std::move(*why));
        const int ready = ::poll(fds, 2, wait_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Kept rather than returned, because the child still has to be waited for and reaped;
            // it is reported after that.
            read_error = errno;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a closed pipe may report only a hang-up, and
            // it takes a read returning 0 to notice the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // poll() skips negative descriptors, so the finished pipe no longer wakes the
                // loop. The descriptor itself is closed by its owner on return. A failed read
                // counts as the end of that pipe too.
                fds[i].fd = -1;
                --open_pipes;
                continue;
            }
            (i == 0 ? outcome.output : outcome.error_output).append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Both outputs closed; the child may still run (it closed them itself).
    // It is waited for without being reaped, so that what it left behind in
    // its group can be killed while the group's id is still its own.
    const int no_hang = watch.stop_requested || watch.time_limit ? WNOHANG : 0;
    while (true) {
        // Cleared on each pass because waitid() with WNOHANG also returns 0 when the child is
        // still running; the process id left at 0 is what tells the two cases apart.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | no_hang) < 0) {
            if (errno == EINTR) continue;
            const int failed = errno;
            kill_group(child);
            return std::unexpected(io_error(failed));
        }
        if (info.si_pid == child) break;
        // Reached only with WNOHANG set, so there is a stop check or a time limit and wait_ms()
        // cannot answer -1. The poll without descriptors below is therefore a bounded sleep
        // between two looks at the child.
        if (auto why = interruption()) return end_early(std::move(*why));
        ::poll(nullptr, 0, wait_ms());
    }
    kill_group(child);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(io_error(errno));
    }
    if (read_error) return std::unexpected(io_error(*read_error));
    outcome.status = status;
    return outcome;
}

// Takes the raw wait status, not an exit code. On Linux a raw 256 gives "exit code: 1" and a raw 9
// gives "signal: 9".
std::string status_text(int status) {
    if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
    return fmt::format("exit code: {}", WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

bool ProcessOutcome::succeeded() const noexcept { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
std::string ProcessOutcome::status_text() const { return engine::status_text(status); }

namespace {

// dlerror() answers null when nothing has failed since it was last called, and its text may be
// overwritten by the next loader call, hence the copy.
std::string loader_error() {
    const char* text = ::dlerror();
    return text == nullptr ? std::string("unknown loader error") : std::string(text);
}

// The first dlerror() discards any older text, so that a loader_error() right after a failed
// lookup speaks of this lookup.
void* find_symbol(void* library, const std::string& name) {
    ::dlerror();
    return ::dlsym(library, name.c_str());
}

// Calls an entry point; a failure answers the text the library or a callback
// recorded, else `failure`.
TextResult call_entry(Model& model, RunContext& run, CompiledEntry entry, const char* failure) {
    // The addresses the callbacks use, bound to the model's components.
    bind_host_addresses(model, run);
    // The context lives on this stack frame, so the library may use its pointer only until the
    // entry returns.
    HostContext host{&model, &run};
    attach_addresses(host);
    if (entry(&host, &kHostTable) == 0) return {};
    // Taking the text out empties the slot, so it cannot turn up again as the reason for a later
    // failure.
    if (auto recorded = std::exchange(run.callback_error, std::nullopt))
        return std::unexpected(std::move(*recorded));
    return std::unexpected(std::string(failure));
}

}  // namespace

const ModelVTable& host_callback_table() noexcept { return kHostTable; }

std::string CompileError::message() const {
    switch (kind) {
        case Kind::Io:
            return fmt::format("I/O error: {}", detail);
        case Kind::RustcFailed:
            return fmt::format("rustc failed ({}): {}", status, detail);
        case Kind::InvalidPrefix:
        case Kind::Stopped:
        case Kind::TimedOut:
            return detail;
    }
    return detail;
}

std::string LoadError::message() const {
    return kind == Kind::OpenLibrary ? fmt::format("failed to open library: {}", detail)
                                     : fmt::format("symbol not found: {}", detail);
}

std::string CompiledModelError::message() const {
    if (const auto* compile = std::get_if<CompileError>(&error))
        return fmt::format("compilation error: {}", compile->message());
    return fmt::format("load error: {}", std::get<LoadError>(error).message());
}

CompiledModel::CompiledModel(std::optional<std::filesystem::path> build_dir, CompiledEntry initialize,
                             CompiledEntry compute, void* library) noexcept
    : build_dir_(std::move(build_dir)), initialize_(initialize), compute_(compute), library_(library) {}

CompiledModel::~CompiledModel() {
    // The folder can go before the library is closed: on Linux a mapped file stays usable after
    // its name is removed. Without a build folder the library file is not this object's to delete.
    if (build_dir_) remove_folder(*build_dir_);
    if (library_ != nullptr) ::dlclose(library_);
}

std::optional<std::filesystem::path> find_rustc() {
    // The test for a regular file is needed besides the permission, because a folder named rustc
    // usually has its execute bit set as well.
    const auto usable = [](const std::filesystem::path& candidate) {
        std::error_code error;
        return std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
    };
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // Empty entries are passed over, although a shell would read them as the current
            // folder: "/a::/b" tries /a/rustc and /b/rustc only. The last entry has no colon, and
            // substr() then takes the rest.
            if (!dir.empty()) {
                std::filesystem::path candidate = std::filesystem::path(dir) / "rustc";
                if (usable(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // The usual place of a cargo installation, tried last for processes whose PATH does not
    // include it.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    std::filesystem::path candidate = std::filesystem::path(home) / ".cargo" / "bin" / "rustc";
    if (usable(candidate)) return candidate;
    return std::nullopt;
}

int compiled_model_opt_level_for(const std::vector<std::string>& lines) noexcept {
    std::size_t bytes = 0;
    for (const std::string& line : lines) {
        // Counts the line break that write_source() adds, so lines of 10 and 20 characters make 32
        // bytes, the size of the file. Counting stops as soon as the limit is passed; a source of
        // exactly the limit is still optimised.
        bytes += line.size() + 1;
        if (bytes > compiled_model_optimised_source_bytes) return 0;
    }
    return compiled_model_opt_level;
}

std::expected<CompiledLibrary, CompileError> compile_generated_model(const std::vector<std::string>& lines,
                                                                     std::string_view prefix,
                                                                     std::optional<int> opt_level,
                                                                     const ProcessWatch& watch) {
    // Checked before anything is created, because the prefix becomes part of the library's file
    // name.
    if (!is_valid_compiled_model_prefix(prefix))
        return std::unexpected(
            CompileError{CompileError::Kind::InvalidPrefix, {}, invalid_prefix_message(prefix)});
    auto dir = make_build_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    // Nothing else can reach the folder: it goes whenever the build fails.
    const auto failed = [&](CompileError error) {
        remove_folder(*dir);
        return std::unexpected(std::move(error));
    };

    const std::filesystem::path source = *dir / kSourceFileName;
    if (auto written = write_source(source, lines); !written) return failed(std::move(written.error()));
    CompiledLibrary library{*dir / (std::string(prefix) + ".so"), *dir};

    const std::optional<std::filesystem::path> rustc = find_rustc();
    // When no compiler was found the bare name is tried all the same; the spawn error then tells
    // the caller what is missing.
    const std::string program = rustc ? rustc->string() : std::string("rustc");
    // The arguments reach rustc as separate strings with no shell between, so paths with spaces
    // need no quoting.
    auto outcome = run_process(program, {"--edition=2021", "--crate-type=cdylib", source.string(), "-o",
                                         library.library_path.string(), "-C",
                                         fmt::format("opt-level={}",
                                                     opt_level.value_or(compiled_model_opt_level_for(lines)))},
                               watch);
    if (!outcome) return failed(std::move(outcome.error()));
    const int status = outcome->status;
    // On success the folder is left in place, and removing it passes to whoever receives the
    // result.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return library;
    return failed(
        {CompileError::Kind::RustcFailed, status_text(status), utils::utf8_lossy(outcome->error_output)});
}

std::expected<std::shared_ptr<const CompiledModel>, LoadError> load_compiled_model(
    const std::filesystem::path& library_path, std::string_view prefix,
    std::optional<std::filesystem::path> build_dir) {
    using Kind = LoadError::Kind;
    // Symbol names are built from the prefix, so an unusable one is reported as a missing symbol
    // before the file is opened.
    if (!is_valid_compiled_model_prefix(prefix))
        return std::unexpected(LoadError{
            Kind::SymbolNotFound,
            fmt::format("Compiled model requires regeneration: {}", invalid_prefix_message(prefix))});

    // RTLD_NOW resolves the library's references here, so a missing one fails the load rather than
    // a later run. RTLD_LOCAL keeps its symbols out of other lookups, which matters because two
    // models built with the same prefix export the same names.
    void* library = ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return std::unexpected(
            LoadError{Kind::OpenLibrary, fmt::format("{}: {}", library_path.string(), loader_error())});
    // The detail arrives as a finished string: loader_error() runs while the argument is built,
    // before dlclose() can replace the loader's text.
    const auto refuse = [&](std::string detail) {
        ::dlclose(library);
        return std::unexpected(LoadError{Kind::SymbolNotFound, std::move(detail)});
    };

    const std::string abi_name = std::string(prefix) + "_abi_version";
    void* abi = find_symbol(library, abi_name);
    if (abi == nullptr)
        return refuse(fmt::format("Compiled model requires regeneration: {}", loader_error()));
    // The version function is the only library function called during the load, and it comes
    // before the entry points are looked up, so a library built for another callback layout is
    // turned away without running its model code.
    if (reinterpret_cast<std::uint32_t (*)()>(abi)() != compiled_model_abi_version)
        return refuse(kIncompatibleAbi);

    CompiledEntry entries[2] = {nullptr, nullptr};
    const std::string names[2] = {std::string(prefix) + "_initialize", std::string(prefix) + "_compute"};
    for (int i = 0; i < 2; ++i) {
        void* symbol = find_symbol(library, names[i]);
        if (symbol == nullptr) return refuse(fmt::format("symbol '{}': {}", names[i], loader_error()));
        entries[i] = reinterpret_cast<CompiledEntry>(symbol);
    }
    // The object takes over the library handle and the build folder only here. When loading is
    // refused the folder stays with the caller, as the clean-up in compile_model() shows.
    return std::make_shared<const CompiledModel>(std::move(build_dir), entries[0], entries[1], library);
}

std::expected<CompiledRun, CompiledModelError> compile_model(const model::Model& model,
                                                             std::string_view prefix) {
    auto lines = rust_cdylib_code(model, prefix);
    if (!lines)
        return std::unexpected(CompiledModelError{
            CompileError{CompileError::Kind::InvalidPrefix, {}, std::move(lines.error())}});
    auto built = compile_generated_model(*lines, prefix);
    if (!built) return std::unexpected(CompiledModelError{std::move(built.error())});
    auto loaded = load_compiled_model(built->library_path, prefix, built->build_dir);
    if (!loaded) {
        // The folder is this build's own and nothing holds it.
        remove_folder(built->build_dir);
        return std::unexpected(CompiledModelError{std::move(loaded.error())});
    }
    // The hooks will work on this copy, so running the compiled model leaves the given one as it
    // was.
    CompiledRun run{std::move(*loaded), model.copy(), {}};
    // The copy has no blocks: its run records what the given model's blocks
    // read through history functions, as the interpreted run would.
    run.context.history_references = block_history_references(model);
    install_compiled_model(run.context, run.compiled);
    return run;
}

void install_compiled_model(RunContext& run, std::shared_ptr<const CompiledModel> compiled) {
    // Both entry pointers are read before `compiled` is moved from below.
    const CompiledEntry initialize = compiled->initialize();
    const CompiledEntry compute = compiled->compute();
    // An entry is a bare pointer into the loaded library, so each hook also holds a share of its
    // owner; the library stays open until the last hook is gone. This hook must copy the share,
    // because the next one moves it away.
    run.initialize_hook = [compiled, initialize](Model& m, RunContext& r) {
        return call_entry(m, r, initialize, kInitializeFailed);
    };
    run.compute_hook = [compiled = std::move(compiled), compute](Model& m, RunContext& r) {
        return call_entry(m, r, compute, kComputeFailed);
    };
}

}  // namespace arborix::engine
