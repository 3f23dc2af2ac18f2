// The 3D object inputs of a whole window: loading every object file of the
// window and handing out the loaded meshes.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/data_io/data_io_manager.hpp"

namespace arborix::data_io {

std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
DataIOManager::load_object_inputs(std::string_view window) {
    auto inputs = get_inputs(window);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    std::optional<std::string> lock_failure;
    auto failures =
        data_io::load_object_inputs(*inputs, [&](const std::string& id) -> std::optional<std::string> {
            if (!object_reload_ || lock_failure) return std::nullopt;
            // The load's outcome is stored whether it succeeded or not.
            auto loaded = update_window(window, [&](DataIOWindowState& state) {
                return std::expected<std::optional<std::string>, std::string>(object_reload_(state, id));
            });
            if (!loaded) {
                lock_failure = std::move(loaded.error());
                return std::nullopt;
            }
            return std::move(*loaded);
        });
    if (lock_failure) return std::unexpected(std::move(*lock_failure));
    return failures;
}

std::expected<model_scene::ObjectInputGeometries, std::string> DataIOManager::object_geometries(
    std::string_view window) const {
    return read_window(window, [](const DataIOWindowState& state) {
        return data_io::object_geometries(state.loaded_objects);
    });
}

}  // namespace arborix::data_io
