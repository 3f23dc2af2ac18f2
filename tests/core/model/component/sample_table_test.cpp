// Histories bound to a sample table: while a run records rows into the
// table, the components answer every history operation as if each sample
// had been appended to them, and releasing leaves exactly those histories.
#include "core/model/component/sample_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/model/model.hpp"

namespace arborix::model {
namespace sample_table_test {

// A model with a time axis t and two recorded variables x and y; x and y can
// be bound to a table, t is recorded into itself (as the recorder does).
struct TableModel {
    Model model{"m"};
    Component* t;
    Component* x;
    Component* y;
    SampleTable table;

    TableModel() {
        model.add_component(IndependentVariable::create("t", "d", ""));
        model.add_component(AlgebraicVariable::create("x", ""));
        model.add_component(AlgebraicVariable::create("y", ""));
        t = model.get_component("t");
        x = model.get_component("x");
        y = model.get_component("y");
    }
    void bind() {
        const std::vector<Component*> columns{x, y};
        table.bind(columns);
    }
    // One recording at `time`: x = value, y = -value.
    void record(double time, double value) {
        t->set_value(time);
        x->set_value(value);
        y->set_value(-value);
        t->record_value();
        if (table.bound()) {
            double* row = table.append_row();
            row[0] = value;
            row[1] = -value;
        } else {
            x->record_value();
            y->record_value();
        }
    }
};

// History [1, 2, 3, 4] at 0, 0.1, 0.2, 0.3 and the current value 10 at 0.35,
// the first two samples appended before the binding and the last two in the
// table: the lookups read the curve through all four (its integrals are
// trapezoids, computed by hand).
TEST(SampleTable, BoundHistoriesAnswerEveryLookupAsAppendedOnes) {
    TableModel m;
    m.record(0.0, 1.0);
    m.record(0.1, 2.0);
    m.bind();
    m.record(0.2, 3.0);
    m.record(0.3, 4.0);
    m.t->set_value(0.35);
    m.x->set_value(10.0);
    const Component& x = *m.x;

    // Read without moving anything out of the table.
    EXPECT_EQ(x.recorded_count(), 4u);
    struct Slice {
        std::size_t first;
        std::vector<double> expected;
    };
    const Slice slices[] = {
        {0, {1, 2, 3, 4}}, {1, {2, 3, 4}}, {2, {3, 4}}, {3, {4}}, {4, {}}, {7, {}},
    };
    for (const Slice& s : slices) {
        SCOPED_TRACE(s.first);
        EXPECT_EQ(x.recorded_from(s.first), s.expected);
    }

    struct Case {
        const char* what;
        double actual, expected;
    };
    const Case cases[] = {
        {"previous_value", x.previous_value(), 4.0},
        {"value_at(0.05)", x.value_at(0.05), 1.5},
        {"value_at(0.25)", x.value_at(0.25), 3.5},
        {"value_at(0.325)", x.value_at(0.325), 7.0},
        {"average(0.1, 0.3)", x.average(0.1, 0.3), 3.0},
        {"integral(0, 0.3)", x.integral(0, 0.3), 0.75},
        {"integral(0, 0.35)", x.integral(0, 0.35), 0.75 + 0.05 * (4 + 10) / 2},
        {"y.previous_value", m.y->previous_value(), -4.0},
        {"y.integral(0.2, 0.3)", m.y->integral(0.2, 0.3), -0.35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.actual, c.expected, 1e-12);
    }
    EXPECT_EQ(x.values(), (std::vector<double>{1, 2, 3, 4}));

    // Rows recorded after a read still belong to the history, once each.
    m.record(0.4, 5.0);
    EXPECT_EQ(x.recorded_count(), 5u);
    EXPECT_EQ(x.values(), (std::vector<double>{1, 2, 3, 4, 5}));
    m.table.release();
    EXPECT_FALSE(m.table.bound());
    EXPECT_EQ(x.values(), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(m.y->values(), (std::vector<double>{-1, -2, -3, -4, -5}));
    // Unbound again: appends go to the component.
    m.record(0.5, 6.0);
    EXPECT_EQ(m.table.rows(), 0u);
    EXPECT_EQ(x.values().back(), 6.0);
}

// Changing a bound history keeps its order: clearing drops what the table
// held of it, an append of its own lands after the rows so far, a copy owns
// the whole history and is not bound.
TEST(SampleTable, ClearsAppendsAndCopiesOfBoundHistories) {
    TableModel m;
    m.bind();
    m.record(0.0, 1.0);
    m.record(1.0, 2.0);
    m.x->clear_values();
    EXPECT_EQ(m.x->recorded_count(), 0u);
    EXPECT_EQ(m.y->recorded_count(), 2u);
    m.record(2.0, 3.0);
    m.x->set_value(7.0);
    m.x->record_value();
    m.record(3.0, 4.0);

    const std::unique_ptr<Component> copy = m.x->clone_component();
    EXPECT_EQ(copy->values(), (std::vector<double>{3, 7, 4}));
    EXPECT_EQ(m.x->recorded_count(), 3u);

    // Forgetting the rows leaves each history what it took itself.
    m.table.clear_rows();
    EXPECT_EQ(m.y->values(), std::vector<double>{});
    m.record(4.0, 5.0);
    m.table.release();
    EXPECT_EQ(m.x->values(), (std::vector<double>{3, 7, 5}));
    EXPECT_EQ(m.y->values(), std::vector<double>{-5});
    EXPECT_EQ(copy->values(), (std::vector<double>{3, 7, 4}));
}

// A component listed twice, or bound to another table, gets one column only;
// a component that goes away while bound is never touched again.
TEST(SampleTable, RepeatsOtherTablesAndRemovedComponents) {
    TableModel m;
    const std::vector<Component*> twice{m.x, m.x, nullptr};
    m.table.bind(twice);
    ASSERT_EQ(m.table.columns(), 3u);
    EXPECT_EQ(m.table.components()[0], m.x);
    EXPECT_EQ(m.table.components()[1], nullptr);
    EXPECT_EQ(m.table.components()[2], nullptr);

    SampleTable other;
    const std::vector<Component*> x_only{m.x};
    other.bind(x_only);
    EXPECT_EQ(other.components()[0], nullptr);
    other.release();

    std::unique_ptr<Component> loose = AlgebraicVariable::create("loose", "");
    const std::vector<Component*> loose_only{loose.get()};
    other.bind(loose_only);
    other.append_row()[0] = 1.0;
    loose.reset();
    EXPECT_EQ(other.components()[0], nullptr);
    other.release();  // must not reach the destroyed component

    double* row = m.table.append_row();
    row[0] = 8.0;
    row[1] = 9.0;
    m.table.release();
    EXPECT_EQ(m.x->values(), std::vector<double>{8.0});
}

}  // namespace
}  // namespace arborix::model
