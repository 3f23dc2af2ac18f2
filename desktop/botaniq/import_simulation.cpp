/*
 * Turns the simulation settings and chart layout of a Botaniq workspace into one JSON section,
 * with a warning for what it drops or replaces. convert_botaniq_simulation maps solver, values and
 * data sources, then calls convert_botaniq_dashboards if there is a chart record and appends its
 * warnings after its own. Both find data columns through the same read-only index; a failed lookup
 * costs only that curve or assignment. The counters and the current dashboard are derived from the
 * finished dashboards, so they must be computed before those are moved into the section.
 */
#include "desktop/botaniq/import_simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/core.h>

namespace arborix::botaniq {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pair as an unsigned 8-bit hexadecimal number (a leading "+" allowed); 0
// when it does not read.
int pair_value(std::string_view pair) {
    // Needs two bytes, which the length check in convert_botaniq_colour ensures. "+A" reads as 10,
    // while "A+" and "++" read as 0.
    if (pair[0] == '+') {
        const int digit = hex_digit(pair[1]);
        return digit < 0 ? 0 : digit;
    }
    const int high = hex_digit(pair[0]);
    const int low = hex_digit(pair[1]);
    return high < 0 || low < 0 ? 0 : high * 16 + low;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string convert_botaniq_colour(std::string_view colour) {
    // An empty text, or one made only of "#", leaves hex empty; it then fails the length test and
    // goes back as it came.
    const std::size_t hashes = colour.find_first_not_of('#');
    const std::string_view hex = hashes == std::string_view::npos ? std::string_view() : colour.substr(hashes);
    // The size test must come first, as it makes the reads at 2 and 4 valid. Pairs begin there, so
    // a continuation byte means that a character straddles two pairs.
    if (hex.size() != 6 || is_continuation(hex[2]) || is_continuation(hex[4])) return std::string(colour);
    const float r = static_cast<float>(pair_value(hex.substr(0, 2))) / 255.0f;
    const float g = static_cast<float>(pair_value(hex.substr(2, 2))) / 255.0f;
    const float b = static_cast<float>(pair_value(hex.substr(4, 2))) / 255.0f;
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    // HSL lightness is the mean of the strongest and weakest channel: "#000080" has 128/255 and 0,
    // so about 0.25, and moves to 0.7. Exactly 0.5, as in "#FF0000", is still lightened, to 0.6.
    const float lightness = (max + min) * 0.5f;
    if (lightness > 0.5f) return std::string(colour);
    const float new_lightness = lightness < 0.3f ? 0.7f : 0.6f;
    const float d = max - min;
    float saturation = 0.0f;
    float hue = 0.0f;
    // Greys have equal channels and skip this block, which would divide by zero; hue and
    // saturation stay 0. "#000000" thus becomes "#B2B2B2", as 0.7 * 255 is cut to 178.
    if (d != 0.0f) {
        saturation = lightness < 0.5f ? d / (max + min) : d / (2.0f - max - min);
        float sector = 0.0f;
        if (max == r) {
            // Hue is counted in six sectors of 60 degrees from red. Between magenta and red the
            // quotient is negative: "#800040" gives -64/128 = -0.5, which becomes 5.5 and a hue of
            // 330.
            sector = std::fmod((g - b) / d, 6.0f);
            if (sector < 0.0f) sector += 6.0f;
        } else if (max == g) {
            sector = (b - r) / d + 2.0f;
        } else {
            sector = (r - g) / d + 4.0f;
        }
        hue = sector * 60.0f;
    }
    // Back to RGB: c is the spread between strongest and weakest channel, x the middle channel,
    // and m the offset added to all three to reach new_lightness. "#000080" has saturation 1 and
    // hue 240, so c is about 0.6, x 0 and m 0.4.
    const float c = (1.0f - std::fabs(2.0f * new_lightness - 1.0f)) * saturation;
    const float x = c * (1.0f - std::fabs(std::fmod(hue / 60.0f, 2.0f) - 1.0f));
    const float m = new_lightness - c / 2.0f;
    float rgb[3];
    if (hue < 60.0f) {
        rgb[0] = c, rgb[1] = x, rgb[2] = 0.0f;
    } else if (hue < 120.0f) {
        rgb[0] = x, rgb[1] = c, rgb[2] = 0.0f;
    } else if (hue < 180.0f) {
        rgb[0] = 0.0f, rgb[1] = c, rgb[2] = x;
    } else if (hue < 240.0f) {
        rgb[0] = 0.0f, rgb[1] = x, rgb[2] = c;
    } else if (hue < 300.0f) {
        rgb[0] = x, rgb[1] = 0.0f, rgb[2] = c;
    } else {
        rgb[0] = c, rgb[1] = 0.0f, rgb[2] = x;
    }
    // Rounding can push a sum slightly out of range, hence the clamp; the cast then drops the
    // fraction.
    int channel[3];
    for (int i = 0; i < 3; ++i)
        channel[i] = static_cast<int>(std::clamp((rgb[i] + m) * 255.0f, 0.0f, 255.0f));
    return fmt::format("#{:02X}{:02X}{:02X}", channel[0], channel[1], channel[2]);
}

// Item and row numbers run on from one dock area to the next, so their ids stay unique across all
// dashboards.
BotaniqDashboards convert_botaniq_dashboards(const BotaniqSimulationGui& gui, const InputColumnIndex& inputs) {
    BotaniqDashboards out;
    out.chart_plot_interval = gui.graph_interval_specified ? gui.graph_interval : 0.0;
    out.charts_enabled = gui.graphs_enabled;
    std::int32_t item_number = 1;
    std::int32_t row_number = 1;
    std::size_t dashboard_number = 1;
    for (const BotaniqDockArea& area : gui.dock_areas) {
        Json rows = Json::array();
        for (const BotaniqGraph& graph : area.graphs) {
            // The id is taken before the counter moves on, while the curve ids below use the moved
            // counter: the first graph is "item-1" and its curves start at "curve-2-0".
            const std::string item_id = fmt::format("item-{}", item_number);
            ++item_number;
            Json curves = Json::array();
            for (std::size_t position = 0; position < graph.curves.size(); ++position) {
                const BotaniqCurve& curve = graph.curves[position];
                Json source;
                // Type 0 names a model component and needs no lookup; every other type goes
                // through the input index. Both kinds carry the same keys, with null in those that
                // do not apply.
                if (curve.type == 0) {
                    source = {{"type", "model"},
                              {"component", std::string(before_first_at(curve.y_data_name))},
                              {"dataioInputId", nullptr},
                              {"dataioColumnIndex", nullptr}};
                } else {
                    const auto reference = split_botaniq_source_name(curve.y_data_name);
                    if (!reference) {
                        out.warnings.push_back(
                            fmt::format("Curve '{}': Invalid YDataName format '{}'", curve.name, curve.y_data_name));
                        // An unresolved curve is left out after this one warning. position still
                        // counts it, so the remaining ids show a gap.
                        continue;
                    }
                    const auto& [title, input_name] = *reference;
                    const auto column = inputs.find_input_column(input_name, title);
                    if (!column) {
                        out.warnings.push_back(fmt::format("Curve '{}': Could not find input source '{}' with column '{}'",
                                                           curve.name, input_name, title));
                        continue;
                    }
                    source = {{"type", "dataio"},
                              {"component", nullptr},
                              {"dataioInputId", column->input_id},
                              {"dataioColumnIndex", column->column_index}};
                }
                // A hidden line has width 0; a shown line whose width is not positive gets 1.
                const double line_width = curve.line ? (curve.line_width > 0.0 ? curve.line_width : 1.0) : 0.0;
                std::int64_t symbol_size = 0;
                if (curve.symbol) {
                    if (curve.symbol_size > 0.0) {
                        // Half the size, rounded down but at least 1: 5.0 gives 2 and 1.0 gives 1.
                        // The cap comes before the cast, because converting a double that the
                        // integer type cannot hold is undefined.
                        const double half = std::floor(curve.symbol_size / 2.0);
                        const double saturated = std::min(half, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
                        symbol_size = std::max<std::int64_t>(static_cast<std::int64_t>(saturated), 1);
                    } else {
                        // A shown symbol without a positive size gets 2; a hidden one keeps 0.
                        symbol_size = 2;
                    }
                }
                static const char* const kSymbols[] = {"circle", "square", "triangle", "diamond"};
                const char* symbol_type = "circle";
                // The range test guards the table index. It also runs for curves without symbols,
                // so their unknown types are reported too.
                if (curve.symbol_type >= 0 && curve.symbol_type <= 3)
                    symbol_type = kSymbols[curve.symbol_type];
                else
                    out.warnings.push_back(
                        fmt::format("Curve '{}': Unknown symbol type {}, using circle", curve.name, curve.symbol_type));
                source["id"] = fmt::format("curve-{}-{}", item_number, position);
                source["name"] = curve.name;
                source["lineWidth"] = json_number(line_width);
                source["lineColor"] = convert_botaniq_colour(curve.line_color);
                source["symbolType"] = symbol_type;
                source["symbolSize"] = symbol_size;
                source["symbolColor"] = convert_botaniq_colour(curve.symbol_color);
                source["yAxis"] = curve.on_2nd_y_axis ? "right" : "left";
                curves.push_back(std::move(source));
            }
            if (!graph.x_axis_autoscale)
                out.warnings.push_back(fmt::format(
                    "Graph '{}': X-axis manual scaling is not supported in Arborix (always auto-scaled based on "
                    "simulation time)",
                    graph.name));
            if (!graph.grid_enabled)
                out.warnings.push_back(
                    fmt::format("Graph '{}': Grid disable is not supported in Arborix (grid always shown)", graph.name));
            const auto axis = [](bool autoscale, double minimum, double maximum, bool logarithmic) {
                return Json{{"autoscale", autoscale},
                            {"minimum", json_number(minimum)},
                            {"maximum", json_number(maximum)},
                            {"logarithmic", logarithmic}};
            };
            Json item = {
                {"id", item_id},
                {"title", graph.name},
                {"settings",
                 {{"general",
                   {{"leftAxis", axis(graph.y_axis_autoscale, graph.y_axis_minimum, graph.y_axis_maximum,
                                      graph.y_axis_logarithmic)},
                    {"rightAxis", axis(graph.y_axis_2nd_autoscale, graph.y_axis_2nd_minimum,
                                       graph.y_axis_2nd_maximum, graph.y_axis_2nd_logarithmic)}}},
                  {"curves", std::move(curves)}}},
            };
            rows.push_back({{"id", fmt::format("row-{}", row_number)}, {"items", Json::array({std::move(item)})}});
            ++row_number;
        }
        // A dock area without graphs still yields a dashboard, with an empty rows array.
        out.dashboards.push_back(
            {{"id", fmt::format("dashboard-{}", dashboard_number)}, {"name", area.name}, {"rows", std::move(rows)}});
        ++dashboard_number;
    }
    return out;
}

SectionResult convert_botaniq_simulation(const BotaniqSimulation& simulation, const InputColumnIndex& inputs,
                                         const std::optional<BotaniqSimulationGui>& gui) {
    Warnings warnings;
    // This start value also serves "Cvode" and unknown names, whose branches only add a warning.
    std::string solver = "RK4Adaptive";
    const std::string& kind = simulation.ode_solver;
    if (kind == "Euler" || kind == "Algebraic") {
        solver = kind;
    } else if (kind == "4thOrderFixed") {
        solver = "RK4Fixed";
    } else if (kind == "4thOrderVariable") {
        solver = "RK4Adaptive";
    } else if (kind == "Cvode") {
        warnings.push_back("CVODE solver is not supported in Arborix. Please use RK4Adaptive instead.");
    } else {
        warnings.push_back(fmt::format("Unknown solver type '{}', defaulting to RK4Adaptive", kind));
    }

    Json parameters = Json::object();
    // When two names shorten to the same key, the later value replaces the earlier one.
    for (const BotaniqSimulationParameter& parameter : simulation.parameters)
        parameters[std::string(before_first_at(parameter.name))] = json_number(parameter.value);
    Json initial_values = Json::object();
    for (const BotaniqSimulationDerivedVariable& derived : simulation.derived_variables) {
        const std::string name(before_first_at(derived.name));
        initial_values[name] = json_number(derived.initial_value);
        if (derived.has_lower_bound || derived.has_upper_bound)
            warnings.push_back(fmt::format("Derived variable '{}': Runtime bounds are not supported in Arborix", name));
    }
    Json assignments = Json::object();
    for (const BotaniqSimulationDataVariable& data : simulation.data_variables) {
        const std::string name(before_first_at(data.name));
        // A source name that does not split leaves the variable unassigned without a warning; one
        // that splits but matches no column gives a warning.
        if (const auto reference = split_botaniq_source_name(data.dependent_source_name)) {
            const auto& [title, input_name] = *reference;
            if (const auto column = inputs.find_input_column(input_name, title))
                assignments[name] = {{"inputSource", column->input_id}, {"inputColumnIndex", column->column_index}};
            else
                warnings.push_back(fmt::format("Data variable '{}': Could not find input source '{}' with column '{}'",
                                               name, input_name, title));
        }
        if (data.interpolation_method != 1)
            warnings.push_back(
                fmt::format("Data variable '{}': Only linear interpolation (method 1) is supported in Arborix", name));
    }

    // Without a chart record the defaults remain: no dashboards, charts enabled, interval 0.
    BotaniqDashboards dashboards;
    if (gui) dashboards = convert_botaniq_dashboards(*gui, inputs);
    warnings.insert(warnings.end(), dashboards.warnings.begin(), dashboards.warnings.end());
    // Counts items in the JSON itself and passes over values of another shape instead of failing
    // on them.
    std::uint64_t items = 0;
    for (const Json& dashboard : dashboards.dashboards) {
        const auto rows = dashboard.find("rows");
        if (!dashboard.is_object() || rows == dashboard.end() || !rows->is_array()) continue;
        for (const Json& row : *rows) {
            if (!row.is_object()) continue;
            const auto row_items = row.find("items");
            if (row_items != row.end() && row_items->is_array()) items += row_items->size();
        }
    }
    Json current = nullptr;
    if (!dashboards.dashboards.empty() && dashboards.dashboards[0].is_object()) {
        const auto id = dashboards.dashboards[0].find("id");
        if (id != dashboards.dashboards[0].end() && id->is_string()) current = *id;
    }
    const std::uint64_t dashboard_count = dashboards.dashboards.size();
    // The settings of all four solvers are written whichever is chosen. The counters hold the next
    // free number: two dashboards with three graphs in all give dashboardCounter 3 and itemCounter
    // 4.
    Json section = {
        {"simulationFrom", json_number(simulation.start_value)},
        {"simulationTill", json_number(simulation.stop_value)},
        {"solver", solver},
        {"solverSettings",
         {{"Algebraic", {{"stepSize", json_number(simulation.algebraic_step_size)}}},
          {"Euler", {{"stepSize", json_number(simulation.euler_step_size)}}},
          {"RK4Fixed", {{"stepSize", json_number(simulation.fourth_order_fixed_step_size)}}},
          {"RK4Adaptive",
           {{"maxStepSize", json_number(simulation.fourth_order_variable_max_step_size)},
            {"accuracy", json_number(simulation.fourth_order_variable_accuracy)}}}}},
        {"userParameterValues", std::move(parameters)},
        {"userDerivedInitialValues", std::move(initial_values)},
        {"inputVariableAssignments", std::move(assignments)},
        {"chartsEnabled", dashboards.charts_enabled},
        {"chartPlotInterval", json_number(dashboards.chart_plot_interval)},
        {"dashboards", std::move(dashboards.dashboards)},
        {"currentDashboard", std::move(current)},
        {"dashboardCounter", dashboard_count + 1},
        {"itemCounter", items + 1},
        {"selectedItemId", nullptr},
    };
    return std::pair{std::move(section), std::move(warnings)};
}

}  // namespace arborix::botaniq
