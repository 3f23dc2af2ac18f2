#include "desktop/context/app_folders.hpp"

#include <cstdlib>
#include <optional>

#include "desktop/context/app_identity.hpp"

namespace arborix::context {
namespace {

// The variable's value, none when it is unset or empty.
std::optional<std::filesystem::path> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback below HOME.
std::optional<std::filesystem::path> xdg_folder(const char* name, const char* below_home) {
    if (auto folder = variable(name); folder && folder->is_absolute()) return folder;
    if (auto home = variable("HOME")) return *home / below_home;
    return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_config_dir() {
    if (auto appdata = variable("APPDATA")) return *appdata / kProductName;
    if (auto config = xdg_folder("XDG_CONFIG_HOME", ".config")) return *config / kProductName;
    return std::unexpected(std::string(kNoConfigDir));
}

std::expected<std::filesystem::path, std::string> web_data_dir() {
    if (auto data = xdg_folder("XDG_DATA_HOME", ".local/share")) return *data / kIdentifier;
    return std::unexpected(std::string(kNoDataDir));
}

}  // namespace arborix::context
