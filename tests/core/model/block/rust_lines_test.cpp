// The Rust lines of the statement blocks, compiled with the machine's rustc
// (PATH, then $HOME/.cargo/bin) inside functions shaped like the generated
// ones (returning Result<(), String>) and run: one rustc call for all cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/model/block/if_then_else_block.hpp"
#include "core/model/block/while_block.hpp"
#include "core/model/component/geometry_component.hpp"
#include "core/model/model.hpp"
#include "tests/core/model/block/block_test_support.hpp"
#include "tests/support/required_tool.hpp"

namespace arborix::model {
namespace rust_lines_test {

namespace fs = std::filesystem;
using testing::blocks;
using testing::condition;
using testing::equations;
using Lines = std::vector<std::string>;

// Returns the first folder whose rustc may be executed: the PATH folders in their order, then the
// cargo folder under HOME. An unset variable adds no folders, and nullopt means that no folder had
// one.
std::optional<fs::path> find_rustc() {
    std::vector<fs::path> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream list(path);
        // Empty PATH entries, as in "a::b", are dropped; joined with "rustc" they would give a
        // bare relative name and test the current directory.
        for (std::string folder; std::getline(list, folder, ':');)
            if (!folder.empty()) folders.emplace_back(folder);
    }
    if (const char* home = std::getenv("HOME")) folders.push_back(fs::path(home) / ".cargo" / "bin");
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / "rustc";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A file that cannot be opened reads as an empty string, so the failure messages that call this
// still print.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The host functions the generated lines call, over plain vectors.
constexpr const char* kPrelude = R"(#![allow(warnings)]
struct Model { values: Vec<f64>, initials: Vec<f64>, derivatives: Vec<f64>, residuals: Vec<f64> }
fn component_value(model: &Model, index: usize) -> f64 { model.values[index] }
fn component_derivative(model: &Model, index: usize) -> f64 { model.derivatives[index] }
fn component_initial(model: &Model, index: usize) -> f64 { model.initials[index] }
fn component_previous(model: &Model, index: usize) -> f64 { model.values[index] }
fn component_value_at(model: &Model, index: usize, t: f64) -> f64 { model.values[index] }
fn component_average(model: &Model, index: usize, from: f64, till: f64) -> f64 { model.values[index] }
fn component_integral(model: &Model, index: usize, from: f64, till: f64) -> f64 { model.values[index] * (till - from) }
fn exponential_integral(x: f64) -> f64 { x }
fn set_value(model: &mut Model, index: usize, value: f64) { model.values[index] = value; }
fn set_initial(model: &mut Model, index: usize, value: f64) { model.initials[index] = value; }
fn set_derivative(model: &mut Model, index: usize, value: f64) { model.derivatives[index] = value; }
fn set_residual(model: &mut Model, index: usize, value: f64) { model.residuals[index] = value; }
struct Distributions;
impl Distributions {
    fn sample_uniform(min: f64, max: f64) -> f64 { min }
    fn sample_normal(mean: f64, sd: f64) -> f64 { mean }
    fn sample_triangular(min: f64, mode: f64, max: f64) -> f64 { mode }
    fn sample_poisson(mean: f64) -> f64 { mean }
}
)";

// One generated function and its outcome. The position in the list ties things together: case i
// becomes case_i in the Rust source and prints output line i. The name is used only in failure
// messages.
struct RustCase {
    std::string name;
    Lines lines;
    std::string expected;  // the line the case prints
};

// Nine values, the given ones set: "[0.0, 2.0, 0.0, ...]".
std::string values(std::initializer_list<std::pair<std::size_t, const char*>> set = {}) {
    // The nine must agree with the vec![0.0; 9] fields written into the Rust main, and an index in
    // the set must be below it. Values are texts because they are matched against Rust's debug
    // output, where 2 prints as "2.0".
    std::vector<std::string> texts(9, "0.0");
    for (const auto& [index, text] : set) texts[index] = text;
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? ", " : "") + texts[i];
    return out + "]";
}

// What a case prints: its result, then the values, initial values,
// derivatives and residuals of the nine components.
std::string printed(const std::string& result, const std::string& value_list = values(),
                    const std::string& initials = values(), const std::string& derivatives = values(),
                    const std::string& residuals = values()) {
    // Same order and single spaces as the println! in the generated main; change both together.
    return result + " " + value_list + " " + initials + " " + derivatives + " " + residuals;
}

// t, x, y, n, p (m), N (kg), q, r (d^-1), stem.geom.length: positions 0-8.
class RustLinesTest : public ::testing::Test {
  protected:
    RustLinesTest() : model("plant"), other("other") {
        // The order of these calls fixes the indices in the generated code, and the expected lists
        // rely on it: a component inserted in the middle shifts all later positions.
        model.add_component(IndependentVariable::create("t", "d", "Time"));
        model.add_component(AlgebraicVariable::create("x", ""));
        model.add_component(AlgebraicVariable::create("y", ""));
        model.add_component(AlgebraicVariable::create("n", ""));
        model.add_component(Parameter::create("p", 1.0, "m", ""));
        model.add_component(DerivedVariable::create("N", 1.0, "kg", ""));
        model.add_component(ImplicitVariable::create("q", 0.0, "", ""));
        model.add_component(Parameter::create("r", 0.5, "d^-1", ""));
        model.add_component(GeometryComponent::create("stem", GeometryProperty::Length, 0.5));
        // A model that lacks x: what refers to x cannot be written for it.
        other.add_component(AlgebraicVariable::create("y", ""));
    }

    // Equations are always built against the full model, even for cases written for the other one.
    // A missing x therefore shows up when the Rust is generated, not when the block is made.
    std::unique_ptr<EquationBlock> compute(const std::vector<std::pair<std::string, std::string>>& lines) {
        return equations(model, BlockType::Compute, lines);
    }

    Model model;
    Model other;
};

TEST_F(RustLinesTest, CompileAndRun) {
    const auto rustc = find_rustc();
    REQUIRE_TOOL(rustc.has_value(),
                 "rustc was found neither on PATH nor in $HOME/.cargo/bin: Rust lines not compiled");

    std::vector<RustCase> cases;
    // The Rust text is generated during the call and stored in the case, so the block may be a
    // temporary that dies at the end of the statement. The model passed here supplies the registry
    // for the names and can differ from the one the block was built with.
    const auto add = [&](std::string name, const Block& block, const Model& for_model, std::string expected) {
        cases.push_back(
            {std::move(name), block.to_rust_code(for_model.registry(), "    "), std::move(expected)});
    };

    add("equations", *compute({{"x", "1"}, {"y", "x + 1"}}), model,
        printed("Ok(())", values({{1, "1.0"}, {2, "2.0"}})));
    // p goes to the values, while N, q and the stem length go to the initial values. The last
    // equation reads the p just set: 2 / 4 = 0.5.
    add("initial",
        *equations(model, BlockType::Initial,
                   {{"p", "2_m"}, {"N", "3_kg"}, {"q", "4"}, {"stem.geom.length", "p/4"}}),
        model, printed("Ok(())", values({{4, "2.0"}}), values({{5, "3.0"}, {6, "4.0"}, {8, "0.5"}})));
    // The kind of the target picks the array: x is a value, N a derivative, q a residual. The run
    // starts from zeros, not from the defaults given in the fixture, so N's rate is 0 * 0 + 2 = 2
    // and q's entry is 3 - 1 = 2.
    add("rates", *compute({{"x", "3"}, {"N", "r*N + 2_kg.d^-1"}, {"q", "x - 1"}}), model,
        printed("Ok(())", values({{1, "3.0"}}), values(), values({{5, "2.0"}}), values({{6, "2.0"}})));
    // The error names the target y, although x is what the other model lacks. Nothing is written
    // before the return, so all lists stay zero.
    add("unwritable equation", *compute({{"y", "x + 1"}}), other,
        printed("Err(\"Code generation failed for y\")"));

    auto chain =
        std::make_unique<IfThenElseBlock>(BlockType::Compute, condition(model, "x < 0"),
                                          blocks(compute({{"y", "2"}})), blocks(compute({{"y", "3"}})));
    // With x and n at 0 both tests fail, the outer one and then x < 0 in the chained block, which
    // leaves y = 3 from the last branch.
    const IfThenElseBlock branch(BlockType::Compute, condition(model, "x > 0 || n != 0"),
                                 blocks(compute({{"y", "1"}})), blocks(std::move(chain)));
    add("if else if", branch, model, printed("Ok(())", values({{2, "3.0"}})));

    const WhileBlock counting(BlockType::Compute, condition(model, "n < 3"),
                              blocks(compute({{"n", "n + 1"}})));
    add("while", counting, model, printed("Ok(())", values({{3, "3.0"}})));

    // Nothing in the body changes x, so only the pass limit ends this loop. The body has run
    // 1000001 times when the error returns, and what it wrote to y stays.
    const WhileBlock endless(BlockType::Compute, condition(model, "x < 1"),
                             blocks(compute({{"y", "y + 1"}})));
    add("endless while", endless, model, printed("Err(\"InfiniteWhileLoop\")", values({{2, "1000001.0"}})));

    // The outer loop counts its own passes although an inner loop sits in its body.
    auto inner = std::make_unique<WhileBlock>(BlockType::Compute, condition(model, "y < 1"),
                                              blocks(compute({{"y", "y + 1"}})));
    // Each outer pass adds 1 to n and resets y to 0, so the inner loop runs exactly once and
    // leaves y = 1. The count in n shows that the inner passes do not use up the outer limit.
    const WhileBlock nested(BlockType::Compute, condition(model, "x < 1"),
                            blocks(compute({{"n", "n + 1"}, {"y", "0"}}), std::move(inner)));
    add("nested while", nested, model,
        printed("Err(\"InfiniteWhileLoop\")", values({{2, "1.0"}, {3, "1000001.0"}})));

    // The body could be written for the other model, but the condition could not. The message
    // quotes the condition's text, and y stays unset.
    const IfThenElseBlock unwritable_if(BlockType::Compute, condition(model, "x > 1"),
                                        blocks(compute({{"y", "1"}})), blocks());
    add("unwritable if", unwritable_if, other,
        printed("Err(\"Code generation failed for the 'if' condition: x > 1\")"));
    const WhileBlock unwritable_while(BlockType::Compute, condition(model, "x > 1"),
                                      blocks(compute({{"y", "1"}})));
    add("unwritable while", unwritable_while, other,
        printed("Err(\"Code generation failed for the 'while' condition: x > 1\")"));

    // Everything starts at 0 and the stubs return simple arguments, so the terms cancel down to
    // the final 7: exp(0) - 1, uniform 1 with normal -1, poisson 1 - 1. The if takes its first
    // branch, 2^3 % 5 - 3 = 8 % 5 - 3 = 0; the other branch would make the sum 8.
    add("functions",
        *compute(
            {{"y",
              "exp(x) + abs(-x) + pi() - pi() + previous(x) + valueat(x, 1_d) + average(x, 0_d, 1_d) + integral(x, 0_d, 1_d)/1_d + deriv(N)*1_d.kg^-1 + initial(N)/1_kg - 1 + sqrt(x) + ln(1) + uniform(1, 2) + normal(-1, 0) + triangular(0, 0, 2) + poisson(1) - 1 + expint(0) + if(x >= 0 && previous(x) <= 0; 2^3 % 5 - 3; 1) + nounit(rad2deg(deg2rad(0_°))) + nounit(k2degc(degc2k(0_°C))) + 7"}}),
        model, printed("Ok(())", values({{2, "7.0"}})));

    // One source file, one rustc call.
    std::string source = kPrelude;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        source += "fn case_" + std::to_string(i) + "(model: &mut Model) -> Result<(), String> {\n";
        for (const std::string& line : cases[i].lines) source += "    " + line + "\n";
        // Reached when the generated lines did not return an error themselves.
        source += "    Ok(())\n}\n";
    }
    source += "fn main() {\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh zeroed Model for each case keeps the cases independent of their order.
        source +=
            "    { let mut m = Model { values: vec![0.0; 9], initials: vec![0.0; 9], derivatives: vec![0.0; 9], residuals: vec![0.0; 9] };\n";
        // The result is taken before printing, so the lists show the state the case left behind,
        // also after an error.
        source += "      let r = case_" + std::to_string(i) + "(&mut m);\n";
        // Debug format quotes the error text and escapes line breaks in it, which keeps each case
        // on one output line.
        source +=
            "      println!(\"{:?} {:?} {:?} {:?} {:?}\", r, m.values, m.initials, m.derivatives, m.residuals); }\n";
    }
    source += "}\n";

    // mkdtemp replaces the X's in place, so the string must be writable and is read as the folder
    // name only afterwards.
    std::string folder_template = (fs::temp_directory_path() / "arborix-rust-lines-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder_template.data()), nullptr);
    const fs::path folder(folder_template);
    const fs::path rs = folder / "cases.rs";
    const fs::path binary = folder / "cases";
    // The temporary stream closes at the end of this statement, so the whole source is on disk
    // before rustc starts.
    std::ofstream(rs) << source;

    const std::string compile = "'" + rustc->string() + "' --edition 2021 -O -o '" + binary.string() + "' '" +
                                rs.string() + "' > '" + (folder / "rustc.log").string() + "' 2>&1";
    const int compiled = std::system(compile.c_str());
    ASSERT_EQ(compiled, 0) << read_file(folder / "rustc.log") << "\n" << source;

    // A generated loop that never ends is stopped after 120 seconds; timeout then exits with a
    // non-zero status and the assertion below fails.
    const std::string run =
        "timeout 120 '" + binary.string() + "' > '" + (folder / "out.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << read_file(folder / "out.txt");
    std::stringstream output(read_file(folder / "out.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    // Must hold before the loop below indexes both lists by the same i.
    ASSERT_EQ(lines.size(), cases.size()) << output.str();
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << cases[i].name;
    // Reached even when cases mismatch, since EXPECT_EQ continues. A failed ASSERT above returns
    // earlier and leaves the folder with the source and logs in place.
    fs::remove_all(folder);
}

}  // namespace
}  // namespace arborix::model
