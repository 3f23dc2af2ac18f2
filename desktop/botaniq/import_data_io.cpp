/*
 * Converts the records of data input and output files into JSON objects with their warnings. For
 * an input, the file path is expanded, the quotes are taken off the date and time formats, and
 * each format is then translated from Qt notation into the pattern notation the workspace document
 * uses. An output shares the path expansion and derives its type and selected columns from the
 * column titles. The only outside state consulted is the file system, which is asked whether an
 * expanded path exists; the files themselves are not opened.
 */
#include "desktop/botaniq/import_data_io.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "core/utils/utf8.hpp"
#include "desktop/botaniq/unicode_text.hpp"

namespace arborix::botaniq {

namespace {

namespace fs = std::filesystem;

// The search resumes behind the inserted text. This matters when `to` contains `from`, as in
// doubling apostrophes, where rescanning the insertion would never end. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = text.find(from);
    while (pos != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos = text.find(from, pos + to.size());
    }
    return text;
}

// The error_code overload keeps a failed file system query from throwing; such a path counts as
// not existing.
bool exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::path(path), error);
}

// The last name of a "/"-separated path: empty and "." parts are skipped; a
// path ending in ".." or without names has none.
std::string final_name(std::string_view path) {
    std::string_view last;
    std::size_t pos = 0;
    // When no further "/" is found, stop is the length and pos becomes one more than it, which
    // ends the loop. "data/site.csv/" still gives "site.csv", because the empty part after the
    // slash does not replace last.
    while (pos <= path.size()) {
        std::size_t stop = path.find('/', pos);
        if (stop == std::string_view::npos) stop = path.size();
        const std::string_view part = path.substr(pos, stop - pos);
        if (!part.empty() && part != ".") last = part;
        pos = stop + 1;
    }
    if (last == "..") return {};
    return std::string(last);
}

}  // namespace

// Expands both macros, then prefers a path that exists. Backslashes become "/" first, so that
// final_name can split a path written on Windows. If nothing is found on disk the expanded path is
// returned all the same, without a warning.
std::string expand_botaniq_path_macros(std::string_view path, std::string_view workspace_path) {
    constexpr std::string_view workspace_macro = "$(WORKSPACEFILEPATH)";
    constexpr std::string_view botaniq_macro = "$(BOTANIQFOLDER)";
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    const fs::path workspace_folder = fs::path(std::string(workspace_path)).parent_path();
    fs::path botaniq_folder;
    bool cut = false;
    // Rebuilds the folder up to, but not including, the first component named exactly "Examples":
    // a workspace in /opt/app/Examples/forest gives /opt/app. Without such a component both macros
    // stand for the workspace folder.
    for (const fs::path& component : workspace_folder) {
        if (component == "Examples") {
            cut = true;
            break;
        }
        botaniq_folder /= component;
    }
    if (!cut) botaniq_folder = workspace_folder;
    // Has to be determined before the replacements, which remove the macros from the text.
    const bool has_macro = text.find(workspace_macro) != std::string::npos || text.find(botaniq_macro) != std::string::npos;
    text = replace_all(std::move(text), workspace_macro, workspace_folder.string());
    text = replace_all(std::move(text), botaniq_macro, botaniq_folder.string());
    if (exists(text)) return text;
    // A path that relied on a macro may point to a folder that is absent on this machine, so the
    // bare file name is also tried beside the workspace. A path without macros is not redirected
    // in this way.
    if (has_macro) {
        const std::string name = final_name(text);
        if (!name.empty()) {
            const std::string beside = (workspace_folder / name).string();
            if (exists(beside)) return beside;
        }
    }
    return text;
}

// Works in three passes: split the format into fields and literals, scan the fields for AM/PM
// markers and names, then write the pattern. The scan needs a pass of its own because a marker
// usually follows the hour whose meaning it changes.
std::string convert_botaniq_datetime_format(std::string_view format, std::string_view input_name, Warnings& warnings) {
    // The first match wins, so a longer token must stand before any shorter one it begins with.
    // With "M" ahead of "MMMM", a month name would be read as four separate month numbers.
    static constexpr std::array<std::string_view, 25> kFieldTokens{
        "yyyy", "MMMM", "dddd", "MMM", "ddd", "zzz", "yy", "MM", "dd", "HH", "hh", "mm", "ss",
        "AP",   "ap",   "M",    "d",   "H",   "h",   "m",   "s",  "z",  "A",  "a",  "t"};
    struct Token {
        bool field = false;
        std::string text;
    };
    std::vector<Token> tokens;
    std::string literal;
    bool quoting = false;
    // Ends the literal being collected and stores it if it is not empty. It has to run before a
    // field is pushed, to keep the order of the text.
    const auto close_literal = [&] {
        if (!literal.empty()) tokens.push_back({false, std::move(literal)});
        literal.clear();
    };
    std::size_t pos = 0;
    while (pos < format.size()) {
        // Tested ahead of the single quote, so that a doubled apostrophe yields one literal
        // apostrophe, inside or outside quotes, and leaves the quoting state alone.
        if (format.substr(pos).starts_with("''")) {
            literal += '\'';
            pos += 2;
            continue;
        }
        // The quote itself is dropped. Quoted text joins any unquoted literal next to it, and the
        // output pass decides afresh what needs quoting.
        if (format[pos] == '\'') {
            quoting = !quoting;
            ++pos;
            continue;
        }
        // Inside quotes no field is recognised, so an unclosed quote turns the rest of the format
        // into literal text.
        if (!quoting) {
            const auto token = std::find_if(kFieldTokens.begin(), kFieldTokens.end(),
                                            [&](std::string_view t) { return format.substr(pos).starts_with(t); });
            if (token != kFieldTokens.end()) {
                close_literal();
                tokens.push_back({true, std::string(*token)});
                pos += token->size();
                continue;
            }
        }
        literal += format[pos++];
    }
    close_literal();
    if (quoting) warnings.push_back(fmt::format("Input '{}': Unclosed quote in date/time format '{}'", input_name, format));

    // clock is set by an AM/PM marker and decides how "hh" and "h" are written; names also covers
    // month and day names and leads to the note on English parsing.
    bool clock = false;
    bool names = false;
    for (const Token& token : tokens) {
        if (!token.field) continue;
        const std::string_view t = token.text;
        if (t == "AP" || t == "ap" || t == "A" || t == "a") clock = true;
        if (t == "AP" || t == "ap" || t == "A" || t == "a" || t == "MMM" || t == "ddd" || t == "MMMM" || t == "dddd")
            names = true;
    }
    if (names) {
        std::string note = fmt::format(
            "Input '{}': Date/time names and AM/PM are parsed in English; other Botaniq locales are not supported",
            input_name);
        // The date and time formats of one input share the warnings list, so without this search
        // the note could appear twice.
        if (std::find(warnings.begin(), warnings.end(), note) == warnings.end()) warnings.push_back(std::move(note));
    }

    std::string out;
    for (const Token& token : tokens) {
        if (!token.field) {
            const std::string& text = token.text;
            const bool only_apostrophes = text.find_first_not_of('\'') == std::string::npos;
            bool letter = false;
            // Looks for the first alphabetic character. Decoding moves i past a valid character;
            // after an invalid sequence the scan restarts one byte further on, so that it always
            // advances.
            for (std::size_t i = 0; i < text.size() && !letter;) {
                const std::size_t start = i;
                const auto c = utils::decode_utf8(text, i);
                if (!c) {
                    i = start + 1;
                    continue;
                }
                letter = is_alphabetic(*c);
            }
            // Letters have to be quoted, or they would be read as pattern fields: "T" becomes
            // "'T'". The literal "o'clock" becomes "'o''clock'", a lone apostrophe becomes "''",
            // and plain separators such as "-" or ":" are written unchanged.
            const std::string doubled = replace_all(text, "'", "''");
            if (only_apostrophes)
                out += doubled;
            else if (letter || text.find('\'') != std::string::npos)
                out += "'" + doubled + "'";
            else
                out += text;
            continue;
        }
        const std::string_view t = token.text;
        // Tokens not named in this chain are spelled the same in both notations and copied, so
        // "dddd, d MMMM yyyy" becomes "EEEE, d MMMM yyyy".
        if (t == "dddd") {
            out += "EEEE";
        } else if (t == "ddd") {
            out += "EEE";
        } else if (t == "zzz" || t == "z") {
            out += "SSS";
        } else if (t == "AP" || t == "A") {
            out += "a";
        } else if (t == "ap" || t == "a") {
            out += "aaa";
        } else if (t == "hh") {
            // In Qt "hh" means a 12-hour value only when an AM/PM marker is present. "hh:mm"
            // therefore becomes "HH:mm", whereas "hh:mm AP" becomes "hh:mm a".
            out += clock ? "hh" : "HH";
        } else if (t == "h") {
            out += clock ? "h" : "H";
        } else if (t == "t") {
            // The token survives as the quoted letter t, not as a time zone field.
            out += "'t'";
            warnings.push_back(fmt::format(
                "Input '{}': Qt timezone token 't' is not supported in date/time format '{}'; adjust the format before "
                "loading timezone-bearing data",
                input_name, format));
        } else {
            out += t;
        }
    }
    return out;
}

namespace {

std::string trimmed(std::string_view text) { return std::string(utils::trim(text)); }

// The two formats with the double quotes of Botaniq's quoted formats removed.
std::pair<std::string, std::string> prepared_formats(const BotaniqDataInputFile& input) {
    std::string date = trimmed(input.date_format);
    std::string time = trimmed(input.time_format);
    // When date and time share a column, one pair of quotes can span both formats: a date of
    // "\"yyyy-MM-dd" and a time of "HH:mm\"". The two quotes are removed together or not at all.
    if (input.has_date && input.has_time && input.date_column == input.time_column) {
        if (date.starts_with('"') && time.ends_with('"')) {
            date = trimmed(std::string_view(date).substr(1));
            time = trimmed(std::string_view(time).substr(0, time.size() - 1));
        }
    } else {
        // The length test protects a lone quote, which both starts and ends the text and would
        // make size() - 2 wrap around.
        for (std::string* format : {&date, &time})
            if (format->size() >= 2 && format->starts_with('"') && format->ends_with('"'))
                *format = trimmed(std::string_view(*format).substr(1, format->size() - 2));
    }
    return {std::move(date), std::move(time)};
}

}  // namespace

// Settings without a counterpart are reported first, followed by the warnings of the date format
// and then those of the time format.
SectionResult convert_botaniq_input(const BotaniqDataInputFile& input, std::string_view workspace_path) {
    Warnings warnings;
    const std::pair<bool, const char*> unsupported[] = {
        {input.auto_load_new_data, "Input '{}': AutoLoadNewData is not supported in Arborix"},
        {input.skip_invalid_lines, "Input '{}': SkipInvalidLines is not supported in Arborix"},
        {input.delimiter_other, "Input '{}': Custom delimiter is not supported in Arborix"},
        {input.exclude_before, "Input '{}': ExcludeBefore filtering is not supported in Arborix"},
        {input.exclude_after, "Input '{}': ExcludeAfter filtering is not supported in Arborix"},
    };
    // The format text comes from a table and is not a compile-time constant, so fmt needs it
    // wrapped in runtime(). Each text must keep exactly one placeholder, for the name.
    for (const auto& [set, text] : unsupported)
        if (set) warnings.push_back(fmt::format(fmt::runtime(text), input.name));

    const std::string file_path = expand_botaniq_path_macros(input.file_name, workspace_path);
    // If several flags are set, the first in this order wins: tab, semicolon, comma, space. With
    // none set the comma is used.
    const char* delimiter = input.delimiter_tab         ? "Tab"
                            : input.delimiter_semicolon ? "Semicolon (;)"
                            : input.delimiter_comma     ? "Comma (,)"
                            : input.delimiter_space     ? "Space"
                                                        : "Comma (,)";
    // The first title equal to the wanted name, ignoring case, supplies its own stored index
    // rather than its place in the list. The index stays 0 if there is no such column or no title
    // matches.
    std::uint64_t independent_index = 0;
    if (input.has_independent_column) {
        const std::string wanted = unicode_lowercase(input.independent_column_name);
        for (const BotaniqColumnTitle& title : input.column_titles) {
            if (unicode_lowercase(title.title) == wanted) {
                independent_index = title.index;
                break;
            }
        }
    }
    const auto [date_format, time_format] = prepared_formats(input);
    const std::string date_pattern = convert_botaniq_datetime_format(date_format, input.name, warnings);
    const std::string time_pattern = convert_botaniq_datetime_format(time_format, input.name, warnings);

    Json titles = Json::array();
    Json units = Json::array();
    for (const BotaniqColumnTitle& title : input.column_titles) {
        titles.push_back(title.title);
        units.push_back(title.unit);
    }
    // The date and time columns are counted from 1 in the record and from 0 here: column 3 is
    // written as 2. Both 0 and 1 give 0, so the subtraction cannot go below zero. The file name is
    // taken from the expanded path.
    Json object = {
        {"name", input.name},
        {"filePath", file_path},
        {"fileName", final_name(file_path)},
        {"formatSettings",
         {{"headerRows", input.num_header_rows},
          {"delimiter", delimiter},
          {"decimalSeparator", input.separator_point ? "Point (.)" : "Comma (,)"},
          {"extractTitles", input.column_titles_from_file},
          {"extractTitlesRow", input.column_titles_on_row},
          {"extractUnits", input.units_from_file},
          {"extractUnitsRow", input.units_on_row}}},
        {"timeSettings",
         {{"independentVariableColumnIndex", independent_index},
          {"dateColumnEnabled", input.has_date},
          {"dateColumnIndex", input.date_column >= 2 ? input.date_column - 1 : 0},
          {"dateFormat", date_pattern},
          {"timeColumnEnabled", input.has_time},
          {"timeColumnIndex", input.time_column >= 2 ? input.time_column - 1 : 0},
          {"timeFormat", time_pattern},
          {"decimalTime", json_number(input.decimal_time)},
          {"decimalTimeUnit", input.decimal_time_unit}}},
        {"columnTitles", std::move(titles)},
        {"columnUnits", std::move(units)},
    };
    return std::pair{std::move(object), std::move(warnings)};
}

SectionResult convert_botaniq_output(const BotaniqDataOutputFile& output, std::string_view workspace_path) {
    Warnings warnings;
    const std::pair<bool, const char*> unsupported[] = {
        {output.header, "Output '{}': Header setting is not supported in Arborix"},
        {output.write_full_names, "Output '{}': WriteFullNames is not supported in Arborix"},
        {output.convert_decimal_to_date_time, "Output '{}': ConvertDecimalToDateTime is not supported in Arborix"},
        {output.has_independent_column,
         "Output '{}': HasIndependentColumn is not supported (Arborix always includes independent variable)"},
        {output.interpolated, "Output '{}': Interpolated output is not supported in Arborix"},
        {!output.delimiter_other_string.empty(), "Output '{}': Custom delimiter string is not supported in Arborix"},
    };
    for (const auto& [set, text] : unsupported)
        if (set) warnings.push_back(fmt::format(fmt::runtime(text), output.name));

    // Codes other than 1, 2 and 3 mean a comma and raise no warning.
    const char* delimiter = output.delimiter == 1   ? "Semicolon (;)"
                            : output.delimiter == 2 ? "Tab"
                            : output.delimiter == 3 ? "Space"
                                                    : "Comma (,)";
    std::string type = "Simulation";
    Json selected = Json::object();
    for (const BotaniqOutputColumn& column : output.columns) {
        // Titles that share the text before the first "@" collapse into one key, and the object
        // sorts its keys, so neither duplicates nor the column order survive.
        selected[std::string(before_first_at(column.title))] = true;
        // Only a title that names its source after "@" sets the type: a bare
        // column title is not a source (an output whose type is a column name
        // would belong to no run).
        const std::size_t last_at = column.title.rfind('@');
        // Splits at the last "@", unlike the key above: "GPP@a@Run 2" selects "GPP" and sets the
        // type to "Run 2". A later column with a source overrides an earlier one, and a title
        // ending in "@" changes nothing.
        if (last_at != std::string::npos && last_at + 1 < column.title.size()) type = column.title.substr(last_at + 1);
    }
    Json object = {
        {"name", output.name},
        {"type", type},
        {"filePath", expand_botaniq_path_macros(output.file_name, workspace_path)},
        {"selectedColumns", std::move(selected)},
        {"formatSettings", {{"delimiter", delimiter}}},
        {"outputInterval", json_number(output.interval)},
        {"enabled", output.enabled},
    };
    return std::pair{std::move(object), std::move(warnings)};
}

}  // namespace arborix::botaniq
