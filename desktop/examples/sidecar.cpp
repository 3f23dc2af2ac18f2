/*
 * Maps the install record to JSON and back through one record description that reading and writing
 * share. Reading passes from file text to parsed value, typed record and rule checks, and a
 * failure at any step ends in an empty optional. Writing starts from a record such as
 * new_example_sidecar builds, turns it into indented text and hands that to the atomic writer.
 */
#include "desktop/examples/sidecar.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/utils/version.hpp"
#include "desktop/examples/app_settings.hpp"
#include "desktop/examples/manifest_rules.hpp"
#include "service/files/files.hpp"
#include "service/record/json_parse.hpp"
#include "service/record/record.hpp"

namespace arborix::examples {

namespace fs = std::filesystem;

// These texts are what is stored on disk: after renaming one, records written with the old text
// would no longer read.
const record::Enumeration<ExampleInstallState>& json_format(std::type_identity<ExampleInstallState>) {
    static const record::Enumeration<ExampleInstallState> format{
        "ExampleInstallState",
        {{"installing", ExampleInstallState::Installing}, {"installed", ExampleInstallState::Installed}}};
    return format;
}

const record::Record<ExampleSidecar>& json_format(std::type_identity<ExampleSidecar>) {
    using R = ExampleSidecar;
    using record::field;
    // Built once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid. The order of the fields is also the order of the array form, so
    // moving one changes what such an array means.
    static const record::Record<R> record{
        "ExampleSidecar",
        {
            field("schemaVersion", &R::schema_version),
            field("exampleId", &R::example_id),
            field("revision", &R::revision),
            field("appVersion", &R::app_version),
            record::custom_field<R>(
                "installedAt",
                [](R& sidecar, record::Json& value, const record::ReadContext&) -> record::ReadFailure {
                    if (!value.is_string())
                        return record::invalid_type(record::found_text(value), "a string");
                    const auto& text = value.get_ref<const std::string&>();
                    const auto instant = utils::parse_rfc3339(text);
                    // An empty result from this reader means success. The offset is not kept:
                    // 12:00 at +02:00 is written back as 10:00 with "Z".
                    if (!instant)
                        return record::invalid_value(record::found_string(text), "an RFC 3339 date and time");
                    sidecar.installed_at = *instant;
                    return std::nullopt;
                },
                [](record::JsonWriter& writer, const R& sidecar) {
                    writer.write_string(utils::rfc3339_text(sidecar.installed_at, utils::UtcDesignator::Z));
                }),
            field("state", &R::state),
            field("workspaceFile", &R::workspace_file),
            field("files", &R::files),
        }};
    return record;
}

std::optional<ExampleSidecar> read_example_sidecar(const fs::path& example_folder,
                                                   std::string_view expected_id) {
    auto text = files::read_regular_text_file((example_folder / kSidecarFileName).string());
    if (!text) return std::nullopt;
    auto value = record::parse_json(*text, {.refuse_repeated_keys = true});
    if (!value) return std::nullopt;
    auto sidecar = record::read_json<ExampleSidecar>(std::move(*value));
    if (!sidecar) return std::nullopt;
    if (sidecar->schema_version != 1 || sidecar->example_id != expected_id) return std::nullopt;
    const std::string_view workspace = sidecar->workspace_file;
    // The path check answers a reason, so a set optional means refusal. The length test must
    // precede the substr, since size() - 5 would wrap around for shorter names. "x.ARBX" has 6
    // bytes, so the suffix starts at 1 and passes.
    if (check_manifest_path(workspace) || workspace.size() < 5 ||
        !equals_ignoring_ascii_case(workspace.substr(workspace.size() - 5), ".arbx"))
        return std::nullopt;
    for (const auto& [path, hash] : sidecar->files)
        if (check_manifest_path(path) || equals_ignoring_ascii_case(path, kSidecarFileName))
            return std::nullopt;
    // The workspace view points into this record and must not be used after the move.
    return std::move(*sidecar);
}

// The strings and the map are taken by value and moved on, so a caller can hand them over without
// a copy. The time is taken at each call, and the schema number must stay the one
// read_example_sidecar accepts, or new records would read as none.
ExampleSidecar new_example_sidecar(std::string example_id, std::uint32_t revision, std::string workspace_file,
                                   std::map<std::string, std::string> files, ExampleInstallState state) {
    return ExampleSidecar{
        .schema_version = 1,
        .example_id = std::move(example_id),
        .revision = revision,
        .app_version = std::string(utils::kVersion),
        .installed_at = utils::utc_now(),
        .state = state,
        .workspace_file = std::move(workspace_file),
        .files = std::move(files),
    };
}

std::string sidecar_json_text(const ExampleSidecar& sidecar) {
    return record::write_json(sidecar, record::JsonLayout::Indented);
}

// The whole text exists before the file system is asked for anything.
std::expected<void, std::string> write_sidecar_file(ExampleFileSystem& files, const fs::path& path,
                                                    const ExampleSidecar& sidecar) {
    return write_json_atomically(files, path, sidecar_json_text(sidecar));
}

}  // namespace arborix::examples
