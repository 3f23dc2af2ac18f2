/*
 * Turns a model into the text of a self-contained Rust library, held as a list of lines without
 * line ends. Fixed parts (the callback table, thin wrappers over it, the exponential integral)
 * come from constant tables; the initial and compute blocks supply their own Rust code, which is
 * pasted into two inner functions. Two exported entry points then wrap those inner functions. At
 * run time control goes from the host into an export, on to the inner function, and back to the
 * host through the table for component access. Names, slot order and the ABI number are shared
 * with the loading side, so they have to change together.
 */
#include "core/engine/compiled_model_source.hpp"

#include <fmt/core.h>

#include <array>
#include <string_view>
#include <utility>

namespace arborix::engine {

namespace {

using Lines = std::vector<std::string>;

// Appends one finished line: the indent in spaces, then the text. An indent of 0 with empty text
// gives the blank separator lines.
void add(Lines& lines, std::size_t indent, std::string_view text) {
    std::string line(indent, ' ');
    line += text;
    lines.push_back(std::move(line));
}

// The host callback table in slot order: the order is the ABI. Slot 19 comes
// after the 19 slots of the first tables, so they keep their places.
constexpr std::array<std::string_view, 20> vtable_slots = {
    R"(initializing_geometry: extern "C" fn(*const u8) -> bool,)",
    R"(commit_geometry: extern "C" fn(*mut u8) -> i32,)",
    R"(component_value: extern "C" fn(*const u8, usize) -> f64,)",
    R"(component_initial: extern "C" fn(*const u8, usize) -> f64,)",
    R"(component_derivative: extern "C" fn(*const u8, usize) -> f64,)",
    R"(component_previous: extern "C" fn(*const u8, usize) -> f64,)",
    R"(component_value_at: extern "C" fn(*const u8, usize, f64) -> f64,)",
    R"(component_average: extern "C" fn(*const u8, usize, f64, f64) -> f64,)",
    R"(component_integral: extern "C" fn(*const u8, usize, f64, f64) -> f64,)",
    R"(set_value: extern "C" fn(*mut u8, usize, f64),)",
    R"(set_initial: extern "C" fn(*mut u8, usize, f64),)",
    R"(set_derivative: extern "C" fn(*mut u8, usize, f64),)",
    R"(set_residual: extern "C" fn(*mut u8, usize, f64),)",
    R"(finalize_initialize: extern "C" fn(*mut u8) -> i32,)",
    R"(update_input_variables: extern "C" fn(*mut u8),)",
    R"(sample_poisson: extern "C" fn(f64) -> f64,)",
    R"(sample_uniform: extern "C" fn(f64, f64) -> f64,)",
    R"(sample_normal: extern "C" fn(f64, f64) -> f64,)",
    R"(sample_triangular: extern "C" fn(f64, f64, f64) -> f64,)",
    R"(report_error: extern "C" fn(*mut u8, *const u8, usize),)",
};

// One generated Rust function in two pieces: the head ends with the opening brace and the body is
// a single expression line. The loops that emit it add the closing brace.
struct Function {
    std::string_view head;
    std::string_view body;
};

// These functions get no model argument, so they find the table through the thread-local
// VTABLE_PTR. They dereference it unchecked, which holds only because an export stores the pointer
// before any block code runs.
constexpr std::array<Function, 4> distributions = {{
    {"fn sample_poisson(mean: f64) -> f64 {",
     "VTABLE_PTR.with(|cell| unsafe { ((*cell.get()).sample_poisson)(mean) })"},
    {"fn sample_uniform(min: f64, max: f64) -> f64 {",
     "VTABLE_PTR.with(|cell| unsafe { ((*cell.get()).sample_uniform)(min, max) })"},
    {"fn sample_normal(mean: f64, stddev: f64) -> f64 {",
     "VTABLE_PTR.with(|cell| unsafe { ((*cell.get()).sample_normal)(mean, stddev) })"},
    {"fn sample_triangular(min: f64, mode: f64, max: f64) -> f64 {",
     "VTABLE_PTR.with(|cell| unsafe { ((*cell.get()).sample_triangular)(min, mode, max) })"},
}};

// Ei(x) exactly as the interpreter computes it (function_node.cpp), operation
// for operation, so that compiled and interpreted runs agree to the bit: the
// asymptotic series above 40, the power series on (-2, 40], the continued
// fraction below; NaN stays NaN, Ei(inf) = inf, Ei(-inf) = -0.
constexpr std::pair<std::size_t, std::string_view> exponential_integral_lines[] = {
    {0, "fn exponential_integral(x: f64) -> f64 {"},
    {4, "const EULER: f64 = 0.5772156649015329;"},
    {4, "if x == 0.0 { return f64::NEG_INFINITY; }"},
    {4, "if x.is_nan() { return x; }"},
    {4, "if x.is_infinite() { return if x > 0.0 { x } else { -0.0 }; }"},
    {4, "if x > 40.0 {"},
    {8, "let mut sum = 1.0_f64;"},
    {8, "let mut term = 1.0_f64;"},
    {8, "for k in 1..=100 {"},
    {12, "let previous = term;"},
    {12, "term *= k as f64 / x;"},
    {12, "if term < 1e-17 * sum || term > previous { break; }"},
    {12, "sum += term;"},
    {8, "}"},
    {8, "let half = (x / 2.0).exp();"},
    {8, "return (half / x) * half * sum;"},
    {4, "}"},
    {4, "if x > -2.0 {"},
    {8, "let mut term = 1.0_f64;"},
    {8, "let mut sum = 0.0_f64;"},
    {8, "for k in 1..=100 {"},
    {12, "term *= x / k as f64;"},
    {12, "sum += term / k as f64;"},
    {12, "if sum.abs() * 1e-15 > (term / k as f64).abs() { break; }"},
    {8, "}"},
    {8, "return (x.abs().ln() + EULER) + sum;"},
    {4, "}"},
    {4, "let mut b = 1.0 - x;"},
    {4, "let mut c = 1.0e30_f64;"},
    {4, "let mut d = 1.0 / b;"},
    {4, "let mut h = d;"},
    {4, "for i in 1..=100 {"},
    {8, "let a = -(i as f64) * (i as f64);"},
    {8, "b += 2.0;"},
    {8, "let mut next_c = b + a / c;"},
    {8, "if next_c.abs() < 1e-30 { next_c = 1e-30; }"},
    {8, "let next_d = b + a * d;"},
    {8, "d = if next_d.abs() < 1e-30 { 9.999999999999999e29 } else { 1.0 / next_d };"},
    {8, "c = next_c;"},
    {8, "let delta = c * d;"},
    {8, "h *= delta;"},
    {8, "if (delta - 1.0).abs() < 1e-15 { break; }"},
    {4, "}"},
    {4, "-h * x.exp()"},
    {0, "}"},
};

// These wrappers take the table from the ModelCtx they are given, not from the thread-local. They
// cover 14 of the 20 slots: the four sampling slots are reached through Distributions, and the two
// geometry slots are called directly in the initialise function. Callbacks that only read receive
// the context cast to a const pointer, because their slots are declared that way.
constexpr std::array<Function, 14> host_wrappers = {{
    {"fn component_value(model: &ModelCtx, index: usize) -> f64 {",
     "unsafe { ((*model.vtable).component_value)(model.ctx as *const u8, index) }"},
    {"fn component_initial(model: &ModelCtx, index: usize) -> f64 {",
     "unsafe { ((*model.vtable).component_initial)(model.ctx as *const u8, index) }"},
    {"fn component_derivative(model: &ModelCtx, index: usize) -> f64 {",
     "unsafe { ((*model.vtable).component_derivative)(model.ctx as *const u8, index) }"},
    {"fn component_previous(model: &ModelCtx, index: usize) -> f64 {",
     "unsafe { ((*model.vtable).component_previous)(model.ctx as *const u8, index) }"},
    {"fn component_value_at(model: &ModelCtx, index: usize, time: f64) -> f64 {",
     "unsafe { ((*model.vtable).component_value_at)(model.ctx as *const u8, index, time) }"},
    {"fn component_average(model: &ModelCtx, index: usize, from_time: f64, till_time: f64) -> f64 {",
     "unsafe { ((*model.vtable).component_average)(model.ctx as *const u8, index, from_time, till_time) }"},
    {"fn component_integral(model: &ModelCtx, index: usize, from_time: f64, till_time: f64) -> f64 {",
     "unsafe { ((*model.vtable).component_integral)(model.ctx as *const u8, index, from_time, till_time) }"},
    {"fn set_value(model: &ModelCtx, index: usize, value: f64) {",
     "unsafe { ((*model.vtable).set_value)(model.ctx, index, value) }"},
    {"fn set_initial(model: &ModelCtx, index: usize, value: f64) {",
     "unsafe { ((*model.vtable).set_initial)(model.ctx, index, value) }"},
    {"fn set_derivative(model: &ModelCtx, index: usize, value: f64) {",
     "unsafe { ((*model.vtable).set_derivative)(model.ctx, index, value) }"},
    {"fn set_residual(model: &ModelCtx, index: usize, value: f64) {",
     "unsafe { ((*model.vtable).set_residual)(model.ctx, index, value) }"},
    {"fn finalize_initialize(model: &ModelCtx) -> i32 {",
     "unsafe { ((*model.vtable).finalize_initialize)(model.ctx) }"},
    {"fn update_input_variables(model: &ModelCtx) {",
     "unsafe { ((*model.vtable).update_input_variables)(model.ctx) }"},
    {"fn report_error(model: &ModelCtx, message: &str) {",
     "unsafe { ((*model.vtable).report_error)(model.ctx, message.as_ptr(), message.len()) }"},
}};

// The indent is added in front of whatever indentation the block's lines already carry, so nesting
// inside the block is kept.
void add_prefixed(Lines& lines, std::size_t indent, const Lines& block_lines) {
    for (const std::string& line : block_lines) add(lines, indent, line);
}

// An export: sets the table pointer, runs the inner function, and turns an
// error text into a report to the host and the answer 1.
void add_export(Lines& lines, std::string_view prefix, std::string_view entry) {
    // Without no_mangle, rustc would alter the symbol name and a lookup by plain name would fail.
    // Prefix "m" and entry "compute" give the symbol m_compute.
    add(lines, 0, "#[no_mangle]");
    add(lines, 0,
        fmt::format("pub extern \"C\" fn {}_{}(ctx: *mut u8, vtable: *const ModelVTable) -> i32 {{", prefix,
                    entry));
    // Stored on every entry, before the inner function runs, since the sampling functions read it.
    // A pointer left by an earlier call on the same thread is therefore overwritten before use.
    add(lines, 4, "VTABLE_PTR.with(|cell| cell.set(vtable));");
    add(lines, 4, "let model = ModelCtx { ctx, vtable };");
    add(lines, 4, fmt::format("match {}_{}_inner(&model) {{", prefix, entry));
    // A status of 1 passes through here without a report; only an Err text reaches report_error.
    add(lines, 8, "Ok(status) => status,");
    add(lines, 8, "Err(message) => {");
    // The host is lent a pointer into the message, which is freed when this arm ends, so the text
    // has to be read during the call.
    add(lines, 12, "report_error(&model, &message);");
    add(lines, 12, "1");
    add(lines, 8, "}");
    add(lines, 4, "}");
    add(lines, 0, "}");
}

}  // namespace

// The prefix becomes part of Rust function names and exported symbols, so only ASCII identifier
// characters are let through, by explicit ranges that do not depend on the locale. "m_1" passes,
// "1m" fails on its first character and "a-b" on the dash.
bool is_valid_compiled_model_prefix(std::string_view prefix) noexcept {
    // Emptiness is tested first because front() on an empty view is undefined.
    if (prefix.empty() || prefix.size() > max_compiled_model_prefix) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(prefix.front())) return false;
    for (char c : prefix) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The prefix is quoted as given, so an empty one shows as ''.
std::string invalid_prefix_message(std::string_view prefix) {
    return fmt::format("invalid compiled model prefix '{}': a letter or '_' then letters, digits or '_'",
                       prefix);
}

// The prefix check is the only failure answered here, and it comes before any line is written
// because the prefix is pasted unescaped into the source. The order of the emitted items is free,
// as Rust resolves functions regardless of where they stand; the order of slots and blocks is not.
std::expected<std::vector<std::string>, std::string> rust_cdylib_code(const model::Model& model,
                                                                      std::string_view prefix) {
    if (!is_valid_compiled_model_prefix(prefix)) return std::unexpected(invalid_prefix_message(prefix));
    Lines lines;
    add(lines, 0, "// Generated by Arborix Model::rust_cdylib_code");
    add(lines, 0, "// Standalone cdylib — no external crate dependencies");
    // The version is written into the source as a literal, so a built library keeps reporting the
    // ABI it was generated for. The loader compares it with its own before using the entry points.
    // Doubled braces in the format strings come out as single ones.
    add(lines, 0,
        fmt::format("#[no_mangle] pub extern \"C\" fn {}_abi_version() -> u32 {{ {} }}", prefix,
                    compiled_model_abi_version));
    add(lines, 0, "");

    // Rust may reorder the fields of an ordinary struct; repr(C) pins them to declaration order,
    // which is what the host's C++ table relies on.
    add(lines, 0, "#[repr(C)]");
    add(lines, 0, "pub struct ModelVTable {");
    for (std::string_view slot : vtable_slots) add(lines, 4, slot);
    add(lines, 0, "}");
    add(lines, 0, "");

    // Bundles the two pointers of one entry call so that wrappers need a single argument. It stays
    // inside the library, so it needs no fixed layout.
    add(lines, 0, "struct ModelCtx {");
    add(lines, 4, "ctx: *mut u8,");
    add(lines, 4, "vtable: *const ModelVTable,");
    add(lines, 0, "}");
    add(lines, 0, "");

    add(lines, 0, "thread_local! {");
    // One cell per thread, null until an export runs on that thread, so entry calls on different
    // threads do not replace each other's table. The two literals join into one line.
    add(lines, 4,
        "static VTABLE_PTR: std::cell::Cell<*const ModelVTable> = const { "
        "std::cell::Cell::new(std::ptr::null()) };");
    add(lines, 0, "}");
    add(lines, 0, "");

    // An empty struct that serves as a namespace: the sampling functions have no receiver and are
    // called as Distributions::sample_uniform(a, b).
    add(lines, 0, "struct Distributions;");
    add(lines, 0, "impl Distributions {");
    for (const Function& function : distributions) {
        add(lines, 4, function.head);
        add(lines, 8, function.body);
        add(lines, 4, "}");
    }
    add(lines, 0, "}");
    add(lines, 0, "");

    for (const auto& [indent, text] : exponential_integral_lines) add(lines, indent, text);
    add(lines, 0, "");

    for (const Function& function : host_wrappers) {
        add(lines, 0, function.head);
        add(lines, 4, function.body);
        add(lines, 0, "}");
        add(lines, 0, "");
    }

    // The initial statements: each call runs the blocks of the phase the host
    // is in (geometry or not), commits geometry after each, and finalises.
    const model::ComponentRegistry& registry = model.registry();
    add(lines, 0, fmt::format("fn {}_initialize_inner(model: &ModelCtx) -> Result<i32, String> {{", prefix));
    // Each initial block gets its own guard, keyed by its position in the list. With three blocks
    // and the geometry set {1}, the guards compare with false, true, false: while the host's flag
    // is true only block 1 runs, and while it is false only blocks 0 and 2. The bool formats as
    // "true" or "false", which are also Rust literals.
    for (std::size_t i = 0; i < model.initial_blocks.size(); ++i) {
        const bool geometry = model.geometry_initialization_blocks.contains(i);
        add(lines, 4,
            fmt::format(
                "if unsafe {{ ((*model.vtable).initializing_geometry)(model.ctx as *const u8) }} == {} {{",
                geometry));
        add_prefixed(lines, 8, model.initial_blocks[i]->to_rust_code(registry, "    "));
        // A failed commit leaves with Ok(1) rather than Err, because the host callback has already
        // recorded its text. Later blocks and the finalisation are then skipped.
        add(lines, 8, "if unsafe { ((*model.vtable).commit_geometry)(model.ctx) } != 0 { return Ok(1); }");
        add(lines, 4, "}");
    }
    // Runs at the end of either phase, even when no guard matched, and its status becomes the
    // entry's answer.
    add(lines, 4, "Ok(finalize_initialize(model))");
    add(lines, 0, "}");
    add(lines, 0, "");

    add(lines, 0, fmt::format("fn {}_compute_inner(model: &ModelCtx) -> Result<i32, String> {{", prefix));
    // Comes first so that the compute blocks read refreshed input variables.
    add(lines, 4, "update_input_variables(model);");
    // Compute blocks follow one another in list order, with no phase guard and no geometry commit
    // between them. They all land in one function, whose length grows with the model.
    for (const auto& block : model.compute_blocks)
        add_prefixed(lines, 4, block->to_rust_code(registry, "    "));
    // Reached only when no block's code has returned earlier; 0 tells the host the evaluation
    // succeeded.
    add(lines, 4, "Ok(0)");
    add(lines, 0, "}");
    add(lines, 0, "");

    // The entry word is used twice, for the exported symbol and for the inner function it calls,
    // so it has to match the inner names written above as well as the symbols the loader resolves.
    add_export(lines, prefix, "initialize");
    add(lines, 0, "");
    add_export(lines, prefix, "compute");
    return lines;
}

}  // namespace arborix::engine
