/*
 * Loads the settings file into plain values, writes it back, and describes and write-tests a
 * folder. Reading runs through file lookup, text read, JSON parse, record read and version check,
 * and the first failing step ends it with defaults plus a message. Writing turns the settings into
 * a file record, then JSON text, and hands that to write_json_atomically, which needs the target's
 * folder in place before it asks the given ExampleFileSystem to replace the file. The folder
 * description takes its writable flag from the same probe that other callers can run directly.
 */
#include "desktop/examples/app_settings.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <system_error>

#include "core/utils/utf8.hpp"
#include "service/files/descriptor.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

// The records of the file itself (the names its reader's messages use).
struct ExamplesSettingsJson {
    // Without a value the read leaves examples_folder unset, which means the default folder.
    std::optional<std::string> folder;
};
struct AppSettingsJson {
    std::uint32_t schema_version = 1;
    ExamplesSettingsJson examples;
};

const record::Record<ExamplesSettingsJson>& json_format(std::type_identity<ExamplesSettingsJson>) {
    using R = ExamplesSettingsJson;
    // Built on the first call, which C++ makes safe between threads, and then kept, so the
    // returned reference stays valid.
    static const record::Record<R> record{
        "ExamplesSettings",
        {
            record::field("folder", &R::folder).defaulted().omit_when_none(),
        }};
    return record;
}

const record::Record<AppSettingsJson>& json_format(std::type_identity<AppSettingsJson>) {
    using R = AppSettingsJson;
    static const record::Record<R> record{"AppSettings",
                                          {
                                              record::field("schemaVersion", &R::schema_version).defaulted(),
                                              record::field("examples", &R::examples).defaulted(),
                                          }};
    return record;
}

std::string shown(const fs::path& path) { return files::display_path(path.string()); }

}  // namespace

ExamplesSettingsState read_app_settings(const std::optional<fs::path>& config_folder) {
    // Starts as the defaults, and app_settings is touched only by the last step, so each early
    // return hands back untouched defaults.
    ExamplesSettingsState state;
    if (!config_folder) {
        state.settings_error = "Arborix's configuration directory is unavailable";
        return state;
    }
    const fs::path path = *config_folder / kSettingsFileName;
    // No file (or no folder on the way) is the normal first start.
    struct stat info {};
    // Only ENOENT counts as a first start. Another failure, such as EACCES on a folder along the
    // way, goes on to the read, where errors get their message.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return state;
    auto text = files::read_regular_text_file(path.string());
    if (!text) {
        state.settings_error = fmt::format("Cannot read {}: {}", shown(path), text.error());
        return state;
    }
    auto value = record::parse_json(*text, {.refuse_repeated_keys = true});
    if (!value) {
        state.settings_error = fmt::format("Cannot parse {}: {}", shown(path), value.error());
        return state;
    }
    // Valid JSON of the wrong shape fails here and not in the parse above; both share the "Cannot
    // parse" text.
    auto file = record::read_json<AppSettingsJson>(std::move(*value));
    if (!file) {
        state.settings_error = fmt::format("Cannot parse {}: {}", shown(path), file.error());
        return state;
    }
    // Version 0 files came before the version was checked and read the same.
    if (file->schema_version > 1) {
        state.settings_error = fmt::format("{} uses unsupported schemaVersion {} (expected 1)", shown(path),
                                           file->schema_version);
        return state;
    }
    // Only the folder is carried over. The version in memory stays 1 even when the file said 0, so
    // writing these settings back stores version 1.
    if (file->examples.folder) state.app_settings.examples_folder = fs::path(*file->examples.folder);
    return state;
}

std::expected<void, std::string> write_app_settings_file(ExampleFileSystem& files, const fs::path& path,
                                                         const AppSettings& settings) {
    AppSettingsJson file;
    file.schema_version = settings.schema_version;
    if (settings.examples_folder) {
        // A POSIX path may hold almost any bytes and string() passes them on unchanged, hence the
        // check before they become JSON text.
        std::string folder = settings.examples_folder->string();
        // JSON text holds Unicode only; a replaced character would name another folder.
        if (!utils::is_valid_utf8(folder))
            return std::unexpected(std::string("path contains invalid UTF-8 characters"));
        file.examples.folder = std::move(folder);
    }
    return write_json_atomically(files, path, record::write_json(file, record::JsonLayout::Indented));
}

std::expected<void, std::string> write_json_atomically(ExampleFileSystem& files, const fs::path& target,
                                                       std::string_view bytes) {
    // For "/etc/app/settings.json" this is "/etc/app"; for a bare "settings.json" it is empty.
    const fs::path folder = target.parent_path();
    if (folder.empty()) return std::unexpected(fmt::format("{} has no parent directory", shown(target)));
    std::error_code error;
    // The return value is false when the folder already exists, which is no failure, so only the
    // error code is tested.
    fs::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
    return files.replace_file(target, bytes);
}

const record::Record<ExamplesFolderInfo>& json_format(std::type_identity<ExamplesFolderInfo>) {
    using R = ExamplesFolderInfo;
    static const record::Record<R> record{"ExamplesFolderInfo",
                                          {
                                              record::field("path", &R::path),
                                              record::field("isDefault", &R::is_default),
                                              record::field("exists", &R::exists),
                                              record::field("writable", &R::writable),
                                          }};
    return record;
}

// The two flags are independent: for a missing "/data/new" below a writable "/data", exists is
// false and writable is true, because the probe tests the nearest existing ancestor.
ExamplesFolderInfo examples_folder_info(const fs::path& path, bool is_default) {
    std::error_code ignored;
    return ExamplesFolderInfo{
        .path = shown(path),
        .is_default = is_default,
        .exists = fs::is_directory(path, ignored),
        .writable = probe_folder_writable(path).has_value(),
    };
}

std::string examples_folder_info_to_json_text(const ExamplesFolderInfo& info) {
    return record::write_json(info);
}

ExamplesResult<void> probe_folder_writable(const fs::path& path) {
    fs::path folder = path;
    std::error_code ignored;
    // Climbs one level per round: with only "/data" existing, "/data/a/b" becomes "/data/a" and
    // then "/data". An error while looking counts as not a directory.
    while (!fs::is_directory(folder, ignored)) {
        fs::path parent = folder.parent_path();
        // The climb must stop here or it would loop forever: the parent of "/" is "/" itself, and
        // the parent of a single relative name is empty.
        if (parent.empty() || parent == folder)
            return std::unexpected(ExamplesError::CannotWrite{shown(path), "no existing parent directory"});
        folder = std::move(parent);
    }
    // The random part keeps two probes of one folder from sharing a file.
    const fs::path probe = folder / (std::string(kWriteTestPrefix) + random_uuid_hex());
    files::FileDescriptor file(
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (file.fd < 0)
        return std::unexpected(ExamplesError::CannotWrite{shown(folder), files::system_error_text(errno)});
    // Closed by hand because a failing close also fails the test. The error is kept in a variable
    // and checked after the unlink, so removal is attempted in both cases.
    const int close_error = file.close();
    ::unlink(probe.c_str());
    if (close_error != 0)
        return std::unexpected(
            ExamplesError::CannotWrite{shown(folder), files::system_error_text(close_error)});
    return {};
}

std::string random_uuid_hex() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (unsigned char byte : uuid) {
        // High half first, so the byte 0xA7 becomes "a7"; 16 bytes give the 32 digits reserved
        // above, without dashes.
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

}  // namespace arborix::examples
