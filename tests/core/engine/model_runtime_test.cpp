/*
 * Exercises the life of a model run: initialisation, evaluation, geometry commits and read-back,
 * against models built from short source texts. Geometry lives in two scenes: hydrated_scene is
 * the attached state from which an initialisation starts, and scene is the working copy that
 * equation writes change. Such writes wait as pending_value in the component until commit_geometry
 * moves them into the working scene and reads the stored values back. Initialisation therefore
 * runs in a fixed order: the geometry phase and its commit, then the start event, then the
 * remaining initial blocks. Several tests plant marker values to tell a value that was left alone
 * from one that was written again.
 */
#include "core/engine/model_runtime.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model_light.hpp"
#include "core/engine/output_storage.hpp"
#include "core/model_scene/geometry.hpp"
#include "engine_test_support.hpp"

namespace arborix::engine {
namespace model_runtime_test {

using model::GeometryComponent;
using model::Model;
using model_scene::GeometryProperty;
using testing::build_model;
using testing::ListEventSource;
using testing::plant_scene;
using testing::value_of;

// Reports failures with EXPECT because ASSERT needs a function returning void. A failed property
// lookup yields NaN, which equals nothing, so the caller's comparison fails as well.
double scene_value(const std::optional<model_scene::ModelScene>& scene, const char* path,
                   GeometryProperty property) {
    EXPECT_TRUE(scene.has_value());
    const auto value = model_scene::get_geometry_property(*scene, path, property);
    EXPECT_TRUE(value.has_value()) << (value ? "" : value.error());
    return value ? *value : std::nan("");
}

// Scene dimensions are held in single precision, so a double read back from the scene has been
// rounded. For example 0.4 returns as about 0.400000006, while 0.75 and 2.5 are exact and come
// back unchanged.
double as_stored(double value) { return static_cast<double>(static_cast<float>(value)); }

// An initial block that records its runs and may fail.
class ProbeBlock final : public model::Block {
  public:
    static constexpr model::BlockKind static_kind = model::BlockKind::Equation;
    // Without a message, initialize succeeds; with one, each call fails with that text.
    explicit ProbeBlock(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}

    model::BlockKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override { return "ProbeBlock"; }
    model::BlockType block_type() const noexcept override { return model::BlockType::Initial; }
    void set_block_type(model::BlockType) override {}
    bool check_units() override { return true; }
    void resolve_component_indices(const model::ComponentIndexMap&) override {}
    std::expected<void, std::string> initialize(model::ComponentList) override {
        // Counted before the failure is returned, so a failing call is included.
        ++runs;
        if (failure_) return std::unexpected(*failure_);
        return {};
    }
    std::expected<void, std::string> compute(model::ComponentList) override { return {}; }
    std::vector<std::string> to_model_text() const override { return {}; }
    std::vector<std::string> to_swift_code(const model::ComponentRegistry&, std::string_view) const override {
        return {};
    }
    std::vector<std::string> to_rust_code(const model::ComponentRegistry&, std::string_view) const override {
        return {};
    }
    std::vector<std::string> history_references() const override { return references; }

    int runs = 0;
    std::vector<std::string> references;

  private:
    std::optional<std::string> failure_;
};

// --- initialisation -----------------------------------------------------------------

TEST(ModelRuntime, AModelWithoutGeometryInitialisesWithoutAScene) {
    Model model = build_model(
        "indepvar(t, d)\n"
        "dervar(y, 2)\n"
        "param(k, 1)\n"
        "initial(k) = 3\n"
        "deriv(y) = -k * y * 1_d^-1\n");
    engine::RunContext run;
    ASSERT_FALSE(model.scene || model.hydrated_scene);
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    EXPECT_FALSE(model.scene.has_value());
    // The initial equation overrides the declared default of 1, while y has no initial equation
    // and keeps its declared 2.
    EXPECT_EQ(value_of(model, "k"), 3.0);
    EXPECT_EQ(value_of(model, "y"), 2.0);
}

TEST(ModelRuntime, GeometryNeedsTheHydratedScene) {
    Model model = build_model("indepvar(t, d)\nalgvar(h, m)\nh = stem.geom.length\n", plant_scene());
    engine::RunContext run;
    // The working scene is still there; removing the attached one alone is enough to make
    // initialisation refuse.
    model.hydrated_scene.reset();
    EXPECT_EQ(initialize(model, run, nullptr, 0.0),
              std::unexpected(
                  std::string("Geometry initialization requires an attached, hydrated 3D model scene")));
}

// Chains values through both phases: base 0.2 gives scale 0.4, which gives a stem length of 0.4 m,
// and area_share then needs the area of that new length. Although scale is no geometry itself, it
// has to be settled in the geometry phase, or the length would be computed from its default of 1.
constexpr const char* two_phase_text =
    "indepvar(t, d)\n"
    "param(base, 0.2)\n"
    "param(scale, 1)\n"
    "param(area_share, 0)\n"
    "initial(scale) = base * 2\n"                      // read by the length writer: geometry phase
    "initial(stem.geom.length) = scale * 1_m\n"        // geometry phase
    "initial(area_share) = stem.geom.area * 1_m^-2\n"  // after the commit
    "algvar(lit, µmol.s^-1)\n"
    "lit = stem.light.absorbed_par\n";

TEST(ModelRuntime, GeometryIsInitialisedAndCommittedBeforeAnythingReadsIt) {
    Model model = build_model(two_phase_text, plant_scene());
    engine::RunContext run;
    // Taken before initialisation, from the stem as attached, to show later that the area really
    // changed.
    const double original_area = scene_value(model.scene, "stem", GeometryProperty::Area);

    // The start event sees the committed geometry and nothing of the second pass.
    ListEventSource source({0.0});
    // Both start values differ from what is expected, so the checks below also fail if the
    // callback is never called.
    double length_at_start = 0.0, area_share_at_start = -1.0;
    source.on_apply = [&](Model& m, engine::RunContext& r) -> std::expected<void, std::string> {
        length_at_start = m.get_component("stem.geom.length")->value();
        area_share_at_start = value_of(m, "area_share");
        LightResult light;
        // The absorbed value, 7.5, is the third field; it must survive the second pass of initial
        // blocks that follows the event.
        light.objects.push_back({"stem", 1.0, 7.5, 0.5, 1.0, 0.0});
        return apply_light_result(m, r, light);
    };
    ASSERT_TRUE(initialize(model, run, &source, 0.0).has_value());
    EXPECT_EQ(source.resets, 1);
    EXPECT_EQ(length_at_start, as_stored(0.4));
    // Still the declared default: the equation for area_share has not run when the event is
    // applied.
    EXPECT_EQ(area_share_at_start, 0.0);

    // The area read after the commit is the area of the new length.
    model_scene::ModelScene grown = plant_scene();
    // The expected area comes from a separate scene given the new length directly, so it does not
    // depend on the initialisation under test.
    grown.nodes.at("stem").dimensions.cylinder->length = 0.4f;
    const double grown_area = *model_scene::get_geometry_property(grown, "stem", GeometryProperty::Area);
    // Guards the two checks below: if both lengths had the same area, reading the old one would go
    // unnoticed.
    EXPECT_NE(grown_area, original_area);
    EXPECT_EQ(value_of(model, "area_share"), grown_area);
    EXPECT_EQ(value_of(model, "stem.geom.area"), grown_area);
    // The light of the start state is in place.
    EXPECT_EQ(value_of(model, "stem.light.absorbed_par"), 7.5);
    ASSERT_TRUE(compute(model, run).has_value());
    EXPECT_EQ(value_of(model, "lit"), 7.5);

    // The working scene holds the run's geometry; the scene as attached does not.
    EXPECT_EQ(scene_value(model.scene, "stem", GeometryProperty::Length), as_stored(0.4));
    EXPECT_EQ(scene_value(model.hydrated_scene, "stem", GeometryProperty::Length), as_stored(0.75));
    EXPECT_TRUE(model.scene->cuboid_topology_baseline.has_value());
    EXPECT_FALSE(run.initializing_geometry);
}

TEST(ModelRuntime, InitialBlocksRunOncePerPhase) {
    // In the first round block 0 belongs to the geometry phase and block 1 to the later pass. In
    // the second round no block is listed for the geometry phase, so both fall to the later pass.
    for (const bool geometry_phase_empty : {false, true}) {
        Model model = build_model("indepvar(t, d)\nalgvar(h, m)\nh = stem.geom.length\n", plant_scene());
        engine::RunContext run;
        auto geometry = std::make_unique<ProbeBlock>();
        auto later = std::make_unique<ProbeBlock>();
        // Plain pointers are taken before the blocks move into the model, which owns them from
        // then on; they stay valid as long as the model keeps the blocks.
        ProbeBlock* first = geometry.get();
        ProbeBlock* second = later.get();
        model.initial_blocks.push_back(std::move(geometry));
        model.initial_blocks.push_back(std::move(later));
        // The entries are positions in initial_blocks, so 0 names the first probe pushed above.
        if (!geometry_phase_empty) model.geometry_initialization_blocks = {0};
        // Cleared so that a baseline found afterwards must have been recorded by initialize.
        model.scene->cuboid_topology_baseline.reset();
        ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
        // With an empty phase every block runs after the start event.
        EXPECT_EQ(first->runs, 1);
        EXPECT_EQ(second->runs, 1);
        // The phase still commits and records the baseline.
        EXPECT_TRUE(model.scene->cuboid_topology_baseline.has_value());
    }
}

// Every branch of every block takes its positions from the model's one name
// map: a block mapping all the components for itself made a model of
// thousands of branches cost time and memory in blocks times components.
TEST(ModelRuntime, BranchesSettleFromTheModelsOwnMap) {
    // With p at 1 the first branch holds, so x0 to x49 receive 10 to 59. The other branch would
    // give 2, a value that no variable expects, so taking it is noticed.
    std::string text = "indepvar(t)\nparam(p, 1)\n";
    for (int i = 0; i < 50; ++i)
        text += fmt::format(
            "dervar(x{0}, 0)\nif (p > 0) {{\n  initial(x{0}) = {1}\n}} else {{\n  initial(x{0}) = 2\n}}\n"
            "deriv(x{0}) = -x{0}\n",
            i, i + 10);
    Model model = build_model(text);
    engine::RunContext run;
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(value_of(model, fmt::format("x{}", i)), i + 10);
    ASSERT_FALSE(model.initial_blocks.empty());
    // The text searched for ends in an opening brace and a quote, so it matches a map that holds
    // at least one name and not an empty one.
    for (const auto& block : model.initial_blocks)
        EXPECT_EQ(block->debug_string().find("component_index_map: {\""), std::string::npos)
            << block->debug_string();
}

TEST(ModelRuntime, InitialGeometryWritesStayOutOfTheSceneAsAttached) {
    // A run whose initial equation does not write the length again starts
    // from the attached length, whatever the previous run wrote.
    Model model = build_model(
        "indepvar(t, d)\n"
        "param(grow, 1)\n"
        "if (grow > 0) {\n"
        "  initial(stem.geom.length) = 2_m\n"
        "}\n",
        plant_scene());
    engine::RunContext run;
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    EXPECT_EQ(value_of(model, "stem.geom.length"), 2.0);
    // Turns the condition false for the second run, so nothing writes the length. Had the run
    // started from the previous working scene, it would still read 2.
    model.get_component("grow")->set_value(0.0);
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    EXPECT_EQ(value_of(model, "stem.geom.length"), as_stored(0.75));
}

TEST(ModelRuntime, AFailingInitialisationRestoresTheWorkingScene) {
    Model model = build_model(two_phase_text, plant_scene());
    engine::RunContext run;
    // The probe is not listed as a geometry block, so it fails in the later pass, when the length
    // of 0.4 is already committed to the working scene. That commit is what has to be undone.
    model.initial_blocks.push_back(std::make_unique<ProbeBlock>("no way"));
    EXPECT_EQ(initialize(model, run, nullptr, 0.0), std::unexpected(std::string("Initialize error: no way")));
    EXPECT_EQ(*model.scene, *model.hydrated_scene);
    // The component has to follow the restored scene; otherwise it would still show 0.4 while the
    // scene holds 0.75.
    EXPECT_EQ(value_of(model, "stem.geom.length"), as_stored(0.75));
    EXPECT_FALSE(run.initializing_geometry);
    // A pending write left behind could be taken into the scene by a later commit.
    for (const auto& component : model.components())
        if (const auto* g = model::component_cast<GeometryComponent>(component.get()))
            EXPECT_FALSE(g->pending_value);

    // The next initialisation starts from the attached scene again.
    model.initial_blocks.pop_back();
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    EXPECT_EQ(value_of(model, "stem.geom.length"), as_stored(0.4));
}

TEST(ModelRuntime, AStartEventAwayFromTheStartFailsInitialisation) {
    Model model = build_model(two_phase_text, plant_scene());
    engine::RunContext run;
    // The first event must fall on the start time given to initialize, here 0; an event at 1 would
    // leave the start state without light.
    ListEventSource late({1.0});
    EXPECT_EQ(
        initialize(model, run, &late, 0.0),
        std::unexpected(std::string(
            R"(SimulationError { error: LSODAError, description: "first light event is at 1, expected simulation start 0" })")));
    // The event comes after the geometry commit, so this failure too has to roll the working scene
    // back.
    EXPECT_EQ(*model.scene, *model.hydrated_scene);
    ListEventSource none({});
    EXPECT_EQ(
        initialize(model, run, &none, 0.0),
        std::unexpected(std::string(
            R"(SimulationError { error: LSODAError, description: "light schedule does not contain a simulation-start event" })")));
}

TEST(ModelRuntime, OutsideWritesReachBothScenesAtTheNextInitialisation) {
    Model model = build_model("indepvar(t, d)\nalgvar(w, m)\nw = box.geom.width\n", plant_scene());
    engine::RunContext run;
    // A value set from outside a run is flagged external_pending. The flag separates it from an
    // equation's write, which must never reach the attached scene.
    model.get_component("box.geom.width")->set_value(2.5);
    ASSERT_TRUE(model.find<GeometryComponent>("box.geom.width")->external_pending);
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    EXPECT_EQ(scene_value(model.hydrated_scene, "box", GeometryProperty::Width), 2.5);
    EXPECT_EQ(scene_value(model.scene, "box", GeometryProperty::Width), 2.5);
    EXPECT_EQ(value_of(model, "box.geom.width"), 2.5);
}

// --- evaluation ---------------------------------------------------------------------------

TEST(ModelRuntime, EquationWritesArePendingUntilACommitAndOnlyForTheWorkingScene) {
    Model model = build_model(
        "indepvar(t, d)\n"
        "box.geom.height = 4_m\n",
        plant_scene());
    engine::RunContext run;
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    auto* height = model.find<GeometryComponent>("box.geom.height");
    ASSERT_TRUE(compute(model, run).has_value());
    // Evaluating only records the write: reads still give the committed 3, so the result does not
    // depend on the order in which equations run.
    EXPECT_EQ(height->pending_value, std::optional<double>(4.0));
    EXPECT_FALSE(height->external_pending);
    EXPECT_EQ(height->value(), 3.0);

    // The next evaluation starts by discarding it.
    height->pending_value = 9.0;
    // With no block left to write the height, an empty pending value afterwards can only come from
    // compute discarding it.
    model.compute_blocks.clear();
    ASSERT_TRUE(compute(model, run).has_value());
    EXPECT_FALSE(height->pending_value);

    height->pending_value = 4.0;
    ASSERT_TRUE(commit_geometry(model).has_value());
    EXPECT_EQ(height->value(), 4.0);
    EXPECT_EQ(scene_value(model.scene, "box", GeometryProperty::Height), 4.0);
    // An equation's result stays in the working scene, so the next initialisation starts from the
    // attached height of 3 again.
    EXPECT_EQ(scene_value(model.hydrated_scene, "box", GeometryProperty::Height), 3.0);
}

TEST(ModelRuntime, ACommitDropsWritesOfTheStoredValue) {
    Model model = build_model("indepvar(t, d)\nalgvar(l, m)\nl = stem.geom.length\n", plant_scene());
    engine::RunContext run;
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    auto* length = model.find<GeometryComponent>("stem.geom.length");
    // 0.75 and a value that rounds to the same single-precision number: no
    // write, so no read-back (the committed value keeps its marker).
    for (const double same : {0.75, 0.75 + 1e-12}) {
        // A marker that no read-back could produce: if the commit treated the value as a change,
        // it would read the scene again and replace -1 with 0.75.
        length->committed_value = -1.0;
        length->pending_value = same;
        ASSERT_TRUE(commit_geometry(model).has_value());
        EXPECT_EQ(length->committed_value, -1.0) << same;
        EXPECT_FALSE(length->pending_value);
    }
    // Differs from 0.75 in single precision as well, so it is written and read back, and the
    // component ends up with the rounded value, not the one that was set.
    length->pending_value = 0.8;
    ASSERT_TRUE(commit_geometry(model).has_value());
    EXPECT_EQ(length->committed_value, as_stored(0.8));

    // With a write pending and no scene to take it, the commit must report an error and not drop
    // the write silently.
    model.scene.reset();
    length->pending_value = 0.9;
    EXPECT_EQ(commit_geometry(model),
              std::unexpected(std::string("Cannot commit geometry writes without a 3D model scene")));
}

TEST(ModelRuntime, InputVariablesFollowTheTimeAxis) {
    Model model = build_model("indepvar(t, d)\ninputvar(temp, K)\nalgvar(x, K)\nx = temp\n");
    engine::RunContext run;
    auto* temp = model.get_input_variable_mut("temp");
    temp->independent_values = {0, 10};
    temp->dependent_values = {280, 300};
    // Between the two points the value is interpolated linearly: 280 + 20 * 2.5 / 10 = 285, and at
    // t = 5 it is 290.
    model.get_component("t")->set_value(2.5);
    ASSERT_TRUE(compute(model, run).has_value());
    EXPECT_EQ(value_of(model, "x"), 285.0);
    // Resolved once while t is 2.5 and used after t has moved to 5. The second result shows that
    // the lookup is reused but the time is read afresh.
    const RunComponents components = resolve_run_components(model);
    model.get_component("t")->set_value(5.0);
    ASSERT_TRUE(compute(model, run, components).has_value());
    EXPECT_EQ(value_of(model, "x"), 290.0);

    // Without an independent variable the series is read at 0.
    Model timeless = build_model("inputvar(temp, K)\nalgvar(x, K)\nx = temp\n");
    engine::RunContext timeless_run;
    auto* series = timeless.get_input_variable_mut("temp");
    // The series runs from 0 to 20 between -10 and 10, so reading at 0 gives 10. Reading at the
    // start time 3 passed to initialize would give 13.
    series->independent_values = {-10, 10};
    series->dependent_values = {0, 20};
    timeless_run.next_storage_time = 7.0;
    ASSERT_TRUE(initialize(timeless, timeless_run, nullptr, 3.0).has_value());
    ASSERT_TRUE(compute(timeless, timeless_run).has_value());
    EXPECT_EQ(value_of(timeless, "x"), 10.0);
    // There is no time axis to take a storage time from, so the value set before stays.
    EXPECT_EQ(timeless_run.next_storage_time, 7.0);
}

TEST(ModelRuntime, TheEvaluationCountSaturates) {
    Model model = build_model("indepvar(t, d)\n");
    engine::RunContext run;
    // One below the limit: the first evaluation reaches the maximum, and the second would wrap to
    // 0 without saturation.
    run.evaluation_count = std::numeric_limits<std::uint64_t>::max() - 1;
    ASSERT_TRUE(compute(model, run).has_value());
    ASSERT_TRUE(compute(model, run).has_value());
    EXPECT_EQ(run.evaluation_count, std::numeric_limits<std::uint64_t>::max());
}

TEST(ModelRuntime, HooksReplaceTheInterpretedBlocks) {
    Model model = build_model(
        "indepvar(t, d)\n"
        "param(k, 1)\n"
        "algvar(x)\n"
        "initial(k) = 5\n"
        "x = 2 * k\n");
    engine::RunContext run;
    int initial_calls = 0;
    run.initialize_hook = [&](Model& m, engine::RunContext&) -> std::expected<void, std::string> {
        ++initial_calls;
        m.get_component("k")->set_value(7.0);
        return {};
    };
    run.compute_hook = [](Model& m, engine::RunContext&) -> std::expected<void, std::string> {
        // Gives 7 + 100 = 107, where the interpreted equation x = 2 * k would give 14, so the
        // result tells which of the two ran.
        m.get_component("x")->set_value(m.get_component("k")->value() + 100.0);
        return {};
    };
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    // Never the interpreted initial(k) = 5; without geometry blocks the
    // geometry phase does not call it.
    EXPECT_EQ(initial_calls, 1);
    EXPECT_EQ(value_of(model, "k"), 7.0);
    ASSERT_TRUE(compute(model, run).has_value());
    EXPECT_EQ(value_of(model, "x"), 107.0);

    // An error a host callback recorded replaces the hook's own answer.
    run.initialize_hook = [](Model&, engine::RunContext& r) -> std::expected<void, std::string> {
        // The hook records an error but returns success, so the failure is visible only through
        // the run context.
        r.callback_error = "callback failed";
        return {};
    };
    EXPECT_EQ(run_initial_blocks(model, run), std::unexpected(std::string("callback failed")));
    // The error is taken out when it is reported, so it cannot fail a later call a second time.
    EXPECT_FALSE(run.callback_error.has_value());
}

TEST(ModelRuntime, FinalisationRegistersWhatHistoryFunctionsRead) {
    Model model = build_model(
        "indepvar(t, d)\n"
        "algvar(b)\n"
        "algvar(a)\n"
        "algvar(x)\n"
        "b = 1\n"
        "a = previous(b) + 1\n"
        "x = valueat(a, 0_d) + previous(b)\n");
    engine::RunContext run;
    // Already holds b, which the equations also read through previous, and lacks a, which valueat
    // needs. The merged list must add a, name b once and come out sorted.
    run.storage_components = {"x", "t", "b"};
    run.storage_interval = 1.0;
    model.get_component("t")->set_value(4.0);
    ASSERT_TRUE(finalize_initialize(model, run).has_value());
    EXPECT_EQ(run.storage_components, (std::vector<std::string>{"a", "b", "t", "x"}));
    // With history references present the storage interval is dropped, so that it does not thin
    // out the rows those functions look back on.
    EXPECT_FALSE(run.storage_interval.has_value());
    // The next storage time is taken from the current value of the independent variable, 4.
    EXPECT_EQ(run.next_storage_time, 4.0);

    // Without history references the interval stays; the list is sorted anyway.
    Model plain = build_model("indepvar(t, d)\nalgvar(ab)\nalgvar(a)\nab = 1\na = 2\n");
    engine::RunContext plain_run;
    // The repeated name has to disappear even when no history reference is added, and a sorts
    // before ab because a prefix comes first.
    plain_run.storage_components = {"ab", "a", "t", "ab"};
    plain_run.storage_interval = 1.0;
    ASSERT_TRUE(finalize_initialize(plain, plain_run).has_value());
    EXPECT_EQ(plain_run.storage_components, (std::vector<std::string>{"a", "ab", "t"}));
    EXPECT_EQ(plain_run.storage_interval, std::optional<double>(1.0));

    // The names are collected once per run context: a rebuilt model runs in
    // a new one, which reads them anew.
    ASSERT_TRUE(
        model::parse_source(plain, "indepvar(t, d)\nalgvar(ab)\nalgvar(a)\nab = 1\na = previous(ab)\n")
            .empty());
    engine::RunContext rebuilt_run;
    rebuilt_run.storage_interval = 1.0;
    ASSERT_TRUE(finalize_initialize(plain, rebuilt_run).has_value());
    // Only the name that is read through history is registered; neither t nor a is added on its
    // own.
    EXPECT_EQ(rebuilt_run.storage_components, (std::vector<std::string>{"ab"}));
    EXPECT_FALSE(rebuilt_run.storage_interval.has_value());
}

// --- geometry read-back and direct writes ---------------------------------------------

TEST(ModelRuntime, AReadBackIsAllOrNothing) {
    Model model = build_model("indepvar(t, d)\nalgvar(a, m^2)\na = stem.geom.area + box.geom.length * 1_m\n",
                              plant_scene());
    engine::RunContext run;
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    auto* length = model.find<GeometryComponent>("box.geom.length");
    // Another marker: a read-back that stored the box's length would overwrite it.
    length->committed_value = -1.0;
    // An inactive object has no metrics, so reading the stem's area fails while the box could
    // still be read. One failed read must leave all committed values as they were, or the model
    // would mix old and new geometry.
    model.scene->nodes.at("stem").active = false;
    EXPECT_EQ(refresh_geometry_values(model),
              std::unexpected(std::string("No active geometry metrics for 'stem'")));
    EXPECT_EQ(length->committed_value, -1.0);
}

TEST(ModelRuntime, DirectGeometryWritesGoIntoBothScenes) {
    Model model = build_model("indepvar(t, d)\nalgvar(a, m^2)\na = box.geom.area + box.geom.width * 1_m\n",
                              plant_scene());
    engine::RunContext run;
    ASSERT_TRUE(initialize(model, run, nullptr, 0.0).has_value());
    EXPECT_EQ(set_geometry_component_value(model, "box.geom.depth", 1.0),
              std::unexpected(std::string("No geometry component 'box.geom.depth' exists.")));
    // The area follows from the dimensions, so there is nothing in the scene to write it to.
    EXPECT_EQ(set_geometry_component_value(model, "box.geom.area", 1.0),
              std::unexpected(std::string("Geometry property 'box.geom.area' is read-only.")));
    // Unlike an equation's write, this takes effect at once: no commit is called, and the area
    // that depends on the width is already up to date, 2 * (4 + 12 + 3) = 38.
    ASSERT_TRUE(set_geometry_component_value(model, "box.geom.width", 4.0).has_value());
    EXPECT_EQ(scene_value(model.scene, "box", GeometryProperty::Width), 4.0);
    EXPECT_EQ(scene_value(model.hydrated_scene, "box", GeometryProperty::Width), 4.0);
    // 1 x 4 x 3 cuboid.
    EXPECT_EQ(value_of(model, "box.geom.area"), 2.0 * (1 * 4 + 4 * 3 + 1 * 3));
}

}  // namespace
}  // namespace arborix::engine
