// What a simulation run started from a document window charts, colours and
// inspects: the "chartConfig" argument of the run command. It is only read
// (argument path), never stored in a document.
//
// Ownership: a plain value. Threads: no shared state. Cost: one pass over the
// argument. Failure: record::read_json<ChartConfig> (or record::read_argument)
// answers one message text, never a partial record.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "service/record/record_fwd.hpp"

namespace arborix::workspace {

struct ChartConfig {
    bool charts_enabled = false;
    // Interval between plotted points; 0 asks for every value.
    double chart_plot_interval = 0.0;
    std::vector<std::string> chart_components;
    std::vector<std::string> color_map_components;
    std::vector<std::string> inspector_components;
    bool geometry_scene_updates = false;
    bool operator==(const ChartConfig&) const = default;
};
const record::Record<ChartConfig>& json_format(std::type_identity<ChartConfig>);

}  // namespace arborix::workspace
