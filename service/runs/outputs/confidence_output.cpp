/*
 * Formats confidence results for three uses: a delimited table staged in the run's file set, JSON
 * values, and lines sent to a console sink. write_confidence_output builds the whole table in
 * memory, row by row, and hands it over in one call; the JSON and print functions only read their
 * arguments and touch no file. Variable names, summaries and matrix rows belong together by
 * position, so their order must agree, while the units in the table are looked up by name. Nothing
 * is kept between calls, so the functions can be used in any order.
 */
#include "service/runs/outputs/confidence_output.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/utils/number_text.hpp"
#include "core/utils/utf8.hpp"
#include "service/record/record.hpp"
#include "service/runs/outputs/output_files.hpp"
#include "service/runs/outputs/outputs_messages.hpp"

namespace arborix::runs {

namespace {

using analysis::ConfidenceInformation;
using analysis::ConfidenceVariableSummary;
using record::Json;

// Width of the matrix columns at the least.
constexpr std::size_t kMatrixCellWidth = 14;
// Decimals of matrix cells and of relative errors.
constexpr int kMatrixDecimals = 6;
constexpr int kRelativeErrorDecimals = 3;

// JSON has no NaN or infinity; null also lets a reader tell a limit that could not be computed
// from a real 0.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Starts from Json::array() because a default Json is null: an empty matrix has to come out as [],
// not null. Each row keeps its own length.
Json matrix_to_json(const std::vector<std::vector<double>>& matrix) {
    Json rows = Json::array();
    for (const auto& row : matrix) {
        Json cells = Json::array();
        for (const double value : row) cells.push_back(number_or_null(value));
        rows.push_back(std::move(cells));
    }
    return rows;
}

// The text padded with blanks to `width` characters (not bytes), on the left
// or on the right; never cut.
std::string pad(std::string_view text, std::size_t width, bool right_align) {
    // Both sizes are unsigned, so they are compared before the subtraction: a text of 6 characters
    // in a width of 4 would otherwise wrap to a huge count of blanks. Here it gets none and comes
    // back whole.
    const std::size_t length = utils::utf8_length(text);
    const std::string blanks(width > length ? width - length : 0, ' ');
    return right_align ? blanks + std::string(text) : std::string(text) + blanks;
}

// "-" counts as absent because write_confidence_output puts it in for a summary without a unit
// row; such a summary is then labelled with its bare name.
bool unit_is_absent(std::string_view unit) { return utils::trim(unit).empty() || unit == "-"; }

// Adds the cells of one matrix row, then empty cells until the row holds `until` cells.
void add_matrix_cells(std::vector<std::string>& cells, const std::vector<std::vector<double>>& matrix,
                      std::size_t k, std::size_t until) {
    // `until` counts the whole output row, including the cells before the matrix: with 7 cells
    // present, `until` 10 and a matrix row of 2 values, two numbers and one empty cell are added;
    // if row k is missing, three empty cells. Surplus values are not cut, so a matrix row must not
    // be longer than the number of variables, or the columns after it shift.
    if (k < matrix.size())
        for (const double value : matrix[k]) cells.push_back(utils::format_plain_capped(value));
    while (cells.size() < until) cells.emplace_back();
}

}  // namespace

std::expected<void, std::string> write_confidence_output(files::StagedFileSet& files, const ArrayPrefixes& prefixes, std::string_view path,
                                                         char delimiter,
                                                         std::span<const OptimiserVariableRow> summary_rows,
                                                         const ConfidenceInformation& information) {
    // Folders come first, so a path whose folders cannot be made fails before any formatting is
    // done.
    if (auto folders = create_parent_folders(path); !folders)
        return std::unexpected(fmt::format(fmt::runtime(kCreateConfidenceOutputDirectoryFailed),
                                           folders.error().folder, folders.error().error));
    const std::size_t count = information.variable_names.size();
    const std::vector<std::string> display = strip_array_index_zero(information.variable_names, prefixes);
    // Keys and units are views into summary_rows, which outlives the map. When two rows share a
    // name, the later unit wins.
    std::map<std::string_view, std::string_view> units;
    for (const auto& row : summary_rows) units.insert_or_assign(row.name, row.unit);

    std::string text;
    // Quoting gets the same delimiter that joins the cells; with a different one, a name holding
    // the real delimiter would split into two fields.
    const auto add_row = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) text += delimiter;
            text += quote_csv_field(cells[i], delimiter);
        }
        text += '\n';
    };

    // For 2 variables the header has 7 fixed cells, 2 names, a blank and "correlation", and 2
    // names again: 13 cells. A column added here needs the same shift in the `until` values of the
    // rows below.
    std::vector<std::string> header = {"Optimiser variable", "Best value", "95% CI lower limit",
                                       "95% CI upper limit", "Relative standard error (%)", "", "covariance"};
    header.insert(header.end(), display.begin(), display.end());
    header.emplace_back();
    header.emplace_back("correlation");
    header.insert(header.end(), display.begin(), display.end());
    add_row(header);

    for (std::size_t k = 0; k < information.summaries.size(); ++k) {
        const ConfidenceVariableSummary& summary = information.summaries[k];
        const auto unit_entry = units.find(summary.name);
        const std::string_view unit = unit_entry == units.end() ? std::string_view("-") : unit_entry->second;
        const std::string shown = display_component_name(summary.name, prefixes);
        std::vector<std::string> cells;
        // The row grows to fixed marks: 5 cells after the numbers, 7 after the blank and the name,
        // count + 7 after the covariance, count + 9 after the next blank and name, 2 * count + 9
        // at the end. For 2 variables that is 5, 7, 9, 11 and 13, the header's length.
        cells.reserve(2 * count + 9);
        cells.push_back(unit_is_absent(unit) ? shown : fmt::format("{} ({})", shown, unit));
        for (const double value : {summary.best_value, summary.lower_limit, summary.upper_limit,
                                   summary.relative_standard_error_percent})
            cells.push_back(utils::format_plain_capped(value));
        cells.emplace_back();
        cells.push_back(shown);
        add_matrix_cells(cells, information.covariance_matrix, k, count + 7);
        cells.emplace_back();
        cells.push_back(shown);
        add_matrix_cells(cells, information.correlation_matrix, k, 2 * count + 9);
        add_row(cells);
    }
    if (auto written = files.replace(path, text); !written)
        return std::unexpected(
            fmt::format(fmt::runtime(kWriteConfidenceOutputFailed), display_path(path), written.error().error));
    return {};
}

// The inner braces become an object only because each entry is a pair starting with a text; an
// entry of another shape would turn the object into an array.
Json confidence_summaries_to_json(std::span<const ConfidenceVariableSummary> summaries) {
    Json list = Json::array();
    for (const auto& summary : summaries)
        list.push_back({{"variableName", summary.name},
                        {"bestValue", number_or_null(summary.best_value)},
                        {"ci95Lower", number_or_null(summary.lower_limit)},
                        {"ci95Upper", number_or_null(summary.upper_limit)},
                        {"relativeStandardErrorPercent", number_or_null(summary.relative_standard_error_percent)}});
    return list;
}

// An absent warning or residual count is written as null instead of being left out, so the set of
// keys is the same for every result.
Json confidence_to_json(const ConfidenceInformation& information) {
    const auto& diagnostics = information.diagnostics;
    return {
        {"variableNames", information.variable_names},
        {"summaries", confidence_summaries_to_json(information.summaries)},
        {"correlationMatrix", matrix_to_json(information.correlation_matrix)},
        {"covarianceMatrix", matrix_to_json(information.covariance_matrix)},
        {"warningMessage", information.warning_message ? Json(*information.warning_message) : Json(nullptr)},
        {"diagnostics",
         {{"methodName", diagnostics.method_name},
          {"rankDeficient", diagnostics.rank_deficient},
          {"notes", diagnostics.notes},
          {"parameterCount", diagnostics.parameter_count},
          {"residualCount", diagnostics.residual_count ? Json(*diagnostics.residual_count) : Json(nullptr)}}},
    };
}

void print_confidence_lines(std::string_view name, std::string_view unit, double value,
                            const ConfidenceVariableSummary* summary, const ConsoleSink& console) {
    const std::string lead = fmt::format("  - {} ({}): {}", name, unit, utils::format_plain(value));
    if (summary == nullptr) {
        console(lead);
        return;
    }
    // Half the distance between the limits, not the distance from `value`: limits 1 and 4 give 1.5
    // even when the value is 2. An infinite or NaN limit makes the result non-finite, which
    // selects one of the "unavailable" texts below.
    const double half_width = std::fabs((summary->upper_limit - summary->lower_limit) * 0.5);
    const double relative = summary->relative_standard_error_percent;
    const bool has_half = std::isfinite(half_width);
    const bool has_relative = std::isfinite(relative);
    const std::string half_text = utils::format_plain(half_width);
    const std::string relative_text = utils::format_fixed(relative, kRelativeErrorDecimals);
    if (has_half && has_relative)
        console(fmt::format("{} +/- {} (95% CI), {} % relative error", lead, half_text, relative_text));
    else if (has_half)
        console(fmt::format("{} +/- {} (95% CI), relative error unavailable", lead, half_text));
    else if (has_relative)
        console(fmt::format("{} (95% CI unavailable), {} % relative error", lead, relative_text));
    else
        console(fmt::format("{} (95% CI unavailable, relative error unavailable)", lead));
}

void print_confidence_notes(const ConfidenceInformation& information, const ConsoleSink& console) {
    const auto& diagnostics = information.diagnostics;
    if (diagnostics.method_name.empty() || diagnostics.notes.empty()) return;
    console(fmt::format("Confidence notes: {}", fmt::join(diagnostics.notes, " | ")));
}

// Rows are matched by position, not by name as in the file, so summary_rows must follow the order
// of the names. The unit is shown as it stands: "-" gives "x (-)".
std::vector<std::string> confidence_matrix_labels(std::span<const std::string> names,
                                                  std::span<const OptimiserVariableRow> summary_rows) {
    std::vector<std::string> labels;
    labels.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        labels.push_back(i < summary_rows.size()
                             ? fmt::format("{} ({})", summary_rows[i].name, summary_rows[i].unit)
                             : names[i]);
    return labels;
}

void print_confidence_matrices(std::span<const OptimiserVariableRow> summary_rows,
                               const ConfidenceInformation& information, const ConsoleSink& console) {
    // print_matrix already skips an empty matrix; this return only saves building labels that
    // nobody would print.
    if (information.covariance_matrix.empty() && information.correlation_matrix.empty()) return;
    const auto labels = confidence_matrix_labels(information.variable_names, summary_rows);
    print_matrix("Covariance matrix", labels, information.covariance_matrix, console);
    print_matrix("Correlation matrix", labels, information.correlation_matrix, console);
}

void print_matrix(std::string_view title, std::span<const std::string> labels,
                  std::span<const std::vector<double>> rows, const ConsoleSink& console) {
    if (rows.empty()) return;
    std::size_t label_width = 0;
    for (const std::string& label : labels) label_width = std::max(label_width, label.size());
    // The label column and the value columns have separate widths: with a longest label of 5,
    // labels take 5 and cells 14; with one of 20, both take 20. The header uses cell_width too, so
    // each label ends above its numbers.
    const std::size_t cell_width = std::max(label_width, kMatrixCellWidth);

    console(fmt::format("{}:", title));
    std::string line = "  " + std::string(label_width, ' ');
    for (const std::string& label : labels) {
        line += ' ';
        line += pad(label, cell_width, true);
    }
    console(line);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        line = "  ";
        // Rows beyond the labels are numbered from 1, so index 2 without a label prints "row3".
        line += pad(i < labels.size() ? labels[i] : fmt::format("row{}", i + 1), label_width, false);
        for (const double value : rows[i]) {
            line += ' ';
            line += pad(utils::format_fixed_or_exponent(value, kMatrixDecimals), cell_width, true);
        }
        console(line);
    }
}

}  // namespace arborix::runs
