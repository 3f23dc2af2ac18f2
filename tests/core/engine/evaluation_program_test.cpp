// The flat evaluation program against the tree walk it replaces, over every
// model of the test corpus, every example and random models from fixed
// seeds: the same model built twice, one evaluated by walking its trees and
// one by its program, must agree to the bit in every component after every
// evaluation, at chosen states and through whole runs (histories included).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/fixed_step_solvers.hpp"
#include "core/engine/model_runtime.hpp"
#include "core/engine/output_storage.hpp"
#include "core/engine/simulation.hpp"
#include "core/model/block/evaluation_program.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model/component/geometry_component.hpp"
#include "core/model/component/light_component.hpp"
#include "core/utils/random.hpp"
#include "tests/core/model/build/model_build_support.hpp"

namespace arborix::engine {
namespace evaluation_program_test {

using model::Component;
using model::Model;

// --- the models ---------------------------------------------------------------------

struct Source {
    std::string name;
    // The model source handed to the parser, read from a file or written by a generator.
    std::string text;
    // Names of the objects of the scene the model refers to.
    std::vector<std::string> scene_objects;
    // When true, scene_of takes the shared corpus scene and ignores scene_objects.
    bool corpus_scene = false;
};

// Binary mode keeps the bytes as they are on disk. A file that is empty or cannot be opened gives
// an empty string, because inserting no characters merely sets the fail bit of the string stream.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Source> corpus_models() {
    const auto folder = std::filesystem::path(ARBORIX_SOURCE_DIR) / "tests/core/model/build/data/corpus";
    std::vector<Source> sources;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        // A name such as a.broken.txt also ends with .txt, so the second test is what keeps the
        // broken models out.
        if (file.ends_with(".txt") && !file.ends_with(".broken.txt"))
            sources.push_back({file, read_file(entry.path()), {}, true});
    }
    // Directory iteration has no specified order; sorting by name keeps the order of the checks,
    // and so of their reports, stable.
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
    return sources;
}

// Every model text of the examples: plain model files and the model code of
// every workspace, with the names of its scene objects.
std::vector<Source> example_models() {
    const auto folder = std::filesystem::path(ARBORIX_SOURCE_DIR) / "examples";
    std::vector<Source> sources;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto& path = entry.path();
        // The path relative to the examples folder keeps two files of the same name in different
        // folders apart in failure messages.
        const std::string name = std::filesystem::relative(path, folder).string();
        if (path.extension() == ".txt") {
            sources.push_back({name, read_file(path), {}, false});
        } else if (path.extension() == ".arbx") {
            // The last argument turns parse exceptions off: malformed JSON comes back as a
            // discarded value, which the next line skips.
            const auto workspace = nlohmann::json::parse(read_file(path), nullptr, false);
            if (workspace.is_discarded()) continue;
            const auto modelling = workspace.find("modelling");
            // The end() test has to come first, since the iterator may be dereferenced only when
            // the key was found. A workspace without model code adds no source.
            if (modelling == workspace.end() || !modelling->contains("modelCode")) continue;
            Source source{name, (*modelling)["modelCode"].get<std::string>(), {}, false};
            // Just the keys of the nodes are kept. scene_of later gives the objects of these names
            // one common shape, so their real dimensions play no part in the comparison.
            if (const auto scene = modelling->find("modelScene"); scene != modelling->end() && scene->is_object()) {
                if (const auto nodes = scene->find("nodes"); nodes != scene->end() && nodes->is_object())
                    for (const auto& [object, ignored] : nodes->items()) source.scene_objects.push_back(object);
            }
            sources.push_back(std::move(source));
        }
    }
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
    return sources;
}

// A deterministic generator of model texts: every component dimensionless
// but for the angles and temperatures the unit conversions need; algebraic
// variables read only what is computed before them, so every text builds.
// With `ring`, every derivative is one random formula over the state's
// neighbours (x[i-1], x[i], x[i+1], x[i+2] on a ring), the shape machine code
// computes two equations at a time.
class ModelGenerator {
  public:
    // The seed is the starting value of state_, from which all the random choices are drawn. At
    // least one state is needed, because state() draws an index below that count.
    explicit ModelGenerator(std::uint64_t seed, int states = 4, int algebraics = 8, bool ring = false)
        : states_(states), algebraics_(algebraics), ring_(ring), state_(seed) {}

    // Call this once per generator. A second call would go on from the advanced random state, and
    // with derivatives_ready_ already set its early algebraic variables could read derivatives
    // that have not been computed yet.
    std::string text() {
        std::string out = "indepvar(t)\ninputvar(u)\n";
        // These four carry units and are left out of names_, so a random leaf cannot pick them.
        // They appear just inside the conversion and trigonometric templates of expression(),
        // where their units fit.
        out += "param(w, 0.7_rad)\nparam(d, 30_\u00B0)\nparam(tc, 21_\u00B0C)\nparam(tk, 290_K)\n";
        for (int i = 0; i < 3; ++i) out += "param(p" + std::to_string(i) + ", " + number() + ")\n";
        out += "const(c0, " + number() + ")\n";
        for (int i = 0; i < states_; ++i) out += "dervar(x" + std::to_string(i) + ", " + number() + ")\n";
        // Each a_i comes with a counter n_i in case statement() turns it into a while loop. The
        // counters never enter names_, so no random expression reads one.
        for (int i = 0; i < algebraics_; ++i)
            out += "algvar(a" + std::to_string(i) + ")\nalgvar(n" + std::to_string(i) + ")\n";
        // Algebraic variables before the derivatives, which read them; the
        // last ones read the derivatives.
        names_ = {"t", "u", "p0", "p1", "p2", "c0"};
        for (int i = 0; i < states_; ++i) names_.push_back("x" + std::to_string(i));
        // Half of the algebraic variables go before the derivatives: 4 of 8 by default, 12 of 24
        // in the large models.
        const int early = algebraics_ / 2;
        for (int i = 0; i < early; ++i) out += statement(i);
        if (ring_) {
            // The name list is swapped for one of placeholders while the ring formula is drawn,
            // then put back for the later algebraic variables. "@0" is listed twice, which makes a
            // state's own value twice as likely as any one neighbour.
            const std::vector<std::string> names = names_;
            names_ = {"t", "u", "p0", "p1", "c0", "@-1", "@0", "@0", "@1", "@2"};
            // One formula serves all the states. Its history calls, such as previous(), name a
            // fixed state without a placeholder, so those parts read the same state in all the
            // equations.
            const std::string formula = expression(4);
            names_ = names;
            for (int i = 0; i < states_; ++i)
                out += "deriv(x" + std::to_string(i) + ") = " + neighbours(formula, i) + "\n";
        } else {
            for (int i = 0; i < states_; ++i) out += "deriv(x" + std::to_string(i) + ") = " + expression(3) + "\n";
        }
        // Set once the derivative equations are written, so that deriv() can appear from here on,
        // where its value is already computed.
        derivatives_ready_ = true;
        for (int i = early; i < algebraics_; ++i) out += statement(i);
        return out;
    }

  private:
    const int states_;
    const int algebraics_;
    const bool ring_;

    // "@k" in `formula` as the state k places after state i on the ring.
    std::string neighbours(const std::string& formula, int i) const {
        std::string out;
        for (std::size_t at = 0; at < formula.size(); ++at) {
            if (formula[at] != '@') {
                out += formula[at];
                continue;
            }
            // The scan takes an optional minus sign and then digits, so end stops one past the
            // offset. In "@-1 + p0" the offset read is -1.
            std::size_t end = at + 1;
            if (formula[end] == '-') ++end;
            while (end < formula.size() && std::isdigit(static_cast<unsigned char>(formula[end]))) ++end;
            const int offset = std::stoi(formula.substr(at + 1, end - at - 1));
            // The remainder of a negative number is negative in C++, hence the added states_ and
            // the second remainder. With 4 states, i = 0 and offset -1 give -1, then 3, so x3; i =
            // 3 and offset 2 give 5, then 1, so x1.
            out += "x" + std::to_string(((i + offset) % states_ + states_) % states_);
            // The loop's own increment then moves to the first character after the offset.
            at = end - 1;
        }
        return out;
    }

    std::uint64_t next() {
        // SplitMix64.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The remainder is taken on unsigned values, so the result lies in 0 to n - 1. n must be
    // positive.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

    // Zero is among the literals on purpose of range: formulas can divide by zero or take ln(0),
    // so infinities and NaNs reach the comparison too. The bound passed to below() must match the
    // length of the list.
    std::string number() {
        static const char* const numbers[] = {"0", "1", "2", "0.5", "3", "0.1", "1e-3", "7.25", "0.3", "100"};
        return numbers[below(10)];
    }

    std::string state() { return "x" + std::to_string(below(states_)); }

    // One statement defining a_i: an equation, an if statement or a while loop.
    std::string statement(int i) {
        const std::string target = "a" + std::to_string(i);
        std::string out;
        // Case 0 is an if statement, case 1 a while loop, and the other four of the six draws give
        // a plain equation.
        switch (below(6)) {
            case 0:
                // Both branches assign the target, so it has a value whichever way the condition
                // goes.
                out = "if (" + condition(2) + ") {\n  " + target + " = " + expression(3) + "\n} else {\n  " + target +
                      " = " + expression(3) + "\n}\n";
                break;
            case 1: {
                const std::string counter = "n" + std::to_string(i);
                // The target gets a value before the loop because the body reads it. The counter
                // starts at 0 and grows by 1 towards a literal bound of 1 to 4, so the loop ends
                // after that many passes.
                out = counter + " = 0\n" + target + " = " + expression(2) + "\nwhile (" + counter + " < " +
                      std::to_string(1 + below(4)) + ") {\n  " + counter + " = " + counter + " + 1\n  " + target +
                      " = " + target + " * 0.5 + " + expression(2) + "\n}\n";
                break;
            }
            default:
                out = target + " = " + expression(4) + "\n";
                break;
        }
        // Added after the statement is composed, so its random expressions cannot read the
        // variable being defined, while later statements can.
        names_.push_back(target);
        return out;
    }

    std::string condition(int depth) {
        static const char* const comparisons[] = {" > ", " < ", " >= ", " <= ", " == ", " != "};
        // One draw in three joins two conditions of lower depth. At depth 0 a comparison is the
        // sole choice, which ends the recursion.
        if (depth > 0 && below(3) == 0)
            return "(" + condition(depth - 1) + (below(2) == 0 ? " && " : " || ") + condition(depth - 1) + ")";
        return "(" + expression(depth) + comparisons[below(6)] + expression(depth) + ")";
    }

    std::string expression(int depth) {
        // Leaves end the recursion: they are forced at depth 0 and taken in one draw of four above
        // it. A leaf is a literal one time in three, otherwise an entry of names_, which must not
        // be empty.
        if (depth <= 0 || below(4) == 0) {
            if (below(3) == 0) return number();
            return names_[below(static_cast<int>(names_.size()))];
        }
        switch (below(12)) {
            case 0:
            case 1:
            case 2: {
                static const char* const operators[] = {" + ", " - ", " * ", " / ", " ^ ", " % "};
                // Draws 0 to 7 map to + - * / by op % 4, two draws for each; 5, for instance,
                // gives a minus. Draw 8 is a power and 9 a remainder, with a literal on the right.
                const int op = below(10);
                // Powers and remainders are rarer, and their exponents small.
                if (op >= 8) return "(" + expression(depth - 1) + (op == 8 ? " ^ " : " % ") + number() + ")";
                return "(" + expression(depth - 1) + operators[op % 4] + expression(depth - 1) + ")";
            }
            case 3: {
                // A sum long enough to be a chain.
                std::string out = "(" + expression(depth - 1);
                // The count is drawn once, in the loop's initialiser: 2 to 6 further terms, so the
                // sum has 3 to 7.
                for (int k = 0, n = 2 + below(5); k < n; ++k)
                    out += (below(2) == 0 ? " + " : " - ") + expression(depth - 1);
                return out + ")";
            }
            case 4: {
                static const char* const plain[] = {"exp(", "ln(", "sqrt(", "abs(", "neg(", "pow10(", "log10(",
                                                    "nounit(asin(", "nounit(acos(", "nounit(atan(", "sinh(",
                                                    "cosh(", "tanh(", "expint(", "nounit("};
                const std::string call = plain[below(15)];
                // The prefix "nounit(a" picks out asin, acos and atan, which open two parentheses
                // and need two closed. The bare "nounit(" opens one and does not match.
                return call + expression(depth - 1) + (call.starts_with("nounit(a") ? "))" : ")");
            }
            case 5: {
                // Angles in, and what is not plain out through nounit().
                static const char* const angles[] = {"sin(w * ", "cos(w * ", "tan(w * ", "nounit(rad2deg(w * ",
                                                     "nounit(deg2rad(d * "};
                const std::string call = angles[below(5)];
                return call + expression(depth - 1) + (call.starts_with("nounit") ? "))" : ")");
            }
            case 6:
                return below(2) == 0 ? "nounit(degc2k(tc))" : "nounit(k2degc(tk))";
            case 7: {
                switch (below(4)) {
                    case 0:
                        return "uniform(" + expression(depth - 1) + ", " + expression(depth - 1) + ")";
                    case 1:
                        // abs() keeps the second argument from being negative, whatever the inner
                        // expression gives; the poisson case below does the same for its argument.
                        return "normal(" + expression(depth - 1) + ", abs(" + expression(depth - 1) + "))";
                    case 2:
                        // The literals of number() lie between 0 and 100, so the middle argument
                        // never leaves the range set by the outer two.
                        return "triangular(0, " + number() + ", 100)";
                    default:
                        return "poisson(abs(" + expression(depth - 1) + "))";
                }
            }
            case 8: {
                // Until the derivatives are written the draw stops at 4, which keeps the default
                // case, deriv(), out of reach.
                switch (below(derivatives_ready_ ? 6 : 5)) {
                    case 0:
                        return "initial(" + state() + ")";
                    case 1:
                        return "previous(" + state() + ")";
                    case 2:
                        // The literal may be 0, which asks for the present time, or 100, which
                        // asks for a time long before the start of the run at 0.
                        return "valueat(" + state() + ", t - " + number() + ")";
                    case 3:
                        return "average(" + state() + ", t - 2, t)";
                    case 4:
                        return "integral(" + state() + ", 0, t)";
                    default:
                        return "deriv(" + state() + ")";
                }
            }
            case 9:
                return "if(" + condition(depth - 1) + "; " + expression(depth - 1) + "; " + expression(depth - 1) +
                       ")";
            case 10:
                return "pi()";
            default:
                // A unary minus binds the next name, number or call.
                return below(2) == 0 ? "-" + expression(0) : "-nounit(" + expression(depth - 1) + ")";
        }
    }

    std::uint64_t state_;
    // What a leaf of expression() may name at this point of the text. It grows as algebraic
    // variables are defined, so order in the text follows order of computation.
    std::vector<std::string> names_;
    bool derivatives_ready_ = false;
};

// --- building, setting and comparing --------------------------------------------------

model_scene::ModelScene scene_of(const Source& source) {
    if (source.corpus_scene) return model::testing::corpus_scene();
    model_scene::ModelScene scene;
    // The model text refers to objects by name, so one small cuboid stands for all of them.
    for (const std::string& object : source.scene_objects)
        scene.nodes.emplace(object, model::testing::cuboid_object(0.3f, 0.1f, 0.002f));
    return scene;
}

// Called twice per source to get two separate models. What it fills in depends just on the source
// and the component order, so both start with the same inputs.
Model build(const Source& source) {
    Model model(source.name);
    model.scene = scene_of(source);
    model.sync_light_components();
    const auto errors = model::parse_source(model, source.text);
    // The message is streamed only when the expectation fails, so errors.front() is not reached
    // with an empty list.
    EXPECT_TRUE(errors.empty()) << source.name << ": line " << errors.front().line << ": "
                                << errors.front().message << "\n" << source.text;
    model.hydrated_scene = model_scene::clone_model_scene(*model.scene);
    // Inputs follow a series; light components read something of their own.
    std::size_t k = 0;
    // k counts all components, from 1, and shifts the data so that two inputs do not share a
    // series.
    for (const auto& component : model.components()) {
        ++k;
        if (auto* input = model::component_cast<model::InputVariable>(component.get())) {
            // 41 points, 0.5 apart, cover times 0 to 20. For k = 2 the first value is 15 + 0 + 0.2
            // = 15.2. Of the times set in check_model, -1 lies before the series.
            for (int i = 0; i <= 40; ++i) {
                input->independent_values.push_back(i * 0.5);
                input->dependent_values.push_back(15.0 + 10.0 * std::sin(0.3 * i) + 0.1 * static_cast<double>(k));
            }
        } else if (auto* light = dynamic_cast<model::LightComponentBase*>(component.get())) {
            // The third component, if it is a light component, gets 100 + 21 = 121.
            light->committed_value = 100.0 + 7.0 * static_cast<double>(k);
        }
    }
    return model;
}

// Comparing with == would accept 0.0 against -0.0 and reject NaN against NaN. Comparing bits tells
// the two zeros apart, and any two NaNs count as equal whatever their payload.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Every component's value, derivative, residual and pending geometry, and
// every history, agree to the bit.
void expect_same_state(const Model& walked, const Model& run, const std::string& where) {
    // The loop indexes both models by the same i, so a difference in count has to stop the check
    // here.
    ASSERT_EQ(walked.component_count(), run.component_count()) << where;
    for (std::size_t i = 0; i < walked.component_count(); ++i) {
        const Component& a = *walked.component_at(i);
        const Component& b = *run.component_at(i);
        const std::string what = where + ", " + a.name();
        EXPECT_PRED2(same_bits, a.value(), b.value()) << what;
        // The cast of b is dereferenced unchecked: it relies on both models holding the same kind
        // of component at the same index, as two builds of one text do.
        if (const auto* derived = model::component_cast<model::DerivedVariable>(&a)) {
            EXPECT_PRED2(same_bits, derived->derivative, model::component_cast<model::DerivedVariable>(&b)->derivative)
                << what << " (derivative)";
        }
        if (const auto* implicit = model::component_cast<model::ImplicitVariable>(&a)) {
            EXPECT_PRED2(same_bits, implicit->residual, model::component_cast<model::ImplicitVariable>(&b)->residual)
                << what << " (residual)";
        }
        if (const auto* geometry = model::component_cast<model::GeometryComponent>(&a)) {
            const auto& other = *model::component_cast<model::GeometryComponent>(&b);
            // Whether a value is pending must agree first; the values are compared when both have
            // one.
            EXPECT_EQ(geometry->pending_value.has_value(), other.pending_value.has_value()) << what;
            if (geometry->pending_value && other.pending_value) {
                EXPECT_PRED2(same_bits, *geometry->pending_value, *other.pending_value) << what << " (pending)";
            }
        }
        ASSERT_EQ(a.values().size(), b.values().size()) << what << " (history)";
        for (std::size_t k = 0; k < a.values().size(); ++k)
            EXPECT_PRED2(same_bits, a.values()[k], b.values()[k]) << what << " (history " << k << ")";
    }
}

// The same evaluation of both models, each after the same seed.
void compute_both(Model& walked, RunContext& walking, Model& run, RunContext& running, std::uint64_t seed,
                  const std::string& where) {
    // Formulas may draw random numbers from the thread's generator. Without the second seeding,
    // the other model would continue the stream and draw different numbers.
    utils::seed_thread_rng(seed);
    const auto a = compute(walked, walking);
    utils::seed_thread_rng(seed);
    const auto b = compute(run, running);
    ASSERT_EQ(a.has_value(), b.has_value()) << where;
    if (!a) {
        EXPECT_EQ(a.error(), b.error()) << where;
    }
    // Also runs when both evaluations failed alike, so what a failed evaluation left in the
    // components must agree as well.
    expect_same_state(walked, run, where);
}

// Evaluations at states and times of our choosing, after the initialisation,
// then a short run that records every component and derivative.
void check_model(const Source& source, bool machine_code = false) {
    SCOPED_TRACE(source.name);
    Model walked = build(source);
    Model run = build(source);
    // The tree walk is the reference; the other model runs the program.
    RunContext walking;
    // This flag is the one difference between the two contexts.
    walking.walk_trees = true;
    RunContext running;

    utils::seed_thread_rng(11);
    const auto a = initialize(walked, walking, nullptr, 0.0);
    utils::seed_thread_rng(11);
    const auto b = initialize(run, running, nullptr, 0.0);
    ASSERT_EQ(a.has_value(), b.has_value());
    expect_same_state(walked, run, "initialised");

    const double times[] = {0.0, 0.75, 3.0, 12.5, -1.0};
    // Paired with times by index, so both lists need the same length. The scale 0 puts all states
    // at zero, and the others try negative, large and tiny values.
    const double scales[] = {1.0, 0.0, -2.5, 1e3, 1e-9};
    for (std::size_t k = 0; k < std::size(times); ++k) {
        for (Model* model : {&walked, &run}) {
            for (const auto& component : model->components()) {
                if (component->kind() == model::ComponentKind::IndependentVariable) component->set_value(times[k]);
                // The value depends on the length of the name: x1 at scale -2.5 gets -2.5 * (1 + 2
                // * 0.37) = -4.35, while x10 uses a length of 3.
                if (component->kind() == model::ComponentKind::DerivedVariable)
                    component->set_value(scales[k] * (1.0 + component->name().size() * 0.37));
            }
        }
        compute_both(walked, walking, run, running, 100 + k, "evaluation " + std::to_string(k));
        // Repeating the evaluation with the state and seed unchanged shows whether something kept
        // from the first pass makes the two models differ.
        compute_both(walked, walking, run, running, 100 + k, "again " + std::to_string(k));
    }

    // Index 0 holds the tree walk and index 1 the program. The loop moves both models and contexts
    // in here, so walked, run and their contexts must not be used after it.
    std::vector<Simulation> simulations;
    for (auto [model, context] : {std::pair{&walked, &walking}, std::pair{&run, &running}}) {
        for (const auto& component : model->components()) {
            // Storage is added before the move, while the model and its context are still at hand
            // together.
            add_storage_component(*model, *context, component->name());
            if (component->kind() == model::ComponentKind::DerivedVariable)
                add_storage_component(*model, *context, "deriv(" + component->name() + ")");
        }
        Simulation simulation(std::move(*model));
        simulation.context = std::move(*context);
        // A fixed step of 0.25 gives 20 steps over the run from 0 to 5.
        simulation.solver = std::make_unique<RK4FixedSolver>(0.25);
        simulations.push_back(std::move(simulation));
    }
    utils::seed_thread_rng(5);
    const auto first = simulations[0].run(0.0, 5.0);
    utils::seed_thread_rng(5);
    const auto second = simulations[1].run(0.0, 5.0);
    ASSERT_EQ(first.has_value(), second.has_value());
    if (!first) {
        EXPECT_EQ(first.error().description, second.error().description);
    }
    expect_same_state(simulations[0].model, simulations[1].model, "after the run");
#if defined(__x86_64__)
    if (machine_code) {
        // Agreement alone would also hold if no machine code had been made, so a large model must
        // show at least one native segment. The pointer is asserted first because the next line
        // dereferences it.
        ASSERT_NE(simulations[1].model.compute_program, nullptr);
        EXPECT_GT(simulations[1].model.compute_program->native_segment_count(), 0u)
            << "the model was not made into machine code";
    }
#endif
    // With equal counts, looking up each name of the first map in the second also rules out extra
    // names there. A missing name makes at() throw, which fails the test.
    EXPECT_EQ(simulations[0].context.derivative_histories.size(),
              simulations[1].context.derivative_histories.size());
    for (const auto& [name, values] : simulations[0].context.derivative_histories) {
        const auto& other = simulations[1].context.derivative_histories.at(name);
        ASSERT_EQ(values.size(), other.size()) << name;
        for (std::size_t k = 0; k < values.size(); ++k) EXPECT_PRED2(same_bits, values[k], other[k]) << name;
    }
}

TEST(EvaluationProgram, AgreesWithTheTreeWalkOnEveryCorpusModel) {
    const auto sources = corpus_models();
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(sources.empty());
    for (const Source& source : sources) check_model(source);
}

TEST(EvaluationProgram, AgreesWithTheTreeWalkOnEveryExample) {
    const auto sources = example_models();
    ASSERT_FALSE(sources.empty());
    for (const Source& source : sources) check_model(source);
}

TEST(EvaluationProgram, AgreesWithTheTreeWalkOnRandomModels) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        // Multiplying by a constant spreads the seeds, from 7919 for the first model to 316760 for
        // the fortieth.
        ModelGenerator generator(seed * 7919);
        check_model({"random model " + std::to_string(seed), generator.text(), {}, false});
    }
}

// A value computed once for the equations that share it must be computed
// again where what it reads changes: after a store to an operand, and on
// every pass of a loop whose body writes one.
TEST(EvaluationProgram, SharedValuesFollowTheValuesTheyRead) {
    std::string text = "indepvar(t)\nparam(a, 1.5)\nparam(b, 0.25)\nalgvar(n)\nalgvar(z)\nalgvar(y)\n";
    for (int i = 0; i < 30; ++i) text += "dervar(x" + std::to_string(i) + ", " + std::to_string(i % 7) + ")\n";
    // a * (1 - n / b) after the first term of a sum: n / b is a value of its own.
    const std::string term = " + a * (1 - n / b)";
    // On the first pass n / b is 1 / 0.25 = 4 and a term is 1.5 * (1 - 4) = -4.5, so four terms
    // bring z to -18. Then n becomes 2, n / b is 8, a term is -10.5 and z ends at -60. A stale n /
    // b would give -36.
    text += "n = 1\ny = b" + term + term + term + term + "\nz = 0\nwhile (n < 5) {\n  z = z" + term + term +
            term + term + "\n  n = n + 1\n  z = z" + term + term + term + term + "\n}\n";
    // The derivatives come after the loop, where n is 5 and n / b is 20. All thirty share that
    // value, which differs from the 4 that y was computed with.
    for (int i = 0; i < 30; ++i)
        text += "deriv(x" + std::to_string(i) + ") = x" + std::to_string(i) + " - y" + term + " + z * (a - n / b)\n";
    check_model({"shared values", text, {}, false});
}

// Models large enough for machine code: if statements, while loops, random
// draws and history reads among the equations, and rings of one formula.
TEST(EvaluationProgram, AgreesWithTheTreeWalkOnLargeRandomModels) {
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
        // Even seeds give rings, so the sixteen models split into eight of each shape.
        const bool ring = seed % 2 == 0;
        ModelGenerator generator(seed * 104729, 24, 24, ring);
        // The final argument makes check_model also require native segments, where the platform is
        // x86-64.
        check_model({"large random model " + std::to_string(seed) + (ring ? " (ring)" : ""), generator.text(), {},
                     false},
                    true);
    }
}

}  // namespace
}  // namespace arborix::engine
