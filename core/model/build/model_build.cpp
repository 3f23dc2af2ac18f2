// The model build: model text in, a model with ordered statement blocks (or
// the messages by source line) out.
//
// The build never parses the user's lines directly. It works on working lines,
// each carrying the number of the source line it comes from:
//
//   1. reset: hooks dropped, the lines kept as `source_lines`
//   2. brace layout: block headers and braces on lines of their own; blocks
//      nested too deeply end the build
//   3. submodel expansion (a text with "model(" lines), or, in a flat text,
//      its families counted against the element limit (a text over it ends
//      the build) and, when it mentions ".geom.", the initial statements put
//      into dependency order; expansion errors, the element limit among
//      them, end the build
//   4. components cleared when the text declares any; light components of
//      the attached scene created
//   5. geometry references checked, geometry components added   } errors end
//   6. light references checked                                  } the build
//   7. text state recorded, blocks emptied
//   8. the names known before the first statement
//   9. statements parsed into blocks
//  10. component positions resolved in every block
//  11. the initial blocks of the geometry phase, and their conditions
//  12. messages moved to source lines and merged
//
// Each stage collects its messages over all lines; only a stage after which
// the rest would be meaningless ends the build.
#include "core/model/build/model_build.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "core/model/build/geometry_initialization.hpp"
#include "core/model/build/scene_references.hpp"
#include "core/model/model.hpp"
#include "core/model/statements/block_nesting.hpp"
#include "core/model/statements/statement_parser.hpp"
#include "core/model/submodels/element_count.hpp"
#include "core/model/submodels/submodel_expansion.hpp"
#include "core/model/text/declarations.hpp"
#include "core/model/text/model_text_lines.hpp"
#include "core/model/text/text_utilities.hpp"
#include "core/utils/error_text.hpp"

namespace arborix::model {
namespace {

std::vector<std::string> split_at_line_feeds(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The kinds whose values no equation computes: their names are known before
// the first statement.
bool is_known_before_statements(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::Constant:
        case ComponentKind::Parameter:
        case ComponentKind::IndependentVariable:
        case ComponentKind::InputVariable:
        case ComponentKind::GeometryComponent:
        case ComponentKind::LightComponent:
        case ComponentKind::SceneLightComponent:
            return true;
        default:
            return false;
    }
}

// The working lines as the later stages take them: texts and line map apart.
struct WorkingLines {
    std::vector<std::string> texts;
    std::vector<std::size_t> numbers;

    explicit WorkingLines(NumberedLines lines) {
        texts.reserve(lines.size());
        numbers.reserve(lines.size());
        for (NumberedLine& line : lines) {
            texts.push_back(std::move(line.text));
            numbers.push_back(line.number);
        }
    }
};

bool mentions_geometry(std::span<const NumberedLine> lines) {
    return std::any_of(lines.begin(), lines.end(), [](const NumberedLine& line) {
        return line.text.find(".geom.") != std::string::npos;
    });
}

// The messages of the element limits for a text without submodels, whose
// families are counted from their declarations; empty within the limits.
// `reordered`: the initial statements will be put in dependency order, which
// reads every declaration first (those inside for statements too).
LineErrors element_limit_errors(std::vector<std::string> statements, std::span<const std::size_t> numbers,
                                bool reordered) {
    NumberedLines lines;
    lines.reserve(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i)
        lines.push_back({numbers[i], std::move(statements[i])});
    ExpansionContext context;
    check_model_element_limits(lines, context,
                               reordered ? LoopDeclarations::Hoisted : LoopDeclarations::PerIndex);
    return std::move(context.errors);
}

bool declares_components(std::span<const std::string> lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return declaration_keyword(line).has_value(); });
}

}  // namespace

namespace {

// The build of the text in `model.source_lines`; every way out keeps its
// messages in `model.line_errors`.
void build_lines(Model& model) {
    // 1. Reset.
    model.expanded_source_lines = model.source_lines;
    model.submodel_instances.clear();

    // 2. Brace layout.
    NumberedLines laid_out = lay_out_braces(model.source_lines);

    // Blocks nested beyond the limit end the build before any reader recurses
    // into them; the blocks of the previous build stay, as after an expansion error.
    WorkingLines text(laid_out);
    std::vector<std::string> statements = strip_comments(text.texts);
    if (const auto too_deep = first_too_deep_block(statements)) {
        model.line_errors = LineErrors{{text.numbers[too_deep->position], std::string(too_deep->message)}};
        return;
    }

    // 3. Expand, or reorder a flat text with geometry references.
    LineErrors pending;
    std::optional<WorkingLines> expanded;
    std::vector<SubmodelInstance> instances;
    if (has_submodel_declarations(text.texts)) {
        ExpansionResult expansion = expand_submodels(text.texts, text.numbers, model.for_expansion_limit);
        // Expansion drops what an unclosed block comment hides without a word.
        if (const auto opened = unterminated_block_comment(text.texts))
            add_line_error(expansion.errors, text.numbers[*opened], unterminated_block_comment_message);
        if (!expansion.errors.empty()) {
            model.expanded_source_lines = WorkingLines(std::move(expansion.lines)).texts;
            model.submodel_instances = std::move(expansion.instances);
            model.line_errors = std::move(expansion.errors);
            return;
        }
        expanded.emplace(std::move(expansion.lines));
        expanded->numbers = std::move(expansion.line_numbers);
        instances = std::move(expansion.instances);
    } else {
        // A text over the element limits ends the build before any element is
        // built (the expansion counts a text with submodels itself).
        const bool reordered = mentions_geometry(laid_out);
        if (LineErrors refused = element_limit_errors(std::move(statements), text.numbers, reordered);
            !refused.empty()) {
            model.line_errors = std::move(refused);
            return;
        }
        if (reordered)
            laid_out = reorder_initial_statements(laid_out, pending, model.for_expansion_limit);
    }
    const WorkingLines working = expanded ? std::move(*expanded) : WorkingLines(std::move(laid_out));
    // The earlier forms of the lines are done with: a large text need not be
    // held in them while its statements are parsed.
    (void)std::exchange(text.texts, {});
    (void)std::exchange(text.numbers, {});
    (void)std::exchange(statements, {});

    // 4. Clear and resynchronise.
    if (declares_components(working.texts)) model.clear();
    model.sync_light_components();

    // 5, 6. Scene references. A failure leaves no blocks behind: the
    // components they were resolved against may be gone.
    const auto end_early = [&model, &pending](LineErrors errors) {
        for (const auto& [line, message] : pending) add_line_error(errors, line, message);
        model.initial_blocks.clear();
        model.compute_blocks.clear();
        model.geometry_initialization_blocks.clear();
        model.line_errors = std::move(errors);
    };
    if (LineErrors errors = add_geometry_references(model, working.texts, working.numbers); !errors.empty())
        return end_early(std::move(errors));
    if (LineErrors errors = check_light_references(model, working.texts, working.numbers); !errors.empty())
        return end_early(std::move(errors));

    // 7. Text state.
    model.expansion_map.clear();
    if (expanded) {
        model.expanded_source_lines = working.texts;
        for (std::size_t i = 0; i < working.numbers.size(); ++i)
            model.expansion_map.emplace(i, working.numbers[i]);
    } else {
        // Copied from the source lines once the statements are parsed:
        // nothing reads it before, and the parse of a large text needs the
        // room.
        (void)std::exchange(model.expanded_source_lines, {});
    }
    model.submodel_instances = std::move(instances);
    model.initial_blocks.clear();
    model.compute_blocks.clear();

    // 8. Known names, in byte order: the parse reads them in place.
    std::vector<std::string> known;
    for (const auto& component : model.components()) {
        if (is_known_before_statements(component->kind())) known.push_back(component->name());
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());

    // 9. Statements.
    StatementParseResult parsed =
        parse_statements(model, working.texts, 0, known, known, model.for_expansion_limit, NameLists::Leave);
    model.initial_blocks = std::move(parsed.initial_blocks);
    model.compute_blocks = std::move(parsed.compute_blocks);
    if (!expanded) model.expanded_source_lines = model.source_lines;

    // 10. Component positions.
    const ComponentIndexMap& indices = model.component_map();
    for (auto& block : model.initial_blocks) block->resolve_component_indices(indices);
    for (auto& block : model.compute_blocks) block->resolve_component_indices(indices);

    // 11. Geometry initialisation.
    model.geometry_initialization_blocks = geometry_initialization_set(model);
    if (auto failure =
            check_geometry_initialization_conditions(model, model.geometry_initialization_blocks)) {
        const std::size_t position =
            failure->first < parsed.initial_lines.size() ? parsed.initial_lines[failure->first] : 0;
        parsed.errors[position] = std::move(failure->second);
    }

    // 12. Messages by source line.
    LineErrors errors;
    for (const auto& [position, message] : parsed.errors) {
        const std::size_t i = position == 0 ? 0 : position - 1;
        add_line_error(errors, i < working.numbers.size() ? working.numbers[i] : position, message);
    }
    for (const auto& [line, message] : pending) add_line_error(errors, line, message);
    model.line_errors = std::move(errors);
}

}  // namespace

namespace {

std::atomic<std::uint64_t> builds_run{0};

// The build of `model.source_lines`, counted, with its messages cut.
LineErrors build_source_lines(Model& model) {
    builds_run.fetch_add(1, std::memory_order_relaxed);
    build_lines(model);
    // Messages quote what the text holds, a name or a token of any length:
    // each is cut as in every error line, so that a line stays readable.
    for (auto& [line, message] : model.line_errors) message = utils::shorten_quoted_values(message);
    return model.line_errors;
}

}  // namespace

std::uint64_t model_build_count() noexcept { return builds_run.load(std::memory_order_relaxed); }

LineErrors build_from_lines(Model& model, std::span<const std::string> lines) {
    model.source_lines.assign(lines.begin(), lines.end());
    return build_source_lines(model);
}

namespace {

// The build of the lines already in `model.source_lines`, as `parse_source`
// answers it.
std::vector<LineError> build_split_source(Model& model) {
    std::vector<LineError> answer;
    for (auto& [line, message] : build_source_lines(model)) answer.push_back({line, std::move(message)});
    // The map is already in line order.
    return answer;
}

}  // namespace

std::vector<LineError> parse_source(Model& model, std::string_view text) {
    // The lines go straight into the model, which keeps them: no second copy.
    model.source_lines = split_at_line_feeds(text);
    return build_split_source(model);
}

std::vector<LineError> parse_source(Model& model, std::string&& text) {
    model.source_lines = split_at_line_feeds(text);
    // Moved out and destroyed: assigning an empty text would keep the buffer.
    (void)std::exchange(text, {});
    return build_split_source(model);
}

}  // namespace arborix::model
