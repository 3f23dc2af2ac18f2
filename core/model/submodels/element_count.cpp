#include "core/model/submodels/element_count.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/model/statements/component_declarations.hpp"
#include "core/model/submodels/submodel_expansion.hpp"
#include "core/model/text/block_readers.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/model_header.hpp"
#include "core/model/text/patterns.hpp"
#include "core/model/text/text_utilities.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {
namespace {

// Counts stop at one past their limit, which stands for "too many": the sums
// and products below then never overflow.
constexpr std::uint64_t kInstanceCap = max_submodel_elements + 1;
constexpr std::uint64_t kFamilyCap = max_model_family_elements + 1;

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b, std::uint64_t cap) { return std::min(a + b, cap); }

std::uint64_t capped_product(std::uint64_t count, std::uint64_t each, std::uint64_t cap) {
    if (count == 0 || each == 0) return 0;
    if (count >= cap || each >= cap) return cap;
    // Both factors are below the cap (about a million) here.
    return std::min(count * each, cap);
}

ElementTally tally_sum(const ElementTally& a, const ElementTally& b) {
    return {capped_sum(a.instances, b.instances, kInstanceCap),
            capped_sum(a.family_elements, b.family_elements, kFamilyCap)};
}

// `count` instance elements that each hold `within`.
ElementTally elements_holding(std::uint64_t count, const ElementTally& within) {
    return {instance_elements_of(count, within.instances),
            capped_product(count, within.family_elements, kFamilyCap)};
}

// The argument values of a template's parameters, in parameter order.
std::vector<std::string> bound_values(const SubmodelTemplate& definition, const ParameterBindings& bindings) {
    std::vector<std::string> values;
    values.reserve(definition.parameters.size());
    for (const std::string& parameter : definition.parameters) values.push_back(bindings.at(parameter));
    return values;
}

// The template a declaration instantiates, with its parameters bound.
struct BoundTemplate {
    const SubmodelTemplate* definition = nullptr;
    ParameterBindings bindings;
};

// None where the expansion refuses the declaration's template or arguments.
std::optional<BoundTemplate> bind_declaration(const SubmodelInstanceDeclaration& declaration,
                                              const ExpansionContext& context) {
    const auto found = context.templates.find(declaration.template_ref.name);
    if (found == context.templates.end()) return std::nullopt;
    BoundTemplate bound{&found->second, {}};
    if (declaration.template_ref.arguments.size() != bound.definition->parameters.size() ||
        bind_template_arguments(*bound.definition, declaration.template_ref.arguments, bound.bindings))
        return std::nullopt;
    return bound;
}

// A declaration's name as the declaration parser reads it: one leading and
// one trailing quote removed.
std::string_view strip_one_quote_pair(std::string_view name) {
    if (!name.empty() && (name.front() == '\'' || name.front() == '"')) name.remove_prefix(1);
    if (!name.empty() && (name.back() == '\'' || name.back() == '"')) name.remove_suffix(1);
    return name;
}

// The family a declared name stands for, read from the name alone.
std::optional<IndexedDeclarationName> declared_size(std::string_view name) {
    auto family = parse_indexed_declaration_name(name);
    if (!family) return std::nullopt;
    return std::move(*family);
}

// Reports, in line order, the declarations of a body that the counts look at:
// the first instance declaration of each name and the first family
// declaration of each name (read as `count` says), outside loop blocks and
// nested definitions. The body's text is read with the parameters bound.
template <class OnInstance, class OnFamily>
void visit_counted_declarations(std::span<const NumberedLine> lines, const ParameterBindings& bindings,
                                FamilyCount count, OnInstance&& on_instance, OnFamily&& on_family) {
    NameSet instances;
    NameSet families;
    NameSet scalars;
    std::string bound;
    std::size_t i = 0;
    while (i < lines.size()) {
        std::string_view text = lines[i].text;
        if (!bindings.empty()) {
            bound = substitute_template_parameters(text, bindings);
            text = bound;
        }
        const auto header = parse_model_header(text);
        if (!header) {
            // A loop body is repeated per element, and an element may skip it.
            if (utils::trim(text).starts_with("for") &&
                patterns::submodel_for_header().find(strip_line_comment(text))) {
                if (const auto block = read_numbered_braced_block(lines, i + 1)) {
                    i = block->next;
                    continue;
                }
            }
            // A bound reads family declarations only, by their names.
            const bool read_line = count == FamilyCount::Exact || text.find('[') != std::string_view::npos;
            if (auto head =
                    read_line && declaration_keyword(text) ? parse_declaration_head(text) : std::nullopt) {
                const std::string_view name = strip_one_quote_pair(head->name);
                if (name.find('[') == std::string_view::npos) {
                    // A family of a name declared before is refused.
                    if (count == FamilyCount::Exact) scalars.emplace(name);
                } else if (auto family =
                               count == FamilyCount::Exact ? declared_family(text) : declared_size(name);
                           family && !scalars.contains(family->base) &&
                           families.insert(family->base).second) {
                    on_family(lines[i].number, family->size);
                }
            }
            ++i;
            continue;
        }
        if (opens_model_block(lines, i)) {
            const auto body = read_model_body(lines, i);
            i = body ? body->next : i + 1;
            continue;
        }
        const std::size_t number = lines[i].number;
        ++i;
        auto declaration = parse_instance_declaration(*header);
        // A name declared again in the same body is refused there.
        if (!declaration || !instances.insert(declaration->name).second) continue;
        on_instance(number, std::move(*declaration));
    }
}

// What one instance declaration in a body at `depth` creates: its elements and
// what they hold; nothing where the expansion refuses the declaration.
// Deferred slots count where their topology statements are read.
ElementTally count_declared_elements(const SubmodelInstanceDeclaration& declaration, std::size_t depth,
                                     std::vector<std::string>& chain, ExpansionContext& context,
                                     FamilyCount families) {
    if (declaration.deferred || std::ranges::find(chain, declaration.template_ref.name) != chain.end())
        return {};
    const auto bound = bind_declaration(declaration, context);
    if (!bound) return {};
    std::uint64_t count = 1;
    if (declaration.kind == InstanceKind::Array) {
        if (declaration.size > max_submodel_array_size) return {};
        count = declaration.size;
    }
    return elements_holding(count, count_elements_within(*bound->definition, bound->bindings, depth + 1,
                                                         chain, context, families));
}

using DeclarationsByName = std::map<std::string, SubmodelInstanceDeclaration, std::less<>>;

// The instance declarations of template bodies by name, as the counts see
// them, by (template, argument values).
class BodyDeclarations {
  public:
    const DeclarationsByName& of(const BoundTemplate& bound) {
        auto key = std::make_pair(bound.definition->name, bound_values(*bound.definition, bound.bindings));
        const auto known = bodies_.find(key);
        if (known != bodies_.end()) return known->second;
        DeclarationsByName declarations;
        visit_counted_declarations(
            bound.definition->body, bound.bindings, FamilyCount::Bound,
            [&](std::size_t, SubmodelInstanceDeclaration declaration) {
                std::string name = declaration.name;
                declarations.emplace(std::move(name), std::move(declaration));
            },
            [](std::size_t, std::uint64_t) {});
        return bodies_.emplace(std::move(key), std::move(declarations)).first->second;
    }

  private:
    std::map<std::pair<std::string, std::vector<std::string>>, DeclarationsByName> bodies_;
};

// A topology statement fills a deferred slot only with the slot's own
// template and arguments, when it names any.
bool fills(const TopologyAssignment& assignment, const SubmodelInstanceDeclaration& slot) {
    return !assignment.template_name || (*assignment.template_name == slot.template_ref.name &&
                                         assignment.arguments == slot.template_ref.arguments);
}

// One dotted part of a topology path: "shoot", or "leaf[2]".
struct PathSegment {
    std::string_view name;
    std::optional<std::uint64_t> index;
};

std::optional<PathSegment> read_path_segment(std::string_view segment) {
    const std::size_t open = segment.find('[');
    if (open == std::string_view::npos) return PathSegment{segment, std::nullopt};
    if (!segment.ends_with(']')) return std::nullopt;
    const auto index = utils::parse_u64(segment.substr(open + 1, segment.size() - open - 2));
    if (!index) return std::nullopt;
    return PathSegment{segment.substr(0, open), *index};
}

// What a topology statement fills its slot with: its elements and what they
// hold, when its path leads element by element from a top-level instance
// through the templates to a deferred slot that the statement fills, as the
// expansion will find it; none otherwise (the expansion reports a statement
// that leads nowhere, or the path passes where the counts do not look).
std::optional<ElementTally> count_filled_elements(const TopologyAssignment& assignment,
                                                  const DeclarationsByName& top_level,
                                                  BodyDeclarations& bodies, ExpansionContext& context,
                                                  FamilyCount families) {
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const std::size_t dot = assignment.path.find('.', start);
        segments.push_back(std::string_view(assignment.path).substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (segments.size() < 2) return std::nullopt;

    const DeclarationsByName* scope = &top_level;
    std::vector<std::string> chain;
    std::string path;
    // The nesting depth of the body being walked (the top level is 1).
    std::size_t depth = 1;
    for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
        const auto segment = read_path_segment(segments[k]);
        if (!segment) return std::nullopt;
        const auto found = scope->find(segment->name);
        if (found == scope->end()) return std::nullopt;
        const SubmodelInstanceDeclaration& declaration = found->second;
        std::uint64_t count = 1;
        if (declaration.deferred) {
            // Filled by a statement of its own; only elements hold slots.
            if (path.empty()) return std::nullopt;
            const auto filled = context.topology.find(fmt::format("{}.{}", path, declaration.name));
            if (filled == context.topology.end() || !fills(filled->second, declaration)) return std::nullopt;
            count = filled->second.count;
        } else {
            if (std::ranges::find(chain, declaration.template_ref.name) != chain.end()) return std::nullopt;
            if (declaration.kind == InstanceKind::Array) {
                if (declaration.size > max_submodel_array_size) return std::nullopt;
                count = declaration.size;
            }
        }
        const bool indexed = declaration.kind == InstanceKind::Array || declaration.deferred;
        if (indexed != segment->index.has_value() || (segment->index && *segment->index >= count))
            return std::nullopt;
        if (depth >= max_submodel_nesting) return std::nullopt;
        const auto bound = bind_declaration(declaration, context);
        if (!bound) return std::nullopt;
        if (!path.empty()) path.push_back('.');
        path.append(declaration.name);
        if (segment->index) path.append(fmt::format("[{}]", *segment->index));
        chain.push_back(bound->definition->name);
        scope = &bodies.of(*bound);
        ++depth;
    }
    const auto slot = scope->find(segments.back());
    if (slot == scope->end() || !slot->second.deferred || !fills(assignment, slot->second))
        return std::nullopt;
    // The path as the expansion writes it ("leaf[01]" names no element).
    if (fmt::format("{}.{}", path, slot->second.name) != assignment.path) return std::nullopt;
    if (depth >= max_submodel_nesting) return std::nullopt;
    const auto bound = bind_declaration(slot->second, context);
    if (!bound) return std::nullopt;
    return elements_holding(assignment.count, count_elements_within(*bound->definition, bound->bindings,
                                                                    depth + 1, chain, context, families));
}

// The name a topology path starts with: the top-level instance it leads from.
std::string_view path_root(std::string_view path) {
    const std::string_view first = path.substr(0, path.find('.'));
    return first.substr(0, first.find('['));
}

// The lines at which the running totals of the model, in line order, first
// pass each limit.
struct LinesOverLimits {
    std::optional<std::size_t> instances;
    std::optional<std::size_t> families;
};

LinesOverLimits lines_over_limits(std::span<const NumberedLine> top_level, ExpansionContext& context,
                                  FamilyCount families) {
    // Only the top-level instances that topology paths start from are kept.
    std::set<std::string_view> path_roots;
    for (const auto& [path, assignment] : context.topology) path_roots.insert(path_root(path));

    struct Share {
        std::size_t line = 0;
        ElementTally tally;
    };
    std::vector<Share> shares;
    DeclarationsByName roots;
    std::vector<std::string> chain;
    visit_counted_declarations(
        top_level, ParameterBindings{}, families,
        [&](std::size_t line, SubmodelInstanceDeclaration declaration) {
            const ElementTally tally = count_declared_elements(declaration, 1, chain, context, families);
            if (tally != ElementTally{}) shares.push_back({line, tally});
            if (path_roots.contains(declaration.name)) {
                std::string name = declaration.name;
                roots.emplace(std::move(name), std::move(declaration));
            }
        },
        [&](std::size_t line, std::uint64_t size) {
            shares.push_back({line, {0, size}});
        });
    BodyDeclarations bodies;
    for (const auto& [path, assignment] : context.topology)
        if (const auto tally = count_filled_elements(assignment, roots, bodies, context, families))
            shares.push_back({assignment.line, *tally});
    std::ranges::stable_sort(shares, {}, &Share::line);

    ElementTally total;
    LinesOverLimits over;
    for (const Share& share : shares) {
        total = tally_sum(total, share.tally);
        if (!over.instances && total.instances > max_submodel_elements) over.instances = share.line;
        if (!over.families && total.family_elements > max_model_family_elements) over.families = share.line;
    }
    return over;
}

}  // namespace

std::string family_elements_message() {
    return fmt::format("Indexed component families would create more than {} elements.",
                       max_model_family_elements);
}

std::uint64_t instance_elements_of(std::uint64_t count, std::uint64_t within_each) {
    return capped_product(count, capped_sum(within_each, 1, kInstanceCap + 1), kInstanceCap);
}

ElementTally count_elements_within(const SubmodelTemplate& definition, const ParameterBindings& bindings,
                                   std::size_t depth, std::vector<std::string>& chain,
                                   ExpansionContext& context, FamilyCount families) {
    auto key = std::make_tuple(definition.name, bound_values(definition, bindings), depth, families);
    if (const auto known = context.elements_within.find(key); known != context.elements_within.end())
        return known->second;

    chain.push_back(definition.name);
    ElementTally total;
    visit_counted_declarations(
        definition.body, bindings, families,
        [&](std::size_t, const SubmodelInstanceDeclaration& declaration) {
            // The instances of a body this deep are refused; its families are not.
            if (depth >= max_submodel_nesting) return;
            total = tally_sum(total, count_declared_elements(declaration, depth, chain, context, families));
        },
        [&](std::size_t, std::uint64_t size) {
            total.family_elements = capped_sum(total.family_elements, size, kFamilyCap);
        });
    chain.pop_back();
    context.elements_within.emplace(std::move(key), total);
    return total;
}

bool check_model_element_limits(std::span<const NumberedLine> top_level, ExpansionContext& context) {
    LinesOverLimits over = lines_over_limits(top_level, context, FamilyCount::Bound);
    if (over.families) over = lines_over_limits(top_level, context, FamilyCount::Exact);
    if (over.instances) add_line_error(context.errors, *over.instances, submodel_elements_message());
    if (over.families) add_line_error(context.errors, *over.families, family_elements_message());
    return !over.instances && !over.families;
}

}  // namespace arborix::model
