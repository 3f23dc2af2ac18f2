// ExamplesManager: the examples catalogue's shared state, one for the whole
// application: the delivered catalogue (loaded on first use, then cached for
// the run), the settings with the examples folder in force, and one install
// lock per example id.
//
// The folder in force, first match wins: none while "settings.json" was found
// broken at start-up (every operation that needs a folder then fails with
// NoExamplesFolder until a folder is chosen or the default restored); the
// custom folder exactly as stored; Documents/Arborix/Examples; $HOME/Arborix/
// Examples; {configuration folder}/Examples; none.
//
// Ownership: the manager owns its three parts, each behind its own Guarded
// lock, and shares the catalogue (std::shared_ptr<const>) with its callers.
// The environment's functions and file operations are its own copies.
// Threads: every member may be called from any thread. The catalogue lock is
// held for a whole load, so concurrent first callers wait and the folder is
// hashed once; the settings lock is held across a settings write, so saves
// apply one after the other and the file always matches memory. No member
// holds two of the locks at once. Cost: the first catalogue load hashes every
// delivered file; later calls are a lock and a pointer copy. Failure:
// ExamplesError values; a lock poisoned by an exception inside is reported as
// DeliveredExamplesMissing for the catalogue and as "no folder" for the
// settings (the operations inside catch their own failures, so this does not
// happen in practice).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop/examples/app_settings.hpp"
#include "desktop/examples/delivered_catalogue.hpp"
#include "desktop/examples/example_file_system.hpp"
#include "desktop/examples/examples_error.hpp"
#include "service/locks/guarded.hpp"

namespace arborix::shell {
class Shell;
}

namespace arborix::examples {

// Where the manager finds things; the desktop passes the real places
// (desktop_examples_environment), tests their own folders.
struct ExamplesEnvironment {
    // The delivered examples folder, or the resolver's failure text.
    std::function<std::expected<std::filesystem::path, std::string>()> delivered_folder;
    // The application's configuration folder (app_config_dir), none when unknown.
    std::function<std::optional<std::filesystem::path>()> config_folder;
    // The user's Documents folder, none when unknown.
    std::function<std::optional<std::filesystem::path>()> documents_folder;
    // $HOME, none when unset.
    std::function<std::optional<std::filesystem::path>()> home_folder;
    // The file operations that change files (a default one when null).
    std::shared_ptr<ExampleFileSystem> files;
};

// The places of the running desktop application: the delivered examples in
// the shell's resource folder ("arborix-examples" in it; the shell must
// outlive the manager), the configuration folder of context::app_config_dir,
// the Documents folder of files::user_documents_folder, $HOME, and the real
// file operations.
ExamplesEnvironment desktop_examples_environment(const shell::Shell& shell);

// The longest path an installed example may create, in bytes.
inline constexpr std::size_t kMaxInstalledPathLength = 260;

class ExamplesManager {
  public:
    // Reads "settings.json" once; never fails (problems become settings_error()).
    explicit ExamplesManager(ExamplesEnvironment environment);
    ExamplesManager(const ExamplesManager&) = delete;
    ExamplesManager& operator=(const ExamplesManager&) = delete;

    // The cached catalogue, or a load under the catalogue lock (see
    // build_delivered_catalogue); a failed load caches nothing and is tried
    // again by the next call.
    ExamplesResult<std::shared_ptr<const DeliveredCatalogue>> load_delivered_catalogue();

    std::optional<std::filesystem::path> current_examples_folder() const;
    // No custom folder is stored (whatever settings_error says).
    bool uses_default_examples_folder() const;
    std::optional<std::string> settings_error() const;

    // Validates a folder the user chose and stores it, exactly as given
    // (neither created nor made canonical). First failure wins: CannotWrite
    // ({folder}, "must be an absolute path"); CannotWrite ({folder}, "not a
    // directory") for an existing non-folder; the write test; the catalogue
    // load; PathTooLong ({id}, F + I + L + 66, 260) for the first example
    // whose longest file would pass 260 bytes (F the folder's length, I the
    // id's, L the longest file entry's); the settings write. Answers the
    // folder's description (not the default).
    ExamplesResult<ExamplesFolderInfo> apply_examples_folder(const std::filesystem::path& folder);

    // Stores a custom folder, or none for the default; writes "settings.json"
    // and only then changes memory and clears a start-up settings error.
    // NoExamplesFolder when the configuration folder is unknown; File
    // ({settings path}, {error}) when the file cannot be written.
    ExamplesResult<void> save_app_settings(std::optional<std::filesystem::path> folder);

    // The lock that every installation of this example holds; created on
    // first request and kept for the run.
    std::shared_ptr<std::mutex> example_install_lock(std::string_view example_id);

    ExampleFileSystem& files() const { return *files_; }

  private:
    ExamplesEnvironment environment_;
    std::shared_ptr<ExampleFileSystem> files_;
    locks::Guarded<std::shared_ptr<const DeliveredCatalogue>> catalogue_;
    locks::Guarded<ExamplesSettingsState> settings_;
    locks::Guarded<std::unordered_map<std::string, std::shared_ptr<std::mutex>>> install_locks_;
};

}  // namespace arborix::examples
