#include "core/model/submodels/submodel_templates.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "core/model/text/declarations.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/model_header.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

std::unexpected<std::string> invalid_argument_list(std::string_view text) {
    return std::unexpected(fmt::format("Invalid submodel argument list for '{}'.", text));
}

bool is_blank_after_comment(std::string_view line) { return utils::trim(strip_line_comment(line)).empty(); }

// +1 for every "{" and -1 for every "}" of the line before its "//" comment.
long long brace_balance(std::string_view line) {
    long long balance = 0;
    for (const char c : strip_line_comment(line)) {
        if (c == '{') ++balance;
        if (c == '}') --balance;
    }
    return balance;
}

// A size of an indexed local component: a positive unsigned literal or a parameter name.
std::optional<std::string> check_local_size(std::string_view size_text, const SubmodelTemplate& definition) {
    if (const auto size = utils::parse_u64(size_text)) {
        if (*size == 0) return std::string("Indexed component size should be greater than zero.");
        return std::nullopt;
    }
    if (std::ranges::find(definition.parameters, size_text) != definition.parameters.end())
        return std::nullopt;
    return fmt::format("Unknown submodel template argument '{}' in indexed component declaration.",
                       size_text);
}

}  // namespace

bool is_submodel_identifier(std::string_view text) {
    if (text.empty() || !is_identifier_start(text.front())) return false;
    return std::ranges::all_of(text.substr(1), [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

std::expected<SubmodelReference, std::string> parse_submodel_reference(std::string_view text) {
    text = utils::trim(text);
    if (text.empty()) return std::unexpected(std::string("Missing submodel name."));
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) {
        if (!is_submodel_identifier(text))
            return std::unexpected(fmt::format("Invalid submodel name '{}'.", text));
        return SubmodelReference{std::string(text), {}};
    }
    if (!text.ends_with(')')) return invalid_argument_list(text);
    const std::string_view name = utils::trim(text.substr(0, open));
    if (!is_submodel_identifier(name))
        return std::unexpected(fmt::format("Invalid submodel name '{}'.", name));
    const auto close = find_closing_parenthesis(text, open);
    if (!close || *close != text.size() - 1) return invalid_argument_list(text);

    SubmodelReference reference{std::string(name), {}};
    const std::string_view inner = utils::trim(text.substr(open + 1, *close - open - 1));
    if (inner.empty()) return reference;
    for (const std::string_view part : split_top_level_arguments(inner)) {
        if (part.empty()) return invalid_argument_list(text);
        reference.arguments.emplace_back(part);
    }
    return reference;
}

std::optional<std::string> validate_template_parameters(std::span<const std::string> names) {
    std::vector<std::string_view> seen;
    for (const std::string& written : names) {
        const std::string_view name = utils::trim(written);
        if (!is_submodel_identifier(name))
            return fmt::format("Invalid submodel template parameter '{}'.", written);
        if (std::ranges::find(seen, name) != seen.end())
            return fmt::format("Duplicate submodel template parameter '{}'.", name);
        seen.push_back(name);
    }
    return std::nullopt;
}

const std::string* SubmodelTemplate::find_local(std::string_view base_name) const {
    const auto it = local_index_.find(base_name);
    return it == local_index_.end() ? nullptr : &locals[it->second].keyword;
}

void SubmodelTemplate::set_local(std::string_view base_name, std::string_view keyword) {
    const auto [it, inserted] = local_index_.try_emplace(std::string(base_name), locals.size());
    if (inserted)
        locals.push_back({std::string(base_name), std::string(keyword)});
    else
        locals[it->second].keyword = keyword;
}

std::expected<std::optional<SubmodelTemplate>, std::string> parse_template_declaration(
    std::span<const std::string> arguments) {
    if (arguments.empty() || arguments.size() > 2 || utils::trim(arguments[0]).empty())
        return std::optional<SubmodelTemplate>();
    auto reference = parse_submodel_reference(arguments[0]);
    if (!reference) return std::unexpected(std::move(reference.error()));
    if (auto message = validate_template_parameters(reference->arguments))
        return std::unexpected(std::move(*message));

    SubmodelTemplate definition;
    definition.name = std::move(reference->name);
    for (const std::string& parameter : reference->arguments)
        definition.parameters.emplace_back(utils::trim(parameter));
    if (arguments.size() == 2) definition.description = utils::trim(arguments[1]);
    return std::optional<SubmodelTemplate>(std::move(definition));
}

bool opens_model_block(std::span<const NumberedLine> lines, std::size_t index) {
    if (index >= lines.size()) return false;
    const auto after = text_after_model_header(lines[index].text);
    if (after && after->find('{') != std::string_view::npos) return true;
    for (std::size_t i = index + 1; i < lines.size(); ++i) {
        const std::string_view text = utils::trim(strip_line_comment(lines[i].text));
        if (!text.empty()) return text == "{";
    }
    return false;
}

std::expected<ModelBody, std::string> read_model_body(std::span<const NumberedLine> lines,
                                                      std::size_t index) {
    ModelBody body;
    std::size_t position = index + 1;
    const auto after = index < lines.size() ? text_after_model_header(lines[index].text) : std::nullopt;
    const std::size_t brace = after ? after->find('{') : std::string_view::npos;
    if (brace != std::string_view::npos) {
        const std::string_view rest = utils::trim(after->substr(brace + 1));
        if (rest == "}") {
            body.next = index + 1;
            return body;
        }
        if (!rest.empty()) body.lines.push_back({lines[index].number, std::string(rest)});
    } else {
        while (position < lines.size() && is_blank_after_comment(lines[position].text)) ++position;
        if (position >= lines.size() || utils::trim(strip_line_comment(lines[position].text)) != "{")
            return std::unexpected(std::string("No opening brace found for model definition."));
        ++position;
    }

    long long depth = 1;
    for (; position < lines.size(); ++position) {
        depth += brace_balance(lines[position].text);
        if (depth == 0) {
            body.next = position + 1;
            return body;
        }
        body.lines.push_back(lines[position]);
    }
    return std::unexpected(std::string("No closing brace found for model definition."));
}

std::optional<SubmodelInstanceDeclaration> parse_instance_declaration(
    std::span<const std::string> arguments) {
    if (arguments.size() != 2 && arguments.size() != 3) return std::nullopt;
    const std::string_view name = utils::trim(arguments[0]);
    if (name.empty()) return std::nullopt;
    auto reference = parse_submodel_reference(arguments[1]);
    if (!reference) return std::nullopt;

    SubmodelInstanceDeclaration declaration;
    declaration.template_ref = std::move(*reference);
    if (arguments.size() == 3) declaration.description = utils::trim(arguments[2]);
    declaration.name = name;
    const auto split = split_indexed_declaration(name);
    if (split && *split) {
        const auto size = utils::parse_u64((*split)->size_text);
        if (size && *size > 0) {
            declaration.kind = InstanceKind::Array;
            declaration.size = *size;
            declaration.name = std::move((*split)->base);
        } else if (utils::trim((*split)->size_text) == "?") {
            declaration.deferred = true;
            declaration.name = std::move((*split)->base);
        }
    }
    return declaration;
}

std::string declaration_base_name(std::string_view name) {
    const auto split = split_indexed_declaration(name);
    if (split && *split) return std::move((*split)->base);
    return std::string(name);
}

std::expected<std::size_t, std::string> register_template(std::span<const NumberedLine> lines,
                                                          std::size_t index,
                                                          std::span<const std::string> arguments,
                                                          SubmodelTemplates& templates, LineErrors& errors) {
    auto body = read_model_body(lines, index);
    if (!body) return std::unexpected(std::move(body.error()));
    const std::size_t header_line = lines[index].number;

    auto declaration = parse_template_declaration(arguments);
    if (!declaration) {
        errors.insert_or_assign(header_line, std::move(declaration.error()));
        return body->next;
    }
    if (!*declaration) {
        errors.insert_or_assign(header_line, "Invalid submodel template declaration.");
        return body->next;
    }
    SubmodelTemplate definition = std::move(**declaration);
    definition.body = std::move(body->lines);

    bool valid = true;
    for (const NumberedLine& line : definition.body) {
        const auto head = parse_declaration_head(line.text);
        if (!head) continue;
        if (head->keyword == "indepvar") {
            errors.insert_or_assign(
                line.number,
                fmt::format(
                    "Submodel template '{}' cannot declare independent variables; reference the global independent variable instead.",
                    definition.name));
            valid = false;
            continue;
        }
        const auto split = split_indexed_declaration(head->name);
        if (!split) {
            errors.insert_or_assign(line.number, split.error());
            valid = false;
            continue;
        }
        if (*split) {
            if (auto message = check_local_size((*split)->size_text, definition)) {
                errors.insert_or_assign(line.number, std::move(*message));
                valid = false;
                continue;
            }
        }
        definition.set_local(*split ? std::string_view((*split)->base) : std::string_view(head->name),
                             head->keyword);
    }
    if (!valid) return body->next;

    for (const NumberedLine& line : definition.body) {
        const auto header = parse_model_header(line.text);
        if (!header) continue;
        // Keyed by the base name: an array whose size is a parameter,
        // model(leaf[n], Leaf), is still the slot "leaf" that the body refers to.
        if (auto instance = parse_instance_declaration(*header))
            definition.slots.insert_or_assign(declaration_base_name(instance->name), std::move(*instance));
    }

    const std::string name = definition.name;
    const auto [it, inserted] = templates.try_emplace(name, std::move(definition));
    if (!inserted) {
        it->second = std::move(definition);
        errors.insert_or_assign(header_line, fmt::format("Submodel template '{}' is already defined.", name));
    }
    return body->next;
}

}  // namespace arborix::model
