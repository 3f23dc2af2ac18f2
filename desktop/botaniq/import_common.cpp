/*
 * Supplies the number, reference and column lookup helpers of the import. The index skips
 * malformed inputs rather than rejecting them, and its lookups return nothing instead of failing.
 */
#include "desktop/botaniq/import_common.hpp"

#include <cmath>

namespace arborix::botaniq {

// JSON has no notation for NaN or infinity, hence the null.
Json json_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::optional<std::pair<std::string, std::string>> split_botaniq_source_name(std::string_view reference) {
    const std::size_t first = reference.find('@');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view rest = reference.substr(first + 1);
    // Without a second "@" this is npos, and substr then takes all the rest.
    const std::size_t second = rest.find('@');
    return std::pair{std::string(reference.substr(0, first)), std::string(rest.substr(0, second))};
}

std::string_view before_first_at(std::string_view text) { return text.substr(0, text.find('@')); }

InputColumnIndex::InputColumnIndex(const Json& inputs) {
    if (!inputs.is_array()) return;
    for (std::size_t position = 0; position < inputs.size(); ++position) {
        const Json& input = inputs[position];
        // A skipped input still uses up its position, so later ids stay in step with the array.
        if (!input.is_object()) continue;
        const auto name = input.find("name");
        if (name == input.end() || !name->is_string()) continue;
        auto [entry, added] = inputs_.try_emplace(name->get<std::string>());
        // The first input of a name wins; a later duplicate must not change its position or
        // titles.
        if (!added) continue;
        entry->second.position = position;
        const auto titles = input.find("columnTitles");
        if (titles == input.end() || !titles->is_array()) continue;
        // Titles that are not text are left out but still counted, so the stored index is the true
        // column position.
        for (std::size_t index = 0; index < titles->size(); ++index)
            if ((*titles)[index].is_string()) entry->second.titles.try_emplace((*titles)[index].get<std::string>(), index);
    }
}

std::optional<InputColumn> InputColumnIndex::find_input_column(std::string_view input_name,
                                                               std::string_view column_title) const {
    const auto input = inputs_.find(std::string(input_name));
    if (input == inputs_.end()) return std::nullopt;
    const auto title = input->second.titles.find(std::string(column_title));
    if (title == input->second.titles.end()) return std::nullopt;
    return InputColumn{"input-" + std::to_string(input->second.position + 1), title->second};
}

}  // namespace arborix::botaniq
