/*
 * Answers which examples folder is in force, loads the delivered catalogue on demand, and keeps
 * the settings and the per-example install locks. Shared state is reached through Guarded
 * callbacks whose result can have two layers: the outer one fails when the lock cannot be used,
 * the inner one carries the outcome of the work itself. A chosen folder passes through
 * apply_examples_folder, which tests it against the disk and the catalogue before
 * save_app_settings writes the file and then updates memory.
 */
#include "desktop/examples/examples_manager.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "service/files/files.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

namespace {

// Treats a function that was not set like one that finds nothing; calling an empty std::function
// would throw std::bad_function_call.
template <class T>
std::optional<T> ask(const std::function<std::optional<T>()>& source) {
    if (!source) return std::nullopt;
    return source();
}

}  // namespace

// The initialisers run in the members' declaration order and rely on it: the parameter is moved
// from first, so files_ and settings_ must read environment_ instead.
ExamplesManager::ExamplesManager(ExamplesEnvironment environment)
    : environment_(std::move(environment)),
      files_(environment_.files ? environment_.files : std::make_shared<ExampleFileSystem>()),
      settings_(read_app_settings(ask(environment_.config_folder))) {}

ExamplesResult<std::shared_ptr<const DeliveredCatalogue>> ExamplesManager::load_delivered_catalogue() {
    using Answer = ExamplesResult<std::shared_ptr<const DeliveredCatalogue>>;
    auto locked = catalogue_.with([&](std::shared_ptr<const DeliveredCatalogue>& cached) -> Answer {
        if (cached) return cached;
        std::expected<fs::path, std::string> folder =
            environment_.delivered_folder ? environment_.delivered_folder()
                                          : std::unexpected(std::string("no resource folder is known"));
        auto built = build_delivered_catalogue(folder);
        if (!built) return std::unexpected(std::move(built.error()));
        cached = std::make_shared<const DeliveredCatalogue>(std::move(*built));
        return cached;
    });
    // Only a failure of the lock itself is turned into DeliveredExamplesMissing here; a failed
    // build arrives inside *locked and is passed on unchanged.
    if (!locked) return std::unexpected(ExamplesError::DeliveredExamplesMissing{locked.error()});
    return std::move(*locked);
}

std::optional<fs::path> ExamplesManager::current_examples_folder() const {
    // Both values are copied under one lock, so the error flag and the folder belong to the same
    // state. The environment is asked only after the lock is released.
    auto settings = settings_.with([](const ExamplesSettingsState& state) {
        return std::pair{state.settings_error.has_value(), state.app_settings.examples_folder};
    });
    if (!settings || settings->first) return std::nullopt;
    if (settings->second) return settings->second;
    const fs::path below = fs::path("Arborix") / "Examples";
    // With a home folder of /home/user and no Documents folder, the answer is
    // /home/user/Arborix/Examples. The configuration folder belongs to the application already, so
    // only "Examples" is added to it.
    if (auto documents = ask(environment_.documents_folder)) return *documents / below;
    if (auto home = ask(environment_.home_folder)) return *home / below;
    if (auto config = ask(environment_.config_folder)) return *config / "Examples";
    return std::nullopt;
}

bool ExamplesManager::uses_default_examples_folder() const {
    auto custom = settings_.with(
        [](const ExamplesSettingsState& state) { return state.app_settings.examples_folder.has_value(); });
    // A lock that cannot be used counts as the default, in the same way as no stored folder.
    return !custom || !*custom;
}

std::optional<std::string> ExamplesManager::settings_error() const {
    auto error = settings_.with([](const ExamplesSettingsState& state) { return state.settings_error; });
    if (!error) return error.error();
    return *error;
}

ExamplesResult<ExamplesFolderInfo> ExamplesManager::apply_examples_folder(const fs::path& folder) {
    using E = ExamplesError;
    const std::string shown = files::display_path(folder.string());
    // A relative folder would mean another place whenever the working folder changes.
    if (!folder.is_absolute()) return std::unexpected(E::CannotWrite{shown, "must be an absolute path"});
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // Only something that exists and is not a folder is refused here; a missing folder or a failed
    // status query goes on to the write test.
    if (!error && fs::exists(status) && !fs::is_directory(status))
        return std::unexpected(E::CannotWrite{shown, "not a directory"});
    if (auto writable = probe_folder_writable(folder); !writable)
        return std::unexpected(std::move(writable.error()));
    auto catalogue = load_delivered_catalogue();
    if (!catalogue) return std::unexpected(std::move(catalogue.error()));
    // The 66 bytes: what an installation adds around the id and the file (the
    // staging folder, an attempt folder named by the id and 32 hexadecimal
    // digits, "new" or "backup", the separators). The limit stays the one of
    // the systems where paths end at 260 characters, so a catalogue installs
    // the same everywhere.
    const std::size_t folder_length = shown.size();
    for (const DeliveredExample& example : (*catalogue)->examples) {
        std::size_t longest = 0;
        for (const std::string& file : example.entry.files) longest = std::max(longest, file.size());
        // A folder of 170 bytes, an id of 10 and a longest file entry of 20 need 170 + 10 + 20 +
        // 66 = 266, which is refused; exactly 260 is accepted.
        const std::size_t required = folder_length + example.entry.id.size() + longest + 66;
        if (required > kMaxInstalledPathLength)
            return std::unexpected(E::PathTooLong{example.entry.id, required, kMaxInstalledPathLength});
    }
    // Saving comes last, so a folder that fails one of the checks above leaves the settings file
    // and memory as they were.
    if (auto saved = save_app_settings(folder); !saved) return std::unexpected(std::move(saved.error()));
    return examples_folder_info(folder, false);
}

ExamplesResult<void> ExamplesManager::save_app_settings(std::optional<fs::path> folder) {
    using E = ExamplesError;
    auto saved = settings_.with([&](ExamplesSettingsState& state) -> ExamplesResult<void> {
        // The schema version is carried over from memory; only the folder changes.
        AppSettings next{std::move(folder), state.app_settings.schema_version};
        const std::optional<fs::path> config = ask(environment_.config_folder);
        if (!config) return std::unexpected(E::NoExamplesFolder{});
        const fs::path path = *config / kSettingsFileName;
        if (auto written = write_app_settings_file(*files_, path, next); !written)
            return std::unexpected(E::File{files::display_path(path.string()), written.error()});
        // Reached only after the file was written; an early return above leaves both the old
        // folder and any start-up error in force.
        state.app_settings = std::move(next);
        state.settings_error.reset();
        return {};
    });
    if (!saved) return std::unexpected(E::File{std::string(kSettingsFileName), saved.error()});
    return std::move(*saved);
}

std::shared_ptr<std::mutex> ExamplesManager::example_install_lock(std::string_view example_id) {
    auto lock = install_locks_.with([&](std::unordered_map<std::string, std::shared_ptr<std::mutex>>& locks) {
        // operator[] creates a null entry for a new id, which is filled at once. Later callers
        // with that id get the same mutex, and it is returned unlocked, so waiting for one
        // installation does not hold up the map.
        auto& entry = locks[std::string(example_id)];
        if (!entry) entry = std::make_shared<std::mutex>();
        return entry;
    });
    // A poisoned map cannot hand out the shared lock; a lock of its own still
    // serialises nothing else, which is the best left to do.
    if (!lock) return std::make_shared<std::mutex>();
    return *lock;
}

}  // namespace arborix::examples
