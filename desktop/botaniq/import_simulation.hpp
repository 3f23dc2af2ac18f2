// Conversion of a Botaniq workspace's simulation settings into the
// "simulation" section (solver and its settings, period, parameter and
// initial values, input assignments in the front end's form {"inputSource",
// "inputColumnIndex"}) with the chart state of the simulation page: each dock
// area a dashboard, each graph a row with one chart item, each curve a chart
// curve; and the lightening of dark curve colours.
//
// Ownership: plain values. Threads: any. Cost: linear in the records; input
// columns are found through the index built once per conversion. Failure:
// none (the result type admits a failure text for the workspace conversion).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/botaniq/botaniq_records.hpp"
#include "desktop/botaniq/import_common.hpp"

namespace arborix::botaniq {

// The simulation section and its warnings: solver, derived variables, data
// variables (lookup, then interpolation), then the dashboards' warnings.
SectionResult convert_botaniq_simulation(const BotaniqSimulation& simulation, const InputColumnIndex& inputs,
                                         const std::optional<BotaniqSimulationGui>& gui);

struct BotaniqDashboards {
    Json dashboards = Json::array();
    double chart_plot_interval = 0.0;
    bool charts_enabled = true;
    Warnings warnings;
};

// The dashboards of the chart record ("dashboard-N", rows "row-N", items
// "item-N", curves "curve-{item number + 1}-{position}", counted over the
// whole conversion), the plot interval, the charts flag and the warnings.
BotaniqDashboards convert_botaniq_dashboards(const BotaniqSimulationGui& gui, const InputColumnIndex& inputs);

// A dark colour "#RRGGBB" (any number of leading "#") lightened in single
// precision so that it shows on the charts' background: lightness 0.7 below
// 0.3, else 0.6, hue and saturation kept; a colour of lightness above 0.5, a
// text that is not six bytes after its "#"s, and one whose pairs would split
// a UTF-8 character come back unchanged. An unreadable pair counts as 0.
std::string convert_botaniq_colour(std::string_view colour);

}  // namespace arborix::botaniq
