/*
 * Turns model text with submodel templates and instances into flat lines, each still carrying the
 * number of its source line. expand_submodels runs the stages in a fixed order: collect templates
 * and topology, expand the top-level body, join equations written over several lines, expand the
 * remaining sums, check assignments, and order the statements. Between stages it stops at the
 * first that left errors. expand_model_body does the expansion, with SubmodelScope holding the
 * instances visible in one body. The stages share an ExpansionContext with the templates, the
 * errors, the instances and the count of generated bytes.
 */
#include "core/model/submodel_expansion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "core/model/declarations.hpp"
#include "core/model/equations.hpp"
#include "core/model/expansion_ordering.hpp"
#include "core/model/indexed_families.hpp"
#include "core/model/model.hpp"
#include "core/model/model_header.hpp"
#include "core/model/patterns.hpp"
#include "core/model/submodel_instances.hpp"
#include "core/model/submodel_loops.hpp"
#include "core/model/sum_statements.hpp"
#include "core/model/text_utilities.hpp"
#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"

namespace arborix::model {

// The limit is formatted into the text from the same constant that bounds the nesting, so the
// number in the message follows a change of the limit.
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

// Compares with what is left instead of adding first, so a huge `bytes` cannot wrap the sum
// around; this needs text_bytes to be no larger than the limit. With 10 bytes left, a request for
// 10 is granted and one for 11 is refused without changing the count.
bool reserve_submodel_text(ExpansionContext& context, std::uint64_t bytes) {
    if (bytes > max_submodel_text_bytes - context.text_bytes) return false;
    context.text_bytes += bytes;
    return true;
}

namespace {

// Counts a body being expanded for the nesting limit.
class DepthGuard {
  public:
    // The destructor takes the level back on every way out of the body, early returns included.
    // The counter is held by reference and must outlive the guard; copying is deleted because a
    // copy would lower the count a second time.
    explicit DepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

  private:
    std::size_t& depth_;
};

// Arrays are kept in `counts` and plain instances in `singles`, so a name is free only when both
// lack it.
bool is_declared_in(const SubmodelScope& scope, std::string_view name) {
    return scope.counts.contains(name) || scope.singles.contains(name);
}

// An instance without a count goes to `singles`, which is enough to find duplicates. It stays out
// of `counts`, where loops and sums look up what they can run over.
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
    for (std::size_t dot = identifier.find('.'); dot != std::string_view::npos;
         dot = identifier.find('.', dot + 1)) {
        // Each prefix that ends before a dot is tried. "tank.level" gives "tank", which matches a
        // counted instance tank; "tank[2].level" gives "tank[2]", which is no key, so an indexed
        // reference passes.
        const std::string_view candidate = identifier.substr(0, dot);
        // Inside a submodel only names under its own prefix count. With the prefix "plant." the
        // identifier "plant.tank.level" skips "plant" and tests "plant.tank".
        if (!candidate.starts_with(key_prefix)) continue;
        const auto key = scope.counts.find(candidate);
        if (key == scope.counts.end()) continue;
        const std::string_view name = key->first;
        const std::size_t last_dot = name.rfind('.');
        // Only the last part is returned, so that the message names the array as the template
        // writes it. The view points into the scope's key and lasts no longer than that entry.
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
        // Lines that are no well-formed instance declaration are passed over without a message,
        // because expand_instance_declaration meets them again in the second pass and reports them
        // there.
        if (!header || opens_model_block(lines, i)) continue;
        const auto declaration = parse_instance_declaration(*header);
        if (!declaration) continue;
        // The first declaration of a name wins. A repeated one is left out here and refused in the
        // second pass.
        if (declared.contains(declaration->name) || is_declared_in(scope, declaration->name)) continue;
        const auto count =
            instance_element_count(*declaration, scope.prefix, context.topology, context.used_topology_paths,
                                   lines[i].number, context.errors);
        // The counts that would go to the global map are thrown away in this pass;
        // expand_instance_declaration records them in context.global_counts once the instance has
        // really been expanded.
        InstanceCounts discarded;
        register_instance(scope, discarded, declaration->name, count);
        declared.insert(declaration->name);
    }
    return declared;
}

// An empty target takes over the whole vector instead of moving line by line. Either way the lines
// given are used up.
void append_lines(NumberedLines& out, NumberedLines&& lines) {
    if (out.empty()) {
        out = std::move(lines);
        return;
    }
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

// Expands one line that parsed as a model header and returns the index at which expand_model_body
// goes on. Each refusal writes one message at the line and skips just that line, so the rest of
// the body is still expanded and its errors are collected in the same run.
std::size_t expand_instance_declaration(std::span<const NumberedLine> lines, std::size_t i,
                                        const std::vector<std::string>& header, ExpansionContext& context,
                                        SubmodelScope& scope, NameSet& declared,
                                        std::span<const std::string> ancestors, NumberedLines& out) {
    const std::size_t number = lines[i].number;
    if (opens_model_block(lines, i)) {
        // A nested definition: only top-level definitions are templates.
        const auto body = read_model_body(lines, i);
        if (body) return body->next;
        context.errors.insert_or_assign(number, "Invalid nested model definition.");
        return i + 1;
    }
    const auto declaration = parse_instance_declaration(header);
    if (!declaration) {
        context.errors.insert_or_assign(number, "Invalid submodel instance declaration.");
        return i + 1;
    }
    // Every valid name is already in the scope from the first pass, so being declared is not an
    // error by itself. `declared` holds the names not yet met: for two declarations of "a" the
    // first erases the entry and goes on, while the second erases nothing and is reported.
    if (is_declared_in(scope, declaration->name) && declared.erase(declaration->name) == 0) {
        context.errors.insert_or_assign(
            number,
            fmt::format("Submodel instance '{}' is already defined in this scope.", declaration->name));
        return i + 1;
    }
    // A scope without a prefix is the top level, where no enclosing instance exists whose path
    // could give the slot its size.
    if (declaration->deferred && !scope.prefix) {
        context.errors.insert_or_assign(
            number, "Deferred submodel slots can only be declared inside submodel templates.");
        return i + 1;
    }
    // `ancestors` names the templates being expanded around this line. Instantiating one of them
    // again would expand it without end, so only a deferred slot may refer back to it.
    if (!declaration->deferred &&
        std::ranges::find(ancestors, declaration->template_ref.name) != ancestors.end()) {
        context.errors.insert_or_assign(
            number,
            fmt::format("Recursive submodel template '{}' must be declared as a deferred slot with [?].",
                        declaration->template_ref.name));
        return i + 1;
    }
    append_lines(out, instantiate_submodel(*declaration, number, context, scope, ancestors));
    const auto count = instance_element_count(*declaration, scope.prefix, context.topology,
                                              context.used_topology_paths, number, context.errors);
    // Registered again after the first pass, this time with the real global counts, so that the
    // qualified name of the array becomes known outside this body.
    register_instance(scope, context.global_counts, declaration->name, count);
    return i + 1;
}

void expand_ordinary_line(const NumberedLine& line, ExpansionContext& context, const SubmodelScope& scope,
                          NumberedLines& out) {
    // Empty at the top level, where every candidate name passes the prefix test.
    const std::string key_prefix = scope.prefix ? *scope.prefix + "." : std::string();
    if (!scope.counts.empty()) {
        for (const std::string& identifier : extract_identifiers(line.text)) {
            if (const auto array = unindexed_array_reference(identifier, scope, key_prefix)) {
                context.errors.insert_or_assign(
                    line.number,
                    fmt::format("Submodel array '{}' must be referenced with an explicit index.", *array));
                // Errors are kept one per line, so a second array found in the same line would
                // only replace this message.
                break;
            }
        }
    }
    // The right side goes on over the next lines, and a sum in it may not be complete yet. The
    // line passes unchanged; expand_submodels joins such equations first and then runs
    // expand_sums_in_lines over them.
    if (is_unfinished_equation(line.text)) {
        out.push_back(line);
        return;
    }
    auto expanded =
        expand_instance_sums(line.text, scope.counts, max_submodel_text_bytes - context.text_bytes);
    if (!expanded) {
        context.errors.insert_or_assign(line.number, std::move(expanded.error()));
        // The original line is kept on failure, so the output has no gap where the error was
        // reported.
        out.push_back(line);
        return;
    }
    // Only growth is charged to the byte count: a line that goes from 40 to 100 bytes costs 60,
    // and one that shrinks gives nothing back. The sizes have to be read before the text is moved
    // out below.
    if (expanded->size() > line.text.size()) context.text_bytes += expanded->size() - line.text.size();
    out.push_back({line.number, std::move(*expanded)});
}

}  // namespace

// Inside the instance "plant" an array tank of 3 is entered as "tank" and as "plant.tank" in the
// scope, so both the template's own spelling and the qualified one are found, and as "plant.tank"
// in the global counts. At the top level only the scope gets it. An existing entry is overwritten,
// which lets the second pass register a name again.
void register_counted_instance(SubmodelScope& scope, InstanceCounts& global_counts, std::string_view name,
                               std::uint64_t count) {
    scope.counts.insert_or_assign(std::string(name), count);
    if (!scope.prefix) return;
    std::string qualified = fmt::format("{}.{}", *scope.prefix, name);
    global_counts.insert_or_assign(qualified, count);
    scope.counts.insert_or_assign(std::move(qualified), count);
}

// Expands the lines of one body, the top level or a submodel's, into flat lines. A first pass
// registers the instances; then each line is taken as a model header, a loop over an instance
// array or an ordinary line, in that order. Headers and loops may use up several lines, so they
// return the next index themselves.
NumberedLines expand_model_body(std::span<const NumberedLine> lines, ExpansionContext& context,
                                SubmodelScope& scope, std::span<const std::string> ancestors) {
    // Counts this body as one more level of nesting until the function returns.
    const DepthGuard guard(context.depth);
    NameSet declared = preregister_instances(lines, context, scope);

    NumberedLines out;
    out.reserve(lines.size());
    std::size_t i = 0;
    while (i < lines.size()) {
        const NumberedLine& line = lines[i];
        if (const auto header = parse_model_header(line.text)) {
            i = expand_instance_declaration(lines, i, *header, context, scope, declared, ancestors, out);
            continue;
        }
        if (!scope.counts.empty()) {
            const auto loop = patterns::submodel_for_header().find(strip_line_comment(line.text));
            // Only loops over a counted instance of this scope are unrolled here. Any other for
            // statement goes on as an ordinary line and keeps its loop form.
            if (loop && scope.counts.contains(loop->group_or_empty(2))) {
                UnrolledLoop unrolled = unroll_submodel_loop(lines, i, scope, context, ancestors);
                append_lines(out, std::move(unrolled.lines));
                i = unrolled.next;
                continue;
            }
        }
        expand_ordinary_line(line, context, scope, out);
        ++i;
    }
    return out;
}

// Writes out the sums that run over an instance array and leaves all others in the text. `counts`
// gives the number of elements for each name a sum may run over. An error is returned when a sum
// cannot be parsed or expanded, or when its terms could pass `max_bytes`.
std::expected<std::string, std::string> expand_instance_sums(std::string_view text,
                                                             const InstanceCounts& counts,
                                                             std::uint64_t max_bytes) {
    std::string out;
    std::size_t copied = 0;
    std::size_t search = 0;
    bool replaced = false;
    while (const auto position = find_sum_keyword(text, search)) {
        auto sum = parse_sum_statement(text, *position);
        if (!sum) return std::unexpected(std::move(sum.error()));
        const auto counted = counts.find(sum->family);
        if (counted == counts.end()) {
            // The family is not an instance array, so the sum stays as it is. The search moves on
            // by the 3 letters of "sum" and not to the end of the statement, so that a sum over
            // instances inside its body is still found. `copied` does not move, which leaves the
            // skipped text to be copied later.
            search = *position + 3;
            continue;
        }
        // A term is the body in "(" ")" joined by " + "; writing out an index
        // ("[i]" -> "[999999]") at most triples the body's size. Refuse before
        // writing what could pass the limit.
        const std::uint64_t term_bound = 3 * sum->body.size() + 8;
        // Dividing the limit instead of multiplying the bound avoids an overflow, and the test for
        // zero comes first to protect the division. A body of 10 bytes has a bound of 38; for 1000
        // elements and 30000 bytes the share is 30, so the sum is refused, while 40000 bytes give
        // 40 and let it through.
        if (counted->second > 0 && term_bound > max_bytes / counted->second)
            return std::unexpected(submodel_text_message());
        auto expansion = expand_sum(*sum, static_cast<std::int64_t>(counted->second));
        if (!expansion) return std::unexpected(std::move(expansion.error()));
        out.append(text.substr(copied, *position - copied));
        out.append(*expansion);
        copied = sum->end;
        search = sum->end;
        replaced = true;
    }
    if (!replaced) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

// Takes the lines by value and changes them in place. A line that fails keeps its old text and the
// loop goes on, so that one run reports the errors of all lines.
NumberedLines expand_sums_in_lines(NumberedLines lines, const InstanceCounts& counts,
                                   ExpansionContext& context) {
    for (NumberedLine& line : lines) {
        auto expanded = expand_instance_sums(line.text, counts, max_submodel_text_bytes - context.text_bytes);
        if (!expanded) {
            context.errors.insert_or_assign(line.number, std::move(expanded.error()));
            continue;
        }
        if (expanded->size() > line.text.size()) context.text_bytes += expanded->size() - line.text.size();
        line.text = std::move(*expanded);
    }
    return lines;
}

// Has three outcomes: an empty optional when the line is no topology statement and should be read
// as something else, an error when it is one but is malformed, and an assignment otherwise. The
// caller passes the line on only in the first case.
std::expected<std::optional<TopologyAssignment>, std::string> parse_topology_statement(
    std::span<const std::string> arguments, std::size_t line) {
    if (arguments.empty() || arguments.size() > 2) return std::optional<TopologyAssignment>();
    const std::string_view written = utils::trim(arguments[0]);
    if (written.find('.') == std::string_view::npos || written.find('[') == std::string_view::npos)
        return std::optional<TopologyAssignment>();
    const auto invalid_path = [&] {
        return std::unexpected(fmt::format("Invalid submodel topology path '{}'.", written));
    };
    // The last bracket holds the size; earlier ones are indices within the path.
    // "plant.tank[2].pump[3]" splits into the path "plant.tank[2].pump" and the size 3.
    const std::size_t bracket = written.rfind('[');
    if (!written.ends_with(']') || bracket == 0) return invalid_path();
    // For "plant.tank[3]" the bracket is at 10 and the length is 13, which leaves 13 - 10 - 2 = 1
    // character, "3".
    const std::string_view count_text = written.substr(bracket + 1, written.size() - bracket - 2);
    if (count_text.empty() || count_text.find_first_of("[]") != std::string_view::npos)
        return std::unexpected(fmt::format("Invalid submodel topology size in '{}'.", written));
    const std::string_view path = written.substr(0, bracket);
    // The first test may have found its dot inside the brackets. "tank[1.5]" gets this far, but
    // its path "tank" has no dot, so it is not a topology statement.
    if (path.find('.') == std::string_view::npos) return std::optional<TopologyAssignment>();
    if (!is_element_name(path)) return invalid_path();
    const auto count = utils::parse_u64(count_text);
    if (!count)
        return std::unexpected(
            fmt::format("Submodel topology size '{}' must be a positive integer literal.", count_text));
    if (*count == 0)
        return std::unexpected(std::string("Submodel topology size should be greater than zero."));
    if (*count > max_submodel_array_size)
        return std::unexpected(
            fmt::format("Submodel topology size should not exceed {}.", max_submodel_array_size));

    TopologyAssignment assignment{std::string(path), std::nullopt, {}, line, *count};
    // The second argument is optional. Without it template_name stays unset and the statement
    // gives only the size.
    if (arguments.size() == 2) {
        auto reference = parse_submodel_reference(arguments[1]);
        if (!reference) return std::unexpected(std::move(reference.error()));
        assignment.template_name = std::move(reference->name);
        assignment.arguments = std::move(reference->arguments);
    }
    return std::optional<TopologyAssignment>(std::move(assignment));
}

namespace {

// First pass over the top level: templates registered, topology statements
// read, every other line passed on. False when a template block could not be read.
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
                // The scan cannot go on, since without a readable block there is no index at which
                // the next statement starts.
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
            // Copied before the assignment is moved, because the key and the message below still
            // need the path.
            std::string path = (*topology)->path;
            const auto [it, inserted] = context.topology.try_emplace(path, std::move(**topology));
            if (!inserted) {
                // try_emplace leaves its argument untouched when the key exists, so the assignment
                // can still be moved here. The later statement replaces the earlier one, and the
                // error is reported at the later line.
                it->second = std::move(**topology);
                context.errors.insert_or_assign(
                    line.number, fmt::format("Submodel topology path '{}' is already materialized.", path));
            }
        } else {
            // A header that is no topology statement may be an instance declaration, which
            // expand_model_body reads later.
            passed.push_back(line);
        }
        ++i;
    }
    return true;
}

// The names the top level declares, outside template blocks.
void collect_global_names(const NumberedLines& lines, ExpansionContext& context) {
    std::size_t i = 0;
    while (i < lines.size()) {
        if (parse_model_header(lines[i].text) && opens_model_block(lines, i)) {
            // Jumps over the whole block, so that names declared inside a template do not count as
            // global.
            if (const auto body = read_model_body(lines, i)) {
                i = body->next;
                continue;
            }
        }
        if (const auto head = parse_declaration_head(lines[i].text)) {
            std::string base = declaration_base_name(head->name);
            // Parameters, constants and independent variables are also entered as readable. This
            // insertion copies the name, so it has to come before the one below, which moves it
            // away.
            if (head->keyword == "param" || head->keyword == "const" || head->keyword == "indepvar")
                context.global_readable_names.insert(base);
            context.global_names.insert(std::move(base));
        }
        ++i;
    }
}

// Finds out why a topology path was not used, by checking in turn the shape of the path, the
// parent instance, its template and the slot. Each test relies on the one before, so the first
// that fails gives the most basic reason.
std::string unused_topology_message(
    const TopologyAssignment& assignment, const ExpansionContext& context,
    const std::map<std::string_view, const SubmodelInstance*>& instances_by_path) {
    const std::string& path = assignment.path;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == path.size())
        return fmt::format("Invalid submodel topology path '{}'.", path);
    // The path is cut at its last dot: "plant.unit[2].tank" has the parent "plant.unit[2]" and the
    // slot "tank".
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
    // The slot is deferred but no expansion used this path, which differs from a fixed slot that
    // topology syntax cannot fill at all.
    if (slot->second.deferred)
        return fmt::format("Submodel topology path '{}' does not match a materialized deferred slot.", path);
    return fmt::format(
        "Submodel slot '{}.{}' is not deferred and cannot be materialized with topology syntax.", parent,
        slot_name);
}

// Must run after expand_model_body, which fills both the instances and the set of used paths.
void report_unused_topology(ExpansionContext& context) {
    std::map<std::string_view, const SubmodelInstance*> instances_by_path;
    bool any_unused = false;
    for (const auto& [path, assignment] : context.topology)
        any_unused |= !context.used_topology_paths.contains(path);
    // Leaves before the index of instances is built, which only the messages need.
    if (!any_unused) return;
    for (const SubmodelInstance& instance : context.instances)
        instances_by_path.try_emplace(instance.path, &instance);
    for (const auto& [path, assignment] : context.topology) {
        if (context.used_topology_paths.contains(path)) continue;
        context.errors.insert_or_assign(assignment.line,
                                        unused_topology_message(assignment, context, instances_by_path));
    }
}

// Equations whose right side goes on over the next lines become one line.
NumberedLines join_multiline_equations(const NumberedLines& lines, LineErrors& errors) {
    NumberedLines out;
    out.reserve(lines.size());
    std::size_t i = 0;
    while (i < lines.size()) {
        const NumberedLine& line = lines[i];
        const std::string_view text = utils::trim(line.text);
        // Declarations are kept out of the joining and pass through as single lines.
        auto equation = declaration_keyword(line.text) ? std::nullopt : EquationContinuation::start(text);
        if (!equation) {
            out.push_back(line);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        // Blank and comment-only lines inside the equation are used up without adding text. If the
        // lines run out first, the error goes to the line where the equation began.
        while (equation->unfinished() && next < lines.size()) {
            const std::string_view piece = utils::trim(strip_line_comment(lines[next].text));
            if (!piece.empty()) equation->append(piece);
            ++next;
        }
        if (equation->unfinished())
            errors.insert_or_assign(line.number, std::string(unfinished_multiline_equation_message));
        // The joined equation carries the number of its first line, so later messages about it
        // point to where it starts.
        out.push_back({line.number, equation->take_text()});
        i = next;
    }
    return out;
}

// Duplicate assignments, and instance components nobody assigns.
void check_assignments(const NumberedLines& lines, std::size_t last_source_line, ExpansionContext& context) {
    // Collected apart from the context's errors and merged at the end.
    LineErrors checks;
    std::size_t reported = 0;

    using Key = std::tuple<EquationSection, std::string, BranchPath>;
    std::map<Key, std::size_t> first_line;
    NameSet derivatives;
    NameSet computed;
    for (AssignmentTarget& record : collect_assignment_targets(lines)) {
        // Section and branch path are part of the key, so x and deriv(x), or assignments to x in
        // different branches, do not clash. The name is copied because the message and the sets
        // below still need it; the path is not used again and is moved.
        Key key{record.target.section, record.target.name, std::move(record.path)};
        const auto [it, inserted] = first_line.try_emplace(std::move(key), record.line);
        if (!inserted) {
            checks.insert_or_assign(
                record.line, fmt::format("Duplicate assignment for '{}' (first assigned on source line {}).",
                                         record.target.name, it->second));
            ++reported;
            it->second = record.line;
        }
        if (record.target.section == EquationSection::Deriv)
            derivatives.insert(std::move(record.target.name));
        if (record.target.section == EquationSection::Compute) computed.insert(std::move(record.target.name));
    }

    // Declared name -> position of its first declaration line.
    std::map<std::string, std::size_t, std::less<>> declared_at;
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (const auto head = parse_declaration_head(lines[k].text)) declared_at.try_emplace(head->name, k);
    const auto declaration_line = [&](std::string_view name) -> std::size_t {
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
        if (component.keyword == "implvar" || component.keyword == "algvar") {
            // An equation for the name itself or for members of its family is enough. Components
            // with keywords other than these three are not checked here.
            if (name_or_family_exists(computed, name)) continue;
            checks.insert_or_assign(
                after_text + 1 + reported,
                fmt::format("Submodel component '{}' must be connected or assigned.", name));
            ++reported;
        } else if (component.keyword == "dervar") {
            if (name_or_family_exists(derivatives, name)) continue;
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
NumberedLines order_lines(const NumberedLines& lines, const StatementOrdering& order, LineErrors& errors) {
    // A throwaway model that gives the ordering function the declared components to look names up
    // in. Nothing in it reaches the result.
    Model declarations("dependency symbols");
    NumberedLines ordered;
    NumberedLines statements;
    for (const NumberedLine& line : lines) {
        if (parse_declaration_head(line.text)) {
            // Only the components matter here; the statement parser reports declaration problems.
            (void)parse_component_declaration(declarations, strip_line_comment(line.text));
            ordered.push_back(line);
        } else {
            statements.push_back(line);
        }
    }
    // Declarations keep their text order and come first, so that each statement finds its names
    // declared whatever place the ordering gives it.
    append_lines(ordered, order(declarations, statements, errors));
    return ordered;
}

// Moves the instances and errors out of the context, which must not be used afterwards.
// line_numbers runs parallel to lines, so it is filled before the lines are moved.
ExpansionResult finish(NumberedLines lines, ExpansionContext& context) {
    ExpansionResult result;
    result.line_numbers.reserve(lines.size());
    for (const NumberedLine& line : lines) result.line_numbers.push_back(line.number);
    result.lines = std::move(lines);
    result.instances = std::move(context.instances);
    result.errors = std::move(context.errors);
    // Read from the result, because the context's own errors have been moved away by now.
    result.has_errors = !result.errors.empty();
    return result;
}

}  // namespace

ExpansionResult expand_submodels(std::span<const std::string> lines,
                                 std::span<const std::size_t> line_numbers) {
    return expand_submodels(lines, line_numbers, order_expanded_statements);
}

ExpansionResult expand_submodels(std::span<const std::string> lines,
                                 std::span<const std::size_t> line_numbers, const StatementOrdering& order) {
    NumberedLines numbered;
    numbered.reserve(lines.size());
    std::size_t last_source_line = 0;
    {
        std::vector<std::string> stripped = strip_comments(lines);
        for (std::size_t i = 0; i < stripped.size(); ++i) {
            // Lines beyond the end of line_numbers get their position counted from 1, so an empty
            // list numbers the text 1, 2, 3 and so on.
            const std::size_t number = i < line_numbers.size() ? line_numbers[i] : i + 1;
            last_source_line = std::max(last_source_line, number);
            numbered.push_back({number, std::move(stripped[i])});
        }
    }

    ExpansionContext context;
    NumberedLines passed;
    // The returned bool can be ignored, since a template block that could not be read also leaves
    // an error, and the next line tests for that.
    collect_templates_and_topology(numbered, context, passed);
    if (!context.errors.empty()) return finish(std::move(numbered), context);

    // Reads the full numbered lines and not `passed`, skipping the template blocks itself.
    collect_global_names(numbered, context);
    // Without a prefix the scope counts as the top level throughout the expansion.
    SubmodelScope top_level;
    NumberedLines current = expand_model_body(passed, context, top_level, {});
    // Runs before the error test, so unused topology paths are reported together with the problems
    // of the expansion.
    report_unused_topology(context);
    if (!context.errors.empty()) return finish(std::move(current), context);

    // Joining comes before the second round of sums, because a sum split over several lines can
    // only be parsed once it stands in one.
    current = join_multiline_equations(current, context.errors);
    if (!context.errors.empty()) return finish(std::move(current), context);

    current = expand_sums_in_lines(std::move(current), context.global_counts, context);
    if (!context.errors.empty()) return finish(std::move(current), context);

    // Needs joined equations and expanded sums, so that each assignment is one complete line when
    // its target is read.
    check_assignments(current, last_source_line, context);
    if (!context.errors.empty()) return finish(std::move(current), context);

    current = order_lines(current, order, context.errors);
    return finish(std::move(current), context);
}

}  // namespace arborix::model
