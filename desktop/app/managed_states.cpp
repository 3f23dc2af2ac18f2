#include "desktop/app/managed_states.hpp"

#include <array>
#include <memory>
#include <string>

#include "desktop/app/placeholders.hpp"
#include "desktop/documents/document_manager.hpp"
#include "desktop/examples/examples_manager.hpp"
#include "service/data_io/data_io_commands.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/modelling/model_manager.hpp"
#include "service/modelling/modelling_commands.hpp"
#include "service/runs/calibration_manager.hpp"
#include "service/runs/sensitivity_manager.hpp"
#include "service/runs/simulation_commands.hpp"
#include "service/runs/simulation_manager.hpp"
#include "service/runs/uncertainty_manager.hpp"

namespace arborix::app {

namespace {

template <class T>
void add_new(command::StateRegistry& states, std::string_view key) {
    states.add(std::string(key), std::make_shared<T>());
}

void add_examples(command::StateRegistry& states, std::string_view key) {
    states.add(std::string(key),
               std::make_shared<examples::ExamplesManager>(examples::desktop_examples_environment()));
}

constexpr std::array kManagedStates = std::to_array<ManagedState>({
    {documents::kDocumentManagerKey, add_new<documents::DocumentManager>},
    {modelling::model_manager_key, add_new<modelling::ModelManager>},
    {data_io::data_io_manager_key, add_new<data_io::DataIOManager>},
    {runs::simulation_manager_key, add_new<runs::SimulationManager>},
    {runs::calibration_manager_key, add_new<runs::CalibrationManager>},
    {runs::sensitivity_manager_key, add_new<runs::SensitivityManager>},
    {runs::uncertainty_manager_key, add_new<runs::UncertaintyManager>},
    {"examples", add_examples},
    {"watches", add_new<placeholder::ExamplesWatchManager>},
    {"quitManager", add_new<placeholder::QuitManager>},
    {"simulation3DScenePopupManager", add_new<placeholder::Simulation3DScenePopupManager>},
    {"windowStateStore", add_new<placeholder::WindowStateStore>},
});

}  // namespace

std::span<const ManagedState> managed_states() { return kManagedStates; }

void register_managed_states(command::StateRegistry& registry, std::span<const ManagedState> states) {
    for (const ManagedState& state : states) state.add(registry, state.key);
}

}  // namespace arborix::app
