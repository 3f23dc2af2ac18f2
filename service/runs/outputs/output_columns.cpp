/*
 * Turns a model and a column selection into the ordered names and header cells of an output file.
 * Selected components are sorted into kind groups, which fixes the column order. The model's
 * instance paths give the set of array prefixes, which the display functions need to decide which
 * "[0]" may be dropped. Raw names stay the keys for selections and units; shortened names appear
 * only in the text produced. Header cells come back unquoted, so quoting for the delimiter is a
 * separate, last step.
 */
#include "service/runs/outputs/output_columns.hpp"

#include <fmt/core.h>

#include <array>
#include <optional>

#include "core/utils/number_text.hpp"

namespace arborix::runs {

namespace {

using model::ComponentKind;

// The order here is the output order, and kind_label_index returns positions in this array, so
// moving or inserting a label means changing its numbers too.
constexpr std::array<std::string_view, 8> kKindLabels = {"independent", "parameters", "input",    "algebraic",
                                                         "implicit",    "derived",    "geometry", "light"};

// The position of a kind's label in kKindLabels; none for constants.
std::optional<std::size_t> kind_label_index(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::IndependentVariable:
            return 0;
        case ComponentKind::Parameter:
            return 1;
        case ComponentKind::InputVariable:
            return 2;
        case ComponentKind::AlgebraicVariable:
            return 3;
        case ComponentKind::ImplicitVariable:
            return 4;
        case ComponentKind::DerivedVariable:
            return 5;
        case ComponentKind::GeometryComponent:
            return 6;
        // Both light kinds share one group, so their components stay mixed in model order instead
        // of forming two runs of columns.
        case ComponentKind::LightComponent:
        case ComponentKind::SceneLightComponent:
            return 7;
        case ComponentKind::Constant:
            return std::nullopt;
    }
    return std::nullopt;
}

bool is_selected(const ColumnSelection& selection, const std::string& name) {
    const auto found = selection.find(name);
    return found != selection.end() && found->second;
}

}  // namespace

char delimiter_from_name(std::string_view name) {
    if (name == "Tab") return '\t';
    if (name == "Space") return ' ';
    if (name == "Semicolon (;)") return ';';
    return ',';
}

std::string quote_csv_field(std::string_view field, char delimiter) {
    // The braces build a set of four characters, so one scan finds any of them. With ',' as
    // delimiter, a"b becomes "a""b" and a;b stays bare.
    const bool needs_quotes =
        field.find_first_of(std::string{delimiter, '"', '\n', '\r'}) != std::string_view::npos;
    if (!needs_quotes) return std::string(field);
    std::string quoted;
    quoted.reserve(field.size() + 2);
    quoted += '"';
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string join_quoted_cells(std::span<const std::string> cells, char delimiter) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += delimiter;
        line += quote_csv_field(cells[i], delimiter);
    }
    return line;
}

ColumnSelection extend_column_selection(const ColumnSelection& selection,
                                        std::span<const std::string> first_names,
                                        std::span<const std::string> second_names) {
    // Works on a copy. insert_or_assign is needed below because a plain insert would leave an
    // existing false flag in place.
    ColumnSelection extended = selection;
    for (const auto names : {first_names, second_names})
        for (const std::string& name : names)
            if (!name.empty()) extended.insert_or_assign(name, true);
    return extended;
}

std::span<const std::string_view> component_kind_labels() { return kKindLabels; }

std::vector<std::string> order_components_by_kind(const model::Model& model,
                                                  const ColumnSelection& selection) {
    // One pass sorting the selected components into their groups gives the
    // same order as one pass per label.
    std::array<std::vector<std::string>, kKindLabels.size()> groups;
    for (std::size_t i = 0; i < model.component_count(); ++i) {
        const model::Component* component = model.component_at(i);
        const auto label = kind_label_index(component->kind());
        if (label && is_selected(selection, component->name())) groups[*label].push_back(component->name());
    }
    std::vector<std::string> ordered;
    for (auto& group : groups)
        for (auto& name : group) ordered.push_back(std::move(name));
    return ordered;
}

ArrayPrefixes collect_array_component_prefixes(const model::Model& model) {
    // Prefix -> the instance paths that are elements of it.
    std::map<std::string, std::set<std::string>, std::less<>> members;
    for (const model::SubmodelInstance& instance : model.submodel_instances) {
        const std::string& name = instance.path;
        // The last bracket decides: a[1].b[0] is element 0 of the prefix a[1].b, while a[0].b
        // fails the closing test below because text follows its bracket.
        const std::size_t open = name.rfind('[');
        if (open == std::string::npos) continue;
        const std::string_view rest = std::string_view(name).substr(open + 1);
        if (rest.size() < 2 || rest.back() != ']') continue;
        const std::string_view index = rest.substr(0, rest.size() - 1);
        // An unsigned decimal of 64 bits: one optional "+", then digits.
        if (!utils::parse_u64(index)) continue;
        // Each spelling of an index is a member in its own right, so P[0] beside P[00] makes two
        // and P[0] is not collected. A repeated path counts once because the members form a set.
        members[name.substr(0, open)].insert(name);
    }
    ArrayPrefixes prefixes;
    for (const auto& [prefix, names] : members) {
        std::string zero = prefix + "[0]";
        if (names.size() == 1 && *names.begin() == zero) prefixes.insert(std::move(zero));
    }
    return prefixes;
}

std::string display_component_name(std::string_view name, const ArrayPrefixes& prefixes) {
    if (prefixes.empty()) return std::string(name);
    std::string shown;
    shown.reserve(name.size());
    // Rebuilds the raw path with its indexes, since the prefixes are stored that way. For prefixes
    // a[0] and a[0].b[0], the name a[0].b[0].x is looked up as a[0], then a[0].b[0], and shown as
    // a.b.x.
    std::string running;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view segment =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!running.empty()) running += '.';
        running += segment;
        // The test uses start, not the length of shown, because a segment that is just [0] can
        // shorten to nothing and still needs its dot.
        if (start != 0) shown += '.';
        if (segment.size() >= 3 && segment.ends_with("[0]") && prefixes.contains(running))
            shown += segment.substr(0, segment.size() - 3);
        else
            shown += segment;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return shown;
}

std::vector<std::string> strip_array_index_zero(std::span<const std::string> names,
                                                const ArrayPrefixes& prefixes) {
    std::vector<std::string> shown;
    shown.reserve(names.size());
    for (const std::string& name : names) shown.push_back(display_component_name(name, prefixes));
    return shown;
}

std::vector<std::string> format_output_column_headers(std::span<const std::string> columns,
                                                      const ColumnUnits& units,
                                                      const ArrayPrefixes& prefixes) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (const std::string& column : columns) {
        std::string cell = display_component_name(column, prefixes);
        // The unit is found by the raw name, not the shortened one: leaf[0].area with unit m2
        // becomes leaf.area (m2) when leaf[0] is a prefix.
        const auto unit = units.find(column);
        if (unit != units.end() && !unit->second.empty()) cell = fmt::format("{} ({})", cell, unit->second);
        cells.push_back(std::move(cell));
    }
    return cells;
}

}  // namespace arborix::runs
