// Models, scenes and scene event sources for the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/output_storage.hpp"
#include "core/engine/scene_event_source.hpp"
#include "core/engine/simulation.hpp"
#include "core/engine/solver.hpp"
#include "core/model/build/model_build.hpp"
#include "core/model/model.hpp"
#include "core/model_scene/scene.hpp"

namespace arborix::engine::testing {

// A model built from text; the build must report nothing.
inline model::Model build_model(std::string_view text,
                                std::optional<model_scene::ModelScene> scene = std::nullopt) {
    model::Model model("test");
    model.scene = scene;
    const auto errors = model::parse_source(model, text);
    std::string report;
    for (const auto& error : errors) report += std::to_string(error.line) + ": " + error.message + "\n";
    EXPECT_TRUE(errors.empty()) << report;
    // A run starts from the scene as attached.
    model.hydrated_scene = model.scene;
    return model;
}

inline double value_of(const model::Model& model, std::string_view name) {
    const model::Component* component = model.get_component(name);
    EXPECT_NE(component, nullptr) << name;
    return component == nullptr ? std::nan("") : component->value();
}

inline const std::vector<double>& history_of(const model::Model& model, std::string_view name) {
    static const std::vector<double> none;
    const model::Component* component = model.get_component(name);
    EXPECT_NE(component, nullptr) << name;
    return component == nullptr ? none : component->values();
}

// y' = -k y from 1 with k = 0.5, and two algebraic variables: y2 = y * 1,
// which must equal y exactly in every stored row (a row taken before the
// model was evaluated at its state shows an older y2), and y3 = exp(-k t),
// the analytic solution.
inline constexpr double decay_rate = 0.5;
inline constexpr const char* decay_with_algebraics_text =
    "indepvar(t)\n"
    "param(k, 0.5)\n"
    "dervar(y, 1)\n"
    "algvar(y2)\n"
    "algvar(y3)\n"
    "y2 = y * 1\n"
    "y3 = exp(-k * t)\n"
    "deriv(y) = -k * y\n";

// Stores y, y2, y3 and the derivative of y (a series already stored stays;
// the row check below finds any that is missing).
inline void store_decay_rows(model::Model& model, RunContext& run) {
    for (const char* name : {"y", "y2", "y3", "deriv(y)"}) add_storage_component(model, run, name);
}

// Every stored row of the decay model agrees with itself: y2 and the stored
// derivative follow the stored y exactly, y3 is the analytic solution at the
// stored time, and y lies within `relative_error` of it.
inline void expect_consistent_decay_rows(const model::Model& model, const RunContext& run,
                                         double relative_error) {
    const auto& times = history_of(model, "t");
    const auto& y = history_of(model, "y");
    const auto& y2 = history_of(model, "y2");
    const auto& y3 = history_of(model, "y3");
    const auto& derivative = run.derivative_histories.at("y");
    ASSERT_EQ(y.size(), times.size());
    ASSERT_EQ(y2.size(), times.size());
    ASSERT_EQ(y3.size(), times.size());
    ASSERT_EQ(derivative.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE("t = " + std::to_string(times[i]));
        EXPECT_EQ(y2[i], y[i]);
        EXPECT_EQ(derivative[i], -decay_rate * y[i]);
        const double exact = std::exp(-decay_rate * times[i]);
        EXPECT_NEAR(y3[i], exact, 1e-15);
        EXPECT_NEAR(y[i], exact, relative_error * exact);
    }
}

// A scene event source over a fixed list of event times, recording what is
// asked of it. Applying an event runs `on_apply` (when set) and consumes it.
class ListEventSource final : public SceneEventSource {
  public:
    explicit ListEventSource(std::vector<double> times) : times_(std::move(times)) {}

    std::expected<void, std::string> schedule_window(double from, double till, bool restart) override {
        windows.push_back({from, till, restart});
        if (window_error) return std::unexpected(*window_error);
        return {};
    }
    bool replace_on_restart() const override { return replace; }
    void reset() override {
        ++resets;
        cursor_ = 0;
    }
    std::optional<PendingSceneEvent> peek_next_event() const override {
        if (cursor_ >= times_.size()) return std::nullopt;
        return PendingSceneEvent{times_[cursor_]};
    }
    std::expected<void, std::string> apply_next_event(model::Model& model, RunContext& run) override {
        if (cursor_ >= times_.size()) return std::unexpected(std::string("nothing pending"));
        if (apply_error) return std::unexpected(*apply_error);
        applied_at.push_back(model.time_axis_value());
        if (on_apply) {
            if (auto done = on_apply(model, run); !done) return done;
        }
        ++cursor_;
        return {};
    }

    struct Window {
        double from, till;
        bool restart;
        bool operator==(const Window&) const = default;
    };
    std::vector<Window> windows;
    std::vector<double> applied_at;  // the time axis when each event was applied
    int resets = 0;
    bool replace = false;
    std::optional<std::string> window_error;
    std::optional<std::string> apply_error;
    std::function<std::expected<void, std::string>(model::Model&, RunContext&)> on_apply;

  private:
    std::vector<double> times_;
    std::size_t cursor_ = 0;
};

// Runs the decay model over [0, 2.1] once for each way an adaptive solver
// meets storage (no event source, a storage interval, an event inside the run
// with and without a storage interval, an event at the last time) and checks
// every stored row with `expect_consistent_decay_rows`. `make_simulation`
// answers a simulation of the model text it is given, with the solver under
// test. The last stored row is at 2.1, except with a storage interval when
// `interval_stores_end` is false (the grid then decides what is stored).
template <typename MakeSimulation>
void expect_decay_rows_under_storage_cases(MakeSimulation make_simulation, double relative_error,
                                           bool interval_stores_end = true) {
    struct Case {
        const char* name;
        std::optional<std::vector<double>> events;
        std::optional<double> interval;
    };
    const Case cases[] = {
        {"no source", std::nullopt, std::nullopt},
        {"storage interval", std::nullopt, 0.5},
        {"event inside the run", std::vector<double>{0.0, 0.6}, std::nullopt},
        {"event inside the run, storage interval", std::vector<double>{0.0, 0.6}, 0.3},
        {"event at the last time", std::vector<double>{0.0, 2.1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation simulation = make_simulation(decay_with_algebraics_text);
        store_decay_rows(simulation.model, simulation.context);
        simulation.context.storage_interval = c.interval;
        if (c.events) simulation.scene_event_source = std::make_unique<ListEventSource>(*c.events);
        const auto ran = simulation.run(0.0, 2.1);
        ASSERT_TRUE(ran.has_value()) << ran.error().description;
        ASSERT_FALSE(history_of(simulation.model, "t").empty());
        if (!c.interval || interval_stores_end) {
            EXPECT_EQ(history_of(simulation.model, "t").back(), 2.1);
        }
        expect_consistent_decay_rows(simulation.model, simulation.context, relative_error);
    }
}

// Keeps every progress report; stops at the report whose percent is `stop_at`.
struct ProgressLog {
    std::vector<SolverProgress> reports;
    std::optional<int> stop_at;

    SolverProgressCallback callback() {
        return [this](SolverProgress progress) {
            const bool stop = stop_at && progress.progress_percent == *stop_at;
            reports.push_back(std::move(progress));
            return stop;
        };
    }
    std::vector<int> percents() const {
        std::vector<int> out;
        for (const auto& report : reports) out.push_back(report.progress_percent);
        return out;
    }
};

}  // namespace arborix::engine::testing

namespace arborix::engine::testing {

inline model_scene::SceneObject cylinder_object(float length, float diameter) {
    model_scene::SceneObject object;
    object.shape = model_scene::ModelShape::cylinder();
    object.dimensions.cylinder = model_scene::CylinderDimensions{length, diameter};
    return object;
}

inline model_scene::SceneObject cuboid_object(float length, float width, float height) {
    model_scene::SceneObject object;
    object.shape = model_scene::ModelShape::cuboid();
    object.dimensions.cuboid = model_scene::CuboidDimensions{length, width, height};
    return object;
}

// stem: cylinder 0.75 long, 0.5 across; box: cuboid 1 x 2 x 3.
inline model_scene::ModelScene plant_scene() {
    model_scene::ModelScene scene;
    scene.nodes.emplace("stem", cylinder_object(0.75f, 0.5f));
    scene.nodes.emplace("box", cuboid_object(1, 2, 3));
    return scene;
}

}  // namespace arborix::engine::testing
