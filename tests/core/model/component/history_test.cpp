// History lookups (previous, valueat, average, integral) against analytic
// answers. A model records its time axis (the independent variable) with every
// sample, so the lookups must read samples at their recording times whatever
// the storage interval and start time are.
#include "core/model/component/history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/model/model.hpp"

namespace arborix::model {
namespace history_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A model with a time axis t and a recorded variable x.
struct RecordedModel {
    Model model{"m"};
    Component* t;
    Component* x;

    explicit RecordedModel(const char* time_unit = "d") {
        model.add_component(IndependentVariable::create("t", time_unit, ""));
        model.add_component(AlgebraicVariable::create("x", ""));
        t = model.get_component("t");
        x = model.get_component("x");
    }
    // What the run time does at an output time.
    void record(double time, double value) {
        t->set_value(time);
        x->set_value(value);
        t->record_value();
        x->record_value();
    }
    // The state between two output times.
    void set_current(double time, double value) {
        t->set_value(time);
        x->set_value(value);
    }
};

// f(t) = a + b t + c t^2 and its antiderivative.
struct Quadratic {
    double a, b, c;
    double operator()(double t) const { return a + b * t + c * t * t; }
    double antiderivative(double t) const { return a * t + b * t * t / 2 + c * t * t * t / 3; }
};

// The piecewise-linear interpolant L of a quadratic through points p_0 < ... < p_n
// differs from it on [p_k, p_k+1] by c (t - p_k)(p_k+1 - t). Its exact integral
// over [from, till] (inside [p_0, p_n]) is therefore the integral of f plus c
// times the integrals of those bumps over the covered parts.
double interpolant_integral(const Quadratic& f, const std::vector<double>& points, double from, double till) {
    const auto bump_antiderivative = [](double p, double q, double t) {
        return -t * t * t / 3 + (p + q) * t * t / 2 - p * q * t;
    };
    double sum = f.antiderivative(till) - f.antiderivative(from);
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const double p = points[k], q = points[k + 1];
        const double lo = std::max(from, p), hi = std::min(till, q);
        if (lo < hi) sum += f.c * (bump_antiderivative(p, q, hi) - bump_antiderivative(p, q, lo));
    }
    return sum;
}

double interpolant_value(const Quadratic& f, const std::vector<double>& points, double t) {
    for (std::size_t k = 0; k + 1 < points.size(); ++k)
        if (points[k] <= t && t <= points[k + 1]) return f(t) + f.c * (t - points[k]) * (points[k + 1] - t);
    return kNaN;
}

void expect_close(double actual, double expected) {
    EXPECT_NEAR(actual, expected, 1e-11 * std::max(1.0, std::fabs(expected)));
}

struct Grid {
    const char* label;
    const char* time_unit;
    double start;
    double interval;
    int samples;
};

// Storage intervals of 0.1, 0.25 and 1 day on a day axis, and 1 day on a
// seconds axis; none of the runs starts at 0.
const Grid kGrids[] = {
    {"0.1 d", "d", 2.0, 0.1, 81},
    {"0.25 d", "d", 2.0, 0.25, 33},
    {"1 d", "d", 2.0, 1.0, 9},
    {"86400 s", "s", 172800.0, 86400.0, 9},
};

// Recorded samples of f on the grid, the current value at 0.4 interval after the last.
struct Recording {
    RecordedModel recorded;
    std::vector<double> points;  // recording times, then the current time
    double first, now;

    Recording(const Grid& grid, const Quadratic& f) : recorded(grid.time_unit) {
        for (int i = 0; i < grid.samples; ++i) {
            const double time = grid.start + i * grid.interval;
            recorded.record(time, f(time));
            points.push_back(time);
        }
        first = points.front();
        now = points.back() + 0.4 * grid.interval;
        recorded.set_current(now, f(now));
        points.push_back(now);
    }
    const Component& x() const { return *recorded.x; }
};

// Query intervals as fractions of the recorded span [first, now]: whole,
// partial at both ends, ending in the stretch after the last recording, a
// single partial segment, zero width.
struct Span {
    double from, till;
};
const Span kSpans[] = {{0.0, 1.0}, {0.013, 0.777}, {0.31, 0.98}, {0.5, 0.5004}, {0.42, 0.42}, {0.95, 1.0}};

TEST(HistoryLookups, LinearHistoryMatchesTheAnalyticAnswers) {
    const Quadratic f{3.0, -0.7, 0.0};
    for (const auto& grid : kGrids) {
        SCOPED_TRACE(grid.label);
        const double scale = grid.interval;  // keep f's values moderate on the seconds axis
        const Quadratic g{f.a, f.b / scale, 0.0};
        const Recording rec(grid, g);
        const double span = rec.now - rec.first;
        for (const auto& s : kSpans) {
            const double from = rec.first + s.from * span, till = rec.first + s.till * span;
            SCOPED_TRACE(testing::Message() << "[" << from << ", " << till << "]");
            const double integral = g.antiderivative(till) - g.antiderivative(from);
            expect_close(rec.x().integral(from, till), integral);
            expect_close(rec.x().average(from, till), from == till ? g(from) : integral / (till - from));
            expect_close(rec.x().value_at(from), g(from));
            expect_close(rec.x().value_at(till), g(till));
        }
    }
}

TEST(HistoryLookups, QuadraticHistoryMatchesTheAnalyticAnswers) {
    for (const auto& grid : kGrids) {
        SCOPED_TRACE(grid.label);
        const double h = grid.interval;
        const Quadratic f{1.0, 0.5 / h, -0.02 / (h * h)};
        const Recording rec(grid, f);
        const double span = rec.now - rec.first;
        for (const auto& s : kSpans) {
            const double from = rec.first + s.from * span, till = rec.first + s.till * span;
            SCOPED_TRACE(testing::Message() << "[" << from << ", " << till << "]");
            const double integral = interpolant_integral(f, rec.points, from, till);
            expect_close(rec.x().integral(from, till), integral);
            expect_close(rec.x().average(from, till),
                         from == till ? interpolant_value(f, rec.points, from) : integral / (till - from));
            expect_close(rec.x().value_at(from), interpolant_value(f, rec.points, from));
            // The piecewise-linear reading differs from the smooth curve by at
            // most |c| h^2 / 4 at any time.
            const double exact = f.antiderivative(till) - f.antiderivative(from);
            EXPECT_LE(std::fabs(rec.x().integral(from, till) - exact),
                      std::fabs(f.c) * h * h / 4 * (till - from) * (1 + 1e-9) + 1e-9 * std::fabs(exact));
        }
        // On the recording times the history answers the samples themselves.
        for (std::size_t i = 0; i + 1 < rec.points.size(); i += 3)
            EXPECT_EQ(rec.x().value_at(rec.points[i]), f(rec.points[i]));
        // Between whole segments the trapezoid error is exactly c h^2 / 6 per unit of time.
        const double from = rec.points[1], till = rec.points[7];
        expect_close(rec.x().integral(from, till),
                     f.antiderivative(till) - f.antiderivative(from) + f.c * h * h / 6 * (till - from));
    }
}

TEST(HistoryLookups, SamplesRecordedEveryTenthFromZero) {
    // History [1, 2, 3, 4] at 0, 0.1, 0.2, 0.3; the current value 10 at 0.35.
    RecordedModel r;
    for (int i = 0; i < 4; ++i) r.record(i * 0.1, i + 1.0);
    r.set_current(0.35, 10.0);
    const Component& x = *r.x;

    struct Case {
        const char* what;
        double actual, expected;
    };
    const Case cases[] = {
        {"value_at(0.05)", x.value_at(0.05), 1.5},
        {"value_at(0.1)", x.value_at(0.1), 2.0},
        {"value_at(0.3)", x.value_at(0.3), 4.0},
        {"value_at(0.325)", x.value_at(0.325), 7.0},
        {"value_at(-5)", x.value_at(-5), 1.0},
        {"value_at(0.5)", x.value_at(0.5), 10.0},
        // Only what lies inside [from, till] counts: no sample past till.
        {"average(0.1, 0.15)", x.average(0.1, 0.15), 2.25},
        {"average(0.1, 0.3)", x.average(0.1, 0.3), 3.0},
        {"average(0.35, 0.5)", x.average(0.35, 0.5), 10.0},
        {"integral(0, 0.3)", x.integral(0, 0.3), 0.75},
        {"integral(0, 0.35)", x.integral(0, 0.35), 0.75 + 0.05 * (4 + 10) / 2},
        {"integral(0.05, 0.35)", x.integral(0.05, 0.35), 0.75 - 0.05 * 1.25 + 0.35},
        {"integral(0, 0.25)", x.integral(0, 0.25), 0.1 * 1.5 + 0.1 * 2.5 + 0.05 * 3.25},
        // After the current time the history holds the current value.
        {"integral(0.5, 0.6)", x.integral(0.5, 0.6), 1.0},
        // Before the first recording it holds the first sample.
        {"integral(-1, 0)", x.integral(-1, 0), 1.0},
        {"average(-1, 0.1)", x.average(-1, 0.1), (1.0 + 0.1 * 1.5) / 1.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_close(c.actual, c.expected);
    }
}

TEST(HistoryLookups, EmptyHistoriesAndReversedIntervals) {
    RecordedModel r;
    r.set_current(1.0, 2.0);
    const Component& x = *r.x;
    EXPECT_EQ(x.value_at(7), 2.0);
    EXPECT_EQ(x.average(0, 1), 2.0);
    EXPECT_EQ(x.average(1, 0), 2.0);
    EXPECT_EQ(x.integral(3, 1), 4.0);
    EXPECT_EQ(x.integral(1, 3), 4.0);
    EXPECT_EQ(x.previous_value(), 2.0);

    r.record(1.0, 5.0);
    r.record(2.0, 6.0);
    EXPECT_TRUE(std::isnan(x.average(0.2, 0.1)));
    EXPECT_TRUE(std::isnan(x.integral(0.2, 0.1)));
    EXPECT_TRUE(std::isnan(x.average(kNaN, 1)));
    EXPECT_TRUE(std::isnan(x.integral(0, kNaN)));
    EXPECT_TRUE(std::isnan(x.value_at(kNaN)));
    EXPECT_EQ(x.integral(1.5, 1.5), 0.0);
    EXPECT_EQ(x.previous_value(), 6.0);
}

TEST(HistoryLookups, OneSampleHoldsEverywhereUntilTheCurrentTime) {
    RecordedModel r;
    r.record(5.0, 3.0);
    EXPECT_EQ(r.x->value_at(-1), 3.0);
    EXPECT_EQ(r.x->value_at(9), 3.0);
    expect_close(r.x->integral(0, 10), 30.0);
    r.set_current(6.0, 5.0);
    EXPECT_EQ(r.x->value_at(5.5), 4.0);
    expect_close(r.x->integral(5, 6), 4.0);
    expect_close(r.x->average(4, 7), (3.0 + 4.0 + 5.0) / 3);
}

TEST(HistoryLookups, CurrentValueCountsOnlyAfterTheLastRecording) {
    RecordedModel r;
    r.record(0.0, 0.0);
    r.record(1.0, 1.0);
    // Current time at the last recording time, or before it (a run restarted
    // without clearing): the recorded samples alone give the history.
    r.set_current(1.0, 50.0);
    EXPECT_EQ(r.x->value_at(2.0), 1.0);
    expect_close(r.x->integral(0, 2), 1.5);
    r.set_current(0.5, 50.0);
    EXPECT_EQ(r.x->value_at(0.75), 0.75);
    r.set_current(3.0, 5.0);
    EXPECT_EQ(r.x->value_at(2.0), 3.0);
}

TEST(HistoryLookups, ShorterHistoriesHoldTheLatestSamples) {
    // y is recorded only from the third output time on: its samples lie at the
    // last three recording times.
    RecordedModel r;
    r.model.add_component(AlgebraicVariable::create("y", ""));
    Component* y = r.model.get_component("y");
    for (int i = 0; i < 5; ++i) {
        r.record(10.0 + i, 0.0);
        if (i >= 2) {
            y->set_value(100.0 + i);
            y->record_value();
        }
    }
    EXPECT_EQ(y->value_at(12.0), 102.0);
    EXPECT_EQ(y->value_at(13.5), 103.5);
    EXPECT_EQ(y->value_at(10.0), 102.0);  // held before its first sample
    expect_close(y->integral(12, 14), 206.0);
}

TEST(HistoryLookups, TheTimeAxisReadsItsOwnHistory) {
    RecordedModel r;
    for (int i = 0; i < 4; ++i) r.record(1.0 + 0.5 * i, 0.0);
    expect_close(r.t->value_at(1.75), 1.75);
    expect_close(r.t->integral(1.0, 2.5), (2.5 * 2.5 - 1.0) / 2);
    expect_close(r.t->average(1.0, 2.0), 1.5);
}

TEST(HistoryLookups, UnknownSampleTimesAnswerNaN) {
    // A recorded component outside any model, or in a model without time axis,
    // cannot place its samples in time.
    const auto loose = AlgebraicVariable::create("x", "");
    loose->values_mut() = {1, 2, 3};
    EXPECT_TRUE(std::isnan(loose->value_at(0.1)));
    EXPECT_TRUE(std::isnan(loose->average(0, 0.2)));
    EXPECT_TRUE(std::isnan(loose->integral(0, 0.2)));
    EXPECT_EQ(loose->previous_value(), 3.0);

    Model timeless("m");
    timeless.add_component(loose->clone_component());
    EXPECT_TRUE(std::isnan(timeless.get_component("x")->value_at(0.1)));

    // Added to a model that has recorded times, the copy reads them.
    RecordedModel r;
    for (int i = 0; i < 3; ++i) r.record(i, 0.0);
    auto copy = loose->clone_component();
    copy->set_name("z");
    r.model.add_component(std::move(copy));
    EXPECT_EQ(r.model.get_component("z")->value_at(1.5), 2.5);
}

TEST(HistoryCurveTest, ReadsArbitraryRecordingTimes) {
    const double times[] = {0.0, 0.5, 2.0, 2.25};
    const double values[] = {1.0, 2.0, -1.0, 0.0};
    const HistoryCurve curve(times, values, kNaN, 0.0);
    EXPECT_EQ(curve.value_at(0.25), 1.5);
    EXPECT_EQ(curve.value_at(1.25), 0.5);
    EXPECT_EQ(curve.value_at(2.25), 0.0);
    EXPECT_EQ(curve.value_at(3.0), 0.0);
    expect_close(curve.integral(0.0, 2.25), 0.75 + 0.75 - 0.125);
    expect_close(curve.integral(0.25, 1.25), 0.25 * 1.75 + 0.75 * 1.25);
    expect_close(curve.average(0.0, 0.5), 1.5);

    // A non-finite sample spoils only the pieces that touch it.
    const double spoiled[] = {1.0, kNaN, 3.0, 4.0};
    const double even[] = {0.0, 1.0, 2.0, 3.0};
    const HistoryCurve gap(even, spoiled, kNaN, 0.0);
    EXPECT_EQ(gap.value_at(0.0), 1.0);
    EXPECT_TRUE(std::isnan(gap.value_at(0.5)));
    EXPECT_EQ(gap.value_at(2.0), 3.0);
    expect_close(gap.integral(2.0, 3.0), 3.5);
    EXPECT_TRUE(std::isnan(gap.integral(0.0, 3.0)));
}

}  // namespace
}  // namespace arborix::model
