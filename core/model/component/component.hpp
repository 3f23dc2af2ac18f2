// Components: the named quantities of a model.
//
// Every quantity a model computes or reads is a component: a name, a current
// value, a unit, a description and the history of recorded values. There are
// ten kinds behind one interface, `Component`. Seven are declared in model text
// (this header); three are bound to the model's 3D scene (geometry_component.hpp,
// light_component.hpp). A model's `ComponentRegistry` (component_registry.hpp)
// owns its components; a component is reached by position (constant time) or by
// name (one hash lookup), and a caller that needs a particular kind asks `kind()`
// or uses `component_cast`.
//
// Histories. `values` holds one sample per recording. The sample times are the
// model's time axis: the history of its first independent variable, which the
// model records with every sample. A history shorter than the axis holds the
// latest samples (its last sample lies at the axis's last time). The current
// value stands at the model's current time (the independent variable's value)
// when that lies after the last recorded time. `value_at`, `average` and
// `integral` read the piecewise-linear curve through these points; before the
// first point the curve holds the first value, after the last point the last.
// While a run records, the latest samples of a stored component may still sit
// in the run's sample table (sample_table.hpp); every history operation here
// answers as if they were in the component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/measurement_unit/measurement_unit.hpp"
#include "core/utils/interpolation.hpp"

namespace arborix::model {

using measurement_unit::MeasurementUnit;
using utils::InterpolationMethod;

// The ten kinds, in the order the model language lists them.
enum class ComponentKind : std::uint8_t {
    Constant,
    Parameter,
    IndependentVariable,
    InputVariable,
    AlgebraicVariable,
    DerivedVariable,
    ImplicitVariable,
    GeometryComponent,
    LightComponent,
    SceneLightComponent,
};
inline constexpr std::size_t kComponentKindCount = static_cast<std::size_t>(ComponentKind::SceneLightComponent) + 1;

// The kind's type name ("Constant", "GeometryComponent", ...).
std::string_view component_kind_name(ComponentKind kind);

// A component name is valid when it is non-empty and holds no Unicode white
// space. Nothing else is refused: dots and brackets are part of qualified names.
bool is_valid_component_name(std::string_view name);

// Derivative symbols: "deriv(" + name + ")" names the derivative of a derived
// variable wherever a series or a dependency is named. A text of at least 7
// bytes that begins with "deriv(" and ends with ")" is the derivative symbol of
// the bytes between (so "deriv()" names the empty name); any other text is a
// plain name.
std::optional<std::string_view> derivative_symbol_target(std::string_view text);
std::string derivative_symbol_text(std::string_view name);

class Component;
class SampleTable;

// A double a component owns that a run may keep elsewhere: in the component
// itself, or, while a run has it bound, in a slot of that run's contiguous
// arrays (engine/run_binding.hpp), so that solvers, evaluation programs and
// recorders stream arrays instead of visiting component objects. Reading,
// writing and `address()` always reach the current place; binding moves the
// value into the slot and releasing moves it back, so nobody outside the run
// sees a difference. A copy owns its value (the current one) and is unbound.
class BoundValue {
  public:
    BoundValue(double value = 0.0) noexcept : own_(value) {}
    BoundValue(const BoundValue& other) noexcept : own_(other.get()) {}
    BoundValue& operator=(const BoundValue& other) noexcept {
        *at_ = other.get();
        return *this;
    }
    BoundValue& operator=(double value) noexcept {
        *at_ = value;
        return *this;
    }
    operator double() const noexcept { return *at_; }
    double get() const noexcept { return *at_; }

    // Where the value is now: valid until the next `bind` or `release`.
    double* address() noexcept { return at_; }
    const double* address() const noexcept { return at_; }

    // Moves the value into `slot`, where it is kept until `release`.
    void bind(double* slot) noexcept {
        *slot = *at_;
        at_ = slot;
    }
    // Moves the value back into the owner.
    void release() noexcept {
        own_ = *at_;
        at_ = &own_;
    }
    bool bound() const noexcept { return at_ != &own_; }

    friend std::ostream& operator<<(std::ostream& out, const BoundValue& value) { return out << value.get(); }

  private:
    double own_;
    double* at_ = &own_;
};

// The model's components in order; a component's position is its index. Blocks
// and expressions read and write the components through this view but cannot
// add, remove or reorder them.
using ComponentList = std::span<const std::unique_ptr<Component>>;

// Hash of names that also accepts string views, so that lookups never build a
// std::string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

// Component name -> position in the component list.
using ComponentIndexMap = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

namespace detail {
// Shared by a component registry with its components: the component whose
// history and value are the model's time axis (its first independent variable),
// or null. The registry keeps it current and clears it before its components go
// away.
struct TimeAxisLink {
    const Component* source = nullptr;
};
}  // namespace detail

class Component {
  public:
    virtual ~Component();
    Component& operator=(const Component&) = delete;

    virtual ComponentKind kind() const noexcept = 0;

    // The kind name, then every field by name in declared order, e.g.
    // `Parameter { name: "k", value: 0.5, unit: MeasurementUnit { ... }, ... }`.
    virtual std::string debug_string() const = 0;

    const std::string& name() const noexcept { return name_; }
    // Declared kinds rename when the new name is valid and answer whether it was;
    // the scene-bound kinds refuse (false, name unchanged). A component inside a
    // model stays registered under the name it had when it was added.
    virtual bool set_name(std::string name) = 0;

    std::optional<std::string> model_name() const {
        return model_name_ ? std::optional<std::string>(*model_name_) : std::nullopt;
    }
    bool has_model_name() const noexcept { return model_name_ != nullptr; }
    void set_model_name(std::optional<std::string> model_name) {
        model_name_ = model_name ? std::make_shared<const std::string>(std::move(*model_name)) : nullptr;
    }
    // The same, with a text the model's other components share (null: none).
    void set_model_name(std::shared_ptr<const std::string> model_name) noexcept {
        model_name_ = std::move(model_name);
    }

    // The current value: `value` of the declared kinds, `committed_value` of the
    // scene-bound kinds.
    virtual double value() const noexcept = 0;
    virtual void set_value(double value) = 0;
    // Where the current value is kept: `value()` is the double at this address
    // for as long as the component lives. Evaluation programs read values
    // through it, without a virtual call per read.
    virtual const double* value_address() const noexcept = 0;

    const MeasurementUnit& unit() const noexcept { return unit_ ? *unit_ : dimensionless_unit(); }
    // The unit to change: this component's own, never one its copies see.
    MeasurementUnit& unit_mut();

    virtual std::string_view description() const noexcept = 0;
    // Replaces the description of a declared kind; the scene-bound kinds ignore it.
    virtual void set_description(std::string description) = 0;

    // The recorded history, oldest first. While the history is bound to a
    // run's sample table, the table's rows of it move into the component
    // first (so a reference taken before a later recording does not show it).
    const std::vector<double>& values() const {
        if (table_ != nullptr) [[unlikely]]
            take_table_rows();
        return values_;
    }
    std::vector<double>& values_mut() {
        if (table_ != nullptr) [[unlikely]]
            take_table_rows();
        return values_;
    }
    // The number of recorded samples, and the samples from `first` on: what
    // `values()` answers, without moving anything out of a sample table.
    std::size_t recorded_count() const noexcept;
    std::vector<double> recorded_from(std::size_t first) const;

    InterpolationMethod interpolation_method() const noexcept { return interpolation_method_; }
    void set_interpolation_method(InterpolationMethod method) noexcept { interpolation_method_ = method; }

    void clear_values() noexcept;
    // Appends the current value to the history.
    void record_value() { values_mut().push_back(value()); }

    // An independent deep copy of the same kind, history included. The copy is
    // not part of any model: it has no time axis until a model adds it.
    virtual std::unique_ptr<Component> clone_component() const = 0;

    // The last recorded value; the current value when nothing is recorded.
    double previous_value() const noexcept;

    // The history at time t (the input series at t for an `InputVariable`).
    // Empty history: the current value. A history whose sample times are unknown
    // (the component is in no model with an independent variable): NaN.
    virtual double value_at(double t) const;
    // The time average over [from, till]: the integral divided by the width, the
    // value at `from` when the width is 0. Empty history: the current value;
    // from > till or a NaN bound: NaN.
    double average(double from, double till) const;
    // The time integral over [from, till] of the piecewise-linear history.
    // Empty history: |till - from| x the current value; from > till: NaN.
    double integral(double from, double till) const;

    // The component whose history gives the sample times and whose value gives
    // the current time, or null when this component is in no model that has an
    // independent variable.
    const Component* time_axis() const noexcept { return time_axis_ ? time_axis_->source : nullptr; }

  protected:
    Component(std::string name, MeasurementUnit unit, InterpolationMethod method);
    // Copies every field but the time axis.
    Component(const Component& other);

    void assign_name(std::string name) { name_ = std::move(name); }
    // The fields shared by every kind, as debug text ("unit: ..., values: [...], ...").
    std::string shared_fields_debug_text() const;

  private:
    friend class ComponentRegistry;
    friend class SampleTable;

    // Moves the rows of this history still in the sample table into `values_`.
    void take_table_rows() const;

    // The dimensionless unit that a component without a unit of its own
    // answers.
    static const MeasurementUnit& dimensionless_unit() noexcept;

    std::string name_;
    // The unit; null when dimensionless, which most components are. Copies
    // share it (a model's copies for its runs, the expressions' copies), so
    // `unit_mut` makes it the component's own before any change.
    std::shared_ptr<MeasurementUnit> unit_;
    // The samples the component holds itself; while `table_` is set, the
    // rest of its history is in that table's column `column_`.
    mutable std::vector<double> values_;
    InterpolationMethod interpolation_method_;
    std::uint32_t column_ = 0;
    // Shared by the components of a model and by copies: a model of a million
    // components names its model once.
    std::shared_ptr<const std::string> model_name_;
    std::shared_ptr<const detail::TimeAxisLink> time_axis_;
    SampleTable* table_ = nullptr;
};

// The component as the kind T, or null when it is of another kind (or null).
template <class T>
T* component_cast(Component* component) noexcept {
    return component != nullptr && component->kind() == T::static_kind ? static_cast<T*>(component) : nullptr;
}
template <class T>
const T* component_cast(const Component* component) noexcept {
    return component != nullptr && component->kind() == T::static_kind ? static_cast<const T*>(component)
                                                                       : nullptr;
}

// ---------------------------------------------------------------------------
// The seven declared kinds. Each is created by its `create` function, which
// answers null when the name is invalid or the unit text does not parse (the
// empty text is the dimensionless unit). A new component has an empty history,
// interpolation `Linear`, no model name and every flag false.

namespace detail {
// A text that costs one null pointer while it is empty, as almost every
// component's description is (a std::string costs 32 bytes in every
// component and in every copy an expression keeps). A copy holds a text of
// its own.
class SparseText {
  public:
    SparseText() noexcept = default;
    explicit SparseText(std::string text)
        : text_(text.empty() ? nullptr : std::make_unique<std::string>(std::move(text))) {}
    SparseText(const SparseText& other)
        : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    SparseText(SparseText&&) noexcept = default;
    SparseText& operator=(const SparseText& other) {
        if (this != &other) *this = SparseText(other);
        return *this;
    }
    SparseText& operator=(SparseText&&) noexcept = default;

    std::string_view view() const noexcept { return text_ ? std::string_view(*text_) : std::string_view(); }

  private:
    std::unique_ptr<std::string> text_;
};
}  // namespace detail

// What the declared kinds share: a plain current value and a description.
class DeclaredComponent : public Component {
  public:
    double value() const noexcept override { return value_.get(); }
    void set_value(double value) noexcept override { value_ = value; }
    const double* value_address() const noexcept override { return value_.address(); }
    // The value itself: writing it is what `set_value` does.
    double* value_address_mut() noexcept { return value_.address(); }
    // The value's storage, which a run binds to its arrays.
    BoundValue& value_storage() noexcept { return value_; }
    std::string_view description() const noexcept override { return description_.view(); }
    void set_description(std::string description) override {
        description_ = detail::SparseText(std::move(description));
    }
    bool set_name(std::string name) override;

  protected:
    DeclaredComponent(std::string name, double value, MeasurementUnit unit, std::string description);
    DeclaredComponent(const DeclaredComponent&) = default;

    // "Kind { name: ..., value: ..., unit: ..., description: ..., values: ...,
    // interpolation_method: ..., model_name: ..." without the closing brace.
    std::string declared_fields_debug_text() const;

  private:
    BoundValue value_;
    detail::SparseText description_;
};

class Constant final : public DeclaredComponent {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::Constant;
    static std::unique_ptr<Constant> create(std::string name, double value, std::string_view unit_text,
                                            std::string description);
    Constant(const Constant&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;

  private:
    using DeclaredComponent::DeclaredComponent;
};

class Parameter final : public DeclaredComponent {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::Parameter;
    static std::unique_ptr<Parameter> create(std::string name, double value, std::string_view unit_text,
                                             std::string description);
    Parameter(const Parameter&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;

    // The parameter is given by an initial() equation.
    bool has_initial_equation = false;

  private:
    using DeclaredComponent::DeclaredComponent;
};

// The time axis of a run; solvers set its value.
class IndependentVariable final : public DeclaredComponent {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::IndependentVariable;
    static std::unique_ptr<IndependentVariable> create(std::string name, std::string_view unit_text,
                                                       std::string description);
    IndependentVariable(const IndependentVariable&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;

  private:
    using DeclaredComponent::DeclaredComponent;
};

// A quantity read from a data series; each model evaluation sets its value from
// the series at the independent variable's value.
class InputVariable final : public DeclaredComponent {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::InputVariable;
    // Value NaN until the first evaluation, empty description and series.
    static std::unique_ptr<InputVariable> create(std::string name, std::string_view unit_text);
    InputVariable(const InputVariable&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;

    // The input series at t (`value_at_independent`), not the history.
    double value_at(double t) const override { return value_at_independent(t); }

    // The series at x: NaN when the abscissae are empty or the two lists differ
    // in length; the first value at or below the first abscissa, the last at or
    // beyond the last one; inside, the segment is found by walking from the
    // cached `value_at_index` (back while x lies below its start, then forward)
    // and stored back, and the value is the segment's start value (`Hold`) or
    // the linear interpolation within it (`Linear`). Monotone lookups cost a few
    // comparisons each. Inline for x inside the segment of the last lookup
    // (strictly inside the series): a solver asks at every evaluation, mostly
    // within the same segment.
    [[gnu::always_inline]] double value_at_independent(double x) const {
        const std::size_t i = value_at_index;
        const std::size_t n = independent_values.size();
        if (i + 1 < n && dependent_values.size() == n) {
            const double* const xs = independent_values.data();
            const double* const ys = dependent_values.data();
            // The search would stay at i and take the same branch.
            if (xs[i] <= x && x < xs[i + 1] && x > xs[0] && x < xs[n - 1]) {
                if (interpolation_method() == InterpolationMethod::Hold) return ys[i];
                return ys[i] + (x - xs[i]) * (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
            }
        }
        return searched_value_at(x);
    }

    // The series' abscissae (ascending) and values, filled by run preparation.
    std::vector<double> independent_values;
    std::vector<double> dependent_values;
    // The segment found by the last lookup: a search hint, not part of the value.
    mutable std::size_t value_at_index = 0;

  private:
    using DeclaredComponent::DeclaredComponent;
    // `value_at_independent` with the search.
    double searched_value_at(double x) const;
};

class AlgebraicVariable final : public DeclaredComponent {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::AlgebraicVariable;
    // Value 0, empty description.
    static std::unique_ptr<AlgebraicVariable> create(std::string name, std::string_view unit_text);
    AlgebraicVariable(const AlgebraicVariable&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;

  private:
    using DeclaredComponent::DeclaredComponent;
};

// A state variable given by its derivative (deriv() equations).
class DerivedVariable final : public DeclaredComponent {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::DerivedVariable;
    // Value 0 and derivative 0; `initial_value` is the given number.
    static std::unique_ptr<DerivedVariable> create(std::string name, double initial_value,
                                                   std::string_view unit_text, std::string description);
    DerivedVariable(const DerivedVariable&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;

    double initial_value = 0.0;
    // The last value computed by the variable's deriv() equation.
    BoundValue derivative = 0.0;
    bool has_initial_equation = false;

  private:
    DerivedVariable(std::string name, MeasurementUnit unit, std::string description, double initial);
};

// A state variable given by a residual equation (differential-algebraic models).
class ImplicitVariable final : public DeclaredComponent {
  public:
    static constexpr ComponentKind static_kind = ComponentKind::ImplicitVariable;
    // Value 0 and residual 0; `initial_value` is the given number.
    static std::unique_ptr<ImplicitVariable> create(std::string name, double initial_value,
                                                    std::string_view unit_text, std::string description);
    ImplicitVariable(const ImplicitVariable&) = default;

    ComponentKind kind() const noexcept override { return static_kind; }
    std::string debug_string() const override;
    std::unique_ptr<Component> clone_component() const override;

    double initial_value = 0.0;
    // The last value computed by the variable's residual() equation.
    BoundValue residual = 0.0;
    bool has_initial_equation = false;

  private:
    ImplicitVariable(std::string name, MeasurementUnit unit, std::string description, double initial);
};

}  // namespace arborix::model
