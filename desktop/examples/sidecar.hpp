// The record an installed example keeps beside its files, ".arborix-example.json":
// which example and revision were installed, when, by which version of the
// application, whether the installation finished, and the SHA-256 of every
// file it wrote. Comparing those hashes with the installed files tells a file
// the application may refresh from one the user changed.
//
// JSON: the eight members below, each required, in any order (members the
// reader does not know are skipped, a repeated one is refused); also an array
// of the eight values in this order. Written with two-space indentation, no
// final line break, "files" in byte order of paths, "installedAt" in UTC with
// "Z"; read from any RFC 3339 offset.
//
// Ownership: plain values. Threads: any. Cost: one small file. Failure:
// reading answers none for a sidecar that is missing, unreadable, unparsable
// or breaks a rule (none and invalid are the same to every caller: there is
// no record); writing answers the writer's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/utils/rfc3339.hpp"
#include "desktop/examples/example_file_system.hpp"
#include "service/record/record_fwd.hpp"

namespace arborix::examples {

enum class ExampleInstallState {
    Installing,  // files are being replaced; an interrupted installation leaves this
    Installed,
};
const record::Enumeration<ExampleInstallState>& json_format(std::type_identity<ExampleInstallState>);

struct ExampleSidecar {
    std::uint32_t schema_version = 1;
    std::string example_id;
    std::uint32_t revision = 0;
    std::string app_version;
    utils::UtcInstant installed_at;
    ExampleInstallState state = ExampleInstallState::Installed;
    std::string workspace_file;
    // Relative path -> SHA-256 of the file as installed (the sidecar itself never).
    std::map<std::string, std::string> files;
    bool operator==(const ExampleSidecar&) const = default;
};
const record::Record<ExampleSidecar>& json_format(std::type_identity<ExampleSidecar>);

// The sidecar of the example folder, when it reads and passes, in order:
// schemaVersion 1, exampleId equal to `expected_id` byte for byte, a
// workspaceFile that passes the path rule and ends in ".arbx" (any case), and
// files whose paths pass the path rule and are not the sidecar's own name.
std::optional<ExampleSidecar> read_example_sidecar(const std::filesystem::path& example_folder,
                                                   std::string_view expected_id);

// A sidecar written now by this version of the application.
ExampleSidecar new_example_sidecar(std::string example_id, std::uint32_t revision, std::string workspace_file,
                                   std::map<std::string, std::string> files, ExampleInstallState state);

// The sidecar's JSON text as it is written.
std::string sidecar_json_text(const ExampleSidecar& sidecar);

// Writes the sidecar to `path` through write_json_atomically.
std::expected<void, std::string> write_sidecar_file(ExampleFileSystem& files,
                                                    const std::filesystem::path& path,
                                                    const ExampleSidecar& sidecar);

}  // namespace arborix::examples
