#include "service/modelling/modelling_commands.hpp"

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "service/modelling/compiled_model_support.hpp"
#include "service/modelling/model_manager.hpp"

namespace arborix::modelling {
namespace {

using command::answer_json;
using command::CommandContext;
using command::CommandResult;
using command::Json;
using Status = std::expected<void, std::string>;

// Decodes the arguments under `keys` in that order, then finds the manager,
// then runs run(manager, arguments...).
template <class... T, class F>
CommandResult with_manager(CommandContext& context, Json& arguments,
                           const std::array<std::string_view, sizeof...(T)>& keys, F&& run) {
    auto values = command::take_arguments<T...>(context, arguments, keys);
    if (!values) return std::unexpected(std::move(values.error()));
    auto manager = context.state<ModelManager>(model_manager_key);
    if (!manager) return std::unexpected(std::move(manager.error()));
    return std::apply([&](auto&&... value) { return run(**manager, std::move(value)...); },
                      std::move(*values));
}

// Parse on demand: when the window has no text (nor a model to give one) and
// `code` is not empty, `code` is parsed into the window's model and stored as
// its text; its parse errors are dropped. Otherwise `code` is not used.
Status parse_on_demand(ModelManager& manager, std::string_view window, std::string_view code) {
    auto text = manager.get_model_code(window);
    if (!text) return std::unexpected(std::move(text.error()));
    if (text->empty() && !code.empty()) {
        auto parsed = manager.set_model_code(window, code);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
    }
    return {};
}

// Runs query(manager) after parsing on demand.
template <class F>
auto after_parse_on_demand(ModelManager& manager, std::string_view window, std::string_view code, F&& query)
    -> std::invoke_result_t<F&> {
    if (auto parsed = parse_on_demand(manager, window, code); !parsed)
        return std::unexpected(std::move(parsed.error()));
    return query();
}

// The variables' JSON text, written under the models lock straight from the
// model (a large model's record of strings would cost more than the text).
CommandResult extract_variables(ModelManager& manager, std::string_view window, std::string_view code) {
    return after_parse_on_demand(manager, window, code, [&]() -> CommandResult {
        // A check that the window has a model, as its own step.
        if (auto present = manager.require_model(window); !present)
            return std::unexpected(std::move(present.error()));
        return manager.model_variables_json(window);
    });
}

// `code` goes to set_model_code on every call (which decides whether it is
// parsed again); then the unit of the component.
ModelManager::Answer<std::optional<std::string>> unit_display(ModelManager& manager, std::string_view window,
                                                              std::string_view code, std::string_view name) {
    if (auto parsed = manager.set_model_code(window, code); !parsed)
        return std::unexpected(std::move(parsed.error()));
    return manager.get_component_unit_display(window, name);
}

// The templates declared in the window's text; its parsed model is not read.
std::expected<std::vector<model::SubmodelTemplateSummary>, std::string> templates_of(
    const ModelManager& manager, std::string_view window) {
    auto text = manager.get_model_code(window);
    if (!text) return std::unexpected(std::move(text.error()));
    return model::list_submodel_templates(*text);
}

// The dump of the window's model with the window's text.
ModelManager::Answer<ModelDebugDump> debug_dump(const ModelManager& manager, std::string_view window) {
    auto text = manager.get_model_code(window);
    if (!text) return std::unexpected(std::move(text.error()));
    return manager.get_component_debug_info(window, std::move(*text));
}

CommandResult set_code(CommandContext& c, Json a) {
    return with_manager<std::string>(c, a, {"code"}, [&](ModelManager& m, std::string code) {
        return answer_json(m.set_model_code(c.window_label, code));
    });
}

// The commands, one row each; arguments are read in the order listed.
// constexpr: the compiler lays the rows out; no code builds them before main.
constexpr command::Command modelling_commands[] = {
    // --- Model text.
    {"get_model_code",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {},
                               [&](ModelManager& m) { return answer_json(m.get_model_code(c.window_label)); });
     }},
    {"set_model_code", set_code},
    // The same command under a second name.
    {"parse_model_code", set_code},
    {"reset_model_code",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"code"}, [&](ModelManager& m, std::string code) {
             return answer_json(m.reset_model_code(c.window_label, code));
         });
     }},

    // --- Single components.
    {"get_component_value",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"componentName"}, [&](ModelManager& m, std::string name) {
             return answer_json(m.get_component_value(c.window_label, name));
         });
     }},
    {"get_component_derivative",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"componentName"}, [&](ModelManager& m, std::string name) {
             return answer_json(m.get_component_derivative(c.window_label, name));
         });
     }},
    {"get_component_residual",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"componentName"}, [&](ModelManager& m, std::string name) {
             return answer_json(m.get_component_residual(c.window_label, name));
         });
     }},
    {"get_component_unit_display",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string, std::string>(
             c, a, {"componentName", "code"}, [&](ModelManager& m, std::string name, std::string code) {
                 return answer_json(unit_display(m, c.window_label, code, name));
             });
     }},

    // --- The whole model.
    {"get_current_model_snapshot",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {},
                               [&](ModelManager& m) -> CommandResult { return m.current_snapshot_json(c.window_label); });
     }},
    {"get_model_topology",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(
             c, a, {}, [&](ModelManager& m) { return answer_json(m.get_model_topology(c.window_label)); });
     }},
    {"get_model_topology_for_window",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"windowLabel"}, [&](ModelManager& m, std::string window) {
             return answer_json(m.get_model_topology(window));
         });
     }},
    {"has_derived_variables",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"code"}, [&](ModelManager& m, std::string code) {
             return answer_json(after_parse_on_demand(
                 m, c.window_label, code, [&] { return m.has_derived_variables(c.window_label); }));
         });
     }},
    {"has_implicit_variables",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"code"}, [&](ModelManager& m, std::string code) {
             return answer_json(after_parse_on_demand(
                 m, c.window_label, code, [&] { return m.has_implicit_variables(c.window_label); }));
         });
     }},
    {"extract_model_variables",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"code"}, [&](ModelManager& m, std::string code) {
             return extract_variables(m, c.window_label, code);
         });
     }},

    // --- Templates declared in the text.
    {"get_model_templates",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {},
                               [&](ModelManager& m) { return answer_json(templates_of(m, c.window_label)); });
     }},
    {"get_model_templates_for_window",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<std::string>(c, a, {"windowLabel"}, [&](ModelManager& m, std::string window) {
             return answer_json(templates_of(m, window));
         });
     }},

    // --- The service.
    {"debug_dump_model_state",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](ModelManager& m) { return answer_json(debug_dump(m, c.window_label)); });
     }},
    {"get_model_manager_stats",
     [](CommandContext& c, Json a) -> CommandResult {
         return with_manager<>(c, a, {}, [&](ModelManager& m) { return answer_json(m.stats()); });
     }},
    // Needs no manager and no window; runs rustc, so it goes to the pool for
    // blocking work. Overlapping calls share one probe.
    {"check_compiled_model_support",
     [](CommandContext&, Json) -> CommandResult {
         return record::write_json(check_compiled_model_support_shared());
     },
     command::Runs::Blocking},
};

}  // namespace

void register_commands(command::CommandTable& table) {
    for (const command::Command& row : modelling_commands) (void)table.add(row);
}

}  // namespace arborix::modelling

namespace arborix::record {

const Record<model::SubmodelTemplateSummary>& JsonFormat<model::SubmodelTemplateSummary>::get() {
    using T = model::SubmodelTemplateSummary;
    static const Record<T> record{"SubmodelTemplate",
                                  {
                                      field("name", &T::name),
                                      field("description", &T::description),
                                  }};
    return record;
}

}  // namespace arborix::record
