/*
 * Holds the table of the application's shared states and fills a registry from it. Each row pairs
 * a key with a function that builds the state and adds it under that key, and
 * register_managed_states calls these in table order. Most states are simply default-constructed;
 * the examples manager instead gets an environment of callbacks, because the shell it depends on
 * is attached only after registration.
 */
#include "desktop/app/managed_states.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/app/app_messages.hpp"
#include "desktop/app/quit.hpp"
#include "desktop/app/windows.hpp"
#include "desktop/context/app_folders.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/documents/window_geometry.hpp"
#include "desktop/examples/examples_commands.hpp"
#include "desktop/examples/examples_manager.hpp"
#include "desktop/examples/examples_watch.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/files/files.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/calibration/calibration_manager.hpp"
#include "service/runs/sensitivity/sensitivity_manager.hpp"
#include "service/runs/simulation/simulation_commands.hpp"
#include "service/runs/simulation/simulation_manager.hpp"
#include "service/runs/uncertainty/uncertainty_manager.hpp"

namespace arborix::app {

namespace {

// Takes the services without using them, so that its signature fits the same table column as
// add_examples. T must be default-constructible.
template <class T>
void add_new(command::StateRegistry& states, std::string_view key, const StateServices&) {
    states.add(std::string(key), std::make_shared<T>());
}

// The desktop's places for the examples, with the delivered examples looked
// up in the shell's resource folder when a command first needs them (the
// shell is attached by then).
void add_examples(command::StateRegistry& states, std::string_view key, const StateServices& services) {
    examples::ExamplesEnvironment environment;
    // The function is copied into the callback because the services object is a temporary in the
    // application's constructor. It reads the shell pointer on each call, so a shell attached
    // later is found; until then the pointer is null and the error text is answered.
    environment.delivered_folder = [shell = services.shell]() -> std::expected<std::filesystem::path, std::string> {
        shell::Shell* current = shell ? shell() : nullptr;
        if (current == nullptr) return std::unexpected(std::string(no_shell_for_examples_text));
        // Only the delivered folder is taken from the shell's environment; the other folders come
        // from the callbacks set below.
        return examples::desktop_examples_environment(*current).delivered_folder();
    };
    // The reason for a failure is dropped here: the examples manager learns only that there is no
    // such folder.
    environment.config_folder = []() -> std::optional<std::filesystem::path> {
        auto folder = context::app_config_dir();
        if (!folder) return std::nullopt;
        return *folder;
    };
    environment.documents_folder = []() -> std::optional<std::filesystem::path> {
        auto folder = files::user_documents_folder();
        if (!folder) return std::nullopt;
        return std::filesystem::path(*folder);
    };
    environment.home_folder = []() -> std::optional<std::filesystem::path> {
        const char* home = std::getenv("HOME");
        // An empty HOME counts as unset, since an empty path would make whatever is appended to it
        // relative to the working directory.
        if (home == nullptr || *home == '\0') return std::nullopt;
        return std::filesystem::path(home);
    };
    environment.files = std::make_shared<examples::ExampleFileSystem>();
    states.add(std::string(key), std::make_shared<examples::ExamplesManager>(std::move(environment)));
}

// A new state needs a row here, and one without a default constructor needs its own add function.
// The array has static storage, so the span that managed_states returns stays valid for the whole
// run.
constexpr std::array kManagedStates = std::to_array<ManagedState>({
    {documents::kDocumentManagerKey, add_new<documents::DocumentManager>},
    {modelling::model_manager_key, add_new<modelling::ModelManager>},
    {data_io::data_io_manager_key, add_new<data_io::DataIOManager>},
    {runs::simulation_manager_key, add_new<runs::SimulationManager>},
    {runs::calibration_manager_key, add_new<runs::CalibrationManager>},
    {runs::sensitivity_manager_key, add_new<runs::SensitivityManager>},
    {runs::uncertainty_manager_key, add_new<runs::UncertaintyManager>},
    {examples::kExamplesKey, add_examples},
    {examples::kWatchesKey, add_new<examples::ExamplesWatchManager>},
    {kQuitManagerKey, add_new<QuitManager>},
    {kPopupManagerKey, add_new<Simulation3DScenePopupManager>},
    {documents::kWindowStateStoreKey, add_new<documents::WindowStateStore>},
});

}  // namespace

std::span<const ManagedState> managed_states() { return kManagedStates; }

void register_managed_states(command::StateRegistry& registry, std::span<const ManagedState> states,
                             const StateServices& services) {
    for (const ManagedState& state : states) state.add(registry, state.key, services);
}

}  // namespace arborix::app
