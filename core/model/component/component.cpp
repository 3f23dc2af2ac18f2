/*
 * Builds, copies, names, prints and queries the components of a model, and reads their histories
 * as curves over time. The create functions turn a name and a unit text into a component or null,
 * and the debug texts grow from one common prefix per declared kind. A history may be split
 * between the component's own vector and a column of a run's sample table, so the history methods
 * either join the two parts or pull the table's rows in first. Time queries then pair the samples
 * with those of the model's time axis.
 */
#include "core/model/component/component.hpp"

#include <algorithm>
#include <cmath>

#include "core/model/component/debug_text.hpp"
#include "core/model/component/history.hpp"
#include "core/model/component/sample_table.hpp"
#include "core/utils/constants.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {

namespace {

using utils::kNaN;

// Turns the success flag of `parse` into an optional, so that a half-parsed unit never reaches a
// create function.
std::optional<MeasurementUnit> parse_unit(std::string_view unit_text) {
    MeasurementUnit unit;
    if (!unit.parse(unit_text)) return std::nullopt;
    return unit;
}

// Writes the separator before the name, so the first field of a text has to be written by hand, as
// the callers do with "unit: " and " { name: ".
void append_field(std::string& out, std::string_view name) {
    out += ", ";
    out += name;
    out += ": ";
}

}  // namespace

std::string_view component_kind_name(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::Constant:
            return "Constant";
        case ComponentKind::Parameter:
            return "Parameter";
        case ComponentKind::IndependentVariable:
            return "IndependentVariable";
        case ComponentKind::InputVariable:
            return "InputVariable";
        case ComponentKind::AlgebraicVariable:
            return "AlgebraicVariable";
        case ComponentKind::DerivedVariable:
            return "DerivedVariable";
        case ComponentKind::ImplicitVariable:
            return "ImplicitVariable";
        case ComponentKind::GeometryComponent:
            return "GeometryComponent";
        case ComponentKind::LightComponent:
            return "LightComponent";
        case ComponentKind::SceneLightComponent:
            return "SceneLightComponent";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new kind is not listed.
    return "Component";
}

bool is_valid_component_name(std::string_view name) {
    return !name.empty() && !utils::contains_white_space(name);
}

// Only the two ends are tested, so the inner text may itself hold brackets: "deriv(deriv(x))" has
// 15 bytes and gives the 15 - 6 - 1 = 8 bytes "deriv(x)". The result is a view into `text` and is
// valid only as long as the caller's bytes are.
std::optional<std::string_view> derivative_symbol_target(std::string_view text) {
    constexpr std::string_view kOpen = "deriv(";
    if (text.size() < kOpen.size() + 1 || !text.starts_with(kOpen) || !text.ends_with(')'))
        return std::nullopt;
    return text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
}

// The inverse of `derivative_symbol_target`: taking the target of this text gives `name` back,
// even when it is empty. The name is not checked here.
std::string derivative_symbol_text(std::string_view name) {
    std::string text = "deriv(";
    text += name;
    text += ')';
    return text;
}

// ---------------------------------------------------------------------------
// Component

Component::Component(std::string name, MeasurementUnit unit, InterpolationMethod method)
    : name_(std::move(name)), interpolation_method_(method) {
    // A dimensionless unit is stored as null, so the usual component allocates nothing for it;
    // `unit()` answers the shared static instead.
    if (unit != dimensionless_unit()) unit_ = std::make_shared<MeasurementUnit>(std::move(unit));
}

// One instance serves all components without a unit of their own. It is built at the first call,
// so it does not depend on the initialization order of other statics.
const MeasurementUnit& Component::dimensionless_unit() noexcept {
    static const MeasurementUnit dimensionless;
    return dimensionless;
}

// Copy on write. A null unit becomes a fresh one, so the shared static is never changed, and a
// unit also held by a copy is duplicated first. With one clone the use count is 2: the first
// `unit_mut` on either side splits them, and later calls edit in place. Do not keep the reference
// across a copy of the component, since the new copy shares the unit it refers to.
MeasurementUnit& Component::unit_mut() {
    if (!unit_)
        unit_ = std::make_shared<MeasurementUnit>();
    else if (unit_.use_count() != 1)
        unit_ = std::make_shared<MeasurementUnit>(*unit_);
    return *unit_;
}

// `time_axis_`, `column_` and `table_` are left at their defaults on purpose of the contract: the
// copy belongs to no model and no run. Were `table_` copied, two components would claim one column
// and the copy's destructor would make the table forget the original's.
Component::Component(const Component& other)
    : name_(other.name_),
      unit_(other.unit_),
      values_(other.values_),
      interpolation_method_(other.interpolation_method_),
      model_name_(other.model_name_) {
    // The copy owns the whole history; the original's rows stay in its table.
    if (other.table_ != nullptr) other.table_->append_rows(other.column_, values_);
}

Component::~Component() {
    // The pointer is followed here, so a table that goes away before its components must have
    // reset their `table_` first.
    if (table_ != nullptr) table_->forget(column_);
}

// Needs a non-null `table_`; `values()` and `values_mut()` test it before calling. It can be const
// because `values_` is mutable: the rows only change place, and the history stays the same.
void Component::take_table_rows() const { table_->take_rows(column_); }

std::size_t Component::recorded_count() const noexcept {
    return values_.size() + (table_ != nullptr ? table_->pending_rows(column_) : 0);
}

// `first` counts over the whole history, own samples before table rows. With 5 own samples,
// `first` = 3 takes the last 2 of them and then the table's rows from the start, while `first` = 7
// takes no own sample and skips 2 rows.
std::vector<double> Component::recorded_from(std::size_t first) const {
    std::vector<double> out;
    if (first < values_.size())
        out.assign(values_.begin() + static_cast<std::ptrdiff_t>(first), values_.end());
    // The comparison guards the unsigned subtraction: with `first` = 3 and 5 own samples, 3 - 5
    // would wrap to a huge skip count.
    if (table_ != nullptr)
        table_->append_rows(column_, out, first > values_.size() ? first - values_.size() : 0);
    return out;
}

// The rows still in the table have to be passed over too, or the next `values()` would bring
// cleared samples back. The component stays bound, so later recordings still reach it.
void Component::clear_values() noexcept {
    values_.clear();
    if (table_ != nullptr) table_->skip_rows(column_);
}

double Component::previous_value() const noexcept {
    // Going through `values()` brings pending rows in first, so `back()` is the latest sample and
    // not merely the latest one the component held itself.
    const std::vector<double>& recorded = values();
    return recorded.empty() ? value() : recorded.back();
}

namespace {

// The samples of a history with their recording times: the latest samples,
// aligned with the end of the model's time axis. None when the times are
// unknown (no time axis, or nothing recorded on it).
std::optional<HistoryCurve> timed_history(const Component& component) {
    const Component* axis = component.time_axis();
    if (axis == nullptr) return std::nullopt;
    // Both spans look into vectors owned by the components, so neither history may grow while they
    // are in use.
    std::span<const double> times = axis->values();
    std::span<const double> values = component.values();
    // Aligns the two ends: with times 0, 1, 2, 3 and two values, the values belong to times 2 and
    // 3. If the history is the longer one, its oldest samples are left out.
    const std::size_t count = std::min(times.size(), values.size());
    if (count == 0) return std::nullopt;
    return HistoryCurve(times.last(count), values.last(count), axis->value(), component.value());
}

}  // namespace

double Component::value_at(double t) const {
    // Tested before the time axis is looked up, so a component with nothing recorded answers its
    // current value even outside a model; NaN is left for samples whose times are unknown.
    if (recorded_count() == 0) return value();
    const auto curve = timed_history(*this);
    return curve ? curve->value_at(t) : kNaN;
}

double Component::average(double from, double till) const {
    // Comes before the check of the bounds, so an empty history gives the current value even for
    // reversed or NaN bounds.
    if (recorded_count() == 0) return value();
    if (std::isnan(from) || std::isnan(till) || from > till) return kNaN;
    const auto curve = timed_history(*this);
    return curve ? curve->average(from, till) : kNaN;
}

double Component::integral(double from, double till) const {
    // With nothing recorded the value counts as constant and the order of the bounds does not
    // matter: from 5 till 2 with value 3 gives 9. Once samples exist, the same bounds give NaN.
    if (recorded_count() == 0) return std::fabs(till - from) * value();
    if (std::isnan(from) || std::isnan(till) || from > till) return kNaN;
    const auto curve = timed_history(*this);
    return curve ? curve->integral(from, till) : kNaN;
}

// Begins without a separator and holds neither name nor value, so the caller writes those around
// it. The declared kinds use `declared_fields_debug_text` instead, because their description
// stands between the unit and the values.
std::string Component::shared_fields_debug_text() const {
    std::string out = "unit: ";
    out += unit().debug_string();
    append_field(out, "values");
    detail::append_debug_numbers(out, values());
    append_field(out, "interpolation_method");
    out += utils::interpolation_method_name(interpolation_method_);
    append_field(out, "model_name");
    detail::append_debug_optional_text(out, model_name());
    return out;
}

// ---------------------------------------------------------------------------
// Declared kinds

DeclaredComponent::DeclaredComponent(std::string name, double value, MeasurementUnit unit,
                                     std::string description)
    : Component(std::move(name), std::move(unit), InterpolationMethod::Linear),
      value_(value),
      description_(std::move(description)) {}

// Checks only the form of the name; it does not look for another component that already has it.
bool DeclaredComponent::set_name(std::string name) {
    if (!is_valid_component_name(name)) return false;
    assign_name(std::move(name));
    return true;
}

// The brace stays open so that each kind can append its own fields before closing it. `kind()` is
// virtual, so the text starts with the name of the concrete kind.
std::string DeclaredComponent::declared_fields_debug_text() const {
    std::string out(component_kind_name(kind()));
    out += " { name: ";
    detail::append_debug_quoted(out, name());
    append_field(out, "value");
    detail::append_debug_number(out, value_);
    append_field(out, "unit");
    out += unit().debug_string();
    append_field(out, "description");
    detail::append_debug_quoted(out, description_.view());
    append_field(out, "values");
    detail::append_debug_numbers(out, values());
    append_field(out, "interpolation_method");
    out += utils::interpolation_method_name(interpolation_method());
    append_field(out, "model_name");
    detail::append_debug_optional_text(out, model_name());
    return out;
}

// Null does not tell whether the name or the unit was refused. The create functions of the other
// kinds follow the same order: name, unit, then construction.
std::unique_ptr<Constant> Constant::create(std::string name, double value, std::string_view unit_text,
                                           std::string description) {
    if (!is_valid_component_name(name)) return nullptr;
    auto unit = parse_unit(unit_text);
    if (!unit) return nullptr;
    // `make_unique` cannot reach the non-public constructor, hence the plain `new`, owned at once
    // by the pointer. Cloning can use `make_unique` because the copy constructor is public.
    return std::unique_ptr<Constant>(
        new Constant(std::move(name), value, std::move(*unit), std::move(description)));
}

std::string Constant::debug_string() const { return declared_fields_debug_text() + " }"; }

std::unique_ptr<Component> Constant::clone_component() const { return std::make_unique<Constant>(*this); }

std::unique_ptr<Parameter> Parameter::create(std::string name, double value, std::string_view unit_text,
                                             std::string description) {
    if (!is_valid_component_name(name)) return nullptr;
    auto unit = parse_unit(unit_text);
    if (!unit) return nullptr;
    return std::unique_ptr<Parameter>(
        new Parameter(std::move(name), value, std::move(*unit), std::move(description)));
}

std::string Parameter::debug_string() const {
    std::string out = declared_fields_debug_text();
    append_field(out, "has_initial_equation");
    detail::append_debug_bool(out, has_initial_equation);
    return out + " }";
}

std::unique_ptr<Component> Parameter::clone_component() const { return std::make_unique<Parameter>(*this); }

std::unique_ptr<IndependentVariable> IndependentVariable::create(std::string name, std::string_view unit_text,
                                                                 std::string description) {
    if (!is_valid_component_name(name)) return nullptr;
    auto unit = parse_unit(unit_text);
    if (!unit) return nullptr;
    return std::unique_ptr<IndependentVariable>(
        new IndependentVariable(std::move(name), 0.0, std::move(*unit), std::move(description)));
}

std::string IndependentVariable::debug_string() const { return declared_fields_debug_text() + " }"; }

// A clone does not become a model's time axis by being copied: the link that names the axis still
// points at the original.
std::unique_ptr<Component> IndependentVariable::clone_component() const {
    return std::make_unique<IndependentVariable>(*this);
}

std::unique_ptr<InputVariable> InputVariable::create(std::string name, std::string_view unit_text) {
    if (!is_valid_component_name(name)) return nullptr;
    auto unit = parse_unit(unit_text);
    if (!unit) return nullptr;
    // NaN rather than 0 makes a read before the first evaluation visible, since it carries through
    // arithmetic.
    return std::unique_ptr<InputVariable>(new InputVariable(std::move(name), kNaN, std::move(*unit), {}));
}

// The search hint is printed as well, so two variables with the same series can differ in their
// text after different lookups.
std::string InputVariable::debug_string() const {
    std::string out = declared_fields_debug_text();
    append_field(out, "independent_values");
    detail::append_debug_numbers(out, independent_values);
    append_field(out, "dependent_values");
    detail::append_debug_numbers(out, dependent_values);
    append_field(out, "value_at_index");
    out += std::to_string(value_at_index);
    return out + " }";
}

std::unique_ptr<Component> InputVariable::clone_component() const {
    return std::make_unique<InputVariable>(*this);
}

// The slow path of `value_at_independent`, taken when x lies outside the cached segment or at an
// end of the series. The abscissae must be ascending, since both the end checks and the walk rely
// on it.
double InputVariable::searched_value_at(double x) const {
    const std::vector<double>& xs = independent_values;
    const std::vector<double>& ys = dependent_values;
    const std::size_t n = xs.size();
    if (n == 0 || ys.size() != n) return kNaN;
    if (x <= xs[0]) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    // The hint may come from a longer series, so it is brought into range first. From there the
    // walk goes back, then forward: with abscissae 0, 10, 20, 30 and hint 2, x = 12 steps back to
    // 1 and stops there.
    std::size_t i = value_at_index < n ? value_at_index : n - 1;
    while (i > 0 && xs[i] > x) --i;
    while (i + 1 < n && x >= xs[i + 1]) ++i;
    // Keeps the second index in range when i is the last one. For an ordinary number the end
    // checks above leave i below n - 1, so j is i + 1.
    const std::size_t j = i + 1 < n ? i + 1 : i;
    // Written even though the method is const, so two threads must not look up the same variable
    // at the same time.
    value_at_index = i;
    if (interpolation_method() == InterpolationMethod::Hold) return x >= xs[j] ? ys[j] : ys[i];
    if (j == i) return ys[i];
    // For abscissae 0, 10, 20, 30 and values 1, 3, 7, 9, x = 25 lands in segment 2 and gives 7 + 5
    // * 2 / 10 = 8. The forward walk passes equal abscissae, so at a repeated one the later value
    // counts and the divisor is not zero.
    return ys[i] + (x - xs[i]) * (ys[j] - ys[i]) / (xs[j] - xs[i]);
}

std::unique_ptr<AlgebraicVariable> AlgebraicVariable::create(std::string name, std::string_view unit_text) {
    if (!is_valid_component_name(name)) return nullptr;
    auto unit = parse_unit(unit_text);
    if (!unit) return nullptr;
    return std::unique_ptr<AlgebraicVariable>(
        new AlgebraicVariable(std::move(name), 0.0, std::move(*unit), {}));
}

std::string AlgebraicVariable::debug_string() const { return declared_fields_debug_text() + " }"; }

std::unique_ptr<Component> AlgebraicVariable::clone_component() const {
    return std::make_unique<AlgebraicVariable>(*this);
}

// The initial number goes only into `initial_value`; the current value starts at 0. Created with
// 5, the variable answers 0 from `value()` until something sets it.
DerivedVariable::DerivedVariable(std::string name, MeasurementUnit unit, std::string description,
                                 double initial)
    : DeclaredComponent(std::move(name), 0.0, std::move(unit), std::move(description)),
      initial_value(initial) {}

std::unique_ptr<DerivedVariable> DerivedVariable::create(std::string name, double initial_value,
                                                         std::string_view unit_text,
                                                         std::string description) {
    if (!is_valid_component_name(name)) return nullptr;
    auto unit = parse_unit(unit_text);
    if (!unit) return nullptr;
    return std::unique_ptr<DerivedVariable>(
        new DerivedVariable(std::move(name), std::move(*unit), std::move(description), initial_value));
}

std::string DerivedVariable::debug_string() const {
    std::string out = declared_fields_debug_text();
    append_field(out, "initial_value");
    detail::append_debug_number(out, initial_value);
    append_field(out, "derivative");
    // Read through `BoundValue`, so during a run this shows the number in the run's slot.
    detail::append_debug_number(out, derivative);
    append_field(out, "has_initial_equation");
    detail::append_debug_bool(out, has_initial_equation);
    return out + " }";
}

// The value and the derivative are copied out of any slots they are bound to, so the clone owns
// both and does not depend on the run's arrays.
std::unique_ptr<Component> DerivedVariable::clone_component() const {
    return std::make_unique<DerivedVariable>(*this);
}

// As with `DerivedVariable`, the current value starts at 0 and does not follow `initial_value` by
// itself.
ImplicitVariable::ImplicitVariable(std::string name, MeasurementUnit unit, std::string description,
                                   double initial)
    : DeclaredComponent(std::move(name), 0.0, std::move(unit), std::move(description)),
      initial_value(initial) {}

std::unique_ptr<ImplicitVariable> ImplicitVariable::create(std::string name, double initial_value,
                                                           std::string_view unit_text,
                                                           std::string description) {
    if (!is_valid_component_name(name)) return nullptr;
    auto unit = parse_unit(unit_text);
    if (!unit) return nullptr;
    return std::unique_ptr<ImplicitVariable>(
        new ImplicitVariable(std::move(name), std::move(*unit), std::move(description), initial_value));
}

std::string ImplicitVariable::debug_string() const {
    std::string out = declared_fields_debug_text();
    append_field(out, "initial_value");
    detail::append_debug_number(out, initial_value);
    append_field(out, "residual");
    detail::append_debug_number(out, residual);
    append_field(out, "has_initial_equation");
    detail::append_debug_bool(out, has_initial_equation);
    return out + " }";
}

// The residual, like the value, is copied as its current number and is unbound in the clone.
std::unique_ptr<Component> ImplicitVariable::clone_component() const {
    return std::make_unique<ImplicitVariable>(*this);
}

}  // namespace arborix::model
