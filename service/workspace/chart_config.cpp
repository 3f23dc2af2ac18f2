#include "service/workspace/chart_config.hpp"

#include "service/record/record.hpp"

namespace arborix::workspace {

const record::Record<ChartConfig>& json_format(std::type_identity<ChartConfig>) {
    using record::field;
    using C = ChartConfig;
    static const record::Record<C> record{
        "ChartConfig",
        {
            field("chartsEnabled", &C::charts_enabled),
            field("chartPlotInterval", &C::chart_plot_interval),
            field("chartComponents", &C::chart_components),
            field("colorMapComponents", &C::color_map_components).defaulted(),
            field("inspectorComponents", &C::inspector_components).defaulted(),
            field("geometrySceneUpdates", &C::geometry_scene_updates).defaulted(),
        }};
    return record;
}

}  // namespace arborix::workspace
