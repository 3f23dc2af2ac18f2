// The modelling commands that read or replace a window's model text and query
// its parsed model, and the compiled-model support probe: each decodes its
// arguments and calls ModelManager operations in turn.
//
// Ownership: the handlers keep nothing; the ModelManager is the managed state
// registered under model_manager_key. Threads: any thread; a command that
// calls two operations holds no lock between them, so another call may change
// the window's entry in between. Cost: the manager's operations (a parse per
// changed text) plus writing the answer; the `models` lock is held while a
// record is built, never while its JSON text is written. The support probe
// runs rustc twice and is marked to run on the pool for blocking work.
// Failure: error texts as values: the "invalid args" texts of the arguments,
// the manager's texts ("Model not found for window '{}'", the poisoned-lock
// text), the template declaration errors, the unregistered-state text when no
// manager is registered. Parse errors are answers.
#pragma once

#include <string_view>
#include <type_traits>

#include "core/model/submodels/template_listing.hpp"
#include "service/command/command.hpp"

namespace arborix::modelling {

// The key of the ModelManager among the managed states.
inline constexpr std::string_view model_manager_key = "modelManager";

// Adds the rows of the modelling commands to the table.
void register_commands(command::CommandTable& table);

}  // namespace arborix::modelling

namespace arborix::record {

// A template declared in a model text as {"name", "description"}.
template <>
struct JsonFormat<model::SubmodelTemplateSummary> {
    static const Record<model::SubmodelTemplateSummary>& get();
};

}  // namespace arborix::record
