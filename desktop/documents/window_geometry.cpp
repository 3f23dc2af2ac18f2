/*
 * Records window positions and sizes per workspace file, writes them as JSON and applies them
 * again when a workspace opens. A capture turns the window's label into a document label and a
 * slot, finds the key through that document's file path, asks the shell for the geometry and
 * updates the map. Saves turn the whole map into text and replace the file, either at once or
 * through a delay runner where only the newest request writes. Restoring looks the map up under
 * the same canonical path.
 */
#include "desktop/documents/window_geometry.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "core/utils/utf8.hpp"
#include "desktop/context/app_folders.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/workspace/workspace_paths.hpp"

namespace arborix::documents {

namespace {

using Ordered = nlohmann::ordered_json;

// The ordered JSON type keeps members as inserted, so these four assignments fix their order in
// the file.
Ordered geometry_json(const WindowGeometry& geometry) {
    Ordered out = Ordered::object();
    out["x"] = geometry.x;
    out["y"] = geometry.y;
    out["width"] = geometry.width;
    out["height"] = geometry.height;
    return out;
}

// An integer member within [low, high].
std::optional<std::int64_t> integer_member(const record::Json& object, const char* name, std::int64_t low,
                                           std::int64_t high) {
    const auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    std::int64_t value = 0;
    // Unsigned values are tested first because is_number_integer is true for them as well. The
    // bound is checked before the cast: 18446744073709551615 would otherwise turn into -1 and pass
    // as a valid x.
    if (found->is_number_unsigned()) {
        const auto unsigned_value = found->get<std::uint64_t>();
        if (unsigned_value > std::uint64_t(high)) return std::nullopt;
        value = std::int64_t(unsigned_value);
    } else if (found->is_number_integer()) {
        value = found->get<std::int64_t>();
    } else {
        // Numbers with a fraction or exponent, such as 10.0, end here too: only integers count.
        return std::nullopt;
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<WindowGeometry> parse_geometry(const record::Json& value) {
    if (!value.is_object()) return std::nullopt;
    // Positions may be negative, as on a monitor left of the main one: x = -1920 is accepted,
    // width = -1 is not. Checking these ranges here makes the narrowing casts below lossless.
    constexpr std::int64_t int_low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t int_high = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t size_high = std::numeric_limits<std::uint32_t>::max();
    const auto x = integer_member(value, "x", int_low, int_high);
    const auto y = integer_member(value, "y", int_low, int_high);
    const auto width = integer_member(value, "width", 0, size_high);
    const auto height = integer_member(value, "height", 0, size_high);
    if (!x || !y || !width || !height) return std::nullopt;
    return WindowGeometry{std::int32_t(*x), std::int32_t(*y), std::uint32_t(*width), std::uint32_t(*height)};
}

// A slot of an entry: absent when missing or null; false when malformed.
bool parse_slot(const record::Json& entry, const char* name, std::optional<WindowGeometry>& slot) {
    const auto found = entry.find(name);
    if (found == entry.end() || found->is_null()) return true;
    // A slot that is present but malformed fails the entry, and with it the whole file, unlike a
    // missing one.
    slot = parse_geometry(*found);
    return slot.has_value();
}

// Which slot of which document window a window's geometry belongs to.
struct Slot {
    std::string document_label;
    bool scene = false;
};

// Splits a label into its document window and slot: "simulation-3d-scene-main" gives "main" with
// scene set, "main" gives "main" without it. A label with none of the known prefixes counts as a
// document window.
std::optional<Slot> classify(std::string_view label) {
    if (label.starts_with(kSceneWindowPrefix)) return Slot{std::string(label.substr(kSceneWindowPrefix.size())), true};
    if (label.starts_with(kDashboardSettingsPrefix) || label.starts_with(kDataPreviewPrefix)) return std::nullopt;
    return Slot{std::string(label), false};
}

// The store key of a window's workspace: none for an untitled document.
std::optional<std::string> workspace_key(ShellPlatform& app, std::string_view document_label) {
    // A failed lookup is treated like a missing document: the window is just not recorded.
    auto document = app.documents().get_document(document_label);
    if (!document || !*document || !(*document)->file_path) return std::nullopt;
    return workspace::canonicalize_or_keep(*(*document)->file_path);
}

// Runs delayed jobs on one thread that sleeps until the earliest is due. The mutex guards the
// queue and the stop flag and is released while a job runs, so jobs may take long or queue further
// ones.
class DelayThread final : public DelayedJobs {
  public:
    ~DelayThread() override {
        {
            // Set under the mutex so that the loop cannot miss it between testing the flag and
            // starting to wait.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void run_after(std::chrono::milliseconds delay, Job job) override {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { loop(); });
            } catch (const std::system_error&) {
                // Out of threads: saving now is better than not saving.
                lock.unlock();
                // The lock is released first, as in the loop: a job that queues another would
                // otherwise block on this mutex.
                job();
                return;
            }
        }
        // The running number keeps keys unique: two jobs due at the same instant both stay in the
        // map and run in the order they were queued.
        jobs_.emplace(Due{std::chrono::steady_clock::now() + delay, next_++}, std::move(job));
        // The new job may be due before the one being waited for, so the loop has to look again.
        changed_.notify_one();
    }

  private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        std::uint64_t order;
        auto operator<=>(const Due&) const = default;
    };

    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (jobs_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const auto first = jobs_.begin();
            if (std::chrono::steady_clock::now() < first->first.at) {
                // Waking proves nothing by itself: the loop starts over and rechecks the stop
                // flag, the earliest job and the clock. The entry stays in place meanwhile, since
                // only this thread erases jobs and map insertions move no entries.
                changed_.wait_until(lock, first->first.at);
                continue;
            }
            // Taken out of the map before unlocking, so the job runs once and the map is free to
            // change meanwhile.
            Job job = std::move(first->second);
            jobs_.erase(first);
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Due, Job> jobs_;
    std::uint64_t next_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

std::optional<std::filesystem::path> application_state_file() {
    auto folder = context::app_config_dir();
    if (!folder) return std::nullopt;
    return *folder / kWindowStateFileName;
}

}  // namespace

// ---------------------------------------------------------------------------
// the file

std::string window_state_json(const WindowStateMap& map) {
    Ordered out = Ordered::object();
    for (const auto& [key, state] : map) {
        // dump throws on text that is not UTF-8, so one such key would otherwise prevent the whole
        // map from being written.
        if (!utils::is_valid_utf8(key)) continue;
        Ordered entry = Ordered::object();
        if (state.main) entry["main"] = geometry_json(*state.main);
        if (state.submodel) entry["submodel"] = geometry_json(*state.submodel);
        out[key] = std::move(entry);
    }
    return out.dump(2);
}

std::optional<WindowStateMap> parse_window_state(std::string_view text) {
    auto parsed = record::parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    WindowStateMap map;
    for (const auto& [key, value] : parsed->items()) {
        if (!value.is_object()) return std::nullopt;
        WorkspaceWindowState state;
        if (!parse_slot(value, "main", state.main) || !parse_slot(value, "submodel", state.submodel))
            return std::nullopt;
        map.emplace(key, state);
    }
    return map;
}

std::unique_ptr<DelayedJobs> make_delay_thread() { return std::make_unique<DelayThread>(); }

// ---------------------------------------------------------------------------
// the store

WindowStateStore::WindowStateStore(std::optional<std::filesystem::path> state_file,
                                   std::shared_ptr<DelayedJobs> delays)
    : state_file_(std::move(state_file)), delays_(delays ? std::move(delays) : make_delay_thread()) {
    // An unreadable or malformed file leaves the map empty; the constructor reports no error.
    if (!state_file_) return;
    auto text = files::read_regular_text_file(state_file_->string());
    if (!text) return;
    if (auto map = parse_window_state(*text)) map_ = std::move(*map);
}

WindowStateStore::WindowStateStore() : WindowStateStore(application_state_file()) {}

std::optional<WorkspaceWindowState> WindowStateStore::get(std::string_view key) const {
    std::lock_guard lock(map_mutex_);
    const auto found = map_.find(key);
    if (found == map_.end()) return std::nullopt;
    return found->second;
}

void WindowStateStore::save() {
    if (!state_file_) return;
    // Taken before the map is serialised: a save that waits here writes the map as it is after the
    // wait, so an older text cannot land on top of a newer one.
    std::lock_guard writing(write_mutex_);
    (void)files::create_parent_folders(state_file_->string());
    std::string text;
    {
        // Held only while the text is made, so captures do not wait for the disk.
        std::lock_guard lock(map_mutex_);
        text = window_state_json(map_);
    }
    (void)files::replace_file_content_durably(state_file_->string(), text);
}

bool WindowStateStore::capture_window(ShellPlatform& app, std::string_view label) {
    const auto slot = classify(label);
    if (!slot) return false;
    const auto key = workspace_key(app, slot->document_label);
    if (!key) return false;

    shell::Shell& shell = app.shell();
    if (!shell.has_window(label)) return false;
    // A failed query counts as not minimised; the position and size queries below still decide.
    if (shell.is_minimized(label).value_or(false)) return false;
    const auto position = shell.outer_position(label);
    const auto size = shell.inner_size(label);
    if (!position || !size || size->width == 0 || size->height == 0) return false;

    const WindowGeometry geometry{position->x, position->y, size->width, size->height};
    // Locked only after the document manager and the shell have answered, so neither is called
    // with the map locked.
    std::lock_guard lock(map_mutex_);
    // Creates the entry on first use and changes one slot; the other keeps its last geometry.
    WorkspaceWindowState& state = map_[*key];
    (slot->scene ? state.submodel : state.main) = geometry;
    return true;
}

void WindowStateStore::schedule_save(ShellPlatform& app, std::string_view label) {
    if (!capture_window(app, label)) return;
    // Each recorded event outdates the jobs before it. Events at 0, 100 and 200 ms get generations
    // 1, 2 and 3; the jobs at 500 and 600 ms find 3 and do nothing, and the one at 700 ms saves.
    // The counter is shared by all windows, which loses nothing because a save writes the whole
    // map.
    const std::uint64_t generation = ++save_generation_;
    delays_->run_after(kSaveDelay, [this, generation] {
        if (save_generation_.load() == generation) save();
    });
}

void WindowStateStore::save_on_close(ShellPlatform& app, std::string_view label) {
    (void)capture_window(app, label);
    // The capture strips this prefix again, so both windows land in the same workspace entry. The
    // document must still exist here, since its file path gives the key.
    const std::string scene = std::string(kSceneWindowPrefix) + std::string(label);
    if (app.shell().has_window(scene)) (void)capture_window(app, scene);
    // Runs even when nothing was captured, so earlier captures still waiting for their delayed
    // save reach the file.
    save();
}

// ---------------------------------------------------------------------------
// restoring

void apply_window_geometry(shell::Shell& shell, std::string_view label, const WindowGeometry& geometry) {
    if (!shell.has_window(label)) return;
    (void)shell.set_position(label, {geometry.x, geometry.y});
    (void)shell.set_inner_size(label, {geometry.width, geometry.height});
}

void restore_document_window_geometry(ShellPlatform& app, const WindowStateStore& store, std::string_view label,
                                      std::string_view workspace_path) {
    // The path must be canonicalised as in the capture, or another spelling of it would miss the
    // entry.
    const auto state = store.get(workspace::canonicalize_or_keep(workspace_path));
    if (state && state->main) apply_window_geometry(app.shell(), label, *state->main);
}

void restore_scene_window_geometry(ShellPlatform& app, const WindowStateStore& store, std::string_view label,
                                   std::string_view workspace_path) {
    // Here the label is that of the scene window itself, since the geometry is applied to it
    // directly, while the path is still the workspace file's.
    const auto state = store.get(workspace::canonicalize_or_keep(workspace_path));
    if (state && state->submodel) apply_window_geometry(app.shell(), label, *state->submodel);
}

}  // namespace arborix::documents
