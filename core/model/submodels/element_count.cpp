#include "core/model/submodels/element_count.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/model/statements/component_declarations.hpp"
#include "core/model/submodels/submodel_expansion.hpp"
#include "core/model/submodels/submodel_loops.hpp"
#include "core/model/text/block_readers.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/model_header.hpp"
#include "core/model/text/patterns.hpp"
#include "core/model/text/text_scan.hpp"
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

// The lines of a template body with its parameters bound, as every element
// of an instance reads them; the body itself when there are no parameters.
std::span<const NumberedLine> bound_body(const SubmodelTemplate& definition, const ParameterBindings& bindings,
                                         NumberedLines& storage) {
    if (bindings.empty()) return definition.body;
    storage.reserve(definition.body.size());
    for (const NumberedLine& line : definition.body)
        storage.push_back({line.number, substitute_template_parameters(line.text, bindings)});
    return storage;
}

std::uint64_t text_size(std::span<const NumberedLine> lines) {
    std::uint64_t bytes = 0;
    for (const NumberedLine& line : lines) bytes += line.text.size() + 1;
    return bytes;
}

// Whether lines declare anything: an instance, a family or a plain component.
bool declares_anything(std::span<const NumberedLine> lines) {
    return std::ranges::any_of(lines, [](const NumberedLine& line) {
        return parse_model_header(line.text).has_value() || declaration_keyword(line.text).has_value();
    });
}

bool is_continue_line(std::string_view text) { return remove_white_space(text) == "continue"; }

using Ranges = std::map<std::string, std::uint64_t, std::less<>>;

// The scope of a body as the count sees it, as the expansion fills it: the
// instance names that a declaration in a loop element may not take again, and
// the names that loops run over. A loop element's scope sees the scope of
// the body around the loop (`outer`) and adds what the element declares.
struct CountScope {
    const CountScope* outer = nullptr;
    // Instances declared in the body (by the expansion's first pass, which
    // reads every line of the body, loop bodies included).
    NameSet instances;
    // Element counts of what loops run over: arrays (0 when over the limit,
    // which the build refuses), deferred slots at the top level (0, refused),
    // the families of the template whose body this is.
    Ranges ranges;
    // Deferred slots inside a template: their counts come from topology
    // statements by the element's path, which the count of a template body
    // does not know.
    NameSet open_ranges;

    bool has_instance(std::string_view name) const {
        return instances.contains(name) || (outer != nullptr && outer->has_instance(name));
    }

    // A loop over `path`: its element count, none when the count does not
    // know it, no entry when the loop is no loop of the expansion.
    std::optional<std::optional<std::uint64_t>> range(std::string_view path) const {
        if (open_ranges.contains(path)) return std::optional<std::uint64_t>();
        if (const auto found = ranges.find(path); found != ranges.end())
            return std::optional<std::uint64_t>(found->second);
        if (outer != nullptr) return outer->range(path);
        return std::nullopt;
    }
};

// The names that the declarations of one namespace have taken: the top level
// with its loop elements, or one instance element with its loop elements.
struct DeclaredNames {
    // `Exact` only: the first family of each name is built, ...
    NameSet families;
    // ... and none of a name a plain declaration took before.
    NameSet scalars;
    // `Exact` with loops decided per index only: the families declared so far,
    // which for statements can run over.
    Ranges family_sizes;
    // `Bound` only: the family names counted, as written.
    NameSet bound_names;
};

// Where the count meets an instance declaration: its line, the nesting depth
// of the body it stands in, and whether that body is an element of a loop.
struct DeclarationSite {
    std::size_t line = 0;
    std::size_t depth = 0;
    bool in_loop_element = false;
};

struct WalkRules {
    FamilyCount families = FamilyCount::Bound;
    LoopDeclarations loops = LoopDeclarations::Hoisted;
    // Loops over counted names are walked element by element; otherwise
    // they count nothing.
    bool unroll = true;
    // The template whose body this is, none at the top level: its elements
    // write their path before what it owns, its families are ranges and its
    // deferred slots take their counts from topology statements.
    const SubmodelTemplate* definition = nullptr;
    // In the body of one element of `definition`: the deferred slots that
    // topology statements fill for that element, with their counts, so that
    // loops over them are walked as the expansion writes them out. Without
    // it (or for a slot it leaves out) such a loop counts nothing.
    const Ranges* filled_slots = nullptr;
};

// Reports, in the order the expansion meets them, the declarations of a body
// that the counts look at: the instance declarations the expansion accepts
// and the family declarations the declaration parser will build (read as
// `rules.families` says), with the lines of the loop elements the expansion
// writes out and of the loop indexes the statement parser keeps. Nested
// definitions count nothing.
template <class OnInstance, class OnFamily, class Full>
class BodyWalk {
  public:
    BodyWalk(const WalkRules& rules, OnInstance& on_instance, OnFamily& on_family, Full& full)
        : rules_(rules), on_instance_(on_instance), on_family_(on_family), full_(full) {}

    // Walks a body expanded at nesting depth `depth`; `scope` holds what the
    // body sees around it, and receives what the body declares.
    void body(std::span<const NumberedLine> lines, CountScope& scope, DeclaredNames& names, std::size_t depth,
              bool in_loop_element) {
        // Instance names declared in this body so far: a name is taken once.
        NameSet declared;
        bool registered = false;
        std::size_t i = 0;
        while (i < lines.size()) {
            const std::string_view text = lines[i].text;
            if (const auto header = parse_model_header(text)) {
                if (opens_model_block(lines, i)) {
                    const auto definition = read_model_body(lines, i);
                    i = definition ? definition->next : i + 1;
                    continue;
                }
                auto declaration = parse_instance_declaration(*header);
                const std::size_t number = lines[i].number;
                ++i;
                // A name of the scope around the body, or declared before in
                // it, is refused.
                if (!declaration || (scope.outer != nullptr && scope.outer->has_instance(declaration->name)) ||
                    !declared.insert(declaration->name).second)
                    continue;
                on_instance_(DeclarationSite{number, depth, in_loop_element}, std::move(*declaration));
                continue;
            }
            if (utils::trim(text).starts_with("for")) {
                const auto loop = patterns::submodel_for_header().find(strip_line_comment(text));
                if (loop && is_loop_header(*loop)) {
                    if (!registered) {
                        register_body(lines, scope, in_loop_element);
                        registered = true;
                    }
                    if (const auto range = scope.range(loop->group_or_empty(2))) {
                        const auto block = read_numbered_braced_block(lines, i + 1);
                        // Without its block the loop consumes only its header.
                        if (!block) {
                            ++i;
                            continue;
                        }
                        if (*range && rules_.unroll)
                            unroll(block->body, loop->group_or_empty(1), loop->group_or_empty(2), **range, scope,
                                   names, depth);
                        i = block->next;
                        continue;
                    }
                }
                if (rules_.loops == LoopDeclarations::PerIndex && rules_.families == FamilyCount::Exact) {
                    if (const auto next = loop_over_family(lines, i, scope, names, depth)) {
                        i = *next;
                        continue;
                    }
                }
            }
            declaration_line(lines[i], names);
            ++i;
        }
    }

  private:
    // In a template body the element path is written before the words the
    // template owns, so a header whose variable (or "for", or "in") is one
    // of them is no loop there.
    bool is_loop_header(const RegexMatch& loop) const {
        const SubmodelTemplate* definition = rules_.definition;
        return definition == nullptr ||
               (!is_owned_by_template(*definition, "for") && !is_owned_by_template(*definition, "in") &&
                !is_owned_by_template(*definition, loop.group_or_empty(1)));
    }

    std::optional<std::uint64_t> filled_slot_count(std::string_view name) const {
        if (rules_.filled_slots == nullptr) return std::nullopt;
        const auto found = rules_.filled_slots->find(name);
        if (found == rules_.filled_slots->end()) return std::nullopt;
        return found->second;
    }

    // The expansion's first pass: every instance declaration of the body (at
    // any depth, loop bodies and nested definitions included) not yet of the
    // scope is registered, arrays and deferred slots with their counts, after
    // the families of a template's instance body (not again in its loop
    // elements, which see them in the instance's scope).
    void register_body(std::span<const NumberedLine> lines, CountScope& scope, bool in_loop_element) const {
        if (rules_.definition != nullptr && !in_loop_element) {
            for (const NumberedLine& line : lines) {
                const auto head = parse_declaration_head(line.text);
                if (!head || head->keyword == "indepvar") continue;
                if (auto family = parse_indexed_declaration_name(head->name); family && *family)
                    scope.ranges.insert_or_assign(std::move((*family)->base), (*family)->size);
            }
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto header = parse_model_header(lines[i].text);
            if (!header || opens_model_block(lines, i)) continue;
            auto declaration = parse_instance_declaration(*header);
            if (!declaration || scope.has_instance(declaration->name)) continue;
            const std::string& name = *scope.instances.insert(declaration->name).first;
            if (declaration->kind == InstanceKind::Array) {
                scope.open_ranges.erase(name);
                scope.ranges.insert_or_assign(
                    name, declaration->size > max_submodel_array_size ? 0 : declaration->size);
            } else if (declaration->deferred) {
                if (const auto filled = filled_slot_count(name)) {
                    scope.open_ranges.erase(name);
                    scope.ranges.insert_or_assign(name, *filled);
                } else if (rules_.definition != nullptr) {
                    scope.ranges.erase(name);
                    scope.open_ranges.insert(name);
                } else {
                    scope.ranges.insert_or_assign(name, 0);
                }
            }
        }
    }

    // A loop the expansion writes out: every element's lines as the
    // expansion writes them, walked as a body of their own in a scope of its
    // own. What the build refuses whole counts nothing: a loop nested too
    // deep, or whose elements cannot fit in the text limit.
    void unroll(const NumberedLines& loop_body, std::string_view variable, std::string_view path,
                std::uint64_t count, const CountScope& scope, DeclaredNames& names, std::size_t depth) {
        if (count == 0 || depth >= max_submodel_nesting || !declares_anything(loop_body)) return;
        const std::uint64_t bytes = text_size(loop_body);
        if (bytes > 0 && count > max_submodel_text_bytes / bytes) return;
        LoopBodyReadings readings;
        for (std::uint64_t k = 0; k < count && !full_(); ++k) {
            auto element = instantiate_loop_body(loop_body, variable, path, static_cast<std::int64_t>(k),
                                                 static_cast<std::int64_t>(count), readings);
            // An element that fails, or that a continue skips, adds nothing.
            if (!element || !*element) continue;
            CountScope element_scope{&scope, {}, {}, {}};
            body(**element, element_scope, names, depth + 1, true);
        }
    }

    // A for statement over a family that the statement parser expands index
    // by index: each declaration it holds is built by the first index that
    // keeps it, when every index expands (an if around a continue that cannot
    // be decided, or an expansion over the line limit, builds nothing of the
    // loop). None when the statement parser does not expand it, so that its
    // lines are read as they come: a header of another form, a family not
    // declared before, no block.
    std::optional<std::size_t> loop_over_family(std::span<const NumberedLine> lines, std::size_t i,
                                                CountScope& scope, DeclaredNames& names, std::size_t depth) {
        const auto header = patterns::indexed_for_header().find(strip_line_comment(lines[i].text));
        if (!header) return std::nullopt;
        const auto family = names.family_sizes.find(header->group_or_empty(2));
        if (family == names.family_sizes.end()) return std::nullopt;
        const auto block = read_numbered_braced_block(lines, i + 1);
        if (!block) return std::nullopt;
        const NumberedLines& loop_body = block->body;
        if (!declares_anything(loop_body)) return block->next;

        std::vector<std::string> texts;
        texts.reserve(loop_body.size());
        for (const NumberedLine& line : loop_body) texts.push_back(line.text);
        const std::uint64_t size = family->second;
        const auto kept_lines = [&](const std::vector<std::size_t>& positions) {
            NumberedLines kept;
            kept.reserve(positions.size());
            for (const std::size_t position : positions) kept.push_back(loop_body[position]);
            return kept;
        };
        if (std::ranges::none_of(texts, is_continue_line)) {
            // Every index keeps every line; the expansion's size is known at once.
            if (size > max_expanded_for_lines / texts.size()) return block->next;
            std::vector<std::size_t> all(texts.size());
            for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
            const NumberedLines kept = kept_lines(all);
            body(kept, scope, names, depth, false);
            return block->next;
        }
        // The indexes that first keep a declaration line, in index order.
        std::vector<bool> seen(texts.size(), false);
        std::vector<std::vector<std::size_t>> firsts;
        const std::string_view variable = header->group_or_empty(1);
        std::uint64_t written = 0;
        for (std::uint64_t index = 0; index < size; ++index) {
            auto kept = indexed_for_kept_lines(texts, IndexBinding{variable, static_cast<std::int64_t>(index)});
            if (!kept) return block->next;
            if (!*kept) continue;
            written += (*kept)->size();
            if (written > max_expanded_for_lines) return block->next;
            bool first = false;
            for (const std::size_t position : **kept) {
                if (seen[position] || !declaration_keyword(texts[position])) continue;
                seen[position] = true;
                first = true;
            }
            if (first) firsts.push_back(std::move(**kept));
        }
        for (const std::vector<std::size_t>& positions : firsts) {
            const NumberedLines kept = kept_lines(positions);
            body(kept, scope, names, depth, false);
        }
        return block->next;
    }

    // A family declaration, or a plain one that takes a name.
    void declaration_line(const NumberedLine& line, DeclaredNames& names) {
        const std::string_view text = line.text;
        const bool exact = rules_.families == FamilyCount::Exact;
        // A bound reads family declarations only, by their names.
        if (!exact && text.find('[') == std::string_view::npos) return;
        const auto head = declaration_keyword(text) ? parse_declaration_head(text) : std::nullopt;
        if (!head) return;
        const std::string_view name = strip_one_quote_pair(head->name);
        if (name.find('[') == std::string_view::npos) {
            // A family of a name declared before is refused.
            if (exact) names.scalars.emplace(name);
            return;
        }
        if (!exact) {
            // Every declaration counts, the later ones of a name too (the
            // build refuses them): the bound stays above the exact count
            // whichever declaration of a name the build takes. A name written
            // alike again (as each element of a loop writes it) counts once:
            // the exact count takes at most one family of that name here.
            if (const auto family = declared_size(name); family && names.bound_names.emplace(name).second)
                on_family_(line.number, family->size);
            return;
        }
        auto family = declared_family(text);
        if (!family || names.scalars.contains(family->base) || !names.families.insert(family->base).second)
            return;
        names.family_sizes.emplace(family->base, family->size);
        on_family_(line.number, family->size);
    }

    const WalkRules& rules_;
    OnInstance& on_instance_;
    OnFamily& on_family_;
    Full& full_;
};

// Walks a body with `rules`; see `BodyWalk`.
template <class OnInstance, class OnFamily, class Full>
void walk_body(std::span<const NumberedLine> lines, const WalkRules& rules, std::size_t depth,
               OnInstance&& on_instance, OnFamily&& on_family, Full&& full) {
    BodyWalk<std::remove_reference_t<OnInstance>, std::remove_reference_t<OnFamily>, std::remove_reference_t<Full>>
        walk(rules, on_instance, on_family, full);
    CountScope scope;
    DeclaredNames names;
    walk.body(lines, scope, names, depth, false);
}

const auto never_full = [] { return false; };

// What one instance declaration in a body at `depth` creates: its elements and
// what they hold; nothing where the expansion refuses the declaration.
// Deferred slots count where their topology statements are read.
ElementTally count_declared_elements(const SubmodelInstanceDeclaration& declaration, std::size_t depth,
                                     std::vector<std::string>& chain, ExpansionContext& context,
                                     FamilyCount families) {
    // The instances of a body this deep are refused; its families are not.
    if (depth >= max_submodel_nesting || declaration.deferred ||
        std::ranges::find(chain, declaration.template_ref.name) != chain.end())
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

// What the body of one element of `definition`, expanded at nesting depth
// `depth`, creates; with `filled_slots`, loops over those deferred slots are
// walked with their counts (see `WalkRules`). `chain` holds the templates
// around the body, `definition` not included.
ElementTally count_element_body(const SubmodelTemplate& definition, const ParameterBindings& bindings,
                                std::size_t depth, std::vector<std::string>& chain, ExpansionContext& context,
                                FamilyCount families, const Ranges* filled_slots) {
    chain.push_back(definition.name);
    ElementTally total;
    NumberedLines storage;
    walk_body(
        bound_body(definition, bindings, storage),
        WalkRules{families, LoopDeclarations::Hoisted, true, &definition, filled_slots}, depth,
        [&](const DeclarationSite& site, const SubmodelInstanceDeclaration& declaration) {
            total =
                tally_sum(total, count_declared_elements(declaration, site.depth, chain, context, families));
        },
        [&](std::size_t, std::uint64_t size) {
            total.family_elements = capped_sum(total.family_elements, size, kFamilyCap);
        },
        // Once one is past its limit, every instance of the template is
        // refused: the rest of a loop is not walked (the other tally stays
        // below what the elements create, which only leaves its message out).
        [&] { return total.instances >= kInstanceCap || total.family_elements >= kFamilyCap; });
    chain.pop_back();
    return total;
}

// An instance declaration as a topology path finds it: in a body, or in an
// element of a loop of that body `loop_depth` loops deep (its own body then
// stands that much deeper).
struct PathDeclaration {
    SubmodelInstanceDeclaration declaration;
    std::size_t loop_depth = 0;
};

// By name as declared: "leaf" for an array or a deferred slot, "leaf" or
// "t[0]" for a plain instance. Where elements of a loop declare one name
// again, one declaration stands for all (see `keep_path_declaration`): a
// path through them counts one of the elements it leads through.
using DeclarationsByName = std::map<std::string, PathDeclaration, std::less<>>;

// The first declaration of a name, or a later array larger than the arrays
// before it (loop elements that declare b[i+1] hold more elements each), so
// that every index of the name that some element has is found.
void keep_path_declaration(DeclarationsByName& declarations, PathDeclaration entry) {
    const auto [found, inserted] = declarations.try_emplace(entry.declaration.name, entry);
    if (inserted) return;
    const SubmodelInstanceDeclaration& kept = found->second.declaration;
    if (entry.declaration.kind == InstanceKind::Array && kept.kind == InstanceKind::Array &&
        entry.declaration.size > kept.size)
        found->second = std::move(entry);
}

// The instance declarations of template bodies by name, as the counts see
// them (those of the elements of loops over arrays and families included),
// by (template, argument values); and the deferred slots of each body that a
// loop of the body runs over.
class BodyDeclarations {
  public:
    struct Body {
        DeclarationsByName declarations;
        NameSet looped_slots;
    };

    const Body& of(const BoundTemplate& bound) {
        auto key = std::make_pair(bound.definition->name, bound_values(*bound.definition, bound.bindings));
        const auto known = bodies_.find(key);
        if (known != bodies_.end()) return known->second;
        Body body;
        NumberedLines storage;
        const std::span<const NumberedLine> lines = bound_body(*bound.definition, bound.bindings, storage);
        const WalkRules rules{FamilyCount::Bound, LoopDeclarations::Hoisted, true, bound.definition};
        walk_body(
            lines, rules, 0,
            [&](const DeclarationSite& site, SubmodelInstanceDeclaration declaration) {
                keep_path_declaration(body.declarations, PathDeclaration{std::move(declaration), site.depth});
            },
            [](std::size_t, std::uint64_t) {}, never_full);
        for (const NumberedLine& line : lines) {
            const auto loop = patterns::submodel_for_header().find(strip_line_comment(line.text));
            if (!loop) continue;
            const auto slot = bound.definition->slots.find(loop->group_or_empty(2));
            if (slot != bound.definition->slots.end() && slot->second.deferred)
                body.looped_slots.insert(slot->first);
        }
        return bodies_.emplace(std::move(key), std::move(body)).first->second;
    }

  private:
    std::map<std::pair<std::string, std::vector<std::string>>, Body> bodies_;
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

// The declaration a path segment names in a body, and the element index it
// names: a plain instance by its whole name ("t[0]" is one), else an array
// or slot by the name before the index.
std::optional<std::pair<const PathDeclaration*, std::optional<std::uint64_t>>> find_path_segment(
    const DeclarationsByName& scope, std::string_view text) {
    if (const auto whole = scope.find(text); whole != scope.end()) {
        const SubmodelInstanceDeclaration& declaration = whole->second.declaration;
        if (declaration.kind != InstanceKind::Array && !declaration.deferred)
            return std::make_pair(&whole->second, std::optional<std::uint64_t>());
    }
    const auto segment = read_path_segment(text);
    if (!segment) return std::nullopt;
    const auto found = scope.find(segment->name);
    if (found == scope.end()) return std::nullopt;
    return std::make_pair(&found->second, segment->index);
}

// What a topology statement fills, when its path leads element by element
// from a top-level instance through the templates to a deferred slot that
// the statement fills, as the expansion will find it: the slot's elements
// and what they hold, and the element whose slot it is, whose loops over
// the slot the statement also gives their elements.
struct FilledSlot {
    ElementTally tally;
    // The element's path, its template, the nesting depth of its body and
    // the templates around that body (its own not included).
    std::string parent_path;
    BoundTemplate parent;
    std::size_t parent_depth = 0;
    std::vector<std::string> parent_chain;
    std::string slot_name;
    std::uint64_t count = 0;
    // The deferred slots that loops of the element's body run over.
    const NameSet* looped_slots = nullptr;
};

// None where the statement leads nowhere (the expansion reports it), or its
// path passes where the counts do not look.
std::optional<FilledSlot> count_filled_elements(const TopologyAssignment& assignment,
                                                const DeclarationsByName& top_level, BodyDeclarations& bodies,
                                                ExpansionContext& context, FamilyCount families) {
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const std::size_t dot = assignment.path.find('.', start);
        segments.push_back(std::string_view(assignment.path).substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (segments.size() < 2) return std::nullopt;

    const DeclarationsByName* scope = &top_level;
    const BodyDeclarations::Body* parent_body = nullptr;
    std::vector<std::string> chain;
    std::optional<BoundTemplate> parent;
    std::string path;
    // The nesting depth of the body being walked (the top level is 1).
    std::size_t depth = 1;
    for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
        const auto found = find_path_segment(*scope, segments[k]);
        if (!found) return std::nullopt;
        const auto& [entry, index] = *found;
        const SubmodelInstanceDeclaration& declaration = entry->declaration;
        // The body of the loop element that holds the declaration.
        depth += entry->loop_depth;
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
        if (indexed != index.has_value() || (index && *index >= count)) return std::nullopt;
        if (depth >= max_submodel_nesting) return std::nullopt;
        auto bound = bind_declaration(declaration, context);
        if (!bound) return std::nullopt;
        if (!path.empty()) path.push_back('.');
        path.append(declaration.name);
        if (index) path.append(fmt::format("[{}]", *index));
        chain.push_back(bound->definition->name);
        parent_body = &bodies.of(*bound);
        scope = &parent_body->declarations;
        parent = std::move(*bound);
        ++depth;
    }
    const auto slot = scope->find(segments.back());
    if (slot == scope->end() || !slot->second.declaration.deferred ||
        !fills(assignment, slot->second.declaration))
        return std::nullopt;
    const SubmodelInstanceDeclaration& declaration = slot->second.declaration;
    // The path as the expansion writes it ("leaf[01]" names no element).
    if (fmt::format("{}.{}", path, declaration.name) != assignment.path) return std::nullopt;
    const std::size_t slot_depth = depth + slot->second.loop_depth;
    if (slot_depth >= max_submodel_nesting) return std::nullopt;
    const auto bound = bind_declaration(declaration, context);
    if (!bound) return std::nullopt;
    FilledSlot filled;
    filled.tally = elements_holding(
        assignment.count,
        count_elements_within(*bound->definition, bound->bindings, slot_depth + 1, chain, context, families));
    filled.parent_path = std::move(path);
    filled.parent = std::move(*parent);
    filled.parent_depth = depth;
    chain.pop_back();
    filled.parent_chain = std::move(chain);
    filled.slot_name = declaration.name;
    filled.count = assignment.count;
    filled.looped_slots = &parent_body->looped_slots;
    return filled;
}

// `after` less `before`, each tally at least 0.
ElementTally tally_added(const ElementTally& after, const ElementTally& before) {
    return {after.instances - std::min(after.instances, before.instances),
            after.family_elements - std::min(after.family_elements, before.family_elements)};
}

// What the loops over deferred slots create in the elements whose slots
// topology statements fill, at the line of the statement that fills the
// last of the slots a loop needs: per element, its body is counted again
// with one more of its filled slots at a time, in line order, and what each
// adds goes to that statement's line. Elements of one template with the
// same counts in the same slots are counted once.
void count_loops_over_filled_slots(std::vector<std::pair<std::size_t, FilledSlot>> filled,
                                   std::map<std::size_t, ElementTally>& shares, ExpansionContext& context,
                                   FamilyCount families) {
    std::ranges::stable_sort(filled, [](const auto& a, const auto& b) {
        return std::tie(a.second.parent_path, a.first) < std::tie(b.second.parent_path, b.first);
    });
    std::map<std::tuple<std::string, std::vector<std::string>, std::size_t, Ranges>, ElementTally> known;
    for (std::size_t first = 0; first < filled.size();) {
        std::size_t end = first + 1;
        while (end < filled.size() && filled[end].second.parent_path == filled[first].second.parent_path)
            ++end;
        FilledSlot& element = filled[first].second;
        const SubmodelTemplate& definition = *element.parent.definition;
        const auto count_with = [&](const Ranges& slots) {
            auto key = std::make_tuple(definition.name, bound_values(definition, element.parent.bindings),
                                       element.parent_depth, slots);
            if (const auto found = known.find(key); found != known.end()) return found->second;
            const ElementTally tally =
                count_element_body(definition, element.parent.bindings, element.parent_depth,
                                   element.parent_chain, context, families, &slots);
            known.emplace(std::move(key), tally);
            return tally;
        };
        Ranges slots;
        std::optional<ElementTally> before;
        for (std::size_t k = first; k < end; ++k) {
            const FilledSlot& slot = filled[k].second;
            // A slot that no loop runs over changes nothing in the body.
            if (!element.looped_slots->contains(slot.slot_name)) continue;
            if (!before) before = count_with(slots);
            slots.insert_or_assign(slot.slot_name, slot.count);
            const ElementTally after = count_with(slots);
            shares[filled[k].first] = tally_sum(shares[filled[k].first], tally_added(after, *before));
            before = after;
        }
        first = end;
    }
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
                                  FamilyCount families, LoopDeclarations loops) {
    // Only the top-level instances that topology paths start from are kept.
    std::set<std::string_view> path_roots;
    for (const auto& [path, assignment] : context.topology) path_roots.insert(path_root(path));

    // What each line creates, in line order.
    std::map<std::size_t, ElementTally> shares;
    // What the walk has met so far, in its order.
    ElementTally walked;
    DeclarationsByName roots;
    std::vector<std::string> chain;
    walk_body(
        top_level, WalkRules{families, loops, true, nullptr}, 1,
        [&](const DeclarationSite& site, SubmodelInstanceDeclaration declaration) {
            const ElementTally tally = count_declared_elements(declaration, site.depth, chain, context, families);
            walked = tally_sum(walked, tally);
            if (tally != ElementTally{}) shares[site.line] = tally_sum(shares[site.line], tally);
            if (path_roots.contains(path_root(declaration.name)))
                keep_path_declaration(roots, PathDeclaration{std::move(declaration), site.depth - 1});
        },
        [&](std::size_t line, std::uint64_t size) {
            walked = tally_sum(walked, {0, size});
            shares[line] = tally_sum(shares[line], {0, size});
        },
        // Once a limit is passed the model is refused: the rest of a loop
        // (up to a million elements) is not walked. What it would add could
        // only move the line of the other limit's message, or add it.
        [&] {
            return walked.instances > max_submodel_elements || walked.family_elements > max_model_family_elements;
        });
    BodyDeclarations bodies;
    std::vector<std::pair<std::size_t, FilledSlot>> filled;
    for (const auto& [path, assignment] : context.topology) {
        auto slot = count_filled_elements(assignment, roots, bodies, context, families);
        if (!slot) continue;
        shares[assignment.line] = tally_sum(shares[assignment.line], slot->tally);
        filled.emplace_back(assignment.line, std::move(*slot));
    }
    count_loops_over_filled_slots(std::move(filled), shares, context, families);

    ElementTally total;
    LinesOverLimits over;
    for (const auto& [line, tally] : shares) {
        total = tally_sum(total, tally);
        if (!over.instances && total.instances > max_submodel_elements) over.instances = line;
        if (!over.families && total.family_elements > max_model_family_elements) over.families = line;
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
    const ElementTally total =
        count_element_body(definition, bindings, depth, chain, context, families, nullptr);
    context.elements_within.emplace(std::move(key), total);
    return total;
}

bool check_model_element_limits(std::span<const NumberedLine> top_level, ExpansionContext& context,
                                LoopDeclarations loops) {
    LinesOverLimits over = lines_over_limits(top_level, context, FamilyCount::Bound, loops);
    if (over.families) over = lines_over_limits(top_level, context, FamilyCount::Exact, loops);
    if (over.instances) add_line_error(context.errors, *over.instances, submodel_elements_message());
    if (over.families) add_line_error(context.errors, *over.families, family_elements_message());
    return !over.instances && !over.families;
}

}  // namespace arborix::model
