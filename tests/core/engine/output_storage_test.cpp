/*
 * Checks how values of a model are recorded into histories while time advances, through the free
 * function record_outputs and through an OutputRecorder kept across calls. The tests register
 * names in a RunContext, set component values and the time by hand, record, and read the histories
 * back. No equation is evaluated in between, so a recorded number is one the test planted or one
 * derived from the scene or an input series. Many cases repeat with a RunBinding, which gathers
 * rows in the run's table; it is released before the final histories are read. The last tests
 * cover the validation of storage intervals and the output times of run segments.
 */
#include "core/engine/output_storage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/run_binding.hpp"
#include "engine_test_support.hpp"

namespace arborix::engine {
namespace output_storage_test {

using model::Model;
using testing::build_model;
using testing::history_of;
using testing::plant_scene;

// The planted values in the tests differ from what these equations would give where it matters, so
// a recording that evaluated the model would show up as a wrong number.
constexpr const char* text =
    "indepvar(t, d)\n"
    "dervar(y, 1)\n"
    "algvar(a)\n"
    "algvar(v)\n"
    "a = 2\n"
    "v = 3\n"
    "deriv(y) = -y * 1_d^-1\n";

// Moves only the axis component; algebraic variables and derivatives keep their last values until
// a test sets them.
void set_time(Model& model, double t) { model.get_component("t")->set_value(t); }

// Records at each time with both recorders, which must agree.
std::vector<double> record_at(Model& model, RunContext& run, const std::vector<double>& times,
                              bool with_recorder) {
    // One recorder serves all times of a call, so state it keeps between recordings is exercised;
    // the next call to record_at starts with a fresh one.
    OutputRecorder recorder;
    for (const double t : times) {
        set_time(model, t);
        if (with_recorder)
            recorder.record(model, run);
        else
            record_outputs(model, run);
    }
    // The result is the whole history of t, including rows from earlier calls on the same model,
    // not just the times of this call.
    return history_of(model, "t");
}

TEST(OutputStorage, RegistrationAnswersWhetherANameIsNew) {
    Model model = build_model(text, plant_scene());
    engine::RunContext run;
    EXPECT_TRUE(add_storage_component(model, run, "a"));
    EXPECT_FALSE(add_storage_component(model, run, "a"));
    // An unknown name answers false just as a repeated one does, so the return value alone cannot
    // tell the two apart.
    EXPECT_FALSE(add_storage_component(model, run, "nothing"));
    EXPECT_TRUE(add_storage_component(model, run, "deriv(y)"));
    EXPECT_FALSE(add_storage_component(model, run, "deriv(y)"));
    EXPECT_FALSE(add_storage_component(model, run, "deriv(a)"));  // an algebraic variable
    EXPECT_FALSE(add_storage_component(model, run, "deriv(nothing)"));
    // A geometry reference gets its component on demand.
    ASSERT_EQ(model.get_component("box.geom.height"), nullptr);
    // Registration creates the missing component and fills it from the scene, which is why its
    // value can be read on the next line without any recording.
    EXPECT_TRUE(add_storage_component(model, run, "box.geom.height"));
    EXPECT_EQ(model.get_component("box.geom.height")->value(), 3.0);
    EXPECT_FALSE(add_storage_component(model, run, "box.geom.nothing"));
    // Refused and repeated names leave no entry. Derivatives go to a list of their own under the
    // bare variable name, so deriv(y) is kept as y.
    EXPECT_EQ(run.storage_components, (std::vector<std::string>{"a", "box.geom.height"}));
    EXPECT_EQ(run.derivative_storage, (std::vector<std::string>{"y"}));
}

TEST(OutputStorage, AStorageIntervalRecordsAtOutputTimesOnly) {
    for (const bool with_recorder : {false, true}) {
        Model model = build_model(text);
        engine::RunContext run;
        run.storage_interval = 1.0;
        run.next_storage_time = 0.0;
        // Time 0 is due and moves the next output to 1, so 0.5 is skipped. 0.999999995 is 5e-9
        // short of 1 but counts as having reached it, and the next output becomes 2. 2.7 has
        // passed 2 and is stored at its actual time, not at the grid time.
        EXPECT_EQ(record_at(model, run, {0, 0.5, 0.999999995, 2.7}, with_recorder),
                  (std::vector<double>{0, 0.999999995, 2.7}));
        // The next output is the grid point after 2.7, not 2.7 plus the interval, so late
        // recordings do not shift the grid.
        EXPECT_EQ(run.next_storage_time, 3.0);

        // A second call at the same time records nothing and leaves the next
        // output time where the first put it.
        Model again = build_model(text);
        // Here next_storage_time keeps its default, and the first recording at 0 must still move
        // it to 1.
        engine::RunContext again_run;
        again_run.storage_interval = 1.0;
        EXPECT_EQ(record_at(again, again_run, {0.0, 0.0}, with_recorder), (std::vector<double>{0.0}));
        EXPECT_EQ(again_run.next_storage_time, 1.0);
    }
}

TEST(OutputStorage, WithoutAnIntervalEveryNewTimeIsRecorded) {
    for (const bool with_recorder : {false, true}) {
        Model model = build_model(text);
        engine::RunContext run;
        ASSERT_TRUE(add_storage_component(model, run, "a"));
        ASSERT_TRUE(add_storage_component(model, run, "deriv(y)"));
        model.find<model::DerivedVariable>("y")->derivative = -0.5;
        // 1 + 1e-17 rounds to exactly 1 in a double, so the list holds the time 1 three times and
        // five calls leave three rows.
        EXPECT_EQ(record_at(model, run, {0, 1, 1, 1 + 1e-17, 2}, with_recorder),
                  (std::vector<double>{0, 1, 2}));
        EXPECT_EQ(history_of(model, "a").size(), 3u);
        // The derivative history is keyed by the variable name and has one entry per stored time,
        // in step with the time axis.
        EXPECT_EQ(run.derivative_histories.at("y"), (std::vector<double>{-0.5, -0.5, -0.5}));
    }
}

// Recorded into the components, and into the run's sample table while a run
// binds the model (then the histories are checked after the release).
TEST(OutputStorage, EachKindRecordsItsOwnValue) {
    // Both passes expect the same histories, so binding a run must not change what a reader sees
    // afterwards.
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        Model model = build_model(
            "indepvar(t, d)\n"
            "inputvar(temp, K)\n"
            "algvar(a)\n"
            "a = 1\n"
            "algvar(l, m)\n"
            "l = stem.geom.length + stem.light.absorbed_par * 0_m.s.µmol^-1\n",
            plant_scene());
        engine::RunContext run;
        auto* temp = model.get_input_variable_mut("temp");
        // The series is linear between its points: at time 2.5 it gives 100 * 2.5 / 10 = 25, which
        // is the value expected below.
        temp->independent_values = {0, 10};
        temp->dependent_values = {0, 100};
        temp->set_value(-1.0);  // stale: recording reads the series at the current time
        model.find<model::LightComponent>("stem.light.absorbed_par")->committed_value = 6.0;
        auto* length = model.find<model::GeometryComponent>("stem.geom.length");
        length->pending_value = 9.0;  // pending values are not what the scene holds
        // The axis t is registered by name as well, yet it must end up with a single 2.5:
        // registering an axis does not store its time twice.
        for (const char* name : {"temp", "a", "stem.geom.length", "stem.light.absorbed_par", "t"})
            ASSERT_TRUE(add_storage_component(model, run, name));
        {
            // The optional makes the binding exist in the bound pass only. It is destroyed at the
            // closing brace, before the histories are read.
            std::optional<RunBinding> binding;
            if (bound) binding.emplace(model, run);
            // Set after the binding, so the recording must pick up values written while the model
            // is bound. The 4 also differs from the equation's 1.
            model.get_component("a")->set_value(4.0);
            set_time(model, 2.5);
            record_outputs(model, run);
            EXPECT_EQ(run.histories.bound(), bound);
        }
        EXPECT_FALSE(run.histories.bound());
        EXPECT_EQ(history_of(model, "temp"), (std::vector<double>{25.0}));
        EXPECT_EQ(history_of(model, "a"), (std::vector<double>{4.0}));
        // The scene's length is a single-precision number, so the expected value is widened from
        // float in the same way. The pending 9 must not appear.
        EXPECT_EQ(history_of(model, "stem.geom.length"), (std::vector<double>{static_cast<double>(0.75f)}));
        EXPECT_EQ(history_of(model, "stem.light.absorbed_par"), (std::vector<double>{6.0}));
        EXPECT_EQ(history_of(model, "t"), (std::vector<double>{2.5}));
    }
}

// While bound, the table's columns follow the values' slots whatever order
// the series were registered in: states y and z first, then a, k and the
// input series. Three recordings with known values, read back after the
// release; a history read during the binding takes its rows once.
TEST(OutputStorage, ABoundRunRecordsEverySeriesInItsOwnHistory) {
    Model model = build_model(
        "indepvar(t, d)\n"
        "param(k, 0.5)\n"
        "inputvar(temp, K)\n"
        "dervar(y, 1)\n"
        "algvar(a)\n"
        "dervar(z, 2)\n"
        "a = 2 * y\n"
        "deriv(y) = -k * y * 1_d^-1\n"
        "deriv(z) = -k * z * 1_d^-1\n");
    auto* temp = model.get_input_variable_mut("temp");
    temp->independent_values = {0, 10};
    temp->dependent_values = {0, 100};
    RunContext run;
    // This order differs on purpose from both the declaration order and the slot order, so a
    // column matched by registration position would land in the wrong history.
    for (const char* name : {"a", "temp", "z", "k", "y"})
        ASSERT_TRUE(add_storage_component(model, run, name));
    {
        const RunBinding binding(model, run);
        OutputRecorder recorder;
        for (int i = 0; i < 3; ++i) {
            // Each series gets its own range of numbers (y from 1, z from 10, a from 100), so
            // swapped columns cannot pass unnoticed.
            model.get_component("y")->set_value(1.0 + i);
            model.get_component("z")->set_value(10.0 + i);
            model.get_component("a")->set_value(100.0 + i);
            model.get_component("k")->set_value(0.5 * i);
            set_time(model, 2.0 * i);
            recorder.record(model, run);
            // Reading here moves the two finished rows into the history of z. The final check
            // expects 10, 11, 12, so these rows must not be added again at the release.
            if (i == 1) {
                EXPECT_EQ(history_of(model, "z"), (std::vector<double>{10.0, 11.0}));
            }
        }
        EXPECT_TRUE(run.histories.bound());
        // The early read does not shorten the table: it still counts all three recordings.
        EXPECT_EQ(run.histories.table().rows(), 3u);
    }
    EXPECT_EQ(history_of(model, "y"), (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(history_of(model, "z"), (std::vector<double>{10.0, 11.0, 12.0}));
    EXPECT_EQ(history_of(model, "a"), (std::vector<double>{100.0, 101.0, 102.0}));
    EXPECT_EQ(history_of(model, "k"), (std::vector<double>{0.0, 0.5, 1.0}));
    // The input is not set in the loop; its values follow from the times 0, 2 and 4 on the series,
    // which rises by 10 per unit of time.
    EXPECT_EQ(history_of(model, "temp"), (std::vector<double>{0.0, 20.0, 40.0}));
    EXPECT_EQ(history_of(model, "t"), (std::vector<double>{0.0, 2.0, 4.0}));
}

// A queue of inspector requests as another thread fills it; one that can no
// longer be read hands over nothing.
struct QueuedNames final : InspectorQueue {
    std::vector<std::string> names;
    bool readable = true;
    // Handing the names over empties the queue, so a request is delivered once. An unreadable
    // queue keeps its names and returns an empty list.
    std::vector<std::string> take_names() override {
        if (!readable) return {};
        return std::exchange(names, {});
    }
};

TEST(OutputStorage, InspectorRequestsArePaddedToTheTimeAxis) {
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        for (const bool with_recorder : {false, true}) {
            Model model = build_model(text);
            engine::RunContext run;
            std::optional<RunBinding> binding;
            if (bound) binding.emplace(model, run);
            // The test keeps its own pointer to the queue so that it can add requests and switch
            // off reading between recordings.
            auto queue = std::make_shared<QueuedNames>();
            run.inspector_requests = queue;
            OutputRecorder recorder;
            for (int i = 0; i < 5; ++i) {
                set_time(model, i);
                with_recorder ? recorder.record(model, run) : record_outputs(model, run);
            }
            // The batch mixes a variable, a derivative, an unknown name and a duplicate. Only v
            // and deriv(y) may be registered, and v only once, or its history would outgrow the
            // time axis.
            queue->names = {"v", "deriv(y)", "nothing", "v"};
            model.find<model::DerivedVariable>("y")->derivative = -2.0;
            model.get_component("v")->set_value(3.0);
            set_time(model, 5);
            with_recorder ? recorder.record(model, run) : record_outputs(model, run);
            binding.reset();

            const auto& v = history_of(model, "v");
            ASSERT_EQ(v.size(), 6u);
            // The five times before the request are filled with NaN, so index i of a late series
            // still belongs to index i of the time axis. NaN equals nothing, itself included,
            // hence isnan.
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(v[i]));
            EXPECT_EQ(v[5], 3.0);
            const auto& dy = run.derivative_histories.at("y");
            ASSERT_EQ(dy.size(), 6u);
            EXPECT_EQ(dy[5], -2.0);
            EXPECT_TRUE(queue->names.empty());
            EXPECT_EQ(run.storage_components, (std::vector<std::string>{"v"}));

            // A queue that can no longer be read registers nothing.
            queue->names = {"a"};
            queue->readable = false;
            set_time(model, 6);
            // The binding is already released here, so in the bound pass the same recorder goes on
            // with an unbound model.
            with_recorder ? recorder.record(model, run) : record_outputs(model, run);
            EXPECT_EQ(run.storage_components, (std::vector<std::string>{"v"}));
            EXPECT_EQ(history_of(model, "a").size(), 0u);
        }
    }
}

// A recorder follows the registrations and the components as they change
// between its recordings, also when their number stays the same.
TEST(OutputStorage, ARecorderFollowsChangedRegistrationsOfTheSameCount) {
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        for (const bool with_recorder : {true, false}) {
            SCOPED_TRACE(with_recorder ? "recorder" : "record_outputs");
            Model model = build_model(text);
            RunContext run;
            std::optional<RunBinding> binding;
            if (bound) binding.emplace(model, run);
            ASSERT_TRUE(add_storage_component(model, run, "a"));
            OutputRecorder recorder;
            // Repeats one recording in either mode with the same recorder, so anything it
            // remembers from the previous call is still there when the registrations have changed.
            const auto record = [&](double t) {
                set_time(model, t);
                with_recorder ? recorder.record(model, run) : record_outputs(model, run);
            };
            model.get_component("a")->set_value(1.0);
            model.get_component("v")->set_value(5.0);
            record(0.0);
            clear_storage_components(run);
            ASSERT_TRUE(add_storage_component(model, run, "v"));
            record(1.0);
            // Assigned directly, without add_storage_component, so the recorder gets no call that
            // could tell it of the change. The list holds one name before and after, so comparing
            // counts would miss it.
            run.storage_components = {"a"};
            model.get_component("a")->set_value(2.0);
            record(2.0);
            binding.reset();
            // Clearing the registrations leaves recorded values in place: a keeps its 1 from time
            // 0 and gains 2 at time 2. Nothing is padded for time 1, so this history is shorter
            // than the time axis.
            EXPECT_EQ(history_of(model, "a"), (std::vector<double>{1.0, 2.0}));
            EXPECT_EQ(history_of(model, "v"), (std::vector<double>{5.0}));
            EXPECT_EQ(history_of(model, "t"), (std::vector<double>{0.0, 1.0, 2.0}));
        }
    }
}

TEST(OutputStorage, EveryTimeAxisIsRecordedButTheFirstDecidesRepeats) {
    Model model = build_model("indepvar(t, d)\nindepvar(u, d)\n");
    RunContext run;
    // The second axis stays at 7 throughout. It still gets a row whenever t moves, and none when t
    // repeats, so u has no say in what counts as a repeat.
    model.get_component("u")->set_value(7.0);
    record_at(model, run, {1.0, 1.0, 2.0}, false);
    EXPECT_EQ(history_of(model, "t"), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(history_of(model, "u"), (std::vector<double>{7.0, 7.0}));
}

TEST(OutputStorage, ClearingHistoriesKeepsRegistrations) {
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        Model model = build_model(text);
        engine::RunContext run;
        std::optional<RunBinding> binding;
        if (bound) binding.emplace(model, run);
        ASSERT_TRUE(add_storage_component(model, run, "a"));
        ASSERT_TRUE(add_storage_component(model, run, "deriv(y)"));
        record_at(model, run, {0, 1}, false);
        // Called while the binding is still active in the bound pass, so rows waiting in the table
        // must vanish too, not only those already in the components.
        clear_histories(model, run);
        EXPECT_TRUE(history_of(model, "a").empty());
        // at() throws on a missing key, so this also requires that the entry for y survives with
        // an empty list.
        EXPECT_TRUE(run.derivative_histories.at("y").empty());
        EXPECT_EQ(run.storage_components.size(), 1u);
        // Recording goes on after the clearing with the old registrations. The history of a then
        // has one row, without padding for the two times that were cleared.
        record_at(model, run, {5}, true);
        binding.reset();
        EXPECT_EQ(history_of(model, "a").size(), 1u);

        // Unlike clear_histories, this drops the registrations, and the derivative histories go
        // with them, keys included.
        clear_storage_components(run);
        EXPECT_TRUE(run.storage_components.empty());
        EXPECT_TRUE(run.derivative_storage.empty());
        EXPECT_TRUE(run.derivative_histories.empty());
    }
}

TEST(OutputStorage, AnIntervalThatCannotAdvanceStillEndsTheRecording) {
    // Outside a run nothing refuses these intervals; the recording must end.
    for (const double interval : {0.0, -1.0, 1e-30}) {
        Model model = build_model(text);
        engine::RunContext run;
        // Adding 0 or 1e-30 to 1 gives 1 again, and adding -1 moves backwards, so stepping the
        // next output time until it passes the current one would never finish.
        run.storage_interval = interval;
        run.next_storage_time = 1.0;
        EXPECT_EQ(record_at(model, run, {1.0, 2.0}, false), (std::vector<double>{1.0, 2.0}));
    }
    Model nan_interval = build_model(text);
    engine::RunContext nan_interval_run;
    nan_interval_run.storage_interval = std::nan("");
    // With a NaN interval the first time is stored and the later one is not, unlike the intervals
    // above, where both are.
    EXPECT_EQ(record_at(nan_interval, nan_interval_run, {0.0, 1.0}, false), (std::vector<double>{0.0}));
}

TEST(OutputStorage, StorageIntervalsAreCheckedAgainstTheRun) {
    struct Case {
        double interval, from, till;
        std::string message;  // empty: accepted
    };
    // The limit is on the number of output times: 1e-6 up to 9.99 gives 9.99 million and passes,
    // 1e-7 up to 10 gives 100 million and fails. The last case has only about 5 million times, but
    // doubles near 1e10 lie roughly 2e-6 apart, so adding 1e-7 changes nothing.
    const Case cases[] = {
        {0.1, 0.0, 100.0, ""},
        {1e-6, 0.0, 9.99, ""},
        {0.0, 0.0, 1.0, "Storage interval must be greater than 0, got 0."},
        {-2.0, 0.0, 1.0, "Storage interval must be greater than 0, got -2."},
        {std::nan(""), 0.0, 1.0, "Storage interval must be greater than 0, got NaN."},
        {1e-7, 0.0, 10.0, "Storage interval 0.0000001 gives more than 10000000 output times from 0 to 10."},
        {1.0, 0.0, INFINITY, "Storage interval 1 gives more than 10000000 output times from 0 to inf."},
        {1e-7, 1e10, 1e10 + 0.5,
         "Storage interval 0.0000001 is too small to advance the output time at 10000000000."},
    };
    for (const Case& c : cases) {
        const auto checked = check_storage_interval(c.interval, c.from, c.till);
        // An accepted interval only needs to hold a value; a refused one must match the whole
        // message, including numbers written without an exponent.
        if (c.message.empty())
            EXPECT_TRUE(checked.has_value()) << c.interval;
        else
            EXPECT_EQ(checked, std::unexpected(c.message));
    }
}

TEST(OutputStorage, SegmentStorageTimesStayOnTheGridOfTheAnchor) {
    // Events at 2.5 and 7.5 cut the run 0..10 with interval 2 into three segments.
    EXPECT_EQ(*storage_times(0.0, 2.0, 0.0, 2.5), (std::vector<double>{2, 2.5}));
    // A segment's start is left out and its end is always last. From 2.5 the next time is 4, a
    // multiple of 2 from the anchor 0, not 4.5.
    EXPECT_EQ(*storage_times(0.0, 2.0, 2.5, 7.5), (std::vector<double>{4, 6, 7.5}));
    // 10 is both a grid point and the end of the segment and appears once.
    EXPECT_EQ(*storage_times(0.0, 2.0, 7.5, 10.0), (std::vector<double>{8, 10}));
    // Without an anchor the times are added up from the segment's start.
    EXPECT_EQ(*storage_times(std::nullopt, 2.0, 2.5, 7.5), (std::vector<double>{4.5, 6.5, 7.5}));
    // The third time is written as a sum because adding 0.1 three times in doubles gives slightly
    // more than 0.3, and the comparison is exact.
    EXPECT_EQ(*storage_times(std::nullopt, 0.1, 0.0, 0.35),
              (std::vector<double>{0.1, 0.2, 0.1 + 0.1 + 0.1, 0.35}));
    // A grid point within 1e-12 of a segment end is the end.
    EXPECT_EQ(*storage_times(0.0, 2.0, 0.0, 4.0 + 1e-13), (std::vector<double>{2, 4.0 + 1e-13}));
    // A zero interval is not an error here: the call succeeds with an empty list, without even the
    // segment's end. A segment of no length gives the same.
    EXPECT_TRUE(storage_times(0.0, 0.0, 0.0, 1.0)->empty());
    EXPECT_TRUE(storage_times(0.0, 1.0, 1.0, 1.0)->empty());
    // This would be a billion times, so the call returns an error instead of building the list.
    EXPECT_FALSE(storage_times(0.0, 1e-9, 0.0, 1.0).has_value());
}

}  // namespace
}  // namespace arborix::engine
