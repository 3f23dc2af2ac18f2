// The declaration parser. Messages, in the order of the steps that give them:
//
//   "Problem matching a component definition."        the line has no declaration shape
//   messages of parse_indexed_declaration_name        malformed family name or size
//   "No {} name." / "Invalid {} name."                 empty or invalid (base) name
//   "Indexed independent variables are not supported."
//   "Invalid {} unit - {}."                            unit text that does not parse
//   "No {} value." / "Invalid {} value/unit combination." / "Invalid {} value."
//   "Problem adding component - indexed family '{}' already exists."
//   messages of check_indexed_family                   family conflicts
//   "Unknown component type."                          keyword not in the table
//   "Problem creating {}." / "Problem adding {} - already exists?"
//
// "{}" is the kind word ("constant", "derived variable", ...).
#include "core/model/statements/component_declarations.hpp"

#include <fmt/core.h>

#include "core/measurement_unit/measurement_unit.hpp"
#include "core/model/model.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/patterns.hpp"
#include "core/utils/number_text.hpp"

namespace arborix::model {
namespace {

// One leading and one trailing quote character (apostrophe or quotation mark)
// removed, independently of each other.
std::string_view strip_quotes(std::string_view argument) {
    if (!argument.empty() && (argument.front() == '\'' || argument.front() == '"')) argument.remove_prefix(1);
    if (!argument.empty() && (argument.back() == '\'' || argument.back() == '"')) argument.remove_suffix(1);
    return argument;
}

// The unit text as the constructors take it (the unit printed back), or the
// "Invalid {} unit - {}." message.
std::expected<std::string, std::string> read_unit(std::string_view text, std::string_view kind_word) {
    measurement_unit::MeasurementUnit unit;
    if (unit.parse(text)) return unit.to_string();
    std::string detail;
    for (const char c : unit.error)
        if (c != '\'' && c != '"') detail.push_back(c);
    if (!detail.empty() && detail.front() >= 'A' && detail.front() <= 'Z')
        detail.front() = static_cast<char>(detail.front() - 'A' + 'a');
    return std::unexpected(fmt::format("Invalid {} unit - {}.", kind_word, detail));
}

struct ValueAndUnit {
    double value = 0.0;
    std::string unit_text;
};

// "9.81_m.s^-2", "0.5" or "inf": the number and its unit text.
std::expected<ValueAndUnit, std::string> read_value(std::string_view text, std::string_view kind_word) {
    if (text.empty()) return std::unexpected(fmt::format("No {} value.", kind_word));
    const std::size_t underscore = text.find('_');
    if (underscore == std::string_view::npos) {
        const auto value = utils::parse_double(text);
        if (!value) return std::unexpected(fmt::format("Invalid {} value.", kind_word));
        return ValueAndUnit{*value, {}};
    }
    const std::string_view number = text.substr(0, underscore);
    const std::string_view unit = text.substr(underscore + 1);
    if (unit.find('_') != std::string_view::npos)
        return std::unexpected(fmt::format("Invalid {} value/unit combination.", kind_word));
    const auto value = utils::parse_double(number);
    if (!value) return std::unexpected(fmt::format("Invalid {} value.", kind_word));
    auto unit_text = read_unit(unit, kind_word);
    if (!unit_text) return std::unexpected(std::move(unit_text.error()));
    return ValueAndUnit{*value, std::move(*unit_text)};
}

std::unique_ptr<Component> create_component(DeclarationKind kind, std::string name, const ValueAndUnit& value,
                                            const std::string& description) {
    switch (kind) {
        case DeclarationKind::Constant:
            return Constant::create(std::move(name), value.value, value.unit_text, description);
        case DeclarationKind::Parameter:
            return Parameter::create(std::move(name), value.value, value.unit_text, description);
        case DeclarationKind::DerivedVariable:
            return DerivedVariable::create(std::move(name), value.value, value.unit_text, description);
        case DeclarationKind::ImplicitVariable:
            return ImplicitVariable::create(std::move(name), value.value, value.unit_text, description);
        case DeclarationKind::IndependentVariable:
            return IndependentVariable::create(std::move(name), value.unit_text, description);
        case DeclarationKind::InputVariable: {
            auto component = InputVariable::create(std::move(name), value.unit_text);
            if (component) component->set_description(description);
            return component;
        }
        case DeclarationKind::AlgebraicVariable: {
            auto component = AlgebraicVariable::create(std::move(name), value.unit_text);
            if (component) component->set_description(description);
            return component;
        }
    }
    return nullptr;
}

bool takes_unit_only(DeclarationKind kind) {
    return kind == DeclarationKind::IndependentVariable || kind == DeclarationKind::AlgebraicVariable ||
           kind == DeclarationKind::InputVariable;
}

}  // namespace

namespace {

// A declaration line read as far as it can be without a model.
struct ReadDeclaration {
    // None for a word the pattern matches that is no declaration keyword.
    std::optional<DeclarationKind> kind;
    std::string_view name;
    std::optional<IndexedDeclarationName> family;
    ValueAndUnit value;
    std::string description;
};

// The steps of the declaration parser that need no model, with their messages.
std::expected<ReadDeclaration, std::string> read_declaration(std::string_view text) {
    const auto fail = [](std::string message) { return std::unexpected(std::move(message)); };
    const auto match = patterns::component_definition().find(text);
    if (!match) return fail("Problem matching a component definition.");
    const std::string_view keyword = match->group_or_empty(1);
    ReadDeclaration read;
    read.name = strip_quotes(match->group_or_empty(2));
    const std::string_view second = strip_quotes(match->group_or_empty(3));
    read.description = strip_quotes(match->group_or_empty(4));

    auto parsed_family = parse_indexed_declaration_name(read.name);
    if (!parsed_family) return fail(std::move(parsed_family.error()));
    read.family = std::move(*parsed_family);

    read.kind = declaration_kind(keyword);
    if (read.kind) {
        const std::string_view word = declaration_kind_word(*read.kind);
        if (read.name.empty()) return fail(fmt::format("No {} name.", word));
        if (!read.family) {
            if (!is_valid_component_name(read.name)) return fail(fmt::format("Invalid {} name.", word));
        } else if (*read.kind == DeclarationKind::IndependentVariable) {
            return fail("Indexed independent variables are not supported.");
        } else if (!is_valid_component_name(read.family->base)) {
            return fail(fmt::format("Invalid {} name.", word));
        }
        if (takes_unit_only(*read.kind)) {
            auto unit_text = read_unit(second, word);
            if (!unit_text) return fail(std::move(unit_text.error()));
            read.value.unit_text = std::move(*unit_text);
        } else {
            auto value = read_value(second, word);
            if (!value) return fail(std::move(value.error()));
            read.value = std::move(*value);
        }
    }
    return read;
}

}  // namespace

std::string DeclaredNames::operator[](std::uint64_t position) const {
    if (!family_size_) return text_;
    return fmt::format("{}[{}]", text_, position);
}

std::expected<DeclaredNames, std::string> parse_component_declaration(Model& model, std::string_view text) {
    const auto fail = [](std::string message) { return std::unexpected(std::move(message)); };
    auto read = read_declaration(text);
    if (!read) return fail(std::move(read.error()));
    const auto& [kind, name, family, value, description] = *read;

    if (!family) {
        if (model.indexed_families.contains(name))
            return fail(fmt::format("Problem adding component - indexed family '{}' already exists.", name));
    } else {
        if (!kind) return fail("Unknown component type.");
        const auto& [base, size] = *family;
        if (auto conflict = check_indexed_family(model, base, size)) return fail(std::move(*conflict));
        model.indexed_families.emplace(base,
                                       IndexedFamily{base, size, family_kind_number(*kind).value_or(0)});
    }
    if (!kind) return fail("Unknown component type.");
    DeclaredNames names =
        family ? DeclaredNames(family->base, family->size) : DeclaredNames(std::string(name));

    const std::string_view word = declaration_kind_word(*kind);
    for (std::string component_name : names) {
        auto component = create_component(*kind, std::move(component_name), value, description);
        if (!component) return fail(fmt::format("Problem creating {}.", word));
        if (!model.add_component(std::move(component)))
            return fail(fmt::format("Problem adding {} - already exists?", word));
    }
    return names;
}

std::optional<IndexedDeclarationName> declared_family(std::string_view text) {
    auto read = read_declaration(text);
    if (!read || !read->kind || !read->family) return std::nullopt;
    return std::move(read->family);
}

std::optional<std::string> check_indexed_family(const Model& model, std::string_view base,
                                                std::uint64_t size) {
    if (model.indexed_families.contains(base))
        return fmt::format("Indexed component family '{}' already exists.", base);
    if (model.get_component(base) != nullptr)
        return fmt::format("Indexed component family '{}' conflicts with an existing scalar component.",
                           base);
    // The first element name that is taken: by looking each one up, or, when the
    // model holds fewer components than the family has elements, by reading the
    // component names.
    std::optional<std::uint64_t> first_conflict;
    if (model.component_count() < size) {
        for (std::size_t i = 0; i < model.component_count(); ++i) {
            const std::string_view name = model.component_at(i)->name();
            // An element name is the base and at least "[0]".
            if (name.size() < base.size() + std::string_view("[0]").size() || !name.starts_with(base) ||
                name[base.size()] != '[' || name.back() != ']')
                continue;
            const std::string_view digits = name.substr(base.size() + 1, name.size() - base.size() - 2);
            const auto index = utils::parse_u64(digits);
            if (!index || *index >= size || std::to_string(*index) != digits) continue;
            if (!first_conflict || *index < *first_conflict) first_conflict = *index;
        }
    } else {
        for (std::uint64_t i = 0; i < size; ++i) {
            if (model.get_component(fmt::format("{}[{}]", base, i)) != nullptr) {
                first_conflict = i;
                break;
            }
        }
    }
    if (first_conflict)
        return fmt::format("Indexed component '{}[{}]' conflicts with an existing component.", base,
                           *first_conflict);
    return std::nullopt;
}

}  // namespace arborix::model
