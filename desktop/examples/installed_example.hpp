// Installed examples and their status: what an example's folder in the
// examples folder holds, and the decision that compares it with the
// delivered example. Three hashes per file decide: the delivered one (the
// catalogue's), the recorded one (the sidecar's: what the last installation
// wrote) and the current one (the installed file's, computed now). A file whose
// current hash equals the recorded one was not touched by the user and may be
// refreshed silently; one that differs was changed by the user and is never
// overwritten without confirmation; files the user added are never looked at.
//
// Ownership: plain values, rebuilt on every inspection. Threads: any; nothing
// here takes a lock (an installation running meanwhile may be seen half
// done; decisions that lead to writing are taken under the example's install
// lock by the installer). Cost: inspection hashes every candidate file in full,
// every time. Failure: inspection fails only for a path that cannot be
// resolved safely (UnsafePath, File) or an installed file that cannot be
// hashed (File); the decisions cannot fail. Nothing here writes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "desktop/examples/delivered_catalogue.hpp"
#include "desktop/examples/examples_error.hpp"
#include "desktop/examples/sidecar.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::examples {

// The root joined with the relative path, when the path passes the path rule
// and, through links, stays inside the root (checked on the nearest part of
// the path that exists, component by component against the canonical root).
// UnsafePath ({relative}, {rule's reason}); UnsafePath ({candidate}, "has no
// existing ancestor"); UnsafePath ({candidate}, "resolves outside {canonical
// root}"); File when the root or the ancestor cannot be made canonical. A root
// that does not exist yet gives the candidate unchecked (nothing can lead out
// of a folder that is not there). Applied to each path at the moment of use.
ExamplesResult<std::filesystem::path> resolve_contained_path(const std::filesystem::path& root,
                                                             std::string_view relative);

// The same rule for many paths below one root, whose canonical form is taken
// once (when the value is made: a root replaced later is not seen). A path
// with no link below the root needs one lstat per part; one that passes a
// link is checked as resolve_contained_path does.
class ContainedPaths {
  public:
    // File when the root exists but cannot be made canonical.
    static ExamplesResult<ContainedPaths> below(std::filesystem::path root);
    ExamplesResult<std::filesystem::path> resolve(std::string_view relative) const;
    // The same rule below the folder `relative` (checked as a path, not for
    // containment: an example folder may be a link to elsewhere), made
    // canonical from this root's canonical form when no link leads to it.
    ExamplesResult<ContainedPaths> inner(std::string_view relative) const;
    const std::filesystem::path& root() const { return root_; }

  private:
    ContainedPaths() = default;
    std::filesystem::path root_;
    std::optional<std::filesystem::path> canonical_root_;  // none: the root did not exist
};

struct InstalledExampleState {
    // The folder's sidecar when it reads and passes its rules.
    std::optional<ExampleSidecar> sidecar;
    // Delivered paths, then paths only the sidecar lists -> the installed file's
    // SHA-256, none when no regular file is there.
    std::map<std::string, std::optional<std::string>> installed_hashes;
    bool is_directory = false;     // the example folder is a folder (links followed)
    bool blocked_by_file = false;  // something else occupies its path
    bool operator==(const InstalledExampleState&) const = default;
};

// `example_folder` is always the examples folder joined with the example's id.
ExamplesResult<InstalledExampleState> inspect_installed_example(const DeliveredExample& example,
                                                                const std::filesystem::path& example_folder);
// The same for the example's folder in the examples folder, which a caller
// inspecting many examples makes canonical once.
ExamplesResult<InstalledExampleState> inspect_installed_example(const DeliveredExample& example,
                                                                const ContainedPaths& examples_folder);

// The decision, lists of relative paths in byte order.
struct ExampleDecision {
    // Everything delivered is installed unchanged and nothing obsolete is left;
    // the sidecar needs (re)writing when `sidecar_stale`.
    struct Current {
        bool sidecar_stale = false;
        bool operator==(const Current&) const = default;
    };
    // Files to write (every missing and differing delivered file) and obsolete
    // files to remove; the user changed nothing that would be overwritten.
    struct Update {
        std::vector<std::string> to_copy;
        std::vector<std::string> obsolete;
        std::vector<std::string> missing;
        bool operator==(const Update&) const = default;
    };
    // As Update, but `modified` (never empty) lists files the user changed.
    struct Modified {
        std::vector<std::string> to_copy;
        std::vector<std::string> obsolete;
        std::vector<std::string> missing;
        std::vector<std::string> modified;
        bool operator==(const Modified&) const = default;
    };
    // A file occupies the example folder's path.
    struct Blocked {
        bool operator==(const Blocked&) const = default;
    };
    std::variant<Current, Update, Modified, Blocked> kind;
    bool operator==(const ExampleDecision&) const = default;
};

ExampleDecision decide_example_status(const DeliveredExample& example, const InstalledExampleState& state);

// Files the sidecar records that are no longer delivered: unchanged since
// installation and still there (removable, deleted by an update), or changed
// by the user (kept, left in place and reported). Empty without a sidecar.
std::vector<std::string> removable_obsolete_files(const DeliveredExample& example,
                                                  const InstalledExampleState& state);
std::vector<std::string> kept_obsolete_files(const DeliveredExample& example,
                                             const InstalledExampleState& state);

enum class ExampleStatus { NotInstalled, UpToDate, UpdateAvailable, Modified, Blocked };
const record::Enumeration<ExampleStatus>& json_format(std::type_identity<ExampleStatus>);

ExampleStatus catalogue_status(const DeliveredExample& example, const InstalledExampleState& state);

}  // namespace arborix::examples
