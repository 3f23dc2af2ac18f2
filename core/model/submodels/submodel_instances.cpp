/*
 * Turns one instance declaration of a submodel template into the text lines and records of its
 * elements. The arguments are checked and bound first, then the element count is settled from the
 * declaration or the topology, and the template body is prepared once for the whole declaration.
 * Each element then gets its path written into the prepared lines and goes through
 * expand_model_body, which leads back to instantiate_submodel for declarations nested in the body.
 * The shared ExpansionContext carries the messages, the running totals of elements and text, and
 * the records of instances and components, so the limits hold across the whole recursion.
 */
#include "core/model/submodels/submodel_instances.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "core/model/submodels/element_count.hpp"
#include "core/model/submodels/submodel_expansion.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/equations.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/model_header.hpp"
#include "core/model/text/text_scan.hpp"
#include "core/model/text/text_utilities.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

// Scene-wide light values: they stay global inside templates.
bool is_scene_light(std::string_view token) {
    return token == "light.incoming_par" || token == "light.incoming_par_direct" ||
           token == "light.incoming_par_diffuse";
}

// The text of an identifier before its first "." or "[".
std::string_view identifier_head(std::string_view identifier) {
    // Without either character find_first_of gives npos and the whole identifier is the head:
    // "leaf[2].mass" gives "leaf", "mass" gives "mass".
    return identifier.substr(0, identifier.find_first_of(".["));
}

// A template body line with the places where the element path goes: the text
// of an element is pieces[0], then "<path>." before each further piece.
struct PreparedLine {
    std::size_t number = 0;
    // Holds at least one piece, since element_text_size and element_text read the front without a
    // test. A line that needs no path is that single piece.
    std::vector<std::string> pieces;
};

// The message of the read-only rule for one template line, or none.
std::optional<std::string> check_template_line(std::string_view text, const SubmodelTemplate& definition,
                                               const ExpansionContext& context) {
    // In an equation just the left side is checked, because a global component may be read on the
    // right. The first foreign name ends the check, so a line yields one message.
    if (const auto sides = split_equation(text)) {
        for (const std::string& identifier : extract_identifiers(sides->left)) {
            if (is_owned_by_template(definition, identifier_head(identifier))) continue;
            return fmt::format(
                "Non-local model component '{}' is read-only inside submodel templates and may only be referenced on the right hand side of an equation.",
                identifier);
        }
        return std::nullopt;
    }
    // A line that is no equation has no side on which reading is plainly allowed, so its whole
    // text is checked. Only names known as global and not listed as readable are refused; an
    // unknown name passes here without a message.
    for (const std::string& identifier : extract_identifiers(text)) {
        const std::string_view head = identifier_head(identifier);
        if (is_owned_by_template(definition, head) || context.global_readable_names.contains(head)) continue;
        if (context.global_names.contains(head))
            return fmt::format(
                "Global model component '{}' may only be referenced on the right hand side of an equation inside a submodel template.",
                head);
    }
    return std::nullopt;
}

// The references of a statement line, split where the element path goes.
std::vector<std::string> split_references(std::string_view text, const SubmodelTemplate& definition) {
    // Starts with one empty piece, so a line that opens with an owned name keeps an empty
    // pieces[0] and the path still lands before the name. With mass and k as locals, "deriv(mass)
    // = k[0] * mass" becomes "deriv(", "mass) = ", "k[0] * " and "mass".
    std::vector<std::string> pieces(1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_identifier_start(text[pos])) {
            pieces.back().push_back(text[pos++]);
            continue;
        }
        std::size_t end = pos + 1;
        while (end < text.size() && is_name_continue(text[end])) ++end;
        const std::string_view token = text.substr(pos, end - pos);
        const std::string_view head = identifier_head(token);
        // The light and geom names belong to the element and get its path, apart from the
        // scene-wide light values, which are compared by their full token. For other names
        // ownership is decided by the head alone.
        const bool qualify = (head == "light" || head == "geom") ? !is_scene_light(token)
                                                                 : is_owned_by_template(definition, head);
        // A new piece marks the place for a path. A name that is not qualified, such as a function
        // or a global, is appended to the current piece and comes out as written.
        if (qualify) pieces.emplace_back();
        pieces.back().append(token);
        pos = end;
    }
    return pieces;
}

// The template body as every element of this declaration sees it, with the
// messages of its lines reported.
std::vector<PreparedLine> prepare_body(const SubmodelTemplate& definition, const ParameterBindings& bindings,
                                       ExpansionContext& context) {
    std::vector<PreparedLine> prepared;
    prepared.reserve(definition.body.size());
    for (const NumberedLine& line : definition.body) {
        // Parameters are replaced before the line is parsed, so array sizes and the arguments of
        // nested declarations are already numbers below and in the nested expansion.
        std::string text = substitute_template_parameters(line.text, bindings);
        // A nested instance declaration stays in one piece: its path is added when it is
        // instantiated itself, from the prefix of the enclosing scope. Splitting it here as well
        // would add the path twice.
        if (parse_model_header(text)) {
            prepared.push_back({line.number, {std::move(text)}});
            continue;
        }
        if (const auto head = parse_declaration_head(text)) {
            if (head->keyword == "indepvar") {
                context.errors.insert_or_assign(
                    line.number,
                    fmt::format(
                        "Submodel template '{}' cannot declare independent variables; reference the global independent variable instead.",
                        definition.name));
                // The line is dropped, so no element of this declaration contains it.
                continue;
            }
            // The declared name gets the element path: param(k, 0.5) becomes
            // param(shoot.k, 0.5), also when space stands before the name.
            const std::size_t keyword_at = text.find(head->keyword + "(");
            // The search for the name starts behind the opening parenthesis, since the keyword may
            // contain the same letters. For "param(a, 1)" a search from the start would stop at
            // the "a" in "param"; this one finds position 6 and cuts the line into "param(" and
            // "a, 1)".
            const std::size_t name_at = keyword_at == std::string::npos
                                            ? std::string::npos
                                            : text.find(head->name, keyword_at + head->keyword.size() + 1);
            if (name_at == std::string::npos) {
                prepared.push_back({line.number, {std::move(text)}});
            } else {
                prepared.push_back({line.number, {text.substr(0, name_at), text.substr(name_at)}});
            }
            continue;
        }
        // try_emplace leaves a message already stored for this line in place. The line is passed
        // on even when it is refused, so expansion continues and later problems can still be
        // reported.
        if (auto message = check_template_line(text, definition, context))
            context.errors.try_emplace(line.number, std::move(*message));
        prepared.push_back({line.number, split_references(text, definition)});
    }
    return prepared;
}

// An indexed local of the template with its size as a number: k[n] with n bound to 2 gives the
// name k and the size 2.
struct LocalFamily {
    std::string name;
    std::uint64_t size = 0;
};

// The indexed families the template body declares, with the sizes bound.
std::vector<LocalFamily> local_families(const SubmodelTemplate& definition, const ParameterBindings& bindings,
                                        LineErrors& errors) {
    std::vector<LocalFamily> families;
    for (const NumberedLine& line : definition.body) {
        const auto head = parse_declaration_head(substitute_template_parameters(line.text, bindings));
        if (!head || head->keyword == "indepvar") continue;
        // The result has three cases: an error for a malformed index, an empty optional for a
        // plain name, or a family. Only the last is kept, and only the first is reported, at the
        // line in the definition.
        auto family = parse_indexed_declaration_name(head->name);
        if (!family) {
            errors.insert_or_assign(line.number, std::move(family.error()));
        } else if (*family) {
            families.push_back({std::move((*family)->base), (*family)->size});
        }
    }
    return families;
}

// Must agree with element_text, which reserves by it, and with the early size test in
// instantiate_submodel. The pieces "param(" and "k, 0.5)" with a path of 7 characters such as
// "leaf[0]" give 6 + 7 + 1 + 7 = 21, the 1 being the dot.
std::size_t element_text_size(const PreparedLine& line, std::size_t path_size) {
    std::size_t size = line.pieces.front().size();
    for (std::size_t k = 1; k < line.pieces.size(); ++k) size += path_size + 1 + line.pieces[k].size();
    return size;
}

std::string element_text(const PreparedLine& line, std::string_view path) {
    const std::size_t size = element_text_size(line, path.size());
    std::string text;
    text.reserve(size);
    text.append(line.pieces.front());
    for (std::size_t k = 1; k < line.pieces.size(); ++k) {
        text.append(path);
        text.push_back('.');
        text.append(line.pieces[k]);
    }
    return text;
}

}  // namespace

// Expects a head, already cut at the first "." or "[". Every template owns light and geom without
// declaring them; the rest must be a local or a slot of the definition.
bool is_owned_by_template(const SubmodelTemplate& definition, std::string_view head) {
    return head == "light" || head == "geom" || definition.find_local(head) != nullptr ||
           definition.slots.contains(head);
}

// The caller must have compared the numbers of arguments and parameters, because arguments[k] is
// read without a bounds check. On a message the bindings may already hold the earlier parameters,
// so they are not to be used then.
std::optional<std::string> bind_template_arguments(const SubmodelTemplate& definition,
                                                   std::span<const std::string> arguments,
                                                   ParameterBindings& bindings) {
    for (std::size_t k = 0; k < definition.parameters.size(); ++k) {
        const std::string_view argument = utils::trim(arguments[k]);
        // Tested before front(), which is undefined on an empty view.
        if (argument.empty()) return std::string("Submodel arguments must be positive integer literals.");
        if (argument.front() == '-')
            return fmt::format("Submodel argument '{}' must be greater than zero.", argument);
        // Signs, points and names fail the digit test, and digits that parse_u64 refuses end in
        // the same message. So "2.5" is no integer literal, while "0" parses and is refused below
        // as not greater than zero.
        const bool digits_only = std::ranges::all_of(argument, is_ascii_digit);
        const auto value = digits_only ? utils::parse_u64(argument) : std::nullopt;
        if (!value)
            return fmt::format("Submodel argument '{}' must be a positive integer literal.", argument);
        if (*value == 0) return std::string("Submodel arguments must be greater than zero.");
        bindings.insert_or_assign(definition.parameters[k], std::to_string(*value));
    }
    return std::nullopt;
}

// Works in a single pass over whole identifiers, so inserted numbers are not scanned again. With n
// bound to 2, "param(k[n], 'n leaves')" becomes "param(k[2], 'n leaves')", and a name like n_max
// is left alone.
std::string substitute_template_parameters(std::string_view text, const ParameterBindings& bindings) {
    if (bindings.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    char quote = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        // Inside quotes text is copied unchanged until the same quote character returns, so a
        // description that mentions a parameter keeps its wording. The other kind of quote does
        // not end it.
        if (quote != 0) {
            if (c == quote) quote = 0;
            out.push_back(c);
            ++pos;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out.push_back(c);
            ++pos;
        } else if (is_identifier_start(c)) {
            std::size_t end = pos + 1;
            while (end < text.size() && (is_ascii_alnum(text[end]) || text[end] == '_')) ++end;
            const std::string_view identifier = text.substr(pos, end - pos);
            const auto bound = bindings.find(identifier);
            out.append(bound == bindings.end() ? identifier : std::string_view(bound->second));
            pos = end;
        } else {
            out.push_back(c);
            ++pos;
        }
    }
    return out;
}

// No value means a single instance without an index, which the caller counts as one. Zero means
// that there is nothing to build, whether after a message or because the topology assigns nothing
// to the slot.
std::optional<std::uint64_t> instance_element_count(const SubmodelInstanceDeclaration& declaration,
                                                    const std::optional<std::string>& prefix,
                                                    const TopologyMap& topology, NameSet& used_topology_paths,
                                                    std::size_t line, LineErrors& errors) {
    if (declaration.kind == InstanceKind::Array) {
        if (declaration.size > max_submodel_array_size) {
            errors.insert_or_assign(
                line, fmt::format("Submodel array size should not exceed {}.", max_submodel_array_size));
            return 0;
        }
        return declaration.size;
    }
    if (!declaration.deferred) return std::nullopt;
    if (!prefix) {
        errors.insert_or_assign(line,
                                "Deferred submodel slots can only be declared inside submodel templates.");
        return 0;
    }
    // The prefix holds the indices of the enclosing elements, so the slot leaf in shoot[0] is
    // looked up as "shoot[0].leaf" and may get another count than the same slot in shoot[1].
    const std::string slot_path = fmt::format("{}.{}", *prefix, declaration.name);
    const auto assignment = topology.find(slot_path);
    if (assignment == topology.end()) return 0;
    // Marked as used before the template is compared, so that a mismatch is not reported a second
    // time as an unused topology statement.
    used_topology_paths.insert(slot_path);
    const TopologyAssignment& expected = assignment->second;
    // A topology statement that names no template accepts whatever the slot declares. One that
    // does must match in name and arguments, and a mismatch is reported at the topology statement,
    // not at the slot.
    if (!expected.template_name) return expected.count;
    if (*expected.template_name == declaration.template_ref.name &&
        expected.arguments == declaration.template_ref.arguments)
        return expected.count;
    errors.insert_or_assign(
        expected.line,
        fmt::format("Submodel topology path '{}' expects template '{}', but slot '{}' uses template '{}'.",
                    expected.path, *expected.template_name, declaration.name, declaration.template_ref.name));
    return 0;
}

std::vector<DeferredSlot> list_deferred_slots(const SubmodelTemplate& definition,
                                              std::string_view instance_path, const TopologyMap& topology,
                                              const ParameterBindings& bindings) {
    std::vector<DeferredSlot> slots;
    for (const auto& [name, slot] : definition.slots) {
        if (!slot.deferred) continue;
        DeferredSlot record;
        record.slot_name = name;
        record.template_name = slot.template_ref.name;
        // The definition still holds the arguments as written, with parameter names, so they are
        // bound here: Leaf(n) with n bound to 2 is recorded with the argument 2.
        for (const std::string& argument : slot.template_ref.arguments)
            record.template_arguments.push_back(substitute_template_parameters(argument, bindings));
        record.description = slot.description;
        record.slot_path = fmt::format("{}.{}", instance_path, name);
        // Slots without an assignment are listed too, with assigned_count left at its default.
        // This lookup does not mark the path as used; instance_element_count does that.
        if (const auto assignment = topology.find(record.slot_path); assignment != topology.end())
            record.assigned_count = assignment->second.count;
        slots.push_back(std::move(record));
    }
    // The map iterates in name order already; the sort keeps the order a
    // documented property of the list rather than of the container.
    std::ranges::stable_sort(slots, {}, &DeferredSlot::slot_name);
    return slots;
}

NumberedLines instantiate_submodel(const SubmodelInstanceDeclaration& declaration, std::size_t line,
                                   ExpansionContext& context, const SubmodelScope& enclosing,
                                   std::span<const std::string> ancestors) {
    const auto found = context.templates.find(declaration.template_ref.name);
    if (found == context.templates.end()) {
        context.errors.insert_or_assign(
            line, fmt::format("Unknown submodel template '{}'.", declaration.template_ref.name));
        return {};
    }
    // The templates are not changed while bodies expand, so the reference stays valid.
    const SubmodelTemplate& definition = found->second;
    const auto& arguments = declaration.template_ref.arguments;
    if (arguments.size() != definition.parameters.size()) {
        context.errors.insert_or_assign(
            line, fmt::format("Submodel template '{}' expects {} argument(s), but {} were provided.",
                              definition.name, definition.parameters.size(), arguments.size()));
        return {};
    }
    ParameterBindings bindings;
    if (auto message = bind_template_arguments(definition, arguments, bindings)) {
        context.errors.insert_or_assign(line, std::move(*message));
        return {};
    }

    const std::uint64_t count = instance_element_count(declaration, enclosing.prefix, context.topology,
                                                       context.used_topology_paths, line, context.errors)
                                    .value_or(1);
    // Returns before the nesting limit is tested, so a slot without elements at the deepest level
    // gives no message.
    if (count == 0) return {};
    if (context.depth >= max_submodel_nesting) {
        context.errors.insert_or_assign(line, submodel_nesting_message());
        return {};
    }
    // Refused before anything is built: the elements of the declaration and
    // all they hold, counted from the templates.
    std::vector<std::string> body_ancestors(ancestors.begin(), ancestors.end());
    body_ancestors.push_back(definition.name);
    std::vector<std::string> chain(ancestors.begin(), ancestors.end());
    const ElementTally within_each =
        count_elements_within(definition, bindings, context.depth + 1, chain, context);
    // Compares with the room that is left instead of adding to the running total, which keeps the
    // addition from overflowing.
    if (instance_elements_of(count, within_each.instances) > max_submodel_elements - context.elements) {
        context.errors.insert_or_assign(line, submodel_elements_message());
        return {};
    }
    // Only the elements of this declaration are added; nested ones are added when their own
    // declarations arrive here. For shoot[3] with leaf[2] inside, 3 are added first and then 2 in
    // each of the three bodies, 9 in all.
    context.elements += count;

    // A deferred slot is indexed even when it gets one element, so its path is "shoot.leaf[0]" and
    // does not change form with the count.
    const bool indexed = declaration.kind == InstanceKind::Array || declaration.deferred;
    const std::vector<LocalFamily> families = local_families(definition, bindings, context.errors);
    const std::vector<PreparedLine> prepared = prepare_body(definition, bindings, context);

    const auto element_path = [&](std::uint64_t k) {
        const std::string element_name =
            indexed ? fmt::format("{}[{}]", declaration.name, k) : declaration.name;
        return enclosing.prefix ? fmt::format("{}.{}", *enclosing.prefix, element_name) : element_name;
    };
    // No element is shorter than the first (paths only grow with the index):
    // refuse at once what cannot fit, before setting room aside for it.
    std::uint64_t first_bytes = 0;
    const std::size_t first_path_size = element_path(0).size();
    for (const PreparedLine& prepared_line : prepared)
        first_bytes += element_text_size(prepared_line, first_path_size) + 1;
    // Divides instead of multiplying, so a large count cannot overflow, and the first test avoids
    // a division by zero for an empty body. With 50 bytes per element and 1000 left, 20 elements
    // pass and 21 are refused. This is a lower bound; the loop below reserves the exact size of
    // each element.
    if (first_bytes > 0 && count > (max_submodel_text_bytes - context.text_bytes) / first_bytes) {
        context.errors.insert_or_assign(line, submodel_text_message());
        return {};
    }

    NumberedLines result;
    result.reserve(count * prepared.size());
    // Room for the new records, growing at least geometrically: a model of
    // many single instances calls this once per instance, and an exact
    // reservation each time would move every earlier record again.
    const auto reserve_more = [](auto& list, std::size_t extra) {
        if (list.capacity() - list.size() < extra)
            list.reserve(std::max(list.size() + extra, 2 * list.capacity()));
    };
    reserve_more(context.instances, count);
    reserve_more(context.instance_components, count * definition.locals.size());
    for (std::uint64_t k = 0; k < count; ++k) {
        std::string path = element_path(k);

        SubmodelInstance record;
        if (indexed) record.index = k;
        record.name = declaration.name;
        record.template_name = definition.name;
        record.description = declaration.description;
        record.template_description = definition.description;
        record.path = path;
        record.slots = list_deferred_slots(definition, path, context.topology, bindings);
        record.components.reserve(definition.locals.size());
        for (const TemplateLocal& local : definition.locals) {
            std::string qualified = fmt::format("{}.{}", path, local.name);
            // The qualified name is copied here and moved on the next line, so the two statements
            // must keep this order. The list in the context gathers the components of all
            // instances, while the record holds those of one.
            record.components.push_back({local.name, qualified, local.keyword});
            context.instance_components.push_back({std::move(qualified), local.keyword});
        }

        SubmodelScope scope;
        // The keys carry the element path because the body has it too by the time its sums are
        // written out: k of size 2 in leaf[0] is counted as "leaf[0].k".
        for (const LocalFamily& family : families)
            scope.counts.insert_or_assign(fmt::format("{}.{}", path, family.name), family.size);

        NumberedLines body;
        body.reserve(prepared.size());
        std::uint64_t bytes = 0;
        for (const PreparedLine& prepared_line : prepared) {
            body.push_back({prepared_line.number, element_text(prepared_line, path)});
            bytes += body.back().text.size() + 1;
        }
        // The text is charged to the limit before it is expanded. A refusal ends the loop but
        // keeps the elements already expanded in the result.
        if (!reserve_submodel_text(context, bytes)) {
            context.errors.insert_or_assign(line, submodel_text_message());
            break;
        }

        // The last use of path, so it can be moved; the record took its own copy above. Instances
        // nested in the body build their paths from this prefix.
        scope.prefix = std::move(path);
        NumberedLines expanded = expand_model_body(std::move(body), context, scope, body_ancestors);
        result.insert(result.end(), std::make_move_iterator(expanded.begin()),
                      std::make_move_iterator(expanded.end()));
        // Added after the body is expanded, so nested instances stand before the one that holds
        // them: shoot.leaf[0], shoot.leaf[1], then shoot.
        context.instances.push_back(std::move(record));
    }
    return result;
}

}  // namespace arborix::model
