/*
 * Steps from the document to its model code, answering none at the first missing or wrongly typed
 * level, and passes on only the text's byte count.
 */
#include "service/workspace/workspace_model_code.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/model/text/model_text_size.hpp"

namespace arborix::workspace {

std::optional<std::string> refuse_workspace_model_code(const record::Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto modelling = document.find("modelling");
    if (modelling == document.end() || !modelling->is_object()) return std::nullopt;
    const auto code = modelling->find("modelCode");
    if (code == modelling->end() || !code->is_string()) return std::nullopt;
    // get_ref throws on a value of another type, so the is_string test must come first.
    auto refusal = model::refuse_model_text_size(code->get_ref<const std::string&>().size(), "text");
    if (!refusal) return std::nullopt;
    return fmt::format(fmt::runtime(kModelCodeTooLarge), *refusal);
}

}  // namespace arborix::workspace
