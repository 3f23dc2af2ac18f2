// The application's settings file, "settings.json" in the configuration
// folder, whose one setting is the examples folder; the description of a
// folder that the Examples page shows; the write test of a folder; and the
// atomic JSON writer that the settings and the example records share.
//
// "settings.json": {"schemaVersion": 1, "examples": {"folder": "..."}}; both
// members may be absent (version 1, the default folder), schemaVersion 0 reads
// as 1, members the reader does not know are skipped (and not written back),
// a member given twice is refused, each record also reads as an array of its
// member values. Written with two-space indentation and no final line break;
// "folder" is left out when there is no custom folder.
//
// Ownership: plain values. Threads: any; the functions keep no state (the
// settings in force are ExamplesManager's). Cost: one small file read or
// write. Failure: texts as described per function.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "desktop/examples/example_file_system.hpp"
#include "desktop/examples/examples_error.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::examples {

inline constexpr std::string_view kSettingsFileName = "settings.json";

// The settings in memory: the custom examples folder, if any.
struct AppSettings {
    std::optional<std::filesystem::path> examples_folder;
    std::uint32_t schema_version = 1;
    bool operator==(const AppSettings&) const = default;
};

// The settings as start-up found them; `settings_error` says why
// "settings.json" was not used (the settings are then the defaults).
struct ExamplesSettingsState {
    AppSettings app_settings;
    std::optional<std::string> settings_error;
};

// Reads "settings.json" in the configuration folder (none: the folder is
// unknown). A missing file (or folder) gives the defaults without error;
// otherwise an unreadable, unparsable or unsupported file gives the defaults
// and one of "Arborix's configuration directory is unavailable", "Cannot read
// {path}: {error}", "Cannot parse {path}: {error}", "{path} uses unsupported
// schemaVersion {n} (expected 1)". The file is never changed here.
ExamplesSettingsState read_app_settings(const std::optional<std::filesystem::path>& config_folder);

// Writes the settings to `path` through write_json_atomically. A folder that
// is not valid UTF-8 cannot be written as JSON text: "path contains invalid
// UTF-8 characters", and nothing is written.
std::expected<void, std::string> write_app_settings_file(ExampleFileSystem& files,
                                                         const std::filesystem::path& path,
                                                         const AppSettings& settings);

// Creates the target's folder with its missing ancestors, then replaces the
// target's content atomically and durably: readers see the old file or the
// whole new one. "{path} has no parent directory" for a bare file name; else
// the operating system's text of the failed step. A failure leaves no
// temporary file behind.
std::expected<void, std::string> write_json_atomically(ExampleFileSystem& files,
                                                       const std::filesystem::path& target,
                                                       std::string_view bytes);

// A folder as the Examples page shows it.
struct ExamplesFolderInfo {
    std::string path;  // display text
    bool is_default = false;
    bool exists = false;    // an existing directory (links followed)
    bool writable = false;  // probe_folder_writable passed
    bool operator==(const ExamplesFolderInfo&) const = default;
};
const record::Record<ExamplesFolderInfo>& json_format(std::type_identity<ExamplesFolderInfo>);

ExamplesFolderInfo examples_folder_info(const std::filesystem::path& path, bool is_default);
std::string examples_folder_info_to_json_text(const ExamplesFolderInfo& info);

// A real write test: an empty file ".arborix-write-test-{32 hex digits}" is
// created in the nearest existing folder of the path (the path itself
// included) and removed again; nothing is created at the path itself.
// CannotWrite ({path}, "no existing parent directory") when no ancestor
// exists, CannotWrite ({tested folder}, {error}) when the file cannot be created.
ExamplesResult<void> probe_folder_writable(const std::filesystem::path& path);

// The name prefix of the write-test files (the folder watch ignores them).
inline constexpr std::string_view kWriteTestPrefix = ".arborix-write-test-";

// A fresh random version-4 UUID as 32 lowercase hexadecimal digits.
std::string random_uuid_hex();

}  // namespace arborix::examples
