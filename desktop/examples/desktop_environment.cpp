/*
 * Builds the environment through which the examples code finds its folders and reaches the disk.
 * The folder lookups are stored as callables, so nothing is looked up here; each call asks again
 * and sees the state of that moment.
 */
#include <cstdlib>
#include <memory>

#include "desktop/context/app_folders.hpp"
#include "desktop/examples/delivered_catalogue.hpp"
#include "desktop/examples/examples_manager.hpp"
#include "desktop/shell/shell.hpp"
#include "service/files/files.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

ExamplesEnvironment desktop_examples_environment(const shell::Shell& shell) {
    ExamplesEnvironment environment;
    // Holds the shell by reference, so the shell must outlive the returned environment and its
    // copies.
    environment.delivered_folder = [&shell]() -> std::expected<fs::path, std::string> {
        return fs::path(shell.resource_folder()) / kDeliveredExamplesFolderName;
    };
    environment.config_folder = []() -> std::optional<fs::path> {
        auto folder = context::app_config_dir();
        if (!folder) return std::nullopt;
        return *folder;
    };
    environment.documents_folder = []() -> std::optional<fs::path> {
        auto folder = files::user_documents_folder();
        if (!folder) return std::nullopt;
        return fs::path(*folder);
    };
    environment.home_folder = []() -> std::optional<fs::path> {
        const char* home = std::getenv("HOME");
        // An empty HOME counts as unset, since paths built on an empty one would be relative to
        // the working directory.
        if (home == nullptr || *home == '\0') return std::nullopt;
        return fs::path(home);
    };
    environment.files = std::make_shared<ExampleFileSystem>();
    return environment;
}

}  // namespace arborix::examples
