// The manager's operations on one input of a window.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <variant>

#include "core/utils/utf8.hpp"
#include "service/data_io/data_io_limits.hpp"
#include "service/data_io/data_io_manager.hpp"
#include "service/data_io/window_items.hpp"

namespace arborix::data_io {

using workspace::FormatSettings;
using workspace::InputConfig;
using workspace::TimeSettings;

namespace {

using Answer = std::expected<void, std::string>;

// Looks the input up in the window's state and runs change(input, state) on it
// inside the window's transaction.
template <class F>
Answer update_input(DataIOManager& manager, std::string_view window, std::string_view input_id, F&& change) {
    return manager.update_window(window, [&](DataIOWindowState& state) -> Answer {
        InputConfig* input = find_input(state, input_id);
        if (!input) return std::unexpected(input_not_found(input_id));
        return change(*input, state);
    });
}

// --- Settings by name. Each row names a field, its JSON key and the text for a
// value of the wrong JSON type; a second key of one field is a row of its own.

template <class S>
using SettingMember = std::variant<std::uint64_t S::*, bool S::*, std::string S::*, double S::*>;

template <class S>
struct SettingRow {
    std::string_view name;
    SettingMember<S> member;
    std::string_view type_error;
};

const std::array<SettingRow<FormatSettings>, 7> format_setting_rows{{
    {"headerRows", &FormatSettings::header_rows, "Invalid headerRows value"},
    {"delimiter", &FormatSettings::delimiter, "Invalid delimiter value"},
    {"decimalSeparator", &FormatSettings::decimal_separator, "Invalid decimalSeparator value"},
    {"extractTitles", &FormatSettings::extract_titles, "Invalid extractTitles value"},
    {"extractTitlesRow", &FormatSettings::extract_titles_row, "Invalid extractTitlesRow value"},
    {"extractUnits", &FormatSettings::extract_units, "Invalid extractUnits value"},
    {"extractUnitsRow", &FormatSettings::extract_units_row, "Invalid extractUnitsRow value"},
}};

const std::array<SettingRow<TimeSettings>, 12> time_setting_rows{{
    {"independentVariableColumnIndex", &TimeSettings::independent_variable_column_index,
     "Invalid independentVariableColumnIndex"},
    {"independentVariableColumn", &TimeSettings::independent_variable_column_index,
     "Invalid independentVariableColumnIndex"},
    {"dateColumnEnabled", &TimeSettings::date_column_enabled, "Invalid dateColumnEnabled"},
    {"dateColumnIndex", &TimeSettings::date_column_index, "Invalid dateColumnIndex"},
    {"dateColumn", &TimeSettings::date_column_index, "Invalid dateColumnIndex"},
    {"dateFormat", &TimeSettings::date_format, "Invalid dateFormat"},
    {"timeColumnEnabled", &TimeSettings::time_column_enabled, "Invalid timeColumnEnabled"},
    {"timeColumnIndex", &TimeSettings::time_column_index, "Invalid timeColumnIndex"},
    {"timeColumn", &TimeSettings::time_column_index, "Invalid timeColumnIndex"},
    {"timeFormat", &TimeSettings::time_format, "Invalid timeFormat"},
    {"decimalTime", &TimeSettings::decimal_time, "Invalid decimalTime"},
    {"decimalTimeUnit", &TimeSettings::decimal_time_unit, "Invalid decimalTimeUnit"},
}};

// A JSON number written without fraction or exponent, not negative, within the
// unsigned 64-bit range (parsed text keeps such numbers apart from floats; a
// value built in code holds small ones as signed integers).
std::optional<std::uint64_t> non_negative_integer(const record::Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Stores `value` into the row's field when its JSON type fits.
template <class S>
bool store_setting(S& settings, const SettingMember<S>& member, const record::Json& value) {
    return std::visit(
        [&](auto field) {
            using T = std::remove_reference_t<decltype(settings.*field)>;
            if constexpr (std::is_same_v<T, std::uint64_t>) {
                const auto number = non_negative_integer(value);
                if (!number) return false;
                settings.*field = *number;
            } else if constexpr (std::is_same_v<T, bool>) {
                if (!value.is_boolean()) return false;
                settings.*field = value.get<bool>();
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (!value.is_string()) return false;
                settings.*field = value.get<std::string>();
            } else {
                if (!value.is_number()) return false;
                settings.*field = value.get<double>();
            }
            return true;
        },
        member);
}

template <class S>
Answer apply_setting(S& settings, std::span<const SettingRow<S>> rows, std::string_view name,
                     const record::Json& value, std::string_view unknown_format) {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const SettingRow<S>& r) { return r.name == name; });
    if (row == rows.end()) return std::unexpected(fmt::format(fmt::runtime(unknown_format), name));
    if (!store_setting(settings, row->member, value)) return std::unexpected(std::string(row->type_error));
    return {};
}

// Sets entry `index` of a title or unit list, growing it with empty texts. The
// index may reach column_index_margin beyond the input's columns.
Answer set_column_text(const InputConfig& input, std::vector<std::string>& list, std::uint64_t index,
                       std::string text) {
    const std::uint64_t parsed = input.parsed_columns ? input.parsed_columns->get().size() : 0;
    const std::uint64_t limit = std::max<std::uint64_t>(parsed, list.size()) + column_index_margin;
    if (index >= limit)
        return std::unexpected(
            fmt::format("Column index {} is out of range for input '{}'", index, input.id));
    if (list.size() <= index) list.resize(index + 1);
    list[index] = std::move(text);
    return {};
}

bool is_blank(std::string_view text) { return utils::trim(text).empty(); }

}  // namespace

Answer DataIOManager::update_input_name(std::string_view window, std::string_view input_id,
                                        std::string name) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) -> Answer {
        input.name = std::move(name);
        return {};
    });
}

Answer DataIOManager::update_input_file(std::string_view window, std::string_view input_id,
                                        std::string path) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) -> Answer {
        input.file_name = path_file_name(path);
        input.file_path = std::move(path);
        return {};
    });
}

Answer DataIOManager::update_input_file_content(std::string_view window, std::string_view input_id,
                                                workspace::SharedText content) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) -> Answer {
        input.raw_file_content = std::move(content);
        return {};
    });
}

Answer DataIOManager::update_input_file_exists(std::string_view window, std::string_view input_id,
                                               bool exists) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) -> Answer {
        input.file_exists = exists;
        return {};
    });
}

Answer DataIOManager::update_format_setting(std::string_view window, std::string_view input_id,
                                            std::string_view setting, const record::Json& value) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) {
        return apply_setting<FormatSettings>(input.format_settings, format_setting_rows, setting, value,
                                             "Unknown format setting: {}");
    });
}

Answer DataIOManager::update_time_setting(std::string_view window, std::string_view input_id,
                                          std::string_view setting, const record::Json& value) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) {
        return apply_setting<TimeSettings>(input.time_settings, time_setting_rows, setting, value,
                                           "Unknown time setting: {}");
    });
}

Answer DataIOManager::update_column_title(std::string_view window, std::string_view input_id,
                                          std::uint64_t column_index, std::string title) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) {
        return set_column_text(input, input.column_titles, column_index, std::move(title));
    });
}

Answer DataIOManager::update_column_unit(std::string_view window, std::string_view input_id,
                                         std::uint64_t column_index, std::string unit) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) {
        return set_column_text(input, input.column_units, column_index, std::move(unit));
    });
}

Answer DataIOManager::update_column_metadata(std::string_view window, std::string_view input_id,
                                             std::vector<std::string> titles,
                                             std::vector<std::string> units) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) -> Answer {
        input.column_titles = std::move(titles);
        input.column_units = std::move(units);
        return {};
    });
}

Answer DataIOManager::clear_input_column_titles(std::string_view window, std::string_view input_id) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) -> Answer {
        input.column_titles.clear();
        return {};
    });
}

Answer DataIOManager::clear_input_column_units(std::string_view window, std::string_view input_id) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) -> Answer {
        input.column_units.clear();
        return {};
    });
}

// The parse names untitled columns "Column {i}" and may put a composed
// "Decimal time" column first; the user's own titles and units, entered
// earlier, are laid over the parsed ones wherever they say something.
Answer DataIOManager::update_input_parsed_columns(std::string_view window, std::string_view input_id,
                                                  workspace::SharedColumns columns,
                                                  std::vector<std::string> titles,
                                                  std::vector<std::string> units) {
    return update_input(*this, window, input_id, [&](InputConfig& input, DataIOWindowState&) -> Answer {
        const bool decimal = !titles.empty() && titles.front() == decimal_time_title;
        const std::optional<std::string> first_unit =
            units.empty() ? std::nullopt : std::optional<std::string>(units.front());
        const bool leading_time = !titles.empty() && titles.front() == time_title;

        std::vector<std::string> user_titles = input.column_titles;
        std::vector<std::string> user_units = input.column_units;
        if (decimal && (user_titles.empty() || user_titles.front() != decimal_time_title)) {
            user_titles.insert(user_titles.begin(), std::string());
            user_units.insert(user_units.begin(), std::string());
        }
        for (std::size_t i = 0; i < user_titles.size(); ++i)
            if (is_blank(user_titles[i]) || user_titles[i] == fmt::format("Column {}", i + 1))
                user_titles[i].clear();
        for (std::string& unit : user_units)
            if (is_blank(unit)) unit.clear();

        merge_column_texts(titles, user_titles, leading_time);
        merge_column_texts(units, user_units, leading_time);
        if (decimal) {
            if (titles.empty())
                titles.emplace_back(decimal_time_title);
            else
                titles.front() = decimal_time_title;
            if (first_unit) {
                if (units.empty())
                    units.push_back(*first_unit);
                else
                    units.front() = *first_unit;
            }
        }
        input.parsed_columns = std::move(columns);
        input.column_titles = std::move(titles);
        input.column_units = std::move(units);
        return {};
    });
}

// The settings and the reload happen in one transaction, so no other
// operation on the window can come between them, and the reload's result is
// stored whether it succeeded or not.
Answer DataIOManager::update_object_settings(std::string_view window, std::string_view input_id,
                                             workspace::ObjectInputSettings settings) {
    auto stored = update_window(
        window, [&](DataIOWindowState& state) -> std::expected<std::optional<std::string>, std::string> {
            InputConfig* input = find_input(state, input_id);
            if (!input) return std::unexpected(input_not_found(input_id));
            if (input->input_type != workspace::InputType::Object3d)
                return std::unexpected("Object settings can only be applied to a 3D object input");
            input->object_settings = std::move(settings);
            if (!object_reload_) return std::nullopt;
            return object_reload_(state, input_id);
        });
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored) return std::unexpected(std::move(**stored));
    return {};
}

}  // namespace arborix::data_io
