/*
 * Flattens a model text with submodel templates into ordinary lines, each still carrying a source
 * line number. `expand_submodels` strips comments, takes templates and topology statements out,
 * counts what the model would create, and then walks the top level with `expand_model_body`. The
 * walk and `instantiate_submodel` share one `ExpansionContext` holding topology, counts, limits
 * and errors, while a `SubmodelScope` holds the names of one body. The result then passes through
 * joining of split equations, a second sum pass, assignment checks, a block depth check and
 * ordering, in that order, because each stage reads the lines the one before produced. Errors are
 * collected per line, and expansion stops after the first stage that leaves one.
 */
#include "core/model/submodels/submodel_expansion.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <type_traits>

#include "core/model/model.hpp"
#include "core/model/statements/block_nesting.hpp"
#include "core/model/statements/component_declarations.hpp"
#include "core/model/statements/dependency_order.hpp"
#include "core/model/submodels/element_count.hpp"
#include "core/model/submodels/submodel_instances.hpp"
#include "core/model/submodels/submodel_loops.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/equations.hpp"
#include "core/model/text/indexed_families.hpp"
#include "core/model/text/model_header.hpp"
#include "core/model/text/patterns.hpp"
#include "core/model/text/sum_statements.hpp"
#include "core/model/text/text_utilities.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {

// The limit messages take their number from the constant that is enforced, so changing a limit
// changes its message too.
std::string submodel_nesting_message() {
    return fmt::format("Submodels and loops over them are nested more than {} levels deep.",
                       max_submodel_nesting);
}

std::string submodel_elements_message() {
    return fmt::format("Submodel expansion would create more than {} instance elements.",
                       max_submodel_elements);
}

std::string submodel_text_message() {
    return fmt::format("Submodel expansion would generate more than {} bytes of model text.",
                       max_submodel_text_bytes);
}

bool reserve_submodel_text(ExpansionContext& context, std::uint64_t bytes) {
    // The first test keeps the unsigned subtraction in the second from wrapping, and subtracting
    // instead of adding keeps a huge `bytes` from overflowing the sum. With 10 bytes left, a
    // request for 10 is accepted and one for 11 is refused.
    if (context.text_bytes > max_submodel_text_bytes || bytes > max_submodel_text_bytes - context.text_bytes)
        return false;
    context.text_bytes += bytes;
    return true;
}

namespace {

// Counts a body being expanded for the nesting limit.
class DepthGuard {
  public:
    // Holds a reference to the counter, so the counter must outlive the guard. The destructor
    // lowers it again on every way out of the body, exceptions included.
    explicit DepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    // A copy would lower the counter a second time without having raised it.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

  private:
    std::size_t& depth_;
};

// `counts` also holds qualified names inside an instance, so both "leaf" and "shoot.leaf" are
// found there, while plain instances are found under their bare name.
bool is_declared_in(const SubmodelScope& scope, std::string_view name) {
    return scope.counts.contains(name) || scope.singles.contains(name);
}

// A count makes the name an array or slot that loops and sums can run over. Without one it is a
// plain instance, which goes into `singles` and leaves `global_counts` untouched.
void register_instance(SubmodelScope& scope, InstanceCounts& global_counts, std::string_view name,
                       std::optional<std::uint64_t> count) {
    if (count)
        register_counted_instance(scope, global_counts, name, *count);
    else
        scope.singles.emplace(name);
}

// The name of the first counted instance of the scope that the identifier
// continues with "." instead of an index, or none. Keys are tried in byte
// order, so the shortest matching key is named.
std::optional<std::string_view> unindexed_array_reference(std::string_view identifier,
                                                          const SubmodelScope& scope,
                                                          std::string_view key_prefix) {
    // Tries each prefix of the identifier that ends before a dot. With `key_prefix` "shoot." and a
    // counted "shoot.leaf", "shoot.leaf.area" first gives "shoot", which lacks the prefix, then
    // "shoot.leaf", which matches and is named "leaf". In "shoot.leaf[2].area" the second
    // candidate is "shoot.leaf[2]", which is no key, so an indexed reference passes.
    for (std::size_t dot = identifier.find('.'); dot != std::string_view::npos;
         dot = identifier.find('.', dot + 1)) {
        const std::string_view candidate = identifier.substr(0, dot);
        if (!candidate.starts_with(key_prefix)) continue;
        const auto key = scope.counts.find(candidate);
        if (key == scope.counts.end()) continue;
        // The answer is a view into the key stored in the scope, so it is valid only while that
        // entry stays in `scope.counts`.
        const std::string_view name = key->first;
        const std::size_t last_dot = name.rfind('.');
        return last_dot == std::string_view::npos ? name : name.substr(last_dot + 1);
    }
    return std::nullopt;
}

// Pass 1 of a body: the instances it declares, registered before any line is
// expanded so that loops and sums see arrays declared after them. Answers the
// names registered here.
NameSet preregister_instances(std::span<const NumberedLine> lines, ExpansionContext& context,
                              SubmodelScope& scope) {
    NameSet declared;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto header = parse_model_header(lines[i].text);
        if (!header || opens_model_block(lines, i)) continue;
        const auto declaration = parse_instance_declaration(*header);
        if (!declaration) continue;
        // The first declaration of a name decides its count. A later one is passed over here
        // without a message, because the body walk reports it when it reaches that line.
        if (declared.contains(declaration->name) || is_declared_in(scope, declaration->name)) continue;
        const auto count =
            instance_element_count(*declaration, scope.prefix, context.topology, context.used_topology_paths,
                                   lines[i].number, context.errors);
        // Only the scope is filled in this pass. The qualified counts go to a throwaway map, so
        // that `context.global_counts` receives a name from `expand_instance_declaration` only
        // after the declaration has passed its checks.
        InstanceCounts discarded;
        register_instance(scope, discarded, declaration->name, count);
        declared.insert(declaration->name);
    }
    return declared;
}

void append_lines(NumberedLines& out, NumberedLines&& lines) {
    // An empty output takes over the whole buffer. Otherwise the lines are moved one by one, which
    // spares copying their text.
    if (out.empty()) {
        out = std::move(lines);
        return;
    }
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

// Handles one header line of a body and answers the index at which the walk goes on. Each refused
// declaration records an error at its line and gives back the next index, so one run can report
// several bad declarations.
std::size_t expand_instance_declaration(std::span<const NumberedLine> lines, std::size_t i,
                                        const std::vector<std::string>& header, ExpansionContext& context,
                                        SubmodelScope& scope, NameSet& declared,
                                        std::span<const std::string> ancestors, NumberedLines& out) {
    const std::size_t number = lines[i].number;
    if (opens_model_block(lines, i)) {
        // A nested definition: only top-level definitions are templates.
        const auto body = read_model_body(lines, i);
        // The whole nested block is skipped and none of its lines reach the output. If its end
        // cannot be read, only the opening line is skipped and the walk goes on inside it.
        if (body) return body->next;
        context.errors.insert_or_assign(number, "Invalid nested model definition.");
        return i + 1;
    }
    const auto declaration = parse_instance_declaration(header);
    if (!declaration) {
        context.errors.insert_or_assign(number, "Invalid submodel instance declaration.");
        return i + 1;
    }
    // `preregister_instances` has already put the body's names in the scope, so being in the scope
    // does not by itself mean a duplicate. The first declaration of "leaf" removes it from
    // `declared` and goes on; a second finds it in the scope but no longer in `declared` and is
    // refused. A name that was in the scope before this body was walked was never in `declared`,
    // so its first declaration here is refused too.
    if (is_declared_in(scope, declaration->name) && declared.erase(declaration->name) == 0) {
        context.errors.insert_or_assign(
            number,
            fmt::format("Submodel instance '{}' is already defined in this scope.", declaration->name));
        return i + 1;
    }
    // Only the top level has no prefix. A topology path needs a parent instance before its last
    // dot, which a top-level slot would not have.
    if (declaration->deferred && !scope.prefix) {
        context.errors.insert_or_assign(
            number, "Deferred submodel slots can only be declared inside submodel templates.");
        return i + 1;
    }
    // `ancestors` names the templates whose bodies are being expanded around this one, so a plain
    // instance of one of them would expand without end. A deferred slot may name such a template,
    // since its elements come from topology statements, of which a text has finitely many.
    if (!declaration->deferred &&
        std::ranges::find(ancestors, declaration->template_ref.name) != ancestors.end()) {
        context.errors.insert_or_assign(
            number,
            fmt::format("Recursive submodel template '{}' must be declared as a deferred slot with [?].",
                        declaration->template_ref.name));
        return i + 1;
    }
    // The lines of the instance go into the output where the declaration stood, so it stays inside
    // whatever block surrounded it. `expand_submodels` checks block depth again for that reason.
    append_lines(out, instantiate_submodel(*declaration, number, context, scope, ancestors));
    const auto count = instance_element_count(*declaration, scope.prefix, context.topology,
                                              context.used_topology_paths, number, context.errors);
    // Registers the name a second time, now with the shared map. The sum pass over the finished
    // text looks up qualified names there, when the scopes of the bodies no longer exist.
    register_instance(scope, context.global_counts, declaration->name, count);
    return i + 1;
}

// Whether some counted name of the scope stands in the text followed by ".",
// which an identifier that continues it without an index needs.
bool may_continue_counted_name(std::string_view text, const SubmodelScope& scope,
                               std::string_view key_prefix) {
    // A cheap text search that spares most lines the identifier extraction. It may answer true too
    // often, as for "shoot.leaf" inside "myshoot.leaf.area", which is harmless because
    // `unindexed_array_reference` decides. It must not answer false for a real match, or the
    // missing index would go unreported.
    for (const auto& [key, count] : scope.counts) {
        // Inside an instance the scope holds each array under two keys, and only the qualified one
        // is searched for. At the top level the prefix is empty and every key qualifies.
        if (!key.starts_with(key_prefix)) continue;
        for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1))
            if (at + key.size() < text.size() && text[at + key.size()] == '.') return true;
    }
    return false;
}

// The text with its sums over counted names written out; none when it has none.
std::expected<std::optional<std::string>, std::string> expand_counted_sums(std::string_view text,
                                                                           const InstanceCounts& counts,
                                                                           std::uint64_t max_bytes) {
    // `copied` marks how much of the input already stands in `out`, and `search` is where the next
    // sum is looked for. Both are positions in the original text, which stays unchanged, so growth
    // in `out` never shifts them.
    std::string out;
    std::size_t copied = 0;
    std::size_t search = 0;
    bool replaced = false;
    std::uint64_t written = 0;
    while (const auto position = find_sum_keyword(text, search)) {
        auto sum = parse_sum_statement(text, *position);
        if (!sum) return std::unexpected(std::move(sum.error()));
        const auto counted = counts.find(sum->family);
        // A sum over any other name stays as written for a later stage. The search goes on right
        // after the keyword and not after the whole sum, so a sum inside its body that does run
        // over a counted name is still found.
        if (counted == counts.end()) {
            search = *position + sum_keyword.size();
            continue;
        }
        // A term is the body in "(" ")" joined by " + "; writing out an index
        // ("[i]" -> "[999999]") at most triples the body's size. Refuse before
        // writing what could pass the limit.
        // The sums of one line share the budget.
        const std::uint64_t term_bound = 3 * sum->body.size() + 8;
        // Dividing the remaining budget by the count avoids multiplying two large numbers, and the
        // test for zero guards the division. A body of 10 bytes gives a bound of 38 per term, so
        // 1000 elements need at least 38000 bytes left. The bound is generous, so a sum that would
        // just have fitted can be refused.
        if (counted->second > 0 && term_bound > (max_bytes - written) / counted->second)
            return std::unexpected(submodel_text_message());
        auto expansion = expand_sum(*sum, static_cast<std::int64_t>(counted->second));
        if (!expansion) return std::unexpected(std::move(expansion.error()));
        // Capped at what is left, so that `max_bytes - written` cannot wrap below zero for the
        // next sum of the line.
        written += std::min<std::uint64_t>(expansion->size(), max_bytes - written);
        out.append(text.substr(copied, *position - copied));
        out.append(*expansion);
        copied = sum->end;
        search = sum->end;
        replaced = true;
    }
    // No replacement is told apart from an expanded text, so callers can keep the line they have
    // instead of copying it.
    if (!replaced) return std::optional<std::string>();
    out.append(text.substr(copied));
    return std::optional<std::string>(std::move(out));
}

// The line with its sums over counted names written out, within what is left
// of the text budget (which the growth then uses up); a message at the line
// instead when they cannot be.
void expand_sums_of_line(NumberedLine& line, const InstanceCounts& counts, ExpansionContext& context) {
    auto expanded = expand_counted_sums(line.text, counts, max_submodel_text_bytes - context.text_bytes);
    if (!expanded) {
        // The line keeps its text when a sum fails; only the message is recorded.
        context.errors.insert_or_assign(line.number, std::move(expanded.error()));
    } else if (*expanded) {
        // Only growth is charged: a line that goes from 40 to 100 bytes uses 60. A line that gets
        // shorter, as one may when a sum runs over few elements, gives nothing back.
        if ((*expanded)->size() > line.text.size())
            context.text_bytes += (*expanded)->size() - line.text.size();
        line.text = std::move(**expanded);
    }
}

void expand_ordinary_line(NumberedLine line, ExpansionContext& context, const SubmodelScope& scope,
                          std::string_view key_prefix, NumberedLines& out) {
    if (may_continue_counted_name(line.text, scope, key_prefix)) {
        for (const std::string& identifier : extract_identifiers(line.text)) {
            // One message per line is enough, since errors are stored by line number and a second
            // would replace the first. The line is still passed on, and the recorded error ends
            // the expansion after the walk.
            if (const auto array = unindexed_array_reference(identifier, scope, key_prefix)) {
                context.errors.insert_or_assign(
                    line.number,
                    fmt::format("Submodel array '{}' must be referenced with an explicit index.", *array));
                break;
            }
        }
    }
    // An equation that goes on over the next lines may have a sum cut in two, which could not be
    // parsed here. `expand_submodels` joins such lines after the walk and then runs the sums over
    // qualified names in `context.global_counts`.
    if (!is_unfinished_equation(line.text)) expand_sums_of_line(line, scope.counts, context);
    out.push_back(std::move(line));
}

// A loop over a counted name of the scope starts at this line.
bool is_counted_loop(std::string_view text, const SubmodelScope& scope) {
    // The cheap tests come first because this runs for every line that is not a model header. The
    // text test also lets through a line such as "format = 1"; the pattern settles it.
    if (scope.counts.empty() || !utils::trim(text).starts_with("for")) return false;
    const auto loop = patterns::submodel_for_header().find(strip_line_comment(text));
    // A loop whose range is not a counted name of the scope is treated as an ordinary line, so its
    // header and body pass through to the output.
    return loop && scope.counts.contains(loop->group_or_empty(2));
}

// The body walk; lines of a mutable span are moved to the output.
template <class Line>
NumberedLines expand_body(std::span<Line> lines, ExpansionContext& context, SubmodelScope& scope,
                          std::span<const std::string> ancestors) {
    const DepthGuard guard(context.depth);
    // Must come before the walk. A loop on the first line over an array declared on the last would
    // otherwise not be recognised and would be passed on as ordinary text.
    NameSet declared = preregister_instances(lines, context, scope);

    // Counted names of the scope start with this.
    const std::string key_prefix = scope.prefix ? *scope.prefix + "." : std::string();
    NumberedLines out;
    out.reserve(lines.size());
    std::size_t i = 0;
    while (i < lines.size()) {
        Line& line = lines[i];
        // Headers are tested before loops, and both branches set `i` themselves because they may
        // consume many lines.
        if (const auto header = parse_model_header(line.text)) {
            i = expand_instance_declaration(lines, i, *header, context, scope, declared, ancestors, out);
            continue;
        }
        if (is_counted_loop(line.text, scope)) {
            // The unrolled lines come back already expanded and are appended as they are, and
            // `next` is where this walk goes on.
            UnrolledLoop unrolled = unroll_submodel_loop(lines, i, scope, context, ancestors);
            append_lines(out, std::move(unrolled.lines));
            i = unrolled.next;
            continue;
        }
        // One template serves both overloads of `expand_model_body`: read-only lines are copied
        // and mutable ones moved. A moved line must not be read again, which holds as long as the
        // walk only goes forward.
        if constexpr (std::is_const_v<Line>)
            expand_ordinary_line(line, context, scope, key_prefix, out);
        else
            expand_ordinary_line(std::move(line), context, scope, key_prefix, out);
        ++i;
    }
    return out;
}

}  // namespace

void register_counted_instance(SubmodelScope& scope, InstanceCounts& global_counts, std::string_view name,
                               std::uint64_t count) {
    // Inside an instance the count is kept under two names. An array "leaf" of 3 declared in
    // "shoot" gives "leaf" and "shoot.leaf" in the scope, so that the body can use either form,
    // and "shoot.leaf" in `global_counts`. At the top level only the bare name in the scope is
    // written.
    scope.counts.insert_or_assign(std::string(name), count);
    if (!scope.prefix) return;
    std::string qualified = fmt::format("{}.{}", *scope.prefix, name);
    // The shared map takes a copy here; the next line moves the string away, so the two insertions
    // cannot be swapped as written.
    global_counts.insert_or_assign(qualified, count);
    scope.counts.insert_or_assign(std::move(qualified), count);
}

// Copies what it keeps, so the caller's lines stay intact.
NumberedLines expand_model_body(std::span<const NumberedLine> lines, ExpansionContext& context,
                                SubmodelScope& scope, std::span<const std::string> ancestors) {
    return expand_body(lines, context, scope, ancestors);
}

// For callers that give up their lines: their text is moved into the output and the vector must
// not be used afterwards.
NumberedLines expand_model_body(NumberedLines&& lines, ExpansionContext& context, SubmodelScope& scope,
                                std::span<const std::string> ancestors) {
    return expand_body(std::span<NumberedLine>(lines), context, scope, ancestors);
}

std::expected<std::string, std::string> expand_instance_sums(std::string_view text,
                                                             const InstanceCounts& counts,
                                                             std::uint64_t max_bytes) {
    // Works without a context, so the growth is not charged to the text budget here. A caller that
    // wants it counted must do so itself, and passes what is left as `max_bytes`.
    auto expanded = expand_counted_sums(text, counts, max_bytes);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    if (!*expanded) return std::string(text);
    return std::move(**expanded);
}

NumberedLines expand_sums_in_lines(NumberedLines lines, const InstanceCounts& counts,
                                   ExpansionContext& context) {
    for (NumberedLine& line : lines) expand_sums_of_line(line, counts, context);
    return lines;
}

std::expected<std::optional<TopologyAssignment>, std::string> parse_topology_statement(
    std::span<const std::string> arguments, std::size_t line) {
    // There are three outcomes: an assignment, an error for a topology statement that is
    // malformed, and an empty optional for a header that is not one, which
    // `collect_templates_and_topology` passes on to the body walk.
    if (arguments.empty() || arguments.size() > 2) return std::optional<TopologyAssignment>();
    const std::string_view written = utils::trim(arguments[0]);
    if (written.find('.') == std::string_view::npos || written.find('[') == std::string_view::npos)
        return std::optional<TopologyAssignment>();
    const auto invalid_path = [&] {
        return std::unexpected(fmt::format("Invalid submodel topology path '{}'.", written));
    };
    // The last bracket holds the count, so earlier indexes stay in the path:
    // "root.branches[2].leaf[3]" gives the path "root.branches[2].leaf" and the count 3.
    const std::size_t bracket = written.rfind('[');
    if (!written.ends_with(']') || bracket == 0) return invalid_path();
    const std::string_view count_text = written.substr(bracket + 1, written.size() - bracket - 2);
    // Refuses an empty size, as in "root.leaf[]", and a stray bracket, as in "root.leaf[1]]",
    // whose count text would be "1]".
    if (count_text.empty() || count_text.find_first_of("[]") != std::string_view::npos)
        return std::unexpected(fmt::format("Invalid submodel topology size in '{}'.", written));
    const std::string_view path = written.substr(0, bracket);
    // The first test for a dot looked at the whole text, and the dot may stand inside the
    // brackets. "leaf[2.5]" has the path "leaf", which leads through no instance, so it is not a
    // topology statement.
    if (path.find('.') == std::string_view::npos) return std::optional<TopologyAssignment>();
    if (!is_element_name(path)) return invalid_path();
    const auto count = utils::parse_u64(count_text);
    if (!count)
        return std::unexpected(
            fmt::format("Submodel topology size '{}' must be a positive integer literal.", count_text));
    // Zero is refused here, which gives the guarantee of at least 1 that
    // `TopologyAssignment::count` documents.
    if (*count == 0)
        return std::unexpected(std::string("Submodel topology size should be greater than zero."));
    if (*count > max_submodel_array_size)
        return std::unexpected(
            fmt::format("Submodel topology size should not exceed {}.", max_submodel_array_size));

    TopologyAssignment assignment{std::string(path), std::nullopt, {}, line, *count};
    // Without a second argument `template_name` stays empty, so the statement sets a size and puts
    // no condition on the template of the slot.
    if (arguments.size() == 2) {
        auto reference = parse_submodel_reference(arguments[1]);
        if (!reference) return std::unexpected(std::move(reference.error()));
        assignment.template_name = std::move(reference->name);
        assignment.arguments = std::move(reference->arguments);
    }
    return std::optional<TopologyAssignment>(std::move(assignment));
}

// Answers false only when a template block cannot be registered, because the index after it is
// then unknown. Other errors are recorded and the scan goes on. The lines are copied into
// `passed`, since the caller still needs the full text.
bool collect_templates_and_topology(const NumberedLines& lines, ExpansionContext& context,
                                    NumberedLines& passed) {
    std::size_t i = 0;
    while (i < lines.size()) {
        const NumberedLine& line = lines[i];
        const auto header = parse_model_header(line.text);
        if (!header) {
            passed.push_back(line);
            ++i;
            continue;
        }
        if (opens_model_block(lines, i)) {
            const auto next = register_template(lines, i, *header, context.templates, context.errors);
            if (!next) {
                context.errors.insert_or_assign(line.number, next.error());
                return false;
            }
            i = *next;
            continue;
        }
        auto topology = parse_topology_statement(*header, line.number);
        if (!topology) {
            context.errors.insert_or_assign(line.number, std::move(topology.error()));
        } else if (*topology) {
            std::string path = (*topology)->path;
            // `try_emplace` does not move from its argument when the key is taken, so the
            // assignment is still whole for the overwrite below. The path was copied beforehand
            // because it is both the key and part of the later message.
            const auto [it, inserted] = context.topology.try_emplace(path, std::move(**topology));
            if (!inserted) {
                it->second = std::move(**topology);
                context.errors.insert_or_assign(
                    line.number, fmt::format("Submodel topology path '{}' is already materialized.", path));
            }
        } else {
            // A header that is neither a template nor a topology statement is an instance
            // declaration or a mistake, and `expand_instance_declaration` decides which.
            passed.push_back(line);
        }
        ++i;
    }
    return true;
}

namespace {

// The names the top level declares, outside template blocks.
void collect_global_names(const NumberedLines& lines, ExpansionContext& context) {
    std::size_t i = 0;
    while (i < lines.size()) {
        // Names declared in a template body belong to its instances, not to the top level, so the
        // whole block is skipped.
        if (parse_model_header(lines[i].text) && opens_model_block(lines, i)) {
            if (const auto body = read_model_body(lines, i)) {
                i = body->next;
                continue;
            }
        }
        if (const auto head = parse_declaration_head(lines[i].text)) {
            std::string base = declaration_base_name(head->name);
            // The keyword test and this insertion copy `base`, and the insertion below moves it,
            // so their order matters.
            if (head->keyword == "param" || head->keyword == "const" || head->keyword == "indepvar")
                context.global_readable_names.insert(base);
            context.global_names.insert(std::move(base));
        }
        ++i;
    }
}

std::string unused_topology_message(
    const TopologyAssignment& assignment, const ExpansionContext& context,
    const std::map<std::string_view, const SubmodelInstance*>& instances_by_path) {
    const std::string& path = assignment.path;
    // Splits at the last dot: "root.branches[2].leaf" has the parent "root.branches[2]" and the
    // slot "leaf". The tests below go from the parent to its template to the slot, so the message
    // names the first link that fails.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == path.size())
        return fmt::format("Invalid submodel topology path '{}'.", path);
    const std::string_view parent = std::string_view(path).substr(0, dot);
    const std::string_view slot_name = std::string_view(path).substr(dot + 1);
    const auto instance = instances_by_path.find(parent);
    if (instance == instances_by_path.end())
        return fmt::format("Parent submodel instance '{}' does not exist for topology path '{}'.", parent,
                           path);
    const std::string& template_name = instance->second->template_name;
    const auto definition = context.templates.find(template_name);
    if (definition == context.templates.end())
        return fmt::format("Unknown submodel template '{}' for topology path '{}'.", template_name, path);
    const auto slot = definition->second.slots.find(slot_name);
    if (slot == definition->second.slots.end())
        return fmt::format("Submodel template '{}' has no slot '{}' for topology path '{}'.", template_name,
                           slot_name, path);
    // The parent and its deferred slot both exist, yet the path was never looked up during
    // expansion.
    if (slot->second.deferred)
        return fmt::format("Submodel topology path '{}' does not match a materialized deferred slot.", path);
    return fmt::format(
        "Submodel slot '{}.{}' is not deferred and cannot be materialized with topology syntax.", parent,
        slot_name);
}

// Must run after the body walk, because a path counts as used only once a slot declaration has
// looked it up.
void report_unused_topology(ExpansionContext& context) {
    std::map<std::string_view, const SubmodelInstance*> instances_by_path;
    bool any_unused = false;
    for (const auto& [path, assignment] : context.topology)
        any_unused |= !context.used_topology_paths.contains(path);
    if (!any_unused) return;
    // The keys are views into the paths of `context.instances`, so that vector must not change
    // while the map is in use. It is built only when some path is unused.
    for (const SubmodelInstance& instance : context.instances)
        instances_by_path.try_emplace(instance.path, &instance);
    for (const auto& [path, assignment] : context.topology) {
        if (context.used_topology_paths.contains(path)) continue;
        context.errors.insert_or_assign(assignment.line,
                                        unused_topology_message(assignment, context, instances_by_path));
    }
}

// Equations whose right side goes on over the next lines become one line.
NumberedLines join_multiline_equations(NumberedLines&& lines, LineErrors& errors) {
    NumberedLines out;
    out.reserve(lines.size());
    std::size_t i = 0;
    while (i < lines.size()) {
        NumberedLine& line = lines[i];
        const std::string_view text = utils::trim(line.text);
        // A declaration line is never taken as the start of an equation, so it cannot swallow the
        // lines after it.
        auto equation = declaration_keyword(line.text) ? std::nullopt : EquationContinuation::start(text);
        if (!equation) {
            out.push_back(std::move(line));
            ++i;
            continue;
        }
        // `text` is a view into `line.text`, so a separate string is built first and then
        // assigned.
        if (!equation->unfinished()) {
            // A complete equation on one line: only trimmed.
            if (text.size() != line.text.size()) line.text = std::string(text);
            out.push_back(std::move(line));
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        while (equation->unfinished() && next < lines.size()) {
            const std::string_view piece = utils::trim(strip_line_comment(lines[next].text));
            if (!piece.empty()) equation->append(piece);
            ++next;
        }
        // The text ended before the equation did. The message goes to the line where it began, and
        // what was gathered is still passed on.
        if (equation->unfinished())
            errors.insert_or_assign(line.number, std::string(unfinished_multiline_equation_message));
        out.push_back({line.number, equation->take_text()});
        i = next;
    }
    return out;
}

// Names sorted in byte order, duplicates removed.
std::vector<std::string_view> sorted_names(std::vector<std::string_view> names) {
    std::ranges::sort(names);
    const auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
    return names;
}

// The name itself, or an element of a family of that name ("name[..."), in
// sorted names: the rule of `name_or_family_exists` on a sorted list.
bool is_assigned(const std::vector<std::string_view>& sorted, std::string_view name) {
    // Two searches are needed because other names can sort between a name and its elements. For
    // "k" in the list "kA", "k[2]" the first search stops at "kA", as "A" sorts before "[", and
    // the second finds "k[2]".
    const auto at = std::ranges::lower_bound(sorted, name);
    if (at == sorted.end()) return false;
    if (*at == name) return true;
    // Entries that begin with "name[" sort together, after the name itself.
    std::string family(name);
    family.push_back('[');
    const auto element = std::lower_bound(at, sorted.end(), std::string_view(family));
    return element != sorted.end() && element->starts_with(family);
}

// Duplicate assignments, and instance components nobody assigns. The work is
// done on sorted lists rather than node-based maps: a model with many
// instances has as many assignments as lines.
void check_assignments(const NumberedLines& lines, std::size_t last_source_line, ExpansionContext& context) {
    LineErrors checks;
    std::size_t reported = 0;

    const std::vector<AssignmentTarget> targets = collect_assignment_targets(lines);
    // Same (section, target, branch path), in record order: each later record
    // names the line of the one before it.
    std::vector<std::size_t> by_key(targets.size());
    // Positions are sorted instead of the records, so `targets` keeps its order and a position
    // also tells which record came first.
    for (std::size_t k = 0; k < by_key.size(); ++k) by_key[k] = k;
    const auto key_of = [&](std::size_t k) {
        return std::tie(targets[k].target.section, targets[k].target.name, targets[k].path);
    };
    std::ranges::stable_sort(by_key, [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); });
    std::vector<std::pair<std::size_t, std::size_t>> duplicates;  // (record, line of the one before)
    for (std::size_t k = 1; k < by_key.size(); ++k)
        if (key_of(by_key[k - 1]) == key_of(by_key[k]))
            duplicates.emplace_back(by_key[k], targets[by_key[k - 1]].line);
    // Back to record order, so that when two duplicates share a line the message of the later
    // record is the one kept.
    std::ranges::sort(duplicates);
    for (const auto& [record, first] : duplicates) {
        checks.insert_or_assign(
            targets[record].line,
            fmt::format("Duplicate assignment for '{}' (first assigned on source line {}).",
                        targets[record].target.name, first));
        ++reported;
    }

    std::vector<std::string_view> derivative_names;
    std::vector<std::string_view> computed_names;
    for (const AssignmentTarget& record : targets) {
        // The names are views into `targets`, which must stay unchanged until the checks below are
        // done.
        if (record.target.section == EquationSection::Deriv) derivative_names.push_back(record.target.name);
        if (record.target.section == EquationSection::Compute) computed_names.push_back(record.target.name);
    }
    const auto derivatives = sorted_names(std::move(derivative_names));
    const auto computed = sorted_names(std::move(computed_names));

    // Declared name -> position of its first declaration line, built when a
    // message needs it.
    std::map<std::string, std::size_t, std::less<>> declared_at;
    bool declarations_read = false;
    const auto declaration_line = [&](std::string_view name) -> std::size_t {
        // Reading the declarations of the whole text is put off until the first missing
        // derivative, so a model without such an error does not pay for it. `try_emplace` keeps
        // the earliest position of a name.
        if (!declarations_read) {
            for (std::size_t k = 0; k < lines.size(); ++k)
                if (const auto head = parse_declaration_head(lines[k].text))
                    declared_at.try_emplace(head->name, k);
            declarations_read = true;
        }
        std::optional<std::size_t> first;
        if (const auto exact = declared_at.find(name); exact != declared_at.end()) first = exact->second;
        const std::string family = fmt::format("{}[", name);
        for (auto it = declared_at.lower_bound(family);
             it != declared_at.end() && it->first.starts_with(family); ++it)
            if (!first || it->second < *first) first = it->second;
        return first ? lines[*first].number : 1;
    };

    // Messages without a line of their own go after the last line of the text.
    const std::size_t after_text = std::max(lines.size(), last_source_line);
    for (const InstanceComponent& component : context.instance_components) {
        const std::string& name = component.qualified_name;
        // An `implvar` or `algvar` needs an assignment in the compute section, a `dervar` one in
        // the deriv section. Components with other keywords are not checked.
        if (component.keyword == "implvar" || component.keyword == "algvar") {
            if (is_assigned(computed, name)) continue;
            checks.insert_or_assign(
                after_text + 1 + reported,
                fmt::format("Submodel component '{}' must be connected or assigned.", name));
            ++reported;
        } else if (component.keyword == "dervar") {
            if (is_assigned(derivatives, name)) continue;
            add_line_error(
                checks, declaration_line(name),
                fmt::format("Submodel derived variable '{}' must have a deriv() equation: missing deriv({}).",
                            name, name));
            ++reported;
        }
    }
    for (auto& [line, message] : checks) context.errors.insert_or_assign(line, std::move(message));
}

// Declarations first, then the statements in dependency order.
NumberedLines order_lines(NumberedLines&& lines, const StatementOrdering& order, LineErrors& errors) {
    NumberedLines declarations;
    NumberedLines statements;
    statements.reserve(lines.size());
    for (NumberedLine& line : lines) {
        if (parse_declaration_head(line.text))
            declarations.push_back(std::move(line));
        else
            statements.push_back(std::move(line));
    }
    // `order` reads the declarations, so it has to run before the ordered statements are appended
    // to that same vector.
    NumberedLines ordered = order(declarations, statements, errors);
    append_lines(declarations, std::move(ordered));
    return declarations;
}

ExpansionResult finish(NumberedLines lines, ExpansionContext& context) {
    // Used for every exit, so a failed run has the same shape as a finished one, with the lines of
    // the stage it reached. Instances and errors are moved out, so the context is spent
    // afterwards.
    ExpansionResult result;
    result.line_numbers.reserve(lines.size());
    for (const NumberedLine& line : lines) result.line_numbers.push_back(line.number);
    result.lines = std::move(lines);
    result.instances = std::move(context.instances);
    result.errors = std::move(context.errors);
    result.has_errors = !result.errors.empty();
    return result;
}

}  // namespace

Model declare_expanded_components(std::span<const NumberedLine> declarations) {
    Model model("dependency symbols");
    // The outcome of each line is ignored: the model only supplies symbols for dependency
    // ordering, and this function reports no errors.
    for (const NumberedLine& line : declarations)
        (void)parse_component_declaration(model, strip_line_comment(line.text));
    return model;
}

ExpansionResult expand_submodels(std::span<const std::string> lines,
                                 std::span<const std::size_t> line_numbers, std::size_t for_expansion_limit) {
    // The limit is captured by value and the scratch model is built anew for each call, so the
    // ordering depends on nothing but its arguments.
    const StatementOrdering dependency_order =
        [for_expansion_limit](std::span<const NumberedLine> declarations,
                              std::span<const NumberedLine> statements, LineErrors& errors) {
            const Model scratch = declare_expanded_components(declarations);
            return order_expanded_statements(scratch, statements, errors, for_expansion_limit);
        };
    return expand_submodels(lines, line_numbers, dependency_order);
}

ExpansionResult expand_submodels(std::span<const std::string> lines,
                                 std::span<const std::size_t> line_numbers, const StatementOrdering& order) {
    NumberedLines numbered;
    numbered.reserve(lines.size());
    std::size_t last_source_line = 0;
    {
        std::vector<std::string> stripped = strip_comments(lines);
        for (std::size_t i = 0; i < stripped.size(); ++i) {
            // `line_numbers` may be shorter than `lines` or empty. A line without an entry gets
            // its own position counted from 1.
            const std::size_t number = i < line_numbers.size() ? line_numbers[i] : i + 1;
            last_source_line = std::max(last_source_line, number);
            numbered.push_back({number, std::move(stripped[i])});
        }
    }

    ExpansionContext context;
    NumberedLines passed;
    // The answer can be ignored, because a false one comes with an error in the context, which the
    // next line tests.
    collect_templates_and_topology(numbered, context, passed);
    if (!context.errors.empty()) return finish(std::move(numbered), context);

    // Fills the name sets before the count and the walk, since both receive this context.
    collect_global_names(numbered, context);
    // The whole model is counted before any of it is built.
    if (!check_model_element_limits(passed, context)) return finish(std::move(numbered), context);

    // The top level has no prefix and no ancestors, which is how the body walk tells it from an
    // instance.
    SubmodelScope top_level;
    NumberedLines current = expand_model_body(passed, context, top_level, {});
    report_unused_topology(context);
    if (!context.errors.empty()) return finish(std::move(current), context);

    // Joining must come before the second sum pass, so that a sum split over several lines is
    // whole when it is parsed.
    current = join_multiline_equations(std::move(current), context.errors);
    if (!context.errors.empty()) return finish(std::move(current), context);

    current = expand_sums_in_lines(std::move(current), context.global_counts, context);
    if (!context.errors.empty()) return finish(std::move(current), context);

    // Runs after joining and sum expansion, so each equation stands on one line in its final form
    // when its target is read.
    check_assignments(current, last_source_line, context);
    if (!context.errors.empty()) return finish(std::move(current), context);

    // Instance bodies stand where they are declared, so their blocks nest
    // inside the blocks around the declaration: check the depth again before
    // the ordering reads the blocks.
    if (const auto too_deep = first_too_deep_block(current)) {
        context.errors.insert_or_assign(current[too_deep->position].number, std::string(too_deep->message));
        return finish(std::move(current), context);
    }

    // Ordering comes last and may add errors of its own, which `finish` still picks up.
    current = order_lines(std::move(current), order, context.errors);
    return finish(std::move(current), context);
}

}  // namespace arborix::model
