// The Rust text of expressions, compiled with the machine's rustc in a small
// harness that stands in for the compiled model's host, computes the same
// values as the interpreter. One rustc run covers every expression.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/model/expression/rust_text.hpp"
#include "tests/core/model/expression/expression_test_support.hpp"
#include "tests/support/required_tool.hpp"

namespace arborix::model {
namespace rust_compile_test {

using namespace testing;
using F = FunctionType;
using R = RelationalType;
namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// rustc on PATH, else in $HOME/.cargo/bin.
std::optional<fs::path> find_rustc() {
    // Search order: the PATH folders from left to right, then the one under $HOME. The first
    // executable `rustc` wins, so a toolchain on PATH hides the one in `.cargo/bin`.
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream entries(path);
        for (std::string entry; std::getline(entries, entry, ':');) {
            // An empty entry, as in `/usr/bin::/bin`, means the current directory to a shell; here
            // it is passed over.
            if (!entry.empty()) folders.emplace_back(entry);
        }
    }
    if (const char* home = std::getenv("HOME")) folders.push_back(fs::path(home) / ".cargo" / "bin");
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / "rustc";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// What the generated source's host functions stand for: the components' values,
// initial values and derivatives, and (all histories being empty) their current
// values as previous values and history readings.
constexpr const char* kHarnessHead = R"(#![allow(warnings)]
struct ModelCtx { values: Vec<f64>, initials: Vec<f64>, derivatives: Vec<f64> }
fn component_value(model: &ModelCtx, index: usize) -> f64 { model.values[index] }
fn component_initial(model: &ModelCtx, index: usize) -> f64 { model.initials[index] }
fn component_derivative(model: &ModelCtx, index: usize) -> f64 { model.derivatives[index] }
fn component_previous(model: &ModelCtx, index: usize) -> f64 { model.values[index] }
fn component_value_at(model: &ModelCtx, index: usize, time: f64) -> f64 { model.values[index] }
fn component_average(model: &ModelCtx, index: usize, from_time: f64, till_time: f64) -> f64 { model.values[index] }
fn component_integral(model: &ModelCtx, index: usize, from_time: f64, till_time: f64) -> f64 {
    (till_time - from_time).abs() * model.values[index]
}
struct Distributions;
impl Distributions {
    fn sample_poisson(mean: f64) -> f64 { mean.round() }
    fn sample_uniform(min: f64, max: f64) -> f64 { min }
    fn sample_normal(mean: f64, stddev: f64) -> f64 { mean }
    fn sample_triangular(min: f64, mode: f64, max: f64) -> f64 { mode }
}
// Ei(x): the same steps as the interpreter (series for -2 < x <= 40, Lentz
// continued fraction below, asymptotic series above).
fn exponential_integral(x: f64) -> f64 {
    const EULER: f64 = 0.5772156649015329;
    if x == 0.0 { return f64::NEG_INFINITY; }
    if x.is_nan() { return x; }
    if x.is_infinite() { return if x > 0.0 { x } else { -0.0 }; }
    if x > 40.0 {
        let mut sum = 1.0;
        let mut term = 1.0;
        for k in 1..=100 {
            let previous = term;
            term *= k as f64 / x;
            if term < 1e-17 * sum || term > previous { break; }
            sum += term;
        }
        let half = (x / 2.0).exp();
        return (half / x) * half * sum;
    }
    if x > -2.0 {
        let mut term = 1.0;
        let mut sum = 0.0;
        for k in 1..=100 {
            term *= x / k as f64;
            sum += term / k as f64;
            if sum.abs() * 1e-15 > (term / k as f64).abs() { break; }
        }
        return (x.abs().ln() + EULER) + sum;
    }
    let mut b = 1.0 - x;
    let mut c = 1e30;
    let mut d = 1.0 / b;
    let mut h = d;
    for i in 1..=100 {
        let a = -(i as f64) * i as f64;
        b += 2.0;
        let mut next_c = b + a / c;
        if next_c.abs() < 1e-30 { next_c = 1e-30; }
        let next_d = b + a * d;
        d = if next_d.abs() < 1e-30 { 9.999999999999999e29 } else { 1.0 / next_d };
        c = next_c;
        let delta = c * d;
        h *= delta;
        if (delta - 1.0).abs() < 1e-15 { break; }
    }
    -h * x.exp()
}
)";

// Each number goes into the source as its bit pattern, since a decimal text has no literal for NaN
// or infinity and could lose digits. 3.0 becomes `f64::from_bits(4613937818241073152u64), `; Rust
// accepts the comma left after the last element, and an empty list gives `vec![]`.
std::string rust_number_list(const std::vector<double>& values) {
    std::string out = "vec![";
    for (double v : values) out += fmt::format("f64::from_bits({}u64), ", std::bit_cast<std::uint64_t>(v));
    return out + "]";
}

// x 3 (algebraic), k 2, p 0.5, y derived (initial 5, derivative 1.5), n -7.5,
// t 1.25 (independent), z implicit (initial 0.25).
Model rust_model() {
    Model model("plant");
    // The value is set before the move, which leaves `c` null.
    const auto set = [&](std::unique_ptr<Component> c, double value) {
        c->set_value(value);
        model.add_component(std::move(c));
    };
    set(IndependentVariable::create("t", "s", ""), 1.25);
    set(AlgebraicVariable::create("x", "m"), 3.0);
    set(Parameter::create("k", 2.0, "m", ""), 2.0);
    set(Parameter::create("p", 0.5, "", ""), 0.5);
    // Kept in a variable of its own because the derivative has to be set before the component is
    // moved into the model; `y` is null afterwards.
    auto y = DerivedVariable::create("y", 5.0, "kg", "");
    y->derivative = 1.5;
    set(std::move(y), 4.0);
    set(Constant::create("n", -7.5, "", ""), -7.5);
    set(ImplicitVariable::create("z", 0.25, "", ""), 0.75);
    return model;
}

// The position in this list is also the number of the generated function and of its output line,
// so entries may be added anywhere without further bookkeeping. The values worked out below follow
// from x = 3, k = 2, p = 0.5, n = -7.5 and t = 1.25.
std::vector<NodePtr> value_expressions(const Model& m) {
    const auto r = [&](const char* name) { return ref(m, name); };
    std::vector<NodePtr> e;
    e.push_back(plus(r("x"), num(1)));
    e.push_back(minus(r("x"), times(r("k"), num(2.5))));
    e.push_back(minus(r("x"), num(-1)));
    // In IEEE arithmetic 3/0 is infinity and the 0/0 of the next case is NaN; neither may become
    // an error in the Rust text.
    e.push_back(over(r("x"), num(0)));
    e.push_back(over(num(0), num(0)));
    e.push_back(raised(r("x"), num(2.5)));
    // A negative base with a fractional exponent has no real power (NaN in IEEE `pow`), while the
    // whole exponent of the next case gives -8.
    e.push_back(raised(r("n"), num(0.5)));
    e.push_back(raised(num(-2), num(3)));
    // Operands of unlike sign tell the two conventions of a remainder apart: -7.5 by 2 is -1.5
    // when truncated and 0.5 when floored, and 3 by -2 is 1 or -1. The third case, 3 by 2, gives 1
    // under both.
    e.push_back(modulo(r("n"), num(2)));
    e.push_back(modulo(r("x"), num(-2)));
    e.push_back(modulo(r("x"), r("k")));
    e.push_back(plus(num(kNaN), num(1)));
    e.push_back(times(num(-kInf), num(-1)));
    // 5e-324 is the smallest subnormal double. If its literal were flushed to zero the product
    // would be 0 instead of about 4.9e-24.
    e.push_back(times(num(1e300), num(5e-324)));
    e.push_back(num(-0.0));
    e.push_back(num(0.1));
    e.push_back(fn(F::Neg, fn(F::Neg, r("x"))));
    // inline ifs, also as operands
    e.push_back(iff(rel(R::GreaterThan, r("x"), r("k")), r("x"), r("k")));
    // Rust ends an `if` that opens a statement at its closing brace, so as a left operand it needs
    // parentheses. Here 3 < 2 is false, and the result is 20 + 1 = 21.
    e.push_back(plus(iff(rel(R::LessThan, r("x"), r("k")), num(10), num(20)), num(1)));
    e.push_back(raised(iff(rel(R::LessThanOrEqual, r("x"), num(3)), num(2), num(3)), num(2)));
    // An `if` inside the condition of another: 0.5 < 1 gives 1, 1 >= 1 holds, and the result is 7.
    e.push_back(iff(rel(R::GreaterThanOrEqual, iff(rel(R::LessThan, r("p"), num(1)), num(1), num(0)), num(1)),
                    num(7), num(8)));
    // equality within 1e-15, as the interpreter compares
    e.push_back(iff(rel(R::Equal, plus(num(0.1), num(0.2)), num(0.3)), num(1), num(2)));
    // 0.1 + 0.2 is 0.30000000000000004, about 5.6e-17 away from 0.3 and so within the tolerance:
    // the values count as equal and this case gives 2, where an exact comparison would give 1.
    e.push_back(iff(rel(R::NotEqual, plus(num(0.1), num(0.2)), num(0.3)), num(1), num(2)));
    // Infinity minus infinity is NaN, so a test of the difference alone would not find these two
    // equal.
    e.push_back(iff(rel(R::Equal, num(kInf), num(kInf)), num(1), num(2)));
    // With NaN, `|a - b| > 1e-15` is false but `!(|a - b| <= 1e-15)` is true; the case shows
    // whether both sides settle on the same form.
    e.push_back(iff(rel(R::NotEqual, num(kNaN), num(1)), num(1), num(2)));
    e.push_back(
        iff(logic(LogicalType::And, rel(R::GreaterThan, r("x"), num(0)), rel(R::LessThan, r("n"), num(0))),
            num(1), num(2)));
    e.push_back(
        iff(logic(LogicalType::Or, rel(R::GreaterThan, r("x"), num(5)), rel(R::Equal, r("p"), num(0.5))),
            num(1), num(2)));
    // every function but the random draws
    e.push_back(fn(F::Pi));
    // Each function gets 3 and -7.5. The negative argument takes the logarithms and the square
    // root out of their real domain.
    for (F type :
         {F::Exp, F::Ln, F::Pow10, F::Log10, F::Sqrt, F::Abs, F::Neg, F::Sin, F::Cos, F::Tan, F::Atan,
          F::Sinh, F::Cosh, F::Tanh, F::Deg2Rad, F::Rad2Deg, F::DegC2K, F::K2DegC, F::NoUnit}) {
        e.push_back(fn(type, r("x")));
        e.push_back(fn(type, r("n")));
    }
    e.push_back(fn(F::Asin, r("p")));
    e.push_back(fn(F::Acos, r("p")));
    // 3 lies outside [-1, 1], the domain of the arcsine; the two cases before it use 0.5, inside
    // it.
    e.push_back(fn(F::Asin, r("x")));
    // The arguments reach each branch of the harness's `exponential_integral`, borders included:
    // -2 still goes to the continued fraction and 40 still to the series, as both comparisons are
    // strict; 45 and 300 take the asymptotic series, and 0 returns minus infinity.
    for (double v : {-30.0, -5.0, -2.0, -0.5, -1e-3, 0.0, 0.25, 1.0, 10.0, 40.0, 45.0, 300.0}) {
        e.push_back(fn(F::ExpInt, num(v)));
    }
    e.push_back(fn(F::Deriv, r("y")));
    e.push_back(fn(F::Deriv, r("k")));
    e.push_back(fn(F::Initial, r("k")));
    e.push_back(fn(F::Initial, r("y")));
    e.push_back(fn(F::Initial, r("z")));
    e.push_back(fn(F::Previous, r("x")));
    e.push_back(fn(F::ValueAt, r("x"), num(1)));
    e.push_back(fn(F::Average, r("x"), num(0), r("t")));
    // The upper limit is itself an expression, 1.25 + 2 = 3.25, so the harness returns (3.25 - 1)
    // * 3 = 6.75.
    e.push_back(fn(F::Integral, r("x"), num(1), plus(r("t"), num(2))));
    e.push_back(times(fn(F::Exp, fn(F::Neg, over(r("t"), r("k")))), fn(F::Sqrt, fn(F::Abs, r("n")))));
    // A chain of 5,000 terms, as a sum over a large family expands to: every
    // operator in its parentheses, in the order the interpreter adds.
    NodePtr chain = r("x");
    // The chain so far is the left operand of each new operator, so the tree gets one level deeper
    // per step. From 3 the first steps add -7.5/1 (-4.5), add 0.5 (-4) and subtract 2 * 0.75
    // (-5.5). Rounding depends on the order of the additions, so a regrouped Rust text could give
    // another sum.
    for (int i = 1; i < 5000; ++i) {
        if (i % 3 == 0) {
            chain = minus(std::move(chain), times(r("k"), num(0.25 * (i % 5))));
        } else {
            chain = plus(std::move(chain), i % 2 == 0 ? r("p") : over(r("n"), num(i)));
        }
    }
    e.push_back(std::move(chain));
    return e;
}

// Draws: compiled only (the harness's draws are not the interpreter's).
std::vector<NodePtr> draw_expressions(const Model& m) {
    // One call per distribution, with component references and an enclosing sum among them, to
    // have rustc check names, argument counts and types.
    std::vector<NodePtr> e;
    e.push_back(fn(F::RandomUniform, num(1), ref(m, "x")));
    e.push_back(fn(F::RandomNormal, ref(m, "x"), num(0.5)));
    e.push_back(fn(F::RandomTriangular, num(0), ref(m, "p"), num(1)));
    e.push_back(plus(fn(F::RandomPoisson, num(3)), num(1)));
    return e;
}

TEST(RustCompile, CompiledExpressionsComputeWhatTheInterpreterComputes) {
    const auto rustc = find_rustc();
    // `rustc` is dereferenced further down, so an empty result must not get past this check.
    REQUIRE_TOOL(rustc.has_value(),
                 "rustc was found neither on PATH nor in $HOME/.cargo/bin; Rust texts not compiled");

    const Model model = rust_model();
    std::vector<NodePtr> values = value_expressions(model);
    std::vector<NodePtr> draws = draw_expressions(model);

    // Three parallel lists in the order of `model.components()`; the harness functions index them
    // with the component numbers in the Rust text.
    std::vector<double> component_values, initials, derivatives;
    for (const auto& component : model.components()) {
        component_values.push_back(component->value());
        // Initial values and derivatives come from the interpreter's own nodes, which also decide
        // what a component without a derivative reports, so both sides start from the same
        // numbers.
        initials.push_back(
            FunctionNode(F::Initial, std::make_unique<ComponentNode>(*component)).evaluate().value());
        derivatives.push_back(
            FunctionNode(F::Deriv, std::make_unique<ComponentNode>(*component)).evaluate().value());
    }

    std::string source = kHarnessHead;
    // One counter runs through both lists: the value expressions get the first numbers, the draws
    // those after them. The reading loop at the end relies on this order.
    std::size_t index = 0;
    for (const auto* list : {&values, &draws}) {
        for (const NodePtr& node : *list) {
            const auto text = node->to_rust_code(model.registry());
            ASSERT_TRUE(text.has_value()) << node->to_model_text();
            // Doubled braces are fmt's escape for single ones. The model text follows as a line
            // comment, to identify the function in rustc's messages; a line break in it would turn
            // the rest into code.
            source += fmt::format("fn e{}(model: &ModelCtx) -> f64 {{ {} }} // {}\n", index++, *text,
                                  rust_line_comment_text(node->to_model_text()));
        }
    }
    source += "fn main() {\n    let model = ModelCtx { values: " + rust_number_list(component_values) +
              ", initials: " + rust_number_list(initials) +
              ", derivatives: " + rust_number_list(derivatives) + " };\n";
    // Results are printed as the decimal number of their bits, one per line, so that nothing is
    // lost in formatting and NaN can be read back.
    for (std::size_t i = 0; i < index; ++i)
        source += fmt::format("    println!(\"{{}}\", e{}(&model).to_bits());\n", i);
    source += "}\n";

    std::string folder_template = (fs::temp_directory_path() / "arborix-rust-XXXXXX").string();
    // `mkdtemp` writes the final name over the X's in place, so the folder's path may be taken
    // only after this call.
    ASSERT_NE(::mkdtemp(folder_template.data()), nullptr);
    const fs::path folder = folder_template;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before rustc reads it.
    std::ofstream(folder / "harness.rs") << source;
    // rustc walks nested parentheses recursively: with its default stack it
    // fails at about 1,100 levels, and the chain above has 5,000.
    const std::string compile =
        fmt::format("RUST_MIN_STACK=67108864 '{}' --edition 2021 -C opt-level=1 -o '{}' '{}' > '{}' 2>&1",
                    rustc->string(), (folder / "harness").string(), (folder / "harness.rs").string(),
                    (folder / "rustc.log").string());
    // The stack asked for is 64 MiB. rustc's messages go to the log file, which is shown with the
    // whole source if the status is not 0.
    const int compiled = std::system(compile.c_str());
    std::stringstream log;
    log << std::ifstream(folder / "rustc.log").rdbuf();
    ASSERT_EQ(compiled, 0) << log.str() << "\n" << source;
    const std::string run =
        fmt::format("'{}' > '{}'", (folder / "harness").string(), (folder / "out.txt").string());
    ASSERT_EQ(std::system(run.c_str()), 0);

    std::ifstream output(folder / "out.txt");
    // Only the value expressions are read back; the draws' lines come last in the output and stay
    // unread.
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t bits = 0;
        ASSERT_TRUE(output >> bits);
        const double compiled_value = std::bit_cast<double>(bits);
        values[i]->resolve_component_indices(model.component_map());
        const double interpreted = values[i]->evaluate_in(model.components()).value();
        SCOPED_TRACE(values[i]->to_model_text() + " = " + *values[i]->to_rust_code(model.registry()));
        // NaN is unequal even to itself, so it needs a branch of its own; its sign and payload
        // bits are not compared.
        if (std::isnan(interpreted)) {
            EXPECT_TRUE(std::isnan(compiled_value)) << compiled_value;
        } else if (interpreted != compiled_value) {
            // Reached only by values that differ, since mathematical functions may round their
            // last digits differently. The tolerance is relative: 6.75 allows about 6.75e-14, and
            // an interpreted 0 allows nothing.
            EXPECT_NEAR(compiled_value, interpreted, 1e-14 * std::fabs(interpreted));
        }
    }
    // A failed ASSERT returns before this line and leaves the folder with source and log in place;
    // failed EXPECTs still get here.
    fs::remove_all(folder);
}

}  // namespace
}  // namespace arborix::model
